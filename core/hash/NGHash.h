#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// The NG hash: 26 characters of 0-9 and A-V naming an MD5 digest, as lists and posts write it.
namespace NGHash
{

/// Characters in every NG hash.
inline constexpr size_t kLength = 26;

/// The characters a hash is written with, in digit order (five bits each).
inline constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

/// True for a character of kAlphabet; lower case is not one.
constexpr bool IsChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'V');
}

/// IsChar for wide text; full-width forms are not hash characters.
constexpr bool IsChar(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'V');
}

/// True when text is exactly kLength hash characters.
constexpr bool IsHash(std::string_view text)
{
    if ( text.size() != kLength )
        return false;
    // Every character looked at, without a branch each: a list has a million of these.
    bool all = true;
    for ( char c : text )
        all &= IsChar(c);
    return all;
}

/// NG hash of a digest given as 32 hex digits (either case); empty text for any other
/// length or a non-hex character.
std::string HexToNGHash(std::string hex);

/// NG hash of a whole regular file, streamed (the block size does not change the digest).
/// False when the file cannot be opened, is not a regular file or a read fails part way;
/// hash is then left alone.
bool GetFileNGHash(const std::string& path, std::wstring& hash);

/// NG hash of exactly these bytes (zero bytes included); empty only if MD5 is unavailable.
std::wstring GetDataNGHash(const void* bytes, size_t length);

} // namespace NGHash
