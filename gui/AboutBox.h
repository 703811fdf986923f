#pragma once

#include <wx/dialog.h>

class wxStaticText;

/// The version box: the information icon, the text and OK, as a message box shows them, but
/// at least as wide as the window manager needs to show the whole caption in the title bar
/// (a message box is as narrow as its text, and a short text cut "バージョン情報" to "バ…報").
class AboutBox : public wxDialog
{
public:
    AboutBox(wxWindow* parent, const wxString& text, const wxString& caption);

    /// The width the title bar needs for caption: its text in a bold face, with room for the
    /// window manager's icon and buttons.
    int TitleWidth() const;

    wxStaticText* GetText() const { return m_text; }

private:
    wxStaticText* m_text = nullptr;
};
