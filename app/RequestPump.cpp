#include "RequestPump.h"

#include "CommandLine.h"
#include "NGListCtrl.h"
#include "Prompts.h"
#include "link/LinkName.h"
#include "link/RequestSyntax.h"

#include <wx/app.h>

#include <cstdio>

namespace
{

const wchar_t* const kDatError = L"空ｋ・・・datが読めません・・・ (´･ω･｀)\n";
// Paths named in one message; a flood of bad requests names the first few and counts the rest.
constexpr size_t kNamedPaths = 10;

} // namespace

RequestPump::RequestPump(NGListCtrl& list, Prompts& prompts, ListSession& session)
    : m_list(list), m_prompts(prompts), m_session(session)
{
    Bind(wxEVT_THREAD, &RequestPump::OnArrived, this);
    // The link's thread wakes the window; the event is handled here, on the GUI thread.
    m_session.SetArrivalListener([this] { QueueEvent(new wxThreadEvent()); });
    m_session.SetFolderWarning([this] { CallAfter([this] { WarnLinkFolder(); }); });
    if ( m_session.IsLinkFolderUnusable() )
        CallAfter([this] { WarnLinkFolder(); });
}

RequestPump::~RequestPump()
{
    m_session.SetArrivalListener(nullptr);
    m_session.SetFolderWarning(nullptr);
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
    wxString dats;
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
                lists += path + L"\n";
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
        text += L"ファイルが開けません";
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
