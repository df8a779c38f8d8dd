// Growing the main heap in one step, backed by large pages, for a process
// that is about to build a large structure in memory once and exit (the
// command-line search loads a whole index of several hundred thousand
// small objects). Each first touch of a new 4 KiB heap page is a fault, and
// on a virtual machine a fault is costly: about 30,000 of them were a third
// of such a run. One 2 MiB page takes the place of 512.
//
//   platform::allowLargeHeapGrowth();                  // at the program's start
//   platform::growHeapWithLargePages(expectedBytes);   // before the load
//
// Only the main thread's heap grows this way. From then on, memory freed at
// the heap's top is kept up to `bytes` instead of being given back, so this
// is for short-lived programs only: they allow it at their start, and in
// any other process (the application, tests) the growth does nothing.
// Where the kernel has no transparent huge pages, or the heap cannot grow
// by `brk`, it does nothing but the padding. Not under the address
// sanitizer, whose allocator is its own.
//
// Thread-safety: call it on the main thread before other threads allocate.
#pragma once

#include <cstdint>

namespace orvix::platform {

// Lets growHeapWithLargePages act in this process.
void allowLargeHeapGrowth();
// Answers whether a region of the heap was marked for large pages.
bool growHeapWithLargePages(uint64_t bytes);

}  // namespace orvix::platform
