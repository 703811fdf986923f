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

/// How an owner took the request to bring its window forward.
enum class RaiseAnswer
{
    Raised,     ///< its window comes forward
    NoWindow,   ///< it shows no window (a hidden run that ends soon, or a program without one)
    NoListener, ///< nobody listens at the socket
    NoAnswer,   ///< a listener took the connection but gave no known answer in time (an owner
                ///< that does not know the request closes at once without one)
};

/// Asks the owner listening at socketPath to bring its window forward, passing the starter's
/// startup notification id (possibly empty) so the desktop may give it the focus. Never blocks
/// longer than timeout.
RaiseAnswer SendRaiseRequest(const std::string& socketPath, const std::string& startupId,
                             std::chrono::milliseconds timeout);
