#include "CommandLine.h"
#include "NGMenuFrame.h"
#include "Prompts.h"
#include "RequestPump.h"
#include "WindowStart.h"

#include "TolvaneIcon.xpm"

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/icon.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace
{

// The arguments main found unreadable, shown as text: the run shows them and does nothing else.
std::wstring s_unreadableArguments;

// What main did with the browser requests before the toolkit started, for the window.
NGMenuFrame::Start s_start;

} // namespace

/// The application object: builds the main window and makes it the top window.
class Tolvane : public wxApp
{
public:
    bool OnInit() override
    {
        if ( !s_unreadableArguments.empty() )
        {
            DialogPrompts().Message(wxString(L"次の引数は文字として読めないため、何もせずに終わります"
                                             L"（UTF-8 ではないバイトを含んでいます）。\n\n") +
                                        s_unreadableArguments,
                                    L"エラー", wxOK | wxICON_ERROR, nullptr);
            return false;
        }
        auto* frame = new NGMenuFrame(L"Tolvane", argv.GetArguments(), nullptr, std::move(s_start));
        frame->SetIcon(wxIcon(TolvaneIcon_xpm));
        SetTopWindow(frame);
        return true;
    }

    int OnRun() override
    {
        const int status = wxApp::OnRun();
        return status != 0 ? status : std::max(BrowserRequestExitStatus(), HiddenRunExitStatus());
    }

    int OnExit() override
    {
        // Entries copied from the list live in this process only: hand them to the
        // desktop's clipboard manager, if one runs, so they can be pasted after we end.
        // Only while the clipboard holds our text, so no run takes over another
        // program's. Without a manager Flush returns at once.
        wxClipboard* clipboard = wxTheClipboard;
        if ( clipboard && clipboard->GTKGetDataObject(clipboard->GTKGetClipboardAtom()) )
            clipboard->Flush();
        return wxApp::OnExit();
    }
};

wxIMPLEMENT_APP_NO_MAIN(Tolvane);

extern "C" __attribute__((visibility("default"))) int TolvaneRunWindow(int argc, char** argv, WindowStart* start)
{
    s_unreadableArguments = std::move(start->unreadableArguments);
    s_start = {std::move(start->session), std::move(start->taken), std::move(start->hiddenEnd)};
    // The toolkit takes the id out of the environment as it starts.
    if ( const char* id = std::getenv("DESKTOP_STARTUP_ID") )
        KeepStartupId(id);
    else if ( const char* token = std::getenv("XDG_ACTIVATION_TOKEN") )
        KeepStartupId(token);
    return wxEntry(argc, argv);
}
