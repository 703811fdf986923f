#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// Entry ids in the order they were noted, consecutive ids kept as one run: a step over a
/// whole loaded list names its million entries in a few words instead of four bytes each.
/// A single id is one word; a run is two, its first id and its length, both marked.
class EntryRuns
{
public:
    /// Notes id (below 2^31); the bytes this took.
    size_t push_back(uint32_t id)
    {
        ++m_size;
        const size_t n = m_words.size();
        if ( n >= 2 && (m_words[n - 1] & kRun) && (m_words[n - 2] & ~kRun) + (m_words[n - 1] & ~kRun) == id )
        {
            ++m_words[n - 1];
            return 0;
        }
        if ( n >= 1 && !(m_words[n - 1] & kRun) && m_words[n - 1] + 1 == id )
        {
            m_words[n - 1] |= kRun;
            m_words.push_back(2 | kRun);
            return sizeof(uint32_t);
        }
        m_words.push_back(id);
        return sizeof(uint32_t);
    }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_t GetBytes() const { return m_words.capacity() * sizeof(uint32_t); }
    void shrink_to_fit() { m_words.shrink_to_fit(); }

    template <class Visit>
    void ForEach(Visit&& visit) const
    {
        for ( size_t i = 0; i < m_words.size(); ++i )
        {
            if ( !(m_words[i] & kRun) )
            {
                visit(m_words[i]);
                continue;
            }
            const uint32_t first = m_words[i] & ~kRun;
            const uint32_t count = m_words[++i] & ~kRun;
            for ( uint32_t k = 0; k < count; ++k )
                visit(first + k);
        }
    }

    /// The ids newest first.
    template <class Visit>
    void ForEachBackward(Visit&& visit) const
    {
        for ( size_t i = m_words.size(); i-- > 0; )
        {
            if ( !(m_words[i] & kRun) )
            {
                visit(m_words[i]);
                continue;
            }
            const uint32_t count = m_words[i] & ~kRun;
            const uint32_t first = m_words[--i] & ~kRun;
            for ( uint32_t k = count; k-- > 0; )
                visit(first + k);
        }
    }

private:
    static constexpr uint32_t kRun = 0x80000000u;

    std::vector<uint32_t> m_words;
    size_t m_size = 0;
};
