#include "RequestPump.h"

#include "CommandLine.h"
#include "Prompts.h"
#include "link/LinkName.h"
#include "link/RequestSyntax.h"
#include "NGListCtrl.h"

#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>

namespace
{

std::string ResolvedPath(const wxString& path)
{
    return ResolveListPath(AbsoluteListPath(path).utf8_string());
}

// Requests are idempotent, so a sender may wait this long for an owner that is starting,
// finishing or asking its user whether to save before it ends. TOLVANE_HANDOVER_MS sets
// another wait (tests stop owners on purpose and must not wait two minutes).
std::chrono::milliseconds HandOverPatience()
{
    wxString value;
    long milliseconds = 0;
    if ( wxGetEnv(L"TOLVANE_HANDOVER_MS", &value) && value.ToLong(&milliseconds) && milliseconds > 0 )
        return std::chrono::milliseconds(milliseconds);
    return std::chrono::seconds(120);
}

} // namespace

RequestPump::RequestPump(NGListCtrl& list, Prompts& prompts) : m_list(list), m_prompts(prompts)
{
    Bind(wxEVT_THREAD, &RequestPump::OnArrived, this);
    m_list.GetDocument().SetPathListener([this] { FollowListFile(); });
}

RequestPump::~RequestPump()
{
    m_list.GetDocument().SetPathListener(nullptr);
    // The link's thread queues events for us: it stops before we go.
    m_link.reset();
}

bool RequestPump::OwnsLinkOf(const wxString& listFile) const
{
    return m_link && !listFile.empty() && m_link->GetListPath() == ResolvedPath(listFile);
}

bool RequestPump::IsOwnedElsewhere(const wxString& path) const
{
    if ( OwnsLinkOf(path) )
        return false;
    return IsListOwned(ResolvedPath(path));
}

void RequestPump::FollowListFile()
{
    const wxString path = m_list.GetListPath();
    if ( path.empty() )
    {
        m_link.reset();
        return;
    }
    if ( OwnsLinkOf(path) )
    {
        m_link->ResumeAccepting();
        return;
    }
    m_link.reset();
    ListLink::Status status;
    // The link's thread wakes the window; the event is handled here, on the GUI thread.
    m_link = ListLink::TryOwn(
        ResolvedPath(path), &m_requests, [this] { QueueEvent(new wxThreadEvent()); }, status);
    if ( status == ListLink::Status::FolderUnusable )
        WarnLinkFolder();
}

Delivery RequestPump::Deliver(const wxString& listFile, const wxString& request, bool mayOwn)
{
    std::unique_ptr<ListLink> link;
    const Delivery delivery = DeliverOrOwn(
        ResolvedPath(listFile), request.utf8_string(), &m_requests, [this] { QueueEvent(new wxThreadEvent()); },
        HandOverPatience(), mayOwn ? &link : nullptr);
    if ( delivery == Delivery::Owned )
        m_link = std::move(link);
    else if ( delivery == Delivery::FolderUnusable )
        WarnLinkFolder();
    return delivery;
}

void RequestPump::StopAccepting()
{
    if ( m_link )
        m_link->StopAccepting();
}

void RequestPump::ResumeAccepting()
{
    if ( m_link )
        m_link->ResumeAccepting();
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
    m_requests.Push(request.ToStdWstring());
}

bool RequestPump::ProcessAll()
{
    if ( !m_requests.TryBeginBusy() )
        return false;
    // Asks for the count again each time: requests that arrive during a harvest's
    // progress dialog are carried out in this same loop.
    while ( m_requests.Count() > 0 )
        CarryOut(wxString(m_requests.Pop()));
    m_requests.EndBusy();
    return true;
}

void RequestPump::CarryOut(const wxString& text)
{
    BrowserRequest request;
    if ( !ParseBrowserRequest(text.utf8_string(), request) )
        return;
    if ( m_list.GetListPath().empty() )
    {
        const wxString listFile = wxString::FromUTF8(request.folder) + L"NGFiles.txt";
        const NGListCtrl::Loaded loaded = m_list.AdoptListFile(listFile);
        if ( !loaded.opened )
        {
            // A browser shows no standard error, but a script that runs us does.
            std::fprintf(stderr, "tolvane: %s: %s\n", listFile.utf8_string().c_str(),
                         loaded.notAList ? "NG情報の行が一つもないため、リストとして開けません"
                                         : "ファイルが読めません");
            if ( loaded.notAList )
                NoteRequestFailed();
            m_prompts.Message(wxString::Format(L"%s\nファイルが開けません", listFile), L"エラー", wxOK | wxICON_ERROR,
                              nullptr);
            return;
        }
        m_list.AutoSizeColumns();
    }

    const RequestAction action = RequestActionOf(request.command);
    if ( action == RequestAction::None )
    {
        m_list.DeselectAllItems();
        return;
    }
    // Each request the window carries out can be undone on its own (its own step).
    const wxString target = wxString::FromUTF8(request.target);
    if ( request.kind == "hash" )
        m_list.ApplyDatFile(target, request.rest, action);
    else if ( request.kind == "image" )
        m_list.ApplyDatFileImages(target, request.rest, action);
}
