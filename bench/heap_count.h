// Live heap bytes of the whole process: every operator new and delete counted, with the peak
// since the last ResetPeak. Include it in exactly one source file of a benchmark program (it
// replaces the global allocation functions).
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace rkbench {

inline std::atomic<std::int64_t> g_liveHeap{0};
inline std::atomic<std::int64_t> g_peakHeap{0};

inline std::int64_t LiveHeap() {
    return g_liveHeap.load();
}
inline std::int64_t PeakHeap() {
    return g_peakHeap.load();
}
inline void ResetPeakHeap() {
    g_peakHeap.store(g_liveHeap.load());
}

inline void* CountedAlloc(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
    const std::int64_t now = g_liveHeap.fetch_add(size) + size;
    std::int64_t peak = g_peakHeap.load();
    while (now > peak && !g_peakHeap.compare_exchange_weak(peak, now)) {
    }
    return p;
}

// Not inlined: where the delete operators are inlined next to a `new`, GCC would otherwise see
// that `new`'s pointer reach free() and warn.
[[gnu::noinline]] inline void CountedFree(void* p) {
    if (p != nullptr) {
        g_liveHeap.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
        std::free(p);
    }
}

}  // namespace rkbench

void* operator new(std::size_t n) {
    return rkbench::CountedAlloc(n);
}
void* operator new[](std::size_t n) {
    return rkbench::CountedAlloc(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return rkbench::CountedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return rkbench::CountedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    rkbench::CountedFree(p);
}
void operator delete[](void* p) noexcept {
    rkbench::CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
    rkbench::CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    rkbench::CountedFree(p);
}
