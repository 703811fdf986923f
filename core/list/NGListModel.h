#pragma once

#include "list/RowIndex.h"
#include "list/TextArena.h"
#include "list/Utf16.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/// The NG list without a window: the store (hash -> comment, ordinal order), the rows
/// in the user's order with their selection and marks, and a hash -> row index whose
/// lookup ignores the case of ASCII letters. The list view only shows what this holds.
class NGListModel
{
public:
    using Store = std::map<std::wstring, std::wstring, Utf16Less>;

    // --- store ----------------------------------------------------------------

    /// One recorded change of entries, comments or row order, holding what undoing it needs.
    /// Entries are referred to by their store node: a node keeps its address while a
    /// change holds it outside the store.
    struct Change
    {
        enum class Kind : unsigned char
        {
            EntriesAdded,
            EntriesRemoved,
            CommentsChanged,
            RowsInserted,
            RowsRemoved,
            RowsReordered
        };
        Kind kind;
        std::vector<Store::value_type*> entries;                           ///< EntriesAdded
        std::vector<Store::node_type> nodes;                               ///< EntriesRemoved
        std::vector<std::pair<Store::value_type*, std::wstring>> comments; ///< the comments before
        /// RowsInserted: the new rows, ascending. RowsReordered: the order that undoes it
        /// (row i of the undone order is row rows[i] of the current one).
        std::vector<uint32_t> rows;
        std::vector<std::pair<uint32_t, Store::value_type*>> removed; ///< RowsRemoved: old index (ascending), entry
    };
    /// The changes of one undo step, in the order they were made.
    struct Journal
    {
        std::vector<Change> changes;
        /// What the journal keeps on the heap, estimated.
        size_t bytes = 0;
        /// False when a change could not be recorded (Clear): the journal cannot undo.
        bool complete = true;
        /// Names the entries whose comments change without keeping the comments before
        /// (an entry may be named more than once): it tells what changed but cannot undo.
        bool namesOnly = false;
    };
    /// Records every change from now on into journal (null: stop recording).
    void SetJournal(Journal* journal);
    /// Counts the changes of entries, comments and row order, recorded or not.
    uint64_t GetVersion() const { return m_version; }
    /// Undoes the changes of journal, newest first, taking its removed entries back. What
    /// redoes them is recorded into the journal set by SetJournal.
    void Revert(Journal& journal);

    const Store& GetEntries() const { return m_entries; }
    size_t GetEntryCount() const { return m_entries.size(); }
    /// The stored comment of hash (exact key), or null.
    const std::wstring* FindComment(const std::wstring& hash) const;
    /// Gives row's entry the comment text; true when it differed.
    bool SetRowComment(size_t row, std::wstring text);
    /// Gives hash's entry (exact key) the comment text; true when it differed.
    bool SetComment(const std::wstring& hash, std::wstring text);
    /// Adds an entry coming with a comment from outside: a known hash gets "|" + comment
    /// appended (not normalised). True when the hash was new.
    bool MergeEntry(const std::wstring& hash, const std::wstring& comment);
    /// MergeEntry that also hands back the entry it inserted or extended.
    Store::value_type& MergeEntryAt(const std::wstring& hash, const std::wstring& comment, bool& inserted);

    /// One entry to merge, viewing text the caller keeps.
    struct EntryText
    {
        std::wstring_view hash;
        std::wstring_view comment;
    };
    /// How MergeEntries treated one entry.
    enum class Merged : unsigned char
    {
        New,    ///< it inserted its hash
        Repeat, ///< an earlier entry of the same batch inserted the hash
        Known   ///< the hash was stored before the batch
    };
    struct MergeResult
    {
        Store::value_type* entry;
        Merged how;
    };
    /// MergeEntry for every entry of batch in order, leaving the same store; results[i]
    /// tells where batch[i] went. Far fewer cache misses than one by one.
    void MergeEntries(const std::vector<EntryText>& batch, std::vector<MergeResult>& results);
    /// Inserts the entry only when the hash is absent; an existing entry is left alone.
    bool AddEntryIfAbsent(const std::wstring& hash, const std::wstring& comment);
    /// Removes the entry of hash together with its row. Rows never outlive their entry.
    bool EraseEntry(const std::wstring& hash);
    /// What EraseEntry does for each hash in turn, and after each the first row left whose
    /// hash equals it without letter case (that row's entry stays), all in one pass over the
    /// rows. The number of entries removed.
    size_t EraseHashes(const std::vector<std::wstring>& hashes);
    /// Strips CR and LF from every comment and brings it to normal form.
    /// True when some comment's normal form differed (line breaks alone don't count).
    bool NormalizeAllComments(bool keepAsterisk);

    // --- rows -----------------------------------------------------------------

    size_t GetRowCount() const { return m_rows.size(); }
    const std::wstring& GetRowHash(size_t row) const { return m_rows[row].entry->first; }
    const std::wstring& GetRowComment(size_t row) const { return m_rows[row].entry->second; }
    /// The first row whose hash equals text, ASCII letters compared without case; -1 if none.
    long FindRow(std::wstring_view text) const;

    /// Appends a selected row for each hash that is in the store; -1 when hashes is empty,
    /// else the old row count (also when no row was added).
    long AppendEntryRows(const std::vector<std::wstring>& hashes);
    /// Selects the row of each stored hash, appending rows for hashes without one;
    /// the smallest row index touched, or -1.
    long RefreshEntryRows(const std::vector<std::wstring>& hashes);
    /// AppendEntryRows and RefreshEntryRows for entries already looked up.
    long AppendRowsOf(const std::vector<Store::value_type*>& entries);
    long RefreshRowsOf(const std::vector<Store::value_type*>& entries);
    /// Deletes the given rows (any order, repeats allowed) in one pass; their entries stay.
    void DeleteRows(std::vector<size_t> rows);
    /// Deletes the given rows and their entries in one pass; the number of entries removed.
    size_t EraseRows(std::vector<size_t> rows);

    /// Empties store and rows.
    void Clear();

    // --- selection --------------------------------------------------------------

    bool IsSelected(size_t row) const { return m_rows[row].selected; }
    void SetSelected(size_t row, bool on);
    void SelectAll();
    void DeselectAll();
    void InvertSelection();
    size_t GetSelectedCount() const { return m_selectedCount; }
    /// Counts the calls that set the selection; with GetVersion, tells a view whether what
    /// it shows is still the model.
    uint64_t GetSelectionVersion() const { return m_selectionVersion; }
    /// Selected rows in ascending order.
    std::vector<size_t> GetSelectedRows() const;

    // --- marks and order ----------------------------------------------------------

    long GetMark(size_t row) const { return m_rows[row].mark; }
    void SetMark(size_t row, long mark) { m_rows[row].mark = mark; }
    void ClearMarks();
    /// Stable sort of the rows by mark; direction 1 ascending, -1 descending.
    /// Selection and marks travel with their rows.
    void SortByMarks(int direction);
    /// Sorts by hash (column 0) or comment (other columns) through integer ranks
    /// written into the marks, then SortByMarks.
    void SortByColumn(int column, int direction);

    /// Hashes and comments in saving order: rows top to bottom, then entries without a row.
    struct SaveLine
    {
        const std::wstring* hash;
        const std::wstring* comment;
    };
    std::vector<SaveLine> GetSaveLines() const;

private:
    // A row points at its entry in the store: map nodes never move, and an entry
    // is never erased while its row stands.
    struct Row
    {
        Store::value_type* entry;
        long mark = 0;
        bool selected = false;
    };

    void PushRow(Store::value_type& entry);
    /// Puts rows back at their old indices (ascending), unselected.
    void InsertRows(const std::vector<std::pair<uint32_t, Store::value_type*>>& rows);
    /// Row i becomes the row at order[i].
    void Reorder(const std::vector<uint32_t>& order);
    /// The journal's change to add to: its last one when of kind and mergeable, else a new one.
    Change& Record(Change::Kind kind);
    void RecordAdded(Store::value_type* entry);
    /// Whether entry's comment before a change must be kept: not when this journal already
    /// brings the entry back to an earlier comment, or takes it away.
    bool KeepsComment(const Store::value_type* entry);
    void RecordComment(Store::value_type* entry, std::wstring before);
    void RecordAppendedRows(size_t first, size_t count);
    void RemoveRows(const std::vector<size_t>& rows, bool eraseEntries);
    /// The entry of each hash (end() for none, and for a hash met earlier in hashes); the
    /// entries found are also appended to inOrder in hash order.
    std::vector<Store::iterator> FindInOrder(const std::vector<std::wstring>& hashes,
                                             std::vector<Store::iterator>& inOrder);
    /// EraseHashes' rows where several rows' hashes differ only in letter case: marks in
    /// doomed, and appends to rows, each found entry's rows and then the first row left of
    /// the hash without case, hash by hash.
    void FindRowsAnyCase(const std::vector<std::wstring>& hashes, const std::vector<Store::iterator>& found,
                         std::vector<bool>& doomed, std::vector<size_t>& rows) const;
    void RebuildIndex();

    Store m_entries;
    std::vector<Row> m_rows;
    // Keys are the row hashes in the store; the first (lowest) row wins among equal keys.
    RowIndex m_index;
    size_t m_selectedCount = 0;
    Journal* m_journal = nullptr;
    // The entries the journal already added or holds an earlier comment of.
    std::unordered_set<const Store::value_type*> m_journaled;
    uint64_t m_version = 0;
    uint64_t m_selectionVersion = 0;
};

/// What a click on a column header does to the sort memory: the first click on a column
/// sorts ascending, further clicks on it flip the direction, a click on the other column
/// starts again at ascending. Returns the direction to sort with (1 or -1).
int ColumnClick(int clicked, int& sortColumn, int& sortDirection);

/// Merges a batch of entries read from a list file into the model, keeping apart the
/// hashes that are new to the list (they get rows at the end) and those it had.
class LoadMerger
{
public:
    explicit LoadMerger(NGListModel& model) : m_model(model) {}

    /// Takes one entry; the model sees it at Finish.
    void Add(std::wstring&& hash, std::wstring&& comment);
    /// The entries taken so far, in file order (until Finish).
    const std::vector<NGListModel::EntryText>& GetPending() const { return m_pending; }
    /// After Finish: a comment was appended to an entry (the list has changed).
    bool MergedIntoExisting() const { return m_mergedIntoExisting; }
    /// Normalises all comments, selects the rows of known hashes, appends the new ones.
    /// The row to show: the lowest known row, else the first new row, else -1.
    long Finish(bool& normalFormChanged);

private:
    NGListModel& m_model;
    std::vector<NGListModel::EntryText> m_pending;
    // The texts of m_pending, valid until Finish.
    TextArena m_texts;
    bool m_mergedIntoExisting = false;
};
