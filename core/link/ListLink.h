#pragma once

#include "link/LinkServer.h"
#include "link/RequestQueue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

/// Ownership of one list file among all running instances: an advisory lock on a file beside
/// the link socket, taken before the socket is bound and held for the owner's life, so exactly
/// one process owns a list at a time, and a link server on which the others hand requests over.
/// The kernel drops the lock when the owner dies, however it dies.
class ListLink
{
public:
    enum class Status
    {
        Owned,          ///< this process owns the list now
        OwnedElsewhere, ///< another owner holds the lock
        FolderUnusable, ///< the link folder is missing, foreign, open to others or a link
        NoServer,       ///< the lock was free but listening failed (nothing is held)
    };

    /// Tries to become the owner of listPath (a resolved path, see ResolveListPath): takes the
    /// lock without waiting, then listens. Requests received go into queue (not owned; it must
    /// outlive the link), and notify runs on the link's thread after each one; options are the
    /// link server's, each time it listens.
    static std::unique_ptr<ListLink> TryOwn(const std::string& listPath, RequestQueue* queue,
                                            std::function<void()> notify, Status& status,
                                            LinkServerOptions options = {});

    /// Releases the ownership: stops listening, then drops the lock.
    ~ListLink();

    /// The resolved list path this link owns.
    const std::string& GetListPath() const { return m_listPath; }

    /// Stops taking requests (the lock stays held): once it returns, no request reaches the
    /// queue any more and senders wait for the lock to be released.
    void StopAccepting();
    /// Takes requests again after StopAccepting; false when listening fails.
    bool ResumeAccepting();
    bool IsAccepting() const { return m_server != nullptr; }

    ListLink(const ListLink&) = delete;
    ListLink& operator=(const ListLink&) = delete;

private:
    ListLink(std::string listPath, std::string socketPath, int lockFd, RequestQueue* queue,
             std::function<void()> notify, LinkServerOptions options);

    std::string m_listPath;
    std::string m_socketPath;
    int m_lockFd;
    RequestQueue* m_queue;
    std::function<void()> m_notify;
    LinkServerOptions m_options;
    std::unique_ptr<LinkServer> m_server;
};

/// Ownership of a list without a link server, for a process that writes the list itself and
/// takes no requests (tolvane-cli): the lock alone. While it is held, senders find nobody
/// listening and wait as for an owner that is starting or finishing; once it is released they
/// own the list themselves, so no request is lost.
class ListHold
{
public:
    /// Takes the lock of listPath (resolved) without waiting; Owned, OwnedElsewhere or
    /// FolderUnusable in status.
    static std::unique_ptr<ListHold> TryHold(const std::string& listPath, ListLink::Status& status);
    ~ListHold();

    ListHold(const ListHold&) = delete;
    ListHold& operator=(const ListHold&) = delete;

private:
    explicit ListHold(int lockFd) : m_lockFd(lockFd) {}

    int m_lockFd;
};

/// Who owns a list, as the owner wrote it into the lock file once it held the lock.
struct ListOwner
{
    std::string program; ///< the owner's program name, e.g. "tolvane"
    long pid = 0;
};

/// The owner of listPath (resolved). False when the lock file names nobody, or a process that
/// no longer has it open (stale, cut or unreadable content); the caller then knows only that
/// the lock is held.
bool DescribeOwner(const std::string& listPath, ListOwner& owner);

/// Whether some process (this one included, through another ListLink) owns listPath, by a
/// test of its lock. False when the link folder is unusable.
bool IsListOwned(const std::string& listPath);

/// Where a browser request went.
enum class Delivery
{
    HandedOver,     ///< the owner of its list has it in its queue
    Owned,          ///< nobody owned the list: this process owns it now (see link) and keeps the request
    Unowned,        ///< nobody owns the list and the caller asked not to become its owner
    FolderUnusable, ///< no link at all: nothing was done
    TimedOut,       ///< an owner holds the list but took nothing within the time given
};

/// Hands requestUtf8 to the owner of listPath (resolved), or, when there is none and link is
/// not null, becomes the owner (*link, with queue, notify and options as in TryOwn). Tries again
/// while an owner is starting or finishing or its queue is full, up to patience. HandedOver means
/// the owner counted the request and carries it out; any other outcome means no owner will (see
/// LinkServer).
Delivery DeliverOrOwn(const std::string& listPath, const std::string& requestUtf8, RequestQueue* queue,
                      std::function<void()> notify, std::chrono::milliseconds patience, std::unique_ptr<ListLink>* link,
                      LinkServerOptions options = {});

/// What asking the owner of a list to bring its window forward came to.
enum class Raising
{
    Raised,         ///< the owner's window comes forward
    NoWindow,       ///< the owner shows no window
    Unowned,        ///< nobody owns the list (any more)
    NoAnswer,       ///< the owner took the request without a known answer: one that predates it, or hung
    FolderUnusable, ///< no link at all
    TimedOut,       ///< the list stayed held with nobody listening (an owner starting or
                    ///< finishing, or a program that only holds the list)
};

/// Asks the owner of listPath (resolved) to bring its window forward, passing startupId (see
/// SendRaiseRequest). Tries again while the owner is starting or finishing, up to patience.
Raising RaiseOwner(const std::string& listPath, const std::string& startupId, std::chrono::milliseconds patience);
