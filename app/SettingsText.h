#pragma once

#include <string>

/// Default values of the settings that hold text.
namespace Settings
{

/// A read.cgi thread address on a board server, offered before the first harvest.
extern const wchar_t* const kDefaultThreadUrl;
extern const wchar_t* const kDefaultImageExt;

/// The image extension list as an alternation: commas and semicolons become "|",
/// every character that is neither a word character nor "|" is dropped.
/// "jpg, png;gif" gives "jpg|png|gif", ".jpg|*.png" gives "jpg|png".
std::wstring NormalizeImageExt(const std::wstring& value);

} // namespace Settings
