#pragma once

// A process that owns list files over the link (link_owner_helper), spoken to over its stdin
// and stdout, one line each way: the owner other programs find when they come for a list.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class OwnerProcess
{
public:
    /// Started with this process's environment (the link folder comes from XDG_RUNTIME_DIR).
    explicit OwnerProcess(const std::string& program)
    {
        int toChild[2], fromChild[2];
        if ( pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0 )
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        std::string path = program;
        char* argv[] = {path.data(), nullptr};
        if ( posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ) != 0 )
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
    }

    ~OwnerProcess()
    {
        Kill();
        close(m_in);
        close(m_out);
    }

    OwnerProcess(const OwnerProcess&) = delete;
    OwnerProcess& operator=(const OwnerProcess&) = delete;

    /// One command, one answer line; empty when none comes within 10 s.
    std::string Ask(const std::string& command)
    {
        const std::string line = command + "\n";
        if ( m_pid <= 0 || write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()) )
            return std::string();
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ( std::chrono::steady_clock::now() < deadline )
        {
            pollfd p{m_out, POLLIN, 0};
            char c;
            if ( poll(&p, 1, 100) != 1 || read(m_out, &c, 1) != 1 )
                continue;
            if ( c == '\n' )
                return answer;
            answer += c;
        }
        return std::string();
    }

    pid_t Pid() const { return m_pid; }

    void Kill()
    {
        if ( m_pid > 0 )
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};
