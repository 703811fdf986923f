#pragma once

#include "link/RequestQueue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

/// How long a peer may take to deliver its whole message.
inline constexpr std::chrono::milliseconds kLinkReadLimit{3000};

/// How a link server treats its peers.
struct LinkServerOptions
{
    std::chrono::milliseconds readLimit = kLinkReadLimit;
    /// Runs on the server's thread with each request once it is held in the queue and before
    /// its sender is answered (a journal writes it down here; tests hold the answer back).
    std::function<void(const BrowserRequest&)> beforeAnswer;
    /// Runs on the server's thread when a start on the list asks the owner to bring its window
    /// forward, with the starter's startup id (possibly empty): true when the owner shows a
    /// window and will raise it. Without it the owner answers that it has no window.
    std::function<bool(const std::string& startupId)> raise;
};

/// Listens on the link socket of one list file and puts every request a peer hands over into
/// the owner's queue, on a thread of its own: requests are taken while the owner's window is
/// busy loading, parsing or in a dialog.
///
/// Each request is parsed here, once (ParseBrowserRequest), and queued as its parts.
/// A request counts only when its sender got the answer: the server holds it in the queue
/// (RequestQueue::Reserve), writes the queued reply, and commits it once the whole reply went
/// out, or discards it when the sender had given up (the sender shuts its reading side before
/// it gives up, so the write fails from then on). All of this happens in one step of the
/// server's thread, so once Stop returns every answered request is in the queue. When the
/// queue is full the server holds nothing and answers kLinkBusyReply: the sender tries again.
///
/// A request to bring the owner's window forward is answered at once (kLinkRaisedReply or
/// kLinkNoWindowReply, as options.raise says) and queues nothing.
///
/// Strangers, garbage (a message that is no browser request in UTF-8 included), oversized or
/// unfinished messages are dropped without effect and without an answer; a message that
/// announces more than kMaxLinkMessage is dropped before its body is read, and no peer holds
/// more than kMaxLinkMessage bytes of the owner's memory.
class LinkServer
{
public:
    /// Peers served at the same time; more are turned away at once.
    static constexpr size_t kMaxPeers = 32;

    /// Binds and listens at socketPath, replacing whatever stale socket is there: the caller
    /// must hold the list's link lock. queue (not owned) must outlive the server; notify runs
    /// on the server's thread after each committed request. Null when listening fails.
    static std::unique_ptr<LinkServer> Listen(const std::string& socketPath, RequestQueue* queue,
                                              std::function<void()> notify, LinkServerOptions options = {});

    /// Stops (see Stop).
    ~LinkServer();

    /// Stops accepting, cuts off every peer and removes the socket file. Once it returns no
    /// more requests are queued. Later calls do nothing.
    void Stop();

    LinkServer(const LinkServer&) = delete;
    LinkServer& operator=(const LinkServer&) = delete;

private:
    class Impl;
    explicit LinkServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
