#pragma once

#include <string>
#include <string_view>

/// List files, dat files and pasted text are CP932 (Windows Shift_JIS), whatever
/// the system locale says. These conversions never fail as a whole.
namespace CodePage
{

/// Decodes CP932 bytes as Windows does (0x80, 0xA0 and 0xFD..0xFF are U+0080 and
/// U+F8F0..U+F8F3, and encode back); every invalid byte sequence becomes U+FFFD.
std::wstring DecodeCp932(std::string_view bytes);
/// The same into text, whose room is kept: for readers that take many texts one by one.
void DecodeCp932(std::string_view bytes, std::wstring& text);

/// Encodes to CP932; a character CP932 cannot represent becomes "?" and the rest is kept.
std::string EncodeCp932(std::wstring_view text);

/// Same as EncodeCp932, appending to out (saves a copy per line when building a file).
void AppendCp932(std::string& out, std::wstring_view text);

/// UTF-8 conversions for paths, requests, settings and addresses (invalid input becomes U+FFFD).
std::wstring DecodeUtf8(std::string_view bytes);
std::string EncodeUtf8(std::wstring_view text);

} // namespace CodePage
