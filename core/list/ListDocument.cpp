#include "list/ListDocument.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

ListDocument::ListDocument()
{
    m_seenVersion = m_model.GetVersion();
}

// --- the list's file ---------------------------------------------------------------

namespace
{

int64_t Nanoseconds(const struct timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

ListDocument::Stamp ListDocument::StampOf(const std::string& path)
{
    // Two writes within one clock tick share a time: size, inode and the status change
    // time tell them apart.
    struct stat st;
    if ( path.empty() || stat(path.c_str(), &st) != 0 )
        return {};
    return {Nanoseconds(st.st_mtim), static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino),
            Nanoseconds(st.st_ctim)};
}

ListDocument::Stamp ListDocument::StampOf(int fd)
{
    struct stat st;
    if ( fd < 0 || fstat(fd, &st) != 0 )
        return {};
    return {Nanoseconds(st.st_mtim), static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino),
            Nanoseconds(st.st_ctim)};
}

void ListDocument::SetPath(const std::string& path)
{
    if ( path != m_path )
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        m_replaced.reset();
    }
    m_path = path;
    if ( m_pathListener )
        m_pathListener();
    Changed();
}

ListFileOps::Loaded ListDocument::AdoptFile(const std::string& path, const ListFile::Progress& progress)
{
    const bool wasModified = IsModified();
    StopFileWatch();
    SetPath(path);
    const ListFileOps::Loaded loaded = LoadOwnFile(progress);
    if ( !loaded.opened )
    {
        SetPath(std::string());
        return loaded;
    }
    if ( !wasModified )
    {
        ClearHistory();
        MarkSaved();
        if ( loaded.rewritten )
            MarkModified();
    }
    return loaded;
}

void ListDocument::StopFileWatch()
{
    std::lock_guard<std::mutex> lock(m_stampMutex);
    m_watched = {};
    m_base = {};
    m_replaced.reset();
}

bool ListDocument::IsFileChangedOnDisk() const
{
    std::lock_guard<std::mutex> lock(m_stampMutex);
    if ( m_fileBusy || m_path.empty() )
        return false;
    if ( m_replaced )
        return true;
    if ( m_watched.time == 0 )
        return false;
    // A file another program deleted is no change to merge.
    const Stamp now = StampOf(m_path);
    return now.time != 0 && now != m_watched;
}

int64_t ListDocument::GetFileTime() const
{
    std::lock_guard<std::mutex> lock(m_stampMutex);
    return m_watched.time;
}

ListFileOps::Loaded ListDocument::LoadOwnFile(const ListFile::Progress& progress)
{
    // Taken before reading: whatever is written while the file is read shows afterwards.
    const Stamp before = StampOf(m_path);
    ListSnapshot read;
    m_fileBusy = true;
    const ListFileOps::Loaded loaded = ListFileOps::Load(m_model, m_path, progress, &read);
    m_fileBusy = false;
    if ( loaded.opened )
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        m_watched = before;
        m_base = std::move(read);
    }
    Changed();
    return loaded;
}

OutsideMerged ListDocument::MergeFileChange(const ListFile::Progress& progress)
{
    OutsideMerged total;
    m_fileBusy = true;
    if ( m_replaced )
    {
        // The disk holds what the save wrote; the old file adds what reached it meanwhile.
        FileEntries old;
        if ( ListFileOps::ReadEntries("/proc/self/fd/" + std::to_string(m_replaced->file.fd), old, progress) )
        {
            const OutsideMerged merged = MergeOutsideChange(m_model, m_replaced->base, old);
            total = merged;
            total.differs = false; // measured against the old file, not the one on disk
        }
        std::lock_guard<std::mutex> lock(m_stampMutex);
        m_replaced.reset();
    }
    const Stamp before = StampOf(m_path);
    if ( m_watched.time != 0 && before.time != 0 && before != m_watched )
    {
        FileEntries theirs;
        const bool read = ListFileOps::ReadEntries(m_path, theirs, progress);
        if ( read )
        {
            const OutsideMerged merged = MergeOutsideChange(m_model, m_base, theirs);
            if ( total.row < 0 || (merged.row >= 0 && merged.row < total.row) )
                total.row = merged.row;
            total.differs = merged.differs;
            total.added += merged.added;
            total.changed += merged.changed;
            total.removed += merged.removed;
        }
        std::lock_guard<std::mutex> lock(m_stampMutex);
        // A file that cannot be read is not asked about again until it changes once more.
        m_watched = before;
        if ( read )
            m_base = ListSnapshot::Of(theirs);
    }
    m_fileBusy = false;
    Changed();
    return total;
}

void ListDocument::DeclineFileChange(const ListFile::Progress& progress)
{
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        m_replaced.reset();
    }
    const Stamp before = StampOf(m_path);
    if ( m_watched.time == 0 || before.time == 0 || before == m_watched )
        return;
    FileEntries theirs;
    m_fileBusy = true;
    const bool read = ListFileOps::ReadEntries(m_path, theirs, progress);
    m_fileBusy = false;
    std::lock_guard<std::mutex> lock(m_stampMutex);
    if ( read )
        m_base = ListSnapshot::Of(theirs);
    m_watched = before;
}

ListDocument::Stamp ListDocument::WrittenStamp(uint64_t bytes) const
{
    // Another program may have appended between the rename and this look: the size the
    // save wrote, not the one found, is the one to compare with later.
    Stamp stamp = StampOf(m_path);
    if ( stamp.time != 0 )
        stamp.size = static_cast<int64_t>(bytes);
    return stamp;
}

void ListDocument::NoteWritten(ListFileOps::Written&& written)
{
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        m_watched = WrittenStamp(written.bytes);
        m_base = std::move(written.entries);
    }
    MarkSaved();
}

ListDocument::Saved ListDocument::SaveOwnFile(const ListFile::Progress& progress)
{
    if ( m_path.empty() )
    {
        m_saveError = ENOENT;
        return Saved::Failed;
    }
    if ( IsFileChangedOnDisk() )
        return Saved::Changed;
    // The file as checked stays open through the save: what another program writes into
    // it until it is replaced can still be read from it afterwards.
    FileHandle held = OpenRegularFile(m_path);
    const Stamp checked = StampOf(held.fd);
    if ( held.fd >= 0 && m_watched.time != 0 && checked != m_watched )
        return Saved::Changed;

    ListFileOps::Written written;
    m_fileBusy = true;
    const bool saved = ListFileOps::Save(m_model, m_path, progress, &written);
    m_saveError = saved ? 0 : errno;
    m_fileBusy = false;
    if ( !saved )
        return Saved::Failed;

    const Stamp after = StampOf(held.fd);
    if ( held.fd >= 0 && (after.time != checked.time || after.size != checked.size) )
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        m_replaced = std::make_unique<Replaced>(Replaced{std::move(held), std::move(m_base)});
    }
    NoteWritten(std::move(written));
    return Saved::Done;
}

bool ListDocument::SaveAs(const std::string& path, const ListFile::Progress& progress)
{
    ListFileOps::Written written;
    if ( !ListFileOps::Save(m_model, path, progress, &written) )
    {
        m_saveError = errno;
        return false;
    }
    SetPath(path);
    NoteWritten(std::move(written));
    return true;
}

// --- modified state ------------------------------------------------------------------

bool ListDocument::IsModified() const
{
    return m_state != m_savedState || m_model.GetVersion() != m_seenVersion;
}

void ListDocument::MarkSaved()
{
    CatchUp();
    m_savedState = m_state;
    Changed();
}

void ListDocument::MarkModified()
{
    CatchUp();
    if ( m_state == m_savedState )
    {
        // A state no step leads to: undo can never reach the saved one from here.
        m_savedState = ~uint64_t(0);
    }
    Changed();
}

// --- change notification ---------------------------------------------------------------

ListDocument::ListenerId ListDocument::AddChangeListener(std::function<void()> listener)
{
    m_changeListeners.emplace_back(++m_nextListener, std::move(listener));
    return m_nextListener;
}

void ListDocument::RemoveChangeListener(ListenerId id)
{
    std::erase_if(m_changeListeners, [id](const auto& listener) { return listener.first == id; });
}

void ListDocument::Changed()
{
    if ( m_stepDepth > 0 )
    {
        m_changePending = true;
        return;
    }
    m_changePending = false;
    for ( size_t i = 0; i < m_changeListeners.size(); ++i )
        m_changeListeners[i].second();
}

void ListDocument::CatchUp()
{
    if ( m_model.GetVersion() == m_seenVersion )
        return;
    m_seenVersion = m_model.GetVersion();
    DropHistory();
    m_state = ++m_lastState;
}

void ListDocument::DropHistory()
{
    // Entries the steps held removed go back to the store's free room.
    for ( HistoryStep& step : m_undo )
        m_model.Release(step.journal);
    for ( HistoryStep& step : m_redo )
        m_model.Release(step.journal);
    m_undo.clear();
    m_redo.clear();
    m_bytes = 0;
}

void ListDocument::DropRedo()
{
    for ( HistoryStep& step : m_redo )
    {
        m_bytes -= step.journal.bytes;
        m_model.Release(step.journal);
    }
    m_redo.clear();
}

// --- steps -----------------------------------------------------------------------------

ListDocument::Step::Step(ListDocument& document, std::wstring name) : m_document(document)
{
    m_document.BeginStep(std::move(name));
}

ListDocument::Step::~Step()
{
    m_document.EndStep();
}

void ListDocument::BeginStep(std::wstring name)
{
    if ( m_stepDepth > 0 )
    {
        ++m_stepDepth;
        return;
    }
    if ( m_stepBeginListener )
        m_stepBeginListener();
    ++m_stepDepth;
    CatchUp();
    m_open = HistoryStep();
    m_open.name = std::move(name);
    StartOpenStep();
}

void ListDocument::StartOpenStep()
{
    m_open.before = m_state;
    if ( m_historyEnabled )
    {
        m_open.selection = TakeSelection();
        m_open.focusRow = FocusRow();
    }
    if ( Records() )
        Record();
}

void ListDocument::EndStep()
{
    if ( --m_stepDepth > 0 )
        return;
    m_model.SetJournal(nullptr);
    RecordStep();
    // The selection may have moved even when nothing else did.
    Changed();
}

void ListDocument::RecordStep()
{
    if ( m_model.GetVersion() == m_seenVersion )
    {
        m_model.Release(m_open.journal);
        m_open = HistoryStep();
        return;
    }
    m_seenVersion = m_model.GetVersion();
    TellChanges(m_open.journal);
    // A journal of names alone (made while the history was off) cannot undo.
    const bool keep =
        m_historyEnabled && m_open.journal.complete && !m_open.journal.namesOnly && !m_open.journal.changes.empty();
    m_state = ++m_lastState;
    if ( keep )
    {
        m_open.after = m_state;
        // Kept for a while: room its vectors grew into but never used goes back.
        m_open.journal.changes.shrink_to_fit();
        for ( NGListModel::Change& change : m_open.journal.changes )
        {
            change.entries.shrink_to_fit();
            change.before.shrink_to_fit();
            change.rows.shrink_to_fit();
            change.removed.shrink_to_fit();
        }
        m_bytes += m_open.journal.bytes;
        DropRedo();
        m_undo.push_back(std::move(m_open));
        Trim();
    }
    else
    {
        m_model.Release(m_open.journal);
        DropHistory();
        if ( m_open.journal.removedKeys.capacity() <= kSpareKeys )
            m_spareKeys = std::move(m_open.journal.removedKeys);
    }
    m_open = HistoryStep();
}

void ListDocument::Trim()
{
    while ( m_undo.size() > 1 && (m_undo.size() + m_redo.size() > m_maxSteps || m_bytes > m_maxBytes) )
    {
        m_bytes -= m_undo.front().journal.bytes;
        m_model.Release(m_undo.front().journal);
        m_undo.pop_front();
    }
}

void ListDocument::SetHistoryEnabled(bool enabled)
{
    m_historyEnabled = enabled;
    if ( !enabled )
        ClearHistory();
}

void ListDocument::ClearHistory()
{
    CatchUp();
    DropHistory();
    if ( m_stepDepth > 0 )
    {
        // A list opened inside a user action (a drop of a list and images): the action's
        // step starts from the opened list, and undoing it never empties the list.
        m_model.Release(m_open.journal);
        m_open.journal = NGListModel::Journal();
        StartOpenStep();
    }
}

void ListDocument::Record()
{
    // Without history the listener needs only names: keeping each comment as it was
    // would cost a hidden run about as much as the step itself.
    m_open.journal.namesOnly = !m_historyEnabled;
    if ( m_open.journal.namesOnly && m_open.journal.removedKeys.capacity() == 0 )
        m_open.journal.removedKeys = std::move(m_spareKeys);
    m_model.SetJournal(&m_open.journal);
}

void ListDocument::SetEntryListener(std::function<void(const EntryChanges&)> listener)
{
    m_entryListener = std::move(listener);
    // A step already open records from here on; what it did before is not told.
    if ( m_stepDepth > 0 && Records() )
        Record();
}

void ListDocument::TellChanges(const NGListModel::Journal& journal)
{
    if ( !m_entryListener )
        return;
    using Kind = NGListModel::Change::Kind;
    EntryChanges changes;
    changes.model = &m_model;
    changes.complete = journal.complete;
    const auto names = [](const NGListModel::Change& change)
    {
        return change.kind == Kind::EntriesAdded || change.kind == Kind::EntriesRemoved ||
               change.kind == Kind::CommentsChanged;
    };
    // Keys removed and stored again (or removed twice) are told by the entries that hold
    // them now, or once.
    std::vector<HashKey> keptKeys;
    changes.removedKeys = journal.removedKeys;
    if ( journal.addedAfterRemoved )
    {
        std::unordered_set<HashKey, HashKeyMix> seen;
        for ( const HashKey& key : journal.removedKeys )
            if ( m_model.FindEntry(key) == NGListModel::kNoEntry && seen.insert(key).second )
                keptKeys.push_back(key);
        changes.removedKeys = keptKeys;
    }
    size_t named = journal.namedCount, changesNaming = journal.namedCount > 0 ? 1 : 0;
    for ( const NGListModel::Change& change : journal.changes )
        if ( names(change) && !change.entries.empty() )
        {
            named += change.entries.size();
            ++changesNaming;
        }
    changes.entries.reserve(named);
    if ( changesNaming == 1 )
    {
        // The common step (one kind of change): the model names each entry once in it.
        journal.ForEachNamed([&](NGListModel::EntryId entry) { changes.entries.push_back({entry, false}); });
        for ( const NGListModel::Change& change : journal.changes )
            if ( names(change) )
            {
                const bool removed = change.kind == Kind::EntriesRemoved;
                change.entries.ForEach(
                    [&](NGListModel::EntryId entry) {
                        changes.entries.push_back({entry, removed});
                    });
            }
        if ( !changes.entries.empty() || !changes.removedKeys.empty() || !changes.complete )
            m_entryListener(changes);
        return;
    }
    // An entry the journal removed stays reserved under its id and is never stored again
    // under it while the journal lives: each id is told once, as it ends.
    const size_t limit = m_model.GetEntryIdLimit();
    std::vector<bool> gone(limit, false);
    size_t goneCount = 0;
    for ( const NGListModel::Change& change : journal.changes )
    {
        if ( change.kind != Kind::EntriesRemoved )
            continue;
        change.entries.ForEach(
            [&](NGListModel::EntryId entry)
            {
                if ( !gone[entry] )
                {
                    gone[entry] = true;
                    ++goneCount;
                }
            });
    }
    std::vector<bool> told(limit, false);
    auto tell = [&](NGListModel::EntryId entry)
    {
        if ( told[entry] )
            return;
        told[entry] = true;
        changes.entries.push_back({entry, gone[entry]});
    };
    for ( const NGListModel::Change& change : journal.changes )
        if ( names(change) )
            change.entries.ForEach(tell);
    journal.ForEachNamed(tell);
    // A hash removed and then stored again under a new entry is told by the new one.
    if ( goneCount > 0 && goneCount < changes.entries.size() )
    {
        std::unordered_set<std::wstring> removed;
        for ( const ChangedEntry& changed : changes.entries )
            if ( changed.removed )
                removed.insert(m_model.GetHash(changed.entry));
        std::unordered_set<std::wstring> storedAgain;
        for ( const ChangedEntry& changed : changes.entries )
            if ( !changed.removed )
                if ( auto it = removed.find(m_model.GetHash(changed.entry)); it != removed.end() )
                    storedAgain.insert(*it);
        if ( !storedAgain.empty() )
            std::erase_if(changes.entries, [&](const ChangedEntry& changed)
                          { return changed.removed && storedAgain.contains(m_model.GetHash(changed.entry)); });
    }
    if ( !changes.entries.empty() || !changes.removedKeys.empty() || !changes.complete )
        m_entryListener(changes);
}

void ListDocument::SetHistoryLimits(size_t steps, size_t bytes)
{
    m_maxSteps = std::max<size_t>(1, steps);
    m_maxBytes = bytes;
    Trim();
}

bool ListDocument::CanUndo() const
{
    return !m_undo.empty() && m_model.GetVersion() == m_seenVersion;
}

bool ListDocument::CanRedo() const
{
    return !m_redo.empty() && m_model.GetVersion() == m_seenVersion;
}

std::wstring ListDocument::GetUndoName() const
{
    return CanUndo() ? m_undo.back().name : std::wstring();
}

std::wstring ListDocument::GetRedoName() const
{
    return CanRedo() ? m_redo.back().name : std::wstring();
}

// --- undo and redo ----------------------------------------------------------------------

ListDocument::Selection ListDocument::TakeSelection() const
{
    Selection ranges;
    const size_t rows = m_model.GetRowCount();
    for ( size_t i = 0; i < rows; ++i )
    {
        if ( !m_model.IsSelected(i) )
            continue;
        if ( !ranges.empty() && ranges.back().second == i )
            ++ranges.back().second;
        else
            ranges.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1));
    }
    return ranges;
}

void ListDocument::RestoreSelection(const Selection& selection)
{
    const size_t rows = m_model.GetRowCount();
    if ( selection.size() == 1 && selection[0].first == 0 && selection[0].second == rows )
    {
        m_model.SelectAll();
        return;
    }
    m_model.DeselectAll();
    for ( const auto& [first, last] : selection )
        for ( size_t i = first; i < last && i < rows; ++i )
            m_model.SetSelected(i, true);
}

void ListDocument::Replay(HistoryStep& step)
{
    NGListModel::Journal reverse;
    m_model.SetJournal(&reverse);
    m_model.Revert(step.journal);
    m_model.SetJournal(nullptr);
    TellChanges(reverse);
    m_bytes -= step.journal.bytes;
    m_bytes += reverse.bytes;
    step.journal = std::move(reverse);
    m_seenVersion = m_model.GetVersion();
}

ListDocument::Restored ListDocument::Undo()
{
    if ( !CanUndo() || m_stepDepth > 0 )
        return {};
    HistoryStep step = std::move(m_undo.back());
    m_undo.pop_back();
    const Restored restored = TakeBack(step, step.before);
    m_redo.push_back(std::move(step));
    return restored;
}

ListDocument::Restored ListDocument::Redo()
{
    if ( !CanRedo() || m_stepDepth > 0 )
        return {};
    HistoryStep step = std::move(m_redo.back());
    m_redo.pop_back();
    const Restored restored = TakeBack(step, step.after);
    m_undo.push_back(std::move(step));
    return restored;
}

ListDocument::Restored ListDocument::TakeBack(HistoryStep& step, uint64_t state)
{
    const Selection now = TakeSelection();
    const long focusNow = FocusRow();
    Replay(step);
    RestoreSelection(step.selection);
    const Restored restored{true, step.focusRow};
    // Going the other way leaves the selection and focus found here.
    step.selection = now;
    step.focusRow = focusNow;
    m_state = state;
    Changed();
    return restored;
}
