// Platform.h - kesh::Platform, the static service class of the platform library.
//
// Every service of keshbase is a static member of kesh::Platform: start-up configuration,
// diagnosis and debug output, memory with an allocation tracker, the global lock, time, file
// and string services. The object library derives its root class from it, so every class of the
// kit inherits the class-scoped operator new / delete below and calls the services unqualified.
//
// The header changes with the build configuration (see the generated <keshbase/Configuration.h>):
//   KESH_TRACKING  tracker, debug levels, traces and lock counters exist (debug and tracking release);
//   KESH_DEBUG     KESH_ASSERT checks its expression (debug build only).
// In the plain release build the forms of malloc / new taking file, line and comment do not
// exist; code that wants to label its allocations in every build uses KESH_MALLOC and KESH_NEW.
#pragma once

#include <keshbase/Export.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kesh {

// Severity of a diagnosis. A fatal diagnosis always ends in Platform::halt.
enum ErrorLevel { kFATAL = 0, kERROR = 1, kWARNING = 2, kINFO = 3 };

// Categories of debug output, one bit each; diprintf prints when its category is switched on.
enum DebugInfo {
  kDEBUG_INFO_MEMORY = 1,      // one line per tracked allocation, release and reallocation
  kDEBUG_INFO_NEW_DELETE = 2,  // one line per platform operator new / delete
  kDEBUG_INFO_LOCK = 4         // one line per lock, try-lock and unlock of the global lock
};
inline DebugInfo operator|(DebugInfo a, DebugInfo b) {
  return static_cast<DebugInfo>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// Receiver of diagnoses: the fully formatted message at its level.
typedef void (*DiagnosisHandler)(ErrorLevel level, const char* message);

// Start-up configuration: four one-byte settings, copied bytewise.
// The first construction in the process also applies the environment variable
// KESH_PLATFORM_CONFIG ("fence,allocfill,freefill[,memlog[=lo-hi]]", hexadecimal);
// later constructions hold the plain defaults.
class KESH_API PlatformConfig {
 public:
  PlatformConfig();

  bool memoryTracking;          // true: allocations go through the tracker
  unsigned char fenceByte;      // every byte of the two 16-byte guard fences
  unsigned char allocFillByte;  // written over the user bytes of a new tracked block
  unsigned char freeFillByte;   // written over the user bytes of a tracked block as it is freed
};
static_assert(sizeof(PlatformConfig) == 4, "PlatformConfig is four bytes");

class KESH_API Platform {
 public:
  // Special debug checks, one bit each.
  enum DebugFeature {
    kCHECK_ZERO_SIZE = 1,  // malloc, memalign and realloc assert "size > 0"
    kNO_FENCE_CHECK = 2    // fence validation is skipped everywhere
  };

  // Statistics of one region group (region / 256): bytes and blocks in use.
  struct MemInfo {
    unsigned int allocSize;
    unsigned int allocCount;
  };

  // Read-only view of a tracked block handed to callbacks.
  struct DebugMemTag {
    unsigned int serial;
    void* address;  // user pointer
    unsigned int size;
    unsigned short region;
    const char* file;  // or null
    int line;
    const char* comment;  // or null
  };
  typedef void (*MemTrackerCallback)(const DebugMemTag& tag);

  // ---- start-up and shut-down ----------------------------------------------------------------
  // Copies the configuration (null: keep the active one) and clears the region statistics.
  static void initialize(const PlatformConfig* config);
  // Reports leaks (as dumpTracker with no file) and unbalanced locking, releases the calling
  // thread's region stack.
  static void terminate();

  // ---- debug level, categories and features --------------------------------------------------
  static void setDebugLevel(int level);
  static int getDebugLevel();
  static void setDebugInfo(DebugInfo bits, bool on);
  static bool getDebugInfo(DebugInfo bits);  // true when any of the bits is on
  static void setSpecialDebugState(DebugFeature bits, bool on);
  static bool getSpecialDebugState(DebugFeature bits);

  // Settings of the memory log read from KESH_PLATFORM_CONFIG (the log itself is not written yet).
  static bool isMemoryLogEnabled();
  static void getMemoryLogRange(unsigned short& lowest, unsigned short& highest);

  // ---- output ----------------------------------------------------------------------------------
  // Printed when level <= debug level; to the output stream when set, else to the debugger
  // output (cut to 1023 characters) and standard error (whole): never to standard output.
  static int dprintf(int level, const char* format, ...) KESH_PRINTF_FORMAT(2, 3);
  // Printed when a bit of `bits` is switched on; otherwise as dprintf.
  static int diprintf(DebugInfo bits, const char* format, ...) KESH_PRINTF_FORMAT(2, 3);
  // What a program asks to print: as vprintf, whatever the output stream and the debug level.
  static int printf(const char* format, ...) KESH_PRINTF_FORMAT(1, 2);
  // Debugger output (cut to 1023 characters) and standard output (whole). Returns the bounded
  // formatter's count, negative when the text was cut.
  static int vprintf(const char* format, va_list args) KESH_PRINTF_FORMAT(1, 0);
  static int vfprintf(FILE* stream, const char* format, va_list args) KESH_PRINTF_FORMAT(2, 0);
  // The C library's formatting into the caller's buffer, which must be large enough.
  static int sprintf(char* buffer, const char* format, ...) KESH_PRINTF_FORMAT(2, 3);
  static int vsprintf(char* buffer, const char* format, va_list args) KESH_PRINTF_FORMAT(2, 0);
  // Takes ownership of `stream` (may be null); the stream set before is closed.
  static void setOutputStream(FILE* stream);

  // ---- diagnosis -------------------------------------------------------------------------------
  // Formats the message (cut to 1023 characters) and hands it to the handler, or, when none is
  // set, prints it to the debugger output and standard error as one line (a line feed added when
  // the text has none). kFATAL then halts. Within a DiagnosisScope, repeats of one pattern beyond the repeat limit are held back from
  // the handlers that take the limited stream (keshbase/DiagnosisScope.h).
  static void diagnosis(ErrorLevel level, const char* format, ...) KESH_PRINTF_FORMAT(2, 3);
  // Which diagnoses a handler receives: every one, or the stream limited by the open
  // DiagnosisScope.
  enum DiagnosisStream { kDIAGNOSIS_ALL = 0, kDIAGNOSIS_LIMITED = 1 };
  // Returns the previous handler. The kit's own handlers (and null: the output without a
  // handler) receive the limited stream, any other handler every diagnosis.
  static DiagnosisHandler setDiagnosisHandler(DiagnosisHandler handler);
  static DiagnosisHandler setDiagnosisHandler(DiagnosisHandler handler, DiagnosisStream stream);
  // Repeats of one pattern a scope lets through (10 unless changed); 0 switches the limit off.
  // Returns the previous limit.
  static unsigned int setDiagnosisRepeatLimit(unsigned int limit);
  static unsigned int getDiagnosisRepeatLimit();
  // Fatal diagnosis "assert failed : <file>, line <line> : <expression>".
  static int _assert_fail(const char* expression, const char* file, int line);
  // Breaks into the debugger (SIGTRAP); without one the process ends.
  static void halt();

  // ---- memory ----------------------------------------------------------------------------------
  // Tracked when the active configuration says so; otherwise (and always in the plain release
  // build, where they are inline) the raw allocator.
#if KESH_TRACKING
  static void* malloc(unsigned int size);
  static void* memalign(unsigned int alignment, unsigned int size);
  static void* realloc(void* p, unsigned int size);
  static void free(void* p);
  static void* operator new(size_t size);
  static void* operator new[](size_t size);
  static void operator delete(void* p);
  static void operator delete[](void* p);
#else
  static void* malloc(unsigned int size) { return ::malloc(size); }
  static void* memalign(unsigned int alignment, unsigned int size);
  static void* realloc(void* p, unsigned int size) { return ::realloc(p, size); }
  static void free(void* p) { ::free(p); }
  static void* operator new(size_t size) { return ::malloc(size); }
  static void* operator new[](size_t size) { return ::malloc(size); }
  static void operator delete(void* p) { ::free(p); }
  static void operator delete[](void* p) { ::free(p); }
#endif
  static void* operator new(size_t, void* where) { return where; }
  static void* operator new[](size_t, void* where) { return where; }
  static void operator delete(void*, void*) {}
  static void operator delete[](void*, void*) {}

#if KESH_TRACKING
  static void* malloc(unsigned int size, const char* file, int line, const char* comment);
  static void* memalign(unsigned int alignment, unsigned int size, const char* file, int line,
                        const char* comment);
  static void* operator new(size_t size, const char* file, int line, const char* comment);
  static void* operator new[](size_t size, const char* file, int line, const char* comment);
  static void operator delete(void* p, const char* file, int line, const char* comment);
  static void operator delete[](void* p, const char* file, int line, const char* comment);
#endif

  // Tracker counters (0 in the plain release build).
  static unsigned int getAllocSize();         // bytes in use
  static unsigned int getAllocCount();        // blocks in use
  static unsigned int getTotalAllocCount();   // tracked malloc / memalign calls
  static unsigned int getTotalReallocCount(); // tracked realloc calls of a non-null pointer
  static unsigned int getTotalFreeCount();    // tracked free calls of a non-null pointer
  static void getMemInfo(MemInfo& out, unsigned int region);  // statistics of group region / 256

  static void setBreakBySerial(unsigned int serial);  // halt in the allocation receiving `serial`
  static void validateMemoryBlock(void* p);           // fence check of one block; fatal on a hit
  static void checkMemoryBlocks(MemTrackerCallback callback);  // fence check of all blocks
  // Leak report to `path`, or as dprintf at level 1 (the output stream, else standard error).
  static void dumpTracker(const char* path);
  static void dumpTrackerCb(MemTrackerCallback callback);
  static void dumpRegion(unsigned short region, unsigned short mask, const char* path);
  static void dumpRegionCb(MemTrackerCallback callback, unsigned short region, unsigned short mask);
  static MemTrackerCallback setMemTrackerHandler(MemTrackerCallback callback);

#if KESH_TRACKING
  static void setCurrentComment(const char* file, int line, const char* comment);
#else
  static void setCurrentComment(const char* comment);
#endif
  static const char* getCurrentComment();
  static void pushDebugRegion(unsigned short region);
  static unsigned short popDebugRegion();
  static unsigned short getCurrentDebugRegion();

#if KESH_TRACKING
  static MemInfo _memInfo[256];                     // statistics per region group
  static unsigned int _nBreakSerial;                // 0x10000000: no break
  static MemTrackerCallback _pMemTrackerHandler;    // takes over the leak dumps when set
#endif

  // ---- lock ------------------------------------------------------------------------------------
  // One process-wide recursive lock.
  static void lock();
  static bool tryLock();  // never blocks; true when taken (or already held by this thread)
  static void unlock();

  // ---- time --------------------------------------------------------------------------------------
  static void sleep(unsigned int milliseconds);
  static unsigned int getTimeHighPrec();  // microseconds, wrapping at 2^32

  // ---- files -------------------------------------------------------------------------------------
  static FILE* fopen(const char* path, const char* mode);  // null on failure
  static int fclose(FILE* stream);
  static size_t fread(void* buffer, size_t size, size_t count, FILE* stream);
  static size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream);
  static int feof(FILE* stream);
  static int fflush(FILE* stream);
  static int fseek(FILE* stream, long offset, int origin);
  static long ftell(FILE* stream);
  static FILE* freopen(const char* path, const char* mode, FILE* stream);
  static unsigned int getFileSize(const char* path);  // 0 when the file cannot be opened

  // ---- strings and memory ----------------------------------------------------------------------
  static size_t strlen(const char* s);
  static char* strcpy(char* dst, const char* src);
  static char* strncpy(char* dst, const char* src, size_t n);
  static int strcmp(const char* a, const char* b);
  static void* memset(void* dst, int value, size_t n);
  static int atoi(const char* s);
  static void* memcpy(void* dst, const void* src, unsigned int n) {  // fastMemCopy
    return fastMemCopy(dst, src, n);
  }
  // Block copy for large transfers: from 16 MiB on 16-byte vector moves with non-temporal
  // (cache-bypassing) stores on x86-64; smaller blocks, and every block in a portable build,
  // go to the C library's memcpy, which is faster there. Source and destination must not overlap.
  // The hand-off of the smaller blocks is inline, so that a small copy costs no call besides the
  // C library's.
  static void* fastMemCopy(void* dst, const void* src, unsigned int n) {
    return n < kLargeCopy ? ::memcpy(dst, src, n) : _copyLarge(dst, src, n);
  }
  // Where fastMemCopy stops handing blocks to the C library straight away.
  static constexpr unsigned int kLargeCopy = 16u << 20;
  // fastMemCopy of a block of at least kLargeCopy bytes.
  static void* _copyLarge(void* dst, const void* src, unsigned int n);

 private:
  static void initializeMutex();
  static void terminateMutex();
  static void* raw_malloc(size_t size);
  static void* raw_memalign(size_t alignment, size_t size);
  static void* raw_realloc(void* p, size_t size);
  static void raw_free(void* p);

#if KESH_TRACKING
  static int _debugLevel;
  static unsigned int _debugFlags;
  static unsigned int _spDebugState;
#endif
  static DiagnosisHandler _pDiagnosisHandler;
};

// The three diagnosis handlers.
KESH_API void defaultDiagnosisHandler(ErrorLevel level, const char* message);
// "keshPlatform : <LEVEL> : <message>" to the debugger output and standard error (a program's
// standard output is its data), one line per diagnosis: a line feed is added when the message
// does not end with one (a message with line ends of its own is printed as it is).
KESH_API void diagnosisHandlerWin32CUI(ErrorLevel level, const char* message);
// The console handler, then a message box captioned "keshPlatform" (a terminal prompt here).
KESH_API void diagnosisHandlerWin32GUI(ErrorLevel level, const char* message);
// A console handler for programs whose standard output carries data: writes
// "keshPlatform : <LEVEL> : <message>" to standard error in one call, with a line feed added
// when the message does not end with one. Nothing goes to standard output or the debugger output.
KESH_API void diagnosisHandlerStderr(ErrorLevel level, const char* message);

}  // namespace kesh

// Debug assertion: the expression text is what a failure prints.
#if KESH_DEBUG
#define KESH_ASSERT(expr) \
  ((expr) ? (void)0 : (void)::kesh::Platform::_assert_fail(#expr, __FILE__, __LINE__))
#else
#define KESH_ASSERT(expr) ((void)0)
#endif

// Labelled allocations that compile in every configuration: in the plain release build the
// label is dropped.  KESH_NEW("(comment)") T(...) ; KESH_MALLOC(size, "(comment)")
#if KESH_TRACKING
#define KESH_NEW(comment) new (__FILE__, __LINE__, comment)
#define KESH_MALLOC(size, comment) ::kesh::Platform::malloc((size), __FILE__, __LINE__, comment)
#define KESH_MEMALIGN(alignment, size, comment) \
  ::kesh::Platform::memalign((alignment), (size), __FILE__, __LINE__, comment)
#define KESH_SET_CURRENT_COMMENT(comment) \
  ::kesh::Platform::setCurrentComment(__FILE__, __LINE__, comment)
#else
#define KESH_NEW(comment) new
#define KESH_MALLOC(size, comment) ::kesh::Platform::malloc(size)
#define KESH_MEMALIGN(alignment, size, comment) ::kesh::Platform::memalign((alignment), (size))
#define KESH_SET_CURRENT_COMMENT(comment) ::kesh::Platform::setCurrentComment(comment)
#endif
