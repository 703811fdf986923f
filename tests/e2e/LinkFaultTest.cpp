// The link between real instances when one of them dies, is stopped, or a stranger speaks on its socket.
#include "tests/link/RawPeer.h"
#include "tests/e2e/BrowserRun.h"
#include "tests/e2e/Desktop.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <random>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

using E2E::Process;
using E2E::WaitFor;
using Entries = std::map<std::string, std::string>;

// Bounds that only keep a broken run from hanging the suite (GTK start-up on a busy machine).
constexpr auto kLimit = 30s;

const std::string HA(26, 'A'), HB(26, 'B'), HC(26, 'C');

// Resident memory of a process in KiB, or -1.
long ResidentKiB(int pid)
{
    std::istringstream status(E2E::ReadBytes("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while ( std::getline(status, line) )
        if ( line.rfind("VmRSS:", 0) == 0 )
            return std::stol(line.substr(6));
    return -1;
}

class LinkFaultTest : public E2E::BrowserRunTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BrowserRunTest::SetUp());
        E2E::WriteList(m_listFile, {{HA, "既存"}});
        E2E::WriteBytes(m_dat, E2E::Cp932(E2E::DatPost("hello", "e2e thread") + E2E::DatPost(HB + "=b2") +
                                          E2E::DatPost(HC + "=c3")));
        m_initial = E2E::ReadBytes(m_listFile);
        WriteSettings("");
    }

    // The owner's main window once it shows the list file, or 0.
    uint32_t WaitOwnerWindow(Process& owner)
    {
        uint32_t main = 0;
        WaitFor(
            [&]
            {
                for ( uint32_t window : m_desktop.VisibleWindowsOf(owner.Pid()) )
                    if ( m_desktop.Title(window) == "Tolvane - NGFiles.txt" )
                        main = window;
                return main != 0;
            },
            kLimit);
        return main;
    }

    // The one socket under the runtime folder: the owner's link.
    std::vector<std::string> Sockets()
    {
        std::vector<std::string> found;
        std::error_code ignored;
        for ( const auto& entry : std::filesystem::recursive_directory_iterator(m_run, ignored) )
            if ( entry.is_socket() )
                found.push_back(entry.path().string());
        return found;
    }

    // A browser's "add" request for posts 2-3 run as a second instance; true when that
    // instance handed it over and ended without touching the file.
    bool ForwardAdd()
    {
        Process& forward = Start({"--add:hash:" + m_browser + ":" + m_dat + "/2-3"});
        const std::optional<int> status = forward.Wait(kLimit, [this] { m_desktop.Poll(); });
        return status == 0 && E2E::ReadBytes(m_listFile) == m_initial;
    }

    bool WaitTitle(uint32_t window, const std::string& title)
    {
        return WaitFor([&] { return m_desktop.Title(window) == title; }, kLimit);
    }

    // Ctrl+S until the file changes (keys typed before GTK has the focus are lost).
    bool SaveWithKeys(uint32_t window)
    {
        return WaitFor(
            [&]
            {
                m_desktop.SendKeys(window, "ctrl+s");
                return WaitFor([&] { return E2E::ReadBytes(m_listFile) != m_initial; }, 2s);
            },
            kLimit, 0ms);
    }

    // A browser's request started as a second instance that gives up on the owner after
    // patienceMs (started with the program's own environment otherwise).
    Process& StartSender(const std::string& request, int patienceMs)
    {
        Process::Options options;
        options.args = {TOLVANE_EXE, request};
        options.env = {{"TOLVANE_CONFIG", m_scratch.Path() + "/tolvane.ini"},
                       {"XDG_RUNTIME_DIR", m_run},
                       {"TOLVANE_HANDOVER_MS", std::to_string(patienceMs)}};
        options.logPath = m_scratch.Path() + "/sender-" + std::to_string(m_children.size()) + ".log";
        m_logs.push_back(options.logPath);
        m_children.push_back(std::make_unique<Process>(options));
        EXPECT_TRUE(m_children.back()->Started());
        return *m_children.back();
    }

    std::string m_initial;
};

const Entries kAfterAdd = {{HA, "既存"}, {HB, "b2"}, {HC, "c3"}};

TEST_F(LinkFaultTest, InstanceOpeningTheListOfAKilledOwnerServesItsLink)
{
    {
        Process& killed = Start({m_listFile});
        ASSERT_NE(WaitOwnerWindow(killed), 0u);
        killed.Kill();
    }
    const std::vector<std::string> stale = Sockets();
    ASSERT_EQ(stale.size(), 1u) << "a killed owner leaves its socket file";

    Process& owner = Start({m_listFile});
    const uint32_t window = WaitOwnerWindow(owner);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(ForwardAdd());
    EXPECT_TRUE(WaitTitle(window, "Tolvane - NGFiles.txt(更新)")) << m_desktop.Title(window);
    ASSERT_TRUE(SaveWithKeys(window));
    EXPECT_EQ(E2E::ReadList(m_listFile), kAfterAdd);
    EXPECT_EQ(Sockets(), stale);
}

struct PeerCase
{
    const char* name;
    std::string bytes; // what the stranger sends before it falls silent
    bool leaves;       // and whether it then closes its end
};

TEST_F(LinkFaultTest, StrangersOnTheSocketLeaveTheOwnerRespondingAndTakingRequests)
{
    const PeerCase cases[] = {
        {"silent", "", false},
        {"garbage", std::string("\xEE\x00\x42\xFF garbage\r\n\r\n", 15), false},
        {"claims four gigabytes", LengthHeader(0xFFFFFFFF) + "x", false},
        {"half a request", LengthHeader(300) + std::string("IPC TOPIC\0--add", 15), false},
        {"gone half way", LengthHeader(300) + std::string("IPC TOPIC\0--add", 15), true},
    };
    Process& owner = Start({m_listFile});
    const uint32_t window = WaitOwnerWindow(owner);
    ASSERT_NE(window, 0u);
    const std::vector<std::string> sockets = Sockets();
    ASSERT_EQ(sockets.size(), 1u);
    // An unsaved change that a stranger must not cost the user.
    EXPECT_TRUE(ForwardAdd());
    EXPECT_TRUE(WaitTitle(window, "Tolvane - NGFiles.txt(更新)")) << m_desktop.Title(window);
    const long before = ResidentKiB(owner.Pid());

    // Many of each at once.
    std::vector<RawPeer> peers(std::size(cases) * 5);
    for ( size_t i = 0; i < peers.size(); ++i )
    {
        const PeerCase& c = cases[i % std::size(cases)];
        ASSERT_TRUE(peers[i].Connect(sockets[0])) << c.name;
        ASSERT_TRUE(c.bytes.empty() || peers[i].Send(c.bytes)) << c.name;
        if ( c.leaves )
            peers[i].Close();
    }
    std::this_thread::sleep_for(500ms);
    const long after = ResidentKiB(owner.Pid());
    EXPECT_LT(after - before, 1024L * static_cast<long>(peers.size())) << "KiB grown for " << peers.size() << " peers";
    EXPECT_TRUE(ForwardAdd()) << "a request while the strangers hang on";

    ASSERT_TRUE(SaveWithKeys(window)) << "the window took no keys";
    EXPECT_EQ(E2E::ReadList(m_listFile), kAfterAdd);
    EXPECT_TRUE(WaitTitle(window, "Tolvane - NGFiles.txt")) << m_desktop.Title(window);
    // Strangers that never finish are cut off after a while.
    for ( size_t i = 0; i < peers.size(); ++i )
    {
        const PeerCase& c = cases[i % std::size(cases)];
        if ( !c.leaves )
        {
            EXPECT_TRUE(peers[i].ClosedByOwner(30s)) << c.name << ": the owner still waits for it";
        }
    }
    EXPECT_TRUE(owner.Running());
}

// An owner stopped (SIGSTOP) and continued later while browsers send it requests: a sender
// that ends well has its request carried out, one that reports failure (exit 1, its box
// answered) has nothing carried out, however late the owner wakes up.
TEST_F(LinkFaultTest, ASenderThatReportsFailureHasNothingCarriedOutByAStoppedOwner)
{
    constexpr int kRounds = 5;
    constexpr int kPatienceMs = 1500;
    std::vector<std::string> hashes;
    std::string dat = E2E::DatPost("hello", "e2e thread") + E2E::DatPost(HB + "=b2") + E2E::DatPost(HC + "=c3");
    for ( int round = 0; round < kRounds; ++round )
    {
        hashes.push_back(std::string(25, 'R') + static_cast<char>('0' + round));
        dat += E2E::DatPost(hashes.back() + "=round" + std::to_string(round));
    }
    E2E::WriteBytes(m_dat, E2E::Cp932(dat));

    Process& owner = Start({m_listFile});
    const uint32_t window = WaitOwnerWindow(owner);
    ASSERT_NE(window, 0u);
    Entries expected = kAfterAdd;
    std::string outcomes; // the senders' exit statuses
    std::mt19937 random(1215);
    for ( int round = 0; round < kRounds; ++round )
    {
        ASSERT_EQ(kill(owner.Pid(), SIGSTOP), 0);
        Process& sender =
            StartSender("--add:hash:" + m_browser + ":" + m_dat + "/" + std::to_string(4 + round), kPatienceMs);
        // The first round wakes the owner only after the sender gave up; the others at some
        // moment while the sender starts, waits or gives up.
        const auto wake = round == 0 ? std::chrono::steady_clock::time_point::max()
                                     : std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 3000);
        bool stopped = true;
        auto lastKey = std::chrono::steady_clock::now();
        const std::optional<int> status =
            sender.Wait(kLimit,
                        [&]
                        {
                            m_desktop.Poll();
                            const auto now = std::chrono::steady_clock::now();
                            if ( stopped && now >= wake )
                            {
                                kill(owner.Pid(), SIGCONT);
                                stopped = false;
                            }
                            if ( now - lastKey < 500ms )
                                return;
                            for ( uint32_t box : m_desktop.VisibleWindowsOf(sender.Pid()) )
                                if ( m_desktop.Title(box) == "エラー" && m_desktop.SendKeys(box, "Return") )
                                    lastKey = now;
                        });
        if ( stopped )
            kill(owner.Pid(), SIGCONT);
        ASSERT_TRUE(status.has_value()) << "round " << round << ": the sender did not end";
        if ( round == 0 )
        {
            EXPECT_EQ(*status, 1) << "a sender that gave up";
        }
        ASSERT_TRUE(*status == 0 || *status == 1) << "round " << round << ": " << *status;
        outcomes += std::to_string(*status);
        if ( *status == 0 )
            expected[hashes[round]] = "round" + std::to_string(round);
        else
            EXPECT_NE(E2E::ReadBytes(m_logs.back()).find("応答しない"), std::string::npos) << round;
    }
    // A last request through the woken owner, then what it carried out is saved.
    EXPECT_TRUE(ForwardAdd());
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(SaveWithKeys(window));
    EXPECT_EQ(E2E::ReadList(m_listFile), expected) << "exit statuses " << outcomes;
}

} // namespace
