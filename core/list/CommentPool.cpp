/*
 * Stores each distinct comment once in fixed-size chunks of slots, found through a hash table
 * keyed by a mixed hash. Intern looks the text up and either adds a holder or fills a slot,
 * reusing freed ids before new ones. Release drops a holder and, at zero, frees the text and the
 * id.
 */
#include "list/CommentPool.h"

#include <functional>

uint64_t CommentPool::HashOf(std::wstring_view text)
{
    // Multiplying and folding the upper bits down mixes the bits of the standard hash.
    const uint64_t h = std::hash<std::wstring_view>()(text) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

CommentPool::Id CommentPool::Find(std::wstring_view text, uint64_t hash) const
{
    return m_table.Find(hash, [&](Id id) { return At(id).text == text; });
}

CommentPool::Id CommentPool::Add(std::wstring&& text, uint64_t hash)
{
    Id id;
    if ( m_free.empty() )
    {
        id = static_cast<Id>(m_count);
        // A new chunk starts each time the count reaches a multiple of kChunk: id 1024 opens the
        // second chunk.
        if ( m_count % kChunk == 0 )
            m_chunks.emplace_back(new Slot[kChunk]);
        ++m_count;
    }
    else
    {
        id = m_free.back();
        m_free.pop_back();
    }
    Slot& slot = At(id);
    slot.text = std::move(text);
    // Texts built by joining may carry much spare room; a little is not worth a copy.
    if ( slot.text.capacity() > slot.text.size() + slot.text.size() / 2 + 8 )
        slot.text.shrink_to_fit();
    slot.hash = hash;
    slot.holders = 1;
    // This counts capacity, not length, so Release subtracts the same figure before the text is
    // reset.
    m_textBytes += slot.text.capacity() * sizeof(wchar_t);
    m_table.Insert(id, hash);
    return id;
}

CommentPool::Id CommentPool::Intern(std::wstring_view text)
{
    const uint64_t hash = HashOf(text);
    const Id found = Find(text, hash);
    if ( found != kNone )
    {
        ++At(found).holders;
        return found;
    }
    return Add(std::wstring(text), hash);
}

CommentPool::Id CommentPool::Intern(std::wstring&& text)
{
    const uint64_t hash = HashOf(text);
    const Id found = Find(text, hash);
    if ( found != kNone )
    {
        ++At(found).holders;
        return found;
    }
    return Add(std::move(text), hash);
}

void CommentPool::Release(Id id)
{
    Slot& slot = At(id);
    if ( --slot.holders > 0 )
        return;
    m_table.Erase(id, slot.hash);
    m_textBytes -= slot.text.capacity() * sizeof(wchar_t);
    // Assigning a fresh string frees the text's memory, while the slot stays in its chunk for the
    // next Add.
    slot.text = std::wstring();
    m_free.push_back(id);
}

size_t CommentPool::GetBytes() const
{
    // Every chunk counts in full, whether its slots are used or not.
    return m_textBytes + m_chunks.size() * kChunk * sizeof(Slot) + m_free.capacity() * sizeof(Id) + m_table.GetBytes();
}

void CommentPool::Clear()
{
    m_chunks.clear();
    m_count = 0;
    m_free = {};
    m_table.Clear();
    m_textBytes = 0;
}
