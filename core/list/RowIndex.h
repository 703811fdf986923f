#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Finds the row of a hash, ASCII letters compared without case; among equal keys the
/// first row added wins. Flat slots with open addressing, each keeping its key's hash:
/// a lookup touches one slot run instead of a chain of nodes, and growing reads no key.
class RowIndex
{
public:
    /// Forgets every row, keeping the room.
    void Clear();
    /// Room for count rows, so adding them never grows the slots.
    void Reserve(size_t count);
    /// Adds key at row unless an equal key is there. key must stay put while it is indexed.
    void Add(const std::wstring& key, size_t row) { Add(key, row, Hash(key)); }
    /// Add with the key's Hash already worked out.
    void Add(const std::wstring& key, size_t row, uint64_t hash);
    /// The row of the key equal to text, or -1.
    long Find(std::wstring_view text) const { return Find(text, Hash(text)); }
    /// Find with the text's Hash already worked out.
    long Find(std::wstring_view text, uint64_t hash) const;
    /// How many distinct keys it holds (fewer than the rows added when keys repeat).
    size_t GetKeyCount() const { return m_count; }

    static constexpr uint32_t kGone = UINT32_MAX;
    /// After rows were removed: the key at row r moves to row newRow[r], or goes when that
    /// is kGone. Keys are not read again (their texts may be gone), so this holds only while
    /// no key was left out for an equal one (GetKeyCount() was the row count).
    void Renumber(const std::vector<uint32_t>& newRow);

    /// The hash Add and Find place a key by.
    static uint64_t Hash(std::wstring_view text);
    /// Asks early for the slot a key of this hash goes to, for a coming Add.
    void Prefetch(uint64_t hash) const
    {
        if ( !m_slots.empty() )
            __builtin_prefetch(&m_slots[Home(hash)]);
    }

private:
    struct Slot
    {
        const std::wstring* key = nullptr;
        uint32_t hash = 0;
        uint32_t row = 0;
    };

    static bool Equal(std::wstring_view a, std::wstring_view b);
    size_t Home(uint64_t hash) const { return static_cast<size_t>(hash >> m_shift); }
    void Rehash(size_t slotCount);

    std::vector<Slot> m_slots;
    size_t m_count = 0;
    int m_shift = 64;
};
