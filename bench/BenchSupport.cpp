/*
 * Support shared by the benchmarks: deterministic inputs (a CP932 sample list, a browser dat,
 * journal folders), children started with silenced output over a merged environment, and measured
 * runs. RunMeasured starts this same executable with a launcher flag; RunAsLauncher, which main
 * must try first, forks the real program, polls it against the time limit and writes status, wall,
 * CPU and peak figures as one text line to a temporary file that RunMeasured then parses.
 * CompareTurns turns paired timings into medians and percentages, which ReportTurns hands to the
 * benchmark as counters.
 */
#include "bench/BenchSupport.h"

#include "hash/CodePage.h"
#include "hash/ListFile.h"
#include "hash/NGHash.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

void WriteSampleList(const std::string& path, int count, int commentKinds)
{
    static const wchar_t* const words[] = {L"グロ", L"スカトロ", L"ポルノ", L"虫", L"髙橋",
                                           L"①番",  L"～注意～", L"広告",   L"AA", L"転載"};
    std::vector<std::wstring> hashes, comments;
    hashes.reserve(count);
    comments.reserve(count);
    for ( int i = 0; i < count; ++i )
    {
        // In 64 bits: a million entries go past the range of int.
        const std::string key = std::to_string(static_cast<long long>(i) * 7919);
        hashes.push_back(NGHash::GetDataNGHash(key.data(), key.size()));
        // Two words and a numbered suffix: i = 23 with 977 kinds gives words[3], "|", words[2],
        // then "_23枚目".
        std::wstring comment = words[i % 10];
        comment += L"|";
        comment += words[(i / 10) % 10];
        comment += L"_" + std::to_wstring(i % commentKinds) + L"枚目";
        comments.push_back(std::move(comment));
    }
    // The pointers are taken only after both vectors are filled, so no later growth can move the
    // strings they point at.
    std::vector<ListFile::Line> lines;
    for ( int i = 0; i < count; ++i )
        lines.push_back({&hashes[i], &comments[i]});
    ListFile::Write(path, lines, lines.size());
}

double ResidentMiB()
{
    return ResidentMiBOf(getpid());
}

double ResidentMiBOf(pid_t pid)
{
    // A line reads like "VmRSS:   12345 kB"; stod skips the blanks and stops at " kB", giving
    // 12345 / 1024 ≈ 12.06 MiB. When the file cannot be opened the loop never runs and 0 is
    // returned.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while ( std::getline(status, line) )
        if ( line.rfind("VmRSS:", 0) == 0 )
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

pid_t StartQuiet(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    std::vector<std::string> entries;
    for ( char** e = environ; *e; ++e )
    {
        const std::string entry = *e;
        bool replaced = false;
        // Matching is by "NAME=" prefix, so an env entry "PATH=/x" or a bare "PATH" both drop the
        // inherited PATH; only the first is added back below.
        for ( const std::string& own : env )
        {
            const std::string name = own.substr(0, own.find('=')) + "=";
            replaced = replaced || entry.compare(0, name.size(), name) == 0;
        }
        if ( !replaced )
            entries.push_back(entry);
    }
    for ( const std::string& own : env )
        if ( own.find('=') != std::string::npos )
            entries.push_back(own);
    // envp and argv point into entries and words, which stay alive and unchanged until posix_spawn
    // has returned.
    std::vector<char*> envp;
    for ( std::string& entry : entries )
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for ( std::string& word : words )
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to /dev/null; standard input is inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The benchmarks block SIGCHLD to wait for it with a time limit; the program must not inherit that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so program must be a path; RunMeasured passes its own
    // resolved executable, and the launcher's execvp does the lookup.
    if ( posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0 )
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string NewHash(int n)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    // 26 base-32 digits, right-aligned over zeros: n = 33 ends in "11"; n of 0 or less leaves all
    // zeros.
    std::string hash(26, '0');
    for ( int i = 25; n > 0; --i, n /= 32 )
        hash[i] = digits[n % 32];
    return hash;
}

namespace
{

const char kLauncherFlag[] = "--bench-launcher";

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

} // namespace

ChildRun RunMeasured(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, double limitSeconds)
{
    ChildRun ran;
    char pattern[] = "/tmp/tolvane-bench-run-XXXXXX";
    // mkstemp only reserves a unique name; the file is closed at once and the launcher overwrites
    // it. If no launcher runs, it stays empty, sscanf reads nothing and status keeps -1.
    const int fd = mkstemp(pattern);
    if ( fd < 0 )
        return ran;
    close(fd);
    // The launcher's argv[1..4] in the order RunAsLauncher reads them: flag, result file, limit,
    // program.
    std::vector<std::string> words{kLauncherFlag, pattern, std::to_string(limitSeconds), program};
    words.insert(words.end(), args.begin(), args.end());
    char self[4096] = {};
    // readlink writes no terminating zero, so the string is built from length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const pid_t launcher = length > 0 ? StartQuiet(std::string(self, length), words, env) : -1;
    int status = 0;
    if ( launcher > 0 )
        while ( waitpid(launcher, &status, 0) < 0 && errno == EINTR )
        {
        }
    std::sscanf(ReadBytes(pattern).c_str(), "%d %lf %lf %lf", &ran.status, &ran.wallSeconds, &ran.cpuSeconds,
                &ran.peakMB);
    std::remove(pattern);
    return ran;
}

bool RunAsLauncher(int argc, char** argv, int& exitStatus)
{
    if ( argc < 5 || std::string(argv[1]) != kLauncherFlag )
        return false;
    exitStatus = 0;
    const std::string result = argv[2];
    const double limit = std::atof(argv[3]);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // The child runs argv[4] with the rest of the kernel's null-terminated argv; a failed exec
    // shows up as exit status 127.
    if ( pid == 0 )
    {
        execvp(argv[4], argv + 4);
        _exit(127);
    }
    ChildRun ran;
    int status = 0;
    rusage usage{};
    pid_t ended = 0;
    // WNOHANG makes wait4 return 0 while the program runs, so the limit is checked between polls.
    // A failed fork skips the loop and leaves status -1.
    while ( pid > 0 && (ended = wait4(pid, &status, WNOHANG, &usage)) == 0 )
    {
        if ( std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit )
        {
            kill(pid, SIGKILL);
            // Reaped after the kill so no zombie remains; with -2 the CPU and peak figures stay
            // zero.
            wait4(pid, &status, 0, &usage);
            ran.status = -2;
            break;
        }
        // A millisecond of lateness at most, against runs of a second and more.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ran.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if ( ended == pid && ran.status != -2 )
    {
        // A program killed by signal 11 reports 139.
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ran.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        // Linux gives ru_maxrss in KiB: 50,000 KiB becomes 51.2 MB.
        ran.peakMB = static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;
    }
    // One line in the order and format RunMeasured's sscanf expects.
    WriteBytes(result, std::to_string(ran.status) + " " + std::to_string(ran.wallSeconds) + " " +
                           std::to_string(ran.cpuSeconds) + " " + std::to_string(ran.peakMB) + "\n");
    return true;
}

std::string RequestDat(int posts)
{
    std::wstring dat;
    for ( int post = 1; post <= posts; ++post )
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
        // Fields split by "<>": name, mail, date and ID, body, and the thread title on the first
        // post only. Post 8 reports NewHash(8) and the hash of "63352".
        dat += L"名無しさん<>sage<>2026/12/15 ID:bench<>" + body + L"<>" + (post == 1 ? L"NGスレ" : L"") + L"\n";
    }
    return CodePage::EncodeCp932(dat);
}

JournalBenchGround PrepareJournalBench(const std::string& folder, int count)
{
    JournalBenchGround ground;
    ground.list = folder + "/NGFiles.txt";
    const char* kinds = std::getenv("TOLVANE_BENCH_COMMENT_KINDS");
    // The variable counts only when it parses as a positive integer; otherwise 977.
    WriteSampleList(ground.list, count, kinds && std::atoi(kinds) > 0 ? std::atoi(kinds) : 977);
    // On the same disk as a user's home.
    setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    ground.privateRuntime = folder + "/run";
    ground.openRuntime = folder + "/open";
    std::filesystem::create_directories(ground.privateRuntime);
    std::filesystem::create_directories(ground.openRuntime + "/tolvane");
    // Exact modes set after creation, since create_directories leaves them to the umask.
    chmod(ground.privateRuntime.c_str(), 0700);
    chmod((ground.openRuntime + "/tolvane").c_str(), 0755);
    return ground;
}

TurnsCompared CompareTurns(const std::vector<double>& without, const std::vector<double>& with)
{
    const auto median = [](std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        // The upper middle for an even count: {1, 2, 3, 4} gives 3; empty gives 0.
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    std::vector<double> ratios;
    // Only turns present in both vectors are paired. Example: without {10, 20}, with {11, 22}
    // gives ratios {1.1, 1.1}, so addedPct 10; medians 20 and 22 also give 10.
    for ( size_t i = 0; i < without.size() && i < with.size(); ++i )
        ratios.push_back(with[i] / without[i]);
    TurnsCompared compared;
    compared.withoutMs = median(without);
    compared.withMs = median(with);
    compared.addedPct = 100 * (median(ratios) - 1);
    compared.mediansPct = 100 * (compared.withMs / compared.withoutMs - 1);
    return compared;
}

void ReportTurns(benchmark::State& state, const std::vector<double>& without, const std::vector<double>& with)
{
    const TurnsCompared compared = CompareTurns(without, with);
    state.counters["without_ms"] = compared.withoutMs;
    state.counters["with_ms"] = compared.withMs;
    state.counters["added_pct"] = compared.addedPct;
    state.counters["medians_pct"] = compared.mediansPct;
}
