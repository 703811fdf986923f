/*
 * Runs a built executable as a child process for the CLI tests and collects its exit status,
 * standard output and standard error. Run builds argv and the environment strings before fork,
 * then wires the child's standard input to /dev/null, its standard output to a pipe and its
 * standard error to a pipe or a pseudo terminal before exec. The parent drains both outputs with
 * Drain and then reaps the child. RunCli and RunShell only choose the command line: either the
 * executable itself, or /bin/sh with the executable's folder first in PATH. All runs share one
 * private runtime folder that is created once per test process.
 */
#include "tests/cli/RunCli.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

// Everything the child needs is prepared before fork: only async-signal-safe calls after it.
std::vector<std::string> ChildEnvironment(const CliOptions& options)
{
    // Copies the test's own environment into a map, so later assignments replace variables by name
    // instead of adding duplicates.
    std::map<std::string, std::string> vars;
    for ( char** e = environ; *e; ++e )
    {
        const std::string entry(*e);
        const size_t eq = entry.find('=');
        if ( eq != std::string::npos )
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The locale variables are cleared and LANG is set to C first, so messages default to English;
    // options.env is applied afterwards and wins, so {LC_ALL: C} brings LC_ALL back.
    vars.erase("LC_ALL");
    vars.erase("LC_MESSAGES");
    vars["LANG"] = "C";
    // The local test server must never be reached through a proxy.
    vars["NO_PROXY"] = "*";
    vars["no_proxy"] = "*";
    vars["XDG_RUNTIME_DIR"] = CliRuntimeFolder();
    for ( const auto& [name, value] : options.env )
        vars[name] = value;
    // Iterating the map yields the entries sorted by name.
    std::vector<std::string> env;
    for ( const auto& [name, value] : vars )
        env.push_back(name + "=" + value);
    return env;
}

// Reads until every descriptor reports its end (EIO counts: a terminal whose other side closed).
// False when the program went quiet for a minute without finishing.
bool Drain(std::vector<std::pair<int, std::string*>> sources)
{
    // Each round polls only the descriptors that are still open; a descriptor leaves the list once
    // read returns 0 or an error other than EINTR.
    while ( !sources.empty() )
    {
        std::vector<pollfd> fds;
        for ( const auto& source : sources )
            fds.push_back({source.first, POLLIN, 0});
        // If 60000 ms pass with no activity on any descriptor, or poll fails, every remaining
        // descriptor is closed and the result is false.
        if ( ::poll(fds.data(), fds.size(), 60000) <= 0 )
        {
            for ( const auto& source : sources )
                ::close(source.first);
            return false;
        }
        // fds and sources share indexes; walking backwards means that erasing sources[i] never
        // shifts an entry that has not been handled yet.
        for ( size_t i = fds.size(); i-- > 0; )
        {
            if ( fds[i].revents == 0 )
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if ( got > 0 )
            {
                sources[i].second->append(buffer, static_cast<size_t>(got));
                continue;
            }
            if ( got < 0 && errno == EINTR )
                continue;
            ::close(fds[i].fd);
            sources.erase(sources.begin() + static_cast<long>(i));
        }
    }
    return true;
}

} // namespace

const std::string& CliRuntimeFolder()
{
    // The folder is created on first use and removed with its contents when the test process ends;
    // if mkdtemp fails, the path stays empty.
    struct Folder
    {
        Folder()
        {
            char pattern[] = "/tmp/tolvane-cli-run-XXXXXX";
            if ( ::mkdtemp(pattern) )
                path = pattern;
        }
        ~Folder()
        {
            std::error_code ignored;
            if ( !path.empty() )
                std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    };
    static const Folder folder;
    return folder.path;
}

namespace
{

// argStrings is taken by value, so the pointers in argv point into strings that live until execve.
CliResult Run(std::vector<std::string> argStrings, const CliOptions& options)
{
    CliResult result;
    std::vector<char*> argv;
    for ( std::string& arg : argStrings )
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = ChildEnvironment(options);
    std::vector<char*> envp;
    for ( std::string& entry : envStrings )
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // errPipe starts at -1 so that the parent can tell after fork whether a standard-error pipe
    // was opened.
    int outPipe[2], errPipe[2] = {-1, -1};
    if ( ::pipe2(outPipe, O_CLOEXEC) != 0 )
        return result;
    int master = -1;
    std::string terminalName;
    if ( options.stderrOnTerminal )
    {
        // The master side stays with the parent, and the child opens the slave side by name, so
        // the program's standard error is a real terminal.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if ( master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 )
            return result;
        terminalName = ::ptsname(master);
    }
    else if ( ::pipe2(errPipe, O_CLOEXEC) != 0 )
    {
        return result;
    }

    const pid_t pid = ::fork();
    if ( pid == 0 )
    {
        int errFd = errPipe[1];
        if ( options.stderrOnTerminal )
            errFd = ::open(terminalName.c_str(), O_RDWR | O_NOCTTY);
        const int nullIn = ::open("/dev/null", O_RDONLY);
        // Any setup failure ends the child with status 127, which the test then sees as an
        // ordinary exit status.
        if ( errFd < 0 || nullIn < 0 || ::dup2(nullIn, 0) < 0 || ::dup2(outPipe[1], 1) < 0 || ::dup2(errFd, 2) < 0 )
            ::_exit(127);
        // After dup2, descriptor 2 holds the only copy of the slave side, so the master reports
        // EIO once the program and its children close it.
        if ( options.stderrOnTerminal )
            ::close(errFd);
        if ( !options.folder.empty() && ::chdir(options.folder.c_str()) != 0 )
            ::_exit(127);
        // A limit of 0 still applies; only a negative value skips it.
        if ( options.fileSizeLimit >= 0 )
        {
            // A test runner may ignore the signal; a user's shell does not.
            struct sigaction byDefault = {};
            byDefault.sa_handler = SIG_DFL;
            const struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                                         static_cast<rlim_t>(options.fileSizeLimit)};
            if ( ::sigaction(SIGXFSZ, &byDefault, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0 )
                ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    // The parent closes its write ends so that reads reach end of file once the child side has
    // closed its own.
    if ( errPipe[1] >= 0 )
        ::close(errPipe[1]);
    if ( pid < 0 )
    {
        ::close(outPipe[0]);
        ::close(options.stderrOnTerminal ? master : errPipe[0]);
        return result;
    }
    // A timed-out drain kills the child, so the waitpid below cannot block forever.
    if ( !Drain({{outPipe[0], &result.out}, {options.stderrOnTerminal ? master : errPipe[0], &result.err}}) )
        ::kill(pid, SIGKILL);

    int status = 0;
    while ( ::waitpid(pid, &status, 0) < 0 && errno == EINTR )
    {
    }
    // A child ended by a signal, such as SIGKILL after a timeout or SIGXFSZ from the size limit,
    // yields -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace

CliResult RunCli(const std::vector<std::string>& args, const CliOptions& options)
{
    // The executable's path becomes argv[0], which execve also uses as the file to run.
    std::vector<std::string> argv{CLI_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, options);
}

CliResult RunShell(const std::string& script, const CliOptions& options)
{
    CliOptions withPath = options;
    const char* path = std::getenv("PATH");
    // The caller's PATH, or /usr/bin:/bin when it is unset, follows the executable's folder;
    // because this goes through env, it overrides any PATH the caller set there.
    withPath.env["PATH"] =
        std::filesystem::path(CLI_EXE).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin");
    return Run({"/bin/sh", "-c", script}, withPath);
}
