// Editing, clipboard, search and image registration: the model does the work,
// these keep the view, the focus and the flags in step.
#include "NGListCtrl.h"

#include "Prompts.h"
#include "hash/CodePage.h"
#include "list/EditOps.h"

bool NGListCtrl::EditSelectedComments()
{
    PullSelection();
    const size_t count = m_model.GetSelectedCount();
    const wxString message =
        wxString::Format(L"選択中された%d個のアイテムのNGコメントを変更します\n", static_cast<int>(count)) +
        L"(ここで入力したコメントが、選択されたアイテム全てに設定されます)\n" +
        L"※NGコメントを空欄にするとキャンセルされます";
    const wxString proposal(EditOps::ProposedComment(m_model));
    const wxString answer = Ask().TextEntry(message, L"NGコメントの入力", proposal, this);
    Step step(*this, L"NGコメントの変更");
    if ( !EditOps::SetSelectedComments(m_model, answer.ToStdWstring()) )
        return false;
    Refresh();
    AutoSizeColumns();
    return true;
}

void NGListCtrl::NormalizeSelectedComments(bool keepAsterisk)
{
    Step step(*this, keepAsterisk ? L"コメントの整理" : L"アスタリスク除去");
    EditOps::NormalizeSelectedComments(m_model, keepAsterisk);
    Refresh();
}

void NGListCtrl::AddAsteriskToSelected()
{
    Step step(*this, L"アスタリスク追加");
    EditOps::AddAsteriskToSelected(m_model);
    Refresh();
}

int NGListCtrl::DeleteSelectedEntries()
{
    Step step(*this, L"削除");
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
    Step step(*this, L"貼り付け");
    EditOps::PasteResult result;
    bool taken = EditOps::PasteEntries(m_model, text.ToStdWstring(), result);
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
    Step step(*this, L"キーワード検索");
    const size_t found = EditOps::SearchComments(m_model, keyword.ToStdWstring());
    if ( found == 0 )
    {
        SyncView();
        return false;
    }
    SyncView();
    m_viewChanged = true;
    EnsureVisible(0);
    FocusRow(static_cast<long>(found) - 1);
    return true;
}

bool NGListCtrl::SearchHash(const wxString& text)
{
    Step step(*this, L"NGハッシュ値検索");
    if ( !EditOps::SearchHash(m_model, text.ToStdWstring()) )
        return false;
    SyncView();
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
    Step step(*this, L"画像ファイル検索");
    EditOps::GatherMarked(m_model);
    SyncView();
    m_viewChanged = true;
}

int NGListCtrl::AddImageFile(const wxString& path)
{
    Step step(*this, L"画像ファイルの登録");
    bool normalFormChanged = false;
    const long row = EditOps::AddImageFile(m_model, path.utf8_string(), normalFormChanged);
    if ( row >= 0 )
    {
        SyncView();
        EnsureVisible(row);
    }
    return static_cast<int>(row);
}

std::vector<long> NGListCtrl::AddImageFiles(const std::vector<wxString>& paths,
                                            const std::function<void(size_t done)>& hashed)
{
    Step step(*this, L"画像ファイルの登録");
    std::vector<std::string> names;
    names.reserve(paths.size());
    for ( const wxString& path : paths )
        names.push_back(path.utf8_string());
    bool normalFormChanged = false;
    std::vector<long> rows = EditOps::AddImageFiles(m_model, names, normalFormChanged, hashed);
    SyncView();
    return rows;
}

void NGListCtrl::OnItemActivated(wxListEvent& WXUNUSED(event))
{
    Busy busy(*this);
    EditSelectedComments();
    m_viewChanged = true;
}
