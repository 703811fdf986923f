#include "link/LinkClient.h"

#include "link/LinkFrame.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

class Socket
{
public:
    Socket() : m_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~Socket()
    {
        if ( m_fd >= 0 )
            close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for ( ;; )
    {
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, MillisecondsLeft(deadline));
        if ( ready > 0 )
            return true;
        if ( ready == 0 || errno != EINTR )
            return false;
    }
}

bool SendAll(int fd, const std::string& bytes, Clock::time_point deadline)
{
    size_t sent = 0;
    while ( sent < bytes.size() )
    {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if ( n > 0 )
            sent += static_cast<size_t>(n);
        else if ( n < 0 && errno == EINTR )
            continue;
        else if ( n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) )
        {
            if ( !WaitFor(fd, POLLOUT, deadline) )
                return false;
        }
        else
            return false;
    }
    return true;
}

// Reads size bytes until the deadline; fewer when the owner closes or the time is up. A
// sender that gives up first shuts its reading side: from then on the owner's write fails
// and it drops the request, so whatever reply got in before that is the whole truth, and is
// read out.
std::string ReceiveUpTo(int fd, size_t size, Clock::time_point deadline, bool& givenUp)
{
    std::string got;
    while ( got.size() < size )
    {
        char buffer[16];
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - got.size()), 0);
        if ( n > 0 )
            got.append(buffer, static_cast<size_t>(n));
        else if ( n < 0 && errno == EINTR )
            continue;
        else if ( n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !givenUp )
        {
            if ( !WaitFor(fd, POLLIN, deadline) )
            {
                shutdown(fd, SHUT_RD);
                givenUp = true;
            }
        }
        else
            break;
    }
    return got;
}

// The body of the owner's one reply message; empty when no whole reply came.
std::string ReceiveReply(int fd, Clock::time_point deadline)
{
    bool givenUp = false;
    const std::string header = ReceiveUpTo(fd, 4, deadline, givenUp);
    if ( header.size() != 4 )
        return std::string();
    unsigned char bytes[4];
    header.copy(reinterpret_cast<char*>(bytes), 4);
    // Replies are a word: a longer one is no owner of ours.
    const std::optional<uint32_t> size = DecodeLinkLength(bytes);
    if ( !size || *size > 16 )
        return std::string();
    std::string body = ReceiveUpTo(fd, *size, deadline, givenUp);
    return body.size() == *size ? body : std::string();
}

// Sends request to the owner listening at socketPath and returns the body of its reply: empty
// when it gave none in time. listener tells whether anybody took the connection.
std::string Exchange(const std::string& socketPath, const LinkRequest& request, std::chrono::milliseconds timeout,
                     bool& listener)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    listener = false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if ( socketPath.empty() || socketPath.size() >= sizeof address.sun_path )
        return std::string();
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);

    Socket socket;
    if ( socket.Fd() < 0 )
        return std::string();
    if ( connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 )
    {
        // A full backlog: the owner is there, just busy taking others.
        if ( errno != EAGAIN && errno != EINPROGRESS )
            return std::string();
        listener = true;
        if ( !WaitFor(socket.Fd(), POLLOUT, deadline) )
            return std::string();
        int error = 0;
        socklen_t length = sizeof error;
        if ( getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0 )
        {
            listener = false;
            return std::string();
        }
    }
    listener = true;
    if ( !SendAll(socket.Fd(), EncodeLinkMessage(EncodeLinkRequest(request)), deadline) )
        return std::string();
    return ReceiveReply(socket.Fd(), deadline);
}

} // namespace

HandOver SendLinkRequest(const std::string& socketPath, const std::string& requestUtf8,
                         std::chrono::milliseconds timeout)
{
    // "NG regist" as little-endian UTF-16 with its zero.
    static const char registTag[20] = {'N', 0, 'G', 0, ' ', 0, 'r', 0, 'e', 0, 'g', 0, 'i', 0, 's', 0, 't', 0, 0, 0};
    const LinkRequest request{std::string(kLinkTopicUtf8), requestUtf8, std::string(registTag, sizeof registTag)};
    bool listener = false;
    const std::string reply = Exchange(socketPath, request, timeout, listener);
    if ( !listener )
        return HandOver::NoListener;
    if ( reply == kLinkQueuedReply )
        return HandOver::Queued;
    if ( reply == kLinkBusyReply )
        return HandOver::Busy;
    return HandOver::NoAnswer;
}

RaiseAnswer SendRaiseRequest(const std::string& socketPath, const std::string& startupId,
                             std::chrono::milliseconds timeout)
{
    bool listener = false;
    const std::string reply = Exchange(socketPath, RaiseRequest(startupId), timeout, listener);
    if ( !listener )
        return RaiseAnswer::NoListener;
    if ( reply == kLinkRaisedReply )
        return RaiseAnswer::Raised;
    if ( reply == kLinkNoWindowReply )
        return RaiseAnswer::NoWindow;
    return RaiseAnswer::NoAnswer;
}
