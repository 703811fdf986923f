#include "link/ListLink.h"

#include "hash/CodePage.h"
#include "link/LinkClient.h"
#include "link/LinkName.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

bool PathsOf(const std::string& listPath, LinkPaths& paths)
{
    return LinkPathsFor(LinkServiceName(CodePage::DecodeUtf8(listPath)), paths);
}

// The lock file is never removed: a lock on a file that another process replaced would lock nothing.
int TakeLock(const std::string& lockPath)
{
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if ( fd < 0 )
        return -1;
    if ( flock(fd, LOCK_EX | LOCK_NB) != 0 )
    {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

ListLink::ListLink(std::string listPath, std::string socketPath, int lockFd, RequestQueue* queue,
                   std::function<void()> notify, LinkServerOptions options)
    : m_listPath(std::move(listPath)), m_socketPath(std::move(socketPath)), m_lockFd(lockFd), m_queue(queue),
      m_notify(std::move(notify)), m_options(std::move(options))
{
}

ListLink::~ListLink()
{
    // Stop listening before the lock goes, so nobody hands a request to an owner that is leaving.
    m_server.reset();
    close(m_lockFd);
}

std::unique_ptr<ListLink> ListLink::TryOwn(const std::string& listPath, RequestQueue* queue,
                                           std::function<void()> notify, Status& status, LinkServerOptions options)
{
    LinkPaths paths;
    if ( !PathsOf(listPath, paths) )
    {
        status = Status::FolderUnusable;
        return nullptr;
    }
    const int lockFd = TakeLock(paths.lock);
    if ( lockFd < 0 )
    {
        status = Status::OwnedElsewhere;
        return nullptr;
    }
    std::unique_ptr<ListLink> link(
        new ListLink(listPath, paths.socket, lockFd, queue, std::move(notify), std::move(options)));
    if ( !link->ResumeAccepting() )
    {
        status = Status::NoServer;
        return nullptr;
    }
    status = Status::Owned;
    return link;
}

void ListLink::StopAccepting()
{
    m_server.reset();
}

bool ListLink::ResumeAccepting()
{
    if ( !m_server )
        m_server = LinkServer::Listen(m_socketPath, m_queue, m_notify, m_options);
    return m_server != nullptr;
}

bool IsListOwned(const std::string& listPath)
{
    LinkPaths paths;
    if ( !PathsOf(listPath, paths) )
        return false;
    const int fd = TakeLock(paths.lock);
    if ( fd < 0 )
        return true;
    close(fd);
    return false;
}

Delivery DeliverOrOwn(const std::string& listPath, const std::string& requestUtf8, RequestQueue* queue,
                      std::function<void()> notify, std::chrono::milliseconds patience, std::unique_ptr<ListLink>* link,
                      LinkServerOptions options)
{
    const Clock::time_point deadline = Clock::now() + patience;
    LinkPaths paths;
    if ( !PathsOf(listPath, paths) )
        return Delivery::FolderUnusable;
    auto pause = std::chrono::milliseconds(5);
    for ( ;; )
    {
        ListLink::Status status = ListLink::Status::OwnedElsewhere;
        if ( link )
        {
            *link = ListLink::TryOwn(listPath, queue, notify, status, options);
            if ( *link )
                return Delivery::Owned;
        }
        else if ( !IsListOwned(listPath) )
        {
            return Delivery::Unowned;
        }
        if ( status == ListLink::Status::OwnedElsewhere )
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const auto wait = std::min(left, std::chrono::milliseconds(5000));
            if ( wait.count() > 0 && SendLinkRequest(paths.socket, requestUtf8, wait) == HandOver::Queued )
                return Delivery::HandedOver;
        }
        // The owner is between taking its lock and listening, or between closing and leaving,
        // or its queue is full until it takes some requests out.
        if ( Clock::now() >= deadline )
            return Delivery::TimedOut;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}
