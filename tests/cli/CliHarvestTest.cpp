/*
 * Exercises the command-line tool's harvest and images subcommands against a local HTTP test
 * server that serves one thread's dat file, built here from a list of post bodies. Harvest gathers
 * the entries written inside posts and either merges them into a list file or prints them, then
 * reports counts and the address to continue from. Images fetches the image links found in posts,
 * hashes each body with NGHash and adds the hashes the list lacks. The Harvest fixture starts the
 * server in SetUp and fixes the thread address, and its helpers build the dat text, the links as
 * posts write them and the comments expected back. Failure cases require exit status 1, empty
 * standard output, no continue line and an unchanged list.
 */
#include "tests/cli/RunCli.h"

#include "hash/NGHash.h"
#include "tests/net/TestHttpServer.h"

#include <sys/stat.h>

namespace
{

// The explicit length keeps the embedded NUL bytes that the C-string constructor would stop at.
// The two strings must differ, so that the two images give separate entries.
const std::string kImageA("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-a", 18);
const std::string kImageB("GIF89a\x01\0\x01\0-b", 12);

// A thread on the local test server; post n of the dat is line n.
class Harvest : public CliTest
{
protected:
    // The base SetUp runs first. The ASSERT ends the test here if the server could not start,
    // before any address is built from it.
    void SetUp() override
    {
        CliTest::SetUp();
        ASSERT_TRUE(m_server.Ok());
        m_host = m_server.HostAndPort();
        // The tool must map this read.cgi address to the dat path ServeThread serves: board
        // "software" and key 1234567890 give "/software/dat/1234567890.dat".
        m_address = "http://" + m_host + "/test/read.cgi/software/1234567890/";
    }

    // Each body becomes one CP932 line with a name, a mail field, a date and ID, then the body
    // framed by a space on each side, then a title. Only the first line carries the title, and
    // each line ends in LF.
    static std::string Dat(const std::vector<std::wstring>& bodies)
    {
        std::string dat;
        for ( size_t i = 0; i < bodies.size(); ++i )
            dat += CodePage::EncodeCp932(L"名無し<>sage<>2024/05/01 ID:x<> " + bodies[i] + L" <>" +
                                         (i == 0 ? L"NG報告スレ" : L"")) +
                   "\n";
        return dat;
    }

    void ServeThread(const std::vector<std::wstring>& bodies)
    {
        // Registers the dat at the path the tool derives from m_address, so tests only choose the
        // post bodies.
        m_server.Serve("/software/dat/1234567890.dat", TestNet::Reply(TestNet::Ok(Dat(bodies))));
    }

    std::wstring ImageLink(const std::string& path) const
    {
        return L"ttp://" + CodePage::DecodeUtf8(m_host) + CodePage::DecodeUtf8(path);
    }

    // The comment an image gets: "p" + its address from "://" on.
    std::wstring ImageComment(const std::string& path) const
    {
        return L"p://" + CodePage::DecodeUtf8(m_host) + CodePage::DecodeUtf8(path);
    }

    // Expected hashes come from the same NGHash routine applied to the served bytes, so no hash
    // string is written into the tests.
    static std::wstring HashOf(const std::string& bytes) { return NGHash::GetDataNGHash(bytes.data(), bytes.size()); }

    TestNet::TestHttpServer m_server;
    // "host:port" of the plain server, used both in image links and in expected comments.
    std::string m_host;
    std::string m_address;
};

TEST_F(Harvest, PrintsTheEntriesOfThePostsAndWhereToContinue)
{
    // Post 2 yields H2 "グロ ", post 3 yields H1 "b" (cut at the tag) and H1 "a ", and post 5 yields
    // H2 "*広告 ". That is 4 entries on 2 hashes, and the star from one part leads the merged
    // comment.
    ServeThread({L"書き込み", L"報告<br>" + H2 + L"=グロ", L"<b>" + H1 + L"=b</b><br>" + H1 + L"=a", L"無関係",
                 H2 + L"=*広告"});
    // "-o -" is standard output, as leaving -o out.
    CliOptions options;
    options.folder = m_dir.string();
    // Both forms must print the same list to standard output. The second also pipes through cat,
    // so output goes to a pipe rather than a terminal.
    for ( const std::string& script :
          {"tolvane-cli harvest '" + m_address + "'", "tolvane-cli harvest -o - '" + m_address + "' | cat"} )
    {
        SCOPED_TRACE(script);
        const CliResult result = RunShell(script, options);
        EXPECT_EQ(0, result.status) << result.err;
        // Merged and in normal form, in the order first met; each post's trailing space is part of its comment.
        EXPECT_EQ(ListBytes({{H2, L"*グロ |広告 "}, {H1, L"a |b"}}), result.out);
        // The thread has 5 posts, so the next run continues from post 6.
        EXPECT_EQ("tolvane-cli: NG entries in the posts: 4, new to the list: 2\n"
                  "tolvane-cli: continue from: " +
                      m_address + "6-\n",
                  result.err);
        EXPECT_TRUE(FolderNames().empty()) << "no file named -";
    }
}

TEST_F(Harvest, MergesIntoTheListTakingOnlyThePostsSelected)
{
    // Range 3-5 takes posts 3, 4 and 5, which leaves out H3 in post 2 and H5 in post 6.
    ServeThread({L"1", H3 + L"=outside", L"3", H1 + L"=new", H4 + L"=fresh", H5 + L"=after"});
    const std::string list = PathOf("NGFiles.txt");
    WriteList(list, {{H1, L"old"}, {H2, L"kept"}});

    const CliResult result = RunCli({"harvest", "-o", list, m_address + "3-5"});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.out);
    // Existing rows keep their place, H1's new part is merged into its comment in sorted order,
    // and the hash the list lacked, H4, is appended after them.
    EXPECT_EQ(ListBytes({{H1, L"new |old"}, {H2, L"kept"}, {H4, L"fresh "}}), ReadBytes(list));
    EXPECT_NE(std::string::npos, result.err.find("continue from: " + m_address + "6-\n")) << result.err;

    // A list that does not exist yet is created.
    const std::string fresh = PathOf("new.txt");
    // A single number selects one post, here post 6 alone, and the long option form is accepted.
    EXPECT_EQ(0, RunCli({"harvest", "--output", fresh, m_address + "6"}).status);
    EXPECT_EQ(ListBytes({{H5, L"after "}}), ReadBytes(fresh));
}

// Nothing new: the list keeps its file, and the next run starts from the same address.
TEST_F(Harvest, NothingFoundChangesNothing)
{
    // Range "2-" takes only post 2, which holds no entry.
    ServeThread({L"1", L"2"});
    const std::string list = PathOf("NGFiles.txt");
    WriteList(list, {{H1, L"old"}});
    // Value-initialised, so its fields are zero if stat fails.
    struct stat before
    {
    };
    ASSERT_EQ(0, ::stat(list.c_str(), &before));

    const CliResult result = RunCli({"harvest", "-o", list, m_address + "2-"});
    EXPECT_EQ(0, result.status) << result.err;
    struct stat after
    {
    };
    ASSERT_EQ(0, ::stat(list.c_str(), &after));
    // Equal inodes show the list file was not replaced by another, as writing a temporary file and
    // renaming it would do.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_NE(std::string::npos, result.err.find("continue from: " + m_address + "2-\n")) << result.err;
}

TEST_F(Harvest, FailuresExitWithOneAndLeaveTheListAlone)
{
    const std::string list = PathOf("NGFiles.txt");
    WriteList(list, {{H1, L"old"}});
    // The bytes before any failing run, compared once after all the cases.
    const std::string saved = ReadBytes(list).value();
    // Only the dat path of board "gone" answers, with a 404. The images case below therefore fails
    // while fetching the thread, before any image is tried.
    m_server.Serve("/gone/dat/1.dat", TestNet::Reply("HTTP/1.0 404 Not Found\r\n\r\n"));

    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    // A board address without a thread key, port 1 where nothing listens, and the fixture folder
    // itself given as the list cover the other failures.
    const std::vector<Case> cases = {
        {{"harvest", "-o", list, "http://" + m_host + "/test/read.cgi/gone/1/"}, "cannot fetch the thread (HTTP 404)"},
        {{"images", "-o", list, "http://" + m_host + "/test/read.cgi/gone/1/"}, "cannot fetch the thread (HTTP 404)"},
        {{"harvest", "-o", list, "http://" + m_host + "/software/"}, "not a thread address"},
        {{"harvest", "http://127.0.0.1:1/test/read.cgi/software/1/"}, "cannot fetch the thread (connection refused)"},
        {{"harvest", "-o", PathOf(""), m_address}, "cannot read the list"},
    };
    for ( const Case& c : cases )
    {
        // Labels each case by its last argument, so a failure names the case it came from.
        SCOPED_TRACE(c.args.back());
        const CliResult result = RunCli(c.args);
        EXPECT_EQ(1, result.status);
        EXPECT_EQ("", result.out);
        EXPECT_NE(std::string::npos, result.err.find(c.message)) << result.err;
        // A failed run must print no continue address, so a later run is not pointed past posts it
        // never read.
        EXPECT_EQ(std::string::npos, result.err.find("continue from")) << result.err;
    }
    EXPECT_EQ(saved, ReadBytes(list));
}

TEST_F(Harvest, OverHttpsTrustingTheGivenCertificate)
{
    std::string cert, key;
    // The self-signed certificate and key are written into the test folder, and --cacert is handed
    // the certificate path.
    ASSERT_TRUE(TestNet::MakeSelfSignedCert(m_dir.string(), cert, key));
    TestNet::TestHttpServer tls(cert, key);
    ASSERT_TRUE(tls.Ok());
    tls.Serve("/software/dat/1234567890.dat", TestNet::Reply(TestNet::Ok(Dat({H1 + L"=tls"}))));
    const std::string address = "https://" + tls.HostAndPort() + "/test/read.cgi/software/1234567890/";

    const CliResult trusted = RunCli({"harvest", "--cacert", cert, address});
    EXPECT_EQ(0, trusted.status) << trusted.err;
    EXPECT_EQ(ListBytes({{H1, L"tls "}}), trusted.out);
    // One post in the thread, so harvesting continues from post 2.
    EXPECT_NE(std::string::npos, trusted.err.find("continue from: " + address + "2-")) << trusted.err;

    // The scheme word in any letter case, as a browser may copy it.
    const std::string upper = "HTTPS://" + tls.HostAndPort() + "/test/read.cgi/software/1234567890/";
    const CliResult shouted = RunCli({"harvest", "--cacert", cert, upper});
    EXPECT_EQ(0, shouted.status) << shouted.err;
    EXPECT_EQ(trusted.out, shouted.out);
    // The continue address is expected with the lower-case scheme, matching `address` and not
    // `upper`.
    EXPECT_NE(std::string::npos, shouted.err.find("continue from: " + address + "2-")) << shouted.err;

    // Without --cacert the self-signed certificate is not trusted, so the fetch fails with status
    // 1.
    EXPECT_EQ(1, RunCli({"harvest", address}).status);
}

// Images of today's hosts: over TLS trusted through SSL_CERT_FILE, and moved there by a 301.
TEST_F(Harvest, ImagesOverTlsAndThroughRedirects)
{
    std::string cert, key;
    ASSERT_TRUE(TestNet::MakeSelfSignedCert(m_dir.string(), cert, key));
    TestNet::TestHttpServer tls(cert, key);
    ASSERT_TRUE(tls.Ok());
    const std::string tlsHost = tls.HostAndPort();
    tls.Serve("/img/a.png", TestNet::Reply(TestNet::Ok(kImageA)));
    tls.Serve("/img/b.gif", TestNet::Reply(TestNet::Ok(kImageB)));
    // Answers 200 with HTML rather than image bytes. The test expects no entry from this reply.
    tls.Serve("/img/removed.jpg",
              TestNet::Reply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>gone</html>"));
    const auto moved = [](const std::string& location)
    {
        return TestNet::Reply("HTTP/1.0 301 Moved Permanently\r\nLocation: " + location + "\r\n\r\n");
    };
    m_server.Serve("/img/b.gif", moved("https://" + tlsHost + "/img/b.gif"));
    // A redirect to itself, which never reaches an image.
    m_server.Serve("/img/loop.jpg", moved("/img/loop.jpg"));
    m_server.Serve("/img/file.jpg", moved("file://" + PathOf("secret.jpg")));
    // The local file's bytes differ from kImageA, so an entry made from them would not match the
    // expected hash.
    WriteBytes(PathOf("secret.jpg"), kImageA + "secret");
    const std::wstring tlsHostW = CodePage::DecodeUtf8(tlsHost);
    // Post 2 links a.png straight on the TLS host, post 3 links b.gif on the plain host, and post
    // 4 holds the three other links. That makes 5 image addresses, and only a.png and b.gif are
    // expected as fetched.
    ServeThread({L"1", L"ttps://" + tlsHostW + L"/img/a.png", ImageLink("/img/b.gif"),
                 L"https://" + tlsHostW + L"/img/removed.jpg " + ImageLink("/img/loop.jpg") + L" " +
                     ImageLink("/img/file.jpg")});
    // b.gif's comment names the address written in the post on the plain host, not the TLS address
    // it was moved to.
    const std::vector<Entry> expected = {{HashOf(kImageA), L"p://" + tlsHostW + L"/img/a.png"},
                                         {HashOf(kImageB), ImageComment("/img/b.gif")}};

    CliOptions trusting;
    // The certificate is trusted here through the environment rather than --cacert.
    trusting.env["SSL_CERT_FILE"] = cert;
    const CliResult result = RunCli({"images", m_address}, trusting);
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ(ListBytes(expected), result.out);
    EXPECT_NE(std::string::npos, result.err.find("image addresses: 5, fetched: 2, new to the list: 2")) << result.err;

    // A browser's request through the companion takes the same way.
    const std::string dat = PathOf("1.dat");
    // This local dat holds only the first three posts, so it yields exactly the two expected
    // images.
    WriteBytes(dat, Dat({L"1", L"ttps://" + tlsHostW + L"/img/a.png", ImageLink("/img/b.gif")}));
    const std::string list = PathOf("NGFiles.txt");
    WriteList(list, {});
    const CliResult applied = RunCli({"apply", "add", "image", list, dat}, trusting);
    EXPECT_EQ(0, applied.status) << applied.err;
    EXPECT_EQ(ListBytes(expected), ReadBytes(list));

    // Without the test's CA the TLS host is not trusted: only what the plain host serves is tried.
    const CliResult untrusted = RunCli({"images", m_address});
    // b.gif's redirect also leads to the untrusted TLS host, so nothing is fetched at all.
    EXPECT_NE(std::string::npos, untrusted.err.find("fetched: 0")) << untrusted.err;
}

TEST_F(Harvest, ImagesAddOnlyHashesNewToTheList)
{
    m_server.Serve("/img/a.png", TestNet::Reply(TestNet::Ok(kImageA)));
    m_server.Serve("/img/b.gif", TestNet::Reply(TestNet::Ok(kImageB)));
    // Same bytes as b.gif under another name with an upper-case extension.
    m_server.Serve("/img/b-again.GIF", TestNet::Reply(TestNet::Ok(kImageB)));
    // notes.txt is not counted as an image address, and gone.jpg is not served. That gives 4
    // addresses and 3 fetched bodies.
    ServeThread({L"1", ImageLink("/img/a.png") + L"<br>" + ImageLink("/img/gone.jpg"),
                 ImageLink("/img/b.gif") + L" " + ImageLink("/img/b-again.GIF") + L" " + ImageLink("/img/notes.txt")});
    const std::string list = PathOf("NGFiles.txt");
    WriteList(list, {{HashOf(kImageA), L"known"}});

    const CliResult result = RunCli({"images", "-o", list, m_address});
    EXPECT_EQ(0, result.status) << result.err;
    // The hash already listed keeps its "known" comment without a's address added. b-again.GIF
    // hashes the same as b.gif, so only the first address met becomes the comment: 1 new entry.
    EXPECT_EQ(ListBytes({{HashOf(kImageA), L"known"}, {HashOf(kImageB), ImageComment("/img/b.gif")}}), ReadBytes(list));
    EXPECT_EQ("tolvane-cli: image addresses: 4, fetched: 3, new to the list: 1\n"
              "tolvane-cli: continue from: " +
                  m_address + "4-\n",
              result.err);

    // "-o -" prints them, as leaving -o out does: everything is new there.
    CliOptions options;
    options.folder = m_dir.string();
    const CliResult piped = RunShell("tolvane-cli images -o - '" + m_address + "' | cat", options);
    EXPECT_EQ(0, piped.status) << piped.err;
    EXPECT_EQ(ListBytes({{HashOf(kImageA), ImageComment("/img/a.png")}, {HashOf(kImageB), ImageComment("/img/b.gif")}}),
              piped.out);
    // Neither "-o -" nor the pipe left a file named "-" in the folder.
    EXPECT_EQ(std::vector<std::string>({"NGFiles.txt"}), FolderNames());

    // Post 3 alone: b.gif and b-again.GIF give one hash, and notes.txt gives nothing.
    const CliResult printed = RunCli({"images", m_address + "3"});
    EXPECT_EQ(0, printed.status) << printed.err;
    EXPECT_EQ(ListBytes({{HashOf(kImageB), ImageComment("/img/b.gif")}}), printed.out);
}

TEST_F(Harvest, ImagesShowAProgressLineOnlyOnATerminal)
{
    m_server.Serve("/img/a.png", TestNet::Reply(TestNet::Ok(kImageA)));
    m_server.Serve("/img/b.gif", TestNet::Reply(TestNet::Ok(kImageB)));
    ServeThread({ImageLink("/img/a.png") + L" " + ImageLink("/img/b.gif")});

    CliOptions terminal;
    terminal.stderrOnTerminal = true;
    const CliResult shown = RunCli({"images", m_address}, terminal);
    EXPECT_EQ(0, shown.status) << shown.err;
    // Each fetch rewrites one progress line with a carriage return and the count done out of the
    // total.
    EXPECT_NE(std::string::npos, shown.err.find("\rfetching images (1/2)\rfetching images (2/2)")) << shown.err;
    EXPECT_EQ(ListBytes({{HashOf(kImageA), ImageComment("/img/a.png")}, {HashOf(kImageB), ImageComment("/img/b.gif")}}),
              shown.out);

    const CliResult piped = RunCli({"images", m_address});
    EXPECT_EQ(0, piped.status);
    EXPECT_EQ(std::string::npos, piped.err.find("fetching images")) << piped.err;
    // Progress goes only to standard error, so standard output is the same with or without a
    // terminal.
    EXPECT_EQ(shown.out, piped.out);
}

} // namespace
