#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

/// A FIFO that nobody writes to: a reader that opens it without O_NONBLOCK waits for ever.
/// So that such a reader fails its test instead of hanging it, a writer shows up after
/// graceMs and sends payload; WriterWasNeeded() then tells the test the open waited.
class StuckFifo
{
public:
    StuckFifo(const std::string& path, std::string payload, int graceMs = 3000)
        : m_path(path), m_payload(std::move(payload))
    {
        m_made = ::mkfifo(path.c_str(), 0600) == 0;
        if ( m_made )
            m_writer = std::thread([this, graceMs] { Rescue(graceMs); });
    }
    ~StuckFifo()
    {
        m_stop = true;
        if ( m_writer.joinable() )
            m_writer.join();
        ::unlink(m_path.c_str());
    }
    StuckFifo(const StuckFifo&) = delete;
    StuckFifo& operator=(const StuckFifo&) = delete;

    bool Made() const { return m_made; }
    bool WriterWasNeeded() const { return m_rescued; }

private:
    void Rescue(int graceMs)
    {
        // A reader gone before the write would raise SIGPIPE; it stays with this thread.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
        while ( !m_stop )
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if ( std::chrono::steady_clock::now() < due )
                continue;
            // Succeeds only while a reader holds the FIFO open, a blocked one included.
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if ( fd < 0 )
                continue;
            m_rescued = true;
            [[maybe_unused]] const ssize_t sent = ::write(fd, m_payload.data(), m_payload.size());
            ::close(fd);
            return;
        }
    }

    std::string m_path;
    std::string m_payload;
    bool m_made = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_rescued{false};
    std::thread m_writer;
};
