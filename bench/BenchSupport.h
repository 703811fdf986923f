#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace benchmark
{
class State;
}

/// Writes a CP932 list file of count entries with Japanese comments (deterministic); entry i
/// has the NG hash of the decimal text of i * 7919.
/// The comments take 100 × commentKinds distinct texts (977: nearly one in ten entries has its
/// own; a list as users keep it repeats a few hundred texts).
void WriteSampleList(const std::string& path, int count, int commentKinds = 977);

/// The whole file (empty when it cannot be read), and a file written whole.
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

/// Hash characters for number n, distinct from every hash of the sample list.
std::string NewHash(int n);

/// Resident memory of this process in MiB.
double ResidentMiB();

/// Resident memory of process pid in MiB; 0 when it is gone.
double ResidentMiBOf(pid_t pid);

/// Starts program with args (argv[0] excluded), its output thrown away and no signal blocked,
/// in this process's environment with the NAME=value entries of env put over it (a NAME
/// without "=" takes the variable out). -1 when it could not be started.
pid_t StartQuiet(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env);

/// How a program run to its end went.
struct ChildRun
{
    int status = -1; ///< exit status, 128 + signal; -1: not started; -2: killed at the time limit
    double wallSeconds = 0;
    double cpuSeconds = 0; ///< user and system time, which a busy machine inflates less
    double peakMB = 0;     ///< its peak resident memory (10^6 bytes)
};

/// Runs program as StartQuiet does (a bare name is looked up in PATH) and waits for its end,
/// killing it after limitSeconds. The run is made by a small launcher process, a fresh copy
/// of this program: a child's peak resident figure starts at the size of the process that
/// forked it, which for a benchmark holding a big list would be counted as the child's.
/// The benchmark's main calls RunAsLauncher first.
ChildRun RunMeasured(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, double limitSeconds = 120);

/// True when this process was started as RunMeasured's launcher; it has then done its work,
/// and main returns exitStatus.
bool RunAsLauncher(int argc, char** argv, int& exitStatus);

/// A browser's dat file of posts in CP932: every other post reports two hash lines, one new
/// (NewHash), and every fourth report also names an entry of the sample list.
std::string RequestDat(int posts);

/// The ground of the recovery journal's benchmarks in folder: the sample list of count
/// entries with TOLVANE_BENCH_COMMENT_KINDS × 100 distinct comments (977 × 100 unless set),
/// journals kept under folder (never in the user's own state), and two link folders: one a
/// list session can own links in, and one open to others, which it refuses (so it journals
/// nothing).
struct JournalBenchGround
{
    std::string list;
    std::string privateRuntime;
    std::string openRuntime;
};
JournalBenchGround PrepareJournalBench(const std::string& folder, int count);

/// A step timed without and with something, in turns (ms, turn by turn): the medians of
/// both; what it added, as the median of each turn's with over its without, since a slow
/// minute of the shared machine weighs on both steps of a turn; and the same taken from the
/// two medians, which such a minute moves.
struct TurnsCompared
{
    double withoutMs = 0;
    double withMs = 0;
    double addedPct = 0;
    double mediansPct = 0;
};
TurnsCompared CompareTurns(const std::vector<double>& without, const std::vector<double>& with);
/// CompareTurns as the benchmark's counters without_ms, with_ms, added_pct and medians_pct.
void ReportTurns(benchmark::State& state, const std::vector<double>& without, const std::vector<double>& with);
