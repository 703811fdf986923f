#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

/// First-in first-out list of received browser requests plus the busy flag of their processing.
/// A request can be held in the queue before it counts (see Reserve): the link holds it while
/// it answers the sender, and only a request whose sender got the answer is carried out.
/// Safe to use from several threads: every operation takes the one mutex once and releases it before returning.
class RequestQueue
{
public:
    using Ticket = uint64_t;

    /// Appends request at the end.
    void Push(const std::wstring& request);

    /// Holds request at the end of the queue, not yet seen by Pop and Count: it counts once
    /// committed, in its place among the others, or goes with Discard.
    Ticket Reserve(const std::wstring& request);
    void Commit(Ticket ticket);
    void Discard(Ticket ticket);

    /// Removes and returns the oldest committed request; an empty string when there is none.
    std::wstring Pop();

    /// Number of committed requests.
    size_t Count() const;

    /// Number of requests held but neither committed nor discarded.
    size_t HeldCount() const;

    /// Marks processing as running; false (and nothing changed) when it already runs.
    bool TryBeginBusy();

    /// Marks processing as finished.
    void EndBusy();

    /// True while processing runs.
    bool IsBusy() const;

private:
    struct Entry
    {
        std::wstring request;
        Ticket ticket;
        bool committed;
    };

    mutable std::mutex m_mutex;
    std::deque<Entry> m_requests;
    size_t m_committed = 0;
    Ticket m_nextTicket = 1;
    bool m_busy = false;
};
