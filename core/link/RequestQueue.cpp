#include "link/RequestQueue.h"

#include <utility>

void RequestQueue::Push(const std::wstring& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
}

std::wstring RequestQueue::Pop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if ( m_requests.empty() )
        return std::wstring();
    std::wstring request = std::move(m_requests.front());
    m_requests.pop_front();
    return request;
}

size_t RequestQueue::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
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
