// The shared harvest operations against nginx from the system, where the faults came from a
// real server's behaviour: gzip it sends unasked, a rate-limited body, a worker that dies
// mid-body.
#include "list/HarvestOps.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"
#include "tests/net/TestNginx.h"
#include "tests/ops/ModelRows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Every image starts with the same 8-byte PNG signature; the length is given because the literal
// holds control bytes.
std::string ImageBytes(size_t size, unsigned seed)
{
    return TestNet::TestNginx::ImageBytes(std::string("\x89PNG\r\n\x1a\n", 8), size, seed);
}

using namespace ModelRows;
using Outcome = HarvestOps::ThreadDat::Outcome;

// The "|"-separated extensions ReadPosts takes for image links.
const std::wstring kImageExt = L"jpg|jpeg|gif|png|bmp";

// The expected key of a fetched image is the hash of exactly the bytes the server was given.
std::wstring HashOf(const std::string& bytes)
{
    return NGHash::GetDataNGHash(bytes.data(), bytes.size());
}

class NginxHarvest : public ::testing::Test
{
protected:
    // The server is started once for the suite; without nginx, s_nginx stays null and SetUp skips
    // each test before using it.
    static void SetUpTestSuite()
    {
        if ( !TestNet::TestNginx::Installed() )
            return;
        // limit_rate sends a second's worth at once, then waits out the rest of the second.
        s_nginx = std::make_unique<TestNet::TestNginx>("location /gz/ { gzip_static always; }\n"
                                                       "    location /slow/ { limit_rate 16k; }\n"
                                                       "    location /kill/ { limit_rate 16k; }");
    }
    static void TearDownTestSuite() { s_nginx.reset(); }

    void SetUp() override
    {
        if ( !TestNet::TestNginx::Installed() )
            GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh test installs it)";
        ::setenv("NO_PROXY", "*", 1);
        ASSERT_TRUE(s_nginx->Ok()) << s_nginx->Log();
        m_host = s_nginx->HostAndPort();
    }

    static inline std::unique_ptr<TestNet::TestNginx> s_nginx;
    std::string m_host;
};

TEST_F(NginxHarvest, GzipSentWithoutBeingAskedIsDecoded)
{
    const std::string png = ImageBytes(3000, 1);
    // The /gz/ location serves with gzip_static always, so the body arrives gzipped whether or not
    // the client asked for it.
    s_nginx->Put("/gz/img/a.png", png, true);
    const std::string dat =
        TestNet::TestNginx::Dat({L"1", H1 + L"=圧縮<br>" + s_nginx->Link("/gz/img/a.png"), H2 + L"=b"});
    s_nginx->Put("/gz/dat/1.dat", dat, true);

    HarvestOps::Display display;
    const std::string address = s_nginx->Thread("gz", "1");
    const HarvestOps::ThreadDat fetched = HarvestOps::FetchThreadDat(address, &display);
    ASSERT_EQ(fetched.outcome, Outcome::Ok);
    // The fetched text equals the plain dat only if the unasked gzip was decoded.
    EXPECT_EQ(fetched.text, dat);

    NGListModel model;
    const HarvestOps::ThreadHarvest entries = HarvestOps::AddThreadEntries(
        model, address, HarvestOps::ReadPosts(fetched.text, address, Dat::kCollectHashLines, {}, &display));
    // Two of the dat's lines are hash lines; with three lines given to Dat, the next read begins
    // at post 4.
    EXPECT_EQ(entries.found, 2u);
    EXPECT_EQ(entries.next, CodePage::DecodeUtf8(address + "4-"));

    const HarvestOps::ThreadHarvest images = HarvestOps::AddThreadImages(
        model, address, HarvestOps::ReadPosts(fetched.text, address, Dat::kCollectImageTails, kImageExt, &display),
        &display);
    EXPECT_EQ(images.images.fetched, 1u);
    EXPECT_EQ(Saved(model),
              (std::vector<Entry>{{H1, L"圧縮"},
                                  {H2, L"b"},
                                  {HashOf(png), L"p://" + CodePage::DecodeUtf8(m_host) + L"/gz/img/a.png"}}));
}

// At 16k a second, 40 KiB arrives in bursts at 0, 1 and 2 seconds: each one-second gap is under
// waitMs of 1500, while the whole body takes longer than it.
TEST_F(NginxHarvest, RateLimitedBodyComesWholeThroughWaitsShorterThanIt)
{
    // Three bursts a second apart: the whole takes two seconds, each wait one.
    const std::string jpeg = ImageBytes(40 * 1024, 2);
    s_nginx->Put("/slow/img/big.jpg", jpeg);
    s_nginx->Put("/slow/dat/2.dat", TestNet::TestNginx::Dat({s_nginx->Link("/slow/img/big.jpg")}));

    HarvestOps::Display display;
    display.limits.waitMs = 1500;
    const std::string address = s_nginx->Thread("slow", "2");
    const HarvestOps::ThreadDat fetched = HarvestOps::FetchThreadDat(address, &display);
    ASSERT_EQ(fetched.outcome, Outcome::Ok);
    NGListModel model;
    const HarvestOps::ThreadHarvest result = HarvestOps::AddThreadImages(
        model, address, HarvestOps::ReadPosts(fetched.text, address, Dat::kCollectImageTails, kImageExt, &display),
        &display);
    EXPECT_EQ(result.images.fetched, 1u);
    EXPECT_EQ(Saved(model),
              (std::vector<Entry>{{HashOf(jpeg), L"p://" + CodePage::DecodeUtf8(m_host) + L"/slow/img/big.jpg"}}));
}

TEST_F(NginxHarvest, WorkerKilledMidBodyIsAFailedFetch)
{
    // Rate-limited so the worker is still sending when it dies, long before the end.
    const std::string big = ImageBytes(400 * 1024, 3);
    const std::string small = ImageBytes(2000, 4);
    s_nginx->Put("/kill/img/big.jpg", big);
    s_nginx->Put("/gz/img/small.png", small, true);
    s_nginx->Put("/kill/dat/3.dat",
                 TestNet::TestNginx::Dat({s_nginx->Link("/kill/img/big.jpg"), s_nginx->Link("/gz/img/small.png")}));
    std::vector<std::wstring> posts;
    // Four thousand posts make the dat long enough that, at the limited rate, the worker is still
    // sending when it is killed.
    for ( int i = 0; i < 4000; ++i )
        posts.push_back(H3 + L"=post " + std::to_wstring(i));
    s_nginx->Put("/kill/dat/4.dat", TestNet::TestNginx::Dat(posts));

    HarvestOps::Display display;
    // A worker that is not killed would send for half a minute: fail the test sooner.
    display.limits.totalMs = 15000;

    {
        SCOPED_TRACE("an image: nothing registered, the next image still fetched");
        // The killer runs beside the fetch and is started first, so it can catch the worker while
        // the body is still being sent.
        auto killed =
            std::async(std::launch::async, [] { return s_nginx->KillWorkerSending("/kill/img/big.jpg", 10000); });
        const std::string address = s_nginx->Thread("kill", "3");
        const HarvestOps::ThreadDat fetched = HarvestOps::FetchThreadDat(address, &display);
        ASSERT_EQ(fetched.outcome, Outcome::Ok);
        NGListModel model;
        const HarvestOps::ThreadHarvest result = HarvestOps::AddThreadImages(
            model, address, HarvestOps::ReadPosts(fetched.text, address, Dat::kCollectImageTails, kImageExt, &display),
            &display);
        // The kill must have happened; otherwise the failure below would not show how a cut body
        // is handled.
        ASSERT_TRUE(killed.get()) << s_nginx->Log();
        // The cut image counts as failed and is not registered, and the small image after it is
        // still fetched.
        EXPECT_EQ(result.images.failed, 1u);
        EXPECT_EQ(result.images.fetched, 1u);
        EXPECT_EQ(Saved(model),
                  (std::vector<Entry>{{HashOf(small), L"p://" + CodePage::DecodeUtf8(m_host) + L"/gz/img/small.png"}}));
    }
    {
        SCOPED_TRACE("a dat: no dat");
        auto killed =
            std::async(std::launch::async, [] { return s_nginx->KillWorkerSending("/kill/dat/4.dat", 10000); });
        const HarvestOps::ThreadDat fetched = HarvestOps::FetchThreadDat(s_nginx->Thread("kill", "4"), &display);
        ASSERT_TRUE(killed.get()) << s_nginx->Log();
        // A dat cut mid-body is taken as no answer and yields no text, not the part that arrived.
        EXPECT_EQ(fetched.outcome, Outcome::NoAnswer);
        EXPECT_TRUE(fetched.text.empty()) << fetched.text.size() << " bytes taken";
    }
}

} // namespace
