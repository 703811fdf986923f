#pragma once

#include <wx/frame.h>

class NGListCtrl;
class NGListConfig;

/// The main window: menus, status bar and the one NG list filling it.
class NGMenuFrame : public wxFrame
{
public:
    /// Builds the window from the settings and the command line (argv[0] is the program).
    NGMenuFrame(const wxString& title, const wxArrayString& argv);
    /// Hands geometry and the list's settings strings back and writes the settings file.
    ~NGMenuFrame() override;

    NGListCtrl* GetList() const { return m_list; }
    NGListConfig* GetConfig() const { return m_config; }

    /// Title with the list's file name and change mark (or the given mark), and the counts.
    void RefreshTitle(const wxString& mark = wxString());

private:
    void BuildMenus();

    void OnUpdateUI(wxUpdateUIEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnExit(wxCommandEvent& event);

    NGListCtrl* m_list = nullptr;
    NGListConfig* m_config = nullptr;
    bool m_closeWhenDone = false;

    wxDECLARE_EVENT_TABLE();
};
