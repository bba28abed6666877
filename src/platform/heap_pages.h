// Large (2 MiB) pages for the heap of a short command that builds up tens of MiB on several
// threads, where the first write to each small page would trap (see heap_pages.cc).
#pragma once

#include <cstdint>
#include <thread>
#include <utility>

namespace tarvic::platform::heap_pages {

// Whether malloc is the C library's, whose heaps the calls below advise (not in sanitizer builds,
// nor off Linux).
bool supported();

// Where the main heap lies now, [begin, end); empty where not supported. Counts the threads' heaps
// in its size too, so once threads have allocated it can reach below the main heap's start.
struct Range {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};
Range main_heap();

// Asks for large pages for the main heap and for the heap of every thread prepared from now on.
// For commands that end soon after: what they leave free stays in the heap until they exit.
// Nothing happens where it is not supported.
void use_large_pages();

// Where use_large_pages has been called: advises the heap the calling thread allocates from, once
// per heap. Otherwise nothing.
void prepare_thread();

// A thread that prepares its heap, then runs WORK.
template <class Work>
std::thread start_thread(Work&& work) {
    return std::thread([work = std::forward<Work>(work)]() mutable {
        prepare_thread();
        work();
    });
}

}  // namespace tarvic::platform::heap_pages
