#pragma once

#include "session/ListSession.h"

#include <wx/arrstr.h>
#include <wx/dnd.h>

class NGListCtrl;
class RequestPump;
class NGMenuFrame;

/// Hands each browser request among args to the instance that has its list open, or
/// queues it here; sets the hidden run as the requests' commands ask. The number of
/// arguments that were requests (0: the command line holds list and image files).
int ForwardBrowserRequests(NGListCtrl* list, RequestPump& requests, bool& closeWhenDone, const wxArrayString& args);

/// Tells what taking a command line's requests could not do (an owner that never answered)
/// and notes the exit status.
void ShowTaken(NGListCtrl* list, const ListSession::Taken& taken);

/// The program's exit status after ForwardBrowserRequests: 1 when a request could be neither
/// handed over nor kept (an unusable link folder, an owner that never answered), else 0.
int BrowserRequestExitStatus();

/// Tells that the files at paths could not be opened (unreadable, or no list), each with
/// its reason when reasons gives one.
void SayNotOpened(NGListCtrl* list, const wxArrayString& paths, const wxArrayString& reasons = {});

/// A request kept by this process failed: the program ends with status 1.
void NoteRequestFailed();

/// Opens (a single file into a list with no file and no changes) or merges the list
/// files (*.txt) among paths. False when the one file is open in another instance.
/// The number of files loaded.
int OpenListFiles(NGListCtrl* list, const RequestPump& requests, const wxArrayString& paths);

/// Started on one list file that another instance has open, with nothing else to open: asks
/// that instance to bring its window forward, waiting a little for one that shows none yet (a
/// hidden run that ends soon). True when it does, and this start has nothing to show; false
/// leaves the file to be opened as always (refused while it has its owner).
bool RaiseOwnerInstead(NGListCtrl* list, const RequestPump& requests, const wxArrayString& args);

/// Registers the image files among paths (names ending in an ImageExt extension).
/// The number of files registered.
int RegisterImageFiles(NGListCtrl* list, const wxArrayString& paths);

/// Files dropped anywhere on the main window, over the list included.
class NGDnDFile : public wxFileDropTarget
{
public:
    NGDnDFile(NGListCtrl* list, const RequestPump& requests) : m_list(list), m_requests(requests) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

private:
    NGListCtrl* m_list;
    const RequestPump& m_requests;
};
