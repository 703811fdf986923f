// A flood of well-formed junk requests on a list's link: first while the owner takes nothing
// out, then while it drains its queue. What the queue and the owner's memory hold, how many
// senders the link answers, and how long a real request sent into the flood waits once the
// owner drains. One process, no toolkit:   build/bench/bench_flood
#include "bench/BenchSupport.h"

#include "hash/CodePage.h"
#include "link/LinkClient.h"
#include "link/LinkName.h"
#include "link/ListLink.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFlooders = 4;

std::string g_list; // the resolved list path
std::string g_socket;

// size bytes of a request for a dat nobody has; each sender's own.
std::string Junk(int sender, int n, size_t size)
{
    std::string request = "--add:hash:/junk/:/junk/" + std::to_string(sender) + ".dat/" + std::to_string(n);
    request.resize(std::max(size, request.size()), '0');
    return request;
}

// Senders that hammer the link until told to stop, counting the owner's answers.
class Flood
{
public:
    explicit Flood(size_t size)
    {
        for ( int sender = 0; sender < kFlooders; ++sender )
            m_threads.emplace_back(
                [this, sender, size]
                {
                    for ( int n = 0; m_on; ++n )
                    {
                        const HandOver result = SendLinkRequest(g_socket, Junk(sender, n, size), 2s);
                        (result == HandOver::Queued ? m_queued : result == HandOver::Busy ? m_busy : m_other)++;
                    }
                });
    }
    ~Flood() { Stop(); }

    void Stop()
    {
        m_on = false;
        for ( std::thread& thread : m_threads )
            if ( thread.joinable() )
                thread.join();
    }

    std::atomic<long> m_queued{0}, m_busy{0}, m_other{0};

private:
    std::atomic<bool> m_on{true};
    std::vector<std::thread> m_threads;
};

// One second of flood on an owner that takes nothing out, then the owner drains while the
// flood goes on and a real request is sent: the time counted is the real request's wait
// from the moment the owner starts draining until it is handed over.
void BM_Flood(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    double answered = 0, busy = 0, peakRequests = 0, peakBytes = 0, growth = 0, seconds = 0;
    for ( auto _ : state )
    {
        RequestQueue queue;
        ListLink::Status status;
        auto owner = ListLink::TryOwn(g_list, &queue, {}, status);
        if ( !owner )
        {
            state.SkipWithError("could not own the list");
            return;
        }
        const double before = ResidentMiB();
        double peak = before;
        Flood flood(size);
        const Clock::time_point start = Clock::now();
        while ( Clock::now() - start < 1s )
        {
            std::this_thread::sleep_for(20ms);
            peak = std::max(peak, ResidentMiB());
            peakRequests = std::max(peakRequests, static_cast<double>(queue.Count() + queue.HeldCount()));
            peakBytes = std::max(peakBytes, static_cast<double>(queue.Bytes()));
        }
        const double floodSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        answered += (flood.m_queued + flood.m_busy) / floodSeconds;
        busy += flood.m_busy / floodSeconds;
        growth += peak - before;

        auto real =
            std::async(std::launch::async,
                       [] { return DeliverOrOwn(g_list, "--add:hash:/a/:/a/real.dat/1", nullptr, {}, 30s, nullptr); });
        std::this_thread::sleep_for(100ms); // it finds the queue full
        const Clock::time_point draining = Clock::now();
        while ( real.wait_for(0s) != std::future_status::ready )
            if ( !queue.Pop() )
                std::this_thread::sleep_for(1ms);
        const double waited = std::chrono::duration<double>(Clock::now() - draining).count();
        state.SetIterationTime(waited);
        seconds += waited;
        flood.Stop();
        if ( real.get() != Delivery::HandedOver )
        {
            state.SkipWithError("the real request was not handed over");
            return;
        }
    }
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["answers_per_s"] = benchmark::Counter(answered, average);
    state.counters["busy_per_s"] = benchmark::Counter(busy, average);
    state.counters["peak_queued"] = peakRequests;
    state.counters["peak_queue_MiB"] = peakBytes / (1024 * 1024);
    state.counters["RSS_growth_MiB"] = benchmark::Counter(growth, average);
}

} // namespace

BENCHMARK(BM_Flood)->Arg(100)->Arg(60000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv)
{
    char dir[] = "/tmp/tolvane-bench-flood-XXXXXX";
    const std::string root = mkdtemp(dir);
    std::filesystem::create_directories(root + "/run");
    chmod((root + "/run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    std::filesystem::create_directories(root + "/a");
    g_list = ResolveListPath(root + "/a/NGFiles.txt");
    LinkPaths paths;
    if ( !LinkPathsFor(LinkServiceName(CodePage::DecodeUtf8(g_list)), paths) )
    {
        std::fprintf(stderr, "no link folder under %s\n", root.c_str());
        return 1;
    }
    g_socket = paths.socket;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(root);
    return 0;
}
