/*
 * Starts a test's child program with fork and execve, building its arguments and environment
 * beforehand, and keeps track of it until it is reaped. Reap is the only place an exit status is
 * stored. Running, Wait and Kill all go through it, and once a status is held none of them calls
 * waitpid again. WaitFor is a general polling loop with the same deadline logic as Wait.
 */
#include "tests/e2e/Process.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace E2E
{

Process::Process(const Options& options)
{
    // Copies environ into a map so unsetEnv removals apply before env overrides. Entries without
    // '=' are dropped.
    std::map<std::string, std::string> env;
    for ( char** entry = environ; *entry; ++entry )
    {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if ( equals != std::string::npos )
            env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for ( const std::string& name : options.unsetEnv )
        env.erase(name);
    for ( const auto& [name, value] : options.env )
        env[name] = value;

    // Everything the child needs is built here: after fork only async-signal-safe calls.
    std::vector<std::string> envText;
    for ( const auto& [name, value] : env )
        envText.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for ( const std::string& arg : options.args )
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The envp pointers point into envText, so envText must not change size between here and
    // execve.
    for ( std::string& entry : envText )
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* log = options.logPath.empty() ? "/dev/null" : options.logPath.c_str();
    const pid_t parent = getpid();

    m_pid = fork();
    if ( m_pid != 0 )
        return;

    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would never come, so the child
    // ends at once with status 127.
    if ( getppid() != parent )
        _exit(127);
    // O_CLOEXEC closes only this descriptor at execve; the dup2 copies on 1 and 2 stay open.
    const int out = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if ( out >= 0 )
    {
        dup2(out, 1);
        dup2(out, 2);
    }
    const int in = open("/dev/null", O_RDONLY);
    if ( in >= 0 )
        dup2(in, 0);
    if ( options.fileSizeLimit >= 0 )
    {
        // SIGXFSZ as a login shell leaves it: whether a write past the limit becomes a
        // failing save or a crash is the program's own doing.
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        sigaction(SIGXFSZ, &byDefault, nullptr);
        const rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails.
    _exit(127);
}

Process::~Process()
{
    Kill();
}

bool Process::Reap(int flags)
{
    if ( m_status || m_pid <= 0 )
        return true;
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, flags);
    if ( done != m_pid )
        return false;
    // Example: a child killed by SIGKILL (signal 9) gets status 137.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool Process::Running()
{
    return !Reap(WNOHANG);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout, const std::function<void()>& poll)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while ( true )
    {
        // Poll runs before every check, so it runs at least once even with a zero timeout.
        if ( poll )
            poll();
        if ( Reap(WNOHANG) )
            return m_status;
        if ( std::chrono::steady_clock::now() >= until )
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Process::Kill()
{
    if ( m_pid <= 0 || m_status )
        return;
    kill(m_pid, SIGKILL);
    // A blocking reap after SIGKILL, so the child leaves no zombie and m_status is set.
    Reap(0);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout, std::chrono::milliseconds step)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while ( true )
    {
        if ( condition() )
            return true;
        if ( std::chrono::steady_clock::now() >= until )
            return false;
        std::this_thread::sleep_for(step);
    }
}

} // namespace E2E
