// A browser's "add" request carried out by a fresh hidden instance of the real program:
// start-up, loading the list, harvesting the dat file, saving and ending, by the wall clock
// and in CPU time, against `tolvane-cli apply` doing the same request in the same run; and
// the CPU a hidden run spends handing its request to a running owner. A hidden run starts
// no toolkit, so no display is needed (the benchmark clears DISPLAY to make sure):
//   cmake --build build --target tolvane tolvane-cli bench_request
//   build/bench/bench_request
#include "bench/BenchSupport.h"

#include "link/ListLink.h"
#include "session/ListPath.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kPosts = 1000;

std::string g_program;
std::string g_cli;
std::string g_root;

struct Scenario
{
    std::string folder; // the browser's list folder, ending with its separator
    std::string listBytes;
    std::string request;
};

Scenario Prepare(int entries)
{
    Scenario s;
    s.folder = g_root + "/list-" + std::to_string(entries) + "/";
    std::filesystem::create_directories(s.folder + "log");
    WriteSampleList(s.folder + "NGFiles.txt", entries);
    s.listBytes = ReadBytes(s.folder + "NGFiles.txt");
    WriteBytes(s.folder + "log/1.dat", RequestDat(kPosts));
    s.request = "--add:hash:" + s.folder + ":" + s.folder + "log/1.dat/";
    return s;
}

// How a run of a program ended: its exit status (-1 when it could not be started, -2 when it
// was still running after a minute), its time by the wall clock and the CPU it used.
struct Ran
{
    int status = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0; // user and system time of the child, which a busy machine inflates less
};

Ran RunChild(const std::string& program, const std::vector<std::string>& args)
{
    Ran ran;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = StartQuiet(program, args, {});
    if ( pid < 0 )
        return ran;

    // A run that never ends is a failure to report, not a benchmark to wait for.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    const timespec limit = {60, 0};
    int status = 0;
    rusage usage{};
    while ( wait4(pid, &status, WNOHANG, &usage) == 0 )
    {
        if ( sigtimedwait(&child, nullptr, &limit) < 0 && errno == EAGAIN )
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ran.status = -2;
            return ran;
        }
    }
    ran.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ran.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}

long Lines(const std::string& bytes)
{
    return static_cast<long>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// The hidden run and `tolvane-cli apply` of the same request on a fresh copy of the list each,
// one after the other in every iteration (which goes first alternates), so both see the same
// load. The time is the hidden run's; the counters compare the two.
void BM_HiddenAddRun(benchmark::State& state)
{
    const Scenario s = Prepare(static_cast<int>(state.range(0)));
    const std::string listFile = s.folder + "NGFiles.txt";
    double hiddenWall = 0, hiddenCpu = 0, cliWall = 0, cliCpu = 0;
    long hiddenAdded = 0, cliAdded = 0;
    bool first = true;
    for ( auto _ : state )
    {
        Ran hidden, cli;
        for ( int turn = 0; turn < 2; ++turn )
        {
            const bool hiddenTurn = (turn == 0) == first;
            WriteBytes(listFile, s.listBytes);
            const Ran ran = hiddenTurn ? RunChild(g_program, {s.request}) : RunChild(g_cli, {"apply", s.request});
            (hiddenTurn ? hidden : cli) = ran;
            (hiddenTurn ? hiddenAdded : cliAdded) = Lines(ReadBytes(listFile)) - Lines(s.listBytes);
        }
        first = !first;
        if ( hidden.status != 0 || cli.status != 0 )
        {
            state.SkipWithError(("the program ended with status " + std::to_string(hidden.status) +
                                 ", the companion with " + std::to_string(cli.status))
                                    .c_str());
            return;
        }
        if ( hiddenAdded != cliAdded || hiddenAdded <= 0 )
        {
            state.SkipWithError("the program and the companion added different entries");
            return;
        }
        state.SetIterationTime(hidden.wallSeconds);
        hiddenWall += hidden.wallSeconds;
        hiddenCpu += hidden.cpuSeconds;
        cliWall += cli.wallSeconds;
        cliCpu += cli.cpuSeconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["list_MB_before"] = static_cast<double>(s.listBytes.size()) / 1e6;
    state.counters["lines_added"] = static_cast<double>(hiddenAdded);
    state.counters["cpu_s"] = hiddenCpu / n;
    state.counters["cli_s"] = cliWall / n;
    state.counters["cli_cpu_s"] = cliCpu / n;
    state.counters["ratio"] = hiddenWall / cliWall;
    state.counters["cpu_ratio"] = hiddenCpu / cliCpu;
}

// A hidden run whose list has an owner: it only hands its request over and ends. The owner is
// this process, with the link a running Tolvane opens for its list; its queue is emptied after
// every run (the owner would carry the request out).
void BM_HandOverRun(benchmark::State& state)
{
    const Scenario s = Prepare(100000);
    RequestQueue queue;
    ListLink::Status status;
    const std::unique_ptr<ListLink> owner =
        ListLink::TryOwn(LinkListPath(s.folder + "NGFiles.txt"), &queue, {}, status);
    if ( !owner )
    {
        state.SkipWithError("could not own the list");
        return;
    }
    double cpu = 0;
    for ( auto _ : state )
    {
        const Ran hidden = RunChild(g_program, {s.request});
        const size_t queued = queue.Count();
        while ( queue.Pop() )
        {
        }
        if ( hidden.status != 0 || queued != 1 )
        {
            state.SkipWithError(("the program ended with status " + std::to_string(hidden.status) + ", " +
                                 std::to_string(queued) + " requests handed over")
                                    .c_str());
            return;
        }
        state.SetIterationTime(hidden.wallSeconds);
        cpu += hidden.cpuSeconds;
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["list_unchanged"] = ReadBytes(s.folder + "NGFiles.txt") == s.listBytes ? 1 : 0;
}

} // namespace

// 1 entry: start-up, harvest and save alone; 100,000 entries: the case the target is for.
BENCHMARK(BM_HiddenAddRun)->Arg(1)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(BM_HandOverRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char** argv)
{
    const std::filesystem::path build = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
    const char* exe = std::getenv("TOLVANE_EXE");
    const char* cli = std::getenv("TOLVANE_CLI");
    g_program = exe ? exe : (build / "tolvane").string();
    g_cli = cli ? cli : (build / "tolvane-cli").string();
    if ( access(g_program.c_str(), X_OK) != 0 || access(g_cli.c_str(), X_OK) != 0 )
    {
        std::fprintf(stderr, "needs the programs at %s and %s (or TOLVANE_EXE, TOLVANE_CLI)\n", g_program.c_str(),
                     g_cli.c_str());
        return 1;
    }
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, nullptr);

    char dir[] = "/tmp/tolvane-bench-request-XXXXXX";
    g_root = mkdtemp(dir);
    for ( const char* folder : {"/run", "/state", "/home"} )
    {
        std::filesystem::create_directories(g_root + folder);
        chmod((g_root + folder).c_str(), 0700);
    }
    WriteBytes(g_root + "/tolvane.ini", "DefaultNGFilesTXT=\n");
    // The runs, and the owner in this process, meet in a private link folder and journal
    // folder, and never see a display: a hidden run that needed one would fail here.
    setenv("TOLVANE_CONFIG", (g_root + "/tolvane.ini").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_root + "/run").c_str(), 1);
    setenv("XDG_STATE_HOME", (g_root + "/state").c_str(), 1);
    setenv("HOME", (g_root + "/home").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_root);
    return 0;
}
