/*
 * Runs a scripted HTTP server on the loopback interface for tests, plain or over TLS with an
 * OpenSSL context. The constructor binds an ephemeral port and starts an accept thread. Each
 * accepted socket gets its own worker thread, which reads one GET request head, looks its target
 * up among the scripts registered with Serve, and plays that script's chunks back with their
 * delays. The mutex guards the scripts, the recorded requests and the worker list, which the
 * accept and worker threads share with the caller. The destructor sets the stop flag that the wait
 * loops check, then joins every thread before freeing the socket and the context.
 */
#include "tests/net/TestHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestNet
{

namespace
{

// One accepted connection, plain or TLS.
class Connection
{
public:
    // Plain connections count as Ok at once; with a context the TLS handshake runs here and blocks
    // until it completes, fails or the receive timeout set in Handle runs out.
    Connection(int fd, SSL_CTX* ctx) : m_fd(fd)
    {
        if ( ctx )
        {
            m_ssl = SSL_new(ctx);
            SSL_set_fd(m_ssl, fd);
            m_ok = SSL_accept(m_ssl) == 1;
        }
    }
    ~Connection()
    {
        // Each path closes the descriptor itself after freeing the SSL object.
        if ( m_reset )
        {
            // A linger of zero makes close send a reset: the connection breaks off.
            const linger now{1, 0};
            ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            if ( m_ssl )
                SSL_free(m_ssl);
            ::close(m_fd);
            return;
        }
        if ( m_ssl )
        {
            // A close_notify is sent only after a completed handshake.
            if ( m_ok )
                SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        // Half-close and let the client read to the end before the socket goes, so it
        // sees a clean close and never a reset.
        ::shutdown(m_fd, SHUT_WR);
        // Waits at most one second, in 20 ms polls, for the client to reach the end of the stream.
        WaitClientGone(1000);
        ::close(m_fd);
    }

    bool Ok() const { return m_ok; }
    /// The connection ends with a reset instead of a close.
    void BreakOff() { m_reset = true; }
    // Only meaningful for TLS; plain connections report false.
    bool Resumed() const { return m_ssl && SSL_session_reused(m_ssl) == 1; }

    // Up to n bytes; 0 on close, error or when nothing arrives within waitMs.
    int Read(char* buf, int n, int waitMs)
    {
        // Bytes already decrypted inside the SSL object do not make the socket readable, so poll
        // is skipped while some are pending; otherwise it could wait out waitMs with data already
        // at hand.
        if ( !(m_ssl && SSL_pending(m_ssl) > 0) )
        {
            pollfd p{m_fd, POLLIN, 0};
            if ( ::poll(&p, 1, waitMs) <= 0 )
                return 0;
        }
        // Errors and end of stream both fold into 0, so callers cannot tell them from a timeout.
        const int got = m_ssl ? SSL_read(m_ssl, buf, n) : static_cast<int>(::recv(m_fd, buf, n, 0));
        return got > 0 ? got : 0;
    }

    bool Write(const std::string& bytes)
    {
        size_t done = 0;
        // Loops because send and SSL_write may take only part of the buffer; the first failure
        // returns false, possibly after some bytes went out.
        while ( done < bytes.size() )
        {
            const int left = static_cast<int>(bytes.size() - done);
            // MSG_NOSIGNAL keeps a plain send to a departed client from raising SIGPIPE; TLS
            // writes rely on the signal being ignored in the server constructor.
            const int sent = m_ssl ? SSL_write(m_ssl, bytes.data() + done, left)
                                   : static_cast<int>(::send(m_fd, bytes.data() + done, left, MSG_NOSIGNAL));
            if ( sent <= 0 )
                return false;
            done += static_cast<size_t>(sent);
        }
        return true;
    }

    // True once the client has closed its side (anything it still sends is dropped).
    bool ClientGone(int waitMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        // A timeout means the client is still there and silent.
        if ( ::poll(&p, 1, waitMs) <= 0 )
            return false;
        char buf[256];
        // recv gives 0 at end of stream and a negative value on error, and both count as gone;
        // received bytes mean the client is still talking.
        return ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT) <= 0;
    }

    void WaitClientGone(int waitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // The empty body is intended: the 20 ms poll inside ClientGone paces the loop.
        while ( std::chrono::steady_clock::now() < end && !ClientGone(20) )
        {
        }
    }

private:
    int m_fd;
    SSL* m_ssl = nullptr;
    // Starts true so plain connections pass; the TLS path overwrites it with the handshake result.
    bool m_ok = true;
    bool m_reset = false;
};

} // namespace

// A single chunk with no delay, no hold and no reset.
Script Reply(const std::string& raw)
{
    Script s;
    s.m_chunks.push_back({0, raw});
    return s;
}

std::string Ok(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
}

TestHttpServer::TestHttpServer(const std::string& certFile, const std::string& keyFile)
{
    // SSL_write to a client that already left raises SIGPIPE, which would end the whole test program.
    std::signal(SIGPIPE, SIG_IGN);
    // Any setup failure returns early with m_listen still -1, so Ok() reports false; a bad
    // certificate or key stops before any socket is made.
    if ( !certFile.empty() )
    {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if ( !ctx || SSL_CTX_use_certificate_file(ctx, certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
             SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 )
        {
            SSL_CTX_free(ctx);
            return;
        }
        // Clients may resume their sessions, as with any web server.
        static const unsigned char kContext[] = "tolvane-test";
        // sizeof minus one leaves out the literal's terminating null.
        SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);
        m_tls = ctx;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if ( fd < 0 )
        return;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port zero lets the kernel choose; getsockname then reads the chosen port back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if ( ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 )
    {
        ::close(fd);
        return;
    }
    m_port = ntohs(addr.sin_port);
    m_listen = fd;
    // Started last, once m_listen and m_tls are final, because the thread reads both.
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    m_stop = true;
    if ( m_acceptor.joinable() )
        m_acceptor.join();
    // The acceptor is joined first so no worker can be added after the list is taken; the list is
    // swapped out under the lock and joined outside it, since Handle takes the same mutex.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        workers.swap(m_workers);
    }
    for ( std::thread& t : workers )
        t.join();
    if ( m_listen >= 0 )
        ::close(m_listen);
    // Null when the server is plain.
    SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
}

std::string TestHttpServer::HostAndPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

void TestHttpServer::Serve(const std::string& path, Script script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[path] = std::move(script);
}

std::vector<std::string> TestHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void TestHttpServer::AcceptLoop()
{
    while ( !m_stop )
    {
        pollfd p{m_listen, POLLIN, 0};
        // The 20 ms poll lets the loop notice m_stop even when no connection arrives.
        if ( ::poll(&p, 1, 20) <= 0 )
            continue;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if ( fd < 0 )
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Threads are joined only in the destructor, so the list grows by one per connection.
        m_workers.emplace_back([this, fd] { Handle(fd); });
    }
}

void TestHttpServer::Handle(int fd)
{
    // Bounds a TLS handshake with a client that never speaks.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Connection conn(fd, static_cast<SSL_CTX*>(m_tls));
    if ( !conn.Ok() )
        return;
    // Only successful handshakes are counted; failed ones count in neither total.
    if ( m_tls )
        ++(conn.Resumed() ? m_resumedHandshakes : m_fullHandshakes);

    std::string request;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Reads until the blank line that ends the head, the stop flag or a 5 s deadline, 50 ms at a
    // time.
    while ( request.find("\r\n\r\n") == std::string::npos && !m_stop && std::chrono::steady_clock::now() < deadline )
    {
        const int got = conn.Read(buf, sizeof buf, 50);
        // With fewer than four bytes only that many are compared, so "GE" passes and waits for
        // more, and an empty request passes too.
        if ( got > 0 )
            request.append(buf, static_cast<size_t>(got));
        // Not a GET (a TLS hello on the plain server, say): hang up at once.
        if ( request.compare(0, std::min<size_t>(request.size(), 4), "GET ", 0, std::min<size_t>(request.size(), 4)) !=
             0 )
            return;
        else if ( conn.ClientGone(0) )
            break;
    }
    // A head that never completed, through timeout, stop or client close, gets no answer and is
    // not recorded.
    const size_t end = request.find("\r\n\r\n");
    if ( end == std::string::npos )
        return;
    // Drops anything sent after the blank line, so the recorded request is exactly the head.
    request.resize(end + 4);

    std::string path;
    const size_t sp1 = request.find(' ');
    // Example: "GET /a/b HTTP/1.1" gives sp1 = 3 and sp2 = 8, so path is "/a/b"; without both
    // markers path stays empty and gets the 404.
    const size_t sp2 = request.find(" HTTP/", sp1 == std::string::npos ? 0 : sp1 + 1);
    if ( sp1 != std::string::npos && sp2 != std::string::npos )
        path = request.substr(sp1 + 1, sp2 - sp1 - 1);

    // The script is copied under the lock so Serve may replace it while this connection plays it
    // back.
    Script script = Reply("HTTP/1.0 404 Not Found\r\n\r\n");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        const auto it = m_scripts.find(path);
        if ( it != m_scripts.end() )
            script = it->second;
    }

    for ( const Chunk& chunk : script.m_chunks )
    {
        // Each delay is waited out in 10 ms client checks; a departed client or the stop flag ends
        // the connection before the chunk is sent.
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(chunk.m_delayMs);
        while ( std::chrono::steady_clock::now() < due )
        {
            if ( m_stop || conn.ClientGone(10) )
                return;
        }
        if ( !conn.Write(chunk.m_bytes) )
            return;
    }
    // BreakOff makes the Connection destructor send a reset in place of the half-close.
    if ( script.m_reset )
    {
        conn.BreakOff();
        return;
    }
    // Bounded, so a client that never gives up fails its test instead of hanging it.
    const auto holdEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Without m_holdOpen the connection closes at once through the destructor's half-close.
    while ( script.m_holdOpen && !m_stop && std::chrono::steady_clock::now() < holdEnd && !conn.ClientGone(20) )
    {
    }
}

// Paths are single-quoted in the shell command and all openssl output is discarded; success means
// only that the command exited with status 0.
bool MakeSelfSignedCert(const std::string& dir, std::string& certFile, std::string& keyFile)
{
    certFile = dir + "/cert.pem";
    keyFile = dir + "/key.pem";
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                            " -days 2 -subj /CN=127.0.0.1"
                            " -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                            " -keyout '" +
                            keyFile + "' -out '" + certFile + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

} // namespace TestNet
