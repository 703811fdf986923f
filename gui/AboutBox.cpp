#include "AboutBox.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace
{

// Title bars carry an icon and up to three buttons, each about a line high, with gaps.
constexpr int kTitleBarLines = 6;

} // namespace

AboutBox::AboutBox(wxWindow* parent, const wxString& text, const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    const int gap = FromDIP(12);
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    const wxBitmap icon =
        wxArtProvider::GetBitmap(wxString::FromAscii(wxART_INFORMATION), wxString::FromAscii(wxART_MESSAGE_BOX));
    body->Add(new wxStaticBitmap(this, wxID_ANY, icon), 0, wxALL | wxALIGN_TOP, gap);
    // The text's trailing empty lines are a message box's spacing; the sizer gives that here.
    wxString shown = text;
    while ( shown.EndsWith(L"\n") )
        shown.RemoveLast();
    m_text = new wxStaticText(this, wxID_ANY, shown);
    body->Add(m_text, 1, wxALL | wxALIGN_CENTER_VERTICAL, gap);

    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(body, 1, wxEXPAND);
    all->Add(CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
    SetSizer(all);
    all->SetMinSize(wxSize(TitleWidth(), -1));
    all->SetSizeHints(this);
    if ( wxWindow* ok = FindWindow(wxID_OK) )
        ok->SetFocus();
    CentreOnParent();
}

int AboutBox::TitleWidth() const
{
    wxFont bold = GetFont();
    bold.MakeBold();
    int width = 0;
    GetTextExtent(GetTitle(), &width, nullptr, nullptr, nullptr, &bold);
    return width + kTitleBarLines * GetCharHeight();
}
