#include "link/LinkServer.h"

#include "link/LinkClient.h"
#include "link/LinkName.h"

#include <wx/app.h>
#include <wx/log.h>

#include <algorithm>
#include <sys/stat.h>
#include <utility>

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
        app->ScheduleForDestruction(this);
    else
        delete this;
    return true;
}

TolvaneServer::TolvaneServer(RequestQueue* queue, std::function<void()> notify)
    : m_queue(queue), m_notify(std::move(notify))
{
}

TolvaneServer::~TolvaneServer()
{
    for (NGSvConnection* connection : m_connections)
    {
        connection->m_server = nullptr;
        connection->Disconnect();
        delete connection;
    }
    m_connections.clear();
    m_connection = nullptr;

    // The base class removes the socket file; leave it alone if it is no longer ours.
    struct stat st;
    if (!m_socketPath.empty() &&
        (lstat(m_socketPath.c_str(), &st) != 0 || st.st_dev != m_socketDevice || st.st_ino != m_socketInode))
        m_filename.clear();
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
    return true;
}

wxConnectionBase* TolvaneServer::OnAcceptConnection(const wxString& topic)
{
    if (topic != wxString(kLinkTopic))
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

std::unique_ptr<TolvaneServer> StartLinkServer(const wxString& listPath, RequestQueue* queue,
                                               std::function<void()> notify)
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
    auto server = std::make_unique<TolvaneServer>(queue, std::move(notify));
    if (!server->Create(wxString::FromUTF8(socketPath)))
        return nullptr;
    return server;
}
