#pragma once

#include "link/ListLink.h"
#include "link/RequestQueue.h"

#include <wx/event.h>
#include <wx/string.h>

#include <memory>

class NGListCtrl;
class Prompts;

/// Browser requests for the window's list: the link that takes them while this process
/// owns the list's file (it follows the file the list belongs to), the queue they wait in,
/// and carrying them out, each as one undo step, when the window is idle.
class RequestPump : public wxEvtHandler
{
public:
    RequestPump(NGListCtrl& list, Prompts& prompts);
    ~RequestPump() override;
    RequestPump(const RequestPump&) = delete;
    RequestPump& operator=(const RequestPump&) = delete;

    /// This process owns a link (of the list's file, or of the file its first request names).
    bool HasLink() const { return m_link != nullptr; }
    /// The link owned is listFile's.
    bool OwnsLinkOf(const wxString& listFile) const;
    /// Another process owns the list file at path (this list's own link excepted).
    bool IsOwnedElsewhere(const wxString& path) const;
    /// Hands request to the owner of listFile, or, when nobody owns it and mayOwn, makes this
    /// process its owner (kept until the list belongs to another file).
    Delivery Deliver(const wxString& listFile, const wxString& request, bool mayOwn);

    /// Stops or resumes taking requests over the link; the ownership stays.
    void StopAccepting();
    void ResumeAccepting();
    bool IsAccepting() const { return m_link && m_link->IsAccepting(); }

    /// A request kept from the command line.
    void Push(const BrowserRequest& request);
    int GetCount() const { return static_cast<int>(m_requests.Count()); }
    bool IsBusy() const { return m_requests.IsBusy(); }
    /// Carries out every queued request; false when already doing so (a nested call).
    bool ProcessAll();

private:
    /// The list now belongs to another file (or none): own that file's link if nobody does.
    void FollowListFile();
    void OnArrived(wxThreadEvent& event);
    /// Tells once per process that the link folder cannot be used.
    void WarnLinkFolder();
    void CarryOut(const BrowserRequest& request);

    NGListCtrl& m_list;
    Prompts& m_prompts;
    RequestQueue m_requests;
    std::unique_ptr<ListLink> m_link;
};
