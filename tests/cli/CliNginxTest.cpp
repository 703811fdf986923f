// The companion's harvests from nginx, as users meet it: gzip sent unasked, rate-limited
// bodies, a worker that dies mid-body.
#include "tests/cli/RunCli.h"

#include "hash/NGHash.h"
#include "tests/net/TestNginx.h"

#include <future>
#include <memory>

namespace
{

std::string ImageBytes(size_t size, unsigned seed)
{
    // The prefix is passed with its length, so exactly these six bytes start each image.
    return TestNet::TestNginx::ImageBytes(std::string("GIF89a", 6), size, seed);
}

std::wstring HashOf(const std::string& bytes)
{
    return NGHash::GetDataNGHash(bytes.data(), bytes.size());
}

class CliNginx : public CliTest
{
protected:
    // One nginx serves the whole suite. Under /gz/, gzip_static always sends a stored compressed
    // file even to clients that did not ask for gzip. Under /slow/, limit_rate caps each response
    // at 16 KB per second.
    static void SetUpTestSuite()
    {
        if ( TestNet::TestNginx::Installed() )
            s_nginx = std::make_unique<TestNet::TestNginx>("location /gz/ { gzip_static always; }\n"
                                                           "    location /slow/ { limit_rate 16k; }");
    }
    static void TearDownTestSuite() { s_nginx.reset(); }

    // When nginx is missing, s_nginx stays null. GTEST_SKIP leaves SetUp first, so the pointer is
    // never used and the test body does not run.
    void SetUp() override
    {
        if ( !TestNet::TestNginx::Installed() )
            GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh test installs it)";
        CliTest::SetUp();
        ASSERT_TRUE(s_nginx->Ok()) << s_nginx->Log();
        m_host = s_nginx->HostAndPort();
    }

    std::wstring Comment(const std::string& path) const { return L"p://" + CodePage::DecodeUtf8(m_host + path); }

    // Shared by all tests and reset in TearDownTestSuite.
    static inline std::unique_ptr<TestNet::TestNginx> s_nginx;
    std::string m_host;
};

TEST_F(CliNginx, GzipDatAndImageAreTakenAsTheyWere)
{
    const std::string gif = ImageBytes(5000, 1);
    s_nginx->Put("/gz/img/a.gif", gif, true);
    s_nginx->Put("/gz/dat/1.dat", TestNet::TestNginx::Dat({H1 + L"=圧縮", s_nginx->Link("/gz/img/a.gif"), H2 + L"=b"}),
                 true);
    const std::string list = PathOf("NGFiles.txt");
    WriteList(list, {{H3, L"old"}});

    // Three posts, so harvesting continues from post 4.
    const CliResult harvest = RunCli({"harvest", "-o", list, s_nginx->Thread("gz", "1")});
    EXPECT_EQ(0, harvest.status) << harvest.err;
    EXPECT_NE(std::string::npos, harvest.err.find("continue from: " + s_nginx->Thread("gz", "1") + "4-"))
        << harvest.err;
    const CliResult images = RunCli({"images", "-o", list, s_nginx->Thread("gz", "1")});
    EXPECT_EQ(0, images.status) << images.err;
    EXPECT_NE(std::string::npos, images.err.find("image addresses: 1, fetched: 1, new to the list: 1")) << images.err;
    // The rows harvested before stay ahead of the image hash that the second run appended.
    EXPECT_EQ(ListBytes({{H3, L"old"}, {H1, L"圧縮"}, {H2, L"b"}, {HashOf(gif), Comment("/gz/img/a.gif")}}),
              ReadBytes(list));
}

TEST_F(CliNginx, WorkerKilledMidBodyRegistersNothing)
{
    // Rate-limited so the worker is still sending when it dies, long before the end.
    const std::string big = ImageBytes(400 * 1024, 2);
    s_nginx->Put("/slow/img/big.gif", big);
    s_nginx->Put("/slow/dat/2.dat", TestNet::TestNginx::Dat({L"1", s_nginx->Link("/slow/img/big.gif")}));
    std::vector<std::wstring> posts;
    for ( int i = 0; i < 4000; ++i )
        posts.push_back(H4 + L"=post " + std::to_wstring(i));
    s_nginx->Put("/slow/dat/3.dat", TestNet::TestNginx::Dat(posts));
    const std::string list = PathOf("NGFiles.txt");
    WriteList(list, {{H1, L"old"}});
    const std::string saved = ReadBytes(list).value();

    {
        SCOPED_TRACE("an image");
        // Started before the command so it can watch for the transfer while RunCli blocks; get()
        // then waits for its result.
        auto killed =
            std::async(std::launch::async, [] { return s_nginx->KillWorkerSending("/slow/img/big.gif", 10000); });
        const CliResult result = RunCli({"images", "-o", list, s_nginx->Thread("slow", "2")});
        ASSERT_TRUE(killed.get()) << s_nginx->Log();
        EXPECT_EQ(0, result.status) << result.err;
        // A broken image body counts as not fetched; the run still succeeds but adds nothing.
        EXPECT_NE(std::string::npos, result.err.find("image addresses: 1, fetched: 0, new to the list: 0"))
            << result.err;
        EXPECT_EQ(saved, ReadBytes(list));
    }
    {
        SCOPED_TRACE("a dat: the next harvest starts from the same address");
        auto killed =
            std::async(std::launch::async, [] { return s_nginx->KillWorkerSending("/slow/dat/3.dat", 10000); });
        const CliResult result = RunCli({"harvest", "-o", list, s_nginx->Thread("slow", "3")});
        ASSERT_TRUE(killed.get()) << s_nginx->Log();
        // A broken dat fails the run and prints no continue address, so the next harvest starts
        // from the same address.
        EXPECT_EQ(1, result.status);
        EXPECT_NE(std::string::npos, result.err.find("cannot fetch the thread (the answer broke off)")) << result.err;
        EXPECT_EQ(std::string::npos, result.err.find("continue from")) << result.err;
        EXPECT_EQ(saved, ReadBytes(list));
    }
}

TEST_F(CliNginx, TimeoutBoundsEachFetchAndThereIsNoneUnlessGiven)
{
    // Three bursts a second apart: about two seconds for the whole image.
    const std::string gif = ImageBytes(40 * 1024, 3);
    s_nginx->Put("/slow/img/mid.gif", gif);
    s_nginx->Put("/slow/dat/4.dat", TestNet::TestNginx::Dat({s_nginx->Link("/slow/img/mid.gif")}));

    // Half a second bounds each fetch and cuts the transfer short, yet the status is still 0 and
    // nothing is printed.
    const CliResult bounded = RunCli({"images", "--timeout", "0.5", s_nginx->Thread("slow", "4")});
    EXPECT_EQ(0, bounded.status) << bounded.err;
    EXPECT_NE(std::string::npos, bounded.err.find("fetched: 0")) << bounded.err;
    EXPECT_EQ("", bounded.out);

    // Without --timeout the slow transfer runs to its end and the image is listed.
    const CliResult unbounded = RunCli({"images", s_nginx->Thread("slow", "4")});
    EXPECT_EQ(0, unbounded.status) << unbounded.err;
    EXPECT_EQ(ListBytes({{HashOf(gif), Comment("/slow/img/mid.gif")}}), unbounded.out);
}

} // namespace
