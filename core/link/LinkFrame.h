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
// A start on a list that has an owner asks it instead to bring its window forward: the owner
// answers whether it has a window to raise. An owner that does not know that request finds no
// browser request in it and closes without an answer.

/// Largest message body either side accepts: requests are two paths and a post range.
inline constexpr uint32_t kMaxLinkMessage = 64 * 1024;

/// Topic every request must name exactly.
inline constexpr std::string_view kLinkTopicUtf8 = "IPC TOPIC";

/// Body of the owner's answer: the request is queued and will be carried out.
inline constexpr std::string_view kLinkQueuedReply = "QUEUED";

/// Body of the owner's answer: the queue is full, nothing was kept; try again a little later.
inline constexpr std::string_view kLinkBusyReply = "BUSY";

/// Item of the request that asks the owner to bring its window forward (topic kLinkTopicUtf8);
/// its data is the starter's startup notification id, possibly empty.
inline constexpr std::string_view kLinkRaiseItem = "raise";

/// Body of the owner's answer: its window comes forward.
inline constexpr std::string_view kLinkRaisedReply = "RAISED";

/// Body of the owner's answer: it shows no window (a hidden run, or a program without one).
inline constexpr std::string_view kLinkNoWindowReply = "NOWINDOW";

/// Longest startup notification id passed on; desktops make ids of some tens of characters.
inline constexpr size_t kMaxStartupId = 256;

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

/// The request that asks the owner to bring its window forward, with the starter's startup
/// notification id (empty for none).
LinkRequest RaiseRequest(std::string_view startupId);

/// True when request asks the owner to bring its window forward; startupId is its id, empty
/// when the data holds none a desktop would give (anything but printable ASCII, or longer
/// than kMaxStartupId): the window is raised all the same.
bool ParseRaiseRequest(const LinkRequest& request, std::string& startupId);
