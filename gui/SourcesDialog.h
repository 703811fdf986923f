#pragma once

// The window's side of a list's sources: the dialog that shows, adds and removes them, and
// the words that tell what an update of them did.
#include "sources/SourceList.h"
#include "sources/UpdatePass.h"

#include <wx/dialog.h>
#include <wx/string.h>

#include <string>

class Prompts;
class wxChoice;
class wxListCtrl;
class wxTextCtrl;

/// What adding an address to a list's sources came to.
enum class SourceAdded
{
    Added,
    Already,    ///< the address is a source of the list already
    NotSource,  ///< neither a thread address nor an http or https URL (or no thread, when asked)
    StoreFailed ///< the sources could not be read or written
};

/// Adds url (with take) to the sources of the list at listPath through the store the
/// companion uses; threadOnly refuses anything but a thread address.
SourceAdded AddListSource(const std::string& listPath, const wxString& url, Sources::Take take,
                          bool threadOnly = false);

/// Why a source could not be read, in a few words.
wxString DescribeFailure(const Sources::SourceResult& result);
/// What one source gave in an update, in a sentence.
wxString DescribeResult(const Sources::SourceResult& result);
/// The first line of an update's summary ("3件の登録元から 120個のエントリを追加しました"),
/// as the status bar shows it.
wxString UpdateHeadline(const Sources::UpdateReport& report);
/// The headline and a line for each source.
wxString UpdateSummary(const Sources::UpdateReport& report);

/// "登録元の管理": the sources of one list file, with when each was last updated and what
/// it brought; adds and removes them in the store at once (Close only closes).
class SourcesDialog : public wxDialog
{
public:
    /// The controls, so that a test can fill and press them.
    enum
    {
        ID_SOURCE_LIST = wxID_HIGHEST + 1,
        ID_ADDRESS,
        ID_TAKE,
        ID_ADD,
        ID_REMOVE
    };

    /// listPath: the list's own file; prompts: where failures are told.
    SourcesDialog(wxWindow* parent, const std::string& listPath, Prompts& prompts);

    /// Reads the sources again and shows them; false when the store cannot be read.
    bool Reload();
    /// Adds the address with take (the 追加 button with the controls' values); a failure is told.
    bool Add(const wxString& address, Sources::Take take);
    /// Removes the source shown in row (the 削除 button for the selected rows).
    bool Remove(long row);

    wxListCtrl* GetSourceList() const { return m_sources; }

private:
    void OnAdd(wxCommandEvent& event);
    void OnRemove(wxCommandEvent& event);
    void OnUpdateRemove(wxUpdateUIEvent& event);

    std::string m_listPath;
    Prompts& m_prompts;
    std::vector<Sources::Source> m_shown;
    wxListCtrl* m_sources = nullptr;
    wxTextCtrl* m_address = nullptr;
    wxChoice* m_take = nullptr;
};
