#pragma once

#include <string>
#include <vector>

/// Makes the process hand big freed buffers (a load's read, sort and merge buffers) back
/// to the system at once. Call at start-up, before the first list is loaded.
void ReturnLargeBuffersToSystem();
