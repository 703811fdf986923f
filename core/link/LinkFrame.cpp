/*
 * Frames link messages as a 4-byte big-endian length followed by the body, and packs a request as
 * topic, NUL, item, NUL, data. EncodeLinkMessage and DecodeLinkLength handle the frame;
 * EncodeLinkRequest and DecodeLinkRequest handle the body inside it. RaiseRequest and
 * ParseRaiseRequest build and recognise the window-raising request on top of these.
 */
#include "link/LinkFrame.h"

#include <algorithm>

std::string EncodeLinkMessage(std::string_view body)
{
    const auto size = static_cast<uint32_t>(body.size());
    std::string out;
    out.reserve(4 + body.size());
    // Most significant byte first: a 6-byte body such as "QUEUED" gets the header 00 00 00 06.
    out += static_cast<char>(size >> 24);
    out += static_cast<char>((size >> 16) & 0xFF);
    out += static_cast<char>((size >> 8) & 0xFF);
    out += static_cast<char>(size & 0xFF);
    out += body;
    return out;
}

std::optional<uint32_t> DecodeLinkLength(const unsigned char (&header)[4])
{
    const uint32_t size = (static_cast<uint32_t>(header[0]) << 24) | (static_cast<uint32_t>(header[1]) << 16) |
                          (static_cast<uint32_t>(header[2]) << 8) | header[3];
    // A zero length is refused along with oversized ones, so an empty message never counts as
    // valid.
    if ( size == 0 || size > kMaxLinkMessage )
        return std::nullopt;
    return size;
}

std::string EncodeLinkRequest(const LinkRequest& request)
{
    std::string body = request.topic;
    body += '\0';
    body += request.item;
    body += '\0';
    body += request.data;
    return body;
}

std::optional<LinkRequest> DecodeLinkRequest(std::string_view body)
{
    const size_t topicEnd = body.find('\0');
    if ( topicEnd == std::string_view::npos )
        return std::nullopt;
    const size_t itemEnd = body.find('\0', topicEnd + 1);
    // The topic may be empty, but an empty item makes the body invalid.
    if ( itemEnd == std::string_view::npos || itemEnd == topicEnd + 1 )
        return std::nullopt;
    LinkRequest request;
    request.topic = body.substr(0, topicEnd);
    request.item = body.substr(topicEnd + 1, itemEnd - topicEnd - 1);
    // Data is everything after the second NUL, so it may itself hold NUL bytes, as the UTF-16 tag
    // does.
    request.data = body.substr(itemEnd + 1);
    return request;
}

LinkRequest RaiseRequest(std::string_view startupId)
{
    return {std::string(kLinkTopicUtf8), std::string(kLinkRaiseItem), std::string(startupId)};
}

bool ParseRaiseRequest(const LinkRequest& request, std::string& startupId)
{
    if ( request.topic != kLinkTopicUtf8 || request.item != kLinkRaiseItem )
        return false;
    // Cleared first so an id that fails the check leaves it empty while the request still counts
    // as a raise.
    startupId.clear();
    // The id goes into a window property and a message to the desktop: only what desktops make.
    const bool plain = request.data.size() <= kMaxStartupId && std::all_of(request.data.begin(), request.data.end(),
                                                                           [](char c) { return c > 0x20 && c < 0x7F; });
    if ( plain )
        startupId = request.data;
    return true;
}
