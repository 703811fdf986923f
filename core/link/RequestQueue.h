#pragma once

#include "link/RequestSyntax.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

/// How much a request queue holds at most: requests and bytes of request text, counting
/// those held (see RequestQueue::Reserve) as well as those committed.
struct RequestQueueLimits
{
    size_t count = 1000;
    size_t bytes = 4 * 1024 * 1024;
};

/// First-in first-out list of received browser requests plus the busy flag of their processing.
/// A request can be held in the queue before it counts (see Reserve): the link holds it while
/// it answers the sender, and only a request whose sender got the answer is carried out.
/// The link's requests are bounded (see RequestQueueLimits), so senders cannot grow the
/// owner's memory without end: a full queue refuses them until the owner takes some out.
/// Safe to use from several threads: every operation takes the one mutex once and releases it before returning.
class RequestQueue
{
public:
    using Ticket = uint64_t;

    RequestQueue() = default;
    explicit RequestQueue(RequestQueueLimits limits) : m_limits(limits) {}

    /// Appends request at the end, full or not: requests kept from our own command line are
    /// few and have nowhere else to go. They count towards the limits all the same.
    void Push(BrowserRequest request);

    /// Holds request at the end of the queue, not yet seen by Pop and Count: it counts once
    /// committed, in its place among the others, or goes with Discard. Nothing (and nothing
    /// held) when the request would take the queue past its limits; an empty queue takes any
    /// one request, so none is refused for ever.
    std::optional<Ticket> Reserve(const BrowserRequest& request);
    void Commit(Ticket ticket);
    void Discard(Ticket ticket);

    /// Removes and returns the oldest committed request; nothing when there is none.
    std::optional<BrowserRequest> Pop();

    /// Number of committed requests.
    size_t Count() const;

    /// Number of requests held but neither committed nor discarded.
    size_t HeldCount() const;

    /// Bytes of request text in the queue, held requests included.
    size_t Bytes() const;

    const RequestQueueLimits& Limits() const { return m_limits; }

    /// Marks processing as running; false (and nothing changed) when it already runs.
    bool TryBeginBusy();

    /// Marks processing as finished.
    void EndBusy();

    /// True while processing runs.
    bool IsBusy() const;

private:
    struct Entry
    {
        BrowserRequest request;
        size_t bytes;
        Ticket ticket;
        bool committed;
    };

    const RequestQueueLimits m_limits{};
    mutable std::mutex m_mutex;
    std::deque<Entry> m_requests;
    size_t m_committed = 0;
    size_t m_bytes = 0;
    Ticket m_nextTicket = 1;
    bool m_busy = false;
};
