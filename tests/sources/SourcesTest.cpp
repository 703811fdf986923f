// The store of a list's sources and the rules that find a thread's next thread.
#include "sources/FollowOn.h"
#include "sources/SourceList.h"

#include "hash/CodePage.h"
#include "tests/hash/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace Sources;

// TitleKey must drop digits (full-width ones too), bracket characters and spaces, so that
// successive parts of one series compare equal. A different name, or one with an extra word, must
// still differ.
TEST(TitleKey, NumbersBracketsAndSpacesAreSetAside)
{
    const struct
    {
        std::wstring a;
        std::wstring b;
        bool same;
    } cases[] = {
        {L"NG報告スレ Part12", L"NG報告スレ Part13", true},
        {L"NG報告スレ Part12", L"【NG報告スレ】 Part１３", true},
        {L"画像NGスレ★7 [転載禁止]©2ch.net", L"画像NGスレ★8 [転載禁止]©2ch.net", true},
        {L"NG報告スレ Part12", L"雑談スレ Part13", false},
        {L"NG報告スレ Part12", L"NG報告スレ避難所 Part13", false},
        {L"12", L"13", true}, // both empty: the caller never follows on from an empty key
    };
    for ( const auto& c : cases )
        EXPECT_EQ(c.same, TitleKey(c.a) == TitleKey(c.b)) << CodePage::EncodeUtf8(c.a + L" / " + c.b);
    // A title made only of digits, brackets and spaces reduces to an empty key.
    EXPECT_EQ(L"", TitleKey(L"12 [34]"));
}

TEST(ThreadLinks, AddressesAsPostsWriteThem)
{
    const std::string post = "次スレ<br>ttp://a.example:8080/test/read.cgi/news/1700000000/ と "
                             "<a href=\"https://b.example/test/read.cgi/news/1700000001/l50\">x</a> "
                             "http://a.example:8080/test/read.cgi/news/1700000000/ ../test/read.cgi/news/5/";
    EXPECT_EQ((std::vector<std::string>{"http://a.example:8080/test/read.cgi/news/1700000000/",
                                        "https://b.example/test/read.cgi/news/1700000001/"}),
              ThreadLinks(post));
    EXPECT_TRUE(ThreadLinks("no links here http://example.org/index.html").empty());
}

// Only links in posts near the end count: post 970 of 1000 with a window of 20 is skipped, while
// 985 onwards is kept. The other board and the thread itself are dropped. Another server on the
// same board stays. The result is ordered by key, newest first: 1000 before 501 before 400. The
// last argument caps the count.
TEST(NextThreadCandidates, SameBoardOtherKeyInTheLastPostsNewestFirst)
{
    const std::string self = "http://h/test/read.cgi/b/500/";
    const std::vector<ThreadLink> links = {
        {970, "http://h/test/read.cgi/b/600/"},  // before the last 20 posts
        {985, "http://h/test/read.cgi/b/400/"},  // an older thread (the one before)
        {990, "http://h/test/read.cgi/c/700/"},  // another board
        {992, "http://h2/test/read.cgi/b/501/"}, // another server, same board
        {995, "http://h/test/read.cgi/b/500/"},  // itself
        {998, "http://h/test/read.cgi/b/1000/"}, // a longer key is newer
    };
    EXPECT_EQ((std::vector<std::string>{"http://h/test/read.cgi/b/1000/", "http://h2/test/read.cgi/b/501/",
                                        "http://h/test/read.cgi/b/400/"}),
              NextThreadCandidates(self, 1000, links, 5));
    EXPECT_EQ(1u, NextThreadCandidates(self, 1000, links, 1).size());
    // An address that is not a thread gives no board to compare against, so nothing is returned.
    EXPECT_TRUE(NextThreadCandidates("not a thread", 1000, links, 5).empty());
}

// Points XDG_CONFIG_HOME into the temporary directory so the store writes nothing under the real
// config. It restores the previous value afterwards; an empty original is restored as unset.
class Store : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if ( old )
            m_oldConfig = old;
        ::setenv("XDG_CONFIG_HOME", PathOf("config").c_str(), 1);
        m_list = PathOf("NGFiles.txt");
    }
    void TearDown() override
    {
        if ( m_oldConfig.empty() )
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
        TempDirTest::TearDown();
    }

    std::string m_oldConfig;
    std::string m_list;
};

TEST_F(Store, KeepsEverySourceAsItWasWritten)
{
    Source thread;
    // A trailing "346-" is split off into continueFrom, and the stored url keeps the thread's base
    // address ending in a slash.
    ASSERT_TRUE(MakeSource("https://h:8080/test/read.cgi/b/123/346-", Take::Both, thread));
    EXPECT_EQ(Kind::Thread, thread.kind);
    EXPECT_EQ("https://h:8080/test/read.cgi/b/123/", thread.url);
    EXPECT_EQ(346, thread.continueFrom);
    thread.datBytes = 12345;
    thread.posts = 345;
    thread.title = "NG報告スレ Part1";
    thread.links = {{330, "http://h/test/read.cgi/b/124/"}};
    thread.lastUpdate = "2026-12-16 06:00:00";
    thread.lastOutcome = LastOutcome::Moved;
    thread.lastAdded = 7;
    thread.movedFrom = "http://h/test/read.cgi/b/122/";
    Source list;
    ASSERT_TRUE(MakeSource("http://example.org/NGFiles.txt", Take::Hashes, list));
    EXPECT_EQ(Kind::List, list.kind);
    list.etag = "\"5f-abc\"";
    list.lastModified = "Wed, 16 Dec 2026 06:00:00 GMT";
    list.lastOutcome = LastOutcome::Failed;
    list.lastReason = "http 404";

    // EditSources hands the callback the stored vector to change in place; here it replaces
    // everything with the two sources.
    ASSERT_TRUE(EditSources(m_list, [&](std::vector<Source>& s) { s = {thread, list}; }));
    std::vector<Source> read;
    // Reading through a different spelling of the list's path must find the same sources, so paths
    // are compared after normalising.
    ASSERT_TRUE(ReadSources(PathOf("./NGFiles.txt"), read)); // another spelling of the same list
    ASSERT_EQ(2u, read.size());
    const Source& t = read[0];
    EXPECT_EQ(thread.url, t.url);
    EXPECT_EQ(Take::Both, t.take);
    EXPECT_EQ(346, t.continueFrom);
    EXPECT_EQ(12345, t.datBytes);
    EXPECT_EQ(345, t.posts);
    EXPECT_EQ(thread.title, t.title);
    ASSERT_EQ(1u, t.links.size());
    EXPECT_EQ(330, t.links[0].post);
    EXPECT_EQ(thread.links[0].address, t.links[0].address);
    EXPECT_EQ(LastOutcome::Moved, t.lastOutcome);
    EXPECT_EQ(7, t.lastAdded);
    EXPECT_EQ(thread.movedFrom, t.movedFrom);
    EXPECT_EQ(list.etag, read[1].etag);
    EXPECT_EQ(list.lastModified, read[1].lastModified);
    EXPECT_EQ("http 404", read[1].lastReason);

    // A thread address with a post-range suffix still matches its source; an unknown address gives
    // -1.
    EXPECT_EQ(0, FindSource(read, "https://h:8080/test/read.cgi/b/123/l50"));
    EXPECT_EQ(1, FindSource(read, "http://example.org/NGFiles.txt"));
    EXPECT_EQ(-1, FindSource(read, "http://example.org/other.txt"));

    // Another list has sources of its own.
    std::vector<Source> other;
    ASSERT_TRUE(ReadSources(PathOf("other.txt"), other));
    EXPECT_TRUE(other.empty());
}

TEST_F(Store, RefusesWhatIsNeitherAThreadNorAWebAddress)
{
    Source s;
    // Rejected in turn: a non-web scheme, no scheme, an empty host, a space in the host, and the
    // scheme missing its h. ThreadLinks accepts that last spelling inside posts, but MakeSource
    // does not.
    for ( const char* url : {"ftp://example.org/NGFiles.txt", "example.org/NGFiles.txt", "http:///NGFiles.txt",
                             "http://exa mple.org/x", "ttp://h/test/read.cgi/b/1/"} )
        EXPECT_FALSE(MakeSource(url, Take::Hashes, s)) << url;
}

// Processes adding sources at the same moment (a window's dialog and timers) lose none.
TEST_F(Store, EditsFromProcessesRacingAreAllKept)
{
    // 8 processes each make 10 edits, so 80 sources must remain. Any edit that overwrote another's
    // concurrent write would lose entries and miss the count.
    constexpr int kProcesses = 8;
    constexpr int kEach = 10;
    std::vector<pid_t> children;
    for ( int p = 0; p < kProcesses; ++p )
    {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves with _exit so the test framework's exit handlers don't run twice. Its
        // status carries whether every edit reported success.
        if ( pid == 0 )
        {
            bool ok = true;
            for ( int i = 0; i < kEach; ++i )
            {
                Source s;
                MakeSource("http://example.org/" + std::to_string(p) + "-" + std::to_string(i) + ".txt", Take::Hashes,
                           s);
                // Each edit appends to whatever the store holds at that moment, so the callback
                // runs against the current contents rather than an earlier copy.
                ok = EditSources(m_list, [&](std::vector<Source>& all) { all.push_back(s); }) && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for ( pid_t pid : children )
    {
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<Source> read;
    ASSERT_TRUE(ReadSources(m_list, read));
    EXPECT_EQ(static_cast<size_t>(kProcesses * kEach), read.size());
}

} // namespace
