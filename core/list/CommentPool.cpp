#include "list/CommentPool.h"

#include <functional>

uint64_t CommentPool::HashOf(std::wstring_view text)
{
    const uint64_t h = std::hash<std::wstring_view>()(text) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

CommentPool::Id CommentPool::Find(std::wstring_view text, uint64_t hash) const
{
    return m_table.Find(hash, [&](Id id) { return m_slots[id].hash == hash && m_slots[id].text == text; });
}

CommentPool::Id CommentPool::Add(std::wstring&& text, uint64_t hash)
{
    Id id;
    if ( m_free.empty() )
    {
        id = static_cast<Id>(m_slots.size());
        m_slots.emplace_back();
    }
    else
    {
        id = m_free.back();
        m_free.pop_back();
    }
    Slot& slot = m_slots[id];
    slot.text = std::move(text);
    slot.text.shrink_to_fit();
    slot.hash = hash;
    slot.holders = 1;
    m_textBytes += slot.text.capacity() * sizeof(wchar_t);
    m_table.Insert(id, hash, [this](Id stored) { return m_slots[stored].hash; });
    return id;
}

CommentPool::Id CommentPool::Intern(std::wstring_view text)
{
    const uint64_t hash = HashOf(text);
    const Id found = Find(text, hash);
    if ( found != kNone )
    {
        ++m_slots[found].holders;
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
        ++m_slots[found].holders;
        return found;
    }
    return Add(std::move(text), hash);
}

void CommentPool::Release(Id id)
{
    Slot& slot = m_slots[id];
    if ( --slot.holders > 0 )
        return;
    m_table.Erase(id, slot.hash, [this](Id stored) { return m_slots[stored].hash; });
    m_textBytes -= slot.text.capacity() * sizeof(wchar_t);
    slot.text = std::wstring();
    m_free.push_back(id);
}

size_t CommentPool::GetBytes() const
{
    return m_textBytes + m_slots.size() * sizeof(Slot) + m_free.capacity() * sizeof(Id) + m_table.GetBytes();
}

void CommentPool::Clear()
{
    m_slots.clear();
    m_free = {};
    m_table.Clear();
    m_textBytes = 0;
}
