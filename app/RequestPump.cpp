#include "RequestPump.h"

#include "CommandLine.h"
#include "NGListCtrl.h"
#include "Prompts.h"
#include "link/LinkName.h"
#include "link/RequestSyntax.h"

#include <wx/app.h>
#include <wx/toplevel.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace
{

const wchar_t* const kDatError = L"空ｋ・・・datが読めません・・・ (´･ω･｀)\n";
// Paths named in one message; a flood of bad requests names the first few and counts the rest.
constexpr size_t kNamedPaths = 10;

std::string s_startupId;

// The time of the user's action in a startup id ("..._TIME<number>"), 0 (now) without one.
uint32_t StartupTime(const std::string& startupId)
{
    const size_t at = startupId.rfind("_TIME");
    if ( at == std::string::npos )
        return 0;
    char* end = nullptr;
    const unsigned long time = std::strtoul(startupId.c_str() + at + 5, &end, 10);
    return end != startupId.c_str() + at + 5 && *end == '\0' ? static_cast<uint32_t>(time) : 0;
}

// With the starter's startup id the desktop lets the window take the focus (the id carries the
// time of the user's click) and ends the starter's busy cursor. GTK's own calls, looked up in
// the library the toolkit has loaded already: its headers are no build dependency.
void Present(wxTopLevelWindow& window, const std::string& startupId)
{
    using SetStartupId = void (*)(void*, const char*);
    using PresentWithTime = void (*)(void*, uint32_t);
    void* gtk = startupId.empty() ? nullptr : dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
    const auto setStartupId = gtk ? reinterpret_cast<SetStartupId>(dlsym(gtk, "gtk_window_set_startup_id")) : nullptr;
    const auto present = gtk ? reinterpret_cast<PresentWithTime>(dlsym(gtk, "gtk_window_present_with_time")) : nullptr;
    if ( setStartupId && present )
    {
        setStartupId(window.GetHandle(), startupId.c_str());
        present(window.GetHandle(), StartupTime(startupId));
    }
    else
        window.Raise();
    if ( gtk )
        dlclose(gtk);
}

} // namespace

void KeepStartupId(std::string id)
{
    s_startupId = std::move(id);
}

const std::string& GetStartupId()
{
    return s_startupId;
}

RequestPump::RequestPump(NGListCtrl& list, Prompts& prompts, ListSession& session)
    : m_list(list), m_prompts(prompts), m_session(session)
{
    Bind(wxEVT_THREAD, &RequestPump::OnArrived, this);
    // The link's thread wakes the window; the event is handled here, on the GUI thread.
    m_session.SetArrivalListener([this] { QueueEvent(new wxThreadEvent()); });
    m_session.SetFolderWarning([this] { CallAfter([this] { WarnLinkFolder(); }); });
    if ( m_session.IsLinkFolderUnusable() )
        CallAfter([this] { WarnLinkFolder(); });
    m_window = wxGetTopLevelParent(&m_list);
    if ( m_window )
    {
        m_windowShown = m_window->IsShown();
        m_window->Bind(wxEVT_SHOW, &RequestPump::OnShown, this);
    }
    // Answered on the link's thread, at once, even while a dialog or a pass runs here; the
    // window comes forward when this thread next takes events.
    m_session.SetRaiseListener(
        [this](const std::string& startupId)
        {
            if ( !m_windowShown )
                return false;
            CallAfter([this, startupId] { Raise(startupId); });
            return true;
        });
}

RequestPump::~RequestPump()
{
    m_session.SetArrivalListener(nullptr);
    m_session.SetRaiseListener(nullptr);
    m_session.SetFolderWarning(nullptr);
    if ( m_window )
        m_window->Unbind(wxEVT_SHOW, &RequestPump::OnShown, this);
}

void RequestPump::OnShown(wxShowEvent& event)
{
    event.Skip();
    if ( event.GetEventObject() == m_window )
        m_windowShown = event.IsShown();
}

void RequestPump::Raise(const std::string& startupId)
{
    auto* window = wxDynamicCast(m_window, wxTopLevelWindow);
    if ( !window || !window->IsShown() )
        return;
    ++m_raised;
    if ( window->IsIconized() )
        window->Iconize(false);
    Present(*window, startupId);
    // A desktop that keeps the focus where it is marks the window as asking for attention.
    if ( !window->IsActive() )
        window->RequestUserAttention(wxUSER_ATTENTION_INFO);
}

Raising RequestPump::RaiseOwnerOf(const wxString& path, const std::string& startupId,
                                  std::chrono::milliseconds patience)
{
    return ListSession::RaiseOwnerOf(path.utf8_string(), startupId, patience);
}

void RequestPump::OnArrived(wxThreadEvent& WXUNUSED(event))
{
    // The frame's idle handler carries requests out; a hidden window needs the nudge.
    wxWakeUpIdle();
}

void RequestPump::WarnLinkFolder()
{
    static bool s_warned = false;
    if ( s_warned )
        return;
    s_warned = true;
    const std::string folder = LinkFolder();
    std::fprintf(stderr, "tolvane: 専ブラ連携用のフォルダ %s を安全に使えません。専ブラからの要求は実行しません。\n",
                 folder.c_str());
    m_prompts.Message(wxString::Format(L"専ブラ連携用のフォルダ\n%s\nを安全に使えません"
                                       L"（持ち主か権限が違うか、シンボリックリンクです）。\n"
                                       L"専ブラからの要求は実行しません。",
                                       wxString::FromUTF8(folder)),
                      L"エラー", wxOK | wxICON_ERROR, nullptr);
}

void RequestPump::Push(const wxString& request)
{
    BrowserRequest parsed;
    if ( ParseBrowserRequest(request.utf8_string(), parsed) )
        m_session.Push(parsed);
}

bool RequestPump::ProcessAll(bool releasing)
{
    if ( m_session.IsCarryingOut() )
        return false;
    Report(m_list.CarryOutRequests(m_session, releasing).problems);
    return true;
}

void RequestPump::Report(const std::vector<ListSession::Problem>& problems)
{
    if ( problems.empty() )
        return;
    wxString lists;
    size_t listCount = 0, datCount = 0;
    wxString dats, listReasons;
    for ( const ListSession::Problem& problem : problems )
    {
        const wxString path = wxString::FromUTF8(problem.path);
        if ( problem.kind == ListSession::Problem::Kind::ListNotOpened )
        {
            // A browser shows no standard error, but a script that runs us does.
            std::fprintf(stderr, "tolvane: %s: %s\n", problem.path.c_str(),
                         problem.notAList ? "NG情報の行が一つもないため、リストとして開けません"
                                          : "ファイルが読めません");
            if ( problem.notAList )
                NoteRequestFailed();
            if ( listCount++ < kNamedPaths )
            {
                lists += path + L"\n";
                listReasons += L"\n" + path + L": " +
                               (problem.notAList ? L"NG情報の行が一つもありません" : L"ファイルが読めません");
            }
        }
        else if ( datCount++ < kNamedPaths )
        {
            dats += path + L"\n";
        }
    }
    // One request that failed reads as it always did; many are told together, so a flood of
    // bad requests raises one box instead of one each.
    wxString text;
    if ( listCount > 0 )
    {
        text += lists;
        if ( listCount > kNamedPaths )
            text += wxString::Format(L"ほか %zu 件\n", listCount - kNamedPaths);
        text += L"ファイルが開けません\n" + listReasons;
    }
    if ( datCount > 0 )
    {
        if ( !text.empty() )
            text += L"\n\n";
        text += kDatError;
        if ( datCount > 1 )
        {
            text += wxString::Format(L"\n読めなかったdat (%zu 件):\n", datCount) + dats;
            if ( datCount > kNamedPaths )
                text += wxString::Format(L"ほか %zu 件\n", datCount - kNamedPaths);
        }
    }
    m_prompts.Message(text, L"エラー", wxOK | (listCount > 0 ? wxICON_ERROR : wxICON_INFORMATION), nullptr);
}
