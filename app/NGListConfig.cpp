#include "NGListConfig.h"

#include "settings/SettingsText.h"
#include "hash/CodePage.h"
#include "hash/FileHandle.h"
#include "hash/SafeFile.h"

#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace
{

wxFileName ProgramFile()
{
    return wxFileName(wxStandardPaths::Get().GetExecutablePath());
}

wxString UserConfigFolder()
{
    wxString base;
    if ( !wxGetEnv(L"XDG_CONFIG_HOME", &base) || base.empty() )
        base = wxGetHomeDir() + L"/.config";
    return base + L"/tolvane";
}

bool IsSystemFolder(const wxString& dir)
{
    return dir.StartsWith(L"/usr/") || dir.StartsWith(L"/opt/") || dir == L"/bin" || dir == L"/usr";
}

// Settings are a few hundred bytes; a file far beyond that is no settings file we wrote,
// and reading it whole would hold up the start and take its size in memory many times.
constexpr int64_t kMaxSettingsBytes = int64_t(1) << 20;

// A FIFO, a device or a folder named as the settings file reads as a missing file;
// it must neither hang the start nor be read without end. tooLarge: over the limit.
std::string ReadWholeFile(const wxString& path, bool& tooLarge)
{
    std::string bytes;
    tooLarge = !ReadRegularFile(path.utf8_string(), bytes, kMaxSettingsBytes) && errno == EFBIG;
    return bytes;
}

// Takes the toolkit's complaints about a settings file instead of showing them: a start
// must not greet the user with a message box in English. Logging may be off (a test's
// main turns it off); it is on while the catcher listens.
class ComplaintCatcher : public wxLog
{
public:
    ComplaintCatcher() : m_wasEnabled(wxLog::EnableLogging(true)), m_previous(wxLog::SetActiveTarget(this)) {}
    ~ComplaintCatcher() override
    {
        wxLog::SetActiveTarget(m_previous);
        wxLog::EnableLogging(m_wasEnabled);
    }

    bool Heard() const { return m_heard; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString&, const wxLogRecordInfo&) override
    {
        if ( level <= wxLOG_Warning )
            m_heard = true;
    }

private:
    bool m_wasEnabled;
    wxLog* m_previous;
    bool m_heard = false;
};

constexpr int kRecentLists = 9;

wxString RecentKey(int i)
{
    return wxString::Format(L"RecentList%d", i);
}

} // namespace

wxString DefaultSettingsPath()
{
    wxString overridden;
    if ( wxGetEnv(L"TOLVANE_CONFIG", &overridden) && !overridden.empty() )
        return overridden;

    const wxFileName program = ProgramFile();
    const wxString beside = program.GetPath() + wxFileName::GetPathSeparator() + program.GetName() + L".ini";
    if ( wxFileName::FileExists(beside) )
        return beside;
    // An installed program (its help under ../share/tolvane) keeps settings per user,
    // whatever prefix it was installed to.
    wxFileName sharedHelp(program.GetPath(), program.GetName() + L".html");
    sharedHelp.RemoveLastDir();
    sharedHelp.AppendDir(L"share");
    sharedHelp.AppendDir(L"tolvane");
    const bool installed = sharedHelp.FileExists();
    if ( !installed && !IsSystemFolder(program.GetPath()) &&
         access(program.GetPath().utf8_string().c_str(), W_OK) == 0 )
        return beside;
    return UserConfigFolder() + L"/" + program.GetName() + L".ini";
}

wxString DefaultHelpPath()
{
    const wxFileName program = ProgramFile();
    const wxString beside = program.GetPath() + wxFileName::GetPathSeparator() + program.GetName() + L".html";
    if ( wxFileName::FileExists(beside) )
        return beside;
    // An installed program keeps its help with its other shared files.
    wxFileName shared(program.GetPath(), program.GetName() + L".html");
    shared.RemoveLastDir();
    shared.AppendDir(L"share");
    shared.AppendDir(L"tolvane");
    if ( shared.FileExists() )
        return shared.GetFullPath();
    return beside;
}

NGListConfig::NGListConfig() : NGListConfig(DefaultSettingsPath())
{
}

NGListConfig::NGListConfig(const wxString& iniPath) : m_iniPath(iniPath), m_helpPath(DefaultHelpPath())
{
    Read();
}

NGListConfig::~NGListConfig()
{
    Write();
    delete m_file;
}

void NGListConfig::Read()
{
    // One bad byte must not garble the other values: decode leniently ourselves
    // instead of letting the whole file fall back to Latin-1.
    bool tooLarge = false;
    std::string bytes = ReadWholeFile(m_iniPath, tooLarge);
    if ( tooLarge )
    {
        m_setAside = true;
        std::fprintf(stderr,
                     "tolvane: 設定ファイル %s は 1 MiB を超えているので読みませんでした。"
                     "既定の設定を使い、このファイルは %s に移します。\n",
                     m_iniPath.utf8_string().c_str(), BackupPath().utf8_string().c_str());
    }
    bool understood = true;
    m_readBytes = CodePage::EncodeUtf8(Settings::DecodeSettingsFile(bytes, understood));

    wxMemoryInputStream stream(m_readBytes.data(), m_readBytes.size());
    {
        ComplaintCatcher complaints;
        m_file = new wxFileConfig(stream, wxConvUTF8);
        understood = understood && !complaints.Heard();
    }
    m_file->SetPath(L"/");
    if ( !understood )
        m_notUnderstood = std::move(bytes);

    const auto readInt = [this](const wchar_t* key, int fallback)
    {
        long value = 0;
        return m_file->Read(key, &value) ? static_cast<int>(value) : fallback;
    };
    m_windowX = readInt(L"WindowPosX", -1);
    m_windowY = readInt(L"WindowPosY", -1);
    m_windowWidth = readInt(L"WindowWidth", 600);
    m_windowHeight = readInt(L"WindowHeight", 400);
    m_defaultListFile = m_file->Read(L"DefaultNGFilesTXT", wxString());
    m_hashThreadUrl = m_file->Read(L"NGHashThreadURL", wxString(Settings::kDefaultThreadUrl));
    m_imageThreadUrl = m_file->Read(L"NGImageThreadURL", wxString(Settings::kDefaultThreadUrl));
    m_imageExt = m_file->Read(L"ImageExt", wxString(Settings::kDefaultImageExt));
    m_imageExt = wxString(Settings::NormalizeImageExt(m_imageExt.ToStdWstring()));

    for ( int i = 1; i <= kRecentLists; ++i )
    {
        const wxString path = m_file->Read(RecentKey(i), wxString());
        if ( !path.empty() && std::find(m_recentLists.begin(), m_recentLists.end(), path) == m_recentLists.end() )
            m_recentLists.push_back(path);
    }
    m_hashColumnWidth = std::max(0, readInt(L"HashColumnWidth", 0));
    m_commentColumnWidth = std::max(0, readInt(L"CommentColumnWidth", 0));
    m_windowMaximized = readInt(L"WindowMaximized", 0) != 0;
}

bool NGListConfig::Write()
{
    m_file->SetPath(L"/");
    m_file->Write(L"WindowPosX", static_cast<long>(m_windowX));
    m_file->Write(L"WindowPosY", static_cast<long>(m_windowY));
    m_file->Write(L"WindowWidth", static_cast<long>(m_windowWidth));
    m_file->Write(L"WindowHeight", static_cast<long>(m_windowHeight));
    m_file->Write(L"DefaultNGFilesTXT", m_defaultListFile);
    m_file->Write(L"NGHashThreadURL", m_hashThreadUrl);
    m_file->Write(L"NGImageThreadURL", m_imageThreadUrl);
    m_file->Write(L"ImageExt", m_imageExt);
    for ( int i = 1; i <= kRecentLists; ++i )
    {
        if ( static_cast<size_t>(i) <= m_recentLists.size() )
            m_file->Write(RecentKey(i), m_recentLists[i - 1]);
        else
            m_file->DeleteEntry(RecentKey(i), false);
    }
    m_file->Write(L"HashColumnWidth", static_cast<long>(m_hashColumnWidth));
    m_file->Write(L"CommentColumnWidth", static_cast<long>(m_commentColumnWidth));
    m_file->Write(L"WindowMaximized", m_windowMaximized ? 1L : 0L);

    wxMemoryOutputStream out;
    if ( !m_file->Save(out, wxConvUTF8) )
        return false;
    const size_t size = out.GetSize();
    std::string bytes(size, '\0');
    out.CopyTo(bytes.data(), size);
    if ( bytes == m_readBytes && wxFileName::FileExists(m_iniPath) )
        return true;

    const wxFileName target(m_iniPath);
    if ( !target.DirExists() )
        wxFileName::Mkdir(target.GetPath(), 0700, wxPATH_MKDIR_FULL);
    // A file too large to read is moved aside whole, never copied.
    if ( m_setAside )
    {
        if ( std::rename(m_iniPath.utf8_string().c_str(), BackupPath().utf8_string().c_str()) != 0 && errno != ENOENT )
            return false;
        m_setAside = false;
    }
    // What we could not read may still be the user's work: keep it before replacing it.
    if ( !m_notUnderstood.empty() )
    {
        if ( !SafeFile::WriteAtomically(BackupPath().utf8_string(), m_notUnderstood) )
            return false;
        m_notUnderstood.clear();
    }
    if ( !SafeFile::WriteAtomically(m_iniPath.utf8_string(), bytes) )
        return false;
    m_readBytes = std::move(bytes);
    return true;
}

wxString NGListConfig::BackupPath() const
{
    return m_iniPath + L".bak";
}
