#pragma once

#include "HarvestSettings.h"
#include "list/ListDocument.h"
#include "session/ListSession.h"
#include "sources/SourceList.h"

#include <wx/frame.h>

#include <functional>
#include <memory>
#include <optional>

class NGListCtrl;
class NGListConfig;
class Prompts;
class RequestPump;
class SourcesDialog;
class wxClipboardEvent;
class wxContextMenuEvent;
class wxMenu;
class wxUpdateUIEvent;

/// The main window: menus, status bar and the one NG list filling it. Each handler asks
/// through Prompts and calls one operation of the list, which opens its named step; the
/// document's change notification refreshes the title and the status bar's counts.
class NGMenuFrame : public wxFrame
{
public:
    /// Builds the window from the settings and the command line (argv[0] is the program).
    /// prompts may be null for the toolkit's own dialogs.
    /// A run that took its requests before the toolkit started passes its session, what
    /// taking them came to and, when it ran hidden until something had to be shown, how
    /// that ended.
    struct Start
    {
        std::unique_ptr<ListSession> session;
        ListSession::Taken taken;
        std::optional<ListSession::HiddenEnd> hiddenEnd;
    };
    NGMenuFrame(const wxString& title, const wxArrayString& argv, Prompts* prompts = nullptr, Start start = {});
    /// Hands geometry and the list's settings strings back and writes the settings file.
    ~NGMenuFrame() override;

    NGListCtrl* GetList() const { return m_list; }
    ListDocument& GetDocument() const { return m_session->GetDocument(); }
    /// The harvests' remembered addresses and image extensions, from and to the settings.
    HarvestSettings& GetHarvestSettings() { return m_harvest; }
    /// Browser requests: the list file's link and the requests waiting to be carried out.
    RequestPump* GetRequests() const { return m_requests.get(); }
    NGListConfig* GetConfig() const { return m_config; }
    /// A hidden run: the window is never shown and closes once the requests are done.
    bool IsHiddenRun() const { return m_closeWhenDone; }
    /// Tests: "登録元の管理" hands its dialog to shown instead of showing it modally.
    void SetSourcesDialogShown(std::function<void(SourcesDialog&)> shown) { m_sourcesDialogShown = std::move(shown); }

    /// Title with the list's file name and change mark (or the given mark), and the counts.
    void RefreshTitle(const wxString& mark = wxString());
    /// Asks to save unsaved changes; false when the user cancelled.
    bool QuerySaveChanges();
    /// Saves to the list's own file; without one, or when that fails, Save as. When another
    /// program changed the file since it was read, asks first whether to merge that change;
    /// false when the user cancelled there (nothing saved).
    bool SaveList();
    /// Saves to the list's own file, asking first about every change another program made
    /// to it until the moment it is replaced (Changed: the user cancelled there).
    ListDocument::Saved SaveOwnFile();
    /// Save-as dialog, refusal of a file another instance edits, save.
    void SaveListAs();
    /// The prompt after another program rewrote the list file; merges on yes.
    void AskMergeExternalChange();
    /// Merges the list's own file as it is on disk into the list.
    void MergeFileFromDisk();
    /// An instance (this one excepted) serves the list file at path.
    bool IsListOpenElsewhere(const wxString& path);
    /// Looks for an outside change of the list file, as window activation does.
    void CheckFileOnDisk();

    /// The folder a file dialog starts in: the list file's, else the last one used.
    wxString DialogFolder() const;

    /// Menu commands run one at a time, each holding the list busy while it runs.
    bool ProcessEvent(wxEvent& event) override;

private:
    /// Before the list is replaced by another: requests for it are no longer taken, those
    /// taken are carried out in it, and unsaved changes are asked about (again, when
    /// requests changed the list after the question). False, taking requests again, when
    /// the user cancelled.
    bool ReleaseList(bool askedAlready);
    void BuildMenus();
    /// Loads the list file at path as the list's own (Open and the recent lists).
    void OpenListFile(const wxString& path);
    /// Remembers the list's file among the recent lists once it has one.
    void RememberListFile();
    void RebuildRecentMenu();
    void NoteChosenFolder(const wxArrayString& chosen);
    /// Save as: the chosen name with ".txt" when it has no extension; empty when the user
    /// declined a name with another extension or an overwrite.
    wxString ListFileName(const wxString& chosen);

    void OnNew(wxCommandEvent& event);
    void OnOpen(wxCommandEvent& event);
    void OnSave(wxCommandEvent& event);
    void OnSaveAs(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnAddListFromFile(wxCommandEvent& event);
    void OnOpenRecent(wxCommandEvent& event);
    void OnOpenAtStart(wxCommandEvent& event);
    void OnListContextMenu(wxContextMenuEvent& event);
    void OnGeometryChanged(wxEvent& event);
    void OnUndo(wxCommandEvent& event);
    void OnRedo(wxCommandEvent& event);
    void OnCut(wxCommandEvent& event);
    void OnCopy(wxCommandEvent& event);
    void OnPaste(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnSelectAll(wxCommandEvent& event);
    void OnDeselectAll(wxCommandEvent& event);
    void OnInvertSelection(wxCommandEvent& event);
    void OnEditComment(wxCommandEvent& event);
    void OnRemoveAsterisk(wxCommandEvent& event);
    void OnAddAsterisk(wxCommandEvent& event);
    void OnKeywordSearch(wxCommandEvent& event);
    void OnHashSearch(wxCommandEvent& event);
    void OnImageSearch(wxCommandEvent& event);
    void OnRegisterImages(wxCommandEvent& event);
    void OnAddFromThread(wxCommandEvent& event);
    void OnAddImagesFromThread(wxCommandEvent& event);
    void OnManageSources(wxCommandEvent& event);
    void OnUpdateSources(wxCommandEvent& event);
    /// Keeps the thread a harvest was given (typed) among the list's sources and says so;
    /// remembered: where the harvests continue now.
    void AddThreadSource(const wxString& typed, const wxString& remembered, Sources::Take take);
    /// The list has a file to keep sources for; else says why there are none.
    bool HasSourcesFile(const wxString& caption);
    void OnHelp(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnUpdateUI(wxUpdateUIEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnClipboardChecked(wxClipboardEvent& event);
    /// Enables Undo or Redo and names the step it would take in its label and help.
    void ShowStepName(wxUpdateUIEvent& event);

    int Error(const wxString& text, wxWindow* parent = nullptr);

    /// A hidden run tells how it ended: a save that failed shows the window with the changes.
    void ShowHiddenEnd(const ListSession::HiddenEnd& end);
    /// The list's file has changes an earlier run never saved: asks whether to restore them.
    void AskRecovery();

    std::unique_ptr<ListSession> m_session;
    HarvestSettings m_harvest;
    NGListCtrl* m_list = nullptr;
    std::unique_ptr<RequestPump> m_requests;
    NGListConfig* m_config = nullptr;
    bool m_closeWhenDone = false;
    // A question about an outside change of the list file is open.
    bool m_askingAboutFile = false;
    // The window was closed while a command worked on the list: it closes once that ends.
    bool m_closeWhenFree = false;
    wxMenu* m_recentMenu = nullptr;
    wxString m_rememberedPath;
    wxString m_lastFolder;
    // The window's place while not maximised, and whether it is maximised now.
    wxRect m_normalRect;
    bool m_maximized = false;
    // Maximised at start, and the window manager has not done it yet.
    bool m_awaitingMaximize = false;
    // Back from maximised at m_normalRect: small differences are the borders, not the user.
    bool m_keepNormalRect = false;

    std::function<void(SourcesDialog&)> m_sourcesDialogShown;
    std::unique_ptr<Prompts> m_ownPrompts;
    Prompts* m_prompts = nullptr;

    // Paste is enabled from an asynchronous clipboard query: a hung clipboard
    // owner must not freeze the window.
    bool m_clipboardHasText = false;
    bool m_clipboardQueryPending = false;
    long m_clipboardQueriedAt = 0;

    wxDECLARE_EVENT_TABLE();
};

/// The exit status hidden runs leave: 1 when one could not save its list, else 0.
int HiddenRunExitStatus();
