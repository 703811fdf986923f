#include "FileChoice.h"

#include <wx/filename.h>

#include <algorithm>

namespace FileChoice
{

namespace
{

const wchar_t* const kAllFiles = L"すべてのファイル (*)|*";

} // namespace

wxString AnyCasePattern(const wxString& ext)
{
    wxString pattern = L"*.";
    for ( wxUniChar c : ext )
    {
        const wxString lower = wxString(c).Lower(), upper = wxString(c).Upper();
        if ( lower == upper )
            pattern += c;
        else
            pattern += L"[" + lower + upper + L"]";
    }
    return pattern;
}

wxString ListWildcard()
{
    // The plain pattern comes first: the dialog takes the first pattern of a filter as
    // the extension it may put on a name.
    return wxString(L"NGFiles.txt (*.txt)|*.txt;") + AnyCasePattern(L"txt") + L"|" + kAllFiles;
}

wxString ImageWildcard(const wxString& imageExt)
{
    // The dialog's own kinds, then whatever else the settings name.
    wxArrayString exts = wxSplit(L"jpg|jpeg|gif|png|bmp|tiff", L'|', L'\0');
    for ( const wxString& ext : wxSplit(imageExt, L'|', L'\0') )
        if ( !ext.empty() && exts.Index(ext, false) == wxNOT_FOUND )
            exts.Add(ext);
    wxString patterns;
    for ( const wxString& ext : exts )
    {
        if ( !patterns.empty() )
            patterns += L";";
        patterns += L"*." + ext + L";" + AnyCasePattern(ext);
    }
    return L"画像ファイル|" + patterns + L"|" + kAllFiles;
}

SaveName ClassifySaveName(const wxString& path)
{
    const wxFileName name(path);
    if ( !name.HasExt() )
        return SaveName::AddTxt;
    return name.GetExt().Lower() == L"txt" ? SaveName::Ready : SaveName::OtherExt;
}

void RememberRecent(std::vector<wxString>& recent, const wxString& path, size_t limit)
{
    if ( path.empty() )
        return;
    recent.erase(std::remove(recent.begin(), recent.end(), path), recent.end());
    recent.insert(recent.begin(), path);
    if ( recent.size() > limit )
        recent.resize(limit);
}

} // namespace FileChoice
