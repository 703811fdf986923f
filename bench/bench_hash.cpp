// Hashing a 1 GB file: NGHash::GetFileNGHash against md5sum on the same file, same run.
// The file is written to /tmp first (so both read it from the page cache) and removed after.
//     build/bench/bench_hash
#include "hash/NGHash.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{

// 2^30 = 1,073,741,824 bytes, which WriteFile fills with exactly 1,024 blocks of 1 MiB.
constexpr size_t kFileBytes = size_t(1) << 30;
std::string g_path;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// md5sum's hex digest of the file, or empty when it could not run.
std::string Md5sum()
{
    std::string out;
    // The command's output is read in 256-byte pieces; a nonzero exit status from pclose discards
    // it and returns empty.
    if ( FILE* pipe = popen(("md5sum '" + g_path + "'").c_str(), "r") )
    {
        char buffer[256];
        while ( fgets(buffer, sizeof buffer, pipe) )
            out += buffer;
        if ( pclose(pipe) != 0 )
            return std::string();
    }
    // md5sum prints 32 hex digits before the file name, so only those are kept; if popen failed,
    // out is empty and so is the result.
    return out.substr(0, 32);
}

std::wstring FileNGHash()
{
    std::wstring hash;
    NGHash::GetFileNGHash(g_path, hash);
    return hash;
}

void BM_GetFileNGHash(benchmark::State& state)
{
    for ( auto _ : state )
        benchmark::DoNotOptimize(FileNGHash());
    // Each iteration reads the whole file once, so 3 iterations report 3 GiB processed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_Md5sum(benchmark::State& state)
{
    for ( auto _ : state )
        benchmark::DoNotOptimize(Md5sum());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// Both in turn in every iteration, so that machine noise hits them alike. ratio is our
// throughput over md5sum's (1.0: as fast).
void BM_ThroughputRatio(benchmark::State& state)
{
    double ours = 0, theirs = 0;
    for ( auto _ : state )
    {
        auto start = std::chrono::steady_clock::now();
        const std::wstring hash = FileNGHash();
        const double oursNow = Seconds(start);
        start = std::chrono::steady_clock::now();
        const std::string hex = Md5sum();
        const double theirsNow = Seconds(start);
        // md5sum's hex is converted with HexToNGHash and then widened char by char to compare with
        // our wide digest.
        const std::string expected = NGHash::HexToNGHash(hex);
        if ( expected.empty() || hash != std::wstring(expected.begin(), expected.end()) )
        {
            state.SkipWithError("the digests differ, or md5sum did not run");
            return;
        }
        ours += oursNow;
        theirs += theirsNow;
        // Only our hash's seconds become the iteration time; md5sum's time shows up only in the
        // counters.
        state.SetIterationTime(oursNow);
    }
    const double n = static_cast<double>(state.iterations());
    // Both runs hash the same number of bytes, so the mean time becomes MB/s. For example, a mean
    // of 0.5 s gives about 2147 MBps.
    state.counters["ours_MBps"] = kFileBytes / (ours / n) / 1e6;
    state.counters["md5sum_MBps"] = kFileBytes / (theirs / n) / 1e6;
    // Seconds are in inverse proportion to throughput, so md5sum's total over ours is our speed
    // over its speed. For example, 0.6 s against 0.5 s gives 1.2.
    state.counters["ratio"] = theirs / ours;
}

void WriteFile()
{
    std::vector<unsigned char> block(1 << 20);
    // A fixed seed writes the same bytes on every run.
    std::mt19937_64 random(42);
    std::ofstream out(g_path, std::ios::binary);
    for ( size_t written = 0; written < kFileBytes; written += block.size() )
    {
        // 1<<20 is a multiple of 8, so each 64-bit draw fills 8 bytes without running past the
        // block.
        for ( size_t i = 0; i < block.size(); i += 8 )
        {
            const uint64_t value = random();
            std::copy_n(reinterpret_cast<const unsigned char*>(&value), 8, &block[i]);
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
}

} // namespace

BENCHMARK(BM_GetFileNGHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ThroughputRatio)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv)
{
    char dir[] = "/tmp/tolvane-bench-hash-XXXXXX";
    const std::string folder = mkdtemp(dir);
    g_path = folder + "/big.bin";
    WriteFile();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The folder can only be removed once the file in it is gone.
    std::remove(g_path.c_str());
    std::remove(folder.c_str());
    return 0;
}
