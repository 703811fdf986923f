#pragma once

#include <string>
#include <string_view>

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

/// The text of a settings file: UTF-8, or UTF-16 or UTF-32 in either byte order when a
/// byte-order mark says so (any mark is dropped). clean becomes false when some bytes form
/// no character (each such place becomes U+FFFD) or the text holds a NUL.
std::wstring DecodeSettingsFile(std::string_view bytes, bool& clean);

} // namespace Settings
