#pragma once

#include "link/RequestQueue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

/// Listens on the link socket of one list file and puts every request a peer hands over into
/// the owner's queue, on a thread of its own: requests are taken while the owner's window is
/// busy loading, parsing or in a dialog. A peer gets the queued reply only once its request
/// is in the queue; strangers, garbage, oversized or unfinished messages are dropped without
/// effect, and no peer holds more than kMaxLinkMessage bytes of the owner's memory.
class LinkServer
{
public:
    /// How long a peer may take to deliver its whole message.
    static constexpr std::chrono::milliseconds kReadLimit{3000};
    /// Peers served at the same time; more are turned away at once.
    static constexpr size_t kMaxPeers = 32;

    /// Binds and listens at socketPath, replacing whatever stale socket is there: the caller
    /// must hold the list's link lock. queue (not owned) must outlive the server; notify runs
    /// on the server's thread after each queued request. Null when listening fails.
    static std::unique_ptr<LinkServer> Listen(const std::string& socketPath, RequestQueue* queue,
                                              std::function<void()> notify);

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
