#include "link/LinkServer.h"

#include "link/LinkClient.h"
#include "link/LinkName.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace
{

constexpr int kWatchIntervalMs = 2000;

// This process's sockets accepted from the listener at socketPath: an accepted Unix socket
// carries the listener's address. The toolkit keeps the ones still in their handshake to itself.
std::vector<int> PeerSockets(const std::string& socketPath)
{
    std::vector<int> peers;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return peers;
    while (const dirent* entry = readdir(folder))
    {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(folder))
            continue;
        struct stat st;
        int listening = 0;
        socklen_t optionLength = sizeof listening;
        sockaddr_un address{};
        socklen_t addressLength = sizeof address;
        const int socket = static_cast<int>(fd);
        if (fstat(socket, &st) != 0 || !S_ISSOCK(st.st_mode) ||
            getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optionLength) != 0 || listening ||
            getsockname(socket, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
            address.sun_family != AF_UNIX || addressLength <= offsetof(sockaddr_un, sun_path))
            continue;
        const size_t pathLength = strnlen(address.sun_path, addressLength - offsetof(sockaddr_un, sun_path));
        if (std::string(address.sun_path, pathLength) == socketPath)
            peers.push_back(socket);
    }
    closedir(folder);
    return peers;
}

} // namespace

// Peers are other instances that connect, poke and leave within milliseconds. The toolkit
// reads a message with a ten-minute wait that runs the event loop meanwhile: a peer that stops
// half way keeps that wait, and so the end of the program, on the stack. Shutting the socket
// down ends the wait at once.
class TolvaneServer::PeerWatch : public wxTimer
{
public:
    explicit PeerWatch(TolvaneServer& server) : m_server(server) {}
    void Notify() override { m_server.CutOffPeers(false); }

private:
    TolvaneServer& m_server;
};

NGSvConnection::NGSvConnection(TolvaneServer* server) : m_server(server)
{
    // The toolkit reads a poke cut short by a vanished peer as zero bytes of data and asserts
    // (a dialog in the GUI) when the buffer is still unallocated; with one it calls OnPoke instead.
    GetBufferAtLeast(64);
}

NGSvConnection::~NGSvConnection() = default;

bool NGSvConnection::OnPoke(const wxString& WXUNUSED(topic), const wxString& item,
                            const void* WXUNUSED(data), size_t WXUNUSED(size), wxIPCFormat WXUNUSED(format))
{
    // A peer that vanished in the middle of the message leaves a truncated request: drop it.
    const bool complete = m_sock && m_sock->IsConnected() && !m_sock->IsClosed();
    if (m_server && complete)
        m_server->QueueRequest(item);
    return false;
}

bool NGSvConnection::OnDisconnect()
{
    if (m_server)
        m_server->ForgetConnection(this);
    m_server = nullptr;
    // Deferred like the toolkit's own socket objects: the event handler that called us may
    // still be on the stack.
    if (wxAppConsole* app = wxAppConsole::GetInstance())
    {
        // Its server's end may have scheduled it already; an event queued before that still comes.
        if (!app->IsScheduledForDestruction(this))
            app->ScheduleForDestruction(this);
    }
    else
    {
        delete this;
    }
    return true;
}

TolvaneServer::TolvaneServer(RequestQueue* queue, std::function<void()> notify)
    : m_queue(queue), m_notify(std::move(notify))
{
}

TolvaneServer::~TolvaneServer()
{
    Stop();
}

bool TolvaneServer::Stop()
{
    if (m_stopped)
        return false;
    m_stopped = true;
    m_peerWatch.reset();
    wxAppConsole* app = wxAppConsole::GetInstance();
    for (NGSvConnection* connection : m_connections)
    {
        connection->m_server = nullptr;
        connection->Disconnect();
        // A read of this connection may be waiting further up the stack; closing the socket
        // ends that wait, deleting would pull its buffers away.
        if (app)
            app->ScheduleForDestruction(connection);
        else
            delete connection;
    }
    m_connections.clear();
    m_connection = nullptr;
    // What is left are peers in their handshake, which the toolkit keeps to itself.
    const bool handshaking = CutOffPeers(true) > 0;
    if (m_server)
    {
        m_server->Notify(false);
        m_server->Close();
    }

    // Remove the socket file only while it is still ours.
    struct stat st;
    if (!m_socketPath.empty() && lstat(m_socketPath.c_str(), &st) == 0 && st.st_dev == m_socketDevice &&
        st.st_ino == m_socketInode)
        unlink(m_socketPath.c_str());
    m_filename.clear();
    return handshaking;
}

bool TolvaneServer::Create(const wxString& socketPath)
{
    if (!wxServer::Create(socketPath))
        return false;
    const wxScopedCharBuffer path = socketPath.utf8_str();
    struct stat st;
    if (lstat(path.data(), &st) != 0 || !S_ISSOCK(st.st_mode))
    {
        m_filename.clear();
        return false;
    }
    m_socketPath = path.data();
    m_socketDevice = st.st_dev;
    m_socketInode = st.st_ino;
    m_peerWatch = std::make_unique<PeerWatch>(*this);
    m_peerWatch->Start(kWatchIntervalMs);
    return true;
}

size_t TolvaneServer::CutOffPeers(bool all)
{
    size_t cut = 0;
    if (m_socketPath.empty())
        return cut;
    const auto now = std::chrono::steady_clock::now();
    std::map<std::pair<int, ino_t>, std::chrono::steady_clock::time_point> idleSince;
    for (const int fd : PeerSockets(m_socketPath))
    {
        struct stat st;
        int unread = 0;
        if (fstat(fd, &st) != 0)
            continue;
        // Unread bytes mean the peer's message is only waiting for its turn (a progress
        // dialog holds socket events back), not that a read hangs on it.
        if (!all && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0)
            continue;
        const std::pair<int, ino_t> key{fd, st.st_ino};
        const auto seen = m_idleSince.find(key);
        const auto since = seen == m_idleSince.end() ? now : seen->second;
        idleSince.emplace(key, since);
        if (all || now - since >= kPeerLimit)
        {
            shutdown(fd, SHUT_RDWR);
            ++cut;
        }
    }
    m_idleSince = std::move(idleSince);
    return cut;
}

wxConnectionBase* TolvaneServer::OnAcceptConnection(const wxString& topic)
{
    if (m_stopped || topic != wxString(kLinkTopic))
        return nullptr;
    // The connection accepted before stays in m_connections until its peer disconnects.
    m_connection = new NGSvConnection(this);
    m_connections.push_back(m_connection);
    return m_connection;
}

void TolvaneServer::QueueRequest(const wxString& request)
{
    if (m_queue)
        m_queue->Push(request.ToStdWstring());
    if (m_notify)
        m_notify();
}

void TolvaneServer::ForgetConnection(NGSvConnection* connection)
{
    m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), connection),
                        m_connections.end());
    if (m_connection == connection)
        m_connection = nullptr;
}

void LinkServerRelease::operator()(TolvaneServer* server) const
{
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (server->Stop() && app)
        app->ScheduleForDestruction(server);
    else
        delete server;
}

LinkServerPtr StartLinkServer(const wxString& listPath, RequestQueue* queue, std::function<void()> notify)
{
    const wxString service(LinkServiceName(listPath.ToStdWstring()));
    std::string socketPath;
    if (!LinkSocketPath(service.ToStdWstring(), socketPath))
        return nullptr;
    {
        TolvaneClient probe;
        if (ConnectToListOwner(probe, wxString(), service, wxString(kLinkTopic)))
            return nullptr;
    }
    wxLogNull noLog;
    LinkServerPtr server(new TolvaneServer(queue, std::move(notify)));
    if (!server->Create(wxString::FromUTF8(socketPath)))
        return nullptr;
    return server;
}
