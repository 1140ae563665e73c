#include "util/heap.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace util {

void KeepFreedMemory() {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB come from the heap (glibc's largest fixed threshold), the heap
  // grows 64 MiB at a time, and only more than 256 MiB free at its top goes back.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace util
