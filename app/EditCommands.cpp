// The Edit, Search and image registration commands of the main window.
#include "NGMenuFrame.h"

#include "FileChoice.h"
#include "Prompts.h"
#include "NGListCtrl.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/filedlg.h>

namespace
{

// A search that finds nothing says so in the status bar, with no box to close; the next
// search that finds something takes the note away again.
void ShowSearchNote(wxFrame* frame, bool found)
{
    frame->SetStatusText(found ? wxString() : wxString(L"見つかりませんでした"), 0);
}

} // namespace

void NGMenuFrame::OnUndo(wxCommandEvent& WXUNUSED(event))
{
    if ( m_list->Undo() )
        RefreshTitle();
}

void NGMenuFrame::OnRedo(wxCommandEvent& WXUNUSED(event))
{
    if ( m_list->Redo() )
        RefreshTitle();
}

void NGMenuFrame::OnCopy(wxCommandEvent& WXUNUSED(event))
{
    const wxString text = m_list->GetSelectedEntriesText();
    if ( wxTheClipboard->Open() )
    {
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }
}

void NGMenuFrame::OnCut(wxCommandEvent& event)
{
    OnCopy(event);
    NGListCtrl::Step step(*m_list, L"切り取り");
    m_list->DeleteSelectedEntries();
    RefreshTitle();
}

void NGMenuFrame::OnPaste(wxCommandEvent& WXUNUSED(event))
{
    wxString text;
    if ( wxTheClipboard->Open() )
    {
        if ( wxTheClipboard->IsSupported(wxDF_UNICODETEXT) )
        {
            wxTextDataObject data;
            if ( wxTheClipboard->GetData(data) )
                text = data.GetText();
        }
        wxTheClipboard->Close();
    }
    m_list->PasteText(text);
    RefreshTitle();
}

void NGMenuFrame::OnDelete(wxCommandEvent& WXUNUSED(event))
{
    m_list->DeleteSelectedEntries();
    RefreshTitle();
}

void NGMenuFrame::OnSelectAll(wxCommandEvent& WXUNUSED(event))
{
    m_list->SelectAllItems();
}

void NGMenuFrame::OnDeselectAll(wxCommandEvent& WXUNUSED(event))
{
    m_list->DeselectAllItems();
}

void NGMenuFrame::OnInvertSelection(wxCommandEvent& WXUNUSED(event))
{
    m_list->InvertSelection();
}

void NGMenuFrame::OnEditComment(wxCommandEvent& WXUNUSED(event))
{
    // Its key sits in the frame's own table, which fires whether the item is enabled or not.
    if ( m_list->GetSelectedItemCount() == 0 )
        return;
    m_list->EditSelectedComments();
    RefreshTitle();
}

void NGMenuFrame::OnRemoveAsterisk(wxCommandEvent& WXUNUSED(event))
{
    // Its key sits in the frame's own table, which fires whether the item is enabled or not.
    if ( m_list->GetSelectedItemCount() == 0 )
        return;
    m_list->NormalizeSelectedComments(false);
    RefreshTitle();
}

void NGMenuFrame::OnAddAsterisk(wxCommandEvent& WXUNUSED(event))
{
    // Its key sits in the frame's own table, which fires whether the item is enabled or not.
    if ( m_list->GetSelectedItemCount() == 0 )
        return;
    m_list->AddAsteriskToSelected();
    RefreshTitle();
}

void NGMenuFrame::OnKeywordSearch(wxCommandEvent& WXUNUSED(event))
{
    const wxString keyword = m_prompts->TextEntry(L"入力された文字列を含むコメントを検索してリストの先頭に集めます\n",
                                                  L"キーワード検索", wxString(), this);
    if ( keyword.empty() )
        return;
    NGListCtrl::Step step(*m_list, L"キーワード検索");
    m_list->DeselectAllItems();
    const bool found = m_list->SearchComments(keyword);
    ShowSearchNote(this, found);
    RefreshTitle();
}

void NGMenuFrame::OnHashSearch(wxCommandEvent& WXUNUSED(event))
{
    const wxString text = m_prompts->TextEntry(L"入力された文字列を含むNGハッシュ値を検索してリストの先頭に集めます\n",
                                               L"NGハッシュ値検索", wxString(), this);
    if ( text.empty() )
        return;
    NGListCtrl::Step step(*m_list, L"NGハッシュ値検索");
    m_list->DeselectAllItems();
    const bool found = m_list->SearchHash(text);
    ShowSearchNote(this, found);
    RefreshTitle();
}

void NGMenuFrame::OnImageSearch(wxCommandEvent& WXUNUSED(event))
{
    const wxArrayString files = m_prompts->ChooseFiles(
        this, L"画像ファイル検索", FileChoice::ImageWildcard(m_list->m_imageExt),
        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE | wxFD_CHANGE_DIR, DialogFolder(), wxString());
    if ( files.empty() )
        return;
    NGListCtrl::Step step(*m_list, L"画像ファイル検索");
    m_list->DeselectAllItems();
    m_list->ClearMarks();
    bool found = false;
    for ( const wxString& file : files )
    {
        if ( m_list->MarkImageFile(file) )
            found = true;
    }
    m_list->GatherMarked();
    m_list->EnsureVisible(0);
    // The first marked row takes the focus (row 0 when any file was found).
    if ( found )
        m_list->FocusRow(0);
    RefreshTitle();
}

void NGMenuFrame::OnRegisterImages(wxCommandEvent& WXUNUSED(event))
{
    const wxArrayString files = m_prompts->ChooseFiles(
        this, L"画像ファイルの指定", FileChoice::ImageWildcard(m_list->m_imageExt),
        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE | wxFD_CHANGE_DIR, DialogFolder(), wxString());
    if ( !files.empty() )
    {
        NGListCtrl::Step step(*m_list, L"画像ファイルの登録");
        m_list->DeselectAllItems();
        const std::vector<long> rows = m_list->AddImageFiles(std::vector<wxString>(files.begin(), files.end()));
        long best = -1;
        for ( long row : rows )
            if ( row >= 0 && (best < 0 || row < best) )
                best = row;
        if ( best >= 0 )
            m_list->FocusRow(best);
        m_list->AutoSizeColumns();
    }
    RefreshTitle();
}
