/*
 * Implements the prompt interface with the wxWidgets dialogs, each shown modally over the given
 * parent, and returns its answer as a wx code, a string or a list of paths. Question, About and
 * ThreadAddress build their own dialogs instead of falling back to a plain message or text entry.
 */
#include "Prompts.h"

#include "AboutBox.h"

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

int DialogPrompts::Message(const wxString& text, const wxString& caption, long style, wxWindow* parent)
{
    return wxMessageBox(text, caption, style, parent);
}

int DialogPrompts::Question(const wxString& text, const wxString& caption, long style, const ButtonLabels& labels,
                            wxWindow* parent)
{
    wxMessageDialog dialog(parent, text, caption, style | wxCENTRE);
    // The cancel label is set only when the style asks for a Cancel button.
    if ( style & wxCANCEL )
        dialog.SetYesNoCancelLabels(labels.yes, labels.no, labels.cancel);
    else
        dialog.SetYesNoLabels(labels.yes, labels.no);
    // wxMessageDialog returns wxID_ codes, while Prompts answers with wxYES, wxNO, wxCANCEL or
    // wxOK, so each id is mapped; any other id, such as wxID_OK, becomes wxOK.
    switch ( dialog.ShowModal() )
    {
        case wxID_YES: return wxYES;
        case wxID_NO: return wxNO;
        case wxID_CANCEL: return wxCANCEL;
        default: return wxOK;
    }
}

void DialogPrompts::About(const wxString& text, const wxString& caption, wxWindow* parent)
{
    AboutBox box(parent, text, caption);
    box.ShowModal();
}

wxString DialogPrompts::TextEntry(const wxString& message, const wxString& caption, const wxString& proposal,
                                  wxWindow* parent)
{
    // The final true centres the dialog on parent; a cancel gives an empty string.
    return wxGetTextFromUser(message, caption, proposal, parent, wxDefaultCoord, wxDefaultCoord, true);
}

wxString DialogPrompts::ThreadAddress(const wxString& caption, const wxString& proposal, bool offerSource,
                                      bool& addSource, wxWindow* parent)
{
    // addSource is cleared before the dialog is shown, so a cancel leaves it false.
    addSource = false;
    wxDialog dialog(parent, wxID_ANY, caption);
    // The sizer and controls are handed to the stack dialog, which owns them and destroys them
    // along with itself when the method returns.
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* address = new wxTextCtrl(&dialog, wxID_ANY, proposal, wxDefaultPosition, dialog.FromDIP(wxSize(460, -1)));
    top->Add(address, 0, wxEXPAND | wxALL, 10);
    auto* keep = new wxCheckBox(&dialog, wxID_ANY,
                                offerSource ? wxString(L"登録元に追加 (「登録元から更新」で続きを取り込みます)")
                                            : wxString(L"登録元に追加 (リストをファイルに保存すると使えます)"));
    // The check box is disabled without offerSource, and the answer below also requires
    // offerSource, so addSource can be true only when adding was offered.
    keep->Enable(offerSource);
    top->Add(keep, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    top->Add(dialog.CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    dialog.SetSizerAndFit(top);
    dialog.CentreOnParent();
    address->SetFocus();
    address->SelectAll();
    if ( dialog.ShowModal() != wxID_OK )
        return wxString();
    addSource = offerSource && keep->GetValue();
    return address->GetValue();
}

wxArrayString DialogPrompts::ChooseFiles(wxWindow* parent, const wxString& message, const wxString& wildcard,
                                         long style, const wxString& folder, const wxString& name)
{
    wxFileDialog dialog(parent, message, folder, name, wildcard, style);
    wxArrayString paths;
    if ( dialog.ShowModal() != wxID_OK )
        return paths;
    // With wxFD_MULTIPLE every chosen path is collected; otherwise only the single chosen path is
    // added.
    if ( style & wxFD_MULTIPLE )
        dialog.GetPaths(paths);
    else
        paths.Add(dialog.GetPath());
    return paths;
}
