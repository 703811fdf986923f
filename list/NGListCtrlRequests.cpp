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

        if ( m_doc.GetPath().empty() )
        {
            // The file joins what the list holds: a new list's unsaved entries stay.
            const bool wasModified = m_doc.IsModified();
            const wxString listFile = folder + L"NGFiles.txt";
            m_doc.StopFileWatch();
            SetListPath(listFile);
            const Loaded loaded = LoadListFile(listFile);
            if ( loaded.opened && !wasModified )
            {
                m_doc.ClearHistory();
                m_doc.MarkSaved();
                if ( loaded.rewritten )
                    m_doc.MarkModified();
            }
            m_doc.StartFileWatch();
            if ( !loaded.opened )
            {
                const wxString text = wxString::Format(L"%s\nファイルが開けません", listFile);
                if ( m_prompts )
                    m_prompts->Message(text, L"エラー", wxOK | wxICON_ERROR, nullptr);
                else
                    wxMessageBox(text, L"エラー", wxOK | wxICON_ERROR);
                m_doc.StopFileWatch();
                ClearListPath();
                continue;
            }
            AutoSizeColumns();
        }

        const int mode = RequestMode(request.command);
        if ( mode == 0 )
        {
            DeselectAllItems();
            continue;
        }
        // Each request the window carries out can be undone on its own.
        Step step(*this, L"専ブラからの要求");
        DeselectAllItems();
        if ( request.kind == "hash" )
            ApplyDatFile(target, request.rest, mode);
        else if ( request.kind == "image" )
            ApplyDatFileImages(target, request.rest, mode);
    }

    m_requests.EndBusy();
    m_viewChanged = true;
    return true;
}
