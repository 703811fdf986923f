// The link between processes: this test is the browser's side (probes and hand-overs),
// a helper process (LinkOwnerHelper) is the instance that owns a list file.
#include "link/LinkClient.h"
#include "link/LinkName.h"
#include "link/LinkServer.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// posix_spawn takes the environment explicitly; passing this process's own environ lets each
// helper inherit the XDG_RUNTIME_DIR that SetUp sets.
extern char** environ;

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads exactly size bytes within timeoutMs; false on timeout, error or end of stream.
bool ReadExact(int fd, void* buffer, size_t size, int timeoutMs = 10000)
{
    char* out = static_cast<char*>(buffer);
    // One deadline covers the whole read, not each chunk, so a peer trickling bytes cannot stretch
    // the wait past timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0)
    {
        // The poll timeout shrinks as time passes: with 10000 ms and 4000 ms already spent on
        // earlier chunks, the next poll waits at most 6000 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // The left <= 0 check stops the loop before poll is called with zero or a negative
        // timeout, which poll treats as waiting forever. A poll result of 0 (timeout) or -1
        // (error) both give false.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        // read may return fewer bytes than asked; the loop goes on for the rest. A return of 0
        // means the other end closed, which counts as failure.
        const ssize_t n = read(fd, out, size);
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const std::string& bytes)
{
    // True only when a single write call takes every byte; a short write counts as failure.
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The helper process, spoken to over its stdin and stdout.
class OwnerProcess
{
public:
    // Kills and reaps the helper when the object leaves scope, so a test that stops on a failed
    // ASSERT does not leave a helper running.
    ~OwnerProcess() { Kill(); }

    bool Start(bool console = false)
    {
        int toChild[2], fromChild[2];
        // O_CLOEXEC keeps the parent's pipe ends out of the helper. The dup2 file actions below
        // give the helper its stdin and stdout, and dup2 clears close-on-exec on the new
        // descriptors.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        // argv needs char*, so the program path and flag are held in mutable strings that outlive
        // the posix_spawn call.
        std::string program = TOLVANE_LINK_OWNER_HELPER;
        std::string consoleFlag = "--console";
        std::vector<char*> argv{program.data()};
        if (console)
            argv.push_back(consoleFlag.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the helper's ends. Once the helper exits, reads on m_out then see end
        // of stream instead of blocking.
        close(toChild[0]);
        close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
        // On failure the parent still holds m_in and m_out; Kill or the destructor closes them.
        if (rc != 0)
            m_pid = -1;
        return rc == 0;
    }

    /// One command, one answer line; empty when the helper does not answer within timeoutMs.
    /// whileWaiting, if set, runs every few milliseconds until the answer comes.
    std::string Ask(const std::string& command, int timeoutMs = 10000,
                    const std::function<void()>& whileWaiting = {})
    {
        // After WaitExit or Kill, m_pid is -1 and every Ask returns empty at once.
        // ProbeFindsTheInstanceServingAFile relies on this when it expects "count" to answer ""
        // after exit.
        if (m_pid <= 0 || !WriteAll(m_in, command + "\n"))
            return std::string();
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string line;
        while (Clock::now() < deadline)
        {
            char c;
            // With whileWaiting set, each read waits only 5 ms, so the callback (for example an
            // event loop pump) runs between bytes until an answer comes or the deadline passes.
            if (!ReadExact(m_out, &c, 1, whileWaiting ? 5 : timeoutMs))
            {
                if (!whileWaiting)
                    break;
                whileWaiting();
                continue;
            }
            // The answer is everything before the first newline, with the newline itself dropped.
            if (c == '\n')
                return line;
            line += c;
        }
        return std::string();
    }

    /// Polls count until it reaches n.
    bool WaitForCount(size_t n, int timeoutMs = 10000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // do-while asks at least once, even with a zero timeout. The match is on the exact decimal
        // text: n = 3 matches only "3".
        do
        {
            if (Ask("count") == std::to_string(n))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (Clock::now() < deadline);
        return false;
    }

    /// Exit status after a normal end within timeoutMs, else -1 (and the helper is killed).
    int WaitExit(int timeoutMs = 10000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_pid > 0 && Clock::now() < deadline)
        {
            int status = 0;
            // WNOHANG checks without blocking. The helper is reaped here, so Kill later has no pid
            // to signal.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            {
                m_pid = -1;
                CloseFiles();
                // A helper ended by a signal also gives -1, the same as a timeout.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // On timeout the helper is killed and reaped, so a stuck helper cannot outlive the test.
        Kill();
        return -1;
    }

    void Kill()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            // Waiting after SIGKILL reaps the child, so it does not linger as a zombie.
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        // Runs even without a live pid, closing the pipes left open by a failed Start.
        CloseFiles();
    }

private:
    void CloseFiles()
    {
        if (m_in >= 0)
            close(m_in);
        if (m_out >= 0)
            close(m_out);
        m_in = m_out = -1;
    }

    // -1 means no helper. m_in writes to the helper's stdin and m_out reads its stdout.
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

// A raw socket peer that speaks the toolkit's wire format by hand, or not at all.
class RawPeer
{
public:
    ~RawPeer() { Close(); }

    bool Connect(const std::string& path)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // address is zero-initialised and at most size-1 bytes are copied, so sun_path always ends
        // in a zero byte; a longer path is cut short.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // The socket's success is checked here, after the address is built; a failed socket call
        // makes Connect return false.
        return m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool Send(const std::string& bytes)
    {
        // The owner may have closed its end already: no SIGPIPE for this process.
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    /// The server's one-byte answer, or -1.
    int ReadByte(int timeoutMs = 10000)
    {
        unsigned char c;
        // Reading into an unsigned char keeps a 0xFF byte distinct from the -1 failure value: it
        // returns 255.
        return ReadExact(m_fd, &c, 1, timeoutMs) ? c : -1;
    }

    /// Whether the server closes its end within timeoutMs (whatever it sent before).
    bool WaitClosed(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{m_fd, POLLIN, 0};
            // poll timing out or failing means the server has not closed in time.
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1)
                return false;
            char buffer[64];
            // Data the server sends before closing is read and thrown away. Only end of stream (0)
            // or a read error ends the wait as closed.
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return true;
        }
    }

    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Little-endian 32-bit length, as the wire format has it: Le32(500) gives the bytes 0xF4, 0x01,
// 0x00, 0x00.
std::string Le32(uint32_t n)
{
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
}

// Message codes of the toolkit's socket IPC.
constexpr char kConnect = 10, kPoke = 3, kDisconnect = 11, kFail = 9;

// Connect code, then the topic's length, then the topic. "IPC TOPIC" gives 1 + 4 + 9 = 14 bytes.
std::string Handshake(const std::string& topic)
{
    return std::string(1, kConnect) + Le32(static_cast<uint32_t>(topic.size())) + topic;
}

class LinkIpcTest : public testing::Test
{
protected:
    // Each test gets a fresh temporary directory as XDG_RUNTIME_DIR; the old value is kept so
    // TearDown can restore it.
    void SetUp() override
    {
        if (const char* value = std::getenv("XDG_RUNTIME_DIR"))
            m_oldRuntime = value;
        char pattern[] = "/tmp/tolvane-ipc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1); // the helpers inherit it
        // The list paths are never created; they serve only as names passed to the link functions.
        m_listA = wxString::FromUTF8(m_root + "/a/NGFiles.txt");
        m_listB = wxString::FromUTF8(m_root + "/b/NGFiles.txt");
    }

    void TearDown() override
    {
        // Restores the variable exactly: it is unset again if it was unset before the test.
        if (m_oldRuntime)
            setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // A fresh client on each call, dropped on return. The EXPECT checks that the returned flag
    // agrees with whether the client holds a connection.
    static bool Probe(const wxString& listPath, const wxString& topic = wxString(kLinkTopic))
    {
        TolvaneClient client;
        const bool connected =
            ConnectToListOwner(client, wxString(), wxString(LinkServiceName(listPath.ToStdWstring())), topic);
        EXPECT_EQ(connected, client.GetConnection() != nullptr);
        return connected;
    }

    static std::string SocketOf(const wxString& listPath)
    {
        std::string path;
        // A failed mapping marks the test failed but still returns the empty path, so callers go
        // on.
        EXPECT_TRUE(LinkSocketPath(LinkServiceName(listPath.ToStdWstring()), path));
        return path;
    }

    // The helper's command to serve a list, with the path as UTF-8 after one space.
    static std::string Serve(const wxString& listPath) { return "serve " + std::string(listPath.utf8_str()); }

    std::string m_root;
    std::optional<std::string> m_oldRuntime;
    wxString m_listA, m_listB;
};

TEST_F(LinkIpcTest, ProbeFindsTheInstanceServingAFile)
{
    OwnerProcess owner;
    ASSERT_TRUE(owner.Start());
    EXPECT_FALSE(Probe(m_listA));

    ASSERT_EQ(owner.Ask(Serve(m_listA)), "ok");
    EXPECT_TRUE(Probe(m_listA));
    EXPECT_FALSE(Probe(m_listB));

    // Switching files: the first service disappears, the second appears.
    ASSERT_EQ(owner.Ask(Serve(m_listB)), "ok");
    EXPECT_FALSE(Probe(m_listA));
    // Switching files removes the first file's socket, not only its service.
    EXPECT_FALSE(fs::exists(SocketOf(m_listA)));
    EXPECT_TRUE(Probe(m_listB));

    ASSERT_EQ(owner.Ask("stop"), "ok");
    EXPECT_FALSE(Probe(m_listB));

    ASSERT_EQ(owner.Ask(Serve(m_listA)), "ok");
    EXPECT_EQ(owner.Ask("exit"), "bye");
    EXPECT_EQ(owner.WaitExit(), 0);
    // After a normal exit, the socket file for A is gone as well.
    EXPECT_FALSE(Probe(m_listA));
    EXPECT_FALSE(fs::exists(SocketOf(m_listA)));
    EXPECT_EQ(owner.Ask("count"), "");
}

TEST_F(LinkIpcTest, StaleSocketOfKilledOwnerIsReplaced)
{
    {
        OwnerProcess killed;
        ASSERT_TRUE(killed.Start());
        ASSERT_EQ(killed.Ask(Serve(m_listA)), "ok");
        killed.Kill();
    }
    // SIGKILL gives the owner no chance to clean up, so its socket file stays behind for the next
    // owner to deal with.
    ASSERT_TRUE(fs::is_socket(SocketOf(m_listA))) << "a killed owner leaves its socket";

    const auto start = Clock::now();
    EXPECT_FALSE(Probe(m_listA));
    EXPECT_FALSE(ForwardRequest(m_listA, wxS("--add:hash:/b/:/b/1.dat/1")));
    // Probing and forwarding to a dead socket must fail quickly, within 2 seconds, rather than
    // wait on a peer that will never answer.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

    OwnerProcess owner;
    ASSERT_TRUE(owner.Start());
    ASSERT_EQ(owner.Ask(Serve(m_listA)), "ok");
    EXPECT_TRUE(ForwardRequest(m_listA, wxS("--add:hash:/b/:/b/2.dat/2")));
    ASSERT_TRUE(owner.WaitForCount(1));
    EXPECT_EQ(owner.Ask("pop"), "item:--add:hash:/b/:/b/2.dat/2");
}

TEST_F(LinkIpcTest, SecondServerForLiveOwnerIsRefused)
{
    OwnerProcess owner;
    ASSERT_TRUE(owner.Start());
    ASSERT_EQ(owner.Ask(Serve(m_listA)), "ok");
    struct stat before;
    // The inode recorded here is compared later, proving that the refused servers did not unlink
    // and recreate the live owner's socket.
    ASSERT_EQ(lstat(SocketOf(m_listA).c_str(), &before), 0);

    RequestQueue queue;
    // A server in this process is refused as well. Its queue must stay empty, since requests for A
    // must go to the live owner.
    EXPECT_EQ(StartLinkServer(m_listA, &queue), nullptr);
    OwnerProcess rival;
    ASSERT_TRUE(rival.Start());
    EXPECT_EQ(rival.Ask(Serve(m_listA)), "fail");
    EXPECT_EQ(rival.Ask(Serve(m_listB)), "ok") << "the rival may serve another file";

    struct stat after;
    ASSERT_EQ(lstat(SocketOf(m_listA).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the live owner's socket was replaced";
    EXPECT_TRUE(ForwardRequest(m_listA, wxS("--del:hash:/a/:/a/1.dat/3")));
    ASSERT_TRUE(owner.WaitForCount(1));
    EXPECT_EQ(owner.Ask("pop"), "item:--del:hash:/a/:/a/1.dat/3");
    EXPECT_EQ(rival.Ask("count"), "0");
    EXPECT_EQ(queue.Count(), 0u);
}

TEST_F(LinkIpcTest, TopicMustMatchExactly)
{
    OwnerProcess owner;
    ASSERT_TRUE(owner.Start());
    ASSERT_EQ(owner.Ask(Serve(m_listA)), "ok");
    const struct
    {
        const char* topic;
        bool accepted;
    } cases[] = {
        {"IPC TOPIC", true}, {"ipc topic", false}, {"IPC TOPIC ", false}, {" IPC TOPIC", false},
        {"IPC", false},      {"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.topic);
        // Topics must match exactly, including case and spaces. Each case is traced by its topic
        // text.
        EXPECT_EQ(Probe(m_listA, wxString::FromUTF8(c.topic)), c.accepted);
    }
    // Probes carry no request, so the owner's queue stays empty.
    EXPECT_EQ(owner.Ask("count"), "0");
}

TEST_F(LinkIpcTest, PokesArriveInOrder)
{
    OwnerProcess owner;
    ASSERT_TRUE(owner.Start());
    ASSERT_EQ(owner.Ask(Serve(m_listA)), "ok");
    // Three requests of different kinds, one path in non-ASCII UTF-8, must come out in the same
    // order and byte for byte.
    const wxString requests[] = {
        wxS("--add:hash:/home/u/b/:/home/u/b/log/1.dat/5-7"),
        wxString::FromUTF8("--addedit:image:/home/\xE3\x83\xA6/b/:/home/\xE3\x83\xA6/b/log/2.dat/"),
        wxS("--del:hash:/home/u/b/:/home/u/b/log/3.dat/1,3"),
    };
    for (const wxString& request : requests)
        EXPECT_TRUE(ForwardRequest(m_listA, request));
    // With nobody serving B, forwarding fails instead of queueing.
    EXPECT_FALSE(ForwardRequest(m_listB, requests[0])) << "nobody serves B";

    ASSERT_TRUE(owner.WaitForCount(3));
    for (const wxString& request : requests)
        EXPECT_EQ(owner.Ask("pop"), "item:" + std::string(request.utf8_str()));
    EXPECT_EQ(owner.Ask("count"), "0");
}

TEST_F(LinkIpcTest, ClosedConnectionsAreReleased)
{
    OwnerProcess owner;
    ASSERT_TRUE(owner.Start());
    ASSERT_EQ(owner.Ask(Serve(m_listA)), "ok");
    {
        TolvaneClient held;
        // This connection stays open across the 20 one-shot forwards below. Each of those closes
        // its own connection when done.
        ASSERT_TRUE(ConnectToListOwner(held, wxString(), wxString(LinkServiceName(m_listA.ToStdWstring())),
                                       wxString(kLinkTopic)));
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(ForwardRequest(m_listA, wxString::Format(wxS("--add:hash:/a/:/a/%d.dat/"), i)));
        ASSERT_TRUE(owner.WaitForCount(20));
        EXPECT_TRUE(PokeRequest(held, wxS("--add:hash:/a/:/a/held.dat/")));
        ASSERT_TRUE(owner.WaitForCount(21));
        // After 20 forwards have closed, only the held connection remains, so the owner counts 1.
        EXPECT_EQ(owner.Ask("conns"), "1") << "only the held connection is still open";
    }
    // Leaving the block drops the held client; the owner may notice the close only later, so this
    // polls for up to 10 seconds.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (owner.Ask("conns") != "0" && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(owner.Ask("conns"), "0");
    EXPECT_EQ(owner.Ask("exit"), "bye");
    EXPECT_EQ(owner.WaitExit(), 0);
}

// The program's own server, run here on a console loop, with the helper as the browser's instance.
TEST_F(LinkIpcTest, ServerQueuesThenNotifiesAndReleasesConnections)
{
    RequestQueue queue;
    std::vector<size_t> countsAtNotify;
    // The notify callback records the queue's count each time it runs. The expected {1, 2} shows
    // it runs once per request, after that request is pushed.
    auto server = StartLinkServer(m_listA, &queue, [&] { countsAtNotify.push_back(queue.Count()); });
    ASSERT_NE(server, nullptr);
    wxConsoleEventLoop loop;
    // Makes the console loop the active one while this test runs, so the server's socket events
    // are handled when it is pumped.
    wxEventLoopActivator active(&loop);
    // One pump step: dispatch events for up to 5 ms, then run pending events and idle handlers.
    const auto pump = [&loop] {
        loop.DispatchTimeout(5);
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        loop.ProcessIdle();
    };
    // Pumps until done or 10 seconds pass, then returns done's final answer.
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!done() && Clock::now() < deadline)
            pump();
        return done();
    };

    OwnerProcess browser;
    ASSERT_TRUE(browser.Start());
    const std::string list = std::string(m_listA.utf8_str());
    // The server runs only when this thread pumps the loop, so the helper's answer is awaited
    // while pumping; otherwise the hand-over could never be served.
    EXPECT_EQ(browser.Ask("forward " + list + "\t--add:hash:/a/:/a/1.dat/1", 10000, pump), "sent");
    EXPECT_EQ(browser.Ask("forward " + list + "\t--del:image:/a/:/a/2.dat/", 10000, pump), "sent");
    ASSERT_TRUE(pumpUntil([&] { return queue.Count() == 2; }));
    EXPECT_EQ(countsAtNotify, (std::vector<size_t>{1, 2})) << "notify runs once per request, after the push";
    EXPECT_EQ(queue.Pop(), L"--add:hash:/a/:/a/1.dat/1");
    EXPECT_EQ(queue.Pop(), L"--del:image:/a/:/a/2.dat/");
    // Connections from completed forwards are released by the server once the loop has been
    // pumped.
    EXPECT_TRUE(pumpUntil([&] { return server->GetConnectionCount() == 0; }));
    EXPECT_EQ(server->GetConnection(), nullptr);

    // Deleting the server drops a connection that is still open; the peer finds it closed.
    EXPECT_EQ(browser.Ask("hold " + list, 10000, pump), "held");
    ASSERT_TRUE(pumpUntil([&] { return server->GetConnectionCount() == 1; }));
    EXPECT_NE(server->GetConnection(), nullptr);
    // Deleting the server with a connection still open also removes its socket file.
    server.reset();
    EXPECT_FALSE(fs::exists(SocketOf(m_listA)));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string poked;
    // The held connection may still report a successful poke until the close reaches the helper;
    // this retries for up to 10 seconds until it reports "false".
    while ((poked = browser.Ask("heldpoke --add:hash:/a/:/a/3.dat/")) == "true" && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(poked, "false");
    EXPECT_EQ(browser.Ask("release"), "ok");
    // With the server gone, a new forward finds "nobody".
    EXPECT_EQ(browser.Ask("forward " + list + "\t--add:hash:/a/:/a/4.dat/"), "nobody");
    // The helper must report zero for "asserts", and nothing reached the queue after it was
    // emptied.
    EXPECT_EQ(browser.Ask("asserts"), "0");
    EXPECT_EQ(queue.Count(), 0u);
}

TEST_F(LinkIpcTest, PokeCarriesRequestAndRegistTag)
{
    // Here the test itself plays the owner: a bare listening socket on the owner's path sees the
    // exact bytes that ForwardRequest sends.
    const std::string path = SocketOf(m_listA);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    // -1 marks a code that never arrived; closed records whether the client shut its end after the
    // disconnect.
    struct Seen
    {
        std::string topic, item, data;
        int format = -1, poke = -1, last = -1;
        bool closed = false;
    } seen;
    std::thread owner([&] {
        pollfd p{listener, POLLIN, 0};
        // Gives the client up to 10 seconds to connect; if it never does, seen stays at its
        // defaults and the checks below fail.
        if (poll(&p, 1, 10000) != 1)
            return;
        const int fd = accept(listener, nullptr, nullptr);
        // A string is a 4-byte little-endian length, then that many bytes: F4 01 00 00 gives a
        // 500-byte string.
        auto readString = [fd](std::string& out) {
            unsigned char length[4];
            if (!ReadExact(fd, length, 4))
                return false;
            out.resize(length[0] | length[1] << 8 | length[2] << 16 | length[3] << 24);
            return ReadExact(fd, out.data(), out.size());
        };
        unsigned char code = 0, format = 0;
        // The client's connect code and topic come first. The reply is the connect code, and only
        // then is the next message code read.
        if (ReadExact(fd, &code, 1) && code == kConnect && readString(seen.topic) &&
            WriteAll(fd, std::string(1, kConnect)) && ReadExact(fd, &code, 1))
        {
            // The code is kept before its body is read, so a wrong code still shows up in the
            // checks.
            seen.poke = code;
            if (readString(seen.item) && ReadExact(fd, &format, 1) && readString(seen.data))
                seen.format = format;
            if (ReadExact(fd, &code, 1))
                seen.last = code;
            char extra;
            // read returning 0 means the client closed its end after the disconnect code.
            seen.closed = read(fd, &extra, 1) == 0;
        }
        close(fd);
    });

    const wxString request = wxString::FromUTF8("--add:hash:/home/\xE3\x83\xA6/:/home/\xE3\x83\xA6/1.dat/5-7");
    EXPECT_TRUE(ForwardRequest(m_listA, request));
    // The thread writes seen, so it is joined before any check reads it.
    owner.join();
    close(listener);

    EXPECT_EQ(seen.topic, "IPC TOPIC");
    EXPECT_EQ(seen.poke, kPoke);
    EXPECT_EQ(seen.item, std::string(request.utf8_str()));
    EXPECT_EQ(seen.format, wxIPC_TEXT);
    // 20 bytes: the nine characters, each followed by a zero byte (18), then two zero bytes ending
    // the text.
    EXPECT_EQ(seen.data, std::string("N\0G\0 \0r\0e\0g\0i\0s\0t\0\0\0", 20));
    EXPECT_EQ(seen.last, kDisconnect);
    EXPECT_TRUE(seen.closed);
}

struct PeerCase
{
    const char* name;
    // The topic is sent with the Handshake framing, and the reply byte is checked.
    std::string handshakeTopic; // empty: no handshake
    std::string bytes;          // sent after the handshake, if any
    bool closeAtOnce;
};

// gtest prints the case's name instead of the bytes it holds.
void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.name;
}

class MisbehavingPeerTest : public LinkIpcTest, public testing::WithParamInterface<PeerCase>
{
};

TEST_P(MisbehavingPeerTest, OwnerKeepsServing)
{
    const PeerCase& c = GetParam();
    OwnerProcess owner;
    ASSERT_TRUE(owner.Start());
    ASSERT_EQ(owner.Ask(Serve(m_listA)), "ok");

    RawPeer peer;
    ASSERT_TRUE(peer.Connect(SocketOf(m_listA)));
    if (!c.handshakeTopic.empty())
    {
        ASSERT_TRUE(peer.Send(Handshake(c.handshakeTopic)));
        // The owner answers the connect code only for the exact topic "IPC TOPIC" and the fail
        // code for any other topic.
        EXPECT_EQ(peer.ReadByte(), c.handshakeTopic == "IPC TOPIC" ? kConnect : kFail);
    }
    ASSERT_TRUE(c.bytes.empty() || peer.Send(c.bytes));
    if (c.closeAtOnce)
        peer.Close();

    // While the peer hangs on (or right after it left) a real hand-over still gets through.
    const auto start = Clock::now();
    EXPECT_TRUE(ForwardRequest(m_listA, wxS("--add:hash:/a/:/a/1.dat/1")));
    ASSERT_TRUE(owner.WaitForCount(1));
    // The peer, still connected or just gone, must not hold up a real hand-over by more than 5
    // seconds.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(owner.Ask("pop"), "item:--add:hash:/a/:/a/1.dat/1");

    // After the misbehaving peer leaves, a second hand-over must still arrive, and the owner must
    // report no asserts and exit cleanly.
    peer.Close();
    EXPECT_TRUE(ForwardRequest(m_listA, wxS("--add:hash:/a/:/a/2.dat/2")));
    ASSERT_TRUE(owner.WaitForCount(1));
    EXPECT_EQ(owner.Ask("pop"), "item:--add:hash:/a/:/a/2.dat/2");
    EXPECT_EQ(owner.Ask("asserts"), "0");
    EXPECT_EQ(owner.Ask("exit"), "bye");
    EXPECT_EQ(owner.WaitExit(), 0);
}

// The name generator uses each case's name, so the names must be unique and valid test names. The
// half cases announce lengths (500, 300) far longer than the bytes they send.
INSTANTIATE_TEST_SUITE_P(
    Peers, MisbehavingPeerTest,
    testing::Values(
        PeerCase{"SilentPeer", "", "", false},
        PeerCase{"SilentPeerThatLeaves", "", "", true},
        PeerCase{"HttpRequest", "", "GET / HTTP/1.0\r\n\r\n", false},
        PeerCase{"HalfHandshake", "", std::string(1, kConnect) + Le32(500) + "IPC", false},
        PeerCase{"HalfHandshakeThenLeaves", "", std::string(1, kConnect) + Le32(500) + "IPC", true},
        PeerCase{"ForeignTopic", "other topic", "", false},
        PeerCase{"JunkAfterHandshake", "IPC TOPIC", std::string("\xEE\x00\x42\xFF", 4), false},
        PeerCase{"HalfPokeAfterHandshake", "IPC TOPIC", std::string(1, kPoke) + Le32(300) + "--add", false},
        PeerCase{"HalfPokeThenLeaves", "IPC TOPIC", std::string(1, kPoke) + Le32(300) + "--add", true}),
    [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

// Peers that stop half way through a message, and keep their connection.
std::vector<PeerCase> HangingPeers()
{
    // Only cases that keep their connection and leave a message unfinished, or send nothing.
    return {
        PeerCase{"SilentPeer", "", "", false},
        PeerCase{"HalfHandshake", "", std::string(1, kConnect) + Le32(500) + "IPC", false},
        PeerCase{"HalfPokeAfterHandshake", "IPC TOPIC", std::string(1, kPoke) + Le32(300) + "--add", false},
    };
}

// Starts a hanging peer on the owner's socket and waits until the owner has taken it in.
void StartHanging(RawPeer& peer, const PeerCase& c, const std::string& socketPath, OwnerProcess& owner,
                  const wxString& listPath)
{
    ASSERT_TRUE(peer.Connect(socketPath));
    if (!c.handshakeTopic.empty())
    {
        ASSERT_TRUE(peer.Send(Handshake(c.handshakeTopic)));
        // Hanging cases use either no handshake or the right topic, so a handshake here must be
        // accepted.
        ASSERT_EQ(peer.ReadByte(), kConnect);
    }
    ASSERT_TRUE(c.bytes.empty() || peer.Send(c.bytes));
    // Connections are taken in order: once a later hand-over has arrived, so has the peer.
    EXPECT_TRUE(ForwardRequest(listPath, wxS("--add:hash:/a/:/a/1.dat/1")));
    ASSERT_TRUE(owner.WaitForCount(1));
    EXPECT_EQ(owner.Ask("pop"), "item:--add:hash:/a/:/a/1.dat/1");
}

TEST_F(LinkIpcTest, OwnerEndsWhileAPeerHangsOn)
{
    for (const PeerCase& c : HangingPeers())
    {
        SCOPED_TRACE(c.name);
        OwnerProcess owner;
        ASSERT_TRUE(owner.Start());
        ASSERT_EQ(owner.Ask(Serve(m_listA)), "ok");
        RawPeer peer;
        // ASSERT_NO_FATAL_FAILURE stops this test as well when the helper hits a fatal failure.
        ASSERT_NO_FATAL_FAILURE(StartHanging(peer, c, SocketOf(m_listA), owner, m_listA));

        const auto start = Clock::now();
        // The owner must exit within 5 seconds even while the peer still holds half a message.
        EXPECT_EQ(owner.Ask("exit"), "bye");
        EXPECT_EQ(owner.WaitExit(), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(fs::exists(SocketOf(m_listA)));
    }
}

TEST_F(LinkIpcTest, SwitchingFilesWhileAPeerHangsOnKeepsTheOwnerServing)
{
    for (const PeerCase& c : HangingPeers())
    {
        SCOPED_TRACE(c.name);
        OwnerProcess owner;
        ASSERT_TRUE(owner.Start());
        ASSERT_EQ(owner.Ask(Serve(m_listA)), "ok");
        RawPeer peer;
        ASSERT_NO_FATAL_FAILURE(StartHanging(peer, c, SocketOf(m_listA), owner, m_listA));

        // The old server goes while its peer is still being read; the peer then finishes.
        ASSERT_EQ(owner.Ask(Serve(m_listB)), "ok");
        // 600 bytes are more than either announced length (500 or 300), so the peer's message can
        // complete. The result is ignored because the old server may already have closed the
        // connection.
        peer.Send(std::string(600, 'x'));
        peer.Close();
        EXPECT_TRUE(ForwardRequest(m_listB, wxS("--add:hash:/b/:/b/2.dat/2")));
        ASSERT_TRUE(owner.WaitForCount(1));
        EXPECT_EQ(owner.Ask("pop"), "item:--add:hash:/b/:/b/2.dat/2");
        // A's service stays gone after the peer finishes on it.
        EXPECT_FALSE(Probe(m_listA));
        EXPECT_EQ(owner.Ask("asserts"), "0");
        EXPECT_EQ(owner.Ask("exit"), "bye");
        EXPECT_EQ(owner.WaitExit(), 0);
    }
}

TEST_F(LinkIpcTest, PeersHangingPastTheLimitAreCutOff)
{
    OwnerProcess owner;
    ASSERT_TRUE(owner.Start());
    ASSERT_EQ(owner.Ask(Serve(m_listA)), "ok");
    const std::vector<PeerCase> cases = HangingPeers();
    // Default-constructed peers. Each closes its socket when the vector is destroyed, even after a
    // failed ASSERT.
    std::vector<RawPeer> peers(cases.size());
    const auto start = Clock::now();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        ASSERT_NO_FATAL_FAILURE(StartHanging(peers[i], cases[i], SocketOf(m_listA), owner, m_listA));
    }
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(peers[i].WaitClosed(30000)) << cases[i].name;
    // Nobody is cut off much before the owner's peer limit: elapsed time is at least kPeerLimit
    // less one second.
    EXPECT_GE(Clock::now() - start, TolvaneServer::kPeerLimit - std::chrono::seconds(1));

    EXPECT_TRUE(ForwardRequest(m_listA, wxS("--add:hash:/a/:/a/2.dat/2")));
    ASSERT_TRUE(owner.WaitForCount(1));
    EXPECT_EQ(owner.Ask("pop"), "item:--add:hash:/a/:/a/2.dat/2");
    EXPECT_EQ(owner.Ask("asserts"), "0");
    EXPECT_EQ(owner.Ask("exit"), "bye");
    EXPECT_EQ(owner.WaitExit(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    // gtest takes its own flags from argv first, then the toolkit is set up without an application
    // object; a failed setup returns 2 before any test runs.
    testing::InitGoogleTest(&argc, argv);
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    // Toolkit asserts in this process become gtest failures of the test that is running, with
    // file, line, condition and message.
    wxSetAssertHandler([](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
        ADD_FAILURE() << "toolkit assert " << file.utf8_str() << ":" << line << " " << cond.utf8_str() << " "
                      << msg.utf8_str();
    });
    return RUN_ALL_TESTS();
}
