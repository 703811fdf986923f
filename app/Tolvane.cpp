#include "app/CommandLine.h"
#include "app/NGMenuFrame.h"
#include "list/Heap.h"

#include "resources/TolvaneIcon.xpm"

#include <wx/app.h>
#include <wx/icon.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <langinfo.h>

/// The application object: builds the main window and makes it the top window.
class Tolvane : public wxApp
{
public:
    bool OnInit() override
    {
        auto* frame = new NGMenuFrame(L"Tolvane", argv.GetArguments());
        frame->SetIcon(wxIcon(TolvaneIcon_xpm));
        SetTopWindow(frame);
        return true;
    }

    int OnRun() override
    {
        const int status = wxApp::OnRun();
        return status != 0 ? status : BrowserRequestExitStatus();
    }
};

wxIMPLEMENT_APP_NO_MAIN(Tolvane);

int main(int argc, char** argv)
{
    // Paths and requests on the command line are UTF-8 whatever locale we were
    // started in; a plain "C" locale would turn every non-ASCII argument into nothing.
    std::setlocale(LC_ALL, "");
    if ( std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0 )
        std::setlocale(LC_CTYPE, "C.UTF-8");
    ReturnLargeBuffersToSystem();
    // A save past the file-size limit must fail with EFBIG and be reported, not end
    // the program with the unsaved list.
    std::signal(SIGXFSZ, SIG_IGN);
    return wxEntry(argc, argv);
}
