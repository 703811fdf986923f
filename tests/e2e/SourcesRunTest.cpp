// A list kept current from its sources in the running program, as a person does it: F5 (a
// real key press) against nginx, the summary box read and closed, Ctrl+S, and the saved list
// compared byte for byte with what the posts say. nginx's log tells what was asked for.
#include "tests/e2e/BrowserRun.h"
#include "tests/keys/Shell.h"
#include "tests/net/TestNginx.h"

#include "hash/CodePage.h"

#include <cstdlib>
#include <functional>

using namespace std::chrono_literals;

namespace
{

using E2E::Process;
using E2E::WaitFor;
using TestNet::TestNginx;
using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

// One limit for a CLI run, for the summary box to show and, divided by four (15 s), for a save to
// reach the disk.
constexpr auto kLimit = 60s;
// Update matches this title exactly against each visible window of the program to find the summary
// box.
const std::string kBoxTitle = "登録元から更新";

// The wide form of E2E::HashOf(n, 'S'); the cases build posts, published lists and expected lists
// from H1 to H5, so the same n always means the same entry.
std::wstring Hash(int n)
{
    return CodePage::DecodeUtf8(E2E::HashOf(n, 'S'));
}
const std::wstring H1 = Hash(1), H2 = Hash(2), H3 = Hash(3), H4 = Hash(4), H5 = Hash(5);

// One press of F5: what the servers hold for it, the list it leaves, what its summary says.
struct Round
{
    // Runs just before F5, so nginx holds this round's files when the program asks.
    std::function<void()> serve;
    // The whole list expected after Ctrl+S, compared byte for byte through E2E::ListBytes, so
    // order and comments both matter.
    Entries saved;
    // Each string must appear somewhere in the box's copied text; other text in it is ignored.
    std::vector<std::wstring> says;
};

struct Case
{
    // Written as the list file before any source is added and before the program starts.
    Entries initial;
    std::vector<std::string> sources; ///< as `tolvane-cli sources LIST add` takes them
    std::vector<Round> rounds;
    std::string path;          ///< what nginx's log is read for
    // Compared with every request nginx logged for path over all rounds, so an extra or missing
    // fetch fails the case.
    std::vector<int> statuses; ///< its answers for path, in order
    // -1 skips the check; 0 expects an empty body, as a 304 has.
    long lastBytes = -1;       ///< the body bytes of the last answer, when it matters
};

struct Param
{
    const char* name;
    // Gets the suite's one nginx, which the serve lambdas capture by reference; it lives until
    // TearDownTestSuite, so it outlives every round.
    Case (*make)(const TestNginx& nginx);
};

// gtest prints the parameter by this name rather than as raw bytes in failure messages.
void PrintTo(const Param& param, std::ostream* out)
{
    *out << param.name;
}

std::wstring Link(const TestNginx& nginx, const std::string& board, const std::string& key)
{
    return CodePage::DecodeUtf8(nginx.Thread(board, key));
}

// The wording the summary must contain when the program names a follow-on thread.
std::wstring NextThread(const TestNginx& nginx, const std::string& board, const std::string& key)
{
    return L"次スレ " + Link(nginx, board, key) + L" を見ます";
}

Case RangeCase(const TestNginx& n)
{
    const std::string dat = "/range/dat/1001.dat";
    // The source ends in "2-", so post 1 is skipped: the first round saves H2 but not H1, and the
    // second round fetches only what followed, which nginx answers with 206.
    return {
        .initial = {{H5, L"mine"}},
        .sources = {n.Thread("range", "1001") + "2-"},
        .rounds =
            {{.serve =
                  [&n, dat] {
                      // The middle post holds no hash, so only two of the three posts could yield
                      // entries.
                      n.Put(dat, TestNginx::Dat(L"NG報告スレ", {H1 + L"=one", L"おはよう", H2 + L"=two"}));
                  },
              .saved = {{H5, L"mine"}, {H2, L"two"}},
              .says = {L"1件の登録元から 1個のエントリを追加しました", L"1個を追加しました (見つかったもの 1個)"}},
             {.serve =
                  [&n, dat]
              {
                  // The same three posts with a fourth appended, so the earlier bytes are
                  // unchanged and a range request can ask for just the tail.
                  n.Put(dat, TestNginx::Dat(L"NG報告スレ", {H1 + L"=one", L"おはよう", H2 + L"=two", H3 + L"=three"}));
              },
              .saved = {{H5, L"mine"}, {H2, L"two"}, {H3, L"three"}},
              .says = {L"1個を追加しました (見つかったもの 1個)"}}},
        .path = dat,
        .statuses = {200, 206},
        // What was new, from the line end before it.
        .lastBytes = static_cast<long>(TestNginx::Dat({H3 + L"=three"}).size()) + 1,
    };
}

// SetUpTestSuite sets max_ranges 0 under /norange/, so both answers are a full 200; the second
// round must still add only H3, not H1 and H2 again.
Case NoRangeCase(const TestNginx& n)
{
    const std::string dat = "/norange/dat/2002.dat";
    return {
        .initial = {{H5, L"mine"}},
        .sources = {n.Thread("norange", "2002")},
        .rounds = {{.serve =
                        [&n, dat] {
                            n.Put(dat, TestNginx::Dat(L"NG報告スレ", {H1 + L"=one", H2 + L"=two"}));
                        },
                    .saved = {{H5, L"mine"}, {H1, L"one"}, {H2, L"two"}},
                    .says = {L"2個を追加しました (見つかったもの 2個)"}},
                   // The whole dat again, and only the new post taken from it.
                   {.serve =
                        [&n, dat] {
                            n.Put(dat, TestNginx::Dat(L"NG報告スレ", {H1 + L"=one", H2 + L"=two", H3 + L"=three"}));
                        },
                    .saved = {{H5, L"mine"}, {H1, L"one"}, {H2, L"two"}, {H3, L"three"}},
                    .says = {L"1個を追加しました (見つかったもの 1個)"}}},
        .path = dat,
        .statuses = {200, 200},
    };
}

// Both rounds expect the same list: H1's comments joined as "own|theirs" and H2 added in the first
// round, and an empty serve in the second, so nginx answers 304 with no body.
Case UnchangedListCase(const TestNginx& n)
{
    const std::string path = "/pub/same/NGFiles.txt";
    const Entries merged = {{H3, L"mine"}, {H1, L"own|theirs"}, {H2, L"b"}};
    return {
        .initial = {{H3, L"mine"}, {H1, L"own"}},
        .sources = {"http://" + n.HostAndPort() + path},
        .rounds = {{.serve =
                        [&n, path] {
                            n.Put(path, E2E::ListBytes({{H1, L"theirs"}, {H2, L"b"}}));
                        },
                    .saved = merged,
                    .says = {L"1個を追加しました (見つかったもの 2個)"}},
                   {.serve = [] {}, .saved = merged, .says = {L"前回の更新から変わっていません"}}},
        .path = path,
        .statuses = {200, 304},
        .lastBytes = 0,
    };
}

// The file changes between rounds, so both answers are 200; the second saved list still holds H2
// although the published list dropped it.
Case ChangedListCase(const TestNginx& n)
{
    const std::string path = "/pub/changed/NGFiles.txt";
    return {
        .initial = {{H3, L"mine"}},
        .sources = {"http://" + n.HostAndPort() + path},
        .rounds = {{.serve =
                        [&n, path] {
                            n.Put(path, E2E::ListBytes({{H1, L"theirs"}, {H2, L"b"}}));
                        },
                    .saved = {{H3, L"mine"}, {H1, L"theirs"}, {H2, L"b"}},
                    .says = {L"2個を追加しました"}},
                   // H2 leaves the published list; it stays in ours.
                   {.serve =
                        [&n, path] {
                            n.Put(path, E2E::ListBytes({{H1, L"theirs"}, {H4, L"new one"}, {H5, L"and another"}}));
                        },
                    .saved = {{H3, L"mine"}, {H1, L"theirs"}, {H2, L"b"}, {H4, L"new one"}, {H5, L"and another"}},
                    .says = {L"1件の登録元から 2個のエントリを追加しました"}}},
        .path = path,
        .statuses = {200, 200},
    };
}

// Thread 3001 is full and links to 3002, 3800 on another board, 3900 and 3000; only 3002 is
// expected to be followed, so H4 from 3800 and 3900 never reaches the list.
Case FullThreadCase(const TestNginx& n)
{
    const auto serve = [&n]
    {
        n.Put("/full/dat/3001.dat",
              TestNginx::Dat(L"NG報告スレ Part12 [転載禁止]",
                             TestNginx::FullThread({H1 + L"=last ones", L"次スレ<br>" + Link(n, "full", "3002"),
                                                    L"別の板 " + Link(n, "other", "3800"),
                                                    L"関係ないスレ " + Link(n, "full", "3900"),
                                                    L"前スレ " + Link(n, "full", "3000")})));
        n.Put("/full/dat/3900.dat", TestNginx::Dat(L"雑談スレ Part5", {H4 + L"=not this one"}));
        n.Put("/other/dat/3800.dat", TestNginx::Dat(L"NG報告スレ Part13", {H4 + L"=nor this"}));
        // The follow-on thread's first post has no hash; H2 in its second is what the round
        // expects to save.
        n.Put("/full/dat/3002.dat", TestNginx::Dat(L"【NG報告スレ】 Part13 [転載禁止]", {L"新スレ", H2 + L"=next"}));
    };
    // The single status for 3002.dat asserts the follow-on thread was fetched exactly once.
    return {
        .initial = {{H5, L"mine"}},
        .sources = {n.Thread("full", "3001") + "995-"},
        .rounds = {{.serve = serve,
                    .saved = {{H5, L"mine"}, {H1, L"last ones"}, {H2, L"next"}},
                    .says = {L"1件の登録元から 2個のエントリを追加しました", NextThread(n, "full", "3002")}}},
        .path = "/full/dat/3002.dat",
        .statuses = {200},
    };
}

Case EndedThreadCase(const TestNginx& n)
{
    const auto serve = [&n]
    {
        // The link to 4003 names a file never put on the server, and 4002 is titled as a different
        // kind of thread.
        n.Put(
            "/end/dat/4001.dat",
            TestNginx::Dat(L"NG報告スレ Part3", TestNginx::FullThread({H1 + L"=a", L"雑談へ " + Link(n, "end", "4002"),
                                                                       L"リンク切れ " + Link(n, "end", "4003")})));
        n.Put("/end/dat/4002.dat", TestNginx::Dat(L"雑談スレ Part3", {L"こんにちは"}));
    };
    return {
        .initial = {{H5, L"mine"}},
        .sources = {n.Thread("end", "4001") + "1000-"},
        // Post 998 is before the post to continue from: nothing is taken.
        .rounds = {{.serve = serve,
                    .saved = {{H5, L"mine"}},
                    .says = {L"1件の登録元から 0個のエントリを追加しました",
                             L"スレが終わり、次スレが見つからなかったので、以後は更新しません"}}},
        .path = "/end/dat/4001.dat",
        .statuses = {200},
    };
}

// The first round takes H1 and records the link to 5002; the second finds 5001 gone (404) and
// takes H3 from 5002.
Case DroppedThreadCase(const TestNginx& n)
{
    return {
        .initial = {{H5, L"mine"}},
        .sources = {n.Thread("drop", "5001")},
        .rounds = {{.serve =
                        [&n] {
                            n.Put("/drop/dat/5001.dat",
                                  TestNginx::Dat(L"画像NGスレ★7", {H1 + L"=a", L"次スレ " + Link(n, "drop", "5002")}));
                        },
                    .saved = {{H5, L"mine"}, {H1, L"a"}},
                    .says = {L"1個を追加しました (見つかったもの 1個)"}},
                   {.serve =
                        [&n]
                    {
                        n.Remove("/drop/dat/5001.dat");
                        n.Put("/drop/dat/5002.dat", TestNginx::Dat(L"画像NGスレ★8", {H3 + L"=c"}));
                    },
                    .saved = {{H5, L"mine"}, {H1, L"a"}, {H3, L"c"}},
                    .says = {L"1件の登録元から 1個のエントリを追加しました", L"スレはサーバーから消えています",
                             NextThread(n, "drop", "5002")}}},
        .path = "/drop/dat/5001.dat",
        .statuses = {200, 404},
    };
}

class SourcesRunTest : public E2E::BrowserRunTest, public ::testing::WithParamInterface<Param>
{
protected:
    // One nginx serves every parameter; it is created only when installed, and SetUp skips first
    // otherwise, so s_nginx is never dereferenced while null.
    static void SetUpTestSuite()
    {
        if ( TestNginx::Installed() )
            s_nginx = std::make_unique<TestNginx>("location /norange/ { max_ranges 0; }");
    }
    static void TearDownTestSuite() { s_nginx.reset(); }

    void SetUp() override
    {
        if ( !TestNginx::Installed() )
            GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh test installs it)";
        ASSERT_EQ(std::system("command -v xclip >/dev/null"), 0) << "xclip is needed";
        ASSERT_NO_FATAL_FAILURE(BrowserRunTest::SetUp());
        // The server log is printed when nginx failed to come up.
        ASSERT_TRUE(s_nginx->Ok()) << s_nginx->Log();
        WriteSettings("");
        // The program and the companion keep the list's sources in this one settings folder.
        setenv("XDG_CONFIG_HOME", (m_scratch.Path() + "/config").c_str(), 1);
    }

    // True only when the CLI exits with status 0 within kLimit; each run gets its own numbered log
    // file, remembered in m_logs.
    bool AddSource(const std::string& url)
    {
        Process::Options options;
        options.args = {CLI_EXE, "sources", m_listFile, "add", url};
        // LANG=C fixes the CLI's locale whatever the test machine's is.
        options.env = {{"XDG_RUNTIME_DIR", m_run}, {"LANG", "C"}};
        options.logPath = m_scratch.Path() + "/cli-" + std::to_string(m_children.size()) + ".log";
        m_logs.push_back(options.logPath);
        m_children.push_back(std::make_unique<Process>(options));
        return m_children.back()->Wait(kLimit) == 0;
    }

    // F5 in the window; the text of the summary box once it shows, after which Return closes
    // it. The box's labels can be selected: Tab gives one the focus with its text selected,
    // and Ctrl+C copies it.
    std::wstring Update(Process& run, uint32_t window)
    {
        // Nothing of the last box stays on the clipboard to be taken for this one's.
        std::system("printf '' | timeout 5 xclip -selection clipboard -i >/dev/null 2>&1");
        // The emptiness is confirmed before F5, since a stale copy could otherwise pass for this
        // box's text.
        EXPECT_TRUE(WaitFor([] { return Shell("timeout 5 xclip -o -selection clipboard 2>/dev/null").empty(); }, 5s));
        EXPECT_TRUE(m_desktop.SendKeys(window, "F5"));
        std::string text;
        uint32_t box = 0;
        WaitFor(
            [&]
            {
                m_desktop.Poll();
                for ( uint32_t shown : m_desktop.VisibleWindowsOf(run.Pid()) )
                {
                    if ( m_desktop.Title(shown) != kBoxTitle )
                        continue;
                    // Each poll sends these keys again; the box counts as found only when the
                    // copied text contains the fragment checked below.
                    m_desktop.SendKeys(shown, "Tab ctrl+c");
                    text = Shell("timeout 5 xclip -o -selection clipboard 2>/dev/null");
                    if ( text.find("件の登録元から") != std::string::npos )
                        box = shown;
                }
                // Also stops when the program exits, rather than waiting out kLimit.
                return box != 0 || !run.Running();
            },
            kLimit, 300ms);
        EXPECT_NE(box, 0u) << "no summary box";
        if ( box != 0 )
        {
            // A failed close is recorded, but the copied text is still returned for the round's
            // checks.
            EXPECT_TRUE(Dismiss(run, box));
        }
        return CodePage::DecodeUtf8(text);
    }

    // Ctrl+S until the file holds bytes; false when it never did.
    bool SavedAs(uint32_t window, const std::string& bytes)
    {
        // Each attempt presses Ctrl+S and waits up to 2 s for the exact bytes; attempts repeat
        // with no pause for up to kLimit / 4.
        return WaitFor(
            [&]
            {
                m_desktop.SendKeys(window, "ctrl+s");
                return WaitFor([&] { return E2E::ReadBytes(m_listFile) == bytes; }, 2s);
            },
            kLimit / 4, 0ms);
    }

    // Inline so the one static can be defined in the class; it lives from SetUpTestSuite to
    // TearDownTestSuite.
    static inline std::unique_ptr<TestNginx> s_nginx;
};

TEST_P(SourcesRunTest, F5UpdatesTheListFromItsSources)
{
    // Built per test from the shared nginx, so the links embedded in posts carry its host and
    // port.
    const Case c = GetParam().make(*s_nginx);
    E2E::WriteBytes(m_listFile, E2E::ListBytes(c.initial));
    for ( const std::string& url : c.sources )
        ASSERT_TRUE(AddSource(url)) << url;
    Process& run = Start({m_listFile});
    const uint32_t window = WaitWindow(run, "Tolvane - NGFiles.txt");
    ASSERT_NE(window, 0u);

    for ( size_t i = 0; i < c.rounds.size(); ++i )
    {
        SCOPED_TRACE("update " + std::to_string(i + 1));
        const Round& round = c.rounds[i];
        // Serve comes before F5; the rounds share one running program, so a round sees what
        // earlier rounds saved.
        round.serve();
        const std::wstring said = Update(run, window);
        for ( const std::wstring& words : round.says )
            EXPECT_NE(said.find(words), std::wstring::npos) << CodePage::EncodeUtf8(said);
        const std::string expected = E2E::ListBytes(round.saved);
        EXPECT_TRUE(SavedAs(window, expected)) << E2E::ReadBytes(m_listFile);
    }

    std::vector<int> statuses;
    // Read after all rounds, so it lists every answer nginx gave for the case's path in order.
    const std::vector<TestNginx::Served> served = s_nginx->ServedFor(c.path);
    for ( const TestNginx::Served& s : served )
        statuses.push_back(s.status);
    EXPECT_EQ(statuses, c.statuses) << c.path;
    if ( c.lastBytes >= 0 && !served.empty() )
    {
        EXPECT_EQ(served.back().bytes, c.lastBytes) << c.path;
    }
    // The program must survive every update, including 404s and ended threads.
    EXPECT_TRUE(run.Running());
}

// The names become the test names, and each make function is called only inside the test, after
// nginx is up.
INSTANTIATE_TEST_SUITE_P(Nginx, SourcesRunTest,
                         ::testing::Values(Param{"RangeAnswered206", RangeCase}, Param{"RangeIgnored", NoRangeCase},
                                           Param{"PublishedListUnchanged304", UnchangedListCase},
                                           Param{"PublishedListChanged", ChangedListCase},
                                           Param{"FullThreadFollowsOn", FullThreadCase},
                                           Param{"FullThreadEnds", EndedThreadCase},
                                           Param{"DroppedThreadFollowsOn", DroppedThreadCase}),
                         [](const ::testing::TestParamInfo<Param>& info) { return std::string(info.param.name); });

} // namespace
