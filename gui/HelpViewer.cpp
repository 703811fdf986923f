#include "HelpViewer.h"

#include <wx/filefn.h>
#include <wx/process.h>
#include <wx/utils.h>

namespace
{

// xdg-open's own exit statuses for "no program for this file" and "the program failed to
// start"; any other status is the viewer's, which xdg-open may run in the foreground.
constexpr int kNoMethod = 3;
constexpr int kActionFailed = 4;

class OpenerProcess : public wxProcess
{
public:
    explicit OpenerProcess(std::function<void()> noViewer) : m_noViewer(std::move(noViewer)) {}

    void OnTerminate(int WXUNUSED(pid), int status) override
    {
        if ( status == kNoMethod || status == kActionFailed )
            m_noViewer();
        delete this;
    }

private:
    std::function<void()> m_noViewer;
};

} // namespace

void OpenInViewer(const wxString& path, std::function<void()> noViewer)
{
    wxString searchPath, opener;
    if ( !wxGetEnv(L"PATH", &searchPath) || !wxFindFileInPath(&opener, searchPath, L"xdg-open") )
    {
        noViewer();
        return;
    }
    auto* process = new OpenerProcess(noViewer);
    const wchar_t* argv[] = {opener.wc_str(), path.wc_str(), nullptr};
    if ( wxExecute(argv, wxEXEC_ASYNC, process) == 0 )
    {
        delete process;
        noViewer();
    }
}
