#pragma once

// A stranger on a list's link: a socket client that sends whatever bytes a test gives it,
// or nothing at all, and watches whether the owner hangs up.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class RawPeer
{
public:
    RawPeer() = default;
    explicit RawPeer(const std::string& path) { Connect(path); }
    ~RawPeer() { Close(); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connect(const std::string& path)
    {
        Close();
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        m_connected = m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        return m_connected;
    }

    bool Connected() const { return m_connected; }

    bool Send(const std::string& bytes)
    {
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    /// Everything the owner sent before closing its end, or nothing when it keeps the
    /// connection open past timeout.
    std::optional<std::string> ReadUntilClosed(std::chrono::milliseconds timeout)
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for ( ;; )
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd p{m_fd, POLLIN, 0};
            if ( left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1 )
                return std::nullopt;
            char buffer[256];
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if ( n <= 0 ) // closed, or reset by the owner
                return got;
            got.append(buffer, static_cast<size_t>(n));
        }
    }

    /// Whether the owner closes its end within timeout (whatever it answered before).
    bool ClosedByOwner(std::chrono::milliseconds timeout) { return ReadUntilClosed(timeout).has_value(); }

    void Close()
    {
        if ( m_fd >= 0 )
            close(m_fd);
        m_fd = -1;
        m_connected = false;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

/// The 4-byte big-endian length that starts every link message.
inline std::string LengthHeader(uint32_t n)
{
    return std::string{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF),
                       static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}
