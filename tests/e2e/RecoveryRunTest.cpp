// An owner of a list killed before it saved: what its user did and what browsers were told
// was taken comes back at the next start, hidden or in a window. Real processes of the
// program, killed with SIGKILL or asked to end with SIGTERM.
#include "tests/e2e/BrowserRun.h"
#include "tests/e2e/Desktop.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace
{

using E2E::HashOf;
using E2E::Process;
using E2E::WaitFor;
using Entries = std::map<std::string, std::string>;

// Bounds that keep a broken run from hanging the suite; start-up on a busy machine is slow.
constexpr auto kLimit = 30s;
constexpr int kPosts = 8;

std::string Reported(int i)
{
    return HashOf(i + 1, 'R');
}

std::string Comment(int i)
{
    return "報告" + std::to_string(i);
}

const std::string kTitle = "Tolvane - NGFiles.txt";

class RecoveryRunTest : public E2E::BrowserRunTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BrowserRunTest::SetUp());
        WriteInitial(100);
        std::string dat;
        for ( int i = 0; i < kPosts; ++i )
            dat += E2E::DatPost(Reported(i) + "=" + Comment(i), i == 0 ? "crash" : "");
        E2E::WriteBytes(m_dat, E2E::Cp932(dat));
        WriteSettings("");
    }

    void WriteInitial(int count)
    {
        m_initial.clear();
        for ( int i = 0; i < count; ++i )
            m_initial[HashOf(i, 'A')] = "既存" + std::to_string(i);
        E2E::WriteList(m_listFile, m_initial);
    }

    std::string AddPost(int i) const { return "--add:hash:" + m_browser + ":" + m_dat + "/" + std::to_string(i + 1); }

    std::optional<int> RunToEnd(Process& child, std::chrono::milliseconds limit = kLimit)
    {
        return child.Wait(limit, [this] { m_desktop.Poll(); });
    }

    // Journals left in the program's state folder, holding a record. An owner keeps an empty
    // one ready: its header (magic, the list path's length and the path, the epoch, a
    // checksum) and nothing after it, or after a save a cleared record head and the bytes
    // from before, which is no journal either.
    std::vector<std::string> Journals() const
    {
        std::vector<std::string> found;
        std::error_code ignored;
        for ( const auto& entry : std::filesystem::recursive_directory_iterator(m_state, ignored) )
        {
            if ( !entry.is_regular_file() )
                continue;
            const std::string bytes = E2E::ReadBytes(entry.path().string());
            uint32_t pathSize = 0;
            if ( bytes.size() >= 8 )
                std::memcpy(&pathSize, bytes.data() + 4, 4);
            const size_t header = 8 + size_t(pathSize) + 16;
            constexpr size_t kHead = 12;
            const bool holds = bytes.size() < header + kHead ? bytes.size() < 8 || bytes.size() > header
                                                             : bytes.find_first_not_of('\0', header) < header + kHead;
            if ( holds )
                found.push_back(entry.path().string());
        }
        return found;
    }

    bool SocketExists() const
    {
        std::error_code ignored;
        for ( const auto& entry : std::filesystem::recursive_directory_iterator(m_run, ignored) )
            if ( entry.is_socket() )
                return true;
        return false;
    }

    // The main window of run once its title starts with kTitle, or 0.
    uint32_t WaitMain(Process& run)
    {
        uint32_t main = 0;
        WaitFor(
            [&]
            {
                m_desktop.Poll();
                for ( uint32_t window : m_desktop.VisibleWindowsOf(run.Pid()) )
                    if ( m_desktop.Title(window).rfind(kTitle, 0) == 0 )
                        main = window;
                return main != 0 || !run.Running();
            },
            kLimit);
        return main;
    }

    // Keys until the window's title is title (keys typed before GTK has the focus are lost).
    bool KeysUntilTitle(uint32_t window, const std::string& keys, const std::string& title)
    {
        return WaitFor(
            [&]
            {
                m_desktop.SendKeys(window, keys);
                return WaitFor([&] { return m_desktop.Title(window) == title; }, 2s);
            },
            kLimit, 0ms);
    }

    // A window owning the list in which the user deleted every entry, then requests handed
    // over to it by hidden runs (each told "QUEUED"), then killed.
    void OwnerKilledAfterWork(int senders)
    {
        Process& owner = Start({m_listFile});
        const uint32_t main = WaitMain(owner);
        ASSERT_NE(main, 0u);
        ASSERT_TRUE(KeysUntilTitle(main, "ctrl+a Delete", kTitle + "(更新)"));
        for ( int i = 0; i < senders; ++i )
            ASSERT_EQ(RunToEnd(Start({AddPost(i)})), 0) << "sender " << i;
        owner.Kill();
        ASSERT_FALSE(Journals().empty()) << "the killed window left no journal";
    }

    // The list as the killed window had it: its user's step, then the requests.
    static Entries Reports(int from, int to)
    {
        Entries entries;
        for ( int i = from; i < to; ++i )
            entries[Reported(i)] = Comment(i);
        return entries;
    }

    Entries m_initial;
    std::string m_state = m_scratch.Path() + "/state";
};

TEST_F(RecoveryRunTest, AHiddenRunRestoresWhatAKilledWindowLeftAndSaves)
{
    constexpr int kSenders = 3;
    ASSERT_NO_FATAL_FAILURE(OwnerKilledAfterWork(kSenders));
    m_desktop.ForgetMaps();
    Process& next = Start({AddPost(kSenders)});
    EXPECT_EQ(RunToEnd(next), 0);
    EXPECT_EQ(E2E::ReadList(m_listFile), Reports(0, kSenders + 1));
    EXPECT_TRUE(Journals().empty());
    for ( const E2E::MapEvent& map : m_desktop.Maps() )
        ADD_FAILURE() << "the hidden run showed window " << map.window << " " << map.title;
}

TEST_F(RecoveryRunTest, AWindowAsksAndRestoresOrLeavesTheFileAsItWas)
{
    struct Case
    {
        const char* name;
        const char* keys; // the answer to the question
        bool restore;
    };
    const Case cases[] = {
        {"Yes (Return)", "Return", true},
        {"No", "alt+n", false},
    };
    constexpr int kSenders = 2;
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        E2E::WriteList(m_listFile, m_initial);
        ASSERT_NO_FATAL_FAILURE(OwnerKilledAfterWork(kSenders));
        const std::string before = E2E::ReadBytes(m_listFile);

        Process& next = Start({m_listFile});
        const uint32_t box = WaitWindow(next, "Tolvane", kLimit);
        ASSERT_NE(box, 0u) << "no question";
        EXPECT_EQ(E2E::ReadBytes(m_listFile), before) << "written before the user answered";
        ASSERT_TRUE(Dismiss(next, box, c.keys, kLimit));
        const uint32_t main = WaitMain(next);
        ASSERT_NE(main, 0u);
        if ( c.restore )
        {
            EXPECT_TRUE(WaitFor([&] { return m_desktop.Title(main) == kTitle + "(更新)"; }, kLimit))
                << m_desktop.Title(main);
            const Entries expected = Reports(0, kSenders);
            EXPECT_TRUE(WaitFor(
                [&]
                {
                    m_desktop.SendKeys(main, "ctrl+s");
                    return WaitFor([&] { return E2E::ReadList(m_listFile) == expected; }, 2s);
                },
                kLimit, 0ms));
            EXPECT_TRUE(WaitFor([&] { return Journals().empty(); }, 5s));
            next.Kill();
            continue;
        }
        EXPECT_EQ(m_desktop.Title(main), kTitle);
        EXPECT_EQ(E2E::ReadBytes(m_listFile), before);
        // Even killed again, nothing of before is left to ask about.
        std::this_thread::sleep_for(500ms);
        next.Kill();
        Process& third = Start({m_listFile});
        ASSERT_NE(WaitMain(third), 0u);
        std::this_thread::sleep_for(1500ms);
        m_desktop.Poll();
        for ( const std::string& title : m_desktop.VisibleTitlesOf(third.Pid()) )
            EXPECT_NE(title, "Tolvane") << "asked again";
        EXPECT_EQ(E2E::ReadBytes(m_listFile), before);
        third.Kill();
    }
}

TEST_F(RecoveryRunTest, EveryRequestAnsweredSurvivesItsOwnerKilledAtARandomMoment)
{
    std::random_device device;
    unsigned seed = device();
    if ( const char* given = std::getenv("TOLVANE_TEST_SEED") )
        seed = unsigned(std::strtoul(given, nullptr, 10));
    std::cout << "seed " << seed << " (TOLVANE_TEST_SEED)\n";
    std::mt19937 random(seed);
    // Big enough that a hidden owner is still reading or saving it when killed.
    WriteInitial(30000);
    struct Owner
    {
        const char* name;
        bool window; // else a hidden run with a request of its own
    };
    const Owner owners[] = {{"window", true}, {"hidden run", false}};
    constexpr int kRounds = 3, kSenders = kPosts - 2, kOwnPost = kPosts - 2, kLastPost = kPosts - 1;
    for ( int round = 0; round < kRounds; ++round )
        for ( const Owner& o : owners )
        {
            SCOPED_TRACE(std::string(o.name) + ", round " + std::to_string(round) + " of seed " + std::to_string(seed));
            E2E::WriteList(m_listFile, m_initial);
            Process& owner = Start({o.window ? m_listFile : AddPost(kOwnPost)});
            if ( o.window )
                ASSERT_NE(WaitMain(owner), 0u);
            else
                ASSERT_TRUE(WaitFor([&] { return SocketExists(); }, kLimit));

            const auto killAt = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random));
            const auto start = std::chrono::steady_clock::now();
            std::vector<Process*> senders;
            int runningAtKill = 0;
            const auto killNow = [&]
            {
                for ( Process* sender : senders )
                    runningAtKill += sender->Running();
                owner.Kill();
            };
            for ( int i = 0; i < kSenders; ++i )
            {
                senders.push_back(&Start({AddPost(i)}));
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random)));
                if ( owner.Running() && std::chrono::steady_clock::now() - start >= killAt )
                    killNow();
            }
            if ( owner.Running() )
            {
                std::this_thread::sleep_until(start + killAt);
                killNow();
            }

            // Senders the owner never answered own the list themselves (and restore it).
            std::vector<int> answered;
            for ( int i = 0; i < kSenders; ++i )
                if ( RunToEnd(*senders[i]) == 0 )
                    answered.push_back(i);
            Process& next = Start({AddPost(kLastPost)});
            EXPECT_EQ(RunToEnd(next), 0);

            const Entries saved = E2E::ReadList(m_listFile);
            for ( int i : answered )
            {
                const auto found = saved.find(Reported(i));
                EXPECT_TRUE(found != saved.end() && found->second == Comment(i)) << "lost request " << i;
            }
            EXPECT_EQ(saved.count(Reported(kLastPost)), 1u);
            EXPECT_EQ(saved.size() - saved.count(Reported(kOwnPost)), m_initial.size() + answered.size() + 1)
                << "entries lost or made up";
            EXPECT_TRUE(Journals().empty());
            std::cout << o.name << ", round " << round << ": killed after " << killAt.count() << " ms with "
                      << runningAtKill << " senders running; " << answered.size() << " of " << kSenders
                      << " answered\n";
        }
}

TEST_F(RecoveryRunTest, AHiddenOwnerAskedToEndFinishesAndSaves)
{
    // Big enough that reading and saving the list take a while.
    WriteInitial(30000);
    for ( const auto after : {0ms, 300ms} )
    {
        SCOPED_TRACE(after.count());
        E2E::WriteList(m_listFile, m_initial);
        Process& owner = Start({AddPost(0)});
        ASSERT_TRUE(WaitFor([&] { return SocketExists() || !owner.Running(); }, kLimit));
        Process& sender = Start({AddPost(1)});
        std::this_thread::sleep_for(after);
        // As a desktop logging out does: asked, and asked again.
        for ( int i = 0; i < 3 && owner.Running(); ++i )
        {
            kill(owner.Pid(), SIGTERM);
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(RunToEnd(owner), 0);
        EXPECT_EQ(RunToEnd(sender), 0);
        Entries expected = m_initial;
        expected[Reported(0)] = Comment(0);
        expected[Reported(1)] = Comment(1);
        EXPECT_EQ(E2E::ReadList(m_listFile), expected);
        EXPECT_TRUE(Journals().empty());
    }
}

} // namespace
