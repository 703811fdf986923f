#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

class wxWindow;

/// What a question's buttons say, so each names what it does rather than はい or いいえ.
struct ButtonLabels
{
    wxString yes;
    wxString no;
    wxString cancel; ///< with wxCANCEL only
};

/// Every question the main window asks goes through here, so tests can answer it.
class Prompts
{
public:
    virtual ~Prompts() = default;

    /// A message box; returns wxYES, wxNO, wxCANCEL or wxOK.
    virtual int Message(const wxString& text, const wxString& caption, long style, wxWindow* parent) = 0;
    /// A message box with wxYES_NO (and maybe wxCANCEL) whose buttons say labels; answers as
    /// Message does. Without an override of its own, a plain Message.
    virtual int Question(const wxString& text, const wxString& caption, long style, const ButtonLabels& labels,
                         wxWindow* parent)
    {
        static_cast<void>(labels);
        return Message(text, caption, style, parent);
    }
    /// The version box: a message box with the information icon and OK. Without an override
    /// of its own, a plain Message.
    virtual void About(const wxString& text, const wxString& caption, wxWindow* parent)
    {
        Message(text, caption, wxOK | wxICON_INFORMATION, parent);
    }
    /// The text entry dialog, centred on parent; empty when cancelled.
    virtual wxString TextEntry(const wxString& message, const wxString& caption, const wxString& proposal,
                               wxWindow* parent) = 0;
    /// A harvest's thread address dialog, with a check box "登録元に追加" that keeps the
    /// address among the list's sources (enabled when offerSource; its answer in addSource).
    /// Empty when cancelled. Without an override of its own, a plain TextEntry.
    virtual wxString ThreadAddress(const wxString& caption, const wxString& proposal, bool offerSource, bool& addSource,
                                   wxWindow* parent)
    {
        static_cast<void>(offerSource);
        addSource = false;
        return TextEntry(wxString(), caption, proposal, parent);
    }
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
    int Question(const wxString& text, const wxString& caption, long style, const ButtonLabels& labels,
                 wxWindow* parent) override;
    void About(const wxString& text, const wxString& caption, wxWindow* parent) override;
    wxString TextEntry(const wxString& message, const wxString& caption, const wxString& proposal,
                       wxWindow* parent) override;
    wxString ThreadAddress(const wxString& caption, const wxString& proposal, bool offerSource, bool& addSource,
                           wxWindow* parent) override;
    wxArrayString ChooseFiles(wxWindow* parent, const wxString& message, const wxString& wildcard, long style,
                              const wxString& folder, const wxString& name) override;
};
