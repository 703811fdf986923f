// Editing, clipboard, search and image registration: the model does the work,
// these keep the view, the focus and the flags in step.
#include "NGListCtrl.h"

#include "Prompts.h"
#include "hash/CodePage.h"
#include "list/EditOps.h"

#include <wx/textdlg.h>

bool NGListCtrl::EditSelectedComments()
{
    PullSelection();
    const size_t count = m_model.GetSelectedCount();
    const wxString message = wxString::Format(L"選択中された%d個のアイテムのNGコメントを変更します\n", static_cast<int>(count)) +
                             L"(ここで入力したコメントが、選択されたアイテム全てに設定されます)\n" +
                             L"※NGコメントを空欄にするとキャンセルされます";
    const wxString proposal(EditOps::ProposedComment(m_model));
    const wxString answer = m_prompts ? m_prompts->TextEntry(message, L"NGコメントの入力", proposal, this)
                                      : wxGetTextFromUser(message, L"NGコメントの入力", proposal, this,
                                                          wxDefaultCoord, wxDefaultCoord, true);
    // OK on the proposal as shown would otherwise give every row the union of all comments.
    if ( answer == proposal )
        return false;
    if ( !EditOps::SetSelectedComments(m_model, answer.ToStdWstring()) )
        return false;
    Refresh();
    AutoSizeColumns();
    return true;
}

void NGListCtrl::NormalizeSelectedComments(bool keepAsterisk)
{
    PullSelection();
    if ( EditOps::NormalizeSelectedComments(m_model, keepAsterisk) )
        m_saved = false;
    Refresh();
}

void NGListCtrl::AddAsteriskToSelected()
{
    PullSelection();
    if ( EditOps::AddAsteriskToSelected(m_model) )
        m_saved = false;
    Refresh();
}

int NGListCtrl::DeleteSelectedEntries()
{
    PullSelection();
    const size_t removed = EditOps::DeleteSelectedEntries(m_model);
    if ( removed > 0 )
        SyncView();
    return static_cast<int>(removed);
}

wxString NGListCtrl::GetSelectedEntriesText()
{
    PullSelection();
    return wxString(EditOps::SelectedEntriesText(m_model));
}

bool NGListCtrl::PasteText(const wxString& text)
{
    if ( text.empty() )
        return false;
    PullSelection();
    EditOps::PasteResult result;
    bool taken = EditOps::PasteEntries(m_model, text.ToStdWstring(), result);
    if ( result.normalFormChanged )
        m_saved = false;
    SyncView();
    if ( result.lowestRow >= 0 )
        EnsureVisible(result.lowestRow);
    if ( PasteImages(CodePage::EncodeCp932(text.ToStdWstring())) )
        taken = true;
    AutoSizeColumns();
    m_viewChanged = true;
    return taken;
}

bool NGListCtrl::SearchComments(const wxString& keyword)
{
    PullSelection();
    const size_t found = EditOps::SearchComments(m_model, keyword.ToStdWstring());
    if ( found == 0 )
    {
        SyncView();
        return false;
    }
    SyncView();
    m_saved = false;
    m_viewChanged = true;
    EnsureVisible(0);
    FocusRow(static_cast<long>(found) - 1);
    return true;
}

bool NGListCtrl::SearchHash(const wxString& text)
{
    PullSelection();
    if ( !EditOps::SearchHash(m_model, text.ToStdWstring()) )
        return false;
    SyncView();
    m_saved = false;
    m_viewChanged = true;
    FocusRow(0);
    return true;
}

int NGListCtrl::ClearMarks()
{
    m_model.ClearMarks();
    return static_cast<int>(m_model.GetRowCount());
}

bool NGListCtrl::MarkImageFile(const wxString& path)
{
    PullSelection();
    const bool found = EditOps::MarkImageFile(m_model, path.utf8_string());
    if ( found )
        PushSelection();
    return found;
}

void NGListCtrl::GatherMarked()
{
    PullSelection();
    EditOps::GatherMarked(m_model);
    SyncView();
    m_saved = false;
    m_viewChanged = true;
}

int NGListCtrl::AddImageFile(const wxString& path)
{
    PullSelection();
    bool normalFormChanged = false;
    const long row = EditOps::AddImageFile(m_model, path.utf8_string(), normalFormChanged);
    if ( normalFormChanged )
        m_saved = false;
    if ( row >= 0 )
    {
        SyncView();
        EnsureVisible(row);
    }
    return static_cast<int>(row);
}

std::vector<long> NGListCtrl::AddImageFiles(const std::vector<wxString>& paths)
{
    PullSelection();
    std::vector<std::string> names;
    names.reserve(paths.size());
    for ( const wxString& path : paths )
        names.push_back(path.utf8_string());
    bool normalFormChanged = false;
    std::vector<long> rows = EditOps::AddImageFiles(m_model, names, normalFormChanged);
    if ( normalFormChanged )
        m_saved = false;
    SyncView();
    return rows;
}

void NGListCtrl::OnItemActivated(wxListEvent& WXUNUSED(event))
{
    const bool changed = EditSelectedComments();
    m_viewChanged = true;
    if ( changed )
        m_saved = false;
}
