#pragma once

#include "link/ListLink.h"
#include "link/RequestQueue.h"
#include "link/RequestSyntax.h"
#include "list/NGListModel.h"
#include "net/DatParser.h"
#include "net/HttpResponse.h"

#include <wx/listctrl.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class Prompts;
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
    /// A column the user sized by dragging keeps that width.
    void AutoSizeColumns();
    /// The width the user gave a column by dragging it, 0 when it is sized automatically.
    int GetUserColumnWidth(int column) const { return m_userWidths[column == 0 ? 0 : 1]; }
    /// Sets a column's width as if the user had dragged it there (0: automatic again).
    void SetUserColumnWidth(int column, int width);
    int GetEntryCount() const { return static_cast<int>(m_model.GetEntryCount()); }

    const wxString& GetListPath() const { return m_listPath; }
    /// The list belongs to this file from now on (the path made absolute and normal), and this
    /// process owns the file's link unless another does; false when it does not own it.
    bool SetListPath(const wxString& path);
    /// The list belongs to no file; its link is released.
    void ClearListPath();
    /// Another process owns the list file at path (this list's own link excepted).
    bool IsOwnedElsewhere(const wxString& path) const;
    /// Hands request to the owner of listFile, or, when nobody owns it and mayOwn, makes this
    /// process its owner (the list adopts the link; a later SetListPath of listFile keeps it).
    Delivery DeliverRequest(const wxString& listFile, const wxString& request, bool mayOwn);
    /// The list owns a link (of its file, or of the file its first request names).
    bool HasLink() const { return m_link != nullptr; }
    /// The link owned is listFile's.
    bool OwnsLinkOf(const wxString& listFile) const;
    /// Stops or resumes taking requests over the link; the ownership stays.
    void StopAcceptingRequests();
    void ResumeAcceptingRequests();
    bool IsAcceptingRequests() const { return m_link && m_link->IsAccepting(); }

    /// The file watch: its recorded modification time (0: not watching).
    void StopFileWatch();
    /// Records the list file's current modification time, or 0 without a file.
    void StartFileWatch();
    /// Another program wrote the watched file since its time was recorded (one stat).
    bool IsFileChangedOnDisk();
    int64_t GetFileTime();
    /// Puts back a time read with GetFileTime (a change left for later stays noticed).
    void SetFileTime(int64_t time);

    /// Browser requests received over the link or kept from the command line.
    void PushRequest(const wxString& request);
    wxString PopRequest();
    int GetRequestCount() const;
    bool IsBusy() const;
    /// Carries out every queued request; false when already doing so (a nested call).
    bool ProcessRequests();

    /// What a load did. A readable file without entry lines is opened all the same
    /// (saving an empty list writes one); only an unreadable file is a failure.
    struct Loaded
    {
        bool opened = false; ///< false: the file could not be read; the list is unchanged
        int row = -1;        ///< the row to show; -1 when the file held no entry line
    };
    /// Merges the list file at path.
    Loaded LoadListFile(const wxString& path);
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

    // --- editing, clipboard, search, image registration ---------------------------

    /// Asks for one comment for every selected entry; true when they were changed (not on
    /// an empty answer, nor on the whole proposal accepted as shown).
    bool EditSelectedComments();
    void NormalizeSelectedComments(bool keepAsterisk);
    void AddAsteriskToSelected();
    /// Deletes the selected entries with their rows; the number of entries removed.
    int DeleteSelectedEntries();
    /// The selected entries as "HASH=comment" CR LF lines.
    wxString GetSelectedEntriesText();
    /// Merges every NG entry found in text and registers the images it names;
    /// true when something was taken. Only the touched rows stay selected.
    bool PasteText(const wxString& text);
    /// Keyword search: matches gathered at the top, selected, focus on the last of them.
    bool SearchComments(const wxString& keyword);
    /// Hash search: the row of the whole hash (case and width ignored), else every row whose
    /// hash contains text (4 characters or more), at the top, selected; row 0 focused.
    bool SearchHash(const wxString& text);
    int ClearMarks();
    /// Marks and selects the row of the image file's hash; false when none.
    bool MarkImageFile(const wxString& path);
    void GatherMarked();
    /// Registers an image file named after itself; its new row, or -1 (unreadable or listed).
    int AddImageFile(const wxString& path);
    /// AddImageFile for many files with one normalisation: one result per path.
    std::vector<long> AddImageFiles(const std::vector<wxString>& paths);

    // --- harvesting threads and dat files --------------------------------------

    /// Fetches the thread's dat (cancellable), merges the hash lines of the selected posts,
    /// selects the touched rows and remembers where the next harvest continues.
    /// False (after a message) when the thread could not be fetched; a cancel is true.
    bool AddFromThread(const wxString& address);
    /// Downloads the images of the selected posts and registers them as "p" + address tail.
    bool AddImagesFromThread(const wxString& address);
    /// Hash lines of a dat file on disk: Add adds them, Delete deletes their hashes.
    bool ApplyDatFile(const wxString& datPath, const std::string& range, RequestAction action);
    /// Images of a dat file on disk: Add adds their hashes, Delete deletes them.
    bool ApplyDatFileImages(const wxString& datPath, const std::string& range, RequestAction action);
    /// Downloads and registers the images whose addresses stand in text (Paste's second half).
    /// True when a new image was added; the touched rows are selected.
    bool PasteImages(const std::string& cp932Text);

    /// Where messages go; null for the toolkit's message boxes.
    void SetPrompts(Prompts* prompts) { m_prompts = prompts; }
    Prompts* GetPrompts() const { return m_prompts; }

protected:
    wxString OnGetItemText(long item, long column) const override;
    wxItemAttr* OnGetItemAttr(long item) const override;

private:
    void OnColumnClick(wxListEvent& event);
    void OnColumnDragged(wxListEvent& event);
    void OnItemActivated(wxListEvent& event);
    void OnSelectionChanged(wxListEvent& event);
    void OnRowsMouseDown(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnRequestArrived(wxThreadEvent& event);
    /// Tells once per process that the link folder cannot be used.
    void WarnLinkFolder();

    void PushSelection();
    void FitLastColumn();

    int ShowMessage(const wxString& text, const wxString& caption, long style);
    /// Fetches the dat of a thread address; a 200's body is the dat text up to its first NUL.
    Http::FetchResult GetThreadDat(const std::string& address);
    /// GetThreadDat with the message for a failed fetch (not for a cancel).
    Http::FetchResult FetchThread(const std::string& address);
    /// Collects from the posts in range what flags ask for, under the extraction dialog.
    Dat::DatHarvest ParsePosts(const std::string& text, const std::string& range, int flags);
    /// Reads a dat file on disk, then ParsePosts; nothing (after a message) when it can't be read.
    std::optional<Dat::DatHarvest> ReadDatFile(const wxString& datPath, const std::string& range, int flags);
    using ImageSink = std::function<void(const std::wstring& hash, const std::wstring& comment)>;
    /// Downloads each collected image address in turn under the download dialog.
    void DownloadImages(const std::vector<std::string>& found, const ImageSink& sink);
    /// Merges the hash lines found in posts; the touched hashes in order.
    std::vector<std::wstring> MergeHashLines(const std::vector<Dat::DatEntry>& entries);

    NGListModel m_model;
    RequestQueue m_requests;
    std::unique_ptr<ListLink> m_link;
    wxString m_listPath;
    // Nanoseconds since 1970; guarded by m_mutex.
    int64_t m_fileTime = 0;
    int64_t m_fileSize = 0;
    uint64_t m_fileInode = 0;
    struct Stamp
    {
        int64_t time, size;
        uint64_t inode;
    };
    // The list file as it was when a load of it began (see StartFileWatch).
    std::optional<Stamp> m_stampBeforeLoad;
    std::mutex m_mutex;
    int m_sortColumn = 0;
    int m_sortDirection = 0;

    // Our own selection pushes raise events that are not user input.
    bool m_pushing = false;
    // Where Shift ranges start.
    long m_anchor = 0;
    int m_commentWidth = 0;
    int m_userWidths[2] = {0, 0};
    Prompts* m_prompts = nullptr;

    mutable wxItemAttr m_attrEven;
    mutable wxItemAttr m_attrOdd;

    wxDECLARE_EVENT_TABLE();
};
