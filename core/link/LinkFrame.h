#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The link's wire format: every message is a 4-byte big-endian length, then that many bytes.
// A sender sends one request message; the owner holds the request in its queue, answers with
// one reply message, then closes. The request counts only when the whole reply reached the
// sender's socket; a sender that gives up shuts its reading side first, so a late reply fails.
// An owner whose queue is full holds nothing and answers that the sender should try again.

/// Largest message body either side accepts: requests are two paths and a post range.
inline constexpr uint32_t kMaxLinkMessage = 64 * 1024;

/// Topic every request must name exactly.
inline constexpr std::string_view kLinkTopicUtf8 = "IPC TOPIC";

/// Body of the owner's answer: the request is queued and will be carried out.
inline constexpr std::string_view kLinkQueuedReply = "QUEUED";

/// Body of the owner's answer: the queue is full, nothing was kept; try again a little later.
inline constexpr std::string_view kLinkBusyReply = "BUSY";

/// Length header followed by body.
std::string EncodeLinkMessage(std::string_view body);

/// The body length a header announces, or nothing when it is 0 or above kMaxLinkMessage
/// (checked before anything is allocated for the body).
std::optional<uint32_t> DecodeLinkLength(const unsigned char (&header)[4]);

/// What a request message holds: the topic, the request (the item) and the data.
struct LinkRequest
{
    std::string topic;
    std::string item;
    std::string data;
};

/// Body of a request message: topic, NUL, item, NUL, data.
std::string EncodeLinkRequest(const LinkRequest& request);

/// Splits a request body; nothing when it is not topic NUL item NUL data with a non-empty item.
std::optional<LinkRequest> DecodeLinkRequest(std::string_view body);
