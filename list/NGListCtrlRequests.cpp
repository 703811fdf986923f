// Carrying out browser requests queued over the link or from the command line.
#include "list/NGListCtrl.h"

#include "app/Prompts.h"
#include "hash/CodePage.h"
#include "link/RequestSyntax.h"

#include <wx/msgdlg.h>

bool NGListCtrl::ProcessRequests()
{
    if ( !m_requests.TryBeginBusy() )
        return false;

    // Asks for the count again each time: pokes that arrive during a harvest's
    // progress dialog are carried out in this same loop.
    while ( GetRequestCount() > 0 )
    {
        const wxString text = PopRequest();
        BrowserRequest request;
        if ( !ParseBrowserRequest(text.utf8_string(), request) )
            continue;
        const wxString folder = wxString::FromUTF8(request.folder);
        const wxString target = wxString::FromUTF8(request.target);

        if ( m_listPath.empty() )
        {
            StopFileWatch();
            const wxString listFile = folder + L"NGFiles.txt";
            SetListPath(listFile);
            if ( !LoadListFile(listFile).opened )
            {
                const wxString text = wxString::Format(L"%s\nファイルが開けません", listFile);
                if ( m_prompts )
                    m_prompts->Message(text, L"エラー", wxOK | wxICON_ERROR, nullptr);
                else
                    wxMessageBox(text, L"エラー", wxOK | wxICON_ERROR);
                ClearListPath();
                continue;
            }
            AutoSizeColumns();
            StartFileWatch();
        }

        DeselectAllItems();
        const RequestAction action = RequestActionOf(request.command);
        if ( action == RequestAction::None )
            continue;
        if ( request.kind == "hash" )
            ApplyDatFile(target, request.rest, action);
        else if ( request.kind == "image" )
            ApplyDatFileImages(target, request.rest, action);
    }

    m_requests.EndBusy();
    m_viewChanged = true;
    return true;
}
