#pragma once

#include "session/ListSession.h"

#include <wx/event.h>
#include <wx/string.h>

class NGListCtrl;
class Prompts;

/// The window's side of a list session's browser requests: the link's thread wakes the
/// window's idle time, requests are carried out there under the list's progress boxes, and
/// what went wrong is told in one message.
class RequestPump : public wxEvtHandler
{
public:
    RequestPump(NGListCtrl& list, Prompts& prompts, ListSession& session);
    ~RequestPump() override;
    RequestPump(const RequestPump&) = delete;
    RequestPump& operator=(const RequestPump&) = delete;

    ListSession& GetSession() { return m_session; }
    bool HasLink() const { return m_session.HasLink(); }
    bool OwnsLinkOf(const wxString& listFile) const { return m_session.OwnsLinkOf(listFile.utf8_string()); }
    bool IsOwnedElsewhere(const wxString& path) const { return m_session.IsOwnedElsewhere(path.utf8_string()); }

    void StopAccepting() { m_session.StopAccepting(); }
    void ResumeAccepting() { m_session.ResumeAccepting(); }
    bool IsAccepting() const { return m_session.IsAccepting(); }

    /// A request kept from the command line (ignored unless it is one).
    void Push(const wxString& request);
    void Push(const BrowserRequest& request) { m_session.Push(request); }
    int GetCount() const { return static_cast<int>(m_session.GetPendingCount()); }
    bool IsBusy() const { return m_session.IsCarryingOut(); }
    /// Carries out every queued request and tells in one message what failed; false when
    /// already doing so (a nested call). releasing: the command running lets the list go.
    bool ProcessAll(bool releasing = false);
    /// Tells what requests carried out together could not do: one message for all of them.
    void Report(const std::vector<ListSession::Problem>& problems);

private:
    void OnArrived(wxThreadEvent& event);
    /// Tells once per process that the link folder cannot be used.
    void WarnLinkFolder();

    NGListCtrl& m_list;
    Prompts& m_prompts;
    ListSession& m_session;
};
