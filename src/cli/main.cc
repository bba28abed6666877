// Program entry: parse the command line, route the command, exit.
#include "cli/app.h"

#ifdef TARVIC_MAP_AT_START
#include <link.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "platform/heap_pages.h"
#endif

#ifdef TARVIC_RELRO_GAPS
// What a start pays the most for on a virtual machine is dropping single pages from the TLB: each
// such invalidation traps to the hypervisor (60 µs each on the machine this was measured on, where
// a whole start takes 8 ms). The release program is position-independent, so the loader writes its
// relocated data, then makes it read-only; the kernel drops each changed page alone while they span
// at most 33 pages (the program's span 31: 1.9 ms), and flushes the whole TLB once from 34 on. And
// a page the loader reads before it writes it was mapped read-only by the read, together with its
// neighbours within 64 KiB, so each of those is copied and invalidated again on its first write:
// reading the dynamic section mapped the relocated pages around it (15 of them).
// Two gaps of 16 untouched pages, before the dynamic section and after the global offset table
// (relro_gaps.ld places them), keep any other written page out of reach of that read and widen the
// read-only span past 33 pages; binding every symbol at start (-z now) keeps the loader from
// reading a table entry before writing it. They cost file space only: no gap page is read.
[[gnu::used,
  gnu::section(".tarvic.relro_gap_before")]] static const char relro_gap_before[16 * 4096] = {};
[[gnu::used,
  gnu::section(".tarvic.relro_gap_after")]] static const char relro_gap_after[16 * 4096] = {};
#endif

#ifdef TARVIC_MAP_AT_START
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#define MADV_POPULATE_WRITE 23
#endif
// On a virtual machine a start pays dearly for each page fault: the first run of a page of code
// traps, the kernel maps the code around it (64 KiB) and the hypervisor is entered as well, 20 to
// 80 µs each on the machine this was measured on (where `artifact get` took 40 of them in the
// program's code and 15 in the C library's). Mapping the code in one call before anything runs
// costs about 0.3 µs a page: the program's code that the short commands run, which the link
// gathers between these two symbols (hot_text.ld), and the code of the libraries loaded with it.
// A kernel without the call (before 5.14) refuses it, and the pages are mapped on first use.
extern "C" [[gnu::visibility("hidden")]] const char tarvic_hot_text_start[];
extern "C" [[gnu::visibility("hidden")]] const char tarvic_hot_text_end[];

namespace {

constexpr std::uintptr_t PAGE = 4096;

void map_now(std::uintptr_t begin, std::uintptr_t end, int advice = MADV_POPULATE_READ) {
    begin &= ~(PAGE - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

// The code segments of each library (the program itself, with no name, and the vDSO, which
// has no file, are left out).
int map_library_code(dl_phdr_info* info, std::size_t, void*) {
    const char* name = info->dlpi_name;
    if (name == nullptr || name[0] != '/') return 0;
    for (int k = 0; k < info->dlpi_phnum; ++k) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[k];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        map_now(begin, begin + segment.p_memsz);
    }
    return 0;
}

void map_code(int, char**, char**) {
    map_now(reinterpret_cast<std::uintptr_t>(tarvic_hot_text_start),
            reinterpret_cast<std::uintptr_t>(tarvic_hot_text_end));
    dl_iterate_phdr(map_library_code, nullptr);
}

// Run before the static constructors, which already run some of that code.
[[gnu::used, gnu::section(".preinit_array")]] void (*const map_code_first)(int, char**,
                                                                           char**) = map_code;

// The same holds for the first write to a page of memory, which costs even more. The heap that
// the static constructors made the allocator take from the system (132 KiB) is where the
// allocations of a short command land: writing all its pages in one call costs about 1 µs a page,
// against a trap for each page a command first writes (15 of them for `artifact get`).
void map_heap() {
    const auto heap = tarvic::platform::heap_pages::main_heap();
    map_now(heap.begin, heap.end, MADV_POPULATE_WRITE);
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef TARVIC_MAP_AT_START
    map_heap();
#endif
    return tarvic::cli::run_program(argc, argv);
}
