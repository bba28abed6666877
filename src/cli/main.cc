// Program entry: parse the command line, route the command, exit.
#include "cli/app.h"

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

int main(int argc, char** argv) { return tarvic::cli::run_program(argc, argv); }
