#pragma once

#include "HarvestSettings.h"
#include "link/RequestSyntax.h"
#include "list/HarvestOps.h"
#include "list/ListDocument.h"
#include "list/ListFileOps.h"
#include "session/ListSession.h"
#include "sources/UpdatePass.h"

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

/// The core's AbsoluteListPath for the toolkit's strings.
wxString AbsoluteListPath(const wxString& path);

/// The NG list view: a virtual report list over a ListDocument it observes but does not
/// own. Each operation of a user action opens its own named undo step on the document and
/// changes the model; the document's change notification brings the view in step (row
/// count, selection, repaint), then the rows the operation asked to show are scrolled to.
/// The user's clicks and keys go the other way, into the model's selection, which is the
/// one the list has.
class NGListCtrl : public wxListCtrl
{
public:
    /// document and harvest outlive the view.
    NGListCtrl(wxWindow* parent, ListDocument& document, HarvestSettings& harvest);
    ~NGListCtrl() override;

    NGListModel& GetModel() { return m_model; }
    const NGListModel& GetModel() const { return m_model; }
    ListDocument& GetDocument() { return m_doc; }
    const ListDocument& GetDocument() const { return m_doc; }
    HarvestSettings& GetHarvestSettings() { return m_harvest; }

    /// The list differs from its file: the title's "(更新)" and the close prompt.
    bool IsModified() const { return m_doc.IsModified(); }
    /// The list as shown is its file's content (tests and Open).
    void MarkSaved() { m_doc.MarkSaved(); }
    /// The list differs from its file although no undo step says so.
    void MarkModified() { m_doc.MarkModified(); }

    /// Held while a user action works on the list (a command, its dialogs, a download
    /// pass): browser requests wait until none is, so they never change the list under a
    /// dialog or a pass.
    class Busy
    {
    public:
        explicit Busy(NGListCtrl& list);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        NGListCtrl& m_list;
        // The session's own rule: it carries out no request while one is held.
        std::optional<ListSession::Busy> m_session;
    };
    /// The session whose requests wait while the list is busy.
    void SetSession(ListSession* session) { m_session = session; }
    bool IsBusy() const { return m_busy > 0; }
    /// Called each time the last Busy ends.
    void SetFreeListener(std::function<void()> listener) { m_freeListener = std::move(listener); }
    /// Asks the running harvest or download pass to stop as its Cancel does.
    void CancelPass() { m_passCancelled = true; }

    /// Undoes or redoes the last step and shows the rows, selection and focus it restored;
    /// false when there was none.
    bool Undo();
    bool Redo();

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

    wxString GetListPath() const { return wxString::FromUTF8(m_doc.GetPath()); }
    /// The list belongs to this file from now on (the path made absolute and normal).
    void SetListPath(const wxString& path);
    /// The list belongs to no file.
    void ClearListPath();

    /// Another program wrote the list's file since the list last read or wrote it (one stat).
    bool IsFileChangedOnDisk() const { return m_doc.IsFileChangedOnDisk(); }
    /// The list stays as it is: the change on disk counts as read and is not asked about again.
    void DeclineFileChange();
    /// path names the list's own file.
    bool IsOwnFile(const wxString& path) const;

    /// What a load did (opened, the row to show, rewritten): an empty file opens as an empty
    /// list; an unreadable file, or one with text but no entry line, is not opened.
    using Loaded = ListFileOps::Loaded;
    /// Merges the list file at path.
    Loaded LoadListFile(const wxString& path);
    /// Empties the list and loads path as its own file, watched, with a fresh history;
    /// false (the list empty and fileless) when the file cannot be read.
    bool OpenListFile(const wxString& path);
    /// Merges the file at path into the list, which belongs to it from then on (a browser's
    /// request for a window without a file): what the list held stays. Not opened, the list
    /// fileless, when the file cannot be read or is no list.
    Loaded AdoptListFile(const wxString& path);
    /// Merges what another program wrote into the list's own file, three-way against the
    /// file as last read or written, as one undo step. The row to show, or -1.
    int MergeOwnFile();
    /// An empty list of no file, with a fresh history.
    void NewList();
    /// Writes the list to its own file unless another program wrote the file since it
    /// was last read (Changed: nothing written; merge or decline, then save again).
    ListDocument::Saved SaveOwnFile();
    /// Writes rows in order, then entries without a row, to path (empty: the list's own
    /// file, as SaveOwnFile).
    bool SaveListFile(const wxString& path);
    /// Saves to path, which the list belongs to from then on.
    bool SaveListFileAs(const wxString& path);
    /// Why the last failed save failed, in a few words for a message.
    wxString GetSaveFailure() const;
    /// Why the last failed OpenListFile failed, in a few words for a message.
    wxString GetOpenFailure() const { return m_openFailure; }
    /// Why a load did not open its file, in a few words for a message.
    static wxString DescribeLoadFailure(const Loaded& loaded);

    /// Store rule for entries coming with a comment; true when the hash was new.
    bool MergeEntry(const wxString& hash, const wxString& comment);

    int SelectAllItems();
    int DeselectAllItems();
    int InvertSelection();

    /// Normal form of every comment.
    void NormalizeAllComments(bool keepAsterisk);

    int AppendEntryRows(const std::vector<std::wstring>& hashes, bool ensureVisible);
    int RefreshEntryRows(const std::vector<std::wstring>& hashes, bool ensureVisible);
    void SortByColumn(int column, int direction);
    void RestripeRows();

    int GetSortColumn() const { return m_sortColumn; }
    int GetSortDirection() const { return m_sortDirection; }

    /// Selects the rows from the anchor (the last row clicked or moved to without Shift)
    /// through row, and nothing else, as Shift+click and Shift+arrows do.
    void ExtendSelectionTo(long row);
    /// Shows the model: row count, selection, repaint. Keeps the focused row's hash focused.
    void SyncView();
    /// Gives row the keyboard focus (not the selection) and scrolls it into view; inside a
    /// step once the step's change is shown.
    void FocusRow(long row);
    /// Scrolls row into view, as FocusRow does without the focus.
    void ShowRow(long row);

    // --- editing, clipboard, search, image registration ---------------------------

    /// Asks for one comment for every selected entry; true when a row's comment changed (an
    /// empty answer cancels).
    bool EditSelectedComments();
    void NormalizeSelectedComments(bool keepAsterisk);
    void AddAsteriskToSelected();
    /// Deletes the selected entries with their rows; the number of entries removed.
    int DeleteSelectedEntries();
    /// The selected entries as text (as GetSelectedEntriesText), deleted in the step "切り取り".
    wxString CutSelectedEntries();
    /// The selected entries as "HASH=comment" CR LF lines.
    wxString GetSelectedEntriesText();
    /// Merges every NG entry found in text and registers the images it names;
    /// true when something was taken. Only the touched rows stay selected.
    bool PasteText(const wxString& text);
    /// Keyword search: matches gathered at the top and only they selected, focus on the
    /// last of them.
    bool SearchComments(const wxString& keyword);
    /// Hash search: the row of the whole hash (case and width ignored), else every row whose
    /// hash contains text (4 characters or more), at the top and only they selected; row 0
    /// focused.
    bool SearchHash(const wxString& text);
    /// Image search: the rows of the files' hashes marked, gathered at the top and only they
    /// selected; row 0 focused when one was found.
    bool SearchImageFiles(const std::vector<wxString>& paths);
    /// Registers an image file named after itself; its new row, or -1 (unreadable or listed).
    int AddImageFile(const wxString& path);
    /// AddImageFile for many files with one normalisation: one result per path; only the
    /// registered rows stay selected and the first of them is focused. hashed is told the
    /// number of files done after each file.
    std::vector<long> AddImageFiles(const std::vector<wxString>& paths,
                                    const std::function<void(size_t done)>& hashed = {});

    // --- harvesting threads and dat files --------------------------------------

    /// Fetches the thread's dat (cancellable), merges the hash lines of the selected posts,
    /// selects the touched rows and remembers where the next harvest continues.
    /// False (after a message) when the thread could not be fetched; a cancel is true.
    bool AddFromThread(const wxString& address);
    /// Downloads the images of the selected posts and registers them as "p" + address tail.
    bool AddImagesFromThread(const wxString& address);
    /// A browser's request, one step "専ブラからの要求" that starts from no selection. Hash
    /// lines of a dat file on disk: Add adds them, Delete deletes their hashes. False (after
    /// a message) when the dat cannot be read, false when its posts held none.
    bool ApplyDatFile(const wxString& datPath, const std::string& range, RequestAction action);
    /// Images of a dat file on disk: Add adds their hashes, Delete deletes them; as
    /// ApplyDatFile otherwise.
    bool ApplyDatFileImages(const wxString& datPath, const std::string& range, RequestAction action);
    /// Carries out the session's waiting requests under the harvests' progress boxes and
    /// shows the rows they touched; nothing while another carrying out runs.
    ListSession::CarriedOut CarryOutRequests(ListSession& session, bool releasing = false);
    /// A hidden run's end (ListSession::FinishHiddenRun) under the same boxes.
    ListSession::HiddenEnd FinishHiddenRun(ListSession& session);
    /// One pass over sources (Sources::UpdateSources) under a progress box with Cancel, as one
    /// undo step; the rows it touched are selected and shown. The store is not written.
    Sources::UpdateReport UpdateFromSources(const std::vector<Sources::Source>& sources);
    /// Downloads and registers the images whose addresses stand in text (Paste's second half).
    /// True when a new image was added; the touched rows are selected.
    bool PasteImages(const std::string& cp932Text);

    /// Where messages go; null for the toolkit's message boxes.
    void SetPrompts(Prompts* prompts) { m_prompts = prompts; }
    Prompts* GetPrompts() const { return m_prompts; }
    /// The prompts given, else the toolkit's own dialogs.
    Prompts& Ask() const;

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
    bool ShowRestored(const ListDocument::Restored& restored);
    /// A progress box for reading the list file at path, shown when the file is big; it
    /// closes when the returned callback goes.
    ListFile::Progress LoadProgressFor(const std::string& path);
    /// What carrying out requests needs from this view: boxes, image extensions, load progress.
    ListSession::Context RequestContext(HarvestOps::Display& boxes);
    /// Brings the view in step after requests were carried out.
    void ShowCarriedOut(const ListSession::CarriedOut& carried);

    /// The document's change notification: shows the model unless the view already does,
    /// then the rows operations asked to show.
    void OnDocumentChanged();
    /// The toolkit changed the selection it paints without telling (Shift ranges and some
    /// clicks): reads it into the model when the counts disagree. Runs as a step begins and
    /// before reading the selection outside a step.
    void PullSelection();
    /// The model's selection into the toolkit's store, which paints from it.
    void PushSelection();
    /// User input changed the model's selection: the listeners hear it; this view already
    /// shows it.
    void TellSelectionTaken();
    void ApplyShownRows();
    void FitLastColumn();

    int ShowMessage(const wxString& text, const wxString& caption, long style);
    /// Fetches the dat of a thread address under display; a failure (not a cancel) is told.
    HarvestOps::ThreadDat FetchThread(const std::string& address, HarvestOps::Display& display);
    /// Carries out a request for a dat on disk and shows what it did; false (after a message)
    /// when the dat cannot be read, false when its posts gave nothing to do.
    bool ApplyDat(const HarvestOps::DatRequest& request);

    ListDocument& m_doc;
    NGListModel& m_model;
    HarvestSettings& m_harvest;
    ListDocument::ListenerId m_listener = 0;
    // What the view shows: the model's version and selection version at the last sync.
    std::pair<uint64_t, uint64_t> m_shown{~uint64_t(0), ~uint64_t(0)};
    // Rows to scroll to (and focus) once the open step's change is shown.
    struct RowToShow
    {
        long row;
        bool focus;
    };
    std::vector<RowToShow> m_rowsToShow;
    int m_sortColumn = 0;
    int m_sortDirection = 0;

    // Our own selection pushes raise events that are not user input.
    bool m_pushing = false;
    // Where Shift ranges start.
    long m_anchor = 0;
    int m_commentWidth = 0;
    int m_saveError = 0;
    wxString m_openFailure;
    int m_userWidths[2] = {0, 0};
    Prompts* m_prompts = nullptr;
    int m_busy = 0;
    ListSession* m_session = nullptr;
    std::function<void()> m_freeListener;
    bool m_passCancelled = false;

    mutable wxItemAttr m_attrEven;
    mutable wxItemAttr m_attrOdd;

    wxDECLARE_EVENT_TABLE();
};
