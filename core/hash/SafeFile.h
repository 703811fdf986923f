#pragma once

#include <functional>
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

/// Takes the bytes of the file piece by piece; false when a piece could not be written.
using Sink = std::function<bool(std::string_view data)>;
/// Writes the whole file through the sink it is given; false stops the save.
using Producer = std::function<bool(const Sink& write)>;
/// WriteAtomically of data made while it is written, never held whole.
bool WriteAtomically(const std::string& path, const Producer& produce);

/// Why a write failed, from the errno WriteAtomically left, in a few words (UTF-8).
struct Reason
{
    const char* en;
    const char* ja;
};
Reason DescribeError(int error);
/// Why a file could not be read, from the errno the read left (OpenRegularFile's included).
Reason DescribeReadError(int error);

} // namespace SafeFile
