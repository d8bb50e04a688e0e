// MemoryLogPlugin.cpp - a module the memory-log tests load at run time, after the log was
// created: it allocates a block through the platform from a function of its own.
#include <keshbase/Platform.h>

extern "C" __attribute__((visibility("default"), noinline)) void* memoryLogPluginAllocate() {
  void* p = kesh::Platform::malloc(55);
  asm volatile("" : : "r"(p) : "memory");  // no tail call: this frame stays on the stack
  return p;
}
