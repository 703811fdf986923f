// Updating a list from 20 report threads against a local nginx, one host a thread: the pass
// with nothing new (one small Range request each) against reading every dat whole.
#include "hash/CodePage.h"
#include "list/ListDocument.h"
#include "sources/UpdatePass.h"
#include "tests/net/TestNginx.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Each source is one thread on a host of its own, from s0.localhost to s19.localhost, so 20
// sources means 20 hosts.
constexpr int kSources = 20;

// Bytes nginx sent (bodies), summed over its log.
long long BodyBytes(const TestNet::TestNginx& nginx)
{
    // The log accumulates across every pass since nginx started, so callers take a difference
    // between two calls.
    long long total = 0;
    std::istringstream log(nginx.AccessLog());
    for ( std::string line; std::getline(log, line); )
    {
        // Finds the first `" ` after the quoted GET request line, so the status and body size
        // follow it; a line without a GET yields npos from both finds and is skipped.
        const size_t quote = line.find("\" ", line.find("\"GET "));
        if ( quote == std::string::npos )
            continue;
        std::istringstream fields(line.substr(quote + 2));
        int status = 0;
        long long bytes = 0;
        fields >> status >> bytes;
        total += bytes;
    }
    return total;
}

struct Setup
{
    std::unique_ptr<TestNet::TestNginx> nginx;
    std::vector<Sources::Source> fresh; ///< never read
    std::vector<Sources::Source> read;  ///< read up to the end
    long long datBytes = 0;
};

// 20 threads of 900 posts (about 80 KB each), a host each.
Setup& Shared()
{
    // The lambda runs once, on the first call, so both benchmarks share one server, one set of
    // files and one setup pass, all outside the timed loop.
    static Setup setup = []
    {
        Setup s;
        s.nginx = std::make_unique<TestNet::TestNginx>("");
        std::string dat;
        for ( int i = 0; i < 900; ++i )
        {
            // A hash of its own a post.
            std::wstring hash = L"0123456789ABCDEFGHIJ";
            // Appends six base-32 digits of i, lowest first: i = 33 gives "110000". This keeps
            // every one of the 900 hashes distinct.
            for ( int n = i, d = 0; d < 6; ++d, n /= 32 )
                hash += L"0123456789ABCDEFGHIJKLMNOPQRSTUV"[n % 32];
            // The first post alone carries the thread title in its last field. Each line is
            // encoded to CP932 as a dat file.
            dat += CodePage::EncodeCp932(L"名無しさん<>sage<>2026/12/16 ID:x<>報告です<br>" + hash + L"=グロ " +
                                         std::to_wstring(i) + L"<>" + (i == 0 ? L"NG報告スレ Part1" : L"")) +
                   "\n";
        }
        const std::string hostAndPort = s.nginx->HostAndPort();
        const std::string port = hostAndPort.substr(hostAndPort.find(':'));
        for ( int i = 0; i < kSources; ++i )
        {
            const std::string key = std::to_string(1700000000 + i);
            // The dat path /b/dat/KEY.dat matches the board and key in the read.cgi address built
            // just below.
            s.nginx->Put("/b/dat/" + key + ".dat", dat);
            Sources::Source source;
            Sources::MakeSource("http://s" + std::to_string(i) + ".localhost" + port + "/test/read.cgi/b/" + key + "/",
                                Sources::Take::Hashes, source);
            s.fresh.push_back(source);
        }
        s.datBytes = static_cast<long long>(dat.size());
        ListDocument document;
        Sources::UpdateOptions options;
        // One full pass reads every dat to its end; the state it leaves per source is what the
        // nothing-new benchmark starts from.
        const Sources::UpdateReport report = Sources::UpdateSources(document, s.fresh, options);
        for ( const Sources::SourceResult& result : report.results )
            s.read.push_back(result.state);
        return s;
    }();
    return setup;
}

void Run(benchmark::State& state, const std::vector<Sources::Source>& sources)
{
    Setup& s = Shared();
    if ( !s.nginx->Ok() )
    {
        state.SkipWithError("nginx did not start");
        return;
    }
    Sources::UpdateOptions options;
    // Taken after Shared(), so the setup pass's traffic is not counted.
    long long before = BodyBytes(*s.nginx);
    long long bytes = 0;
    size_t added = 0;
    for ( auto _ : state )
    {
        // A new document each pass, and the same const sources, so every iteration starts from the
        // same state.
        ListDocument document;
        const Sources::UpdateReport report = Sources::UpdateSources(document, sources, options);
        added = report.added;
        benchmark::DoNotOptimize(added);
    }
    bytes = BodyBytes(*s.nginx) - before;
    // Average body bytes per pass; datBytes is reported alongside so this can be set against 20
    // whole dats.
    state.counters["bodyBytesPerPass"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.counters["added"] = static_cast<double>(added);
    state.counters["datBytes"] = static_cast<double>(s.datBytes);
}

void BM_TwentySourcesNothingNew(benchmark::State& state)
{
    Run(state, Shared().read);
}

void BM_TwentySourcesWhole(benchmark::State& state)
{
    Run(state, Shared().fresh);
}

} // namespace

BENCHMARK(BM_TwentySourcesNothingNew)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TwentySourcesWhole)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
