#pragma once

#include <cstddef>
#include <string>

namespace MyUtil
{

/// NG hash of a digest given as 32 hex digits (either case); empty text for any other length.
std::string HexToNGHash(std::string hex);

/// NG hash of a whole file, streamed in 1024-byte blocks.
/// False when the file cannot be opened or a read fails part way; hash is then left alone.
bool GetFileNGHash(const std::string& path, std::wstring& hash);

/// NG hash of exactly these bytes (zero bytes included).
std::wstring GetDataNGHash(const void* bytes, size_t length);

} // namespace MyUtil
