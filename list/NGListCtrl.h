#pragma once

#include "link/RequestQueue.h"
#include "list/NGListModel.h"

#include <wx/listctrl.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TolvaneServer;
class wxProgressDialog;

/// A list file path made absolute and normal (no ".", "..", double separators), so that
/// two spellings of one file are one list; links are not resolved.
wxString AbsoluteListPath(const wxString& path);

/// The NG list view: a virtual report list over NGListModel. Every operation changes
/// the model and then brings the view in step with it (row count, selection, focus).
class NGListCtrl : public wxListCtrl
{
public:
    explicit NGListCtrl(wxWindow* parent);
    ~NGListCtrl() override;

    // The list or its selection changed since the frame last refreshed title and status bar.
    bool m_viewChanged = false;
    // No changes that are not in the list file.
    bool m_saved = true;
    wxString m_hashThreadUrl;
    wxString m_imageThreadUrl;
    wxString m_imageExt;

    NGListModel& GetModel() { return m_model; }
    const NGListModel& GetModel() const { return m_model; }

    /// Empties store and rows, forgets the list path and the sort memory.
    void ClearList();
    /// Column 0 fits a hash plus 20 pixels; column 1 fits the widest comment and fills the rest.
    void AutoSizeColumns();
    int GetEntryCount() const { return static_cast<int>(m_model.GetEntryCount()); }

    const wxString& GetListPath() const { return m_listPath; }
    /// The list belongs to this file from now on (the path made absolute and normal).
    void SetListPath(const wxString& path);
    void ClearListPath();

    /// The file watch: its recorded modification time (0: not watching).
    void StopFileWatch();
    /// Records the list file's current modification time, or 0 without a file.
    void StartFileWatch();
    /// Another program wrote the watched file since its time was recorded.
    bool IsFileChangedOnDisk();
    int64_t GetFileTime();

    /// Browser requests received over the link or kept from the command line.
    void PushRequest(const wxString& request);
    wxString PopRequest();
    int GetRequestCount() const;
    bool IsBusy() const;
    /// The link server of the list file, or null (no file, or another instance serves it).
    TolvaneServer* GetServer() const { return m_server.get(); }

    /// Merges the list file at path; the row to show, or -1 when it could not be
    /// opened or held no entry line.
    int LoadListFile(const wxString& path);
    /// Writes rows in order, then entries without a row; an empty path means the list's own.
    bool SaveListFile(const wxString& path);

    /// Store rule for entries coming with a comment; true when the hash was new.
    bool MergeEntry(const wxString& hash, const wxString& comment);

    int SelectAllItems();
    int DeselectAllItems();
    int InvertSelection();

    /// Normal form of every comment; clears m_saved when a normal form changed.
    void NormalizeAllComments(bool keepAsterisk);
    /// Normal form of one comment; clears m_saved when it changed.
    void NormalizeComment(wxString& comment, bool keepAsterisk);

    int AppendEntryRows(const std::vector<std::wstring>& hashes, bool ensureVisible);
    int RefreshEntryRows(const std::vector<std::wstring>& hashes, bool ensureVisible);
    void SortByColumn(int column, int direction);
    void RestripeRows();

    int GetSortColumn() const { return m_sortColumn; }
    int GetSortDirection() const { return m_sortDirection; }

    /// Makes sure the model holds the selection the user sees. Clicks and keys are
    /// mirrored as they happen; this reads the view only when the two disagree.
    void PullSelection();
    /// Selects the rows from the anchor (the last row clicked or moved to without Shift)
    /// through row, and nothing else, as Shift+click and Shift+arrows do.
    void ExtendSelectionTo(long row);
    /// Shows the model: row count, selection, repaint. Keeps the focused row's hash focused.
    void SyncView();
    /// Gives row the keyboard focus (not the selection) and scrolls it into view.
    void FocusRow(long row);

protected:
    wxString OnGetItemText(long item, long column) const override;
    wxItemAttr* OnGetItemAttr(long item) const override;

private:
    void OnColumnClick(wxListEvent& event);
    void OnSelectionChanged(wxListEvent& event);
    void OnRowsMouseDown(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnSize(wxSizeEvent& event);

    void PushSelection();
    void FitLastColumn();

    NGListModel m_model;
    RequestQueue m_requests;
    std::unique_ptr<TolvaneServer> m_server;
    wxString m_listPath;
    // Nanoseconds since 1970; guarded by m_mutex.
    int64_t m_fileTime = 0;
    std::mutex m_mutex;
    int m_sortColumn = 0;
    int m_sortDirection = 0;

    // Our own selection pushes raise events that are not user input.
    bool m_pushing = false;
    // Where Shift ranges start.
    long m_anchor = 0;
    int m_commentWidth = 0;

    mutable wxItemAttr m_attrEven;
    mutable wxItemAttr m_attrOdd;

    wxDECLARE_EVENT_TABLE();
};
