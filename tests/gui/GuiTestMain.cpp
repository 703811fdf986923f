// A GoogleTest main that starts the toolkit without an application loop, so tests can
// build frames and lists under Xvfb. A failed assert fails the running test.
#include "tests/gui/GuiTest.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

wxIMPLEMENT_APP_NO_MAIN(wxApp);

namespace
{

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "wx assert: " << cond.utf8_string() << " " << msg.utf8_string() << " in " << func.utf8_string()
                  << " at " << file.utf8_string() << ":" << line;
}

} // namespace

void PumpEvents(int milliseconds)
{
    const wxLongLong until = wxGetLocalTimeMillis() + milliseconds;
    do
    {
        wxTheApp->ProcessPendingEvents();
        while ( wxTheApp->Pending() )
            wxTheApp->Dispatch();
        wxTheApp->ProcessIdle();
        wxMilliSleep(5);
    } while ( wxGetLocalTimeMillis() < until );
}

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C.UTF-8");
    ::testing::InitGoogleTest(&argc, argv);
    if ( !wxEntryStart(argc, argv) )
    {
        fprintf(stderr, "cannot start the toolkit (no display?)\n");
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    wxLog::EnableLogging(false);
    int result = 0;
    {
        // Pending() and Dispatch() need an active loop; the tests drive this one.
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        result = RUN_ALL_TESTS();
    }
    wxEntryCleanup();
    return result;
}
