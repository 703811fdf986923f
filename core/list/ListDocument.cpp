#include "list/ListDocument.h"

#include <algorithm>

#include <sys/stat.h>

ListDocument::ListDocument()
{
    m_seenVersion = m_model.GetVersion();
}

// --- the list's file ---------------------------------------------------------------

ListDocument::Stamp ListDocument::StampOf(const std::string& path)
{
    // Two writes within one clock tick share a time: size and inode tell them apart.
    struct stat st;
    if ( path.empty() || stat(path.c_str(), &st) != 0 )
        return {};
    return {static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, static_cast<int64_t>(st.st_size),
            static_cast<uint64_t>(st.st_ino)};
}

void ListDocument::SetPath(const std::string& path)
{
    m_path = path;
    if ( m_pathListener )
        m_pathListener();
}

void ListDocument::StopFileWatch()
{
    std::lock_guard<std::mutex> lock(m_stampMutex);
    m_watched.time = 0;
}

void ListDocument::StartFileWatch()
{
    Stamp stamp = StampOf(m_path);
    std::lock_guard<std::mutex> lock(m_stampMutex);
    if ( m_stampBeforeLoad && stamp.time != 0 )
        stamp = *m_stampBeforeLoad;
    m_stampBeforeLoad.reset();
    m_watched = stamp;
}

void ListDocument::NoteLoadStart()
{
    const Stamp stamp = StampOf(m_path);
    std::lock_guard<std::mutex> lock(m_stampMutex);
    m_stampBeforeLoad = stamp;
}

bool ListDocument::IsFileChangedOnDisk() const
{
    std::lock_guard<std::mutex> lock(m_stampMutex);
    if ( m_watched.time == 0 || m_path.empty() )
        return false;
    const Stamp now = StampOf(m_path);
    return now.time != 0 && (now.time != m_watched.time || now.size != m_watched.size || now.inode != m_watched.inode);
}

int64_t ListDocument::GetFileTime() const
{
    std::lock_guard<std::mutex> lock(m_stampMutex);
    return m_watched.time;
}

void ListDocument::SetFileTime(int64_t time)
{
    std::lock_guard<std::mutex> lock(m_stampMutex);
    m_watched.time = time;
    // After a save the file written is the one watched, not the one a load began with.
    m_stampBeforeLoad.reset();
}

// --- modified state ------------------------------------------------------------------

bool ListDocument::IsModified() const
{
    return m_state != m_savedState || m_model.GetVersion() != m_seenVersion;
}

void ListDocument::MarkSaved()
{
    const bool was = IsModified();
    CatchUp();
    m_savedState = m_state;
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        m_stampBeforeLoad.reset();
    }
    Notify(was);
}

void ListDocument::MarkModified()
{
    const bool was = IsModified();
    CatchUp();
    if ( m_state == m_savedState )
    {
        // A state no step leads to: undo can never reach the saved one from here.
        m_savedState = ~uint64_t(0);
    }
    Notify(was);
}

void ListDocument::Notify(bool wasModified)
{
    if ( m_modifiedListener && wasModified != IsModified() )
        m_modifiedListener();
}

void ListDocument::CatchUp()
{
    if ( m_model.GetVersion() == m_seenVersion )
        return;
    m_seenVersion = m_model.GetVersion();
    m_undo.clear();
    m_redo.clear();
    m_bytes = 0;
    m_state = ++m_lastState;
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
    if ( m_stepDepth++ > 0 )
        return;
    m_openWasModified = IsModified();
    CatchUp();
    m_open = HistoryStep();
    m_open.name = std::move(name);
    m_open.before = m_state;
    if ( m_historyEnabled )
    {
        m_open.selection = TakeSelection();
        m_open.focusRow = FocusRow();
        m_model.SetJournal(&m_open.journal);
    }
}

void ListDocument::EndStep()
{
    if ( --m_stepDepth > 0 )
        return;
    m_model.SetJournal(nullptr);
    if ( m_model.GetVersion() == m_seenVersion )
    {
        m_open = HistoryStep();
        return;
    }
    m_seenVersion = m_model.GetVersion();
    const bool keep = m_historyEnabled && m_open.journal.complete && !m_open.journal.changes.empty();
    m_state = ++m_lastState;
    if ( keep )
    {
        m_open.after = m_state;
        m_open.journal.changes.shrink_to_fit();
        m_bytes += m_open.journal.bytes;
        for ( const HistoryStep& step : m_redo )
            m_bytes -= step.journal.bytes;
        m_redo.clear();
        m_undo.push_back(std::move(m_open));
        Trim();
    }
    else
    {
        m_undo.clear();
        m_redo.clear();
        m_bytes = 0;
    }
    m_open = HistoryStep();
    Notify(m_openWasModified);
}

void ListDocument::Trim()
{
    while ( m_undo.size() > 1 && (m_undo.size() + m_redo.size() > m_maxSteps || m_bytes > m_maxBytes) )
    {
        m_bytes -= m_undo.front().journal.bytes;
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
    m_undo.clear();
    m_redo.clear();
    m_bytes = 0;
    if ( m_stepDepth > 0 )
    {
        // A list opened inside a user action (a drop of a list and images): the action's
        // step starts from the opened list, and undoing it never empties the list.
        m_open.journal = NGListModel::Journal();
        m_open.before = m_state;
        if ( m_historyEnabled )
        {
            m_open.selection = TakeSelection();
            m_open.focusRow = FocusRow();
            m_model.SetJournal(&m_open.journal);
        }
    }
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
    const bool was = IsModified();
    const Selection now = TakeSelection();
    const long focusNow = FocusRow();
    Replay(step);
    RestoreSelection(step.selection);
    const Restored restored{true, step.focusRow};
    // Going the other way leaves the selection and focus found here.
    step.selection = now;
    step.focusRow = focusNow;
    m_state = state;
    Notify(was);
    return restored;
}
