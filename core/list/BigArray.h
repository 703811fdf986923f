#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <vector>

/// Gives arrays of several megabytes memory of their own on huge pages (where the system
/// lets a program ask for them): a list of a million entries fills its arrays with a
/// page fault every 2 MiB instead of every 4 KiB, and gives them back whole when freed.
/// The bytes HugePageAllocator has mapped and not given back, for memory figures.
inline std::atomic<size_t> g_bigArrayBytes{0};

template <class T>
struct HugePageAllocator
{
    using value_type = T;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }

    static constexpr size_t kHugePage = size_t(2) << 20;

    T* allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        if ( bytes < kHugePage )
            return static_cast<T*>(::operator new(bytes));
        // Mapped with a page to spare, so the array can start on a huge page boundary.
        const size_t rounded = Rounded(bytes);
        void* mapped = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if ( mapped == MAP_FAILED )
            throw std::bad_alloc();
        const auto start = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
        if ( aligned > start )
            ::munmap(mapped, aligned - start);
        const uintptr_t end = start + rounded + kHugePage;
        if ( end > aligned + rounded )
            ::munmap(reinterpret_cast<void*>(aligned + rounded), end - aligned - rounded);
        ::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
        g_bigArrayBytes += rounded;
        return reinterpret_cast<T*>(aligned);
    }

    void deallocate(T* p, size_t n) noexcept
    {
        const size_t bytes = n * sizeof(T);
        if ( bytes < kHugePage )
            ::operator delete(p);
        else
        {
            ::munmap(p, Rounded(bytes));
            g_bigArrayBytes -= Rounded(bytes);
        }
    }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static size_t Rounded(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
};

/// A vector for the list's large arrays.
template <class T>
using BigVector = std::vector<T, HugePageAllocator<T>>;
