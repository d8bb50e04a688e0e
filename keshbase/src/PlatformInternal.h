// PlatformInternal.h - state shared between the platform library's sources.
//
// The static state of each concern lives in one source file (configuration and output in
// Platform.cpp, the tracker and region stacks in PlatformMemory.cpp, the lock counters in
// PlatformServices.cpp); this header lets the others reach the few pieces they need.
#pragma once

#include <keshbase/Platform.h>

namespace kesh {
namespace internal {

// The active configuration: the four bytes of a PlatformConfig, all zero (tracking off) until
// initialize. A plain record, so that no constructor (and no environment reading) runs at load.
struct ActiveConfig {
  bool memoryTracking;
  unsigned char fenceByte;
  unsigned char allocFillByte;
  unsigned char freeFillByte;
};
extern ActiveConfig g_activeConfig;

// Memory-log settings from KESH_PLATFORM_CONFIG.
extern bool g_memLogEnabled;
extern unsigned short g_memLogLowest;
extern unsigned short g_memLogHighest;

// Region statistics and region stacks (PlatformMemory.cpp).
void clearRegionStatistics();
void ensureRegionSlot();
void releaseRegionSlot();

// The output stream (Platform.cpp): swapped without closing, for the dumps to a file.
FILE* exchangeOutputStream(FILE* stream);

// Output the platform writes by itself (debug output without an output stream, a diagnosis
// without a handler, the console handler, fence reports): the debugger output (cut to 1023
// characters) and standard error (whole), never standard output, which belongs to the program.
// Returns the bounded formatter's count, negative when the text was cut. (Platform.cpp)
int vprintError(const char* format, va_list args);
int printError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The diagnosis scope (DiagnosisScope.cpp): true when the formatted diagnosis `text` of `format`
// at `level` goes out, false when the open scope holds it back as a repeat beyond the limit.
bool admitDiagnosis(ErrorLevel level, const char* format, const char* text);
// True when the installed handler takes the limited stream (Platform.cpp).
bool handlerTakesLimitedStream();

}  // namespace internal
}  // namespace kesh
