#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace E2E
{

/// A child program run for a test. Killed (SIGKILL) and reaped on destruction, and
/// also when the test program itself dies, so no test leaves one behind.
class Process
{
public:
    struct Options
    {
        std::vector<std::string> args;          ///< args[0] is the program
        std::map<std::string, std::string> env; ///< set on top of this process's environment
        std::vector<std::string> unsetEnv;      ///< removed from it
        std::string logPath;                    ///< stdout and stderr go here (appended)
        long fileSizeLimit = -1;                ///< RLIMIT_FSIZE in bytes, SIGXFSZ at its default
    };

    explicit Process(const Options& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Started() const { return m_pid > 0; }
    bool Running();

    /// Waits up to timeout for the child to end, calling poll between looks; the exit
    /// status (128 + signal for a killed child), or nothing when it is still running.
    std::optional<int> Wait(std::chrono::milliseconds timeout, const std::function<void()>& poll = {});
    void Kill();

private:
    bool Reap(int flags);

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

/// Polls condition until it holds or timeout passes; whether it held.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds step = std::chrono::milliseconds(25));

} // namespace E2E
