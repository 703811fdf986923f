#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace TestNet
{

/// nginx from the system, as users' image hosts and boards run it: started by the test on a
/// loopback port with a configuration of its own in a temporary folder (in the foreground,
/// with its own pid file and logs), and stopped when this goes.
class TestNginx
{
public:
    /// True when the system has nginx; tests that need it skip only when this is false.
    static bool Installed();

    /// Starts nginx serving Root() with locations (the text of location blocks, e.g.
    /// "location /gz/ { gzip_static always; }") in its one server.
    explicit TestNginx(const std::string& locations);
    ~TestNginx();
    TestNginx(const TestNginx&) = delete;
    TestNginx& operator=(const TestNginx&) = delete;

    /// True when nginx runs and answers on its port.
    bool Ok() const { return m_master > 0; }
    /// "127.0.0.1:<port>".
    std::string HostAndPort() const;
    /// Why it did not start: its error log.
    std::string Log() const;

    /// Serves bytes at path (from "/"); with gzipped, only path + ".gz" holds them, gzip'd.
    void Put(const std::string& path, const std::string& bytes, bool gzipped = false) const;

    /// Stops serving path.
    void Remove(const std::string& path) const;
    /// Every request served so far, a line each in nginx's combined format (request line,
    /// status, body bytes sent).
    std::string AccessLog() const;

    /// A thread's read.cgi address on this server.
    std::string Thread(const std::string& board, const std::string& key) const;
    /// An image link as posts write it ("ttp://host/path").
    std::wstring Link(const std::string& path) const;
    /// A dat in CP932: post n is line n.
    static std::string Dat(const std::vector<std::wstring>& bodies);
    /// A thread's dat whose first post carries its title.
    static std::string Dat(const std::wstring& title, const std::vector<std::wstring>& bodies);
    /// The bodies of a thread that has reached its last post (1000), the last ones as given.
    static std::vector<std::wstring> FullThread(const std::vector<std::wstring>& last);

    /// What the server sent for one request.
    struct Served
    {
        int status = 0;
        long bytes = 0; ///< body bytes
    };
    /// What the server sent for each GET of path, in order, from its access log.
    std::vector<Served> ServedFor(const std::string& path) const;
    /// Image bytes after header that no coding shrinks to nothing and no two seeds share.
    static std::string ImageBytes(const std::string& header, size_t size, unsigned seed);

    /// Waits up to waitMs until a worker has the file served at path open (it is sending it),
    /// lets it send for a moment, and kills that worker with SIGKILL, as a crash would. False
    /// when no worker opened the file in time.
    bool KillWorkerSending(const std::string& path, int waitMs) const;

private:
    bool Start(const std::string& locations);
    std::vector<pid_t> Workers() const;

    std::string m_dir;
    int m_port = 0;
    pid_t m_master = -1;
};

} // namespace TestNet
