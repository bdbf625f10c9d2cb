#pragma once

#include <cstdint>

// Heap calls counted by the allocation benchmarks.
struct AllocCount {
  uint64_t calls = 0;  // malloc, calloc, realloc and the aligned forms (operator new lands in these)
  uint64_t bytes = 0;  // bytes asked for
};

inline AllocCount operator-(AllocCount a, AllocCount b) { return {a.calls - b.calls, a.bytes - b.bytes}; }

// Exported by the counted copy of the library: every heap call made by the
// library's own code (its libstdc++ is linked in, so string and vector growth
// counts too), whatever thread made it.
using LibraryAllocationsFn = AllocCount (*)();
inline constexpr const char* kLibraryAllocationsSymbol = "cw_bench_library_allocations";

// The allocation benchmark binary replaces malloc and friends for the whole
// process; these count the calls made on the calling thread while counting is
// on: the library's and those the JVM makes on its behalf (string and array pins).
void SetThreadAllocCounting(bool on);
AllocCount ThreadAllocations();
