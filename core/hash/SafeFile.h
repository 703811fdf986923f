#pragma once

#include <string>
#include <string_view>

namespace SafeFile
{

/// Replaces the file at path with data: written to a temporary file in the same folder,
/// flushed to disk, then renamed over the target. A symbolic link is followed, so the
/// link stays and its target is replaced; an existing file's mode is kept.
/// A file whose mode forbids the user to write it is refused as an editor refuses it
/// (for root, who may write anything, a file without any write bit). Before writing,
/// temporary files that earlier saves of the same file left when they were cut short
/// are removed. On any failure the old file is untouched, the temporary file is removed,
/// false is returned and errno tells why.
bool WriteAtomically(const std::string& path, std::string_view data);

/// Why a write failed, from the errno WriteAtomically left, in a few words (UTF-8).
struct Reason
{
    const char* en;
    const char* ja;
};
Reason DescribeError(int error);

} // namespace SafeFile
