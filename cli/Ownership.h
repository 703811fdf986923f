#pragma once

#include <string>

/// The companion writes a list only as its owner: a window or a hidden run of Tolvane that has
/// the list open keeps it to itself (the link's lock), and so does the companion while it writes.
namespace Cli
{

enum class Ownership
{
    Owned,     ///< this process holds the list until it ends
    Elsewhere, ///< a running Tolvane (or another companion) has it
    Failed,    ///< there is no telling; reported
};

/// Takes the list at path (as given) for the rest of the process, without waiting. Failed after
/// reporting why: the link folder cannot be used safely, so an owner could not be seen.
Ownership TakeList(const std::string& path);

/// Reports that the list at path is open elsewhere, naming its owner when it can, and returns
/// the failure status: the file stays as it was.
int RefuseList(const std::string& path);

/// TakeList, refusing when the list is open elsewhere; false after reporting why.
bool OwnList(const std::string& path);

} // namespace Cli
