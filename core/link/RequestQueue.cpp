/*
 * Keeps browser requests in arrival order under one mutex, each entry tagged with a ticket and a
 * committed flag. Reserve appends a held entry that Commit later counts or Discard removes, while
 * Push appends one already committed. Pop takes the oldest committed entry and skips any held
 * entries before it. m_bytes covers every entry and m_committed only the committed ones, so
 * HeldCount is their difference.
 */
#include "link/RequestQueue.h"

#include <algorithm>
#include <utility>

void RequestQueue::Push(BrowserRequest request)
{
    // The size is measured before locking, so the lock covers only the list update.
    const size_t bytes = BrowserRequestSize(request);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back({std::move(request), bytes, m_nextTicket++, true});
    m_bytes += bytes;
    ++m_committed;
}

std::optional<RequestQueue::Ticket> RequestQueue::Reserve(const BrowserRequest& request)
{
    const size_t bytes = BrowserRequestSize(request);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Held entries count against both limits. A queue holding as many entries as the count limit
    // refuses the next request, while an empty queue takes even a request larger than the byte
    // limit.
    if ( !m_requests.empty() && (m_requests.size() >= m_limits.count || m_bytes + bytes > m_limits.bytes) )
        return std::nullopt;
    m_requests.push_back({request, bytes, m_nextTicket, false});
    m_bytes += bytes;
    return m_nextTicket++;
}

void RequestQueue::Commit(Ticket ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto held =
        std::find_if(m_requests.begin(), m_requests.end(), [&](const Entry& e) { return e.ticket == ticket; });
    // An unknown, discarded or already committed ticket changes nothing, so a second Commit cannot
    // count an entry twice.
    if ( held != m_requests.end() && !held->committed )
    {
        held->committed = true;
        ++m_committed;
    }
}

void RequestQueue::Discard(Ticket ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a held entry matches, so a committed request stays for Pop.
    const auto held = std::find_if(m_requests.begin(), m_requests.end(),
                                   [&](const Entry& e) { return e.ticket == ticket && !e.committed; });
    if ( held != m_requests.end() )
    {
        m_bytes -= held->bytes;
        m_requests.erase(held);
    }
}

std::optional<BrowserRequest> RequestQueue::Pop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto first = std::find_if(m_requests.begin(), m_requests.end(), [](const Entry& e) { return e.committed; });
    if ( first == m_requests.end() )
        return std::nullopt;
    BrowserRequest request = std::move(first->request);
    m_bytes -= first->bytes;
    m_requests.erase(first);
    --m_committed;
    return request;
}

size_t RequestQueue::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_committed;
}

size_t RequestQueue::HeldCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size() - m_committed;
}

size_t RequestQueue::Bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

bool RequestQueue::TryBeginBusy()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if ( m_busy )
        return false;
    m_busy = true;
    return true;
}

void RequestQueue::EndBusy()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busy = false;
}

bool RequestQueue::IsBusy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_busy;
}
