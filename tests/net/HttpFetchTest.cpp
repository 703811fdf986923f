/*
 * Tests Http::Fetch, which builds a dat request from host, path and limits, and Http::GetUrl,
 * which downloads an image from a whole address. Both run against a scripted local server that
 * records every raw request it gets. Each case serves a Script of timed chunks, fetches it, and
 * compares the outcome and status (folded into Came by Of), the body and the request text. Small
 * helpers build requests and paced answers, and a recording progress object can answer cancel
 * after a set number of calls. The HTTPS cases give the server a self-made certificate and trust
 * it through SSL_CERT_FILE or SSL_CERT_DIR.
 */
#include "net/HttpFetch.h"
#include "tests/net/TestHttpServer.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

using TestNet::Chunk;
using TestNet::Ok;
using TestNet::Reply;
using TestNet::Script;
using TestNet::TestHttpServer;

namespace
{

using Clock = std::chrono::steady_clock;
using Http::FetchResult;

// What a fetch came to, in one value a table can hold: the outcome and the status.
struct Came
{
    // Has no default, so every Came names its outcome.
    FetchResult::Outcome outcome;
    int status = 0;
    // The defaulted comparison lets EXPECT_EQ compare whole Came values, and PrintTo shows them
    // when they differ.
    bool operator==(const Came&) const = default;
};

// Status stays at its default of 0, the value Of gives every failure.
const Came kFailed{FetchResult::Outcome::Failed};
const Came kCancelled{FetchResult::Outcome::Cancelled};

Came Answered(int status)
{
    return {FetchResult::Outcome::Status, status};
}

// A failed image keeps the status that failed it; that is told by its failure, not here.
Came Of(const FetchResult& result)
{
    // A 404 that fails an image folds to {Failed, 0}, which equals kFailed. Table cases therefore
    // never have to name the status of a failure.
    return {result.outcome, result.outcome == FetchResult::Outcome::Failed ? 0 : result.status};
}

void PrintTo(const Came& came, std::ostream* os)
{
    // Indexed by the outcome's integer value, so this order has to follow the declaration order of
    // FetchResult::Outcome.
    static const char* const names[] = {"Failed", "Cancelled", "Status"};
    *os << names[static_cast<int>(came.outcome)] << " " << came.status;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Records every progress call; answers "cancel" once m_allow calls have been answered.
struct Recorder : Http::FetchProgress
{
    struct Call
    {
        bool m_update;
        int m_value;
        std::wstring m_msg;
    };
    std::vector<Call> m_calls;
    int m_allow = -1; // -1: never cancel

    // Counts the call just recorded. With m_allow 2, calls 1 and 2 answer true and call 3 answers
    // false, which is cancel.
    bool Answer() { return m_allow < 0 || static_cast<int>(m_calls.size()) <= m_allow; }
    bool Pulse(const std::wstring& msg) override
    {
        m_calls.push_back({false, 0, msg});
        return Answer();
    }
    bool Update(int value, const std::wstring& msg) override
    {
        m_calls.push_back({true, value, msg});
        return Answer();
    }
};

const std::wstring kLabel = L"スレ取得中";

// waitMs goes into options.limits. A null dlg means no progress reports are made.
Http::FetchRequest Request(const std::string& hostAndPort, const std::string& path, int limitKiB = 1024,
                           int waitMs = Http::kFetchWaitMs, Http::FetchProgress* dlg = nullptr, bool https = false)
{
    Http::FetchRequest request;
    request.hostAndPort = hostAndPort;
    request.path = path;
    request.https = https;
    request.limitKiB = limitKiB;
    request.options.limits.waitMs = waitMs;
    request.label = kLabel;
    request.progress = dlg;
    return request;
}

// A body split into pieces sent delayMs apart after the header block.
Script Trickle(const std::string& header, const std::string& body, int pieces, int delayMs)
{
    Script s;
    s.m_chunks.push_back({0, header});
    // Integer division; the last piece takes the remainder. For example, 10 bytes in 3 pieces
    // become 3, 3 and 4 bytes.
    const size_t step = body.size() / static_cast<size_t>(pieces);
    for ( int i = 0; i < pieces; ++i )
    {
        const size_t from = static_cast<size_t>(i) * step;
        const size_t len = i + 1 == pieces ? body.size() - from : step;
        s.m_chunks.push_back({delayMs, body.substr(from, len)});
    }
    return s;
}

class FetchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Whatever the machine's proxy settings, these requests must reach the local server.
        ::setenv("NO_PROXY", "*", 1);
        ASSERT_TRUE(m_server.Ok());
    }

    FetchResult Get(const std::string& path, int limitKiB = 1024, int waitMs = Http::kFetchWaitMs,
                    Http::FetchProgress* dlg = nullptr)
    {
        // Every fetch through this helper goes to the fixture's own server.
        return Http::Fetch(Request(m_server.HostAndPort(), path, limitKiB, waitMs, dlg));
    }

    TestHttpServer m_server;
};

// The request text is compared byte for byte, so any change to the header lines Fetch sends breaks
// this test.
TEST_F(FetchTest, SendsExactlyTheFourRequestLines)
{
    m_server.Serve("/news4vip/dat/1234567890.dat", Reply(Ok("x")));
    ASSERT_TRUE(Get("/news4vip/dat/1234567890.dat").Ok());
    const std::vector<std::string> requests = m_server.Requests();
    ASSERT_EQ(1u, requests.size());
    // The port never goes into Host, and libcurl adds no header of its own.
    EXPECT_EQ("GET /news4vip/dat/1234567890.dat HTTP/1.0\r\n"
              "Host: 127.0.0.1\r\n"
              "User-Agent: Monazilla/1.00\r\n"
              "Connection: close\r\n"
              "\r\n",
              requests[0]);
}

// The update of a list's sources asks for parts and for changes: its lines follow the usual
// four, a part comes back with its body, and the answer's header fields can be read.
TEST_F(FetchTest, ExtraHeaderLinesAndPartialAnswers)
{
    m_server.Serve("/b/dat/1.dat",
                   Reply("HTTP/1.0 206 Partial Content\r\nETag: \"abc\"\r\nContent-Range: bytes 9-10/11\r\n\r\n\nx"));
    Http::FetchRequest request = Request(m_server.HostAndPort(), "/b/dat/1.dat", 1024, Http::kFetchWaitMs, nullptr);
    // These lines go after the usual four, in the order given here.
    request.extraHeaders = {"Range: bytes=9-", "If-None-Match: \"abc\""};
    const FetchResult part = Http::Fetch(request);
    EXPECT_EQ(FetchResult::Outcome::Status, part.outcome);
    EXPECT_EQ(206, part.status);
    EXPECT_EQ("\nx", part.body);
    // Asked for in lower case yet found, so field names match without regard to letter case. A
    // field the answer lacks gives an empty string.
    EXPECT_EQ("\"abc\"", part.Field("etag"));
    EXPECT_EQ("", part.Field("Last-Modified"));
    ASSERT_EQ(1u, m_server.Requests().size());
    EXPECT_EQ("GET /b/dat/1.dat HTTP/1.0\r\n"
              "Host: 127.0.0.1\r\n"
              "User-Agent: Monazilla/1.00\r\n"
              "Connection: close\r\n"
              "Range: bytes=9-\r\n"
              "If-None-Match: \"abc\"\r\n"
              "\r\n",
              m_server.Requests()[0]);

    // A line that would forge others, or that has no field name, is never sent.
    for ( const std::string& bad :
          {std::string("Range: bytes=0-\r\nX-Evil: 1"), std::string("NoColon"), std::string(": empty name")} )
    {
        request.extraHeaders = {bad};
        EXPECT_EQ(FetchResult::Outcome::Failed, Http::Fetch(request).outcome) << bad;
    }
    // Still only the one request from above, so each rejected line failed before anything reached
    // the server.
    EXPECT_EQ(1u, m_server.Requests().size());
}

TEST_F(FetchTest, PathIsSentAsWritten)
{
    // Each path must reach the server exactly as written: not normalised, not percent-encoded, and
    // with any query or fragment left in place.
    const std::vector<std::string> paths = {
        "/a/../b/./c.dat",
        "/img.cgi?x=1&y=2",
        "/p%7e%zz",
        "/frag#part",
        "//double",
        // libcurl would percent-encode these in a URL; they go out as a raw request target.
        "/\x82\xa0\x82\xa2.jpg",
        "/sp ace",
        "/q?x y#z",
    };
    for ( const std::string& path : paths )
    {
        SCOPED_TRACE(path);
        m_server.Serve(path, Reply(Ok("body of " + path)));
        const FetchResult result = Get(path);
        EXPECT_TRUE(result.Ok());
        EXPECT_EQ("body of " + path, result.body);
        ASSERT_FALSE(m_server.Requests().empty());
        // rfind with position 0 returns 0 only when the request starts with that line.
        EXPECT_EQ(0u, m_server.Requests().back().rfind("GET " + path + " HTTP/1.0\r\n", 0))
            << m_server.Requests().back();
    }
}

TEST_F(FetchTest, ResultFollowsTheStatusLine)
{
    // The length is given so the embedded zero bytes stay in the body.
    const std::string image("GIF89a\0\0\x01\0;\0tail", 17);
    struct Case
    {
        const char* m_name;
        std::string m_response;
        Came m_result;
        std::string m_body;
        std::string m_statusText;
    };
    // A 3xx or 4xx keeps its status but gives no body. A 200 fails when its status line is
    // malformed, it has no body, or the body falls short of Content-Length; bytes past
    // Content-Length are dropped.
    const std::vector<Case> cases = {
        {"body with zero bytes", Ok(image), Answered(200), image, "200 OK"},
        {"HTTP/1.1 answer", "HTTP/1.1 200 OK\r\nServer: t\r\n\r\nabc", Answered(200), "abc", "200 OK"},
        {"not found", "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html>gone</html>", Answered(404), "",
         "404 Not Found"},
        {"redirect not followed", "HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\n", Answered(302), "", "302 Found"},
        {"not modified", "HTTP/1.0 304 Not Modified\r\n\r\n", Answered(304), "", "304 Not Modified"},
        // The part asked for (a thread's new posts) comes with its answer.
        {"partial content", "HTTP/1.0 206 Partial Content\r\n\r\nxyz", Answered(206), "xyz", "206 Partial Content"},
        {"no reason phrase", "HTTP/1.0 200\r\n\r\nabc", kFailed, "", ""},
        {"empty body", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", kFailed, "", ""},
        {"status 000", "HTTP/1.0 000 Zero\r\n\r\nabc", kFailed, "", ""},
        {"no status line", "Server: t\r\n\r\nabc", kFailed, "", ""},
        {"header block never ends", "HTTP/1.0 200 OK\r\nServer: t\r\n", kFailed, "", ""},
        {"nothing at all", "", kFailed, "", ""},
        // A body cut short would be hashed or parsed as something the server never sent.
        {"shorter than announced", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort", kFailed, "", ""},
        {"longer than announced", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello, and more", Answered(200), "hello",
         "200 OK"},
        // Interim answers go before the final one, which alone counts.
        {"interim answers first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\nContent-Length: 1\r\n\r\n"
         "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc",
         Answered(200), "abc", "200 OK"},
        {"interim answer before a refusal", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 403 Forbidden\r\n\r\n<html>",
         Answered(403), "", "403 Forbidden"},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_name);
        // &c - cases.data() is the case's index, so each case gets a path of its own and no
        // earlier Serve is overwritten.
        const std::string path = "/case" + std::to_string(&c - cases.data());
        m_server.Serve(path, Reply(c.m_response));
        const FetchResult result = Get(path);
        EXPECT_EQ(c.m_result, Of(result));
        EXPECT_EQ(c.m_body, result.body);
        EXPECT_EQ(c.m_statusText, result.statusText);
    }
    // The redirect target was never asked for.
    for ( const std::string& request : m_server.Requests() )
        EXPECT_EQ(std::string::npos, request.find("/elsewhere"));
}

TEST_F(FetchTest, BodyBrokenOffIsNoAnswer)
{
    // Seen with a web server whose worker died mid-image: the client gets part, then a reset.
    const auto brokenOff = [](const std::string& header)
    {
        Script s;
        // The header and "part" go at once, " more" 100 ms later, and then the connection is reset
        // rather than closed.
        s.m_chunks = {{0, header + "part"}, {100, " more"}};
        s.m_reset = true;
        return s;
    };
    struct Case
    {
        const char* m_name;
        Script m_script;
        Came m_result;
        std::string m_body;
    };
    // Only an answer whose announced length ("part more", 9 bytes) fully arrived before the reset
    // counts. A body with no length, or one cut short, fails.
    const std::vector<Case> cases = {
        {"no Content-Length", brokenOff("HTTP/1.0 200 OK\r\n\r\n"), kFailed, ""},
        {"short of its Content-Length", brokenOff("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n"), kFailed, ""},
        {"after its Content-Length", brokenOff("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n"), Answered(200),
         "part more"},
        {"closed short of its Content-Length", Reply("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npart"), kFailed,
         ""},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_name);
        const std::string path = "/cut" + std::to_string(&c - cases.data()) + ".jpg";
        m_server.Serve(path, c.m_script);
        const FetchResult dat = Get(path);
        EXPECT_EQ(c.m_result, Of(dat));
        EXPECT_EQ(c.m_body, dat.body);
        // The same script through GetUrl, so the dat path and the image path must agree on every
        // case.
        const FetchResult image = Http::GetUrl("http://" + m_server.HostAndPort() + path);
        EXPECT_EQ(c.m_result, Of(image));
        EXPECT_EQ(c.m_body, image.body);
    }
}

TEST_F(FetchTest, CompressedBodiesAreDecodedThoughNoneWasAskedFor)
{
    const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\x48"
                           "\xca\x4f\xa9\x04\x00\xb7\xb4\xfb\x38\x0f\x00\x00\x00",
                           35);
    const std::string deflate("\x78\x9c\x4b\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\x48\xca\x4f\xa9\x04\x00\x31\x03"
                              "\x06\x04",
                              23);
    // 40 bytes that unpack to 4096.
    const std::string bomb("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x01\x0d\x00\x00\x00\xc2\xa0\xac\xef\x5f"
                           "\xc2\x1e\x0e\x28\x00\x00\x00\xe0\xdd\x00\x73\xdc\x99\x9c\x00\x10\x00\x00",
                           40);
    const std::string plain = "compressed body";
    // Its check sum does not match what it unpacks to.
    std::string badCheck = gzip;
    badCheck[28] = static_cast<char>(badCheck[28] ^ 0x01);
    struct Case
    {
        const char* m_coding;
        std::string m_body;
        Came m_result;
        std::string m_decoded;
        int m_limitKiB = 1024;
    };
    // Coding names match in any letter case, and x-gzip is taken as gzip. An unknown coding fails,
    // as does a stream that will not unpack or fails its check.
    const std::vector<Case> cases = {
        {"gzip", gzip, Answered(200), plain},
        {"x-gzip", gzip, Answered(200), plain},
        {"GZIP", gzip, Answered(200), plain},
        {"deflate", deflate, Answered(200), plain},
        {"identity", plain, Answered(200), plain},
        {"compress", gzip, kFailed, ""},
        {"x-tolvane", plain, kFailed, ""},
        {"gzip", badCheck, kFailed, ""},
        {"deflate", "\x78\x9c" + plain, kFailed, ""},
        // The limit holds what the body unpacks to.
        {"gzip", bomb, kFailed, "", 1},
        {"gzip", bomb, Answered(200), std::string(4096, 'a'), 5},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(std::string(c.m_coding) + " " + std::to_string(&c - cases.data()));
        const std::string path = "/coded" + std::to_string(&c - cases.data()) + ".jpg";
        m_server.Serve(
            path, Reply("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Encoding: " + std::string(c.m_coding) +
                        "\r\nContent-Length: " + std::to_string(c.m_body.size()) + "\r\n\r\n" + c.m_body));
        const FetchResult dat = Get(path, c.m_limitKiB);
        EXPECT_EQ(c.m_result, Of(dat));
        EXPECT_EQ(c.m_decoded, dat.body);
        // GetUrl takes no limit here, so only the cases with the default limit are repeated
        // through it.
        if ( c.m_limitKiB == 1024 )
        {
            const FetchResult image = Http::GetUrl("http://" + m_server.HostAndPort() + path);
            EXPECT_EQ(c.m_result, Of(image));
            EXPECT_EQ(c.m_decoded, image.body);
        }
    }
    // Decoding asks for nothing: the request stays as the boards expect it.
    for ( const std::string& request : m_server.Requests() )
        EXPECT_EQ(std::string::npos, request.find("Accept-Encoding")) << request;
}

TEST_F(FetchTest, SizeLimitCountsHeadersAndBody)
{
    struct Case
    {
        bool m_announce; // with a Content-Length (three digits) that libcurl reads up to
        size_t m_extra;  // bytes beyond exactly 1 KiB in all
        bool m_ok;
    };
    const std::vector<Case> cases = {{false, 0, true}, {false, 1, false}, {true, 0, true}, {true, 1, false}};
    for ( const Case& c : cases )
    {
        const std::string plain = "HTTP/1.0 200 OK\r\n\r\n";
        // The plain header is 19 bytes, and "Content-Length: 999\r\n" adds 21, making 40. The body
        // is then 984 or 985 bytes, three digits as promised.
        const size_t headerSize =
            c.m_announce ? plain.size() + std::string("Content-Length: 999\r\n").size() : plain.size();
        const size_t bodySize = 1024 + c.m_extra - headerSize;
        const std::string header =
            c.m_announce ? "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bodySize) + "\r\n\r\n" : plain;
        // Holds only while the body length has three digits, so that the header is the size
        // reckoned above.
        ASSERT_EQ(headerSize, header.size());
        SCOPED_TRACE(header + "body of " + std::to_string(bodySize));
        const std::string path = "/limit" + std::to_string(&c - cases.data());
        m_server.Serve(path, Reply(header + std::string(bodySize, 'b')));
        // A 1 KiB limit means 1024 bytes of header and body together: exactly 1024 passes, 1025
        // fails.
        const FetchResult result = Get(path, 1);
        EXPECT_EQ(c.m_ok ? Answered(200) : kFailed, Of(result));
        EXPECT_EQ(c.m_ok ? bodySize : 0u, result.body.size());
    }
}

// Dripped a byte every m_gapMs after a first piece.
Script Dribble(const std::string& first, const std::string& rest, int gapMs)
{
    Script s;
    s.m_chunks.push_back({0, first});
    for ( char c : rest )
        s.m_chunks.push_back({gapMs, std::string(1, c)});
    return s;
}

TEST_F(FetchTest, EveryWaitForBytesIsBoundedByTheWaitLimit)
{
    // Gaps well inside the wait limit pass however long the whole takes; one gap past it fails.
    constexpr int kWaitMs = 250;
    const std::string header = "HTTP/1.0 200 OK\r\n\r\n";
    Script silent;
    // No chunks and held open: the server accepts and then never sends a byte.
    silent.m_holdOpen = true;
    Script stalls = Reply(header + "part of the body");
    stalls.m_holdOpen = true;
    Script pauses = Dribble("HTTP/1.0 200", " OK\r\n\r\nbody", 0);
    // The status line stops after "200", waits 500 ms (twice the limit), and then the rest comes
    // without gaps.
    pauses.m_chunks[1].m_delayMs = 2 * kWaitMs;
    struct Case
    {
        const char* m_name;
        Script m_script;
        Came m_result;
        std::string m_body;
    };
    // Dripping 23 bytes at 20 ms takes about 460 ms, beyond the 250 ms wait, yet each gap is far
    // inside it. The trickled body's six 80 ms gaps also pass.
    const std::vector<Case> cases = {
        {"silent", silent, kFailed, ""},
        {"stalls mid-body", stalls, kFailed, ""},
        {"pauses inside the status line", pauses, kFailed, ""},
        // Each header line takes longer than the wait, yet bytes keep coming.
        {"header dripped a byte at a time", Dribble("", header + "body", 20), Answered(200), "body"},
        {"body in pieces", Trickle(header, std::string(600, 's'), 6, 80), Answered(200), std::string(600, 's')},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_name);
        const std::string path = "/wait" + std::to_string(&c - cases.data());
        m_server.Serve(path, c.m_script);
        const Clock::time_point start = Clock::now();
        const FetchResult result = Get(path, 1024, kWaitMs);
        EXPECT_EQ(c.m_result, Of(result));
        EXPECT_EQ(c.m_body, result.body);
        if ( c.m_result == kFailed )
        {
            // Given up on soon after the wait, not at some other bound.
            EXPECT_GE(SecondsSince(start), kWaitMs / 1000.0 - 0.02);
            EXPECT_LT(SecondsSince(start), kWaitMs / 1000.0 + 1.0);
        }
    }
}

TEST_F(FetchTest, ConnectionKeptOpenAfterAnnouncedLengthStillSucceeds)
{
    // libcurl stops reading at Content-Length, so this does not wait for the time-out.
    Script s = Reply("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    // The connection stays open after the announced five bytes. The 1.5 s bound is far below the
    // 3000 ms wait, so the fetch must end on the length alone.
    s.m_holdOpen = true;
    m_server.Serve("/open", s);
    const Clock::time_point start = Clock::now();
    const FetchResult result = Get("/open", 1024, 3000);
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ("hello", result.body);
    EXPECT_LT(SecondsSince(start), 1.5);
}

TEST_F(FetchTest, UnusableServersFail)
{
    int closedPort = 0;
    {
        TestHttpServer gone;
        // The port of a server already destroyed, so nothing listens there any more.
        closedPort = gone.Port();
    }
    const std::string port = std::to_string(m_server.Port());
    // 99999 is past the largest port, 65535. The empty string is no host at all.
    const std::vector<std::string> hosts = {
        "127.0.0.1:" + std::to_string(closedPort),
        "no-such-host.invalid",
        "127.0.0.1:", // taken whole as a host name, which cannot resolve
        "127.0.0.1:99999",
        "user@127.0.0.1:" + port, // must not reach the server as user info
        "",
    };
    for ( const std::string& host : hosts )
    {
        SCOPED_TRACE(host);
        EXPECT_EQ(kFailed, Of(Http::Fetch(Request(host, "/x", 1024, 2000))));
    }
    // Not even the user-info form, which names this server's port, got a request through.
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(FetchTest, ProgressAgainstContentLength)
{
    const std::string header = "HTTP/1.0 200 OK\r\nContent-Length: 40960\r\n\r\n";
    m_server.Serve("/big", Trickle(header, std::string(40960, 'd'), 4, 200));
    Recorder dlg;
    ASSERT_TRUE(Get("/big", 1024, Http::kFetchWaitMs, &dlg).Ok());
    ASSERT_FALSE(dlg.m_calls.empty());
    // The first report is a pulse carrying the bare label, made before any byte arrives.
    EXPECT_FALSE(dlg.m_calls[0].m_update);
    EXPECT_EQ(kLabel, dlg.m_calls[0].m_msg);

    // Expected length = header block without its empty line + Content-Length = 41000 bytes.
    const std::wregex updateText(kLabel + L" \\((\\d+)KB/40KB\\)");
    const std::wregex pulseText(kLabel + L" \\(\\d+KB\\)");
    int updates = 0;
    int lastValue = -1;
    for ( size_t i = 1; i < dlg.m_calls.size(); ++i )
    {
        const Recorder::Call& call = dlg.m_calls[i];
        SCOPED_TRACE(i);
        if ( !call.m_update )
        {
            EXPECT_EQ(0, updates) << "no pulse once the length is known";
            EXPECT_TRUE(std::regex_match(call.m_msg, pulseText));
            continue;
        }
        ++updates;
        std::wsmatch m;
        ASSERT_TRUE(std::regex_match(call.m_msg, m, updateText));
        const int kb = std::stoi(m.str(1));
        // The percentage tracks the shown KB of 41000 bytes. For kb 20 it must lie between
        // 20480*100/41000 = 49 and 21504*100/41000 = 52.
        EXPECT_GE(call.m_value, kb * 1024 * 100 / 41000);
        EXPECT_LE(call.m_value, (kb + 1) * 1024 * 100 / 41000);
        EXPECT_GE(call.m_value, lastValue);
        lastValue = call.m_value;
    }
    EXPECT_GE(updates, 2);
    EXPECT_GT(lastValue, 0);
}

TEST_F(FetchTest, LengthInOtherLetterCaseShowsOnlyTheAmount)
{
    // The header name here is all lower case, and the test expects only pulses: no percentage is
    // shown for this answer.
    const std::string header = "HTTP/1.0 200 OK\r\ncontent-length: 40960\r\n\r\n";
    m_server.Serve("/big", Trickle(header, std::string(40960, 'd'), 4, 200));
    Recorder dlg;
    ASSERT_TRUE(Get("/big", 1024, Http::kFetchWaitMs, &dlg).Ok());
    const std::wregex pulseText(kLabel + L" \\((\\d+)KB\\)");
    int largest = 0;
    for ( size_t i = 1; i < dlg.m_calls.size(); ++i )
    {
        EXPECT_FALSE(dlg.m_calls[i].m_update);
        std::wsmatch m;
        ASSERT_TRUE(std::regex_match(dlg.m_calls[i].m_msg, m, pulseText)) << i;
        largest = std::max(largest, std::stoi(m.str(1)));
    }
    // At least 10 KB shown out of the 40 KB body shows the amount kept growing.
    EXPECT_GE(largest, 10);
}

TEST_F(FetchTest, CancelInTheDialogEndsWithZero)
{
    // 30 KiB in 30 pieces 100 ms apart would take about 3 s, so the 1.5 s bound shows the cancel
    // ended the fetch early.
    m_server.Serve("/slow", Trickle("HTTP/1.0 200 OK\r\n\r\n", std::string(30 * 1024, 'z'), 30, 100));
    Recorder dlg;
    dlg.m_allow = 2; // the opening pulse and one report, then the user cancels
    const Clock::time_point start = Clock::now();
    const FetchResult result = Get("/slow", 1024, Http::kFetchWaitMs, &dlg);
    EXPECT_EQ(kCancelled, Of(result));
    EXPECT_TRUE(result.body.empty());
    // Two calls were allowed and the third answered cancel; no call came after it.
    EXPECT_EQ(3u, dlg.m_calls.size());
    EXPECT_LT(SecondsSince(start), 1.5);
}

// A byte every delayMs after the header block, each well inside the wait for data.
Script Drip(int bytes, int delayMs)
{
    Script s;
    s.m_chunks.push_back({0, "HTTP/1.0 200 OK\r\n\r\n"});
    for ( int i = 0; i < bytes; ++i )
        s.m_chunks.push_back({delayMs, "d"});
    return s;
}

TEST_F(FetchTest, WholeFetchIsBoundedOnlyWhenTheCallerSaysSo)
{
    // A third of a second of data, no pause near the wait: only a bound of the whole cuts it.
    m_server.Serve("/drip", Drip(5, 60));
    // An image's redirect hops count together: each is quicker than the bound, both are not.
    for ( const auto& [from, to] : {std::pair{"/late1", "/late2"}, std::pair{"/late2", "/img"}} )
    {
        Script late = Reply("HTTP/1.0 302 Found\r\nLocation: " + std::string(to) + "\r\n\r\n");
        // Each hop waits 200 ms before answering. /late1 goes to /late2 and then to /img, making
        // 400 ms in all against a 300 ms bound.
        late.m_chunks[0].m_delayMs = 200;
        m_server.Serve(from, late);
    }
    m_server.Serve("/img", Reply(Ok("ddddd")));
    const std::string host = m_server.HostAndPort();
    struct Case
    {
        const char* m_name;
        int m_totalMs;
        std::string m_url; ///< fetched with GetUrl; empty: /drip with Fetch too
        Came m_result;
    };
    // A totalMs of 0 means no bound. 150 ms is shorter than the drip's 300 ms.
    const std::vector<Case> cases = {
        {"a bound", 150, "", kFailed},
        {"no bound", 0, "", Answered(200)},
        {"a bound over the hops", 300, "http://" + host + "/late1", kFailed},
        {"no bound over the hops", 0, "http://" + host + "/late1", Answered(200)},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_name);
        Recorder dlg; // a dialog that never cancels changes nothing
        Http::FetchRequest request = Request(host, "/drip", 1024, 1000, &dlg);
        request.options.limits.totalMs = c.m_totalMs;
        const std::string body = c.m_result == kFailed ? "" : "ddddd";
        if ( c.m_url.empty() )
        {
            const FetchResult fetched = Http::Fetch(request);
            EXPECT_EQ(c.m_result, Of(fetched));
            EXPECT_EQ(body, fetched.body);
        }
        // GetUrl is given the same options, so the same totalMs bounds it, across every redirect
        // hop.
        const FetchResult image = Http::GetUrl(c.m_url.empty() ? "http://" + host + "/drip" : c.m_url, request.options);
        EXPECT_EQ(c.m_result, Of(image));
        EXPECT_EQ(body, image.body);
    }
}

TEST_F(FetchTest, CancelIsSeenBetweenTwoDrippedBytes)
{
    // The image servers that froze the download dialog: a byte every 4 s, under the 5 s wait.
    m_server.Serve("/drip.jpg", Drip(5, 4000));
    for ( const bool viaUrl : {false, true} )
    {
        SCOPED_TRACE(viaUrl ? "GetUrl" : "Fetch");
        const Clock::time_point start = Clock::now();
        int asked = 0;
        Http::FetchOptions options;
        // Counts each poll and answers cancel once 500 ms have passed. At least five polls show it
        // was asked while no byte arrived.
        options.cancelled = [&]
        {
            ++asked;
            return Clock::now() - start > std::chrono::milliseconds(500);
        };
        // A 16384 KiB limit, so only the cancel can end this fetch.
        Http::FetchRequest request = Request(m_server.HostAndPort(), "/drip.jpg", 16384);
        request.options = options;
        const FetchResult result =
            viaUrl ? Http::GetUrl("http://" + m_server.HostAndPort() + "/drip.jpg", options) : Http::Fetch(request);
        EXPECT_EQ(kCancelled, Of(result));
        EXPECT_TRUE(result.body.empty());
        // Asked while nothing arrived, and the cancel ended it long before the next byte.
        EXPECT_GE(asked, 5);
        EXPECT_LT(SecondsSince(start), 3.0);
    }
}

TEST(GetUrlTest, SchemeHostAndPathFromTheAddress)
{
    ::setenv("NO_PROXY", "*", 1);
    TestHttpServer server;
    ASSERT_TRUE(server.Ok());
    server.Serve("/img/a.jpg", Reply(Ok(std::string("\xff\xd8\0\0jpeg", 8))));
    server.Serve("/gone.jpg", Reply("HTTP/1.0 404 Not Found\r\n\r\n"));
    server.Serve("/moved.jpg", Reply("HTTP/1.0 302 Found\r\nLocation: /img/a.jpg\r\n\r\n"));
    const std::string host = server.HostAndPort();
    struct Case
    {
        std::string m_url;
        bool m_ok;
    };
    // "ttp" and a bare "://" are taken as http. A path of only "/", no "://", or TLS to this plain
    // server fails.
    const std::vector<Case> cases = {
        {"http://" + host + "/img/a.jpg", true},
        {"ttp://" + host + "/img/a.jpg", true},
        {"://" + host + "/img/a.jpg", true},
        {"http://" + host + "/gone.jpg", false},
        {"http://" + host + "/moved.jpg", true},
        {"http://" + host + "/", false},           // the path needs more than its slash
        {host + "/img/a.jpg", false},              // no "://"
        {"https://" + host + "/img/a.jpg", false}, // TLS to a plain server
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_url);
        const FetchResult result = Http::GetUrl(c.m_url);
        EXPECT_EQ(c.m_ok ? Answered(200) : kFailed, Of(result));
        EXPECT_EQ(c.m_ok ? std::string("\xff\xd8\0\0jpeg", 8) : std::string(), result.body);
    }
}

// The redirects of image hosts: each hop a fetch of its own, to http and https only.
TEST(GetUrlTest, RedirectsAreFollowedUpToFiveHopsToWebAddressesOnly)
{
    ::setenv("NO_PROXY", "*", 1);
    TestHttpServer server;
    ASSERT_TRUE(server.Ok());
    const std::string host = server.HostAndPort();
    const std::string image("\x89PNG\0\x01", 6);
    const auto moved = [](const std::string& status, const std::string& location)
    {
        return Reply("HTTP/1.0 " + status + "\r\nLocation: " + location + "\r\n\r\n");
    };
    server.Serve("/img/a.png", Reply(Ok(image)));
    server.Serve("/abs", moved("301 Moved Permanently", "http://" + host + "/img/a.png"));
    server.Serve("/dir/rel", moved("302 Found", "../img/a.png"));
    server.Serve("/rooted", moved("303 See Other", "/img/a.png"));
    // The hop is requested with its query, and the fragment is dropped; only the path with the
    // query is served.
    server.Serve("/keep", moved("307 Temporary Redirect", "/img/a.png?from=keep#frag"));
    server.Serve("/img/a.png?from=keep", Reply(Ok(image)));
    server.Serve("/perm", moved("308 Permanent Redirect", "HTTP://" + host + "/img/a.png"));
    server.Serve("/no-location", Reply("HTTP/1.0 302 Found\r\n\r\n"));
    server.Serve("/loop", moved("302 Found", "/loop"));
    server.Serve("/file", moved("302 Found", "file:///etc/passwd"));
    server.Serve("/ftp", moved("301 Moved Permanently", "ftp://" + host + "/img/a.png"));
    server.Serve("/odd", moved("301 Moved Permanently", "gopher://" + host + "/img/a.png"));
    server.Serve("/to-gone", moved("301 Moved Permanently", "/gone.png"));
    server.Serve("/not-modified", moved("304 Not Modified", "/img/a.png"));
    // A chain of n redirects ends at the image.
    for ( int n = 1; n <= 6; ++n )
        server.Serve("/chain" + std::to_string(n),
                     moved("302 Found", n == 1 ? "/img/a.png" : "/chain" + std::to_string(n - 1)));
    struct Case
    {
        const char* m_path;
        bool m_ok;
        size_t m_requests;
        Http::Failure m_failure = Http::Failure::None;
        // Successes keep 200. Failures keep a status only when the failure is one of Status, such
        // as 404 or 304.
        int m_status = 200;
    };
    using Http::Failure;
    const std::vector<Case> cases = {
        {"/abs", true, 2},
        {"/dir/rel", true, 2},
        {"/rooted", true, 2},
        {"/keep", true, 2},
        {"/perm", true, 2},
        {"/chain5", true, 6},
        {"/chain6", false, 6, Failure::TooManyHops, 0},
        {"/loop", false, 6, Failure::TooManyHops, 0},
        {"/no-location", false, 1, Failure::BadAddress, 0},
        {"/file", false, 1, Failure::BadAddress, 0},
        {"/ftp", false, 1, Failure::BadAddress, 0},
        {"/odd", false, 1, Failure::BadAddress, 0},
        {"/to-gone", false, 2, Failure::Status, 404},
        {"/not-modified", false, 1, Failure::Status, 304},
    };
    // The request count before each case, so the difference is that case's own requests.
    size_t seen = 0;
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_path);
        const FetchResult result = Http::GetUrl("http://" + host + c.m_path);
        EXPECT_EQ(c.m_ok ? Answered(200) : kFailed, Of(result));
        EXPECT_EQ(c.m_failure, result.failure);
        EXPECT_EQ(c.m_status, result.status);
        EXPECT_EQ(c.m_ok ? image : std::string(), result.body);
        const std::vector<std::string> requests = server.Requests();
        EXPECT_EQ(c.m_requests, requests.size() - seen);
        seen = requests.size();
    }
    // A dat fetch never follows.
    const FetchResult dat = Http::Fetch(Request(host, "/abs"));
    // Fetch hands back the 301 itself rather than following it.
    EXPECT_EQ(Answered(301), Of(dat));
    EXPECT_EQ("301 Moved Permanently", dat.statusText);
    EXPECT_TRUE(dat.body.empty());
}

TEST(GetUrlTest, TextAnswersAreNoImages)
{
    ::setenv("NO_PROXY", "*", 1);
    TestHttpServer server;
    ASSERT_TRUE(server.Ok());
    const std::string host = server.HostAndPort();
    struct Case
    {
        const char* m_contentType; // nullptr: no Content-Type at all
        bool m_image;
    };
    // Any text/ type is refused as an image, whatever its letter case or surrounding spaces. Other
    // types, and a missing Content-Type, are accepted.
    const std::vector<Case> cases = {
        {"text/html", false}, {"text/plain; charset=Shift_JIS", false}, {"TEXT/HTML", false}, {" text/css ", false},
        {"image/png", true},  {"application/octet-stream", true},       {nullptr, true},      {"image/svg+xml", true},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_contentType ? c.m_contentType : "none");
        const std::string header =
            c.m_contentType ? std::string("Content-Type:") + c.m_contentType + "\r\n" : std::string();
        server.Serve("/removed.jpg", Reply("HTTP/1.0 200 OK\r\n" + header + "\r\n<html>削除されました</html>"));
        EXPECT_EQ(c.m_image ? Answered(200) : kFailed, Of(Http::GetUrl("http://" + host + "/removed.jpg")));
        // A dat is text: a thread fetch takes it whatever its type.
        EXPECT_TRUE(Http::Fetch(Request(host, "/removed.jpg")).Ok());
    }
}

// A certificate authority of the test's own, named as users behind a company CA name theirs.
class HttpsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the XXXXXX with a unique name and creates the folder.
        char dir[] = "/tmp/tolvane-tls-XXXXXX";
        if ( ::mkdtemp(dir) )
        {
            s_dir = dir;
            // Writes the certificate and key into s_dir. If this is false, every SetUp fails its
            // assertion.
            s_made = TestNet::MakeSelfSignedCert(s_dir, s_cert, s_key);
            // The same CA as a hashed folder, as SSL_CERT_DIR names one.
            s_certDir = s_dir + "/certs";
            // openssl rehash adds the hash-named links a certificate folder needs to be searched.
            s_made = s_made && std::system(("mkdir '" + s_certDir + "' && cp '" + s_cert + "' '" + s_certDir +
                                            "/' && openssl rehash '" + s_certDir + "' >/dev/null 2>&1")
                                               .c_str()) == 0;
        }
    }
    static void TearDownTestSuite()
    {
        if ( !s_dir.empty() )
            std::system(("rm -rf '" + s_dir + "'").c_str());
    }
    void SetUp() override
    {
        ::setenv("NO_PROXY", "*", 1);
        ASSERT_TRUE(s_made) << "openssl could not make a certificate";
        m_server = std::make_unique<TestHttpServer>(s_cert, s_key);
        ASSERT_TRUE(m_server->Ok());
        m_server->Serve("/board/dat/42.dat", Reply(Ok("over TLS")));
        // Each test starts by trusting only the CA file. TearDown unsets both variables so no
        // trust carries over to other tests.
        TrustOnly(s_cert, "");
    }
    void TearDown() override
    {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }

    static void TrustOnly(const std::string& file, const std::string& dir)
    {
        for ( const auto& [name, value] : {std::pair{"SSL_CERT_FILE", file}, std::pair{"SSL_CERT_DIR", dir}} )
        {
            // An empty value unsets the variable instead of setting it to an empty string.
            if ( value.empty() )
                ::unsetenv(name);
            else
                ::setenv(name, value.c_str(), 1);
        }
    }

    // Shared by every test in the suite and made once in SetUpTestSuite.
    static inline std::string s_dir, s_cert, s_key, s_certDir;
    static inline bool s_made = false;
    std::unique_ptr<TestHttpServer> m_server;
};

TEST_F(HttpsTest, TrustedCertificateGivesTheBody)
{
    const FetchResult dat =
        Http::Fetch(Request(m_server->HostAndPort(), "/board/dat/42.dat", 1024, Http::kFetchWaitMs, nullptr, true));
    ASSERT_TRUE(dat.Ok());
    EXPECT_EQ("over TLS", dat.body);
    ASSERT_EQ(1u, m_server->Requests().size());
    EXPECT_EQ("GET /board/dat/42.dat HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Monazilla/1.00\r\n"
              "Connection: close\r\n\r\n",
              m_server->Requests()[0]);

    // GetUrl takes all four spellings as TLS to the same server.
    for ( const char* scheme : {"https", "ttps", "tps", "HTTPS"} )
    {
        const FetchResult image =
            Http::GetUrl(std::string(scheme) + "://" + m_server->HostAndPort() + "/board/dat/42.dat");
        EXPECT_TRUE(image.Ok()) << scheme;
        EXPECT_EQ("over TLS", image.body);
    }
}

TEST_F(HttpsTest, CertificateStoreFromTheEnvironment)
{
    struct Case
    {
        const char* m_name;
        std::string m_file;
        std::string m_dir;
        bool m_trusted;
    };
    const std::vector<Case> cases = {
        {"SSL_CERT_FILE", s_cert, "", true},
        {"SSL_CERT_DIR", "", s_certDir, true},
        {"neither: the system store does not know the test's CA", "", "", false},
        {"a file that does not exist", s_dir + "/none.pem", "", false},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_name);
        TrustOnly(c.m_file, c.m_dir);
        const Came expected = c.m_trusted ? Answered(200) : kFailed;
        EXPECT_EQ(expected, Of(Http::Fetch(Request(m_server->HostAndPort(), "/board/dat/42.dat", 1024,
                                                   Http::kFetchWaitMs, nullptr, true))));
        EXPECT_EQ(expected, Of(Http::GetUrl("https://" + m_server->HostAndPort() + "/board/dat/42.dat")));
    }
    // No request got through an unverified connection.
    EXPECT_EQ(4u, m_server->Requests().size());
}

TEST_F(HttpsTest, PlainRequestToTheTlsServerFails)
{
    // A plain request to the TLS server fails, and the server records no request from it.
    EXPECT_EQ(kFailed, Of(Http::Fetch(Request(m_server->HostAndPort(), "/board/dat/42.dat", 1024, 2000))));
    EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(HttpsTest, PlainHostRedirectsToTls)
{
    TestHttpServer plain;
    ASSERT_TRUE(plain.Ok());
    plain.Serve("/img/a.jpg", Reply("HTTP/1.0 301 Moved Permanently\r\nLocation: https://" + m_server->HostAndPort() +
                                    "/img/a.jpg\r\n\r\n"));
    m_server->Serve("/img/a.jpg", Reply(Ok("jpeg over TLS")));
    // The plain host's 301 sends the download on to the TLS server.
    const FetchResult image = Http::GetUrl("ttp://" + plain.HostAndPort() + "/img/a.jpg");
    EXPECT_TRUE(image.Ok());
    EXPECT_EQ("jpeg over TLS", image.body);
    // ...and only to a host the store vouches for.
    TrustOnly("", "");
    EXPECT_EQ(kFailed, Of(Http::GetUrl("ttp://" + plain.HostAndPort() + "/img/a.jpg")));
}

TEST_F(HttpsTest, OneSessionMakesOneFullHandshakePerHost)
{
    m_server->Serve("/i.png", Reply(Ok("png")));
    const std::string url = "https://" + m_server->HostAndPort() + "/i.png";
    Http::FetchSession session;
    Http::FetchOptions options;
    options.session = &session;
    for ( int i = 0; i < 5; ++i )
        ASSERT_TRUE(Http::GetUrl(url, options).Ok());
    // The shared session lets the later four fetches resume the first handshake.
    EXPECT_EQ(1, m_server->FullHandshakes());
    EXPECT_EQ(4, m_server->ResumedHandshakes());

    // Without a session every fetch starts afresh.
    for ( int i = 0; i < 2; ++i )
        ASSERT_TRUE(Http::GetUrl(url).Ok());
    // Two more fetches without a session add two full handshakes, making three.
    EXPECT_EQ(3, m_server->FullHandshakes());
}

} // namespace
