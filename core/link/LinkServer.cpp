#include "link/LinkServer.h"

#include "hash/CodePage.h"
#include "link/LinkFrame.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace asio = boost::asio;
using boost::system::error_code;
using Local = asio::local::stream_protocol;

namespace
{

/// One peer: a header, a body of the announced size, a reply, then the end. The timer bounds
/// the whole exchange, so a silent or dripping peer is cut off.
class Peer : public std::enable_shared_from_this<Peer>
{
public:
    Peer(Local::socket socket, RequestQueue* queue, const std::function<void()>& notify,
         const LinkServerOptions& options, std::atomic<size_t>& peers)
        : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_queue(queue), m_notify(notify),
          m_options(options), m_peers(peers)
    {
        ++m_peers;
    }

    ~Peer() { --m_peers; }

    void Start()
    {
        auto self = shared_from_this();
        m_timer.expires_after(m_options.readLimit);
        m_timer.async_wait(
            [self](const error_code& error)
            {
                if ( !error )
                    self->Close();
            });
        asio::async_read(m_socket, asio::buffer(m_header),
                         [self](const error_code& error, size_t)
                         {
                             if ( !error )
                                 self->ReadBody();
                             else
                                 self->Close();
                         });
    }

private:
    void ReadBody()
    {
        const std::optional<uint32_t> size = DecodeLinkLength(m_header);
        if ( !size )
        {
            Close();
            return;
        }
        m_body.resize(*size);
        auto self = shared_from_this();
        asio::async_read(m_socket, asio::buffer(m_body),
                         [self](const error_code& error, size_t)
                         {
                             if ( !error )
                                 self->Take();
                             else
                                 self->Close();
                         });
    }

    void Take()
    {
        const std::optional<LinkRequest> request = DecodeLinkRequest(m_body);
        if ( std::string startupId; request && ParseRaiseRequest(*request, startupId) )
        {
            const bool raised = m_options.raise && m_options.raise(startupId);
            Answer(raised ? kLinkRaisedReply : kLinkNoWindowReply);
            Close();
            return;
        }
        BrowserRequest parsed;
        if ( !request || request->topic != kLinkTopicUtf8 || !IsUtf8(request->item) ||
             !ParseBrowserRequest(request->item, parsed) )
        {
            Close();
            return;
        }
        // Held before the answer goes out, counted only once the sender has it: a sender that
        // gave up on a stopped owner must not have its request carried out later.
        const std::optional<RequestQueue::Ticket> ticket = m_queue->Reserve(parsed);
        if ( !ticket )
        {
            Answer(kLinkBusyReply);
            Close();
            return;
        }
        if ( m_options.beforeAnswer )
            m_options.beforeAnswer(parsed);
        if ( Answer(kLinkQueuedReply) )
        {
            m_queue->Commit(*ticket);
            if ( m_notify )
                m_notify();
        }
        else
            m_queue->Discard(*ticket);
        Close();
    }

    // What the owner may keep: the owner takes paths and posts as UTF-8 as they are.
    static bool IsUtf8(const std::string& bytes) { return CodePage::EncodeUtf8(CodePage::DecodeUtf8(bytes)) == bytes; }

    // True when the whole reply is in the sender's socket. Sent at once, not queued on the
    // context: the reply is far smaller than a socket buffer, so it goes whole or not at all,
    // and on a local socket it fails (EPIPE) once the sender has shut its reading side or
    // closed, which a sender does before it gives up.
    bool Answer(std::string_view body)
    {
        const std::string reply = EncodeLinkMessage(body);
        for ( ;; )
        {
            const ssize_t n = send(m_socket.native_handle(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if ( n < 0 && errno == EINTR )
                continue;
            return n == static_cast<ssize_t>(reply.size());
        }
    }

    void Close()
    {
        error_code ignored;
        m_timer.cancel();
        m_socket.shutdown(Local::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

    Local::socket m_socket;
    asio::steady_timer m_timer;
    RequestQueue* m_queue;
    const std::function<void()>& m_notify;
    const LinkServerOptions& m_options;
    std::atomic<size_t>& m_peers;
    unsigned char m_header[4] = {};
    std::string m_body;
};

} // namespace

class LinkServer::Impl
{
public:
    Impl(RequestQueue* queue, std::function<void()> notify, LinkServerOptions options)
        : m_queue(queue), m_notify(std::move(notify)), m_options(std::move(options)), m_acceptor(m_context),
          m_retry(m_context)
    {
    }

    ~Impl() { Stop(); }

    bool Listen(const std::string& socketPath)
    {
        error_code error;
        // A socket left by an owner that was killed; the lock says nobody serves it.
        unlink(socketPath.c_str());
        m_acceptor.open(Local(), error);
        if ( !error )
            m_acceptor.bind(Local::endpoint(socketPath), error);
        if ( !error )
            m_acceptor.listen(asio::socket_base::max_listen_connections, error);
        struct stat st;
        if ( error || lstat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) )
            return false;
        m_socketPath = socketPath;
        m_socketDevice = st.st_dev;
        m_socketInode = st.st_ino;
        Accept();
        m_thread = std::thread([this] { m_context.run(); });
        return true;
    }

    void Stop()
    {
        if ( m_stopped )
            return;
        m_stopped = true;
        m_context.stop();
        if ( m_thread.joinable() )
            m_thread.join();
        error_code ignored;
        m_acceptor.close(ignored);
        // Only while the file is still the one we bound.
        struct stat st;
        if ( !m_socketPath.empty() && lstat(m_socketPath.c_str(), &st) == 0 && st.st_dev == m_socketDevice &&
             st.st_ino == m_socketInode )
            unlink(m_socketPath.c_str());
    }

private:
    void Accept()
    {
        m_acceptor.async_accept(
            [this](const error_code& error, Local::socket socket)
            {
                if ( error == asio::error::operation_aborted )
                    return;
                if ( error )
                {
                    // Out of descriptors, say: try again a little later rather than spin.
                    m_retry.expires_after(std::chrono::milliseconds(100));
                    m_retry.async_wait(
                        [this](const error_code& waitError)
                        {
                            if ( !waitError )
                                Accept();
                        });
                    return;
                }
                if ( m_peers < kMaxPeers )
                    std::make_shared<Peer>(std::move(socket), m_queue, m_notify, m_options, m_peers)->Start();
                Accept();
            });
    }

    RequestQueue* m_queue;
    // Peers left in the context's handlers still use these when the context goes.
    std::function<void()> m_notify;
    LinkServerOptions m_options;
    std::atomic<size_t> m_peers{0};
    asio::io_context m_context;
    Local::acceptor m_acceptor;
    asio::steady_timer m_retry;
    std::thread m_thread;
    std::string m_socketPath;
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
    bool m_stopped = false;
};

LinkServer::LinkServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{
}

LinkServer::~LinkServer() = default;

std::unique_ptr<LinkServer> LinkServer::Listen(const std::string& socketPath, RequestQueue* queue,
                                               std::function<void()> notify, LinkServerOptions options)
{
    auto impl = std::make_unique<Impl>(queue, std::move(notify), std::move(options));
    if ( !impl->Listen(socketPath) )
        return nullptr;
    return std::unique_ptr<LinkServer>(new LinkServer(std::move(impl)));
}

void LinkServer::Stop()
{
    m_impl->Stop();
}
