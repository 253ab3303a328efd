// Heap services on the process heap.
#include "launcher/rt/rt.h"
#include <windows.h>

namespace rt {

// A size of 0 asks for one byte, so null means only failure.
void* malloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }

void* calloc(size_t count, size_t size) {
  // Dividing first keeps count * size from wrapping round to a small block.
  if (size && count > static_cast<size_t>(-1) / size) return nullptr;
  size_t total = count * size;
  return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, total ? total : 1);
}

void* realloc(void* block, size_t size) {
  if (!block) return malloc(size);
  if (!size) {
    free(block);
    return nullptr;
  }
  // On failure the result is null and the old block stays valid, still the caller's.
  return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void free(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace rt
