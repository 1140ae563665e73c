#pragma once

namespace util {

// Keeps memory the program frees for its next allocations, up to a bound, instead of
// giving it back to the kernel at once: the large blocks of a long operation (page
// caches, columns, sort buffers) are freed and taken again many times, and memory new
// to the process costs a page fault and a zeroing per page. Call first thing in main.
void KeepFreedMemory();

}  // namespace util
