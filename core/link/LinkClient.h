#pragma once

#include <chrono>
#include <string>

/// How a hand-over went.
enum class HandOver
{
    Queued,     ///< the owner answered that the request is in its queue
    NoListener, ///< nobody listens at the socket (no owner, or one not yet or no longer listening)
    NoAnswer,   ///< a listener took the connection but gave no queued reply in time
    Busy,       ///< the owner's queue is full: it kept nothing, the sender may try again later
};

/// Sends requestUtf8 under the topic "IPC TOPIC" (with the data "NG regist" as UTF-16 with its
/// terminating zero, 20 bytes) to the owner listening at socketPath and waits up to timeout for
/// its reply. Never blocks longer than timeout; never raises SIGPIPE. Queued exactly when
/// the owner counted the request: a sender that gives up shuts its side of the connection
/// before it returns, so the owner can no longer answer it and drops the request.
HandOver SendLinkRequest(const std::string& socketPath, const std::string& requestUtf8,
                         std::chrono::milliseconds timeout);
