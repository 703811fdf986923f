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

void PutOnClipboard(const wxString& text)
{
    if ( wxTheClipboard->Open() )
    {
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }
}

} // namespace

void NGMenuFrame::OnUndo(wxCommandEvent& WXUNUSED(event))
{
    m_list->Undo();
}

void NGMenuFrame::OnRedo(wxCommandEvent& WXUNUSED(event))
{
    m_list->Redo();
}

void NGMenuFrame::OnCopy(wxCommandEvent& WXUNUSED(event))
{
    PutOnClipboard(m_list->GetSelectedEntriesText());
}

void NGMenuFrame::OnCut(wxCommandEvent& WXUNUSED(event))
{
    PutOnClipboard(m_list->CutSelectedEntries());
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
}

void NGMenuFrame::OnDelete(wxCommandEvent& WXUNUSED(event))
{
    m_list->DeleteSelectedEntries();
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
    if ( m_session->GetDocument().GetModel().GetSelectedCount() == 0 )
        return;
    m_list->EditSelectedComments();
}

void NGMenuFrame::OnRemoveAsterisk(wxCommandEvent& WXUNUSED(event))
{
    // Its key sits in the frame's own table, which fires whether the item is enabled or not.
    if ( m_session->GetDocument().GetModel().GetSelectedCount() == 0 )
        return;
    m_list->NormalizeSelectedComments(false);
}

void NGMenuFrame::OnAddAsterisk(wxCommandEvent& WXUNUSED(event))
{
    // Its key sits in the frame's own table, which fires whether the item is enabled or not.
    if ( m_session->GetDocument().GetModel().GetSelectedCount() == 0 )
        return;
    m_list->AddAsteriskToSelected();
}

void NGMenuFrame::OnKeywordSearch(wxCommandEvent& WXUNUSED(event))
{
    const wxString keyword = m_prompts->TextEntry(L"入力された文字列を含むコメントを検索してリストの先頭に集めます\n",
                                                  L"キーワード検索", wxString(), this);
    if ( keyword.empty() )
        return;
    ShowSearchNote(this, m_list->SearchComments(keyword));
}

void NGMenuFrame::OnHashSearch(wxCommandEvent& WXUNUSED(event))
{
    const wxString text = m_prompts->TextEntry(L"入力された文字列を含むNGハッシュ値を検索してリストの先頭に集めます\n",
                                               L"NGハッシュ値検索", wxString(), this);
    if ( text.empty() )
        return;
    ShowSearchNote(this, m_list->SearchHash(text));
}

void NGMenuFrame::OnImageSearch(wxCommandEvent& WXUNUSED(event))
{
    const wxArrayString files = m_prompts->ChooseFiles(
        this, L"画像ファイル検索", FileChoice::ImageWildcard(m_harvest.imageExt),
        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE | wxFD_CHANGE_DIR, DialogFolder(), wxString());
    if ( files.empty() )
        return;
    m_list->SearchImageFiles(std::vector<wxString>(files.begin(), files.end()));
}

void NGMenuFrame::OnRegisterImages(wxCommandEvent& WXUNUSED(event))
{
    const wxArrayString files = m_prompts->ChooseFiles(
        this, L"画像ファイルの指定", FileChoice::ImageWildcard(m_harvest.imageExt),
        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE | wxFD_CHANGE_DIR, DialogFolder(), wxString());
    if ( files.empty() )
        return;
    m_list->AddImageFiles(std::vector<wxString>(files.begin(), files.end()));
    m_list->AutoSizeColumns();
}
