// The harvest operations the window and the companion share, against a local server: each
// row is what is served, the list before, and the list and the result after.
#include "list/HarvestOps.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"
#include "tests/hash/TempDir.h"
#include "tests/ops/ModelRows.h"
#include "tests/net/TestHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace ModelRows;
using Outcome = HarvestOps::ThreadDat::Outcome;

// H1 in other letter case: no list file holds it, but a row may.
const std::wstring H1Lower = L"0123456789abcdefghijklmnop";

// The explicit lengths keep the embedded NUL bytes, which constructing from a bare C string would
// cut off. The two byte strings differ, so their hashes P and G name different rows.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-a", 18);
const std::string kGif("GIF89a\x01\0\x01\0-b", 12);
// The extensions an image link must end in. In the thread-images row, notes.txt is not counted
// among the five links found, while b-again.GIF is.
const std::wstring kImageExt = L"jpg|jpeg|gif|png|bmp";

// Images are keyed in the list by the NG hash of their raw bytes, so the expected rows for
// downloaded images are built with this.
std::wstring HashOf(const std::string& bytes)
{
    return NGHash::GetDataNGHash(bytes.data(), bytes.size());
}

// Used to put the server's host where a post body says "{h}", so one table of posts works whatever
// port the local server got.
std::wstring Replace(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    // The search resumes after the inserted text, so a replacement that itself contains the
    // searched text is not scanned again.
    for ( size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()) )
        text.replace(at, from.size(), to);
    return text;
}

// Records the stages a caller would show, and stops where it is told to.
class TestDisplay : public HarvestOps::Display
{
public:
    // Stage names in call order, e.g. {"fetch", "parse images", "download 5"} for a thread-images
    // harvest.
    std::vector<std::string> stages;
    bool cancelFetch = false;
    int cancelBeforeImage = 0; ///< the download pass ends before this image (from 1); 0: never

    // The returned progress answers false to every pulse and update when cancelFetch is set, which
    // is how the cancel row ends up with Outcome::Cancelled.
    Shown<Http::FetchProgress> ShowFetch() override
    {
        stages.push_back("fetch");
        return {std::make_unique<Fetch>(cancelFetch), L"dat"};
    }

    Shown<Dat::ParseProgress> ShowParse(int flags) override
    {
        // Only the image-tail flag is logged as "parse images"; any other flags are logged as a
        // hash parse.
        stages.push_back(flags == Dat::kCollectImageTails ? "parse images" : "parse hashes");
        return {};
    }

    std::unique_ptr<Images::DownloadProgress> ShowDownload(int count) override
    {
        // The count is the number of image links the pass was given, e.g. "download 5" when five
        // of six links in the thread have a listed extension.
        stages.push_back("download " + std::to_string(count));
        // A fresh Download per pass, so the stop index applies to each pass on its own.
        return std::make_unique<Download>(cancelBeforeImage);
    }

private:
    struct Fetch : Http::FetchProgress
    {
        explicit Fetch(bool cancel) : cancel(cancel) {}
        bool Pulse(const std::wstring&) override { return !cancel; }
        bool Update(int, const std::wstring&) override { return !cancel; }
        bool cancel;
    };

    struct Download : Images::DownloadProgress
    {
        explicit Download(int stopAt) : stopAt(stopAt) {}
        // Images are counted from 1, so a stopAt of 0 never matches. With stopAt 2 and links a.png
        // then b.gif, a.png is fetched and the pass stops before b.gif. That row expects fetched 1
        // and cancelled.
        bool Next(int k, int) override { return k != stopAt; }
        int stopAt;
    };
};

class HarvestOpsTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ::setenv("NO_PROXY", "*", 1);
        // A failed start ends the test here, before any row runs against a server that is not
        // there.
        ASSERT_TRUE(m_server.Ok());
        // The wide host text fills the "{h}" markers and the expected image comments.
        m_host = CodePage::DecodeUtf8(m_server.HostAndPort());
        // Harvest rows serve the dat at /board/dat/1234567890.dat, the path a fetch of this
        // read.cgi address is expected to request.
        m_thread = "http://" + m_server.HostAndPort() + "/test/read.cgi/board/1234567890/";
        m_server.Serve("/img/a.png", TestNet::Reply(TestNet::Ok(kPng)));
        m_server.Serve("/img/b.gif", TestNet::Reply(TestNet::Ok(kGif)));
        // Same bytes as b.gif under an upper-case extension, so it hashes to G as well. This is
        // why the delete-images row removes G only once.
        m_server.Serve("/img/b-again.GIF", TestNet::Reply(TestNet::Ok(kGif)));
        // A host's error page is no image.
        m_server.Serve("/img/page.jpg",
                       TestNet::Reply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>gone</html>"));
    }

    // A dat in CP932: post n is line n, its body bodies[n - 1] with "{h}" standing for the server.
    std::string Dat(const std::vector<std::wstring>& bodies) const
    {
        // Each line holds four "<>"-ended fields with the body fourth, and is encoded to CP932 as
        // the server would send it.
        std::string dat;
        for ( const std::wstring& body : bodies )
            dat += CodePage::EncodeCp932(L"名無し<>sage<>2024/05/01 ID:x<>" + Replace(body, L"{h}", m_host) + L"<>") +
                   "\n";
        return dat;
    }

    std::wstring ImageComment(const std::string& path) const { return L"p://" + m_host + CodePage::DecodeUtf8(path); }

    TestNet::TestHttpServer m_server;
    std::wstring m_host;
    std::string m_thread;
};

enum class Op
{
    Harvest,       ///< the thread fetched, its posts read, AddThreadEntries
    HarvestImages, ///< the thread fetched, its posts read, AddThreadImages
    AddHashes,     ///< ApplyDatRequest on a dat file: hash lines added
    DeleteHashes,
    AddImages,
    DeleteImages,
    NoAction, ///< ApplyDatRequest with RequestAction::None
    Paste     ///< PasteImages on the bodies, one line each
};

// Only the request ops reach ApplyDatRequest. The harvest and paste ops map to None here but never
// use it.
RequestAction ActionOf(Op op)
{
    if ( op == Op::AddHashes || op == Op::AddImages )
        return RequestAction::Add;
    if ( op == Op::DeleteHashes || op == Op::DeleteImages )
        return RequestAction::Delete;
    return RequestAction::None;
}

// Rows give only the fields they care about; any field left out is expected at its default.
struct Expected
{
    size_t found = 0;
    size_t added = 0;
    size_t removed = 0;
    size_t fetched = 0;
    size_t failed = 0;
    bool cancelled = false;
    bool changed = false;
    long lowestRow = -1;
    std::string next = ""; ///< what follows the thread's address up to its key; empty: no next address
};

// One case of the table test. Posts become the dat or the pasted text, depending on op.
struct Row
{
    const char* name;
    Op op;
    std::vector<std::wstring> posts;
    std::string range; ///< after the thread's address, or the request's range
    std::vector<Entry> before;
    std::vector<Entry> after;
    // Hashes of the rows selected after the operation, in the order Selected reports them.
    std::vector<std::wstring> selected;
    Expected expected;
    std::vector<std::string> stages;
    // Passed to the display; 0 lets the download pass run to its end.
    int cancelBeforeImage = 0;
};

TEST_F(HarvestOpsTest, EachOperationLeavesTheListAndTellsWhatItDid)
{
    const std::wstring P = HashOf(kPng), G = HashOf(kGif);
    const std::wstring pngComment = ImageComment("/img/a.png");
    // Post 3 holds H1 twice inside markup, and post 5 marks H2 with "*". In the first row, found
    // is 4 (H3, H1, H1, H2). Only H3 is added. H2's comment becomes "*kept|mark", and next is
    // "7-", after the last of six posts.
    const std::vector<std::wstring> thread = {L"1", H3 + L"=three", L"<b>" + H1 + L"=new</b><br>" + H1 + L"=new",
                                              L"4", H2 + L"=*mark", L"6"};
    // Used by the request rows. With range "1" only post 1 (H1=one) is read, which gives that row
    // its found of 1.
    const std::vector<std::wstring> lines = {H1 + L"=one", H3 + L"=three", H4 + L"=*four"};
    const std::vector<Row> rows = {
        {"a harvest merges the lines, appends new hashes and selects every touched row",
         Op::Harvest,
         thread,
         "",
         {{H2, L"kept"}, {H1, L"old"}},
         {{H2, L"*kept|mark"}, {H1, L"new|old"}, {H3, L"three"}},
         {H2, H1, H3},
         {.found = 4, .added = 1, .changed = true, .lowestRow = 0, .next = "7-"},
         {"fetch", "parse hashes"}},
        {"a harvest of a range continues after its last post",
         Op::Harvest,
         thread,
         "2-3",
         {{H2, L"kept"}, {H1, L"old"}},
         {{H2, L"kept"}, {H1, L"new|old"}, {H3, L"three"}},
         {H1, H3},
         {.found = 3, .added = 1, .changed = true, .lowestRow = 1, .next = "4-"},
         {"fetch", "parse hashes"}},
        {"a harvest from where the last one ended finds nothing and stays there",
         Op::Harvest,
         thread,
         "7-",
         {{H2, L"kept"}},
         {{H2, L"kept"}},
         {H2},
         {},
         {"fetch", "parse hashes"}},
        {"a harvest that finds nothing still brings the comments to normal form",
         Op::Harvest,
         {L"1", L"2"},
         "",
         {{H1, L"b|a"}},
         {{H1, L"a|b"}},
         {H1},
         {.changed = true},
         {"fetch", "parse hashes"}},
        {"thread images: new ones selected, listed ones keep their comment, failures counted",
         Op::HarvestImages,
         {L"1", L"ttp://{h}/img/a.png<br>ttp://{h}/img/gone.jpg",
          L"ttp://{h}/img/b.gif ttp://{h}/img/b-again.GIF ttp://{h}/img/notes.txt ttp://{h}/img/page.jpg"},
         "",
         {{G, L"known"}, {H1, L"x"}},
         {{G, L"known"}, {H1, L"x"}, {P, pngComment}},
         {P},
         {.found = 5, .added = 1, .fetched = 3, .failed = 2, .changed = true, .lowestRow = 2, .next = "4-"},
         {"fetch", "parse images", "download 5"}},
        {"a cancelled image pass keeps what came before and still moves on",
         Op::HarvestImages,
         {L"ttp://{h}/img/a.png ttp://{h}/img/b.gif", L"2"},
         "",
         {},
         {{P, pngComment}},
         {P},
         {.found = 2, .added = 1, .fetched = 1, .cancelled = true, .changed = true, .lowestRow = 0, .next = "3-"},
         {"fetch", "parse images", "download 2"},
         2},
        {"a thread without images downloads nothing and stays where it was",
         Op::HarvestImages,
         {L"1", L"2"},
         "",
         {{H1, L"x"}},
         {{H1, L"x"}},
         {H1},
         {},
         {"fetch", "parse images"}},
        {"a request adds the lines of its posts and selects only their rows",
         Op::AddHashes,
         lines,
         "",
         {{H2, L"kept"}, {H1, L"old"}},
         {{H2, L"kept"}, {H1, L"old|one"}, {H3, L"three"}, {H4, L"*four"}},
         {H1, H3, H4},
         {.found = 3, .added = 2, .changed = true, .lowestRow = 1},
         {"parse hashes"}},
        {"a request deletes the listed hashes of its posts",
         Op::DeleteHashes,
         lines,
         "",
         {{H2, L"kept"}, {H1, L"old"}, {H3, L"x"}},
         {{H2, L"kept"}},
         {H2},
         {.found = 3, .removed = 2, .changed = true},
         {"parse hashes"}},
        {"a deletion takes a row of the hash in other letter case, not its entry",
         Op::DeleteHashes,
         lines,
         "1",
         {{H1Lower, L"low"}, {H2, L"kept"}},
         {{H2, L"kept"}, {H1Lower, L"low"}},
         {},
         {.found = 1, .changed = true},
         {"parse hashes"}},
        {"a request whose posts give nothing leaves the list as it was",
         Op::AddHashes,
         lines,
         "4-",
         {{H1, L"b|a"}},
         {{H1, L"b|a"}},
         {H1},
         {},
         {"parse hashes"}},
        {"a request that is neither add nor delete changes nothing",
         Op::NoAction,
         lines,
         "",
         {{H1, L"b|a"}},
         {{H1, L"b|a"}},
         {H1},
         {.found = 3},
         {"parse hashes"}},
        {"an image request adds the new images and selects every downloaded row",
         Op::AddImages,
         {L"ttp://{h}/img/b.gif", L"ttp://{h}/img/a.png<br>ttp://{h}/img/gone.jpg", L"ttp://{h}/img/b-again.GIF"},
         "",
         {{H1, L"x"}, {G, L"known"}},
         {{H1, L"x"}, {G, L"known"}, {P, pngComment}},
         {G, P},
         {.found = 4, .added = 1, .fetched = 3, .failed = 1, .changed = true, .lowestRow = 1},
         {"parse images", "download 4"}},
        {"an image request for listed images changes nothing",
         Op::AddImages,
         {L"ttp://{h}/img/b.gif"},
         "",
         {{G, L"known"}},
         {{G, L"known"}},
         {G},
         {.found = 1, .fetched = 1, .lowestRow = 0},
         {"parse images", "download 1"}},
        {"an image request deletes each downloaded image once",
         Op::DeleteImages,
         {L"ttp://{h}/img/b.gif ttp://{h}/img/b-again.GIF", L"ttp://{h}/img/a.png"},
         "",
         {{H1, L"x"}, {G, L"known"}, {P, L"p"}},
         {{H1, L"x"}},
         {H1},
         {.found = 3, .removed = 2, .fetched = 3, .changed = true},
         {"parse images", "download 3"}},
        {"pasted addresses register the new images and normalise the list",
         Op::Paste,
         {L"look ttp://{h}/img/a.png"},
         "",
         {{H1, L"b|a"}},
         {{H1, L"a|b"}, {P, pngComment}},
         {P},
         {.found = 1, .added = 1, .fetched = 1, .changed = true, .lowestRow = 1},
         {"download 1"}},
        {"pasted addresses of listed images only clear the selection",
         Op::Paste,
         {L"ttp://{h}/img/b.gif"},
         "",
         {{H1, L"b|a"}, {G, L"known"}},
         {{H1, L"b|a"}, {G, L"known"}},
         {},
         {.found = 1, .fetched = 1},
         {"download 1"}},
        {"pasted text without an image address changes nothing",
         Op::Paste,
         {H1 + L"=x"},
         "",
         {{H1, L"b|a"}},
         {{H1, L"b|a"}},
         {H1},
         {},
         {}},
    };

    // Each row gets a fresh model and display. The served dat is replaced per row, so no row sees
    // another's state.
    for ( const Row& row : rows )
    {
        SCOPED_TRACE(row.name);
        NGListModel model;
        Fill(model, row.before);
        TestDisplay display;
        display.cancelBeforeImage = row.cancelBeforeImage;

        HarvestOps::Harvested result;
        std::wstring next;
        const std::string dat = Dat(row.posts);
        if ( row.op == Op::Harvest || row.op == Op::HarvestImages )
        {
            m_server.Serve("/board/dat/1234567890.dat", TestNet::Reply(TestNet::Ok(dat)));
            // E.g. ".../1234567890/2-3" for the range row, which limits the harvest to posts 2 and
            // 3 and makes next "4-".
            const std::string address = m_thread + row.range;
            const HarvestOps::ThreadDat fetched = HarvestOps::FetchThreadDat(address, &display);
            ASSERT_EQ(fetched.outcome, Outcome::Ok);
            EXPECT_EQ(fetched.text, dat);
            const bool images = row.op == Op::HarvestImages;
            const Dat::DatHarvest harvest = HarvestOps::ReadPosts(
                fetched.text, address, images ? Dat::kCollectImageTails : Dat::kCollectHashLines, kImageExt, &display);
            const HarvestOps::ThreadHarvest harvested =
                images ? HarvestOps::AddThreadImages(model, address, harvest, &display)
                       : HarvestOps::AddThreadEntries(model, address, harvest);
            // Only the counts shared with the other ops are kept in result; next is read from the
            // thread harvest on the following line.
            result = harvested;
            next = harvested.next;
        }
        else if ( row.op == Op::Paste )
        {
            std::wstring text;
            // Each body becomes one CRLF-ended line with the host filled in, and the whole text is
            // encoded to CP932 before pasting.
            for ( const std::wstring& body : row.posts )
                text += Replace(body, L"{h}", m_host) + L"\r\n";
            result = HarvestOps::PasteImages(model, CodePage::EncodeCp932(text), kImageExt, &display);
        }
        else
        {
            // The dat is written to a file in the temporary folder, since ApplyDatRequest reads it
            // from a path.
            const std::string path = PathOf("1234567890.dat");
            WriteBytes(path, dat);
            HarvestOps::DatRequest request;
            request.action = ActionOf(row.op);
            request.images = row.op == Op::AddImages || row.op == Op::DeleteImages;
            request.datPath = path;
            // For requests the range limits which posts are read, e.g. "4-" on three posts, which
            // gives nothing.
            request.range = row.range;
            request.imageExt = kImageExt;
            const HarvestOps::RequestResult done = HarvestOps::ApplyDatRequest(model, request, &display);
            // Every table row writes a readable dat. A dat that cannot be read is covered by the
            // last test.
            EXPECT_TRUE(done.datRead);
            result = done;
        }

        EXPECT_EQ(Saved(model), row.after);
        EXPECT_EQ(Selected(model), row.selected);
        const Expected& want = row.expected;
        EXPECT_EQ(result.found, want.found);
        EXPECT_EQ(result.added, want.added);
        EXPECT_EQ(result.removed, want.removed);
        EXPECT_EQ(result.images.fetched, want.fetched);
        EXPECT_EQ(result.images.failed, want.failed);
        EXPECT_EQ(result.images.cancelled, want.cancelled);
        EXPECT_EQ(result.changed, want.changed);
        EXPECT_EQ(result.lowestRow, want.lowestRow);
        // The expected next address is rebuilt from this base, e.g. base + "/7-" for the first
        // row. An empty next in the row means no address at all.
        const std::string base = m_thread.substr(0, m_thread.size() - 1); // up to the key, without its slash
        EXPECT_EQ(next, want.next.empty() ? std::wstring() : CodePage::DecodeUtf8(base + "/" + want.next));
        EXPECT_EQ(display.stages, row.stages);
    }
}

// One case of how a thread fetch ends, with the outcome, status, text and stages it must report.
struct FetchRow
{
    const char* name;
    std::string address;    ///< "{t}" stands for the served thread's address
    TestNet::Script served; ///< how the thread's dat is answered
    bool cancel;
    Outcome outcome;
    int status;
    std::string text;
    std::vector<std::string> stages;
};

TEST_F(HarvestOpsTest, ThreadFetchTellsWhyItGotNoDat)
{
    const std::string dat = Dat({H1 + L"=a"});
    const TestNet::Script served = TestNet::Reply(TestNet::Ok(dat));
    // The fetch looks at its progress while it waits: the dat comes late enough to be waited for.
    TestNet::Script late;
    // The header is sent at once and the body later, so the fetch is still waiting, and polling
    // its progress, when the cancelling display answers false.
    late.m_chunks = {{0, "HTTP/1.0 200 OK\r\n\r\n"}, {1500, dat}};
    // The first row expects the text to stop at the NUL, so the junk after it never reaches the
    // parse. The 404 row reports the status with no text, and the port-1 row gets no answer.
    const std::vector<FetchRow> rows = {
        {"the dat ends at its first NUL",
         "{t}",
         TestNet::Reply(TestNet::Ok(dat + std::string("\0junk", 5))),
         false,
         Outcome::Ok,
         0,
         dat,
         {"fetch"}},
        {"an address that names no thread asks nobody",
         "http://" + m_server.HostAndPort() + "/board/",
         served,
         false,
         Outcome::NotThread,
         0,
         "",
         {}},
        {"a status other than 200",
         "{t}",
         TestNet::Reply("HTTP/1.0 404 Not Found\r\n\r\n"),
         false,
         Outcome::Refused,
         404,
         "",
         {"fetch"}},
        {"nobody listening",
         "http://127.0.0.1:1/test/read.cgi/board/1/",
         served,
         false,
         Outcome::NoAnswer,
         0,
         "",
         {"fetch"}},
        {"the user stopped it", "{t}", late, true, Outcome::Cancelled, 0, "", {"fetch"}},
    };
    for ( const FetchRow& row : rows )
    {
        SCOPED_TRACE(row.name);
        m_server.Serve("/board/dat/1234567890.dat", row.served);
        // The request count before the fetch. It lets the NotThread row show that no request was
        // sent for an address that names no thread.
        const size_t asked = m_server.Requests().size();
        TestDisplay display;
        display.cancelFetch = row.cancel;
        const HarvestOps::ThreadDat fetched =
            HarvestOps::FetchThreadDat(row.address == "{t}" ? m_thread : row.address, &display);
        EXPECT_EQ(fetched.outcome, row.outcome);
        EXPECT_EQ(fetched.status, row.status);
        EXPECT_EQ(fetched.text, row.text);
        EXPECT_EQ(display.stages, row.stages);
        if ( row.outcome == Outcome::NotThread )
        {
            EXPECT_EQ(m_server.Requests().size(), asked);
        }
    }
}

// A dat path that is no readable file is refused before anything is shown or downloaded.
TEST_F(HarvestOpsTest, RequestForADatThatCannotBeReadChangesNothing)
{
    // A missing file, a directory, and /dev/zero, a device that never reaches end of file. None of
    // them may be read as a dat.
    for ( const std::string& path : {PathOf("missing.dat"), m_dir.string(), std::string("/dev/zero")} )
    {
        // Both the hash and the image kind of request must refuse such a path in the same way.
        for ( const bool images : {false, true} )
        {
            SCOPED_TRACE(path + (images ? " images" : " hashes"));
            NGListModel model;
            Fill(model, {{H1, L"b|a"}});
            TestDisplay display;
            HarvestOps::DatRequest request;
            request.action = RequestAction::Add;
            request.images = images;
            request.datPath = path;
            request.imageExt = kImageExt;
            const HarvestOps::RequestResult result = HarvestOps::ApplyDatRequest(model, request, &display);
            EXPECT_FALSE(result.datRead);
            EXPECT_FALSE(result.changed);
            EXPECT_EQ(Saved(model), (std::vector<Entry>{{H1, L"b|a"}}));
            // The refusal comes before any parse or download stage is shown.
            EXPECT_TRUE(display.stages.empty());
        }
    }
}

} // namespace
