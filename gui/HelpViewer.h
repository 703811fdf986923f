#pragma once

#include <wx/string.h>

#include <functional>

/// Opens path with the desktop's viewer for its type (xdg-open) and returns at once.
/// noViewer runs on the GUI thread, now or when the opener ends, when there is no opener
/// on PATH or it found no program for the file; it is never run after the opener succeeded.
void OpenInViewer(const wxString& path, std::function<void()> noViewer);
