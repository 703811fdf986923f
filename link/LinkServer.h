#pragma once

#include "link/RequestQueue.h"

#include <wx/ipc.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class wxTimer;

class TolvaneServer;

/// Server end of one accepted link connection.
class NGSvConnection : public wxConnection
{
public:
    explicit NGSvConnection(TolvaneServer* server);
    ~NGSvConnection() override;

    /// Queues item (the browser request) unless the peer vanished before the message was complete;
    /// reports the poke as not processed. Does nothing else.
    bool OnPoke(const wxString& topic, const wxString& item, const void* data, size_t size,
                wxIPCFormat format) override;

    /// The peer went away: the connection leaves its server and is deleted at the next idle time.
    bool OnDisconnect() override;

private:
    friend class TolvaneServer;

    TolvaneServer* m_server; // null once the server has let go of this connection
};

/// Link server of one list file: every request poked to it goes into the owner's queue.
/// Owns every connection it accepted until that connection's peer disconnects.
class TolvaneServer : public wxServer
{
public:
    /// queue (not owned) must outlive the server; notify, if set, runs after each queued request.
    explicit TolvaneServer(RequestQueue* queue, std::function<void()> notify = {});
    /// Stops serving (see Stop).
    ~TolvaneServer() override;

    /// Stops serving at once: cuts off every peer, disconnects every connection (deleted at the
    /// next idle time, or at once without an application), stops listening and removes the
    /// socket file unless another server has taken it over. Later calls do nothing. True when
    /// a peer was still in its handshake: the toolkit's reading of it, further up the stack,
    /// will still call this object.
    bool Stop();

    /// Listens on the Unix socket at socketPath (whatever was there is removed first).
    /// False when that fails or leaves no socket file (a path too long for an address).
    bool Create(const wxString& socketPath) override;

    /// A new NGSvConnection for the topic "IPC TOPIC" exactly while serving, else null (the peer
    /// is refused).
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;

    /// The connection accepted last, or null once it has disconnected.
    NGSvConnection* GetConnection() const { return m_connection; }

    /// Number of accepted connections whose peer is still connected.
    size_t GetConnectionCount() const { return m_connections.size(); }

    /// How long a peer may stay connected with nothing left unread before it is cut off.
    static constexpr std::chrono::seconds kPeerLimit{10};

private:
    friend class NGSvConnection;
    class PeerWatch;

    void QueueRequest(const wxString& request);
    void ForgetConnection(NGSvConnection* connection);
    /// Shuts down the sockets of peers past kPeerLimit (all of them when all is true); how many.
    size_t CutOffPeers(bool all);

    NGSvConnection* m_connection = nullptr;
    RequestQueue* m_queue;
    std::function<void()> m_notify;
    std::vector<NGSvConnection*> m_connections;
    std::string m_socketPath;
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
    bool m_stopped = false;
    std::unique_ptr<wxTimer> m_peerWatch;
    // When each peer socket (descriptor, inode) was first seen idle.
    std::map<std::pair<int, ino_t>, std::chrono::steady_clock::time_point> m_idleSince;
};

/// Stops a link server and deletes it: at once, or at the next idle time when the toolkit is
/// still reading a handshake for it.
struct LinkServerRelease
{
    void operator()(TolvaneServer* server) const;
};

using LinkServerPtr = std::unique_ptr<TolvaneServer, LinkServerRelease>;

/// Starts the link server of listPath (a normalised path) for queue. Null, and nothing started,
/// when no private socket path can be made, when a live instance already serves listPath (a
/// probe connects first, as creating the socket would silently take it over) or when listening fails.
/// A socket left by a killed instance is replaced.
LinkServerPtr StartLinkServer(const wxString& listPath, RequestQueue* queue, std::function<void()> notify = {});
