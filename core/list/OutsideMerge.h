#pragma once

#include "list/HashKey.h"
#include "list/NGListModel.h"
#include "list/TextArena.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A list file's entries as a load leaves them: one per hash (the comments of its lines
/// joined), comments without line breaks and in normal form, in hash order. Each keeps
/// the line it first stood on.
class FileEntries
{
public:
    struct Entry
    {
        std::wstring_view odd; ///< the text when it is no hash; a hash is kept as its number only
        std::wstring_view comment;
        uint32_t line;
        bool isHash = false; ///< the text was a hash, its number in key
        HashKey key;

        std::wstring HashText() const { return isHash ? key.Text() : std::wstring(odd); }
    };

    /// Takes one entry line in file order; copy false: the texts stay valid until Finish.
    void AddLine(std::wstring_view hash, std::wstring_view comment, bool copy = true);
    /// Room for this many lines ahead of them.
    void Reserve(size_t lines) { m_entries.reserve(lines); }
    /// Sorts, joins and normalises; once, after the last line.
    void Finish();

    const std::vector<Entry>& Get() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
    TextArena m_texts;
    std::wstring m_scratch;
};

/// What the list's file held when the program last read or wrote it, kept small: for each
/// hash a 64-bit key and a 32-bit print of its comment, 12 bytes an entry. Two hashes or
/// two comments that share a key or print (about one list in 10^7 at a million entries)
/// only make the merge treat a change as made on the other side.
class ListSnapshot
{
public:
    static ListSnapshot Of(const FileEntries& entries);
    /// The entries as written by a save of these entries of model.
    static ListSnapshot Of(const NGListModel& model, const std::vector<NGListModel::EntryId>& lines);

    /// The print of the comment the file held for hash; nothing when it held no such entry.
    std::optional<uint32_t> Find(std::wstring_view hash) const;
    /// Find by the hash's Key.
    std::optional<uint32_t> FindKey(uint64_t key) const;
    size_t GetCount() const { return m_keys.size(); }
    /// What the snapshot keeps on the heap.
    size_t GetBytes() const { return m_keys.capacity() * sizeof(uint64_t) + m_prints.capacity() * sizeof(uint32_t); }

    static uint32_t Print(std::wstring_view comment);

    /// What the snapshot knows a hash by.
    static uint64_t Key(std::wstring_view hash);
    static uint64_t Key(const NGListModel& model, NGListModel::EntryId entry);

private:
    using Pairs = BigVector<std::pair<uint64_t, uint32_t>>;
    void Sort(Pairs& pairs);

    BigVector<uint64_t> m_keys; // ascending
    BigVector<uint32_t> m_prints;
};

/// What a merge of another program's change did.
struct OutsideMerged
{
    long row = -1;        ///< the lowest row whose comment changed, else the first added row, else -1
    bool differs = false; ///< afterwards the list still holds other entries or comments than the file
    size_t added = 0;
    size_t changed = 0;
    size_t removed = 0;
};

/// Brings into model what another program changed in the list's file since base (the file
/// as the program last read or wrote it); theirs is the file now. An entry the user
/// deleted since base stays deleted; one the other program added is added (a selected row
/// at the end, in file order); a comment only one side changed takes that side's text, one
/// both changed the union of both in normal form; an entry the other program removed goes
/// when the user left it as it was. Rows of changed comments are selected.
OutsideMerged MergeOutsideChange(NGListModel& model, const ListSnapshot& base, const FileEntries& theirs);
