#pragma once

#include <string>
#include <vector>

namespace Cli
{

/// Readies the heap for loading the given list files (missing ones count as empty):
/// for large lists it is grown once, ahead, on huge pages. Small lists leave it alone.
void PrepareHeapForLists(const std::vector<std::string>& paths);

} // namespace Cli
