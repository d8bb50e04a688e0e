// MemoryLog.h - the memory log: the call stack of every logged allocation and release in a
// binary file beside the program, and the allocation stacks of leaked blocks in a text report.
//
// The tracker captures the stack before it takes the global lock (capture) and appends the
// record while it holds it (record), so records of one block keep their order while the lock is
// held only for the copy into the log's buffer. The buffer goes to the file when it is full, at
// halt (every fatal diagnosis), on a crash signal and at exit. The log takes a second lock of
// its own, always after the global one.
//
// File names: the program's path (or KESH_MEMLOG_PATH when set) + ".MEM_LOG.bin" for the log,
// + ".memleak.TXT" for the report. The layout is in MemoryLogReader.h and docs/memory-log.md.
// Tracking builds only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PlatformInternal.h"

namespace kesh {
namespace internal {

class MemoryLog {
 public:
  // Frames kept per record, innermost first; deeper stacks lose their outermost frames.
  static const int kMaxFrames = 128;
  struct Stack {
    int count;
    void* frames[kMaxFrames];
  };

  // Whether blocks of `region` are logged (the switch and range of KESH_PLATFORM_CONFIG).
  static bool covers(unsigned short region) {
    return g_memLogEnabled && g_memLogLowest <= region && region <= g_memLogHighest;
  }
  static bool coversAll() { return g_memLogLowest == 0 && g_memLogHighest == 0xFFFF; }

  // Captures the calling thread's stack. Call without the global lock held by the tracker; the
  // first call sets the log up and writes the set-up lines to the debugger output.
  static void capture(Stack& stack);
  // Appends one record: kind 2 to 5 of MemoryLogFormat. Call under the global lock.
  static void record(unsigned kind, uint32_t serial, const void* address, uint32_t size, uint16_t region,
                     const Stack& stack);
  // Writes the buffered records to the file. Waits a bounded time for the log's lock, so that it
  // is safe on the way to halt.
  static void flush();

  // A leak report: beginReport reads the log once and indexes the allocation records of the
  // given serials; reportLeak writes the allocation line and the symbol lines of one block to the
  // report file and the debugger output; endReport closes the report. Under the global lock.
  static void beginReport(const uint32_t* serials, size_t count);
  static void reportLeak(uint32_t serial, const void* address, uint32_t size);
  static void endReport();
};

}  // namespace internal
}  // namespace kesh
