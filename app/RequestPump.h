#pragma once

#include "session/ListSession.h"

#include <wx/event.h>
#include <wx/string.h>

#include <atomic>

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

    /// Asks the instance that has the list file at path open to bring its window forward,
    /// with this start's startup id (or none), waiting at most patience for one that is
    /// starting or finishing.
    static Raising RaiseOwnerOf(const wxString& path, const std::string& startupId, std::chrono::milliseconds patience);
    /// How many times another start had this window brought forward (tests).
    int GetRaisedCount() const { return m_raised; }

private:
    void OnArrived(wxThreadEvent& event);
    /// Brings the list's window forward for a start on its list, with the starter's startup id.
    void Raise(const std::string& startupId);
    void OnShown(wxShowEvent& event);
    /// Tells once per process that the link folder cannot be used.
    void WarnLinkFolder();

    NGListCtrl& m_list;
    Prompts& m_prompts;
    ListSession& m_session;
    // Whether the window is shown, for the link's thread: a hidden run has none to raise.
    wxWindow* m_window = nullptr;
    std::atomic<bool> m_windowShown{false};
    int m_raised = 0;
};

/// The startup notification id this process was started with: the toolkit takes it out of the
/// environment as it starts, so the program keeps it before (for an owner that is raised
/// instead of this run's own window).
void KeepStartupId(std::string id);
const std::string& GetStartupId();
