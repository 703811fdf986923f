#pragma once

#include <cstddef>
#include <string>

namespace MyUtil
{

/// NG hash of a digest given as 32 hex digits (either case); empty text for any other
/// length or a non-hex character.
std::string HexToNGHash(std::string hex);

/// NG hash of a whole regular file, streamed (the block size does not change the digest).
/// False when the file cannot be opened, is not a regular file or a read fails part way;
/// hash is then left alone.
bool GetFileNGHash(const std::string& path, std::wstring& hash);

/// NG hash of exactly these bytes (zero bytes included); empty only if MD5 is unavailable.
std::wstring GetDataNGHash(const void* bytes, size_t length);

} // namespace MyUtil
