#pragma once

#include "net/HttpFetch.h"

#include <wx/string.h>

/// What the harvests remember between runs (the settings file keeps it) and how long their
/// fetches may wait. The window holds it; the list view reads and updates it.
struct HarvestSettings
{
    /// Where the next harvest of NG entries, and of images, continues.
    wxString hashThreadUrl;
    wxString imageThreadUrl;
    /// The image file extensions, "jpg|png" style.
    wxString imageExt;
    /// The fetches' bound on waiting for the server; their dialogs' Cancel bounds the rest.
    /// Tests shorten the wait.
    Http::FetchLimits fetchLimits;
};
