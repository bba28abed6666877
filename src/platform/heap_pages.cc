// Large pages for a command's heap. On a virtual machine the first write to each 4 KiB page traps
// to the hypervisor (about 10 µs each on the machine this was measured on, against 0.3 µs a page
// for a 2 MiB page): the status report took 4,700 such traps in a fresh process, 3,900 of them in
// its heaps (most of them built up by its threads), where the same work in a process that had run
// it before took 400; a quarter of its time. The C library backs its heaps with large pages only
// when told so in the environment before the program starts; this asks the kernel for them where
// the heaps lie.
#include "platform/heap_pages.h"

#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARVIC_OTHER_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__) || \
    !defined(__linux__)
#define TARVIC_OTHER_MALLOC 1
#endif

#ifndef TARVIC_OTHER_MALLOC
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif
#endif

namespace tarvic::platform::heap_pages {

#ifdef TARVIC_OTHER_MALLOC

bool supported() { return false; }
Range main_heap() { return {}; }
void use_large_pages() {}
void prepare_thread() {}

#else

namespace {

constexpr std::uintptr_t MIB = 1024 * 1024;
constexpr std::uintptr_t LARGE_PAGE = 2 * MIB;
// The C library reserves each thread's heap (an arena other than the main one) as 64 MiB aligned
// to that size, so a block's heap starts at the block's address rounded down to it.
constexpr std::uintptr_t THREAD_HEAP = 64 * MIB;
// The main heap grows by at least this much at a time, and each heap made for a thread from now on
// starts with this much writable; only what is used is ever touched.
constexpr int PAD = 16 << 20;
// Blocks up to this size come from the heap, with its large pages, rather than from a mapping of
// their own (whose pages would trap one by one again, and whose release would flush the TLB).
constexpr int MMAP_THRESHOLD = 32 << 20;

std::atomic<bool> g_used{false};
std::uintptr_t g_main_begin = 0;

std::uintptr_t address(const void* block) { return reinterpret_cast<std::uintptr_t>(block); }
void* pointer(std::uintptr_t at) { return reinterpret_cast<void*>(at); }

}  // namespace

bool supported() { return true; }

Range main_heap() {
    const std::uintptr_t end = address(::sbrk(0));
    const std::uintptr_t size = mallinfo2().arena;
    return {size <= end ? end - size : end, end};
}

void use_large_pages() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
        (void)mallopt(M_TOP_PAD, PAD);
        // The main heap is grown now, by a block larger than any free space in it, and advised
        // whole: a later growth is a mapping of its own, which this advice does not reach. Freeing
        // the block gives back what lies beyond the pad. (The size counts the threads' heaps too,
        // which can only widen the range: advice reaches what is mapped in it.)
        g_main_begin = main_heap().begin;
        void* volatile block = std::malloc(PAD);  // volatile: the pair is not optimised away
        std::free(block);
        const std::uintptr_t first = (g_main_begin + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
        const std::uintptr_t end = address(::sbrk(0));
        if (end > first) (void)::madvise(pointer(first), end - first, MADV_HUGEPAGE);
        g_used.store(true);
    });
}

void prepare_thread() {
    if (!g_used.load()) return;
    // A thread is given its heap on its first allocation.
    void* volatile block = std::malloc(1);
    const std::uintptr_t at = address(block);
    std::free(block);
    if (at >= g_main_begin && at < address(::sbrk(0))) return;
    const std::uintptr_t heap = at & ~(THREAD_HEAP - 1);
    static std::mutex mutex;
    static std::set<std::uintptr_t> advised;
    {
        const std::lock_guard lock(mutex);
        if (!advised.insert(heap).second) return;
    }
    // Not all of it mapped: not a heap laid out as above.
    if (::madvise(pointer(heap), THREAD_HEAP, MADV_HUGEPAGE) != 0) return;
    // The heap's first large page already holds the small page its header was written to, so the
    // kernel would not put a large one there: it is made one now.
    (void)::madvise(pointer(heap), LARGE_PAGE, MADV_COLLAPSE);
}

#endif

}  // namespace tarvic::platform::heap_pages
