/*
 * Tests how the list harvests hash lines and image addresses from threads, dat files and the
 * clipboard, using a local test HTTP server. Each test either drives the frame's menu commands or
 * calls the list directly. Thread and Post build dat text, and ServeDat and DatFile turn that
 * UTF-8 text into CP932 bodies or files. Answers queued in m_prompts.textAnswers reply to the
 * address prompt, and m_prompts.asked collects every prompt and message shown; the tests count
 * these to tell a clean run from an error box. CancelWhenStuck is a timer that plays a user
 * pressing Cancel in a progress dialog.
 */
#include "tests/gui/FrameFixture.h"
#include "tests/net/TestHttpServer.h"

#include "MenuIds.h"
#include "NGMenuFrame.h"
#include "hash/CodePage.h"
#include "hash/NGHash.h"
#include "NGListCtrl.h"
#include "tests/hash/StuckFifo.h"

#include <wx/clipbrd.h>
#include <wx/progdlg.h>
#include <wx/timer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace
{

using TestNet::Ok;
using TestNet::Reply;

// Three distinct 26-character strings, each one character repeated, used as hash keys so each test
// can tell its entries apart in the model.
const std::string HA(26, 'A'), HB(26, 'B'), HC(26, 'C');

// Widens each byte to a wchar_t without decoding, so the result is right only for ASCII input such
// as the hashes and host names passed here.
std::wstring W(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

std::string Post(const std::string& body, const std::string& title = "")
{
    // The body is the fourth of the five "<>"-separated fields and the title is the last; the line
    // ends with the newline that closes the post.
    return "名無し<>sage<>2026/12/15 ID:abc<>" + body + "<>" + title + "\n";
}

// A thread of count posts; post n carries extra[n] as its body when given.
std::string Thread(int count, const std::map<int, std::string>& extra)
{
    std::string dat;
    // Posts are numbered from 1, so the keys of extra are post numbers as the harvester counts
    // them.
    for ( int n = 1; n <= count; ++n )
    {
        const auto it = extra.find(n);
        // Only post 1 carries the thread title, and every post without an entry in extra says
        // "hello".
        dat += Post(it == extra.end() ? "hello" : it->second, n == 1 ? "test thread" : "");
    }
    return dat;
}

using Clock = std::chrono::steady_clock;

// A user who presses Cancel in the progress dialog titled title once it has shown a message
// containing stage for a while. Runs whenever the dialog lets events through.
class CancelWhenStuck : public wxTimer
{
public:
    // The title must match the dialog exactly, while stage need only appear somewhere in its
    // message.
    CancelWhenStuck(const wxString& title, const wxString& stage) : m_title(title), m_stage(stage) {}

    void Notify() override
    {
        // Presses only once; later ticks do nothing, so m_pressed keeps the time of the single
        // press.
        if ( m_pressed )
            return;
        for ( wxWindow* window : wxTopLevelWindows )
        {
            auto* dialog = dynamic_cast<wxGenericProgressDialog*>(window);
            // Skips any top-level window that is not a generic progress dialog with this title and
            // a message containing the stage.
            if ( !dialog || dialog->GetTitle() != m_title || !dialog->GetMessage().Contains(m_stage) )
                continue;
            const Clock::time_point now = Clock::now();
            // The first tick that sees the stage starts the 300 ms grace period.
            if ( !m_seen )
                m_seen = now;
            wxWindow* button = dialog->FindWindow(wxID_CANCEL);
            // Waits until the stage has been shown for 300 ms and a Cancel button exists. For
            // example, first seen at t=0 with 20 ms ticks, the press lands on the first tick at or
            // after t=300.
            if ( now - *m_seen < std::chrono::milliseconds(300) || !button )
                return;
            // Builds the button event a real click would send and hands it to the button's own
            // handler, so the dialog reacts as it would to a user.
            wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
            click.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(click);
            m_pressed = now;
            return;
        }
    }

    // Both stay empty until a matching dialog is seen or the press happens; the test dereferences
    // them only after checking Pressed.
    std::optional<Clock::time_point> Seen() const { return m_seen; }
    std::optional<Clock::time_point> Pressed() const { return m_pressed; }

private:
    wxString m_title;
    wxString m_stage;
    std::optional<Clock::time_point> m_seen;
    std::optional<Clock::time_point> m_pressed;
};

class HarvestTest : public FrameFixture
{
public:
    void SetUp() override
    {
        FrameFixture::SetUp();
        // Every test needs the local server; a fatal failure here stops the test before any
        // address is built.
        ASSERT_TRUE(m_server.Ok());
        // A read.cgi address for thread 1234567890 on board "board"; ServeDat answers at the dat
        // path the harvester fetches for it.
        m_thread = "http://" + m_server.HostAndPort() + "/test/read.cgi/board/1234567890/";
    }

    // Dat files are CP932; the tests write them in UTF-8.
    void ServeDat(const std::string& dat)
    {
        // Decodes the UTF-8 test text and re-encodes it as CP932, so Japanese bodies reach the
        // harvester in the encoding it reads.
        m_server.Serve("/board/dat/1234567890.dat", Reply(Ok(CodePage::EncodeCp932(CodePage::DecodeUtf8(dat)))));
    }

    std::string DatFile(const std::string& dat)
    {
        // The same CP932 conversion, written to a file whose path is then passed to ApplyDatFile
        // and ApplyDatFileImages.
        return File("1234567890.dat", CodePage::EncodeCp932(CodePage::DecodeUtf8(dat)));
    }

    // Returns null when the hash is not in the model, so callers check for nullptr before
    // dereferencing.
    const std::wstring* Comment(const std::string& hash) { return m_list->GetModel().FindComment(W(hash)); }

    // The inverse of W; it truncates each wchar_t, which is right only for ASCII hashes like those
    // GetDataNGHash returns here.
    static std::string Narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

    std::string m_thread;
    TestNet::TestHttpServer m_server;
};

TEST_F(HarvestTest, ThreadHashLinesMergeAndNextAddressContinuesAfterLastPost)
{
    // Post 3 puts HA after a reply line and keeps a trailing space. Post 10 wraps HB in bold tags
    // and gives HA a second comment, so HA's two comments join with "|" in post order.
    ServeDat(Thread(345, {{3, "&gt;&gt;2<br>" + HA + "=グロ <br>"}, {10, "<b>" + HB + "=虫</b><br>" + HA + "=虫"}}));
    m_prompts.textAnswers.push_back(wxString::FromUTF8(m_thread));
    wxCommandEvent event(wxEVT_MENU, ID_ADD_FROM_THREAD);
    m_frame->GetEventHandler()->ProcessEvent(event);

    ASSERT_EQ(m_prompts.asked.size(), 1u); // the address prompt, no error
    EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"２ちゃんねるのスレからリストを取得"));
    EXPECT_EQ(*Comment(HA), L"グロ |虫"); // the comment ends at the line end, spaces kept
    EXPECT_EQ(*Comment(HB), L"虫");
    EXPECT_EQ(m_list->GetSelectedItemCount(), 2);
    EXPECT_TRUE(m_list->IsModified());
    // The remembered address becomes the thread plus "346-", one past the 345 posts, so the next
    // harvest reads only newer posts.
    EXPECT_EQ(m_list->GetHarvestSettings().hashThreadUrl, wxString::FromUTF8(m_thread + "346-"));

    // The same thread again adds nothing new.
    EXPECT_TRUE(m_list->AddFromThread(wxString::FromUTF8(m_thread)));
    // The repeat still reports success, but re-merging the same comments leaves both the entry
    // count and HA's joined comment unchanged.
    EXPECT_EQ(m_list->GetEntryCount(), 2);
    EXPECT_EQ(*Comment(HA), L"グロ |虫");
}

// The box a failed thread fetch shows: the one fixed line, then why.
wxString FetchError(const char* reason)
{
    // The expected error text: a fixed first line, a newline, then the reason converted from
    // UTF-8.
    return wxString(L"スレが取得できません・・・ (´･ω･｀)\n") + wxString::FromUTF8(reason);
}

TEST_F(HarvestTest, UnfetchableThreadSaysWhyAndChangesNothing)
{
    std::string cert, key;
    // The certificate is self-signed and SSL_CERT_FILE is not set here, so the TLS case below
    // fails on trust.
    ASSERT_TRUE(TestNet::MakeSelfSignedCert(m_dir, cert, key));
    TestNet::TestHttpServer untrusted(cert, key);
    ASSERT_TRUE(untrusted.Ok());
    untrusted.Serve("/board/dat/1.dat", Reply(Ok(Thread(1, {}))));
    struct Case
    {
        std::string address;
        const char* reason;
    };
    const char* const notThread = "スレのアドレスではありません (http://サーバ/test/read.cgi/板/スレ番号/)";
    // The first case gets 404 because no dat is served in this test. Dropping the trailing slash
    // makes the address unacceptable as a thread. Port 1 on loopback refuses the connection, and
    // the reserved .invalid domain never resolves.
    const Case cases[] = {
        {m_thread, "HTTP 404"},
        {m_thread.substr(0, m_thread.size() - 1), notThread},
        {"no thread", notThread},
        {"http://127.0.0.1:1/test/read.cgi/board/1/", "接続を拒否されました"},
        {"http://no-such-host.invalid/test/read.cgi/board/1/", "サーバ名が見つかりません"},
        {"https://" + untrusted.HostAndPort() + "/test/read.cgi/board/1/", "サーバの証明書が信頼できません"},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.address);
        // Cleared each round, so index 0 is this round's address prompt and index 1 its error box.
        m_prompts.asked.clear();
        m_prompts.textAnswers.push_back(wxString::FromUTF8(c.address));
        wxCommandEvent event(wxEVT_MENU, ID_ADD_FROM_THREAD);
        m_frame->GetEventHandler()->ProcessEvent(event);
        ASSERT_EQ(m_prompts.asked.size(), 2u);
        EXPECT_EQ(m_prompts.asked[1].text, FetchError(c.reason)) << m_prompts.asked[1].text.utf8_string();
        EXPECT_EQ(m_prompts.asked[1].caption, wxString(L"エラー"));
        // No case adds anything, so the count stays 0 across the whole loop.
        EXPECT_EQ(m_list->GetEntryCount(), 0);
    }
}

// Pairs a case label with the server's script and the reason the error box must give.
struct FaultyServerCase
{
    const char* name;
    TestNet::Script script;
    const char* reason;
};

TEST_F(HarvestTest, FaultyServerEndsTheHarvestWithinItsTimeoutAndChangesNothing)
{
    const std::string header = "HTTP/1.0 200 OK\r\n\r\n";
    const std::string dat = CodePage::EncodeCp932(CodePage::DecodeUtf8(Thread(3, {{2, HB + "=b"}})));
    TestNet::Script silent;
    // A server that accepts the connection and never answers or closes.
    silent.m_holdOpen = true;
    // Sends the header and half the body, then holds the connection open.
    TestNet::Script stalls = Reply(header + dat.substr(0, dat.size() / 2));
    stalls.m_holdOpen = true;
    TestNet::Script slow; // a pause longer than the wait for bytes
    slow.m_chunks = {{0, "HTTP/1.0 200"}, {1200, " OK\r\n\r\n"}};
    TestNet::Script endless; // more than the size limit from a server that never closes
    endless.m_chunks.push_back({0, header});
    // After the header come 24 × 64 KiB = 1,572,864 bytes, with the connection never closed.
    for ( int i = 0; i < 24; ++i )
        endless.m_chunks.push_back({0, std::string(64 * 1024, 'x')});
    endless.m_holdOpen = true;
    static const char kGarbage[] = "\x16\x03\x01\x02\0\x01\0\xFF garbage\r\n\r\n\x80\x81";
    // Subtracting one from sizeof drops only the literal's terminating null, so the embedded nulls
    // are sent as well.
    TestNet::Script garbage = Reply(std::string(kGarbage, sizeof kGarbage - 1));
    garbage.m_holdOpen = true;
    const char* const late = "時間内に応答がありません";
    const FaultyServerCase cases[] = {{"silent", silent, late},
                                      {"stalls mid-body", stalls, late},
                                      {"slow", slow, late},
                                      {"endless", endless, "データが大きすぎます"},
                                      {"garbage", garbage, "応答がありません"}};

    // One saved entry, HA with comment "a", so any change a failed fetch made would show in the
    // count, the comment or IsModified.
    m_list->MergeEntry(wxString::FromUTF8(HA), L"a");
    m_list->AppendEntryRows({W(HA)}, false);
    m_list->MarkSaved();
    // The window's wait for bytes, made short so the silent servers are given up on quickly.
    m_list->GetHarvestSettings().fetchLimits.waitMs = 400;
    // Taken before any fetch; every case checks that the address has not moved on.
    const wxString address = m_list->GetHarvestSettings().hashThreadUrl;
    for ( const FaultyServerCase& c : cases )
    {
        SCOPED_TRACE(c.name);
        // Each case replaces the script served at the dat path.
        m_server.Serve("/board/dat/1234567890.dat", c.script);
        m_prompts.asked.clear();
        const auto start = std::chrono::steady_clock::now();
        // Called directly, so no address prompt appears and the error box is the only entry in
        // asked.
        EXPECT_FALSE(m_list->AddFromThread(wxString::FromUTF8(m_thread)));
        // Far past the wait, so only a fetch that never ends trips it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        ASSERT_EQ(m_prompts.asked.size(), 1u);
        EXPECT_EQ(m_prompts.asked[0].text, FetchError(c.reason)) << m_prompts.asked[0].text.utf8_string();
        EXPECT_EQ(m_list->GetEntryCount(), 1);
        EXPECT_EQ(*Comment(HA), L"a");
        EXPECT_FALSE(m_list->IsModified());
        EXPECT_TRUE(m_list->GetHarvestSettings().hashThreadUrl == address) << "the remembered address moved on";
    }
}

TEST_F(HarvestTest, ConnectionClosedMidPostKeepsOnlyTheWholePosts)
{
    // Without a length, the body ends where the server closes; a post cut off before its
    // last separator is no post.
    const std::string dat = CodePage::EncodeCp932(CodePage::DecodeUtf8(Thread(3, {{2, HB + "=b"}, {3, HC + "=cut"}})));
    // The cut falls 28 bytes after HC starts, covering its 26 characters plus "=c". Post 3
    // therefore stops inside its body, before its separator and newline.
    const size_t cut = dat.find(HC) + 28;
    // No Content-Length is sent, so the body ends where the server closes.
    m_server.Serve("/board/dat/1234567890.dat", Reply("HTTP/1.0 200 OK\r\n\r\n" + dat.substr(0, cut)));
    m_prompts.textAnswers.push_back(wxString::FromUTF8(m_thread));
    wxCommandEvent event(wxEVT_MENU, ID_ADD_FROM_THREAD);
    m_frame->GetEventHandler()->ProcessEvent(event);

    ASSERT_EQ(m_prompts.asked.size(), 1u); // the address prompt, no error
    EXPECT_EQ(m_list->GetEntryCount(), 1);
    ASSERT_NE(Comment(HB), nullptr);
    EXPECT_EQ(*Comment(HB), L"b");
    EXPECT_EQ(Comment(HC), nullptr);
    // Only two posts were whole, so the next harvest starts at post 3 and will read the cut post
    // again.
    EXPECT_EQ(m_list->GetHarvestSettings().hashThreadUrl, wxString::FromUTF8(m_thread + "3-"));
}

TEST_F(HarvestTest, DatCutShortOfItsLengthIsAFailedFetch)
{
    // Its whole posts would be taken, and the next harvest would skip the rest.
    const std::string dat = CodePage::EncodeCp932(CodePage::DecodeUtf8(Thread(3, {{2, HB + "=b"}, {3, HC + "=c"}})));
    // The declared length is the whole dat, but the body stops just before HC; that mismatch is
    // what makes the fetch fail.
    m_server.Serve("/board/dat/1234567890.dat",
                   Reply("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(dat.size()) + "\r\n\r\n" +
                         dat.substr(0, dat.find(HC))));
    const wxString address = m_list->GetHarvestSettings().hashThreadUrl;
    m_prompts.textAnswers.push_back(wxString::FromUTF8(m_thread));
    wxCommandEvent event(wxEVT_MENU, ID_ADD_FROM_THREAD);
    m_frame->GetEventHandler()->ProcessEvent(event);

    ASSERT_EQ(m_prompts.asked.size(), 2u);
    EXPECT_EQ(m_prompts.asked[1].text, FetchError("受信が途中で切れました")) << m_prompts.asked[1].text.utf8_string();
    EXPECT_EQ(m_list->GetEntryCount(), 0);
    EXPECT_FALSE(m_list->IsModified());
    EXPECT_TRUE(m_list->GetHarvestSettings().hashThreadUrl == address) << "the remembered address moved on";
}

TEST_F(HarvestTest, ThreadImagesRegisteredOnceAndListedOnesKeepTheirComment)
{
    // Short byte strings served as image bodies; the explicit lengths keep the embedded nulls.
    const std::string png("\x89PNG\0\0\x01", 7), jpg("\xFF\xD8\0\xFF", 4);
    const std::string host = m_server.HostAndPort();
    m_server.Serve("/img/a.png", Reply(Ok(png)));
    m_server.Serve("/img/b.JPG", Reply(Ok(jpg)));
    ServeDat(Thread(250, {{2, "ttp://" + host + "/img/a.png"},
                          {5, "http://" + host + "/img/a.png <br> http://" + host + "/img/b.JPG"},
                          {7, "http://" + host + "/img/missing.gif http://" + host + "/img/c.txt"}}));
    const std::wstring jpgHash = NGHash::GetDataNGHash(jpg.data(), jpg.size());
    // The jpg is listed beforehand with comment "known" and the selection is cleared, so the
    // selected count afterwards covers only new rows.
    m_list->GetModel().MergeEntry(jpgHash, L"known");
    m_list->AppendEntryRows({jpgHash}, false);
    m_list->DeselectAllItems();

    EXPECT_TRUE(m_list->AddImagesFromThread(wxString::FromUTF8(m_thread)));
    const std::wstring pngHash = NGHash::GetDataNGHash(png.data(), png.size());
    ASSERT_NE(m_list->GetModel().FindComment(pngHash), nullptr);
    EXPECT_EQ(*m_list->GetModel().FindComment(pngHash), W("p://" + host + "/img/a.png"));
    EXPECT_EQ(*m_list->GetModel().FindComment(jpgHash), L"known");
    EXPECT_EQ(m_list->GetEntryCount(), 2);
    EXPECT_EQ(m_list->GetSelectedItemCount(), 1); // only the new image's row
    // "251-" is one past the thread's 250 posts.
    EXPECT_EQ(m_list->GetHarvestSettings().imageThreadUrl, wxString::FromUTF8(m_thread + "251-"));
}

// Images of today's hosts through Alt+G: a thread and images over TLS (the CA named in
// SSL_CERT_FILE), a plain host that moved to TLS, and the answers that are no image.
TEST_F(HarvestTest, ThreadImagesOverTlsAndThroughRedirects)
{
    std::string cert, key;
    ASSERT_TRUE(TestNet::MakeSelfSignedCert(m_dir, cert, key));
    TestNet::TestHttpServer tls(cert, key);
    ASSERT_TRUE(tls.Ok());
    const std::string tlsHost = tls.HostAndPort(), host = m_server.HostAndPort();
    const std::string png("\x89PNG\0\0\x03", 7), gif("GIF89a\0\x03", 8);
    const auto moved = [](const std::string& location)
    {
        // A 301 reply whose Location header is the given address.
        return Reply("HTTP/1.0 301 Moved Permanently\r\nLocation: " + location + "\r\n\r\n");
    };
    tls.Serve("/img/a.png", Reply(Ok(png)));
    tls.Serve("/img/b.gif", Reply(Ok(gif)));
    // A 200 answer whose body is HTML, not an image, so nothing is registered for it.
    tls.Serve("/img/removed.jpg", Reply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>削除</html>"));
    m_server.Serve("/img/b.gif", moved("https://" + tlsHost + "/img/b.gif"));
    // A redirect to itself, which never reaches an image.
    m_server.Serve("/img/loop.jpg", moved("http://" + host + "/img/loop.jpg"));
    m_server.Serve("/img/file.jpg", moved("file://" + m_dir + "/secret.jpg"));
    std::ofstream(m_dir + "/secret.jpg", std::ios::binary) << png << "secret";
    tls.Serve("/board/dat/1234567890.dat", Reply(Ok(CodePage::EncodeCp932(CodePage::DecodeUtf8(Thread(
                                               5, {{2, "ttps://" + tlsHost + "/img/a.png"},
                                                   {3, "ttp://" + host + "/img/b.gif"},
                                                   {4, "https://" + tlsHost + "/img/removed.jpg ttp://" + host +
                                                           "/img/loop.jpg ttp://" + host + "/img/file.jpg"}}))))));
    const std::string thread = "https://" + tlsHost + "/test/read.cgi/board/1234567890/";
    // Set only while the command runs and removed right after, so later tests see the self-signed
    // certificate as untrusted again.
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
    m_prompts.textAnswers.push_back(wxString::FromUTF8(thread));
    wxCommandEvent event(wxEVT_MENU, ID_ADD_IMAGES_FROM_THREAD);
    m_frame->GetEventHandler()->ProcessEvent(event);
    unsetenv("SSL_CERT_FILE");

    ASSERT_EQ(m_prompts.asked.size(), 1u); // the address prompt, no error
    EXPECT_EQ(m_list->GetEntryCount(), 2);
    const std::wstring pngHash = NGHash::GetDataNGHash(png.data(), png.size());
    const std::wstring gifHash = NGHash::GetDataNGHash(gif.data(), gif.size());
    ASSERT_NE(Comment(Narrow(pngHash)), nullptr);
    ASSERT_NE(Comment(Narrow(gifHash)), nullptr);
    // The file format keeps "p" + the address from "://" on, whatever the scheme.
    EXPECT_EQ(*Comment(Narrow(pngHash)), W("p://" + tlsHost + "/img/a.png"));
    // The gif's comment keeps the plain-host address from the post, not the TLS address it was
    // redirected to.
    EXPECT_EQ(*Comment(Narrow(gifHash)), W("p://" + host + "/img/b.gif"));
    EXPECT_TRUE(m_list->IsModified());
    EXPECT_EQ(m_list->GetHarvestSettings().imageThreadUrl, wxString::FromUTF8(thread + "6-"));
}

struct SelectionCase
{
    const char* name;
    int command;
};

// Ctrl+A, a harvest that adds one entry, Delete: only the new entry goes.
TEST_F(HarvestTest, AfterAHarvestOrPasteOnlyTheTouchedRowsAreSelected)
{
    const std::string host = m_server.HostAndPort();
    const std::string bmp("BM\0\x05", 4);
    const std::wstring bmpHash = NGHash::GetDataNGHash(bmp.data(), bmp.size());
    m_server.Serve("/new.bmp", Reply(Ok(bmp)));
    ServeDat(Thread(3, {{2, HC + "=new"}, {3, "ttp://" + host + "/new.bmp"}}));
    // One case per command that adds rows: a hash line, an image address in a thread, and an image
    // address on the clipboard.
    const SelectionCase cases[] = {{"add from thread", ID_ADD_FROM_THREAD},
                                   {"images from thread", ID_ADD_IMAGES_FROM_THREAD},
                                   {"paste", ID_PASTE}};
    for ( const SelectionCase& c : cases )
    {
        SCOPED_TRACE(c.name);
        // Each round starts from an empty list holding only HA and HB with comment "old".
        m_list->ClearList();
        for ( const std::string& hash : {HA, HB} )
        {
            m_list->MergeEntry(wxString::FromUTF8(hash), L"old");
            m_list->AppendEntryRows({W(hash)}, false);
        }
        if ( c.command == ID_PASTE )
            ASSERT_NO_FATAL_FAILURE(SetClipboardText(wxString::FromUTF8("見て ttp://" + host + "/new.bmp")));
        else
            m_prompts.textAnswers.push_back(
                wxString::FromUTF8(m_thread + (c.command == ID_ADD_FROM_THREAD ? "2" : "3")));
        // Select All runs first, so all three rows would stay selected unless the command replaced
        // the selection with just the touched row.
        for ( const int command : {int(ID_SELECT_ALL), c.command} )
        {
            wxCommandEvent event(wxEVT_MENU, command);
            m_frame->GetEventHandler()->ProcessEvent(event);
        }
        const std::wstring added = c.command == ID_ADD_FROM_THREAD ? W(HC) : bmpHash;
        ASSERT_EQ(m_list->GetEntryCount(), 3);
        EXPECT_EQ(m_list->GetSelectedItemCount(), 1);
        // The model's selection count must agree with the control's.
        EXPECT_EQ(m_list->GetModel().GetSelectedCount(), 1u);
        const long selected = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        ASSERT_GE(selected, 0);
        EXPECT_EQ(m_list->GetItemText(selected, 0), wxString(added));

        wxCommandEvent del(wxEVT_MENU, ID_DELETE);
        // Delete removes exactly the selection; HA and HB must survive it.
        m_frame->GetEventHandler()->ProcessEvent(del);
        EXPECT_EQ(m_list->GetEntryCount(), 2);
        EXPECT_NE(Comment(HA), nullptr);
        EXPECT_NE(Comment(HB), nullptr);
    }
}

TEST_F(HarvestTest, CancelEndsAStuckImageDownloadAndKeepsTheImagesBeforeIt)
{
    const std::string png("\x89PNG\0\0\x02", 7), gif("GIF89a\0\x02", 8);
    const std::string host = m_server.HostAndPort();
    m_server.Serve("/img/a.png", Reply(Ok(png)));
    // A byte every 4 s, each inside the 5 s wait for data.
    TestNet::Script stuck;
    stuck.m_chunks.push_back({0, "HTTP/1.0 200 OK\r\n\r\n"});
    // After the header come ten one-byte chunks, each sent 4000 ms after the last.
    for ( int i = 0; i < 10; ++i )
        stuck.m_chunks.push_back({4000, "x"});
    m_server.Serve("/img/stuck.jpg", stuck);
    m_server.Serve("/img/c.gif", Reply(Ok(gif)));
    ServeDat(Thread(20, {{2, "ttp://" + host + "/img/a.png"},
                         {3, "ttp://" + host + "/img/stuck.jpg"},
                         {4, "ttp://" + host + "/img/c.gif"}}));

    m_frame->Show(); // the dialogs appear only over a shown window
    // The stuck image is the second of the thread's three image addresses, so Cancel is pressed
    // while the message shows "(2/3)".
    CancelWhenStuck user(L"NG画像の取得", L"(2/3)");
    // Ticks every 20 ms, but Notify runs only when the dialog lets events through.
    user.Start(20);
    // Still reports success, because a.png was registered before the cancel.
    EXPECT_TRUE(m_list->AddImagesFromThread(wxString::FromUTF8(m_thread)));
    const Clock::time_point ended = Clock::now();
    user.Stop();

    ASSERT_TRUE(user.Pressed()) << "the download dialog never let the Cancel through";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - *user.Pressed());
    // Records the cancel-to-end time in the test report without making it a pass condition.
    RecordProperty("cancel_to_end_ms", static_cast<int>(took.count()));
    // The stuck image's first byte was due 4 s into its download: the Cancel was seen, and
    // the pass ended, while the server still held it back.
    EXPECT_LT(ended - *user.Seen(), std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::seconds(2));
    const std::wstring pngHash = NGHash::GetDataNGHash(png.data(), png.size());
    ASSERT_EQ(m_list->GetEntryCount(), 1);
    ASSERT_NE(m_list->GetModel().FindComment(pngHash), nullptr);
    EXPECT_EQ(*m_list->GetModel().FindComment(pngHash), W("p://" + host + "/img/a.png"));
    // No request for the third image may appear, because the pass must stop at the cancel.
    for ( const std::string& request : m_server.Requests() )
        EXPECT_EQ(request.find("/img/c.gif"), std::string::npos) << "fetched after the cancel";
    // Even after a cancel, the image address moves one past the 20 posts.
    EXPECT_EQ(m_list->GetHarvestSettings().imageThreadUrl, wxString::FromUTF8(m_thread + "21-"));
}

TEST_F(HarvestTest, DatPathsThatAreNoFilesAreRefusedAtOnce)
{
    const std::string hashLine = Post(HA + "=a");
    // A named pipe whose writer would supply one hash line; opening it for reading blocks until a
    // writer comes.
    const StuckFifo fifo(m_dir + "/fifo.dat", hashLine);
    ASSERT_TRUE(fifo.Made());
    // HB is saved beforehand, so a refused path must leave the count at 1 and IsModified false.
    m_list->MergeEntry(wxString::FromUTF8(HB), L"b");
    m_list->AppendEntryRows({W(HB)}, false);
    m_list->MarkSaved();
    // A FIFO, an endless device and a directory: none is a regular file, and each must be refused
    // for both hash lines and images.
    for ( const std::string& path : {m_dir + "/fifo.dat", std::string("/dev/zero"), m_dir} )
    {
        SCOPED_TRACE(path);
        for ( const bool images : {false, true} )
        {
            m_prompts.asked.clear();
            const wxString datPath = wxString::FromUTF8(path);
            EXPECT_FALSE(images ? m_list->ApplyDatFileImages(datPath, "", RequestAction::Add)
                                : m_list->ApplyDatFile(datPath, "", RequestAction::Add));
            ASSERT_EQ(m_prompts.asked.size(), 1u);
            EXPECT_EQ(m_prompts.asked[0].text, wxString(L"空ｋ・・・datが読めません・・・ (´･ω･｀)\n"));
            EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"エラー"));
            EXPECT_EQ(m_list->GetEntryCount(), 1);
            EXPECT_FALSE(m_list->IsModified());
        }
    }
    EXPECT_FALSE(fifo.WriterWasNeeded()) << "opening the FIFO waited for a writer";
}

TEST_F(HarvestTest, DatFileAddThenDelete)
{
    const std::string dat = Thread(8, {{5, HA + "=a"}, {6, HB + "=b"}, {7, HC + "=c"}});
    const std::string path = DatFile(dat);
    // Posts 5 and 6 hold HA and HB, so the range "5-6" adds exactly those two and selects them.
    EXPECT_TRUE(m_list->ApplyDatFile(wxString::FromUTF8(path), "5-6", RequestAction::Add));
    EXPECT_EQ(m_list->GetEntryCount(), 2);
    EXPECT_EQ(m_list->GetSelectedItemCount(), 2);
    EXPECT_TRUE(m_list->IsModified());

    m_list->MarkSaved();
    // Posts 1 and 2 are plain "hello" posts, so nothing is added, false is returned and the saved
    // state stays clean.
    EXPECT_FALSE(m_list->ApplyDatFile(wxString::FromUTF8(path), "1-2", RequestAction::Add)); // no hash line there
    EXPECT_FALSE(m_list->IsModified());

    // Post 6 removes HB, while HC in post 7 was never listed; that leaves one entry and one row.
    EXPECT_TRUE(m_list->ApplyDatFile(wxString::FromUTF8(path), "6-7", RequestAction::Delete));
    EXPECT_EQ(m_list->GetEntryCount(), 1);
    EXPECT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(Comment(HB), nullptr);
    EXPECT_TRUE(m_list->IsModified());

    m_prompts.asked.clear();
    // A missing file gets the same unreadable-dat message as the non-file paths.
    EXPECT_FALSE(m_list->ApplyDatFile(wxString::FromUTF8(m_dir + "/none.dat"), "", RequestAction::Add));
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].text, wxString(L"空ｋ・・・datが読めません・・・ (´･ω･｀)\n"));
}

TEST_F(HarvestTest, DatFileImagesAddThenDelete)
{
    const std::string gif("GIF89a\0", 7);
    const std::string host = m_server.HostAndPort();
    m_server.Serve("/x.gif", Reply(Ok(gif)));
    // Post 2 names the same gif twice, so a single entry is expected.
    const std::string path = DatFile(Thread(3, {{2, "http://" + host + "/x.gif http://" + host + "/x.gif"}}));
    const std::wstring hash = NGHash::GetDataNGHash(gif.data(), gif.size());

    // An empty range still reaches post 2.
    EXPECT_TRUE(m_list->ApplyDatFileImages(wxString::FromUTF8(path), "", RequestAction::Add));
    ASSERT_EQ(m_list->GetEntryCount(), 1);
    EXPECT_EQ(*m_list->GetModel().FindComment(hash), W("p://" + host + "/x.gif"));
    EXPECT_EQ(m_list->GetSelectedItemCount(), 1);

    // Deleting by post 2's image removes the entry together with its row.
    EXPECT_TRUE(m_list->ApplyDatFileImages(wxString::FromUTF8(path), "2", RequestAction::Delete));
    EXPECT_EQ(m_list->GetEntryCount(), 0);
    EXPECT_EQ(m_list->GetItemCount(), 0);
}

TEST_F(HarvestTest, PastedImageAddressesRegisterNewImagesOnly)
{
    const std::string bmp("BM\0\0", 4);
    m_server.Serve("/p.bmp", Reply(Ok(bmp)));
    const std::string text = "look: http://" + m_server.HostAndPort() + "/p.bmp\r\n";
    // The address is found inside surrounding text and before the CRLF.
    EXPECT_TRUE(m_list->PasteImages(text));
    EXPECT_EQ(m_list->GetEntryCount(), 1);
    EXPECT_FALSE(m_list->PasteImages(text)); // already listed
    // Text with no address adds nothing and returns false.
    EXPECT_FALSE(m_list->PasteImages("nothing here"));
}

} // namespace
