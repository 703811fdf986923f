#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

/// First-in first-out list of received browser requests plus the busy flag of their processing.
/// Safe to use from several threads: every operation takes the one mutex once and releases it before returning.
class RequestQueue
{
public:
    /// Appends request at the end.
    void Push(const std::wstring& request);

    /// Removes and returns the oldest request; an empty string when there is none.
    std::wstring Pop();

    /// Number of queued requests.
    size_t Count() const;

    /// Marks processing as running; false (and nothing changed) when it already runs.
    bool TryBeginBusy();

    /// Marks processing as finished.
    void EndBusy();

    /// True while processing runs.
    bool IsBusy() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::wstring> m_requests;
    bool m_busy = false;
};
