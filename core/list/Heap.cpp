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

namespace
{

constexpr uintptr_t kHugePage = 2u << 20;
// Below the largest mmap threshold glibc accepts, so the blocks come from the heap itself.
constexpr size_t kBlock = 24u << 20;
constexpr int kMmapThreshold = 32 << 20;
// What a load keeps on the heap besides the store, with room to spare.
constexpr uint64_t kHeapPerFileByte = 8;
constexpr uint64_t kLargest = uint64_t(1) << 30;
constexpr uint64_t kSmallest = 16u << 20;

} // namespace

// A large list's comments and the buffers of loading and saving are many small blocks: a
// fresh process takes a page fault for every 4 KiB it fills, and on 2 MiB pages that nearly
// vanishes. The store's own large arrays take huge pages by themselves (BigArray.h).
void PrepareHeapForLists(const std::vector<std::string>& paths)
{
    uint64_t fileBytes = 0;
    for ( const std::string& path : paths )
    {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if ( !error )
            fileBytes += size;
    }
    const uint64_t wanted = std::min(fileBytes * kHeapPerFileByte, kLargest);
    if ( wanted < kSmallest )
        return;

    // Freed blocks must stay with the heap instead of going back to the system.
    ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
    const auto begin = reinterpret_cast<uintptr_t>(::sbrk(0));
    std::vector<void*> blocks;
    for ( uint64_t taken = 0; taken < wanted; taken += kBlock )
    {
        void* block = std::malloc(kBlock);
        if ( !block )
            break;
        blocks.push_back(block);
    }
    const auto end = reinterpret_cast<uintptr_t>(::sbrk(0));
    for ( auto it = blocks.rbegin(); it != blocks.rend(); ++it )
        std::free(*it);

    // Nothing was touched yet, so the pages are filled as huge pages from the start.
    const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = end & ~(kHugePage - 1);
    if ( last > first )
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
