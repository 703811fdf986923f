#include "list/RowIndex.h"

#include <algorithm>
#include <bit>

namespace
{

inline uint64_t FoldAscii(wchar_t c)
{
    const auto u = static_cast<uint32_t>(c);
    return u - L'a' <= L'z' - L'a' ? u - (L'a' - L'A') : u;
}

} // namespace

uint64_t RowIndex::Hash(std::wstring_view text)
{
    // Two characters per step halve the chain of multiplications over a 26-character key;
    // the last multiplication spreads every character into the high bits the slot comes from.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    size_t i = 0;
    for ( ; i + 1 < text.size(); i += 2 )
        h = (h ^ (FoldAscii(text[i]) | FoldAscii(text[i + 1]) << 32)) * 0xFF51AFD7ED558CCDull;
    if ( i < text.size() )
        h = (h ^ FoldAscii(text[i])) * 0xFF51AFD7ED558CCDull;
    return (h ^ h >> 29) * 0xC4CEB9FE1A85EC53ull;
}

bool RowIndex::Equal(std::wstring_view a, std::wstring_view b)
{
    if ( a.size() != b.size() )
        return false;
    for ( size_t i = 0; i < a.size(); ++i )
        if ( FoldAscii(a[i]) != FoldAscii(b[i]) )
            return false;
    return true;
}

void RowIndex::Clear()
{
    std::fill(m_slots.begin(), m_slots.end(), Slot());
    m_count = 0;
}

void RowIndex::Reserve(size_t count)
{
    // At most two thirds of the slots in use keeps the runs short.
    const size_t wanted = std::bit_ceil(std::max<size_t>(count + count / 2, 16));
    if ( wanted > m_slots.size() )
        Rehash(wanted);
}

void RowIndex::Rehash(size_t slotCount)
{
    std::vector<Slot> old(slotCount);
    old.swap(m_slots);
    m_shift = 64 - std::countr_zero(slotCount);
    const size_t mask = slotCount - 1;
    for ( const Slot& slot : old )
    {
        if ( !slot.key )
            continue;
        // The stored hash is the high half of the full one, which is all Home reads
        // while there are at most 2^32 slots.
        size_t i = Home(uint64_t(slot.hash) << 32);
        while ( m_slots[i].key )
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

void RowIndex::Renumber(const std::vector<uint32_t>& newRow)
{
    // Each slot keeps its key's hash: the keys left are placed again without hashing or
    // comparing a single text.
    std::vector<Slot> old(m_slots.size());
    old.swap(m_slots);
    m_count = 0;
    const size_t mask = m_slots.size() - 1;
    for ( const Slot& slot : old )
    {
        if ( !slot.key || slot.row >= newRow.size() || newRow[slot.row] == kGone )
            continue;
        size_t i = Home(uint64_t(slot.hash) << 32);
        while ( m_slots[i].key )
            i = (i + 1) & mask;
        m_slots[i] = {slot.key, slot.hash, newRow[slot.row]};
        ++m_count;
    }
}

void RowIndex::Add(const std::wstring& key, size_t row, uint64_t hash)
{
    Reserve(m_count + 1);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    const size_t mask = m_slots.size() - 1;
    size_t i = Home(hash);
    for ( ; m_slots[i].key; i = (i + 1) & mask )
        if ( m_slots[i].hash == tag && Equal(*m_slots[i].key, key) )
            return;
    m_slots[i] = {&key, tag, static_cast<uint32_t>(row)};
    ++m_count;
}

long RowIndex::Find(std::wstring_view text, uint64_t hash) const
{
    if ( m_count == 0 )
        return -1;
    const auto tag = static_cast<uint32_t>(hash >> 32);
    const size_t mask = m_slots.size() - 1;
    for ( size_t i = Home(hash); m_slots[i].key; i = (i + 1) & mask )
        if ( m_slots[i].hash == tag && Equal(*m_slots[i].key, text) )
            return static_cast<long>(m_slots[i].row);
    return -1;
}
