// Requests from a browser that fires many at once, owners that die or finish while others
// arrive, lists reached through other spellings, and a link folder that cannot be trusted:
// real processes of the program, all racing for one list file.
#include "tests/e2e/BrowserRun.h"
#include "tests/e2e/Desktop.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/Process.h"
#include "tests/net/TestHttpServer.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

namespace
{

using E2E::HashOf;
using E2E::Process;
using E2E::WaitFor;
using Entries = std::map<std::string, std::string>;

// Generous, because every run loads and saves a list of kListSize entries.
constexpr auto kLimit = 60s;
// Post i + 1 of the dat carries the i-th reported hash, so each request adds exactly one entry.
constexpr int kRequests = 12;
constexpr int kListSize = 30000;

// Hash reported in post i + 1 of the thread.
std::string Reported(int i)
{
    // e.g. Reported(0) is HashOf(1, 'R'), the hash in post 1.
    return HashOf(i + 1, 'R');
}

class LinkRaceTest : public E2E::BrowserRunTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BrowserRunTest::SetUp());
        // Big enough that loading and saving take a while: requests arrive meanwhile.
        for ( int i = 0; i < kListSize; ++i )
            m_initial[HashOf(i, 'A')] = "既存" + std::to_string(i);
        E2E::WriteList(m_listFile, m_initial);
        std::string dat;
        for ( int i = 0; i < kRequests; ++i )
            dat += E2E::DatPost(Reported(i) + "=報告" + std::to_string(i), i == 0 ? "race" : "");
        E2E::WriteBytes(m_dat, E2E::Cp932(dat));
        WriteSettings("");
    }

    std::string AddPost(int i, const std::string& folder = {}) const
    {
        // e.g. AddPost(0) gives "--add:hash:<browser>:<dat>/1"; a non-empty folder replaces the
        // browser folder, as the linked-folder test does.
        return "--add:hash:" + (folder.empty() ? m_browser : folder) + ":" + m_dat + "/" + std::to_string(i + 1);
    }

    Entries WithReported(int count) const
    {
        // e.g. WithReported(12) is the 30000 initial entries plus all 12 reported ones.
        Entries expected = m_initial;
        for ( int i = 0; i < count; ++i )
            expected[Reported(i)] = "報告" + std::to_string(i);
        return expected;
    }

    std::optional<int> RunToEnd(Process& child)
    {
        return child.Wait(kLimit, [this] { m_desktop.Poll(); });
    }

    uint32_t WaitOwnerWindow(Process& owner)
    {
        uint32_t main = 0;
        WaitFor(
            [&]
            {
                for ( uint32_t window : m_desktop.VisibleWindowsOf(owner.Pid()) )
                    if ( m_desktop.Title(window).rfind("Tolvane - NGFiles.txt", 0) == 0 )
                        main = window;
                return main != 0;
            },
            kLimit);
        return main;
    }

    bool SocketExists()
    {
        // Any socket anywhere under m_run counts; the tests take one as a sign that a run holds
        // the list.
        std::error_code ignored;
        for ( const auto& entry : std::filesystem::recursive_directory_iterator(m_run, ignored) )
            if ( entry.is_socket() )
                return true;
        return false;
    }

    // Ctrl+S until the list file holds what is expected (the owner may still be carrying
    // requests out, and keys typed before GTK has the focus are lost).
    bool SaveUntil(uint32_t window, const Entries& expected)
    {
        // Each Ctrl+S gets 2 s to produce the expected list, with no further pause between tries.
        return WaitFor(
            [&]
            {
                m_desktop.SendKeys(window, "ctrl+s");
                return WaitFor([&] { return E2E::ReadList(m_listFile) == expected; }, 2s);
            },
            kLimit, 0ms);
    }

    Entries m_initial;
};

struct RaceCase
{
    const char* name;
    // With an owner, the requests go to its window and stay unsaved until Ctrl+S.
    bool owner; // a window owns the list before the requests come
    // Base gap between starting senders; the loop below varies it.
    std::chrono::milliseconds apart;
};

TEST_F(LinkRaceTest, RequestsFiredTogetherAllLandAndNothingElseIsLost)
{
    const RaceCase cases[] = {
        {"no owner, all at once", false, 0ms},
        {"no owner, a few ms apart", false, 7ms},
        {"no owner, 20 to 80 ms apart", false, 40ms},
        {"window owner, all at once", true, 0ms},
    };
    for ( const RaceCase& c : cases )
    {
        SCOPED_TRACE(c.name);
        // Each case starts again from the initial list, because the case before saved the reported
        // entries.
        E2E::WriteList(m_listFile, m_initial);
        // Only windows mapped during this case are checked below.
        m_desktop.ForgetMaps();
        Process* owner = nullptr;
        uint32_t window = 0;
        if ( c.owner )
        {
            owner = &Start({m_listFile});
            window = WaitOwnerWindow(*owner);
            ASSERT_NE(window, 0u);
        }

        std::vector<Process*> senders;
        for ( int i = 0; i < kRequests; ++i )
        {
            senders.push_back(&Start({AddPost(i)}));
            if ( c.apart.count() > 0 )
                std::this_thread::sleep_for(c.apart * (1 + i % 3) / 2);
        }
        for ( int i = 0; i < kRequests; ++i )
            EXPECT_EQ(RunToEnd(*senders[i]), 0) << "request " << i;

        if ( owner )
        {
            // The failure message shows how many entries the file held at the time.
            EXPECT_TRUE(SaveUntil(window, WithReported(kRequests))) << E2E::ReadList(m_listFile).size();
            EXPECT_TRUE(owner->Running());
            // Killed so the next case starts without an owner.
            owner->Kill();
        }
        else
        {
            // Without an owner, the senders between them must save all 12 reports to the file.
            EXPECT_EQ(E2E::ReadList(m_listFile), WithReported(kRequests));
            for ( const E2E::MapEvent& map : m_desktop.Maps() )
                ADD_FAILURE() << "a hidden run showed window " << map.window;
        }
        // Fails only in a case without an owner; a killed owner may leave its socket behind.
        EXPECT_FALSE(SocketExists() && !owner) << "a hidden run left its socket";
    }
}

TEST_F(LinkRaceTest, OwnerKilledMidRequestLeavesTheListToTheNextRequest)
{
    const std::string before = E2E::ReadBytes(m_listFile);
    {
        Process& killed = Start({AddPost(0)});
        // Killed while it owns the list: once its socket is there, before it could save.
        ASSERT_TRUE(WaitFor([&] { return SocketExists(); }, kLimit));
        killed.Kill();
    }
    EXPECT_EQ(E2E::ReadBytes(m_listFile), before) << "the killed run saved nothing, and broke nothing";

    Process& next = Start({AddPost(1)});
    EXPECT_EQ(RunToEnd(next), 0);
    // The killed run journaled its own request as it took the list: it is carried out too.
    Entries expected = m_initial;
    expected[Reported(0)] = "報告0";
    expected[Reported(1)] = "報告1";
    // Both reports are in the file although only the second run ever finished.
    EXPECT_EQ(E2E::ReadList(m_listFile), expected);
}

TEST_F(LinkRaceTest, RequestThroughALinkedFolderReachesTheOwnerOfTheRealOne)
{
    const std::string alias = m_scratch.Path() + "/alias";
    // The alias is a symlink to the browser folder, so the list is reached under a second path.
    std::filesystem::create_directory_symlink(m_browser, alias);
    Process& owner = Start({m_listFile});
    const uint32_t window = WaitOwnerWindow(owner);
    ASSERT_NE(window, 0u);
    const std::string before = E2E::ReadBytes(m_listFile);

    // The trailing slash is given because AddPost joins folder and dat path with ':' and adds no
    // separator.
    Process& sender = Start({AddPost(3, alias + "/")});
    EXPECT_EQ(RunToEnd(sender), 0);
    // The file is unchanged: the sender handed the request over rather than saving the list
    // itself.
    EXPECT_EQ(E2E::ReadBytes(m_listFile), before) << "a second owner saved the list";
    Entries expected = m_initial;
    expected[Reported(3)] = "報告3";
    EXPECT_TRUE(SaveUntil(window, expected));

    // Opening it under the other name finds the same owner, whose window comes forward.
    m_desktop.ForgetMaps();
    Process& second = Start({alias + "/NGFiles.txt"});
    EXPECT_EQ(RunToEnd(second), 0);
    // No window mapped: the second run handed over to the owner and exited with 0.
    EXPECT_TRUE(m_desktop.Maps().empty()) << "no window of its own";
    EXPECT_TRUE(owner.Running());
}

TEST_F(LinkRaceTest, UnusableLinkFolderIsToldAndNoRequestRuns)
{
    // A folder anyone may write to: someone else could own our lists through it.
    E2E::MakeDirs(m_run + "/tolvane");
    // Makes the link folder writable by anyone.
    chmod((m_run + "/tolvane").c_str(), 0777);
    const std::string before = E2E::ReadBytes(m_listFile);

    Process& sender = Start({AddPost(0)});
    uint32_t box = 0;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            for ( uint32_t window : m_desktop.VisibleWindowsOf(sender.Pid()) )
                if ( m_desktop.Title(window) == "エラー" )
                    box = window;
            return box != 0;
        },
        kLimit))
        << "no message";
    // Return is pressed every 200 ms until the sender exits, since the box may not have the focus
    // yet.
    WaitFor(
        [&]
        {
            m_desktop.SendKeys(box, "Return");
            return !sender.Running();
        },
        kLimit, 200ms);
    // The refusal ends with status 1, and the list is left untouched.
    EXPECT_EQ(RunToEnd(sender), 1);
    EXPECT_EQ(E2E::ReadBytes(m_listFile), before);
    EXPECT_NE(E2E::ReadBytes(m_logs.back()).find("専ブラ連携用のフォルダ"), std::string::npos);
}

TEST_F(LinkRaceTest, HiddenRunMergesWhatAnotherProgramWroteBeforeItSaves)
{
    TestNet::TestHttpServer server;
    ASSERT_TRUE(server.Ok());
    // The explicit length of 16 keeps the embedded NULs, so the hash below covers exactly the
    // served bytes.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // The download takes a while: the list file is rewritten meanwhile.
    TestNet::Script slow;
    // One chunk sent after 4000 ms: header and body arrive together, only after that delay.
    slow.m_chunks = {{4000, "HTTP/1.0 200 OK\r\n\r\n" + png}};
    server.Serve("/img/a.png", slow);
    E2E::WriteBytes(m_dat, E2E::Cp932(E2E::DatPost("images", "race") +
                                      E2E::DatPost("http://" + server.HostAndPort() + "/img/a.png")));
    const std::string pngHash = CodePage::EncodeUtf8(NGHash::GetDataNGHash(png.data(), png.size()));

    Process& run = Start({"--add:image:" + m_browser + ":" + m_dat + "/"});
    // The socket shows that the run holds the list, before the list is rewritten below.
    ASSERT_TRUE(WaitFor([&] { return SocketExists(); }, kLimit));
    std::this_thread::sleep_for(1500ms); // loaded by now (or loading), downloading
    Entries outside = m_initial;
    outside[HashOf(1, 'V')] = "外から";
    // An entry HashOf(1, 'V') appears in the file only, not in what the run loaded.
    E2E::WriteList(m_listFile, outside);

    EXPECT_EQ(RunToEnd(run), 0);
    Entries expected = outside;
    expected[pngHash] = "p://" + server.HostAndPort() + "/img/a.png";
    const Entries saved = E2E::ReadList(m_listFile);
    // Equal size plus every expected entry present means nothing was lost and nothing extra was
    // added.
    EXPECT_EQ(saved.size(), expected.size());
    for ( const auto& [hash, comment] : expected )
    {
        const auto found = saved.find(hash);
        EXPECT_TRUE(found != saved.end() && found->second == comment) << hash << " " << comment;
    }
}

TEST_F(LinkRaceTest, AnotherProgramAppendingWhileRequestsRaceLosesNoLine)
{
    constexpr int kLines = 150;
    auto writtenHash = [](int i)
    {
        return HashOf(i, 'T');
    };
    for ( const auto apart : {0ms, 7ms} )
    {
        SCOPED_TRACE(apart.count());
        E2E::WriteList(m_listFile, m_initial);
        // A shell appending a line every few milliseconds while the runs load, merge and save.
        std::string script = "for h in";
        for ( int i = 0; i < kLines; ++i )
            script += " " + writtenHash(i);
        script += "; do printf '%s=w\\r\\n' $h >> '" + m_listFile + "'; sleep 0.003; done";
        Process::Options options;
        options.args = {"/bin/sh", "-c", script};
        // Owned by this loop body rather than m_children, so it is waited on below and destroyed
        // at the end of each case.
        Process writer(options);
        ASSERT_TRUE(writer.Started());

        std::vector<Process*> senders;
        for ( int i = 0; i < kRequests; ++i )
        {
            senders.push_back(&Start({AddPost(i)}));
            if ( apart.count() > 0 )
                std::this_thread::sleep_for(apart);
        }
        for ( int i = 0; i < kRequests; ++i )
            EXPECT_EQ(RunToEnd(*senders[i]), 0) << "request " << i;
        // The writer finishing with 0 means all 150 appends ran before the list is read.
        EXPECT_EQ(writer.Wait(kLimit), 0);

        Entries expected = WithReported(kRequests);
        for ( int i = 0; i < kLines; ++i )
            expected[writtenHash(i)] = "w";
        const Entries saved = E2E::ReadList(m_listFile);
        for ( const auto& [hash, comment] : expected )
        {
            const auto found = saved.find(hash);
            // Each lost line is reported on its own, so a failure names the hash that disappeared.
            if ( found == saved.end() || found->second != comment )
                ADD_FAILURE() << "lost " << hash << " " << comment;
        }
        EXPECT_EQ(saved.size(), expected.size());
    }
}

} // namespace
