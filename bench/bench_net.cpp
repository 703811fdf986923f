// Parsing a thread's dat text, as harvesting does after the fetch, and downloading a
// thread's images from one TLS host, as the download pass does.
#include "hash/CodePage.h"
#include "net/DatParser.h"
#include "net/HttpFetch.h"
#include "net/ImageDownload.h"
#include "tests/net/TestHttpServer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// About 10 MB of posts in CP932: a third report hash lines, a third post image addresses.
std::string TenMegabyteDat()
{
    std::string dat;
    for ( int i = 0; dat.size() < 10u * 1024 * 1024; ++i )
    {
        const std::wstring n = std::to_wstring(i);
        std::wstring body;
        if ( i % 3 == 0 )
            body = L"<a href=\"../test/read.cgi/x/1/" + n + L"\">&gt;&gt;" + n +
                   L"</a><br>報告します<br>"
                   L"0123456789ABCDEFGHIJKLMNOP=グロ画像 " +
                   n + L"<br>よろしく";
        else if ( i % 3 == 1 )
            body = L"画像はこちら<br>ttp://img.example.com/up/" + n + L".jpg<br>ttps://i.example.org/" + n + L".png";
        else
            body = L"普通の書き込みです。NGハッシュの話題とは関係ありません。<br>改行もあります<br><br>以上";
        dat += CodePage::EncodeCp932(L"名無しさん<>sage<>2026/12/15 ID:x" + n + L"<>" + body + L"<>" +
                                     (i == 0 ? L"テストスレ" : L"") + L"\n");
    }
    return dat;
}

void BM_ParseTenMegabytesBothFlags(benchmark::State& state)
{
    const std::string dat = TenMegabyteDat();
    size_t collected = 0;
    for ( auto _ : state )
    {
        const Dat::DatHarvest harvest = Dat::ParseDat(dat, "", Dat::kCollectHashLines | Dat::kCollectImageTails,
                                                      L"jpg|jpeg|gif|png|bmp", L"", nullptr);
        collected = harvest.entries.size() + harvest.imageTails.size();
    }
    state.counters["MB"] = static_cast<double>(dat.size()) / (1024 * 1024);
    state.counters["collected"] = static_cast<double>(collected);
}

constexpr int kImages = 50;

// A local TLS host serving kImages small images, its certificate named in SSL_CERT_FILE as a
// user's own CA would be.
class TlsImageHost
{
public:
    TlsImageHost()
    {
        char dir[] = "/tmp/tolvane-bench-tls-XXXXXX";
        if ( !::mkdtemp(dir) )
            return;
        m_dir = dir;
        std::string cert, key;
        if ( !TestNet::MakeSelfSignedCert(m_dir, cert, key) )
            return;
        ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
        ::setenv("NO_PROXY", "*", 1);
        m_server = std::make_unique<TestNet::TestHttpServer>(cert, key);
        for ( int i = 0; i < kImages; ++i )
        {
            const std::string path = "/img/" + std::to_string(i) + ".png";
            m_server->Serve(path, TestNet::Reply(TestNet::Ok("\x89PNG image " + std::to_string(i))));
            m_found.push_back("ttps://" + m_server->HostAndPort() + path);
        }
    }
    ~TlsImageHost()
    {
        m_server.reset();
        std::error_code ignored;
        if ( !m_dir.empty() )
            std::filesystem::remove_all(m_dir, ignored);
    }

    bool Ok() const { return m_server && m_server->Ok(); }
    TestNet::TestHttpServer& Server() { return *m_server; }
    const std::vector<std::string>& Found() const { return m_found; }

private:
    std::string m_dir;
    std::unique_ptr<TestNet::TestHttpServer> m_server;
    std::vector<std::string> m_found;
};

// The download pass: one session for the whole pass, so the host's session is resumed.
void BM_FiftyImagesOverTls(benchmark::State& state)
{
    TlsImageHost host;
    if ( !host.Ok() )
    {
        state.SkipWithError("no TLS test host");
        return;
    }
    size_t fetched = 0;
    for ( auto _ : state )
        fetched =
            Images::DownloadImages(host.Found(), nullptr, [](const std::wstring&, const std::wstring&) {}).fetched;
    const double passes = static_cast<double>(state.iterations());
    state.counters["images"] = static_cast<double>(fetched);
    state.counters["full_handshakes"] = host.Server().FullHandshakes() / passes;
    state.counters["resumed"] = host.Server().ResumedHandshakes() / passes;
}

// The same fifty images each fetched on its own, as before the pass kept a session.
void BM_FiftyImagesOverTlsEachAlone(benchmark::State& state)
{
    TlsImageHost host;
    if ( !host.Ok() )
    {
        state.SkipWithError("no TLS test host");
        return;
    }
    size_t fetched = 0;
    for ( auto _ : state )
    {
        fetched = 0;
        for ( const std::string& found : host.Found() )
            fetched += Http::GetUrl(Images::ImageUrl(found)).Ok();
    }
    const double passes = static_cast<double>(state.iterations());
    state.counters["images"] = static_cast<double>(fetched);
    state.counters["full_handshakes"] = host.Server().FullHandshakes() / passes;
    state.counters["resumed"] = host.Server().ResumedHandshakes() / passes;
}

} // namespace

BENCHMARK(BM_ParseTenMegabytesBothFlags)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FiftyImagesOverTls)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FiftyImagesOverTlsEachAlone)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_MAIN();
