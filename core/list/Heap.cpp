#include "list/Heap.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

void ReturnLargeBuffersToSystem()
{
    // glibc raises its mmap threshold to the size of each mapped block freed, so after one
    // load every big buffer lives in the heap and stays resident once freed. A fixed
    // threshold keeps such buffers mapped on their own.
    constexpr int kThreshold = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, kThreshold);
    // glibc's own default, again after PrepareHeapForLists kept all that was freed.
    ::mallopt(M_TRIM_THRESHOLD, kThreshold);
}
