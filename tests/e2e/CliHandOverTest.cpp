// tolvane-cli next to a running Tolvane: a window or a hidden run that has the list open gets
// apply's request and carries it out; nothing the companion or a browser gave is lost when
// they race for one list.
#include "tests/e2e/BrowserRun.h"
#include "tests/net/TestHttpServer.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"

#include <filesystem>
#include <thread>

using namespace std::chrono_literals;

namespace
{

using E2E::HashOf;
using E2E::Process;
using E2E::WaitFor;
using Entries = std::map<std::string, std::string>;

// Bounds each wait on a child run, a title change or a saved list in these tests.
constexpr auto kLimit = 60s;

class CliHandOverTest : public E2E::BrowserRunTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BrowserRunTest::SetUp());
        WriteSettings("");
    }

    // A list big enough that loading and saving take a while, and a dat whose post i + 1
    // reports Reported(i).
    void WriteListAndDat(int listSize, int posts)
    {
        // m_initial is rebuilt so that WithReported starts from exactly the entries written to the
        // list.
        m_initial.clear();
        for ( int i = 0; i < listSize; ++i )
            m_initial[HashOf(i, 'A')] = "既存" + std::to_string(i);
        E2E::WriteList(m_listFile, m_initial);
        std::string dat;
        // For example, posts = 3 writes reports of HashOf(1,'R'), HashOf(2,'R') and HashOf(3,'R');
        // only the first post carries a thread title.
        for ( int i = 0; i < posts; ++i )
            dat += E2E::DatPost(Reported(i) + "=報告" + std::to_string(i), i == 0 ? "cli" : "");
        E2E::WriteBytes(m_dat, E2E::Cp932(dat));
    }

    // Offset by one so that post numbers and HashOf indexes agree: post 1 reports HashOf(1,'R').
    static std::string Reported(int i) { return HashOf(i + 1, 'R'); }

    Entries WithReported(int count) const
    {
        Entries expected = m_initial;
        for ( int i = 0; i < count; ++i )
            expected[Reported(i)] = "報告" + std::to_string(i);
        return expected;
    }

    // A browser-style request for post i + 1 of the dat; for example, AddPost(0) ends in "/1".
    std::string AddPost(int i) const { return "--add:hash:" + m_browser + ":" + m_dat + "/" + std::to_string(i + 1); }

    // Companion runs share m_run as XDG_RUNTIME_DIR with the GUI runs, so both look in the same
    // runtime folder; the forced C locale lets the log lines below be matched in English.
    Process& StartCli(const std::vector<std::string>& args)
    {
        Process::Options options;
        options.args = {CLI_EXE};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = {{"XDG_RUNTIME_DIR", m_run}, {"LANG", "C"}};
        options.unsetEnv = {"LC_ALL", "LC_MESSAGES"};
        options.logPath = m_scratch.Path() + "/cli-" + std::to_string(m_children.size()) + ".log";
        m_logs.push_back(options.logPath);
        m_children.push_back(std::make_unique<Process>(options));
        EXPECT_TRUE(m_children.back()->Started());
        return *m_children.back();
    }

    std::optional<int> RunToEnd(Process& child)
    {
        // The desktop keeps being polled while waiting, so window events are handled during the
        // run.
        return child.Wait(kLimit, [this] { m_desktop.Poll(); });
    }

    // Errors from the iterator are ignored, so a missing runtime folder simply yields false.
    bool SocketExists()
    {
        std::error_code ignored;
        for ( const auto& entry : std::filesystem::recursive_directory_iterator(m_run, ignored) )
            if ( entry.is_socket() )
                return true;
        return false;
    }

    Entries m_initial;
};

TEST_F(CliHandOverTest, AWindowCarriesOutApplyAndOtherWritesAreRefused)
{
    WriteListAndDat(100, 3);
    const std::string before = E2E::ReadBytes(m_listFile);
    Process& owner = Start({m_listFile});
    const uint32_t window = WaitWindow(owner, "Tolvane - NGFiles.txt");
    ASSERT_NE(window, 0u);

    // "2-3" selects posts 2 and 3, that is Reported(1) and Reported(2), which are the entries
    // expected after saving.
    Process& apply = StartCli({"apply", "add", "hash", m_listFile, m_dat, "2-3"});
    EXPECT_EQ(RunToEnd(apply), 0);
    EXPECT_NE(E2E::ReadBytes(m_logs.back()).find("the running Tolvane took the request"), std::string::npos);
    Process& normalize = StartCli({"normalize", m_listFile});
    // normalize must refuse while the window holds the list and name the window's PID in its
    // message.
    EXPECT_EQ(RunToEnd(normalize), 1);
    EXPECT_NE(E2E::ReadBytes(m_logs.back())
                  .find("the list is open in tolvane (PID " + std::to_string(owner.Pid()) + "); left as it was"),
              std::string::npos);
    EXPECT_EQ(E2E::ReadBytes(m_listFile), before) << "the companion wrote under the window";

    // The window has the entries, unsaved, as for a browser's request; saving writes them.
    EXPECT_TRUE(WaitFor([&] { return m_desktop.Title(window) == "Tolvane - NGFiles.txt(更新)"; }, kLimit))
        << m_desktop.Title(window);
    Entries expected = m_initial;
    expected[Reported(1)] = "報告1";
    expected[Reported(2)] = "報告2";
    // Presses ctrl+s again and waits up to 2 s each time for the saved list to match, retrying
    // with no pause until kLimit.
    EXPECT_TRUE(WaitFor(
        [&]
        {
            m_desktop.SendKeys(window, "ctrl+s");
            return WaitFor([&] { return E2E::ReadList(m_listFile) == expected; }, 2s);
        },
        kLimit, 0ms));
    EXPECT_TRUE(owner.Running());
}

TEST_F(CliHandOverTest, AHiddenRunCarriesOutApplyBeforeItEnds)
{
    WriteListAndDat(100, 2);
    TestNet::TestHttpServer server;
    ASSERT_TRUE(server.Ok());
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // The hidden run downloads for a while: it owns the list meanwhile.
    TestNet::Script slow;
    // This slow response keeps the hidden run busy; if it finishes too early, the Running check
    // below fails.
    slow.m_chunks = {{3000, "HTTP/1.0 200 OK\r\n\r\n" + png}};
    server.Serve("/img/a.png", slow);
    const std::string imageDat = m_browser + "log/2.dat";
    E2E::WriteBytes(imageDat, E2E::Cp932(E2E::DatPost("images", "slow") +
                                         E2E::DatPost("http://" + server.HostAndPort() + "/img/a.png")));
    // The expected image entry is keyed by the hash of exactly the bytes the server sends.
    const std::string pngHash = CodePage::EncodeUtf8(NGHash::GetDataNGHash(png.data(), png.size()));

    Process& run = Start({"--add:image:" + m_browser + ":" + imageDat + "/"});
    // apply starts only after a socket appears under m_run, so a running owner is there to take
    // the request.
    ASSERT_TRUE(WaitFor([&] { return SocketExists(); }, kLimit));
    const std::string before = E2E::ReadBytes(m_listFile);
    Process& apply = StartCli({"apply", "add", "hash", m_listFile, m_dat});
    EXPECT_EQ(RunToEnd(apply), 0);
    EXPECT_NE(E2E::ReadBytes(m_logs.back()).find("the running Tolvane took the request"), std::string::npos);
    EXPECT_TRUE(run.Running()) << "the hidden run was not slow enough to show the hand-over";
    // The list stays untouched until the hidden run finishes and writes it.
    EXPECT_EQ(E2E::ReadBytes(m_listFile), before);

    EXPECT_EQ(RunToEnd(run), 0);
    Entries expected = WithReported(2);
    expected[pngHash] = "p://" + server.HostAndPort() + "/img/a.png";
    EXPECT_EQ(E2E::ReadList(m_listFile), expected);
}

TEST_F(CliHandOverTest, CompanionAndBrowserRequestsRacingForOneListLoseNothing)
{
    constexpr int kBrowser = 8;
    constexpr int kCompanion = 4;
    constexpr int kRounds = 4;
    // 20000 entries make loading and saving slow enough for runs to overlap; of the 12 posts, 8 go
    // to browser runs and 4 to companions.
    WriteListAndDat(20000, kBrowser + kCompanion);
    for ( int round = 0; round < kRounds; ++round )
    {
        SCOPED_TRACE(round);
        // Each round restores the initial list, so rounds do not build on one another.
        E2E::WriteList(m_listFile, m_initial);
        std::vector<Process*> runs;
        // Browser runs and companions interleaved; in odd rounds a companion comes first.
        for ( int i = 0, c = 0; i < kBrowser || c < kCompanion; )
        {
            // A companion starts when i's parity matches the round's, or once all browser runs
            // have started: round 0 starts one before browsers 0, 2, 4 and 6, and round 1 one
            // before browsers 1, 3, 5 and 7.
            if ( c < kCompanion && (i % 2 == round % 2 || i == kBrowser) )
            {
                runs.push_back(
                    &StartCli({"apply", "add", "hash", m_listFile, m_dat, std::to_string(kBrowser + c + 1)}));
                ++c;
            }
            if ( i < kBrowser )
                runs.push_back(&Start({AddPost(i++)}));
            // The gap between starts grows by round (0, 5, 10 and 15 ms), which changes how the
            // runs overlap.
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
        }
        for ( Process* run : runs )
            EXPECT_EQ(RunToEnd(*run), 0) << run->Pid();
        const Entries saved = E2E::ReadList(m_listFile);
        const Entries expected = WithReported(kBrowser + kCompanion);
        // Every expected entry must be present with its comment, and the size check below then
        // rules out any extra entries.
        for ( const auto& [hash, comment] : expected )
        {
            const auto found = saved.find(hash);
            if ( found == saved.end() || found->second != comment )
                ADD_FAILURE() << "lost " << hash << " " << comment;
        }
        EXPECT_EQ(saved.size(), expected.size());
        // Later rounds are skipped once a round has failed.
        if ( HasFailure() )
            break;
    }
}

} // namespace
