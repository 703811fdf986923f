#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

class wxWindow;

/// Every question the main window asks goes through here, so tests can answer it.
class Prompts
{
public:
    virtual ~Prompts() = default;

    /// A message box; returns wxYES, wxNO, wxCANCEL or wxOK.
    virtual int Message(const wxString& text, const wxString& caption, long style, wxWindow* parent) = 0;
    /// The text entry dialog, centred on parent; empty when cancelled.
    virtual wxString TextEntry(const wxString& message, const wxString& caption, const wxString& proposal,
                               wxWindow* parent) = 0;
    /// A file dialog starting in folder (empty: wherever the toolkit likes) with name
    /// proposed; the chosen paths, none when cancelled.
    virtual wxArrayString ChooseFiles(wxWindow* parent, const wxString& message, const wxString& wildcard, long style,
                                      const wxString& folder, const wxString& name) = 0;
};

/// The toolkit's dialogs.
class DialogPrompts : public Prompts
{
public:
    int Message(const wxString& text, const wxString& caption, long style, wxWindow* parent) override;
    wxString TextEntry(const wxString& message, const wxString& caption, const wxString& proposal,
                       wxWindow* parent) override;
    wxArrayString ChooseFiles(wxWindow* parent, const wxString& message, const wxString& wildcard, long style,
                              const wxString& folder, const wxString& name) override;
};
