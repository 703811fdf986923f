// Sources and `update` against nginx: partial dats (Range, 206), a server that ignores Range,
// published lists asked with their ETag (304), threads that fill up or drop and are followed
// on to their next thread, or end.
#include "tests/cli/RunCli.h"

#include "tests/net/TestNginx.h"

#include <memory>

namespace
{

using Served = TestNet::TestNginx::Served;

// Fixture that runs one nginx for the whole suite and skips every test when nginx is missing. The
// /norange/ location is set to ignore Range headers. Each test uses its own board path, so
// ServedFor only sees that test's responses. Every CLI run uses the test's own config folder.
class Sources : public CliTest
{
protected:
    // s_nginx stays null when nginx is missing; SetUp skips before it is dereferenced.
    static void SetUpTestSuite()
    {
        if ( TestNet::TestNginx::Installed() )
            s_nginx = std::make_unique<TestNet::TestNginx>("location /norange/ { max_ranges 0; }");
    }
    static void TearDownTestSuite() { s_nginx.reset(); }

    void SetUp() override
    {
        // The skip comes before CliTest::SetUp, so nothing is set up for a test that will not run.
        if ( !TestNet::TestNginx::Installed() )
            GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh test installs it)";
        CliTest::SetUp();
        // On failure, the server log is printed to show why nginx did not start.
        ASSERT_TRUE(s_nginx->Ok()) << s_nginx->Log();
        m_list = PathOf("NGFiles.txt");
    }

    // Every run keeps its sources in this test's own settings folder.
    CliResult Run(const std::vector<std::string>& args) const
    {
        CliOptions options;
        options.env["XDG_CONFIG_HOME"] = PathOf("config");
        return RunCli(args, options);
    }

    CliResult Update() const { return Run({"update", m_list}); }

    // An optional take flag such as "--both" goes before the URL. The ASSERT only returns from
    // this helper, so the calling test goes on even if adding failed.
    void AddSource(const std::string& url, const std::string& take = "") const
    {
        std::vector<std::string> args = {"sources", m_list, "add"};
        if ( !take.empty() )
            args.push_back(take);
        args.push_back(url);
        const CliResult added = Run(args);
        ASSERT_EQ(0, added.status) << added.err;
    }

    static std::string Dat(const std::wstring& title, const std::vector<std::wstring>& bodies)
    {
        return TestNet::TestNginx::Dat(title, bodies);
    }
    static std::vector<std::wstring> FullThread(const std::vector<std::wstring>& last)
    {
        return TestNet::TestNginx::FullThread(last);
    }

    // Address is the thread URL on this server, and Link is the same URL as wide text for use
    // inside post bodies.
    static std::string Address(const std::string& board, const std::string& key) { return s_nginx->Thread(board, key); }
    static std::wstring Link(const std::string& board, const std::string& key)
    {
        return CodePage::DecodeUtf8(Address(board, key));
    }

    // Each Served entry records the status and body size of one response for the path, in order.
    static std::vector<Served> ServedFor(const std::string& path) { return s_nginx->ServedFor(path); }

    std::string SourcesOut() const { return Run({"sources", m_list}).out; }

    static inline std::unique_ptr<TestNet::TestNginx> s_nginx;
    std::string m_list;
};

TEST_F(Sources, AThreadIsReadOnlyFromWhereItWasLeftWhenTheServerAllowsRanges)
{
    // The source URL ends in "2-", so reading starts at post 2 and post 1's entry is never taken.
    const std::string dat = "/range/dat/1001.dat";
    s_nginx->Put(dat, Dat(L"NG報告スレ Part1", {H1 + L"=one", L"おはよう", H2 + L"=two"}));
    WriteList(m_list, {{H5, L"mine"}});
    AddSource(Address("range", "1001") + "2-");

    const CliResult first = Update();
    ASSERT_EQ(0, first.status) << first.err;
    // Post 1 is before the post to continue from.
    EXPECT_EQ(ListBytes({{H5, L"mine"}, {H2, L"two"}}), ReadBytes(m_list));

    s_nginx->Put(dat, Dat(L"NG報告スレ Part1", {H1 + L"=one", L"おはよう", H2 + L"=two", H3 + L"=three"}));
    const CliResult second = Update();
    ASSERT_EQ(0, second.status) << second.err;
    EXPECT_EQ(ListBytes({{H5, L"mine"}, {H2, L"two"}, {H3, L"three"}}), ReadBytes(m_list));

    const CliResult third = Update();
    ASSERT_EQ(0, third.status) << third.err;
    EXPECT_NE(std::string::npos, third.err.find("nothing new")) << third.err;
    EXPECT_EQ(ListBytes({{H5, L"mine"}, {H2, L"two"}, {H3, L"three"}}), ReadBytes(m_list));

    // The whole dat once, then only what was new, from the line end before it.
    const std::vector<Served> served = ServedFor(dat);
    ASSERT_EQ(3u, served.size());
    EXPECT_EQ(200, served[0].status);
    EXPECT_EQ(206, served[1].status);
    // The 206 body is the line end before the new post plus the new post's line, hence the size of
    // a one-post dat plus one byte.
    EXPECT_EQ(static_cast<long>(Dat(L"", {H3 + L"=three"}).size()) + 1, served[1].bytes);
    EXPECT_EQ(206, served[2].status);
    // With nothing new, the ranged request returns only that one line end byte.
    EXPECT_EQ(1, served[2].bytes);
    // Four posts have been read, so the listing shows 5 as the post to continue from.
    EXPECT_NE(std::string::npos, SourcesOut().find("\t5\t")) << SourcesOut();
}

TEST_F(Sources, ADatRewrittenSinceTheLastReadIsReadWholeAgain)
{
    const std::string dat = "/rewrite/dat/1101.dat";
    s_nginx->Put(dat, Dat(L"NG報告スレ", {H1 + L"=one", L"短い", H2 + L"=two"}));
    AddSource(Address("rewrite", "1101"));
    ASSERT_EQ(0, Update().status);

    // Post 2 was taken down and replaced by a longer line: the byte before the new posts is
    // no line end any more.
    s_nginx->Put(dat, Dat(L"NG報告スレ", {H1 + L"=one", L"あぼーん（削除されました）", H2 + L"=two", H3 + L"=three"}));
    const CliResult update = Update();
    ASSERT_EQ(0, update.status) << update.err;
    EXPECT_EQ(ListBytes({{H1, L"one"}, {H2, L"two"}, {H3, L"three"}}), ReadBytes(m_list));
    const std::vector<Served> served = ServedFor(dat);
    ASSERT_EQ(3u, served.size());
    // The ranged read still gets a 206, but its first byte is not a line end, so a second, whole
    // request (200) follows and all three entries are present.
    EXPECT_EQ(206, served[1].status);
    EXPECT_EQ(200, served[2].status);
}

TEST_F(Sources, AServerThatIgnoresRangesGivesTheWholeDatAndOnlyNewPostsAreTaken)
{
    const std::string dat = "/norange/dat/2002.dat";
    s_nginx->Put(dat, Dat(L"NG報告スレ", {H1 + L"=one", H2 + L"=two"}));
    AddSource(Address("norange", "2002"));
    ASSERT_EQ(0, Update().status);
    EXPECT_EQ(ListBytes({{H1, L"one"}, {H2, L"two"}}), ReadBytes(m_list));

    // The user edits a comment; taking post 1 again would bring "one" back into it.
    WriteList(m_list, {{H1, L"edited"}, {H2, L"two"}});
    // /norange/ answers with the whole dat every time, so posts already read must be skipped by
    // their number.
    s_nginx->Put(dat, Dat(L"NG報告スレ", {H1 + L"=one", H2 + L"=two", H3 + L"=three"}));
    const CliResult second = Update();
    ASSERT_EQ(0, second.status) << second.err;
    EXPECT_EQ(ListBytes({{H1, L"edited"}, {H2, L"two"}, {H3, L"three"}}), ReadBytes(m_list));
    const std::vector<Served> served = ServedFor(dat);
    // Two responses only: a whole dat from a server that ignores ranges is used as it is, with no
    // second request.
    ASSERT_EQ(2u, served.size());
    EXPECT_EQ(200, served[1].status);
}

TEST_F(Sources, APublishedListIsMergedWhenItChangesAndNeverTakesEntriesAway)
{
    const std::string path = "/pub/NGFiles.txt";
    s_nginx->Put(path, ListBytes({{H1, L"theirs"}, {H2, L"b"}}));
    WriteList(m_list, {{H3, L"mine"}, {H1, L"own"}});
    AddSource("http://" + s_nginx->HostAndPort() + path);

    const CliResult first = Update();
    ASSERT_EQ(0, first.status) << first.err;
    // The comments of a hash in both lists are merged into "own|theirs"; our entries keep their
    // order and new ones are added at the end.
    EXPECT_EQ(ListBytes({{H3, L"mine"}, {H1, L"own|theirs"}, {H2, L"b"}}), ReadBytes(m_list));

    const CliResult same = Update();
    ASSERT_EQ(0, same.status) << same.err;
    EXPECT_NE(std::string::npos, same.err.find("unchanged since the last update")) << same.err;

    // H2 leaves the published list; it stays in ours.
    s_nginx->Put(path, ListBytes({{H1, L"theirs"}, {H4, L"new one"}, {H5, L"and another"}}));
    const CliResult changed = Update();
    ASSERT_EQ(0, changed.status) << changed.err;
    // H2 is kept although the published list dropped it; the new entries are appended after it in
    // their published order.
    EXPECT_EQ(ListBytes({{H3, L"mine"}, {H1, L"own|theirs"}, {H2, L"b"}, {H4, L"new one"}, {H5, L"and another"}}),
              ReadBytes(m_list));

    const std::vector<Served> served = ServedFor(path);
    ASSERT_EQ(3u, served.size());
    EXPECT_EQ(200, served[0].status);
    // The second request carries the ETag, and the unchanged file comes back as 304 with an empty
    // body.
    EXPECT_EQ(304, served[1].status);
    EXPECT_EQ(0, served[1].bytes);
    EXPECT_EQ(200, served[2].status);
}

TEST_F(Sources, APublishedFileThatIsNoListIsRefused)
{
    s_nginx->Put("/pub/readme.txt", "This is not a list.\n");
    s_nginx->Put("/pub/ok.txt", ListBytes({{H2, L"b"}}));
    WriteList(m_list, {{H1, L"a"}});
    AddSource("http://" + s_nginx->HostAndPort() + "/pub/readme.txt");
    AddSource("http://" + s_nginx->HostAndPort() + "/pub/missing.txt");
    AddSource("http://" + s_nginx->HostAndPort() + "/pub/ok.txt");

    const CliResult update = Update();
    // One pass goes on past failing sources: status 1 with a message for each failure, while the
    // good list is still merged.
    EXPECT_EQ(1, update.status);
    EXPECT_NE(std::string::npos, update.err.find("readme.txt: cannot update: the file is not a list")) << update.err;
    EXPECT_NE(std::string::npos, update.err.find("missing.txt: cannot update: HTTP 404")) << update.err;
    // The others still count.
    EXPECT_EQ(ListBytes({{H1, L"a"}, {H2, L"b"}}), ReadBytes(m_list));
}

TEST_F(Sources, AFullThreadFollowsOnToItsNextThreadAmongOthers)
{
    // Among the last posts, only 3002 is taken as the next thread; the link to another board, the
    // unrelated title and the previous thread are passed over.
    s_nginx->Put(
        "/full/dat/3001.dat",
        Dat(L"NG報告スレ Part12 [転載禁止]",
            FullThread({H1 + L"=last ones", L"次スレ<br>" + Link("full", "3002"), L"別の板 " + Link("other", "3800"),
                        L"関係ないスレ " + Link("full", "3900"), L"前スレ " + Link("full", "3000")})));
    s_nginx->Put("/full/dat/3900.dat", Dat(L"雑談スレ Part5", {H4 + L"=not this one"}));
    s_nginx->Put("/other/dat/3800.dat", Dat(L"NG報告スレ Part13", {H4 + L"=nor this"}));
    s_nginx->Put("/full/dat/3002.dat", Dat(L"【NG報告スレ】 Part13 [転載禁止]", {L"新スレ", H2 + L"=next"}));
    // Reading starts at post 995 of the full thread.
    AddSource(Address("full", "3001") + "995-");

    const CliResult update = Update();
    ASSERT_EQ(0, update.status) << update.err;
    EXPECT_NE(std::string::npos, update.err.find("now watching its next thread " + Address("full", "3002")))
        << update.err;
    EXPECT_EQ(ListBytes({{H1, L"last ones"}, {H2, L"next"}}), ReadBytes(m_list));
    // The source now names 3002 and continues from its post 3, since posts 1 and 2 were read.
    EXPECT_NE(std::string::npos, SourcesOut().find(Address("full", "3002") + "\t3\t")) << SourcesOut();

    // From then on the next thread is the one watched.
    s_nginx->Put("/full/dat/3002.dat",
                 Dat(L"【NG報告スレ】 Part13 [転載禁止]", {L"新スレ", H2 + L"=next", H3 + L"=later"}));
    const CliResult later = Update();
    ASSERT_EQ(0, later.status) << later.err;
    EXPECT_EQ(ListBytes({{H1, L"last ones"}, {H2, L"next"}, {H3, L"later"}}), ReadBytes(m_list));
    // The full thread is not fetched again once the source has moved on.
    EXPECT_EQ(1u, ServedFor("/full/dat/3001.dat").size());
    // The later read of 3002 is ranged, so it continues from where the follow-on stopped.
    EXPECT_EQ(206, ServedFor("/full/dat/3002.dat").back().status);
}

TEST_F(Sources, AFullThreadWithoutANextThreadEndsAndIsNotFetchedAgain)
{
    // Neither link leads to a next thread: 4002 has an unrelated title, and 4003 is not served.
    s_nginx->Put("/end/dat/4001.dat", Dat(L"NG報告スレ Part3", FullThread({H1 + L"=a", L"雑談へ " + Link("end", "4002"),
                                                                           L"リンク切れ " + Link("end", "4003")})));
    s_nginx->Put("/end/dat/4002.dat", Dat(L"雑談スレ Part3", {L"こんにちは"}));
    AddSource(Address("end", "4001") + "1000-");

    const CliResult update = Update();
    ASSERT_EQ(0, update.status) << update.err;
    EXPECT_NE(std::string::npos, update.err.find("no next thread was found")) << update.err;
    EXPECT_FALSE(std::filesystem::exists(m_list)); // nothing was taken: post 998 is before 1000

    const CliResult again = Update();
    ASSERT_EQ(0, again.status) << again.err;
    EXPECT_NE(std::string::npos, again.err.find("ended earlier; skipped")) << again.err;
    // A source marked as ended is skipped without any request, so the full dat was fetched just
    // once.
    EXPECT_EQ(1u, ServedFor("/end/dat/4001.dat").size());
    EXPECT_NE(std::string::npos, SourcesOut().find("\tended\t")) << SourcesOut();
}

TEST_F(Sources, ADroppedThreadFollowsOnFromTheLinksItsLastPostsGave)
{
    // Read while still served, so the next-thread link in its last post is known before the dat
    // disappears.
    s_nginx->Put("/drop/dat/5001.dat", Dat(L"画像NGスレ★7", {H1 + L"=a", L"次スレ " + Link("drop", "5002")}));
    WriteList(m_list, {{H5, L"mine"}});
    AddSource(Address("drop", "5001"));
    ASSERT_EQ(0, Update().status);

    s_nginx->Remove("/drop/dat/5001.dat");
    s_nginx->Put("/drop/dat/5002.dat", Dat(L"画像NGスレ★8", {H3 + L"=c"}));
    const CliResult update = Update();
    ASSERT_EQ(0, update.status) << update.err;
    EXPECT_NE(std::string::npos, update.err.find("the thread is gone from its server")) << update.err;
    EXPECT_NE(std::string::npos, update.err.find("now watching its next thread " + Address("drop", "5002")))
        << update.err;
    // Both entries are present: H1 from the first update and H3 from the thread followed after the
    // 404.
    EXPECT_EQ(ListBytes({{H5, L"mine"}, {H1, L"a"}, {H3, L"c"}}), ReadBytes(m_list));
    EXPECT_EQ(404, ServedFor("/drop/dat/5001.dat").back().status);
}

TEST_F(Sources, AThreadNeverReadThatIsMissingIsAFailureNotAnEnd)
{
    WriteList(m_list, {{H5, L"mine"}});
    AddSource(Address("nowhere", "6001"));
    const CliResult update = Update();
    EXPECT_EQ(1, update.status);
    EXPECT_NE(std::string::npos, update.err.find("cannot update: HTTP 404")) << update.err;
    EXPECT_EQ(ListBytes({{H5, L"mine"}}), ReadBytes(m_list));
    // The failed state, position 0 and the HTTP error are recorded in the source's listing.
    EXPECT_NE(std::string::npos, SourcesOut().find("\tfailed\t0\thttp 404")) << SourcesOut();
}

TEST_F(Sources, ADryRunSaysWhatItWouldAddAndWritesNothing)
{
    s_nginx->Put("/dry/dat/7001.dat", Dat(L"NG報告スレ", {H1 + L"=a", H2 + L"=b"}));
    WriteList(m_list, {{H5, L"mine"}});
    AddSource(Address("dry", "7001"));
    const std::string sourcesBefore = SourcesOut();

    const CliResult dry = Run({"update", "--dry-run", m_list});
    ASSERT_EQ(0, dry.status) << dry.err;
    // The dry run reports the count but changes neither the list nor the sources' saved state, so
    // the real update afterwards still adds both entries.
    EXPECT_NE(std::string::npos, dry.err.find("2 entries would be added")) << dry.err;
    EXPECT_EQ(ListBytes({{H5, L"mine"}}), ReadBytes(m_list));
    EXPECT_EQ(sourcesBefore, SourcesOut());

    ASSERT_EQ(0, Update().status);
    EXPECT_EQ(ListBytes({{H5, L"mine"}, {H1, L"a"}, {H2, L"b"}}), ReadBytes(m_list));
}

// Twenty sources with nothing new: one small request each, and no dat sent whole.
TEST_F(Sources, TwentySourcesWithNothingNewAskForOneByteEach)
{
    std::vector<std::wstring> posts;
    // 200 chat posts make the dat large enough that any whole resend would show in the byte
    // counts.
    for ( int i = 0; i < 200; ++i )
        posts.push_back(L"雑談 " + std::to_wstring(i));
    posts.push_back(H1 + L"=a");
    const std::string body = Dat(L"NG報告スレ", posts);
    // Keeps the colon with the port, for example ":54321", so it can follow each made-up host
    // name.
    const std::string port = s_nginx->HostAndPort().substr(s_nginx->HostAndPort().find(':'));
    for ( int i = 0; i < 20; ++i )
    {
        const std::string key = std::to_string(8000 + i);
        s_nginx->Put("/many/dat/" + key + ".dat", body);
        // A host a source, so the one-a-second rule does not hold the pass up.
        AddSource("http://s" + std::to_string(i) + ".localhost" + port + "/test/read.cgi/many/" + key + "/");
    }
    // The first pass fetches each dat whole; the second must ask only for the last byte and get a
    // 206 of one byte.
    ASSERT_EQ(0, Update().status);
    const CliResult again = Update();
    ASSERT_EQ(0, again.status) << again.err;
    for ( int i = 0; i < 20; ++i )
    {
        const std::vector<Served> served = ServedFor("/many/dat/" + std::to_string(8000 + i) + ".dat");
        ASSERT_EQ(2u, served.size());
        EXPECT_EQ(static_cast<long>(body.size()), served[0].bytes);
        EXPECT_EQ(206, served[1].status);
        EXPECT_EQ(1, served[1].bytes);
    }
}

TEST_F(Sources, SourcesAreAddedListedAndRemoved)
{
    const std::string thread = Address("manage", "9001");
    const std::string published = "https://example.org/NGFiles.txt";
    AddSource(thread + "120-", "--both");
    AddSource(published);
    // A new source is listed as never updated, with a count of 0; the published list shows "-" for
    // its take and position.
    EXPECT_EQ("thread\tboth\t" + thread + "\t120\t-\tnever\t0\n" + "list\t-\t" + published + "\t-\t-\tnever\t0\n",
              SourcesOut());

    // Adding a thread that is already a source fails, even without a take flag.
    const CliResult twice = Run({"sources", m_list, "add", thread});
    EXPECT_EQ(1, twice.status);
    EXPECT_NE(std::string::npos, twice.err.find("already a source")) << twice.err;

    ASSERT_EQ(0, Run({"sources", m_list, "remove", thread}).status);
    EXPECT_EQ("list\t-\t" + published + "\t-\t-\tnever\t0\n", SourcesOut());
    // Removing a source that is no longer there fails with status 1, which is not the usage-error
    // status 2.
    EXPECT_EQ(1, Run({"sources", m_list, "remove", thread}).status);
}

TEST_F(Sources, BadArgumentsAreUsageErrors)
{
    // Each of these runs is a usage error: a missing or extra argument, two take flags, a non-HTTP
    // scheme, a flag where none is allowed, an unknown subcommand, or a timeout that is not a
    // number.
    const std::vector<std::vector<std::string>> cases = {
        {"sources"},
        {"sources", m_list, "add"},
        {"sources", m_list, "add", "--images", "--both", Address("x", "1")},
        {"sources", m_list, "add", "ftp://example.org/NGFiles.txt"},
        {"sources", m_list, "add", "not an address"},
        {"sources", m_list, "remove", "--images", Address("x", "1")},
        {"sources", m_list, "--both"},
        {"sources", m_list, "drop", Address("x", "1")},
        {"update"},
        {"update", m_list, m_list},
        {"update", "--timeout", "soon", m_list},
    };
    for ( const auto& args : cases )
    {
        const CliResult result = Run(args);
        EXPECT_EQ(2, result.status) << testing::PrintToString(args) << result.err;
    }
}

TEST_F(Sources, MessagesInJapanese)
{
    s_nginx->Put("/ja/dat/9101.dat", Dat(L"NG報告スレ", {H1 + L"=a"}));
    AddSource(Address("ja", "9101"));
    CliOptions options;
    options.env["XDG_CONFIG_HOME"] = PathOf("config");
    // LANG selects the Japanese summary line, which this test checks for.
    options.env["LANG"] = "ja_JP.UTF-8";
    const CliResult update = RunCli({"update", m_list}, options);
    ASSERT_EQ(0, update.status) << update.err;
    EXPECT_NE(std::string::npos, update.err.find("1 件の登録元から 1 個のエントリを追加しました")) << update.err;
}

} // namespace
