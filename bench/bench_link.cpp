// The link between instances with real processes of the program: a burst of browser requests
// racing for one list with no owner running, and what hostile peers cost a running owner.
// Needs the program built beside this one (build/tolvane, or TOLVANE_EXE) and a display:
//   xvfb-run -a build/bench/bench_link
#include "bench/BenchSupport.h"

#include "hash/CodePage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kEntries = 30000;
constexpr int kRacers = 12;

std::string g_program;
std::string g_root;
std::string g_folder; // the browser's list folder, ending with its separator
std::string g_listBytes;

// One post per racer in CP932, each reporting one hash line of its own.
std::string RaceDat()
{
    std::wstring dat;
    for ( int post = 1; post <= kRacers; ++post )
        dat += L"名無しさん<>sage<>2026/12/15 ID:bench<>報告します<br>" + CodePage::DecodeUtf8(NewHash(post)) +
               L"=グロ画像 " + std::to_wstring(post) + L"<br>よろしく<>" + (post == 1 ? L"NGスレ" : L"") + L"\n";
    return CodePage::EncodeCp932(dat);
}

std::string AddRequest(int post)
{
    return "--add:hash:" + g_folder + ":" + g_folder + "log/1.dat/" + std::to_string(post);
}

std::vector<std::string> ProgramEnvironment()
{
    return {"TOLVANE_CONFIG=" + g_root + "/tolvane.ini", "XDG_RUNTIME_DIR=" + g_root + "/run"};
}

// What is wrong with the list after the race, or nothing: every racer's entry must be there,
// and nothing else may have come or gone.
std::string CheckRaceResult()
{
    const std::string after = ReadBytes(g_folder + "NGFiles.txt");
    std::string missing;
    for ( int post = 1; post <= kRacers; ++post )
        if ( after.find(NewHash(post) + "=") == std::string::npos )
            missing += " " + std::to_string(post);
    const long added =
        std::count(after.begin(), after.end(), '\n') - std::count(g_listBytes.begin(), g_listBytes.end(), '\n');
    if ( missing.empty() && added == kRacers )
        return {};
    return "lost requests (posts" + (missing.empty() ? std::string(" none") : missing) + " missing, " +
           std::to_string(added) + " lines added)";
}

// Reaps every child of pids; exit statuses in order, when the last one ended and the CPU time
// they took together. A child still running at the limit is killed and counts as status -2.
std::vector<int> WaitAll(const std::vector<pid_t>& pids, Clock::time_point& lastExit, double& cpuSeconds)
{
    std::vector<int> statuses(pids.size(), -1);
    size_t left = std::count_if(pids.begin(), pids.end(), [](pid_t pid) { return pid > 0; });
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while ( left > 0 )
    {
        for ( size_t i = 0; i < pids.size(); ++i )
        {
            int status = 0;
            rusage usage{};
            if ( pids[i] > 0 && statuses[i] == -1 && wait4(pids[i], &status, WNOHANG, &usage) == pids[i] )
            {
                cpuSeconds += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
                statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                lastExit = Clock::now();
                --left;
            }
        }
        if ( left == 0 )
            break;
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        const timespec limit = {static_cast<time_t>(std::max<long long>(wait.count(), 0) / 1000000000),
                                static_cast<long>(std::max<long long>(wait.count(), 0) % 1000000000)};
        if ( sigtimedwait(&child, nullptr, &limit) < 0 && errno == EAGAIN )
        {
            for ( size_t i = 0; i < pids.size(); ++i )
            {
                if ( pids[i] > 0 && statuses[i] == -1 )
                {
                    kill(pids[i], SIGKILL);
                    waitpid(pids[i], nullptr, 0);
                    statuses[i] = -2;
                }
            }
            break;
        }
    }
    return statuses;
}

// How often the list file was replaced (every save renames a new file over it) since the
// watch was made.
class SaveCounter
{
public:
    SaveCounter() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(m_fd, g_folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~SaveCounter() { close(m_fd); }

    int Count()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ( (n = read(m_fd, buffer, sizeof buffer)) > 0 )
        {
            for ( char* p = buffer; p < buffer + n; )
            {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if ( event->len > 0 && std::string(event->name) == "NGFiles.txt" )
                    ++m_saves;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_saves;
    }

private:
    int m_fd;
    int m_saves = 0;
};

// Twelve hidden "add" runs, one post each, started together (maxGapMs 0) or each a random
// 0..maxGapMs after the one before; timed from the first start to the last exit.
void BM_RacingRequests(benchmark::State& state)
{
    const int maxGapMs = static_cast<int>(state.range(0));
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> gap(0, maxGapMs);
    double spreadMs = 0, cpuSeconds = 0, slowest = 0;
    int saves = 0;
    for ( auto _ : state )
    {
        WriteBytes(g_folder + "NGFiles.txt", g_listBytes);
        SaveCounter counter;
        std::vector<pid_t> pids;
        const Clock::time_point first = Clock::now();
        for ( int post = 1; post <= kRacers; ++post )
        {
            if ( post > 1 && maxGapMs > 0 )
                std::this_thread::sleep_for(milliseconds(gap(random)));
            pids.push_back(StartQuiet(g_program, {AddRequest(post)}, ProgramEnvironment()));
        }
        spreadMs += std::chrono::duration<double, std::milli>(Clock::now() - first).count();
        Clock::time_point lastExit = first;
        const std::vector<int> statuses = WaitAll(pids, lastExit, cpuSeconds);
        const double seconds = std::chrono::duration<double>(lastExit - first).count();
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds);
        saves += counter.Count();

        std::string failure;
        for ( int i = 0; i < kRacers; ++i )
            if ( statuses[i] != 0 && failure.empty() )
                failure =
                    "the run of post " + std::to_string(i + 1) + " ended with status " + std::to_string(statuses[i]);
        if ( failure.empty() )
            failure = CheckRaceResult();
        if ( !failure.empty() )
        {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.counters["start_spread_ms"] = benchmark::Counter(spreadMs, benchmark::Counter::kAvgIterations);
    state.counters["cpu_s_all_runs"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
    state.counters["slowest_s"] = slowest;
    // Owners one after another: each loads the list and saves it once.
    state.counters["saves"] = benchmark::Counter(saves, benchmark::Counter::kAvgIterations);
}

int Connect(const std::string& socketPath)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    if ( fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 )
    {
        close(fd);
        return -1;
    }
    return fd;
}

// The socket of the one owner, once it takes connections (a killed owner leaves its socket
// file behind); empty after the limit.
std::string WaitForOwner(milliseconds limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    const std::string folder = g_root + "/run/tolvane";
    do
    {
        std::error_code error;
        for ( const auto& entry : std::filesystem::directory_iterator(folder, error) )
        {
            if ( entry.path().extension() != ".sock" )
                continue;
            const int fd = Connect(entry.path());
            if ( fd >= 0 )
            {
                close(fd);
                return entry.path();
            }
        }
        std::this_thread::sleep_for(milliseconds(20));
    } while ( Clock::now() < deadline );
    return {};
}

std::string Header(uint32_t length)
{
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16 & 0xFF),
            static_cast<char>(length >> 8 & 0xFF), static_cast<char>(length & 0xFF)};
}

// Whether the owner answers a proper request on a fresh connection with exactly the queued
// reply within limit. Built by hand, so that it checks the wire format, not our own client.
bool OwnerQueues(const std::string& socketPath, const std::string& request, milliseconds limit)
{
    static const char registTag[20] = {'N', 0, 'G', 0, ' ', 0, 'r', 0, 'e', 0, 'g', 0, 'i', 0, 's', 0, 't', 0, 0, 0};
    const std::string body =
        std::string("IPC TOPIC") + '\0' + request + '\0' + std::string(registTag, sizeof registTag);
    const std::string message = Header(static_cast<uint32_t>(body.size())) + body;
    const int fd = Connect(socketPath);
    if ( fd < 0 )
        return false;
    std::string reply;
    if ( send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size()) )
    {
        const Clock::time_point deadline = Clock::now() + limit;
        char buffer[64];
        for ( ;; )
        {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if ( left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 )
                break;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if ( n <= 0 )
                break;
            reply.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply == Header(6) + "QUEUED";
}

// The program with the 30,000-entry list open in its window, owning it, for one benchmark.
struct Owner
{
    pid_t pid;
    std::string socket; // empty when it did not come up

    Owner()
    {
        WriteBytes(g_folder + "NGFiles.txt", g_listBytes);
        pid = StartQuiet(g_program, {g_folder + "NGFiles.txt"}, ProgramEnvironment());
        if ( pid > 0 )
            socket = WaitForOwner(milliseconds(30000));
        // A first request: what serving the first one costs is not the figure sought here.
        if ( !socket.empty() && !OwnerQueues(socket, AddRequest(1), milliseconds(5000)) )
            socket.clear();
    }

    ~Owner()
    {
        if ( pid <= 0 )
            return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// One hidden "add" run that finds an owner and hands its request over: what every racer but
// the owners pays, from its start to its exit.
void BM_HandOverRun(benchmark::State& state)
{
    const Owner owner;
    if ( owner.socket.empty() )
    {
        state.SkipWithError("the owner did not start listening or did not queue a request");
        return;
    }
    double cpuSeconds = 0;
    for ( auto _ : state )
    {
        const Clock::time_point start = Clock::now();
        Clock::time_point exit = start;
        const std::vector<int> status =
            WaitAll({StartQuiet(g_program, {AddRequest(3)}, ProgramEnvironment())}, exit, cpuSeconds);
        state.SetIterationTime(std::chrono::duration<double>(exit - start).count());
        if ( status[0] != 0 )
        {
            state.SkipWithError(("the run ended with status " + std::to_string(status[0])).c_str());
            break;
        }
    }
    state.counters["cpu_s"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
}

enum class Hostile
{
    HugeClaim,   // a header announcing 4 GB, then one byte
    HalfMessage, // a header announcing 60,000 bytes, then half of them
};

// Whether the owner has not closed its end of fd yet.
bool StillHeld(int fd)
{
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// An owner with the 30,000-entry list open in its window; N hostile connections held open at
// once. Reports the owner's resident growth per connection (the largest seen within a second,
// well inside the owner's read limit), then how long a proper request waited to be queued.
void BM_HostileConnections(benchmark::State& state, Hostile kind)
{
    const int connections = static_cast<int>(state.range(0));
    const Owner owner;
    if ( owner.socket.empty() )
    {
        state.SkipWithError("the owner did not start listening or did not queue a request");
        return;
    }
    std::this_thread::sleep_for(milliseconds(1500));

    const std::string hostile =
        kind == Hostile::HugeClaim ? Header(0xFFFFFFFF) + "x" : Header(60000) + std::string(30000, 'x');
    double before = 0, growth = 0, growthPerHeld = 0, held = 0, waitedMs = 0;
    for ( auto _ : state )
    {
        before = ResidentMiBOf(owner.pid);
        std::vector<int> fds;
        for ( int i = 0; i < connections; ++i )
        {
            const int fd = Connect(owner.socket);
            if ( fd >= 0 )
            {
                send(fd, hostile.data(), hostile.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                fds.push_back(fd);
            }
        }
        double peak = before;
        for ( int sample = 0; sample < 10; ++sample )
        {
            std::this_thread::sleep_for(milliseconds(100));
            peak = std::max(peak, ResidentMiBOf(owner.pid));
        }
        const long heldNow = std::count_if(fds.begin(), fds.end(), StillHeld);
        growth += (peak - before) * 1024 / connections;
        growthPerHeld += (peak - before) * 1024 / std::max(heldNow, 1L);
        held += heldNow;

        // With the hostile peers still connected, as a browser's instance would: try until queued.
        const Clock::time_point asked = Clock::now();
        bool queued = false;
        while ( !queued && Clock::now() - asked < milliseconds(10000) )
            if ( !(queued = OwnerQueues(owner.socket, AddRequest(2), milliseconds(1000))) )
                std::this_thread::sleep_for(milliseconds(50));
        waitedMs += std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        for ( int fd : fds )
            close(fd);
        if ( fds.size() != static_cast<size_t>(connections) || !queued )
        {
            state.SkipWithError(!queued ? "the owner no longer queues a proper request"
                                        : "could not open every hostile connection");
            break;
        }
        // Let the owner drop its peers before the next round's baseline.
        std::this_thread::sleep_for(milliseconds(500));
    }
    state.counters["owner_MiB_before"] = before;
    state.counters["KiB_per_conn"] = benchmark::Counter(growth, benchmark::Counter::kAvgIterations);
    state.counters["KiB_per_held"] = benchmark::Counter(growthPerHeld, benchmark::Counter::kAvgIterations);
    state.counters["held_by_owner"] = benchmark::Counter(held, benchmark::Counter::kAvgIterations);
    state.counters["request_wait_ms"] = benchmark::Counter(waitedMs, benchmark::Counter::kAvgIterations);
}

} // namespace

// 0: started together; 80: each up to 80 ms after the one before.
BENCHMARK(BM_RacingRequests)->Arg(0)->Arg(80)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_HandOverRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_HostileConnections, claims_4GB, Hostile::HugeClaim)
    ->Arg(32)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_HostileConnections, half_of_60000, Hostile::HalfMessage)
    ->Arg(32)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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
    // Blocked so that the children's ends can be waited for with a time limit.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, nullptr);

    char dir[] = "/tmp/tolvane-bench-link-XXXXXX";
    g_root = mkdtemp(dir);
    std::filesystem::create_directories(g_root + "/run");
    chmod((g_root + "/run").c_str(), 0700);
    WriteBytes(g_root + "/tolvane.ini", "DefaultNGFilesTXT=\n");
    g_folder = g_root + "/browser/";
    std::filesystem::create_directories(g_folder + "log");
    WriteSampleList(g_folder + "NGFiles.txt", kEntries);
    g_listBytes = ReadBytes(g_folder + "NGFiles.txt");
    WriteBytes(g_folder + "log/1.dat", RaceDat());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_root);
    return 0;
}
