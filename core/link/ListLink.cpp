/*
 * Decides which running process owns a list file, and moves requests and raise asks to that owner.
 * Each resolved list path maps to a lock file and a socket in the link folder. A non-blocking
 * flock on the lock, taken by TakeLock, is the test of ownership used by TryOwn, TryHold and
 * IsListOwned. An owner writes its pid and program into the lock, keeps it open for its whole life
 * and runs a LinkServer, while other processes send over the socket. DeliverOrOwn and RaiseOwner
 * alternate between probing the lock and sending, backing off from 5 to 50 ms until a deadline.
 */
#include "link/ListLink.h"

#include "hash/CodePage.h"
#include "link/LinkClient.h"
#include "link/LinkName.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

bool PathsOf(const std::string& listPath, LinkPaths& paths)
{
    // The path is decoded to wide text because the service name is wide. LinkPathsFor creates the
    // link folder when it is missing, so every entry point below may create it.
    return LinkPathsFor(LinkServiceName(CodePage::DecodeUtf8(listPath)), paths);
}

// The lock file is never removed: a lock on a file that another process replaced would lock nothing.
int TakeLock(const std::string& lockPath)
{
    // O_NOFOLLOW refuses a symbolic link planted at the lock path. O_CLOEXEC keeps a spawned child
    // from keeping the lock's open file alive after this process leaves.
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if ( fd < 0 )
        return -1;
    // LOCK_NB fails at once while any other open file of the lock holds it, even one in this
    // process. Every failure becomes -1, which callers read as owned elsewhere.
    if ( flock(fd, LOCK_EX | LOCK_NB) != 0 )
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Names this process in the lock it holds, for those refused the list. A reader that finds the
// text cut or empty, or names a process that has the file no longer open, knows no name.
void RecordOwner(int lockFd)
{
    // For example "4242 tolvane\n", the form DescribeOwner parses.
    const std::string text = std::to_string(getpid()) + " " + program_invocation_short_name + "\n";
    // Truncating first keeps a shorter record from ending in the tail of an earlier, longer one. A
    // failed or partial write is ignored: text without its newline is rejected by the reader.
    if ( ftruncate(lockFd, 0) == 0 )
    {
        [[maybe_unused]] const ssize_t written = pwrite(lockFd, text.data(), text.size(), 0);
    }
}

// Whether process pid has the file of lockStat open: an owner holds its lock file open all its life.
bool HasOpen(long pid, const struct stat& lockStat)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if ( !dir )
        return false;
    bool found = false;
    while ( const dirent* entry = readdir(dir) )
    {
        struct stat st;
        // stat follows each descriptor link to its file, which is matched by device and inode
        // rather than by name. The "." and ".." entries are skipped.
        if ( entry->d_name[0] != '.' && stat((folder + "/" + entry->d_name).c_str(), &st) == 0 &&
             st.st_dev == lockStat.st_dev && st.st_ino == lockStat.st_ino )
        {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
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
    // Closing the descriptor releases the flock.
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
    // The owner is recorded before listening, so a refused sender can name an owner that is still
    // starting.
    RecordOwner(lockFd);
    std::unique_ptr<ListLink> link(
        new ListLink(listPath, paths.socket, lockFd, queue, std::move(notify), std::move(options)));
    // Listen unlinks whatever socket is there, which is only done under the lock. On failure the
    // link is destroyed and its lock closed, so nothing stays held.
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
    // Destroying the server stops it and removes its socket. Senders then find no listener and
    // keep retrying until the lock is freed.
    m_server.reset();
}

bool ListLink::ResumeAccepting()
{
    if ( !m_server )
        m_server = LinkServer::Listen(m_socketPath, m_queue, m_notify, m_options);
    return m_server != nullptr;
}

std::unique_ptr<ListHold> ListHold::TryHold(const std::string& listPath, ListLink::Status& status)
{
    LinkPaths paths;
    if ( !PathsOf(listPath, paths) )
    {
        status = ListLink::Status::FolderUnusable;
        return nullptr;
    }
    const int lockFd = TakeLock(paths.lock);
    if ( lockFd < 0 )
    {
        status = ListLink::Status::OwnedElsewhere;
        return nullptr;
    }
    RecordOwner(lockFd);
    status = ListLink::Status::Owned;
    return std::unique_ptr<ListHold>(new ListHold(lockFd));
}

ListHold::~ListHold()
{
    close(m_lockFd);
}

bool DescribeOwner(const std::string& listPath, ListOwner& owner)
{
    LinkPaths paths;
    if ( !PathsOf(listPath, paths) )
        return false;
    const int fd = open(paths.lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if ( fd < 0 )
        return false;
    char buffer[256];
    // fstat runs on the same descriptor, so the inode HasOpen looks for is the file that was read.
    const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
    struct stat lockStat;
    const bool statted = fstat(fd, &lockStat) == 0;
    close(fd);
    if ( got <= 0 || !statted )
        return false;

    // "PID PROGRAM\n", whole.
    const std::string_view text(buffer, static_cast<size_t>(got));
    const size_t space = text.find(' ');
    const size_t end = text.find('\n');
    // For "4242 tolvane\n": space is 4 and end is 12. The text is rejected for an empty pid, a
    // missing newline, an empty program, or a pid over 9 digits, which keeps the pid within a
    // 32-bit long.
    if ( space == 0 || space == std::string_view::npos || end == std::string_view::npos || end <= space + 1 ||
         space > 9 )
        return false;
    long pid = 0;
    for ( char c : text.substr(0, space) )
    {
        if ( c < '0' || c > '9' )
            return false;
        pid = pid * 10 + (c - '0');
    }
    // A pid that no longer has the lock file open names a stale record, not the holder.
    if ( pid <= 0 || !HasOpen(pid, lockStat) )
        return false;
    owner.pid = pid;
    owner.program.clear();
    // The name ends up on a terminal: no control characters.
    for ( char c : text.substr(space + 1, end - space - 1) )
        owner.program += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return true;
}

bool IsListOwned(const std::string& listPath)
{
    LinkPaths paths;
    if ( !PathsOf(listPath, paths) )
        return false;
    // The probe takes the lock and, when it is free, releases it at once by closing.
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
    // The deadline is set before PathsOf, so creating the folder counts against patience.
    const Clock::time_point deadline = Clock::now() + patience;
    LinkPaths paths;
    if ( !PathsOf(listPath, paths) )
        return Delivery::FolderUnusable;
    auto pause = std::chrono::milliseconds(5);
    for ( ;; )
    {
        // Without link, this initial value lets an owned list still be sent to. With link, TryOwn
        // overwrites it, and FolderUnusable or NoServer skip the send.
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
            // Each send waits at most 5 s and never past the deadline: a patience of 12 s allows
            // sends of about 5, 5 and 2 s.
            const auto wait = std::min(left, std::chrono::milliseconds(5000));
            if ( wait.count() > 0 && SendLinkRequest(paths.socket, requestUtf8, wait) == HandOver::Queued )
                return Delivery::HandedOver;
        }
        // The owner is between taking its lock and listening, or between closing and leaving,
        // or its queue is full until it takes some requests out.
        if ( Clock::now() >= deadline )
            return Delivery::TimedOut;
        std::this_thread::sleep_for(pause);
        // Pauses run 5, 10, 20, 40, then 50 ms each time.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

Raising RaiseOwner(const std::string& listPath, const std::string& startupId, std::chrono::milliseconds patience)
{
    const Clock::time_point deadline = Clock::now() + patience;
    LinkPaths paths;
    if ( !PathsOf(listPath, paths) )
        return Raising::FolderUnusable;
    auto pause = std::chrono::milliseconds(5);
    for ( ;; )
    {
        if ( !IsListOwned(listPath) )
            return Raising::Unowned;
        // A raise is answered at once; only a hung owner takes this long.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Each attempt gets 100 ms to 2 s. With 30 ms or less left, even a negative amount, the
        // send still waits 100 ms before the deadline check ends the loop.
        const auto wait = std::clamp(left, std::chrono::milliseconds(100), std::chrono::milliseconds(2000));
        switch ( SendRaiseRequest(paths.socket, startupId, wait) )
        {
            case RaiseAnswer::Raised: return Raising::Raised;
            case RaiseAnswer::NoWindow: return Raising::NoWindow;
            case RaiseAnswer::NoAnswer: return Raising::NoAnswer;
            // The lock is held but nobody answers on the socket: an owner starting or finishing,
            // or a ListHold. The loop retries.
            case RaiseAnswer::NoListener: break;
        }
        if ( Clock::now() >= deadline )
            return Raising::TimedOut;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}
