#pragma once
// Freed memory handed back to the system at once, for a stage that has just
// let go of large buffers. glibc keeps what a program frees resident in the
// heap of the thread that allocated it, and the heap's own trimming only
// gives back the free space at its very top; when the next stage runs on
// other threads, it touches fresh pages in their heaps while the freed ones
// stay counted, and the peak is the sum of the stages' working sets instead
// of the largest. Elsewhere this does nothing.

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace vantorel::util {

inline void return_freed_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace vantorel::util
