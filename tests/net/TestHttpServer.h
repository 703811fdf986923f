#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestNet
{

/// One step of a scripted answer: wait m_delayMs, then send m_bytes.
struct Chunk
{
    int m_delayMs = 0;
    std::string m_bytes;
};

/// How the server answers one request path.
struct Script
{
    std::vector<Chunk> m_chunks;
    bool m_holdOpen = false; ///< after the last chunk, keep the connection until the client leaves (10 s at most)
    bool m_reset = false;    ///< after the last chunk, break the connection off with a reset
};

/// Script that sends raw at once and closes.
Script Reply(const std::string& raw);

/// "HTTP/1.0 200 OK" response with the given body and no Content-Length (ends at close).
std::string Ok(const std::string& body);

/// Scripted HTTP server on 127.0.0.1 (plain, or TLS when given a PEM certificate and key).
/// Each connection runs on its own thread; unknown paths get "404 Not Found".
class TestHttpServer
{
public:
    explicit TestHttpServer(const std::string& certFile = {}, const std::string& keyFile = {});
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    /// True when the server is listening.
    bool Ok() const { return m_listen >= 0; }
    /// The ephemeral port it listens on.
    int Port() const { return m_port; }
    /// "127.0.0.1:<port>".
    std::string HostAndPort() const;

    /// Answers requests for path (the request target exactly as sent) with script.
    void Serve(const std::string& path, Script script);
    /// Every request received so far, as raw bytes up to and including the empty line.
    std::vector<std::string> Requests() const;
    /// TLS handshakes so far: full ones, and those that resumed an earlier session.
    int FullHandshakes() const { return m_fullHandshakes; }
    int ResumedHandshakes() const { return m_resumedHandshakes; }

private:
    void AcceptLoop();
    void Handle(int fd);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_fullHandshakes{0};
    std::atomic<int> m_resumedHandshakes{0};
    void* m_tls = nullptr; // SSL_CTX*, kept opaque so users need no OpenSSL headers
    mutable std::mutex m_mutex;
    std::map<std::string, Script> m_scripts;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

/// Writes a self-signed certificate for 127.0.0.1 and localhost and its key into dir with the
/// openssl command; the certificate is its own CA. False when that fails.
bool MakeSelfSignedCert(const std::string& dir, std::string& certFile, std::string& keyFile);

} // namespace TestNet
