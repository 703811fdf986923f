#pragma once

#include <string>
#include <string_view>

namespace SafeFile
{

/// Replaces the file at path with data: written to a temporary file in the same folder,
/// flushed to disk, then renamed over the target. A symbolic link is followed, so the
/// link stays and its target is replaced; an existing file's mode is kept.
/// On any failure the old file is untouched, the temporary file is removed, and false is returned.
bool WriteAtomically(const std::string& path, std::string_view data);

} // namespace SafeFile
