#pragma once

#include <string>
#include <vector>

/// Makes the process hand big freed buffers (a load's read, sort and merge buffers) back
/// to the system at once. Call at start-up, before the first list is loaded.
void ReturnLargeBuffersToSystem();

/// Readies the heap for loading the given list files (missing ones count as empty), in a
/// process that ends once it has worked on them: for large lists it is grown once, ahead, on
/// huge pages, and keeps what is freed. Small lists leave it alone.
void PrepareHeapForLists(const std::vector<std::string>& paths);
