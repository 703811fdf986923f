// Images from today's hosts, the way users reach them: a browser's image request to the real
// program (a hidden run) and Alt+G in its window, against local servers over TLS whose CA the
// test makes and names in SSL_CERT_FILE.
#include "tests/e2e/BrowserRun.h"
#include "tests/net/TestHttpServer.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace
{

using E2E::Process;
using E2E::WaitFor;
using Entries = std::map<std::string, std::string>;

// Bound for RunToEnd and for the Cancel loop; only a run that hangs ever reaches it.
constexpr auto kRunLimit = 30s;
// Bound for windows to show and for the test's own waits; WaitWindow uses it unless given a
// shorter limit.
constexpr auto kShowLimit = 30s;

// Key of the one entry SetUp writes before each test; every expected list below starts with it, so
// a run that drops existing lines fails.
const std::string HA(26, 'A');
// WaitWindow matches this as a title prefix, while the Cancel test looks for it as a whole title
// among the mapped windows.
const std::string kDialogTitle = "NG画像の取得";

// The explicit length of 20 keeps the embedded NUL bytes, where the const char* constructor would
// stop at the first one; HashOf must see exactly the bytes the server sends.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-e2e", 20);
// Same for the 14-byte GIF body, which also holds NULs.
const std::string kGif("GIF89a\x01\0\x01\0-e2e", 14);

// Expected list key for served bytes: the program's own hash over the body, made into a UTF-8
// std::string so it compares with the keys of Entries.
std::string HashOf(const std::string& bytes)
{
    return CodePage::EncodeUtf8(NGHash::GetDataNGHash(bytes.data(), bytes.size()));
}

// A one-shot HTTP/1.0 301 whose Location is used as given, so it can point to another host, back
// at itself or to another scheme.
TestNet::Script Moved(const std::string& location)
{
    return TestNet::Reply("HTTP/1.0 301 Moved Permanently\r\nLocation: " + location + "\r\n\r\n");
}

// Adds to BrowserRunTest a TLS server built on a self-signed certificate made per test, and a
// plain server; StartTrusting starts children that trust that certificate through SSL_CERT_FILE.
class ImageRunTest : public E2E::BrowserRunTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BrowserRunTest::SetUp());
        // The certificate must exist before the TLS server is built from it and before any child
        // names it.
        ASSERT_TRUE(TestNet::MakeSelfSignedCert(m_scratch.Path(), m_cert, m_key));
        m_tls = std::make_unique<TestNet::TestHttpServer>(m_cert, m_key);
        ASSERT_TRUE(m_tls->Ok());
        ASSERT_TRUE(m_plain.Ok());
        // Seeds the list so each test can check that registered images come on top of existing
        // lines.
        E2E::WriteList(m_listFile, {{HA, "既存"}});
        WriteSettings("");
    }

    // The program as the browser or the user starts it, trusting the test's CA only.
    Process& StartTrusting(const std::vector<std::string>& args)
    {
        Process::Options options;
        options.args = {TOLVANE_EXE};
        options.args.insert(options.args.end(), args.begin(), args.end());
        // Config and runtime folder point into this test's own folders, and SSL_CERT_FILE names
        // the test's certificate.
        options.env = {{"TOLVANE_CONFIG", m_scratch.Path() + "/tolvane.ini"},
                       {"XDG_RUNTIME_DIR", m_run},
                       {"SSL_CERT_FILE", m_cert}};
        // Removing SSL_CERT_DIR and every proxy variable leaves SSL_CERT_FILE as the only trust
        // source and sends requests straight to the local servers.
        options.unsetEnv = {"SSL_CERT_DIR", "http_proxy", "https_proxy", "HTTP_PROXY",
                            "HTTPS_PROXY",  "all_proxy",  "ALL_PROXY"};
        // The index comes from the child count, e.g. the first child logs to child-0.log.
        options.logPath = m_scratch.Path() + "/child-" + std::to_string(m_children.size()) + ".log";
        m_logs.push_back(options.logPath);
        // The unique_ptr keeps each Process at a fixed address, so the returned reference stays
        // valid when m_children grows.
        m_children.push_back(std::make_unique<Process>(options));
        EXPECT_TRUE(m_children.back()->Started());
        return *m_children.back();
    }

    // e.g. ImageRequest("") gives "--add:image:<browser folder>:<dat path>/".
    std::string ImageRequest(const std::string& rest) { return "--add:image:" + m_browser + ":" + m_dat + "/" + rest; }

    std::optional<int> RunToEnd(Process& child)
    {
        // Polling the desktop while waiting records window maps for MappedTitles; an empty result
        // means the child did not end within kRunLimit.
        return child.Wait(kRunLimit, [this] { m_desktop.Poll(); });
    }

    // A mapped window of pid whose title starts with prefix, or 0.
    uint32_t WaitWindow(Process& child, const std::string& prefix, std::chrono::milliseconds limit = kShowLimit)
    {
        // Stays 0 when the child exits first or the limit passes.
        uint32_t found = 0;
        WaitFor(
            [&]
            {
                for ( uint32_t window : m_desktop.VisibleWindowsOf(child.Pid()) )
                    if ( m_desktop.Title(window).rfind(prefix, 0) == 0 )
                        found = window;
                // Stopping when the child has exited keeps a crashed run from costing the whole
                // limit.
                return found != 0 || !child.Running();
            },
            limit);
        return found;
    }

    // The titles of every window mapped so far, as read when each was seen.
    std::vector<std::string> MappedTitles()
    {
        // Map events include windows already closed, so a window shown only briefly still counts.
        std::vector<std::string> titles;
        for ( const E2E::MapEvent& map : m_desktop.Maps() )
            titles.push_back(map.title);
        return titles;
    }

    std::string m_cert, m_key;
    // Built in SetUp, only after the certificate it needs exists.
    std::unique_ptr<TestNet::TestHttpServer> m_tls;
    TestNet::TestHttpServer m_plain;
};

// One image over TLS, one from a plain host that moved to TLS; a host's error page, a
// redirect loop and a redirect to a local file register nothing.
void ServeTodaysHosts(TestNet::TestHttpServer& tls, TestNet::TestHttpServer& plain)
{
    const std::string tlsHost = tls.HostAndPort(), plainHost = plain.HostAndPort();
    tls.Serve("/img/a.png", TestNet::Reply(TestNet::Ok(kPng)));
    tls.Serve("/img/b.gif", TestNet::Reply(TestNet::Ok(kGif)));
    // A 200 reply with an HTML body: the expected list shows that nothing is registered for it.
    tls.Serve(
        "/img/removed.jpg",
        TestNet::Reply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>この画像は削除されました</html>"));
    // The GIF's bytes come over TLS, yet the expected list records it under the plain address it
    // was posted with.
    plain.Serve("/img/b.gif", Moved("https://" + tlsHost + "/img/b.gif"));
    // Points at itself, so following it never ends.
    plain.Serve("/img/loop.jpg", Moved("http://" + plainHost + "/img/loop.jpg"));
    // A redirect into the local file system, which the expected list shows adds nothing.
    plain.Serve("/img/file.jpg", Moved("file:///etc/passwd"));
}

std::string TodaysPosts(const std::string& tlsHost, const std::string& plainHost)
{
    return E2E::DatPost("画像スレ", "e2e images") + E2E::DatPost("ttps://" + tlsHost + "/img/a.png") +
           E2E::DatPost("移転 ttp://" + plainHost + "/img/b.gif") +
           E2E::DatPost("https://" + tlsHost + "/img/removed.jpg<br>ttp://" + plainHost + "/img/loop.jpg<br>" +
                        "ttp://" + plainHost + "/img/file.jpg");
}

TEST_F(ImageRunTest, BrowserImageRequestOverTlsAndThroughRedirects)
{
    ServeTodaysHosts(*m_tls, m_plain);
    const std::string tlsHost = m_tls->HostAndPort(), plainHost = m_plain.HostAndPort();
    E2E::WriteBytes(m_dat, E2E::Cp932(TodaysPosts(tlsHost, plainHost)));

    Process& add = StartTrusting({ImageRequest("")});
    EXPECT_EQ(RunToEnd(add), 0);
    EXPECT_EQ(E2E::ReadList(m_listFile), (Entries{{HA, "既存"},
                                                  {HashOf(kPng), "p://" + tlsHost + "/img/a.png"},
                                                  {HashOf(kGif), "p://" + plainHost + "/img/b.gif"}}));
    // A hidden run must never map a window whose title starts with "Tolvane".
    for ( const std::string& title : MappedTitles() )
        EXPECT_EQ(title.rfind("Tolvane", 0), std::string::npos) << "the main window of a hidden run was shown";
}

TEST_F(ImageRunTest, HiddenRunShowsTheDownloadAloneAndCancelKeepsWhatCame)
{
    const std::string host = m_plain.HostAndPort();
    m_plain.Serve("/img/a.png", TestNet::Reply(TestNet::Ok(kPng)));
    // A byte every 4 s: inside every wait for data, so only Cancel ends it soon.
    TestNet::Script stuck;
    stuck.m_chunks.push_back({0, "HTTP/1.0 200 OK\r\n\r\n"});
    // Ten bytes at 4 s each keep the reply open about 40 s, longer than kRunLimit, so the run ends
    // in time only through Cancel.
    for ( int i = 0; i < 10; ++i )
        stuck.m_chunks.push_back({4000, "x"});
    m_plain.Serve("/img/stuck.jpg", stuck);
    // Posted after the stuck image; a request for it after Cancel fails the test.
    m_plain.Serve("/img/c.gif", TestNet::Reply(TestNet::Ok(kGif)));
    E2E::WriteBytes(m_dat, E2E::Cp932(E2E::DatPost("slow", "e2e slow") + E2E::DatPost("ttp://" + host + "/img/a.png") +
                                      E2E::DatPost("ttp://" + host + "/img/stuck.jpg") +
                                      E2E::DatPost("ttp://" + host + "/img/c.gif")));

    Process& add = StartTrusting({ImageRequest("")});
    const uint32_t dialog = WaitWindow(add, kDialogTitle);
    ASSERT_NE(dialog, 0u) << "the download dialog never showed";
    // Cancel once the stuck image is on its way.
    ASSERT_TRUE(WaitFor(
        [&]
        {
            for ( const std::string& request : m_plain.Requests() )
                if ( request.find("/img/stuck.jpg") != std::string::npos )
                    return true;
            return false;
        },
        kShowLimit));
    // Escape is the dialog's Cancel button; keys typed before GTK has the focus are lost.
    EXPECT_TRUE(WaitFor(
        [&]
        {
            m_desktop.SendKeys(dialog, "Escape");
            // Each try sends Escape and waits up to 1 s for the exit; the 0ms pause is enough
            // because that wait already paces the tries.
            return add.Wait(1s, [this] { m_desktop.Poll(); }).has_value();
        },
        kRunLimit, 0ms))
        << "Cancel did not end the hidden run";
    // The child has ended by now, so this only reads its status: Cancel must end the run with 0.
    EXPECT_EQ(RunToEnd(add), 0);

    // a.png finished before Cancel and stays registered; the half-received stuck.jpg adds nothing.
    EXPECT_EQ(E2E::ReadList(m_listFile), (Entries{{HA, "既存"}, {HashOf(kPng), "p://" + host + "/img/a.png"}}));
    for ( const std::string& request : m_plain.Requests() )
        EXPECT_EQ(request.find("/img/c.gif"), std::string::npos) << "fetched after the cancel";
    const std::vector<std::string> titles = MappedTitles();
    // The download dialog itself was shown, even though the main window never was.
    EXPECT_NE(std::find(titles.begin(), titles.end(), kDialogTitle), titles.end());
    for ( const std::string& title : titles )
        EXPECT_EQ(title.rfind("Tolvane", 0), std::string::npos) << "the main window of a hidden run was shown";
}

TEST_F(ImageRunTest, AltGHarvestsImagesOverTlsAndThroughRedirects)
{
    ServeTodaysHosts(*m_tls, m_plain);
    const std::string tlsHost = m_tls->HostAndPort(), plainHost = m_plain.HostAndPort();
    // The TLS host serves the thread's dat at this path; the test expects the program to reach it
    // from the read.cgi address below.
    m_tls->Serve("/board/dat/1234567890.dat", TestNet::Reply(TestNet::Ok(E2E::Cp932(TodaysPosts(tlsHost, plainHost)))));
    const std::string thread = "https://" + tlsHost + "/test/read.cgi/board/1234567890/";
    // The address the prompt proposes, so the user only confirms it.
    E2E::WriteBytes(m_scratch.Path() + "/tolvane.ini", "NGImageThreadURL=" + thread + "\n");

    // Opening the list file directly shows the main window, unlike the hidden run.
    Process& window = StartTrusting({m_listFile});
    const uint32_t main = WaitWindow(window, "Tolvane - ");
    ASSERT_NE(main, 0u);
    uint32_t prompt = 0;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            // Alt+G is sent again after each 3 s without a prompt, since keys sent before GTK has
            // the focus are lost.
            m_desktop.SendKeys(main, "alt+g");
            prompt = WaitWindow(window, "２ちゃんねるのスレから画像を取得", 3s);
            return prompt != 0;
        },
        kShowLimit, 0ms));
    ASSERT_TRUE(WaitFor(
        [&]
        {
            // Return accepts the proposed address; the "(更新)" mark in the title shows that entries
            // were added but not yet saved.
            m_desktop.SendKeys(prompt, "Return");
            return WaitFor([&] { return m_desktop.Title(main) == "Tolvane - NGFiles.txt(更新)"; }, 3s);
        },
        kShowLimit, 0ms))
        << m_desktop.Title(main);

    // The file before saving; Ctrl+S is repeated until its bytes differ.
    const std::string before = E2E::ReadBytes(m_listFile);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            m_desktop.SendKeys(main, "ctrl+s");
            return WaitFor([&] { return E2E::ReadBytes(m_listFile) != before; }, 2s);
        },
        kShowLimit, 0ms));
    // The same three entries as the browser request gives: both ways register identical results.
    EXPECT_EQ(E2E::ReadList(m_listFile), (Entries{{HA, "既存"},
                                                  {HashOf(kPng), "p://" + tlsHost + "/img/a.png"},
                                                  {HashOf(kGif), "p://" + plainHost + "/img/b.gif"}}));
}

} // namespace
