// tolvane-cli as scripts run it: hashing a folder of images against md5sum over the same
// files in the same run, and merging two 100,000-entry lists.
// Runs without a display: build/bench/bench_cli (TOLVANE_CLI names another program to measure).
#include "bench/BenchSupport.h"

#include "hash/ListFile.h"
#include "list/ListFileOps.h"
#include "list/NGListModel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr size_t kTotalBytes = size_t(1) << 30;
constexpr int kListEntries = 100000;

std::string g_folder;
std::vector<std::string> g_images;
std::string g_listA, g_listB, g_merged;

std::string CliPath()
{
    if ( const char* given = std::getenv("TOLVANE_CLI") )
        return given;
#ifdef CLI_EXE
    return CLI_EXE;
#else
    // The program is built beside the build tree's root; the benchmark one folder below it.
    return (fs::canonical("/proc/self/exe").parent_path().parent_path() / "tolvane-cli").string();
#endif
}

// Runs a program with standard output thrown away; its exit status, or -1. cpuSeconds gets
// the user and system time it used, which a busy machine inflates less than the wall clock.
int Run(const std::vector<std::string>& args, double* cpuSeconds = nullptr)
{
    std::vector<char*> argv;
    for ( const std::string& arg : args )
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if ( spawned != 0 )
        return -1;
    int status = 0;
    rusage usage{};
    if ( wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) )
        return -1;
    if ( cpuSeconds )
        *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WEXITSTATUS(status);
}

double Seconds(const std::vector<std::string>& args, bool& ok, double* cpuSeconds = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    ok = Run(args, cpuSeconds) == 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 2,000 files of 64 KiB to about 1 MiB, 1 GiB in all, of bytes that do not compress.
void WriteImages()
{
    std::vector<size_t> sizes(kFiles);
    size_t total = 0;
    for ( int i = 0; i < kFiles; ++i )
    {
        sizes[i] = 64 * 1024 + (static_cast<size_t>(i) * 7919 % kFiles) * 448;
        total += sizes[i];
    }
    for ( size_t& size : sizes )
        size += (kTotalBytes - total) / kFiles;
    sizes.back() += (kTotalBytes - total) % kFiles;

    fs::create_directories(g_folder + "/images");
    std::vector<char> bytes(2 << 20);
    uint64_t state = 88172645463325252ull;
    for ( int i = 0; i < kFiles; ++i )
    {
        for ( size_t k = 0; k < sizes[i]; k += 8 )
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(&bytes[k], &state, 8);
        }
        const std::string path = g_folder + "/images/img" + std::to_string(i) + (i % 3 ? ".jpg" : ".png");
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(sizes[i]));
        g_images.push_back(path);
    }
}

// The second list shares half its hashes with the first, so merging also joins comments.
void WriteLists()
{
    g_listA = g_folder + "/a.txt";
    g_listB = g_folder + "/b.txt";
    g_merged = g_folder + "/merged.txt";
    WriteSampleList(g_listA, kListEntries);
    const std::string wide = g_folder + "/wide.txt";
    WriteSampleList(wide, kListEntries * 3 / 2);
    std::vector<std::wstring> hashes, comments;
    ListFile::Read(wide,
                   [&](std::wstring&& hash, std::wstring&& comment)
                   {
                       hashes.push_back(std::move(hash));
                       comments.push_back(L"B側|" + comment);
                   });
    std::vector<ListFile::Line> lines;
    for ( size_t i = kListEntries / 2; i < hashes.size(); ++i )
        lines.push_back({&hashes[i], &comments[i]});
    ListFile::Write(g_listB, lines, lines.size());
    fs::remove(wide);
}

void BM_HashAgainstMd5sum(benchmark::State& state)
{
    std::vector<std::string> cli{CliPath(), "hash"};
    std::vector<std::string> md5sum{"md5sum"};
    cli.insert(cli.end(), g_images.begin(), g_images.end());
    md5sum.insert(md5sum.end(), g_images.begin(), g_images.end());
    bool ok = true;
    // Both read from the page cache: the files were just written, and are read once more here.
    Seconds(md5sum, ok);

    double cliTotal = 0, md5Total = 0;
    for ( auto _ : state )
    {
        bool cliOk = false, md5Ok = false;
        const double cliSeconds = Seconds(cli, cliOk);
        const double md5Seconds = Seconds(md5sum, md5Ok);
        if ( !cliOk || !md5Ok )
        {
            state.SkipWithError("a hashing run failed");
            return;
        }
        state.SetIterationTime(cliSeconds);
        cliTotal += cliSeconds;
        md5Total += md5Seconds;
    }
    const double mib = static_cast<double>(kTotalBytes) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["cli_MiBps"] = mib / cliTotal;
    state.counters["md5sum_MiBps"] = mib / md5Total;
    state.counters["speedup"] = md5Total / cliTotal;
    state.SetBytesProcessed(static_cast<int64_t>(kTotalBytes) * state.iterations());
}

void BM_MergeTwoLists(benchmark::State& state)
{
    const std::vector<std::string> args{CliPath(), "merge", "-o", g_merged, g_listA, g_listB};
    double cpu = 0;
    for ( auto _ : state )
    {
        bool ok = false;
        double cpuSeconds = 0;
        state.SetIterationTime(Seconds(args, ok, &cpuSeconds));
        cpu += cpuSeconds;
        if ( !ok )
        {
            state.SkipWithError("merge failed");
            return;
        }
    }
    size_t lines = 0;
    ListFile::Read(g_merged, [&](std::wstring&&, std::wstring&&) { ++lines; });
    state.counters["entries"] = static_cast<double>(lines);
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

// The floor under the merge command: the same two loads and one save through the list core,
// in this process. The difference to BM_MergeTwoLists is what the command adds.
void BM_MergeCoreInProcess(benchmark::State& state)
{
    for ( auto _ : state )
    {
        const auto start = std::chrono::steady_clock::now();
        auto* model = new NGListModel;
        for ( const std::string& path : {g_listA, g_listB} )
        {
            LoadMerger merger(*model);
            ListFile::Read(path, [&](std::wstring&& hash, std::wstring&& comment)
                           { merger.Add(std::move(hash), std::move(comment)); });
            bool changed = false;
            merger.Finish(changed);
        }
        ListFileOps::Save(*model, g_merged, {});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Freed outside the timing: the command leaves that to the end of the process.
        delete model;
    }
}

BENCHMARK(BM_HashAgainstMd5sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MergeTwoLists)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MergeCoreInProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/tolvane-bench-cli-XXXXXX";
    if ( !::mkdtemp(pattern) )
        return 1;
    g_folder = pattern;
    WriteImages();
    WriteLists();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    fs::remove_all(g_folder, ignored);
    return 0;
}
