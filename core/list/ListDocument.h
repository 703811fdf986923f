#pragma once

#include "hash/FileHandle.h"
#include "list/ListFileOps.h"
#include "list/NGListModel.h"
#include "list/OutsideMerge.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

/// The NG list as a document, without a window: the model, the file it belongs to, the
/// watch on that file, whether it differs from the file, and the undo history.
///
/// Every change of entries, comments or row order made inside a Step is one undo step;
/// a change made outside any step is still seen (the list is modified) but drops the
/// history, which could no longer lead back from there.
class ListDocument
{
public:
    ListDocument();
    ListDocument(const ListDocument&) = delete;
    ListDocument& operator=(const ListDocument&) = delete;

    NGListModel& GetModel() { return m_model; }
    const NGListModel& GetModel() const { return m_model; }

    // --- the list's file ----------------------------------------------------------

    /// The file the list belongs to (UTF-8, absolute), empty for a new list.
    const std::string& GetPath() const { return m_path; }
    void SetPath(const std::string& path);
    /// Called after every SetPath (whoever follows the list's file: its link).
    void SetPathListener(std::function<void()> listener) { m_pathListener = std::move(listener); }

    /// Not watching the file until the next load or save of it (New).
    void StopFileWatch();
    /// Another program wrote the list's file since the list last read or wrote it (a stat
    /// of the file), or wrote into the old file while a save replaced it. False while the
    /// program itself reads or writes the file.
    bool IsFileChangedOnDisk() const;
    /// The watched modification time (nanoseconds since 1970), 0 when not watching.
    int64_t GetFileTime() const;

    /// Merges the list's own file into the list (Open, a request that adopts the file, Add
    /// from file of the list's own file). From then on the file as it was when reading
    /// began is the one watched, and what was read is what later merges compare against.
    ListFileOps::Loaded LoadOwnFile(const ListFile::Progress& progress = {});
    /// Makes path the list's file and merges it into the list (a browser's request for a list
    /// without a file): what the list held stays; into a list without changes this is an open
    /// (a fresh history, saved). Not opened, the list fileless, when the file cannot be read
    /// or is no list.
    ListFileOps::Loaded AdoptFile(const std::string& path, const ListFile::Progress& progress = {});
    /// Merges what another program wrote into the list (MergeOutsideChange, against the
    /// file as the list last read or wrote it); that change then counts as read. The caller
    /// marks the list modified when the result says it differs from the file.
    OutsideMerged MergeFileChange(const ListFile::Progress& progress = {});
    /// Keeps the list as it is: the change on disk counts as read without being taken in,
    /// so it is not asked about again and a later merge does not bring it back.
    void DeclineFileChange(const ListFile::Progress& progress = {});

    enum class Saved
    {
        Done,    ///< written; the list is saved
        Changed, ///< nothing written: another program wrote the file since it was last read
        Failed   ///< nothing written: the file could not be replaced
    };
    /// Writes the list to its own file, checking right before that no other program wrote
    /// it since it was last read. A write that reaches the old file while it is being
    /// replaced is kept for the next MergeFileChange (IsFileChangedOnDisk tells).
    Saved SaveOwnFile(const ListFile::Progress& progress = {});
    /// Why the last save failed (an errno value, for SafeFile::DescribeError); 0 after a save.
    int GetSaveError() const { return m_saveError; }
    /// Writes the list to path, which becomes the list's file; false when nothing was written.
    bool SaveAs(const std::string& path, const ListFile::Progress& progress = {});
    /// What is kept of the file as last read or written, on the heap.
    size_t GetBaseBytes() const { return m_base.GetBytes(); }

    // --- modified state -----------------------------------------------------------

    /// The list differs from the state last saved or opened.
    bool IsModified() const;
    /// The list as it stands is its file's content (after a save or an open).
    void MarkSaved();
    /// The list differs from its file although no step says so (a load that normalised).
    void MarkModified();

    // --- change notification --------------------------------------------------------

    /// Called after anything a view of the list shows may have changed: a step ended (the
    /// outermost), undo, redo, a load, a merge, a save, the path, the modified state, and
    /// Changed(). Inside a step the call waits for the step's end, so a step is heard once.
    using ListenerId = size_t;
    ListenerId AddChangeListener(std::function<void()> listener);
    void RemoveChangeListener(ListenerId id);
    /// Tells the listeners about a change the document does not see itself (the selection
    /// the user made, marks); held back until the step ends when one is open.
    void Changed();
    /// Called as the outermost step begins, before it notes the selection: the view makes
    /// the model hold the selection the user sees.
    void SetStepBeginListener(std::function<void()> listener) { m_stepBeginListener = std::move(listener); }
    bool IsStepOpen() const { return m_stepDepth > 0; }

    // --- undo history ---------------------------------------------------------------

    /// Gathers every change made during its life into one undo step named name; nested
    /// steps join the outermost one. A step that changes nothing leaves no trace.
    class Step
    {
    public:
        Step(ListDocument& document, std::wstring name);
        ~Step();
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        ListDocument& m_document;
    };

    /// Off: changes are only counted toward the modified state (hidden runs keep no history).
    void SetHistoryEnabled(bool enabled);
    bool IsHistoryEnabled() const { return m_historyEnabled; }
    /// Forgets every step (New and Open replace the document).
    void ClearHistory();
    /// The oldest steps go once there are more than steps of them or they hold more than
    /// bytes; the newest step stays whatever its size.
    void SetHistoryLimits(size_t steps, size_t bytes);

    bool CanUndo() const;
    bool CanRedo() const;
    /// The name of the step Undo or Redo would take; empty when there is none.
    std::wstring GetUndoName() const;
    std::wstring GetRedoName() const;
    size_t GetUndoCount() const { return m_undo.size(); }
    size_t GetRedoCount() const { return m_redo.size(); }
    /// What the history holds on the heap, estimated.
    size_t GetHistoryBytes() const { return m_bytes; }

    /// One entry a step changed, as the step left it.
    struct ChangedEntry
    {
        NGListModel::EntryId entry;
        bool removed; ///< the entry is gone (the model still knows its hash during the call)
    };
    /// What a finished step, an undo or a redo did to entries and comments (row order is
    /// not told: a sort or a search alone changes nothing here).
    struct EntryChanges
    {
        const NGListModel* model = nullptr;
        std::vector<ChangedEntry> entries; ///< each hash once, in no particular order
        /// Hashes removed whose entries went already (with the history off), none of them in
        /// entries, each once.
        std::span<const HashKey> removedKeys;
        /// False when the step emptied the list without naming what it held (a list opened
        /// inside a step): entries then holds only what came after.
        bool complete = true;

        std::wstring HashOf(const ChangedEntry& changed) const { return model->GetHash(changed.entry); }
        /// Null for an entry that is gone.
        const std::wstring* CommentOf(const ChangedEntry& changed) const
        {
            return changed.removed ? nullptr : &model->GetComment(changed.entry);
        }
    };
    /// Called after every step, undo and redo that changed entries or comments, with the
    /// history on or off, before the change listeners hear of it. Without a listener
    /// nothing is gathered for it.
    void SetEntryListener(std::function<void(const EntryChanges&)> listener);

    /// Where the view's keyboard focus is (a row or -1); asked when a step begins.
    void SetFocusSource(std::function<long()> source) { m_focusSource = std::move(source); }

    struct Restored
    {
        bool done = false;  ///< false: nothing to undo or redo
        long focusRow = -1; ///< the row that had the focus at that moment, or -1
    };
    /// Brings entries, comments, row order and selection back to the moment before the
    /// last step; that step can then be redone.
    Restored Undo();
    /// Does the last undone step again, leaving the selection it left.
    Restored Redo();

private:
    // Selected rows as [first, last) ranges: a whole-list selection is one pair.
    using Selection = std::vector<std::pair<uint32_t, uint32_t>>;

    struct HistoryStep
    {
        std::wstring name;
        NGListModel::Journal journal;
        Selection selection; // before the step (undo) or after it (redo)
        long focusRow = -1;
        uint64_t before = 0; // the states the step leads from and to
        uint64_t after = 0;
    };

    void BeginStep(std::wstring name);
    void EndStep();
    /// The open step starts from here: the state, selection and focus it undoes to.
    void StartOpenStep();
    /// Keeps the open step in the history, or drops the history when it cannot undo.
    void RecordStep();
    /// A change made outside a step ends the history: nothing leads back from here.
    void CatchUp();
    Selection TakeSelection() const;
    void RestoreSelection(const Selection& selection);
    long FocusRow() const { return m_focusSource ? m_focusSource() : -1; }
    /// Replays step's journal backward; the journal that replays it forward takes its place.
    void Replay(HistoryStep& step);
    /// Replays step and brings back its selection and focus, which it then swaps for the
    /// ones found; the list is in state afterwards.
    Restored TakeBack(HistoryStep& step, uint64_t state);
    void Trim();
    /// Forgets every step, undone or not.
    void DropHistory();
    void DropRedo();
    /// Journals a step while the history or a change listener needs it.
    bool Records() const { return m_historyEnabled || m_entryListener; }
    /// Records the open step's changes into its journal.
    void Record();
    /// Tells the change listener what journal did, when it did anything to entries.
    void TellChanges(const NGListModel::Journal& journal);

    NGListModel m_model;
    std::string m_path;

    struct Stamp
    {
        int64_t time = 0; // modification, nanoseconds since 1970; 0: no file
        int64_t size = 0;
        uint64_t inode = 0;
        int64_t change = 0; // status change: a rewrite that kept time and size still moves it
        bool operator==(const Stamp&) const = default;
    };
    static Stamp StampOf(const std::string& path);
    static Stamp StampOf(int fd);
    /// A stamp to watch after writing bytes: a write by another program since then shows.
    Stamp WrittenStamp(uint64_t bytes) const;
    /// The file was written (the list is saved): it is the one watched and the base.
    void NoteWritten(ListFileOps::Written&& written);

    int m_saveError = 0;
    mutable std::mutex m_stampMutex;
    Stamp m_watched;
    // While the program reads or writes the file itself, nothing it sees is a change.
    bool m_fileBusy = false;
    // The file's entries as last read or written: what merges compare against.
    ListSnapshot m_base;
    // The old file a save replaced, still open, after another program wrote into it while
    // the save ran; the merge takes its entries in against the base it then had.
    struct Replaced
    {
        FileHandle file;
        ListSnapshot base;
    };
    std::unique_ptr<Replaced> m_replaced;

    // The modified state: states are numbered; the list is modified when the current one
    // is not the saved one, or a change was made that no step has seen yet.
    uint64_t m_state = 0;
    uint64_t m_savedState = 0;
    uint64_t m_lastState = 0;
    uint64_t m_seenVersion = 0;
    std::function<void()> m_pathListener;
    std::vector<std::pair<ListenerId, std::function<void()>>> m_changeListeners;
    ListenerId m_nextListener = 0;
    bool m_changePending = false;
    std::function<void()> m_stepBeginListener;
    std::function<void(const EntryChanges&)> m_entryListener;
    // The keys a step without history removed, kept for the next such step while small:
    // its memory is then at hand.
    static constexpr size_t kSpareKeys = 64 * 1024;
    std::vector<HashKey> m_spareKeys;

    bool m_historyEnabled = true;
    size_t m_maxSteps = 100;
    size_t m_maxBytes = size_t(64) << 20;
    std::deque<HistoryStep> m_undo;
    std::vector<HistoryStep> m_redo;
    size_t m_bytes = 0;

    int m_stepDepth = 0;
    HistoryStep m_open;
    std::function<long()> m_focusSource;
};
