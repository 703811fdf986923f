// Editing, clipboard, search and image registration: the model does the work in one
// named step each; the document's notification brings the view in step.
#include "NGListCtrl.h"

#include "Prompts.h"
#include "hash/CodePage.h"
#include "list/EditOps.h"

// Returns false when EditOps::SetSelectedComments reports failure, and the column widths are then
// left as they were. The prompt's own text tells the person that an empty comment cancels.
bool NGListCtrl::EditSelectedComments()
{
    // The view's selection is pulled into the model first, so the count in the prompt and the
    // proposed comment describe the rows selected right now.
    PullSelection();
    const size_t count = m_model.GetSelectedCount();
    const wxString message =
        wxString::Format(L"選択中された%d個のアイテムのNGコメントを変更します\n", static_cast<int>(count)) +
        L"(ここで入力したコメントが、選択されたアイテム全てに設定されます)\n" +
        L"※NGコメントを空欄にするとキャンセルされます";
    const wxString proposal(EditOps::ProposedComment(m_model));
    const wxString answer = Ask().TextEntry(message, L"NGコメントの入力", proposal, this);
    // The step opens after the dialog closes and stays alive until return, so the model change
    // made by SetSelectedComments falls within its scope under this label.
    ListDocument::Step step(m_doc, L"NGコメントの変更");
    if ( !EditOps::SetSelectedComments(m_model, answer.ToStdWstring()) )
        return false;
    AutoSizeColumns();
    return true;
}

void NGListCtrl::NormalizeSelectedComments(bool keepAsterisk)
{
    ListDocument::Step step(m_doc, keepAsterisk ? L"コメントの整理" : L"アスタリスク除去");
    EditOps::NormalizeSelectedComments(m_model, keepAsterisk);
}

void NGListCtrl::AddAsteriskToSelected()
{
    ListDocument::Step step(m_doc, L"アスタリスク追加");
    EditOps::AddAsteriskToSelected(m_model);
}

int NGListCtrl::DeleteSelectedEntries()
{
    ListDocument::Step step(m_doc, L"削除");
    return static_cast<int>(EditOps::DeleteSelectedEntries(m_model));
}

wxString NGListCtrl::CutSelectedEntries()
{
    // The text is read before the step opens and before the delete, because the delete removes the
    // very rows it comes from. GetSelectedEntriesText also pulls the selection, so the delete acts
    // on those same rows.
    const wxString text = GetSelectedEntriesText();
    ListDocument::Step step(m_doc, L"切り取り");
    EditOps::DeleteSelectedEntries(m_model);
    return text;
}

wxString NGListCtrl::GetSelectedEntriesText()
{
    PullSelection();
    return wxString(EditOps::SelectedEntriesText(m_model));
}

bool NGListCtrl::PasteText(const wxString& text)
{
    // Empty text returns false without opening a step.
    if ( text.empty() )
        return false;
    ListDocument::Step step(m_doc, L"貼り付け");
    EditOps::PasteResult result;
    // The same text goes to the entry paste and, re-encoded as CP932, to the image paste. The
    // result is true when either of them takes something.
    bool taken = EditOps::PasteEntries(m_model, text.ToStdWstring(), result);
    ShowRow(result.lowestRow);
    if ( PasteImages(CodePage::EncodeCp932(text.ToStdWstring())) )
        taken = true;
    AutoSizeColumns();
    return taken;
}

bool NGListCtrl::SearchComments(const wxString& keyword)
{
    ListDocument::Step step(m_doc, L"キーワード検索");
    m_model.DeselectAll();
    const size_t found = EditOps::SearchComments(m_model, keyword.ToStdWstring());
    if ( found == 0 )
        return false;
    // The view is scrolled to row 0 and focus goes to row found - 1; with 3 matches, focus lands
    // on row 2.
    ShowRow(0);
    FocusRow(static_cast<long>(found) - 1);
    return true;
}

bool NGListCtrl::SearchHash(const wxString& text)
{
    ListDocument::Step step(m_doc, L"NGハッシュ値検索");
    m_model.DeselectAll();
    if ( !EditOps::SearchHash(m_model, text.ToStdWstring()) )
        return false;
    FocusRow(0);
    return true;
}

bool NGListCtrl::SearchImageFiles(const std::vector<wxString>& paths)
{
    ListDocument::Step step(m_doc, L"画像ファイル検索");
    m_model.DeselectAll();
    // Marks from an earlier search are cleared, so only the files given in this call are gathered.
    m_model.ClearMarks();
    bool found = false;
    for ( const wxString& path : paths )
    {
        // found stays true once any path is marked, so a later unmatched path cannot reset it.
        if ( EditOps::MarkImageFile(m_model, path.utf8_string()) )
            found = true;
    }
    EditOps::GatherMarked(m_model);
    ShowRow(0);
    // The first marked row takes the focus.
    if ( found )
        FocusRow(0);
    return found;
}

int NGListCtrl::AddImageFile(const wxString& path)
{
    ListDocument::Step step(m_doc, L"画像ファイルの登録");
    bool normalFormChanged = false;
    const long row = EditOps::AddImageFile(m_model, path.utf8_string(), normalFormChanged);
    ShowRow(row);
    return static_cast<int>(row);
}

std::vector<long> NGListCtrl::AddImageFiles(const std::vector<wxString>& paths,
                                            const std::function<void(size_t done)>& hashed)
{
    ListDocument::Step step(m_doc, L"画像ファイルの登録");
    m_model.DeselectAll();
    std::vector<std::string> names;
    names.reserve(paths.size());
    for ( const wxString& path : paths )
        names.push_back(path.utf8_string());
    bool normalFormChanged = false;
    std::vector<long> rows = EditOps::AddImageFiles(m_model, names, normalFormChanged, hashed);
    // best ends as the smallest non-negative row in the results, or -1 when none was added; for
    // rows {5, -1, 2} it is 2.
    long best = -1;
    for ( long row : rows )
        if ( row >= 0 && (best < 0 || row < best) )
            best = row;
    FocusRow(best);
    return rows;
}

void NGListCtrl::OnItemActivated(wxListEvent& WXUNUSED(event))
{
    // Activating an item opens the comment editor for the whole selection, inside a Busy guard on
    // this control.
    Busy busy(*this);
    EditSelectedComments();
}
