#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

class wxFileConfig;

/// The program's settings: read when the main window is built, written when it goes.
/// The file is "<program base name>.ini" beside the program; when that folder can't
/// take it (an installed program), the user's configuration folder holds it.
class NGListConfig
{
public:
    /// Reads the settings file found beside the program (or TOLVANE_CONFIG, when set).
    NGListConfig();
    /// Reads the given settings file; the help path still follows the program.
    explicit NGListConfig(const wxString& iniPath);
    /// Writes every key back; the file is replaced only after a complete write.
    ~NGListConfig();

    NGListConfig(const NGListConfig&) = delete;
    NGListConfig& operator=(const NGListConfig&) = delete;

    wxString m_iniPath;
    wxString m_helpPath;
    wxString m_defaultListFile;
    int m_windowX = -1;
    int m_windowY = -1;
    int m_windowWidth = 600;
    int m_windowHeight = 400;
    wxString m_hashThreadUrl;
    wxString m_imageThreadUrl;
    wxString m_imageExt;
    /// Lists opened or saved, the latest first (RecentList1..9).
    std::vector<wxString> m_recentLists;
    /// Column widths the user set by dragging; 0 for a column sized automatically.
    int m_hashColumnWidth = 0;
    int m_commentColumnWidth = 0;
    bool m_windowMaximized = false;

    /// Writes the settings file now; false when it could not be written. A file that was
    /// not understood when read is first kept as BackupPath(); one over 1 MiB, which is not
    /// read at all (the defaults hold), is moved there.
    bool Write();
    /// "<settings file>.bak".
    wxString BackupPath() const;

private:
    void Read();

    wxFileConfig* m_file = nullptr;
    std::string m_readBytes;
    // The file's bytes when they were not understood (bad encoding, lines the store rejects).
    std::string m_notUnderstood;
    // The file was too large to read: it becomes the backup before the first write.
    bool m_setAside = false;
};

/// Where the settings file of this program lives (see NGListConfig).
wxString DefaultSettingsPath();
/// Where the help file of this program lives.
wxString DefaultHelpPath();
