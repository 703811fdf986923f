#pragma once

#include "list/IdTable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// One copy of each distinct comment, shared by every entry that has it and counted: a text
/// no one holds any more is freed and its id used again. Lists repeat a few hundred texts
/// over many thousands of entries.
class CommentPool
{
public:
    using Id = uint32_t;
    static constexpr Id kNone = UINT32_MAX;

    /// The id of text, held once more.
    Id Intern(std::wstring_view text);
    Id Intern(std::wstring&& text);
    void Hold(Id id) { ++At(id).holders; }
    void Release(Id id);
    /// Moves id's text out, for a pool about to be cleared: the id must not be used again.
    std::wstring Take(Id id) { return std::move(At(id).text); }

    /// Stays where it is until the text is freed.
    const std::wstring& Text(Id id) const { return At(id).text; }
    size_t GetHolders(Id id) const { return At(id).holders; }
    /// One more than the highest id in use so far: ids run below it.
    size_t GetIdLimit() const { return m_count; }
    size_t GetCount() const { return m_table.GetCount(); }
    /// What the texts and the table keep on the heap, estimated.
    size_t GetBytes() const;

    void Clear();

private:
    struct Slot
    {
        std::wstring text;
        uint64_t hash = 0;
        uint32_t holders = 0;
    };

    static uint64_t HashOf(std::wstring_view text);
    Id Find(std::wstring_view text, uint64_t hash) const;
    Id Add(std::wstring&& text, uint64_t hash);

    // Slots in chunks that never move, so a text stays where it is while it lives.
    static constexpr size_t kChunk = 1024;
    Slot& At(Id id) { return m_chunks[id / kChunk][id % kChunk]; }
    const Slot& At(Id id) const { return m_chunks[id / kChunk][id % kChunk]; }

    std::vector<std::unique_ptr<Slot[]>> m_chunks;
    size_t m_count = 0;
    std::vector<Id> m_free;
    TaggedIdTable m_table;
    size_t m_textBytes = 0;
};
