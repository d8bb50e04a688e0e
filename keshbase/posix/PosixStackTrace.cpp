// PosixStackTrace.cpp - stack capture with libunwind's local-only unwinder.
//
// libunwind walks the calling thread's own stack from the unwind tables of each module and keeps
// what it learned about each instruction address in a cache; with a cache per thread a capture
// takes no lock. Only the unwinder's own names (unw_*) are used: the generic unwinding names it
// also exports are left to the compiler's runtime (libgcc_s), which C++ exceptions keep using.
#if KESH_TRACKING
#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include "PosixLayer.h"

namespace kesh {
namespace sys {

bool stackCaptureSetUp() {
  unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_PER_THREAD);
  void* frames[4];
  return unw_backtrace(frames, 4) > 0;
}

int captureStack(void** frames, int capacity) {
  if (capacity <= 0) return 0;
  int count = unw_backtrace(frames, capacity);
  return count > 0 ? count : 0;
}

}  // namespace sys
}  // namespace kesh
#endif
