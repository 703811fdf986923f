// The update pass on a document, against the scripted server: one undo step, the request
// headers it sends, one request a second per host, and stopping it.
#include "sources/UpdatePass.h"

#include "hash/CodePage.h"
#include "tests/net/TestHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace
{

using namespace Sources;

const std::wstring H1 = L"0123456789ABCDEFGHIJKLMNOP";
const std::wstring H2 = L"QRSTUV0123456789ABCDEFGHI7";
const std::wstring H3 = L"VVVVVVVVVVVVVVVVVVVVVVVVV1";
const std::wstring H5 = L"AAAAAAAAAAAAAAAAAAAAAAAAA5";

// Builds dat text in CP932: one line per body with five "<>"-separated fields, the body fourth.
// Only the first line carries the title.
std::string Dat(const std::vector<std::wstring>& bodies)
{
    std::string dat;
    for ( size_t i = 0; i < bodies.size(); ++i )
        dat +=
            CodePage::EncodeCp932(L"名無し<>sage<>2026/12/16<>" + bodies[i] + L"<>" + (i == 0 ? L"NG報告スレ" : L"")) +
            "\n";
    return dat;
}

// Lists the document's hashes and comments in the order GetSaveLines gives, so tests can compare
// the whole contents and their order at once.
std::vector<std::pair<std::wstring, std::wstring>> Entries(const ListDocument& document)
{
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    const NGListModel& model = document.GetModel();
    for ( NGListModel::EntryId id : model.GetSaveLines() )
        entries.emplace_back(model.GetHash(id), model.GetComment(id));
    return entries;
}

class Pass : public ::testing::Test
{
protected:
    // Every test starts from a saved document holding H5 with comment "mine", so anything a pass
    // adds makes it modified and undo can return to this state. The host interval is zero unless a
    // test sets it.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Ok());
        m_document.GetModel().AddEntryIfAbsent(H5, L"mine");
        m_document.GetModel().RefreshEntryRows({H5});
        m_document.MarkSaved();
        m_options.hostInterval = std::chrono::milliseconds(0);
    }

    Source Thread(const std::string& key) const
    {
        Source s;
        EXPECT_TRUE(MakeSource("http://" + m_server.HostAndPort() + "/test/read.cgi/b/" + key + "/", Take::Hashes, s));
        return s;
    }
    // host overrides the server's host:port, so one server can appear as a second host.
    Source List(const std::string& path, const std::string& host = "") const
    {
        Source s;
        EXPECT_TRUE(MakeSource("http://" + (host.empty() ? m_server.HostAndPort() : host) + path, Take::Hashes, s));
        return s;
    }

    TestNet::TestHttpServer m_server;
    ListDocument m_document;
    UpdateOptions m_options;
};

// H5 is already present, so the list's line for it merges comments into "mine|theirs" instead of
// adding a duplicate. Everything the pass brings forms one undo step, and undoing it returns to
// the saved, unmodified state.
TEST_F(Pass, EverythingTheSourcesBroughtIsOneUndoStep)
{
    m_server.Serve("/b/dat/1.dat", TestNet::Reply(TestNet::Ok(Dat({H1 + L"=a", H2 + L"=b"}))));
    m_server.Serve("/pub.txt",
                   TestNet::Reply(TestNet::Ok(CodePage::EncodeCp932(H3 + L"=c\r\n" + H5 + L"=theirs\r\n"))));
    const UpdateReport report = UpdateSources(m_document, {Thread("1"), List("/pub.txt")}, m_options);

    ASSERT_TRUE(report.AllRead());
    EXPECT_TRUE(report.changed);
    // 3 = 2 from the dat plus 1 from the list; the merged H5 is not counted as added.
    EXPECT_EQ(3u, report.added);
    EXPECT_EQ(2u, report.results[0].added);
    EXPECT_EQ(1u, report.results[1].added);
    EXPECT_EQ(
        (std::vector<std::pair<std::wstring, std::wstring>>{{H5, L"mine|theirs"}, {H1, L"a"}, {H2, L"b"}, {H3, L"c"}}),
        Entries(m_document));
    EXPECT_EQ(1u, m_document.GetUndoCount());
    EXPECT_EQ(kUpdateStepName, m_document.GetUndoName());
    m_document.Undo();
    EXPECT_EQ((std::vector<std::pair<std::wstring, std::wstring>>{{H5, L"mine"}}), Entries(m_document));
    EXPECT_FALSE(m_document.IsModified());
}

TEST_F(Pass, AsksForWhatFollowsAndWhatChangedWithTheBoardsHeaders)
{
    m_server.Serve("/b/dat/2.dat", TestNet::Reply(TestNet::Ok(Dat({H1 + L"=a"}))));
    m_server.Serve("/pub.txt", TestNet::Reply("HTTP/1.0 200 OK\r\nETag: \"v1\"\r\nLast-Modified: Wed, 16 Dec 2026 "
                                              "06:00:00 GMT\r\n\r\n" +
                                              CodePage::EncodeCp932(H3 + L"=c\r\n")));
    const UpdateReport first = UpdateSources(m_document, {Thread("2"), List("/pub.txt")}, m_options);
    ASSERT_TRUE(first.AllRead());

    m_server.Serve("/pub.txt", TestNet::Reply("HTTP/1.0 304 Not Modified\r\n\r\n"));
    // The second pass is given each source's state from the first report, which carries the dat
    // byte count and the list's ETag and Last-Modified.
    const UpdateReport second = UpdateSources(m_document, {first.results[0].state, first.results[1].state}, m_options);
    ASSERT_TRUE(second.AllRead());
    EXPECT_TRUE(second.results[1].unchanged);
    EXPECT_EQ(LastOutcome::Unchanged, second.results[1].state.lastOutcome);

    const std::vector<std::string> requests = m_server.Requests();
    ASSERT_EQ(4u, requests.size());
    // The Range start is one less than the dat's length: a dat of N bytes is asked for as
    // bytes=N-1-.
    const std::string datBytes = std::to_string(Dat({H1 + L"=a"}).size() - 1);
    EXPECT_NE(std::string::npos, requests[2].find("\r\nRange: bytes=" + datBytes + "-\r\n")) << requests[2];
    EXPECT_NE(std::string::npos, requests[3].find("\r\nIf-None-Match: \"v1\"\r\n")) << requests[3];
    EXPECT_NE(std::string::npos, requests[3].find("\r\nIf-Modified-Since: Wed, 16 Dec 2026 06:00:00 GMT\r\n"))
        << requests[3];
    for ( const std::string& request : requests )
    {
        EXPECT_EQ(0u, request.find("GET /")) << request;
        EXPECT_NE(std::string::npos, request.find(" HTTP/1.0\r\n")) << request;
        EXPECT_NE(std::string::npos, request.find("\r\nUser-Agent: Monazilla/1.00\r\n")) << request;
    }
    // First requests have no stored state, so they send neither Range nor validators.
    EXPECT_EQ(std::string::npos, requests[0].find("Range:"));
    EXPECT_EQ(std::string::npos, requests[1].find("If-None-Match:"));
}

// Requests are spaced by host name as written. The same server reached as two names is read
// without waiting, while two lists on one name take at least the interval.
TEST_F(Pass, OneRequestASecondPerHost)
{
    m_server.Serve("/a.txt", TestNet::Reply(TestNet::Ok(CodePage::EncodeCp932(H1 + L"=a\r\n"))));
    m_server.Serve("/b.txt", TestNet::Reply(TestNet::Ok(CodePage::EncodeCp932(H2 + L"=b\r\n"))));
    m_options.hostInterval = std::chrono::milliseconds(1000);
    const std::string other = "localhost:" + std::to_string(m_server.Port());

    const auto start = std::chrono::steady_clock::now();
    const UpdateReport report = UpdateSources(m_document, {List("/a.txt"), List("/b.txt", other)}, m_options);
    const auto twoHosts = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(report.AllRead());
    EXPECT_LT(twoHosts, std::chrono::milliseconds(1000));

    const auto again = std::chrono::steady_clock::now();
    ASSERT_TRUE(UpdateSources(m_document, {List("/a.txt"), List("/b.txt")}, m_options).AllRead());
    EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(1000));
}

TEST_F(Pass, StoppedKeepsWhatWasReadAndLeavesTheRestAsItWas)
{
    m_server.Serve("/a.txt", TestNet::Reply(TestNet::Ok(CodePage::EncodeCp932(H1 + L"=a\r\n"))));
    m_server.Serve("/b.txt", TestNet::Reply(TestNet::Ok(CodePage::EncodeCp932(H2 + L"=b\r\n"))));
    // progress fires for index 1 before that source is fetched. Setting stop there makes cancelled
    // return true, so /b.txt is never requested and its state stays Never, while H1 from /a.txt is
    // kept in the document.
    std::atomic<bool> stop{false};
    m_options.cancelled = [&stop]
    {
        return stop.load();
    };
    m_options.progress = [&stop](size_t index, size_t, const std::string&)
    {
        if ( index == 1 )
            stop = true;
    };
    const Source second = List("/b.txt");
    const UpdateReport report = UpdateSources(m_document, {List("/a.txt"), second}, m_options);
    EXPECT_TRUE(report.cancelled);
    EXPECT_FALSE(report.AllRead());
    ASSERT_EQ(2u, report.results.size());
    EXPECT_EQ(Failure::Cancelled, report.results[1].failure);
    EXPECT_EQ(LastOutcome::Never, report.results[1].state.lastOutcome);
    EXPECT_EQ((std::vector<std::pair<std::wstring, std::wstring>>{{H5, L"mine"}, {H1, L"a"}}), Entries(m_document));
    EXPECT_EQ(1u, m_server.Requests().size());
}

} // namespace
