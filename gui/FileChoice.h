#pragma once

#include <wx/string.h>

#include <vector>

/// What the file dialogs offer and how a chosen name is taken.
namespace FileChoice
{

/// A GTK file pattern for "*.ext" that ignores letter case: "txt" gives "*.[tT][xX][tT]".
wxString AnyCasePattern(const wxString& ext);
/// List files (.txt in any case), then all files.
wxString ListWildcard();
/// jpg, jpeg, gif, png, bmp and tiff, then the other image extensions of an ImageExt
/// alternation ("jpg|webp"), each in any case; then all files.
wxString ImageWildcard(const wxString& imageExt);

/// How a name chosen in the save dialog becomes the list file's name.
enum class SaveName
{
    Ready,    ///< ends in .txt (any case): taken as it is
    AddTxt,   ///< no extension: ".txt" is appended
    OtherExt, ///< another extension: kept only if the user says so
};
SaveName ClassifySaveName(const wxString& path);

/// path moves to the front of recent (once, compared as written); at most limit are kept.
void RememberRecent(std::vector<wxString>& recent, const wxString& path, size_t limit = 9);

} // namespace FileChoice
