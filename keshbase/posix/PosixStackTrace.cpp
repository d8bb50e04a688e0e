// PosixStackTrace.cpp - stack capture with libunwind's local-only unwinder.
//
// libunwind walks the calling thread's own stack from the unwind tables of each module and keeps
// what it learned about each instruction address in a cache; with a cache per thread a capture
// takes no lock. Only the unwinder's own names (unw_*) are used: the generic unwinding names it
// also exports are left to the compiler's runtime (libgcc_s), which C++ exceptions keep using.
#if KESH_TRACKING
#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include "../src/SystemLayer.h"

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
  if (count > 0) return count;
  // The cached walk gave nothing: step frame by frame from a fresh context.
  unw_context_t context;
  unw_cursor_t cursor;
  if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0) return 0;
  count = 0;
  do {
    unw_word_t ip = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
    frames[count++] = reinterpret_cast<void*>(ip);
  } while (count < capacity && unw_step(&cursor) > 0);
  return count;
}

}  // namespace sys
}  // namespace kesh
#endif
