#include "NGListCtrl.h"

#include "hash/NGHash.h"
#include "hash/SafeFile.h"
#include "Prompts.h"
#include "list/NormalForm.h"
#include "session/ListPath.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/progdlg.h>
#include <wx/settings.h>

#include <cerrno>
#include <cmath>

#include <algorithm>
#include <chrono>

namespace
{

// Small files load and save faster than a dialog can appear; don't flash one.
constexpr wxFileOffset kDialogFileBytes = 512 * 1024;
constexpr size_t kDialogRows = 10000;

// Rows take the theme's list colours, and every other row the background moved a
// little toward the text: light grey on a light theme, a lighter shade on a dark one.
void SetStripeColours(wxItemAttr& even, wxItemAttr& odd)
{
    const wxColour back = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
    auto shift = [](int from, int to)
    {
        return static_cast<unsigned char>(std::lround(from + (to - from) * 15.0 / 255.0));
    };
    even.SetBackgroundColour(back);
    even.SetTextColour(text);
    odd.SetBackgroundColour(
        wxColour(shift(back.Red(), text.Red()), shift(back.Green(), text.Green()), shift(back.Blue(), text.Blue())));
    odd.SetTextColour(text);
}

const wchar_t* const kLoadingText = L"NGファイルリストを読み込んでいます ... ";
const wchar_t* const kSavingText = L"NGファイルリストを保存しています ... ";

/// A progress dialog created only for big jobs; values are clamped to its range.
class ListProgress
{
public:
    ListProgress(wxWindow* parent, const wchar_t* title, const wchar_t* text, bool show) : m_text(text)
    {
        // A hidden run maps no window, not even a progress dialog.
        if ( show && parent->IsShownOnScreen() )
            m_dialog = new wxProgressDialog(title, wxString::Format(L"%s\n", text), 100, parent,
                                            wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    }
    ~ListProgress() { delete m_dialog; }

    void Update(int percent)
    {
        // Each update repaints and lets events through, which costs more than reading the
        // lines in between: a few a second are enough to see the box move.
        const auto now = std::chrono::steady_clock::now();
        if ( !m_dialog || now - m_shown < std::chrono::milliseconds(100) )
            return;
        m_dialog->Update(std::clamp(percent, 0, 99), wxString::Format(L"%s %d%%\n", m_text, percent));
        m_shown = now;
    }

    ListFile::Progress Callback()
    {
        return [this](int percent)
        {
            Update(percent);
        };
    }

private:
    const wchar_t* m_text;
    wxProgressDialog* m_dialog = nullptr;
    std::chrono::steady_clock::time_point m_shown;
};

std::string FileName(const wxString& path)
{
    return path.utf8_string();
}

} // namespace

wxBEGIN_EVENT_TABLE(NGListCtrl, wxListCtrl)
    EVT_LIST_COL_CLICK(0, NGListCtrl::OnColumnClick)
    EVT_LIST_COL_END_DRAG(0, NGListCtrl::OnColumnDragged)
    EVT_LIST_ITEM_ACTIVATED(0, NGListCtrl::OnItemActivated)
    EVT_LIST_ITEM_SELECTED(0, NGListCtrl::OnSelectionChanged)
    EVT_LIST_ITEM_DESELECTED(0, NGListCtrl::OnSelectionChanged)
    EVT_LIST_ITEM_FOCUSED(0, NGListCtrl::OnSelectionChanged)
    EVT_SIZE(NGListCtrl::OnSize)
wxEND_EVENT_TABLE()

NGListCtrl::NGListCtrl(wxWindow* parent, ListDocument& document, HarvestSettings& harvest)
    : wxListCtrl(parent, 0, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL, wxDefaultValidator,
                 L"listCtrl"),
      m_doc(document), m_model(document.GetModel()), m_harvest(harvest)
{
    SetStripeColours(m_attrEven, m_attrOdd);
    Bind(wxEVT_SYS_COLOUR_CHANGED,
         [this](wxSysColourChangedEvent& event)
         {
             SetStripeColours(m_attrEven, m_attrOdd);
             Refresh();
             event.Skip();
         });

    InsertColumn(0, L"NGハッシュ値", wxLIST_FORMAT_LEFT);
    InsertColumn(1, L"コメント", wxLIST_FORMAT_LEFT);

    // The control selects Shift ranges without telling anyone, reading its selection row by
    // row is slow when it holds many single rows, and its own range start is never moved when
    // rows go (a later Shift range then runs past the end); so ranges are made here. The rows
    // window hands us its keys and clicks before it handles them itself.
    Bind(wxEVT_KEY_DOWN, &NGListCtrl::OnKeyDown, this);
    Bind(wxEVT_LEFT_DOWN, &NGListCtrl::OnRowsMouseDown, this);
    Bind(wxEVT_LEFT_DCLICK, &NGListCtrl::OnRowsMouseDown, this);
    m_doc.SetFocusSource([this] { return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED); });
    // Undo brings back the selection the user saw when the step began.
    m_doc.SetStepBeginListener([this] { PullSelection(); });
    m_listener = m_doc.AddChangeListener([this] { OnDocumentChanged(); });
    SyncView();
}

NGListCtrl::~NGListCtrl()
{
    m_doc.RemoveChangeListener(m_listener);
    m_doc.SetStepBeginListener(nullptr);
    m_doc.SetFocusSource(nullptr);
}

NGListCtrl::Busy::Busy(NGListCtrl& list) : m_list(list)
{
    ++m_list.m_busy;
    if ( m_list.m_session )
        m_session.emplace(*m_list.m_session);
}

NGListCtrl::Busy::~Busy()
{
    m_session.reset();
    if ( --m_list.m_busy == 0 && m_list.m_freeListener )
        m_list.m_freeListener();
}

wxString NGListCtrl::OnGetItemText(long item, long column) const
{
    if ( item < 0 || static_cast<size_t>(item) >= m_model.GetRowCount() )
        return wxString();
    if ( column == 0 )
        return wxString(m_model.GetRowHash(item));
    return wxString(m_model.GetRowComment(item));
}

wxItemAttr* NGListCtrl::OnGetItemAttr(long item) const
{
    return (item % 2) ? &m_attrOdd : &m_attrEven;
}

void NGListCtrl::ClearList()
{
    ClearListPath();
    m_model.Clear();
    m_sortColumn = 0;
    m_sortDirection = 0;
    RemoveSortIndicator();
    m_doc.Changed();
}

wxString AbsoluteListPath(const wxString& path)
{
    return wxString::FromUTF8(AbsoluteListPath(path.utf8_string()));
}

Prompts& NGListCtrl::Ask() const
{
    static DialogPrompts s_dialogs;
    return m_prompts ? *m_prompts : s_dialogs;
}

void NGListCtrl::SetListPath(const wxString& path)
{
    m_doc.SetPath(AbsoluteListPath(path).utf8_string());
}

void NGListCtrl::ClearListPath()
{
    m_doc.SetPath(std::string());
}

void NGListCtrl::AutoSizeColumns()
{
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    const int margin = 16;

    // Room for a hash of the widest hash character, whatever the hash.
    int widest = 0;
    for ( char c : NGHash::kAlphabet )
        widest = std::max(widest, dc.GetTextExtent(wxString(static_cast<wchar_t>(c))).x);
    const int hashWidth = std::max(dc.GetTextExtent(L"NGハッシュ値").x, static_cast<int>(NGHash::kLength) * widest);
    SetColumnWidth(0, m_userWidths[0] > 0 ? m_userWidths[0] : hashWidth + margin + 20);

    // Measuring every comment would cost seconds on big lists: measure the longest few.
    std::vector<const std::wstring*> longest;
    const size_t keep = 16;
    // Comments are shared: each distinct text is looked at once.
    const CommentPool& comments = m_model.GetComments();
    for ( CommentPool::Id id = 0; id < comments.GetIdLimit(); ++id )
    {
        if ( comments.GetHolders(id) == 0 )
            continue;
        const std::wstring& comment = comments.Text(id);
        if ( longest.size() < keep )
        {
            longest.push_back(&comment);
            std::push_heap(longest.begin(), longest.end(), [](auto a, auto b) { return a->size() > b->size(); });
        }
        else if ( comment.size() > longest.front()->size() )
        {
            std::pop_heap(longest.begin(), longest.end(), [](auto a, auto b) { return a->size() > b->size(); });
            longest.back() = &comment;
            std::push_heap(longest.begin(), longest.end(), [](auto a, auto b) { return a->size() > b->size(); });
        }
    }
    int commentWidth = dc.GetTextExtent(L"コメント").x;
    for ( const std::wstring* comment : longest )
        commentWidth = std::max(commentWidth, dc.GetTextExtent(wxString(*comment)).x);
    m_commentWidth = commentWidth + margin;
    FitLastColumn();
}

void NGListCtrl::FitLastColumn()
{
    if ( m_userWidths[1] > 0 )
    {
        SetColumnWidth(1, m_userWidths[1]);
        return;
    }
    const int rest = GetClientSize().x - GetColumnWidth(0);
    SetColumnWidth(1, std::max(m_commentWidth, rest));
}

void NGListCtrl::SetUserColumnWidth(int column, int width)
{
    m_userWidths[column == 0 ? 0 : 1] = std::max(0, width);
    if ( column == 0 && width > 0 )
        SetColumnWidth(0, width);
    FitLastColumn();
}

void NGListCtrl::OnColumnDragged(wxListEvent& event)
{
    event.Skip();
    const int column = event.GetColumn();
    if ( column < 0 || column > 1 )
        return;
    // The header may set the new width only after telling us.
    CallAfter([this, column] { SetUserColumnWidth(column, GetColumnWidth(column)); });
}

void NGListCtrl::OnSize(wxSizeEvent& event)
{
    event.Skip();
    if ( GetColumnCount() == 2 )
        CallAfter([this] { FitLastColumn(); });
}

bool NGListCtrl::IsOwnFile(const wxString& path) const
{
    return !m_doc.GetPath().empty() && AbsoluteListPath(path) == GetListPath();
}

ListFile::Progress NGListCtrl::LoadProgressFor(const std::string& path)
{
    wxStructStat st;
    const bool big = wxStat(wxString::FromUTF8(path), &st) == 0 && st.st_size >= kDialogFileBytes;
    auto progress = std::make_shared<ListProgress>(this, L"ロード中", kLoadingText, big);
    return [progress](int percent)
    {
        progress->Update(percent);
    };
}

NGListCtrl::Loaded NGListCtrl::LoadListFile(const wxString& path)
{
    wxStructStat st;
    const bool big = wxStat(path, &st) == 0 && st.st_size >= kDialogFileBytes;
    ListProgress progress(this, L"ロード中", kLoadingText, big);

    // Reading the list's own file also tells what it held: the watch and later merges
    // start from there.
    const Loaded loaded = IsOwnFile(path) ? m_doc.LoadOwnFile(progress.Callback())
                                          : ListFileOps::Load(m_model, FileName(path), progress.Callback());
    if ( !loaded.opened )
        return loaded;
    m_doc.Changed();
    ShowRow(static_cast<long>(m_model.GetRowCount()) - 1);
    return loaded;
}

bool NGListCtrl::OpenListFile(const wxString& path)
{
    m_doc.StopFileWatch();
    ClearList();
    SetListPath(path);
    const Loaded loaded = LoadListFile(path);
    m_openFailure = loaded.opened ? wxString() : DescribeLoadFailure(loaded);
    if ( !loaded.opened )
        ClearListPath();
    // A new document: nothing before the open can be undone into it.
    m_doc.ClearHistory();
    m_doc.MarkSaved();
    if ( loaded.rewritten )
        m_doc.MarkModified();
    return loaded.opened;
}

NGListCtrl::Loaded NGListCtrl::AdoptListFile(const wxString& path)
{
    const bool wasModified = m_doc.IsModified();
    m_doc.StopFileWatch();
    SetListPath(path);
    const Loaded loaded = LoadListFile(path);
    if ( !loaded.opened )
    {
        ClearListPath();
        return loaded;
    }
    // Into a list without changes this is an open; else the list's changes stay changes.
    if ( !wasModified )
    {
        m_doc.ClearHistory();
        m_doc.MarkSaved();
        if ( loaded.rewritten )
            m_doc.MarkModified();
    }
    return loaded;
}

int NGListCtrl::MergeOwnFile()
{
    OutsideMerged merged;
    {
        ListDocument::Step step(m_doc, L"外部の変更の統合");
        ListProgress progress(this, L"ロード中", kLoadingText, m_model.GetEntryCount() >= kDialogRows);
        merged = m_doc.MergeFileChange(progress.Callback());
        FocusRow(merged.row);
    }
    // Saving now writes what the list kept against the other program's file.
    if ( merged.differs && !m_doc.IsModified() )
        m_doc.MarkModified();
    return static_cast<int>(merged.row);
}

void NGListCtrl::DeclineFileChange()
{
    ListProgress progress(this, L"ロード中", kLoadingText, m_model.GetEntryCount() >= kDialogRows);
    m_doc.DeclineFileChange(progress.Callback());
}

void NGListCtrl::NewList()
{
    m_doc.StopFileWatch();
    ClearList();
    m_doc.ClearHistory();
    m_doc.MarkSaved();
}

ListDocument::Saved NGListCtrl::SaveOwnFile()
{
    ListProgress progress(this, L"セーブ中", kSavingText, m_model.GetRowCount() >= kDialogRows);
    const ListDocument::Saved saved = m_doc.SaveOwnFile(progress.Callback());
    m_saveError = saved == ListDocument::Saved::Failed ? m_doc.GetSaveError() : 0;
    return saved;
}

bool NGListCtrl::SaveListFile(const wxString& path)
{
    if ( path.empty() || IsOwnFile(path) )
        return SaveOwnFile() == ListDocument::Saved::Done;
    ListProgress progress(this, L"セーブ中", kSavingText, m_model.GetRowCount() >= kDialogRows);
    const bool saved = ListFileOps::Save(m_model, FileName(path), progress.Callback());
    m_saveError = saved ? 0 : errno;
    return saved;
}

bool NGListCtrl::SaveListFileAs(const wxString& path)
{
    if ( IsOwnFile(path) )
        return SaveOwnFile() == ListDocument::Saved::Done;
    ListProgress progress(this, L"セーブ中", kSavingText, m_model.GetRowCount() >= kDialogRows);
    const bool saved = m_doc.SaveAs(AbsoluteListPath(path).utf8_string(), progress.Callback());
    m_saveError = saved ? 0 : m_doc.GetSaveError();
    return saved;
}

wxString NGListCtrl::DescribeLoadFailure(const Loaded& loaded)
{
    if ( loaded.notAList )
        return L"NG情報の行が一つもありません";
    return wxString::FromUTF8(SafeFile::DescribeReadError(loaded.error).ja);
}

wxString NGListCtrl::GetSaveFailure() const
{
    return wxString::FromUTF8(SafeFile::DescribeError(m_saveError).ja);
}

bool NGListCtrl::Undo()
{
    return ShowRestored(m_doc.Undo());
}

bool NGListCtrl::Redo()
{
    return ShowRestored(m_doc.Redo());
}

bool NGListCtrl::ShowRestored(const ListDocument::Restored& restored)
{
    if ( !restored.done )
        return false;
    // The arrow said how the rows were sorted, which may no longer hold.
    m_sortColumn = 0;
    m_sortDirection = 0;
    RemoveSortIndicator();
    FocusRow(restored.focusRow);
    AutoSizeColumns();
    return true;
}

bool NGListCtrl::MergeEntry(const wxString& hash, const wxString& comment)
{
    const bool added = m_model.MergeEntry(hash.ToStdWstring(), comment.ToStdWstring());
    m_doc.Changed();
    return added;
}

int NGListCtrl::SelectAllItems()
{
    m_model.SelectAll();
    m_doc.Changed();
    return static_cast<int>(m_model.GetRowCount());
}

int NGListCtrl::DeselectAllItems()
{
    m_model.DeselectAll();
    m_doc.Changed();
    return static_cast<int>(m_model.GetRowCount());
}

int NGListCtrl::InvertSelection()
{
    PullSelection();
    m_model.InvertSelection();
    m_doc.Changed();
    return static_cast<int>(m_model.GetRowCount());
}

void NGListCtrl::NormalizeAllComments(bool keepAsterisk)
{
    m_model.NormalizeAllComments(keepAsterisk);
    m_doc.Changed();
}

int NGListCtrl::AppendEntryRows(const std::vector<std::wstring>& hashes, bool ensureVisible)
{
    const long first = m_model.AppendEntryRows(hashes);
    m_doc.Changed();
    if ( ensureVisible )
        ShowRow(static_cast<long>(m_model.GetRowCount()) - 1);
    return static_cast<int>(first);
}

int NGListCtrl::RefreshEntryRows(const std::vector<std::wstring>& hashes, bool ensureVisible)
{
    const long lowest = m_model.RefreshEntryRows(hashes);
    m_doc.Changed();
    if ( ensureVisible )
        ShowRow(static_cast<long>(m_model.GetRowCount()) - 1);
    return static_cast<int>(lowest);
}

void NGListCtrl::SortByColumn(int column, int direction)
{
    ListDocument::Step step(m_doc, L"並べ替え");
    m_model.SortByColumn(column, direction);
    ShowSortIndicator(column == 0 ? 0 : 1, direction > 0);
}

void NGListCtrl::RestripeRows()
{
    // Stripes follow the row index in OnGetItemAttr; a repaint is all it takes.
    Refresh();
}

void NGListCtrl::OnColumnClick(wxListEvent& event)
{
    const int column = event.GetColumn();
    if ( column < 0 ) // the empty header space right of the last column
        return;
    const int direction = ColumnClick(column, m_sortColumn, m_sortDirection);
    SortByColumn(column, direction);
}

void NGListCtrl::OnSelectionChanged(wxListEvent& event)
{
    event.Skip();
    if ( m_pushing )
        return;

    const long row = event.GetIndex();
    const bool valid = row >= 0 && static_cast<size_t>(row) < m_model.GetRowCount();
    if ( event.GetEventType() == wxEVT_LIST_ITEM_SELECTED && valid )
    {
        m_model.SetSelected(row, true);
        TellSelectionTaken();
    }
    else if ( event.GetEventType() == wxEVT_LIST_ITEM_DESELECTED )
    {
        if ( valid )
            m_model.SetSelected(row, false);
        else
            m_model.DeselectAll(); // a click collapsing a multiple selection
        TellSelectionTaken();
    }
    else if ( event.GetEventType() == wxEVT_LIST_ITEM_FOCUSED && valid && !wxGetKeyState(WXK_SHIFT) )
        m_anchor = row;
}

void NGListCtrl::OnRowsMouseDown(wxMouseEvent& event)
{
    int flags = 0;
    const long row = HitTest(event.GetPosition(), flags);
    // Ctrl+Shift toggles one row in the toolkit, which is safe; a second click on the same
    // row is a double click the toolkit turns into an activation.
    const bool doubleOnFocus = event.ButtonDClick() && row == GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if ( row < 0 || !event.ShiftDown() || event.ControlDown() || doubleOnFocus )
    {
        if ( row >= 0 && !event.ShiftDown() )
            m_anchor = row;
        event.Skip();
        return;
    }
    SetFocus();
    ExtendSelectionTo(row);
}

void NGListCtrl::OnKeyDown(wxKeyEvent& event)
{
    const long rows = static_cast<long>(m_model.GetRowCount());
    if ( !event.ShiftDown() || rows == 0 )
    {
        event.Skip();
        return;
    }
    long current = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if ( current < 0 )
        current = 0;
    const long page = std::max(1, GetCountPerPage() - 1);
    long target = current;
    switch ( event.GetKeyCode() )
    {
        case WXK_UP: target = current - 1; break;
        case WXK_DOWN: target = current + 1; break;
        case WXK_PAGEUP: target = current - page; break;
        case WXK_PAGEDOWN: target = current + page; break;
        case WXK_HOME: target = 0; break;
        case WXK_END: target = rows - 1; break;
        default: event.Skip(); return;
    }
    ExtendSelectionTo(std::clamp(target, 0L, rows - 1));
}

void NGListCtrl::ExtendSelectionTo(long row)
{
    const long rows = static_cast<long>(m_model.GetRowCount());
    if ( row < 0 || row >= rows )
        return;
    const long anchor = std::clamp(m_anchor, 0L, rows - 1);
    const long from = std::min(anchor, row), to = std::max(anchor, row);
    m_model.DeselectAll();
    for ( long i = from; i <= to; ++i )
        m_model.SetSelected(i, true);
    // The toolkit's own range handling was skipped: it paints what the model now holds.
    PushSelection();
    TellSelectionTaken();
    m_pushing = true;
    SetItemState(row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    m_pushing = false;
    EnsureVisible(row);
}

void NGListCtrl::TellSelectionTaken()
{
    m_shown = {m_model.GetVersion(), m_model.GetSelectionVersion()};
    m_doc.Changed();
}

void NGListCtrl::PullSelection()
{
    const size_t rows = m_model.GetRowCount();
    if ( static_cast<size_t>(GetItemCount()) != rows )
        return;
    const size_t selected = static_cast<size_t>(GetSelectedItemCount());
    if ( selected == m_model.GetSelectedCount() )
        return;
    // Something changed the view's selection unseen: read it all.
    if ( selected == 0 )
        m_model.DeselectAll();
    else if ( selected == rows )
        m_model.SelectAll();
    else
        for ( size_t i = 0; i < rows; ++i )
            m_model.SetSelected(i, GetItemState(static_cast<long>(i), wxLIST_STATE_SELECTED) != 0);
    // The view already paints this selection.
    if ( m_shown.first == m_model.GetVersion() )
        m_shown.second = m_model.GetSelectionVersion();
}

void NGListCtrl::PushSelection()
{
    m_pushing = true;
    const size_t rows = m_model.GetRowCount();
    const size_t selected = m_model.GetSelectedCount();
    // The toolkit stores single selections as exceptions to a default state; keep the
    // exceptions few by starting from whichever default is closer.
    const bool mostlySelected = selected * 2 > rows;
    SetItemState(-1, mostlySelected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    if ( selected != 0 && selected != rows )
    {
        for ( size_t i = 0; i < rows; ++i )
        {
            if ( m_model.IsSelected(i) != mostlySelected )
                SetItemState(static_cast<long>(i), mostlySelected ? 0 : wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        }
    }
    m_pushing = false;
}

void NGListCtrl::SyncView()
{
    m_pushing = true;
    const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    std::wstring focusedHash;
    if ( focused >= 0 && static_cast<size_t>(focused) < m_model.GetRowCount() )
        focusedHash = m_model.GetRowHash(focused);

    const long rows = static_cast<long>(m_model.GetRowCount());
    const bool rowsCameOrWent = GetItemCount() != rows;
    if ( rowsCameOrWent )
        SetItemCount(rows);
    m_pushing = false;
    PushSelection();

    if ( !focusedHash.empty() )
    {
        const long row = m_model.FindRow(focusedHash);
        if ( row >= 0 && row != focused )
        {
            m_pushing = true;
            SetItemState(row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
            m_pushing = false;
        }
    }
    // Once rows came or went, the row a Shift range started from may be another entry's or
    // gone: ranges start from the focus again.
    if ( rowsCameOrWent )
        m_anchor = std::max(0L, GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED));
    m_shown = {m_model.GetVersion(), m_model.GetSelectionVersion()};
    Refresh();
}

void NGListCtrl::OnDocumentChanged()
{
    const std::pair<uint64_t, uint64_t> now{m_model.GetVersion(), m_model.GetSelectionVersion()};
    if ( now != m_shown || static_cast<size_t>(GetItemCount()) != m_model.GetRowCount() )
        SyncView();
    ApplyShownRows();
}

void NGListCtrl::FocusRow(long row)
{
    m_rowsToShow.push_back({row, true});
    if ( !m_doc.IsStepOpen() )
        ApplyShownRows();
}

void NGListCtrl::ShowRow(long row)
{
    m_rowsToShow.push_back({row, false});
    if ( !m_doc.IsStepOpen() )
        ApplyShownRows();
}

void NGListCtrl::ApplyShownRows()
{
    const std::vector<RowToShow> rows = std::move(m_rowsToShow);
    m_rowsToShow.clear();
    for ( const RowToShow& shown : rows )
    {
        if ( shown.row < 0 || shown.row >= GetItemCount() )
            continue;
        if ( shown.focus )
        {
            m_pushing = true;
            SetItemState(shown.row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
            m_pushing = false;
        }
        EnsureVisible(shown.row);
    }
}
