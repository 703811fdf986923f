#pragma once

#include "list/BigArray.h"
#include "list/CommentPool.h"
#include "list/EntryRuns.h"
#include "list/RowMarks.h"
#include "list/HashKey.h"
#include "list/IdTable.h"
#include "list/TextArena.h"
#include "list/Utf16.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/// The NG list without a window: the store (hash -> comment, ordinal order), the rows
/// in the user's order with their selection and marks, and a hash -> row lookup that
/// ignores the case of ASCII letters. The list view only shows what this holds.
///
/// The store is compact, for lists of a million entries: a hash is kept as its 130-bit
/// number (text made when shown or written), a comment as the id of one shared copy of
/// its text, rows and indexes as flat arrays. Entries are named by an EntryId, which stays
/// the same while the entry lives, also while an undo step holds it removed.
class NGListModel
{
public:
    using EntryId = uint32_t;
    static constexpr EntryId kNoEntry = UINT32_MAX;
    using CommentId = CommentPool::Id;
    /// A copy of the store in hash order, for comparisons and small lists.
    using Store = std::map<std::wstring, std::wstring, Utf16Less>;

    NGListModel() = default;
    NGListModel(const NGListModel&) = delete;
    NGListModel& operator=(const NGListModel&) = delete;

    // --- store ----------------------------------------------------------------

    /// One recorded change of entries, comments or row order, holding what undoing it needs.
    /// An entry removed while a journal records stays reserved (not found, not shown) until
    /// the journal brings it back or is released.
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
        EntryRuns entries; ///< EntriesAdded, EntriesRemoved; CommentsChanged: the entries
        /// CommentsChanged: the comment before of each of entries (held), or CommentPool::kNone
        /// when only the names are kept; shorter than entries (empty when names alone were
        /// kept) when the entries past its end have none.
        std::vector<CommentId> before;
        /// RowsInserted: the new rows, ascending. RowsReordered: the order that undoes it
        /// (row i of the undone order is row rows[i] of the current one), or when empty,
        /// entries names the rows of the undone order (no entry then had two rows).
        std::vector<uint32_t> rows;
        std::vector<std::pair<uint32_t, EntryId>> removed; ///< RowsRemoved: old index (ascending), entry
    };
    /// The changes of one undo step, in the order they were made.
    struct Journal
    {
        std::vector<Change> changes;
        /// What the journal keeps on the heap, estimated.
        size_t bytes = 0;
        /// False when a change could not be recorded (Clear): the journal cannot undo.
        bool complete = true;
        /// Names the entries that change (added, removed, comments) without keeping the
        /// comments before or the rows: it tells what changed but cannot undo.
        bool namesOnly = false;
        /// The store the ids belong to (Clear starts another).
        uint64_t generation = 0;
        /// NamesOnly: the entries added or given another comment, a bit each by id (their
        /// changes are not recorded), and the keys of the entries removed, whose slots go at
        /// once. An entry whose key is no hash is held when removed, as in any journal.
        std::vector<uint64_t> named;
        size_t namedCount = 0;
        std::vector<HashKey> removedKeys;
        /// NamesOnly: an entry was added after one was removed: a key of removedKeys may be
        /// there again, or twice.
        bool addedAfterRemoved = false;

        /// Each entry named in named, ascending.
        template <class Visit>
        void ForEachNamed(Visit&& visit) const
        {
            for ( size_t word = 0; word < named.size(); ++word )
                for ( uint64_t bits = named[word]; bits != 0; bits &= bits - 1 )
                    visit(static_cast<EntryId>(word * 64 + static_cast<size_t>(std::countr_zero(bits))));
        }
    };
    /// Records every change from now on into journal (null: stop recording).
    void SetJournal(Journal* journal);
    /// Counts the changes of entries, comments and row order, recorded or not.
    uint64_t GetVersion() const { return m_version; }
    /// Undoes the changes of journal, newest first, taking its removed entries back. What
    /// redoes them is recorded into the journal set by SetJournal.
    void Revert(Journal& journal);
    /// Frees what only journal kept (the entries it removed, the comments before) and empties
    /// it; for a journal that will not be reverted.
    void Release(Journal& journal);

    size_t GetEntryCount() const { return m_liveCount; }
    /// Every EntryId in use is below this.
    size_t GetEntryIdLimit() const { return m_slots.size(); }
    /// The entry of hash (exact text), or kNoEntry.
    EntryId FindEntry(std::wstring_view hash) const;
    EntryId FindEntry(const HashKey& key) const;
    std::wstring GetHash(EntryId entry) const;
    /// Writes the 26 characters of a hash kept as a number; false for any other key.
    bool WriteHash(EntryId entry, char* out) const;
    /// Asks for what GetHashKey and GetCommentId read of entry, ahead of reading it.
    void PrefetchEntry(EntryId entry) const
    {
        __builtin_prefetch(&m_slots[entry]);
        __builtin_prefetch(&m_flags[entry]);
    }
    /// The number of a hash; false for any other key.
    bool GetHashKey(EntryId entry, HashKey& key) const
    {
        if ( IsOdd(entry) )
            return false;
        key = KeyOf(entry);
        return true;
    }
    const std::wstring& GetComment(EntryId entry) const { return m_comments.Text(m_slots[entry].comment); }
    CommentId GetCommentId(EntryId entry) const { return m_slots[entry].comment; }
    const CommentPool& GetComments() const { return m_comments; }
    /// Every entry, in hash order.
    std::vector<EntryId> GetEntriesInOrder() const;
    /// Every entry, in no order.
    std::vector<EntryId> GetLiveEntries() const;
    /// A copy of the store.
    Store GetEntries() const;
    /// The stored comment of hash (exact key), or null.
    const std::wstring* FindComment(std::wstring_view hash) const;
    /// Gives row's entry the comment text; true when it differed.
    bool SetRowComment(size_t row, std::wstring text);
    /// Gives entry the comment text; true when it differed.
    bool SetEntryComment(EntryId entry, std::wstring text);
    /// Gives hash's entry (exact key) the comment text; true when it differed.
    bool SetComment(std::wstring_view hash, std::wstring text);
    /// Adds an entry coming with a comment from outside: a known hash gets "|" + comment
    /// appended (not normalised). True when the hash was new.
    bool MergeEntry(std::wstring_view hash, std::wstring_view comment);
    /// MergeEntry that also hands back the entry it inserted or extended.
    EntryId MergeEntryAt(std::wstring_view hash, std::wstring_view comment, bool& inserted);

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
        EntryId entry;
        Merged how;
    };
    /// MergeEntry for every entry of batch in order, leaving the same store; results[i]
    /// tells where batch[i] went.
    void MergeEntries(const std::vector<EntryText>& batch, std::vector<MergeResult>& results);
    /// Inserts the entry only when the hash is absent; an existing entry is left alone.
    bool AddEntryIfAbsent(std::wstring_view hash, std::wstring_view comment);
    /// Removes the entry of hash together with its row. Rows never outlive their entry.
    bool EraseEntry(std::wstring_view hash);
    /// What EraseEntry does for each hash in turn, and after each the first row left whose
    /// hash equals it without letter case (that row's entry stays), all in one pass over the
    /// rows. The number of entries removed.
    size_t EraseHashes(const std::vector<std::wstring>& hashes);
    /// Strips CR and LF from every comment and brings it to normal form.
    /// True when some comment's normal form differed (line breaks alone don't count).
    bool NormalizeAllComments(bool keepAsterisk);

    // --- rows -----------------------------------------------------------------

    size_t GetRowCount() const { return m_rowEntry.size(); }
    EntryId GetRowEntry(size_t row) const { return m_rowEntry[row]; }
    std::wstring GetRowHash(size_t row) const { return GetHash(m_rowEntry[row]); }
    const std::wstring& GetRowComment(size_t row) const { return GetComment(m_rowEntry[row]); }
    /// The first row whose hash equals text, ASCII letters compared without case; -1 if none.
    long FindRow(std::wstring_view text) const;
    /// The first row of entry, or -1.
    long FindRowOf(EntryId entry) const;

    /// Appends a selected row for each hash that is in the store; -1 when hashes is empty,
    /// else the old row count (also when no row was added).
    long AppendEntryRows(const std::vector<std::wstring>& hashes);
    /// Selects the row of each stored hash, appending rows for hashes without one;
    /// the smallest row index touched, or -1.
    long RefreshEntryRows(const std::vector<std::wstring>& hashes);
    /// AppendEntryRows and RefreshEntryRows for entries already looked up.
    long AppendRowsOf(const std::vector<EntryId>& entries);
    long RefreshRowsOf(const std::vector<EntryId>& entries);
    /// Deletes the given rows (any order, repeats allowed) in one pass; their entries stay.
    void DeleteRows(std::vector<size_t> rows);
    /// Deletes the given rows and their entries in one pass; the number of entries removed.
    size_t EraseRows(std::vector<size_t> rows);

    /// Empties store and rows.
    void Clear();

    // --- selection --------------------------------------------------------------

    bool IsSelected(size_t row) const { return m_selected[row] != 0; }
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

    long GetMark(size_t row) const { return m_marks.empty() ? 0 : m_marks[row]; }
    void SetMark(size_t row, long mark) { m_marks.Set(row, static_cast<int32_t>(mark), m_rowEntry.size()); }
    void ClearMarks();
    /// Stable sort of the rows by mark; direction 1 ascending, -1 descending.
    /// Selection and marks travel with their rows.
    void SortByMarks(int direction);
    /// Sorts by hash (column 0) or comment (other columns) through integer ranks
    /// written into the marks, then SortByMarks.
    void SortByColumn(int column, int direction);

    /// The entries in saving order: rows top to bottom, then entries without a row in hash
    /// order.
    std::vector<EntryId> GetSaveLines() const;

    /// What the store, rows and indexes keep on the heap, estimated.
    size_t GetBytes() const;

private:
    // An entry: its key and its comment. Twenty bytes: the words need not be aligned.
    struct __attribute__((packed, aligned(4))) Slot
    {
        uint64_t high = 0; ///< the key's high word, or for another text its place in m_oddKeys
        uint64_t low = 0;
        CommentId comment = CommentPool::kNone;
    };
    // Beside each slot: the key's last two bits and what the slot is.
    static constexpr uint8_t kTailBits = 3;
    static constexpr uint8_t kOddFlag = 4;      // the key is text that is no hash: in m_oddKeys
    static constexpr uint8_t kReservedFlag = 8; // removed, held by a journal
    static constexpr uint8_t kFreeFlag = 16;    // unused, waiting in m_freeSlots
    static constexpr uint32_t kNoRow = UINT32_MAX;
    // What a journal keeps for an entry it removed beyond its id: the slot held for it.
    static constexpr size_t kHeldEntryBytes = sizeof(Slot) + 1;

    struct Lookup
    {
        bool hash = false; ///< the text is a hash
        HashKey key;
        std::wstring_view text;
        uint64_t mix = 0;
    };
    Lookup LookupOf(std::wstring_view text) const;
    EntryId Find(const Lookup& lookup) const;
    bool SameKey(EntryId entry, const Lookup& lookup) const;
    uint64_t MixOf(EntryId entry) const;
    HashKey KeyOf(EntryId entry) const
    {
        return {m_slots[entry].high, m_slots[entry].low, static_cast<uint8_t>(m_flags[entry] & kTailBits)};
    }
    bool IsOdd(EntryId entry) const { return (m_flags[entry] & kOddFlag) != 0; }
    /// Changes of rows are recorded only for a journal that can undo.
    bool RecordsRows() const { return m_journal && !m_journal->namesOnly; }
    /// Hash order of two entries.
    bool Less(EntryId a, EntryId b) const;
    /// A new live entry, its comment already held.
    EntryId NewEntry(const Lookup& lookup, CommentId comment);
    /// Takes entry out of the lookup: reserved while a journal records, else freed.
    void TakeOut(EntryId entry);
    /// Puts a reserved entry back.
    void PutBack(EntryId entry);
    void FreeSlot(EntryId entry);
    void SetCommentOf(EntryId entry, CommentId comment);
    void AppendComment(EntryId entry, std::wstring_view comment);
    /// The folded text of an odd key, as FindRow compares keys.
    static std::wstring Fold(std::wstring_view text);

    void PushRow(EntryId entry);
    /// Puts rows back at their old indices (ascending), unselected.
    void InsertRows(const std::vector<std::pair<uint32_t, EntryId>>& rows);
    /// Row i becomes the row at order[i].
    void Reorder(const std::vector<uint32_t>& order);
    /// The journal's change to add to: its last one when of kind and mergeable, else a new one.
    Change& Record(Change::Kind kind);
    void RecordAdded(EntryId entry);
    void RecordRemoved(EntryId entry);
    /// Whether entry's comment before a change must be kept: not when this journal already
    /// brings the entry back to an earlier comment, or takes it away.
    bool KeepsComment(EntryId entry);
    /// Names entry in a journal of names alone (on false: no longer, for an entry gone).
    void Name(EntryId entry, bool on = true);
    /// An entry removed goes at once, its key kept by the journal, rather than held.
    bool NamesRemovedByKey(EntryId entry) const { return m_journal && m_journal->namesOnly && !IsOdd(entry); }
    /// Records the comment before (held by the journal from here).
    void RecordComment(EntryId entry, CommentId before);
    void RecordAppendedRows(size_t first, size_t count);
    void RemoveRows(const std::vector<size_t>& rows, bool eraseEntries);
    void EraseHashesOneByOne(const std::vector<std::wstring>& hashes, size_t& removed);
    /// The rows of entries (each with one row), in their order.
    std::vector<uint32_t> RowsOf(const EntryRuns& entries) const;
    /// Makes m_rowOf right again after rows moved or went.
    void ValidateRowIndex() const;
    void ResizeRows(size_t count);

    BigVector<Slot> m_slots;
    BigVector<uint8_t> m_flags;
    std::vector<EntryId> m_freeSlots;
    IdTable m_lookup;
    size_t m_liveCount = 0;
    CommentPool m_comments;
    // Keys that are no hash (only hand-made lists have them), and their folded forms.
    std::vector<std::wstring> m_oddKeys;
    std::unordered_multimap<std::wstring, EntryId> m_oddFolded;
    size_t m_oddCount = 0;

    BigVector<EntryId> m_rowEntry;
    RowMarks m_marks;
    BigVector<uint8_t> m_selected;
    // The first row of each entry; rebuilt when rows move or go, only when asked for.
    mutable BigVector<uint32_t> m_rowOf;
    mutable bool m_rowOfValid = true;
    // Some entry may have more than one row.
    bool m_sharedRows = false;
    size_t m_selectedCount = 0;

    Journal* m_journal = nullptr;
    // The entries the journal already added or holds an earlier comment of, by slot.
    std::vector<bool> m_journaled;
    bool m_anyJournaled = false;
    uint64_t m_generation = 1;
    uint64_t m_version = 0;
    uint64_t m_selectionVersion = 0;

    friend class LoadMerger;
};

/// What a click on a column header does to the sort memory: the first click on a column
/// sorts ascending, further clicks on it flip the direction, a click on the other column
/// starts again at ascending. Returns the direction to sort with (1 or -1).
int ColumnClick(int clicked, int& sortColumn, int& sortDirection);

/// Merges a batch of entries read from a list file into the model, keeping apart the
/// hashes that are new to the list (they get rows at the end) and those it had. Lines are
/// kept small until Finish: a hash as its number, a comment as one copy of each distinct
/// text (decoded from the file once).
class LoadMerger
{
public:
    explicit LoadMerger(NGListModel& model) : m_model(model) {}

    NGListModel& GetModel() const { return m_model; }
    /// Room for count lines.
    void Reserve(size_t count) { m_pending.reserve(count); }
    /// Takes one entry; the model sees it at Finish.
    void Add(std::wstring&& hash, std::wstring&& comment);
    /// Add of a list file's line: the hash's 26 characters and the comment in CP932.
    void AddBytes(std::string_view hash, std::string_view comment);
    /// The entries taken so far, in file order (until Finish).
    void ForEachPending(const std::function<void(std::wstring_view hash, std::wstring_view comment)>& visit) const;
    /// After Finish: a comment was appended to an entry (the list has changed).
    bool MergedIntoExisting() const { return m_mergedIntoExisting; }
    /// Normalises all comments, selects the rows of known hashes, appends the new ones.
    /// The row to show: the lowest known row, else the first new row, else -1.
    long Finish(bool& normalFormChanged);

private:
    struct Pending
    {
        HashKey key;             ///< for a hash that is no hash: key.high is its place in m_oddHashes
        CommentPool::Id comment; ///< in m_comments
        bool odd;
    };
    // A distinct comment as the file's bytes, with its text in m_comments.
    struct Bytes
    {
        uint64_t hash;
        uint32_t offset;
        uint32_t size;
        CommentPool::Id comment;
    };

    NGListModel& m_model;
    BigVector<Pending> m_pending;
    std::vector<std::wstring> m_oddHashes;
    CommentPool m_comments;
    std::string m_byteTexts;
    std::vector<Bytes> m_bytes;
    IdTable m_byteTable;
    uint32_t m_lastBytes = UINT32_MAX;
    bool m_mergedIntoExisting = false;
};
