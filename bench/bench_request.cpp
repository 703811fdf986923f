// A browser's "add" request carried out by a fresh hidden instance of the real program:
// start-up, loading the list, harvesting the dat file, saving and ending, by the wall clock.
// Needs the program built beside this one (build/tolvane, or TOLVANE_EXE) and a display:
//   xvfb-run -a build/bench/bench_request
#include "bench/BenchSupport.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kPosts = 1000;

std::string g_program;
std::string g_root;

// 1,000 posts in CP932. Every other post reports two hash lines: one new, and every
// fourth report names an entry the sample list already has (its comment is merged).
std::string RequestDat()
{
    std::wstring dat;
    for ( int post = 1; post <= kPosts; ++post )
    {
        std::wstring body = L"普通の書き込みです<br>改行もあります";
        if ( post % 2 == 0 )
        {
            body = L"&gt;&gt;" + std::to_wstring(post - 1) + L"<br>" + CodePage::DecodeUtf8(NewHash(post)) +
                   L"=グロ画像 " + std::to_wstring(post) + L"<br>";
            if ( post % 8 == 0 )
            {
                // WriteSampleList's entry i has the hash of the text of i * 7919.
                const std::string key = std::to_string(post * 7919);
                body += NGHash::GetDataNGHash(key.data(), key.size()) + L"=再掲<br>";
            }
            body += L"よろしく";
        }
        dat += L"名無しさん<>sage<>2026/12/15 ID:bench<>" + body + L"<>" + (post == 1 ? L"NGスレ" : L"") + L"\n";
    }
    return CodePage::EncodeCp932(dat);
}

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
    WriteBytes(s.folder + "log/1.dat", RequestDat());
    s.request = "--add:hash:" + s.folder + ":" + s.folder + "log/1.dat/";
    return s;
}

// Runs the program on the request and waits for it: its exit status, -1 when it could not
// be started, -2 when it was still running after a minute.
int RunHidden(const std::string& request)
{
    const pid_t pid = StartQuiet(g_program, {request},
                                 {"TOLVANE_CONFIG=" + g_root + "/tolvane.ini", "XDG_RUNTIME_DIR=" + g_root + "/run"});
    if ( pid < 0 )
        return -1;

    // A run that never ends is a failure to report, not a benchmark to wait for.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    const timespec limit = {60, 0};
    int status = 0;
    while ( waitpid(pid, &status, WNOHANG) == 0 )
    {
        if ( sigtimedwait(&child, nullptr, &limit) < 0 && errno == EAGAIN )
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void BM_HiddenAddRun(benchmark::State& state)
{
    const Scenario s = Prepare(static_cast<int>(state.range(0)));
    const std::string listFile = s.folder + "NGFiles.txt";
    for ( auto _ : state )
    {
        state.PauseTiming();
        WriteBytes(listFile, s.listBytes);
        state.ResumeTiming();
        const int status = RunHidden(s.request);
        if ( status != 0 )
        {
            state.SkipWithError(("the program ended with status " + std::to_string(status)).c_str());
            break;
        }
    }
    const std::string after = ReadBytes(listFile);
    state.counters["list_MB_before"] = static_cast<double>(s.listBytes.size()) / 1e6;
    state.counters["lines_added"] = static_cast<double>(std::count(after.begin(), after.end(), '\n') -
                                                        std::count(s.listBytes.begin(), s.listBytes.end(), '\n'));
}

} // namespace

// 1 entry: start-up, harvest and save alone; 100,000 entries: the case the target is for.
BENCHMARK(BM_HiddenAddRun)->Arg(1)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv)
{
    if ( const char* exe = std::getenv("TOLVANE_EXE") )
        g_program = exe;
    else
        g_program = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "tolvane";
    if ( access(g_program.c_str(), X_OK) != 0 || !std::getenv("DISPLAY") )
    {
        std::fprintf(stderr, "needs the program at %s (or TOLVANE_EXE) and a display (xvfb-run)\n", g_program.c_str());
        return 1;
    }
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, nullptr);

    char dir[] = "/tmp/tolvane-bench-request-XXXXXX";
    g_root = mkdtemp(dir);
    std::filesystem::create_directories(g_root + "/run");
    chmod((g_root + "/run").c_str(), 0700);
    WriteBytes(g_root + "/tolvane.ini", "DefaultNGFilesTXT=\n");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_root);
    return 0;
}
