// SystemLayer.h - the operating-system seam of keshbase.
//
// Every call into the operating system made by the platform library goes through the functions
// declared here (and in SystemFileSystem.h); the portable sources beside this header include
// nothing else of the system. A port defines these functions in a folder of its own beside src/
// (posix/ for Linux); a port to another system adds a sibling folder of posix/ with the same
// functions and touches nothing else. All functions are internal to the library (hidden
// visibility).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kesh {
namespace sys {

// ---- the global lock -----------------------------------------------------------------------
// One process-wide recursive lock, usable from the first instruction of the process (it is
// statically initialised) until the process ends.
void globalLockEnter();
// Takes the lock when it is free or already held by the calling thread; never blocks.
bool globalLockTry();
// Releases the lock once; the caller must hold it.
void globalLockLeave();

// ---- thread-local slots --------------------------------------------------------------------
// A slot holds one pointer per thread. When a thread ends, the destructor is called with the
// thread's value if that value is not null.
typedef unsigned int ThreadSlot;
typedef void (*ThreadSlotDestructor)(void* value);
// Returns false when the system has no slot left.
bool threadSlotCreate(ThreadSlot* slot, ThreadSlotDestructor destructor);
// Releases the slot; values still held by other threads are not destroyed.
void threadSlotDelete(ThreadSlot slot);
// The calling thread's value, null when never set.
void* threadSlotGet(ThreadSlot slot);
void threadSlotSet(ThreadSlot slot, void* value);

// ---- time ----------------------------------------------------------------------------------
// A monotonic counter and its frequency in counts per second.
void readCounter(uint64_t* count, uint64_t* frequency);
void sleepMilliseconds(unsigned int milliseconds);

// ---- debugger ------------------------------------------------------------------------------
// Writes `text` to the debugger output: the file named by KESH_DEBUG_OUTPUT ("stderr" for
// standard error), else standard error when a tracer is attached, else nowhere.
void debuggerOutput(const char* text);
// True when the debugger output is standard error itself, so that text meant for both reaches
// standard error once.
bool debuggerOutputIsStandardError();
// Raises SIGTRAP: a debugger stops here; without one the process ends.
void debuggerBreak();

// ---- message box stand-in ------------------------------------------------------------------
enum MessageIcon { kICON_NONE, kICON_STOP, kICON_EXCLAMATION, kICON_INFORMATION };
// Shows `text` under `caption` on the controlling terminal and waits for Enter; without a
// terminal (or with KESH_MESSAGE_BOX=stderr) writes it to standard error and returns at once.
void messageBox(const char* text, const char* caption, MessageIcon icon);

// ---- files ---------------------------------------------------------------------------------
// Size of an existing regular file; false when it cannot be opened or is not a regular file.
bool fileSize(const char* path, uint64_t* size);


#if KESH_TRACKING
// ---- program, modules and raw files (memory log) ---------------------------------------------
// Path of the running program (/proc/self/exe). False when unknown or when it does not fit
// `size` bytes with its terminator.
bool programPath(char* buffer, size_t size);
// Calls `visitor` once for every module mapped into the process, the program first, with the
// module's load bias (what its ELF addresses are moved by) and its file path. Modules without a
// file (the vDSO) are skipped. Returns the number of modules visited. Allocates nothing.
typedef void (*ModuleVisitor)(uint64_t base, const char* path, void* context);
int enumerateModules(ModuleVisitor visitor, void* context);
// A number that grows whenever a module is loaded into the process; cheap enough to read at
// every buffer flush.
uint64_t moduleLoadCount();
// Creates or truncates `path` for writing; -1 on failure (errno kept).
int fileCreate(const char* path);
// Writes all `length` bytes, resuming after interruptions. False on an error. Async-signal-safe.
bool fileWriteAll(int fd, const void* data, size_t length);
void fileClose(int fd);
// The error number of the last failed call of this thread.
int lastError();
// Calls `hook` on SIGABRT, SIGSEGV, SIGBUS, SIGILL and SIGFPE, then hands the signal on to the
// disposition that was in force before (default: the process ends as it would have). The hook
// must be async-signal-safe. Installed once per process; later calls do nothing.
void onCrashSignals(void (*hook)());

// ---- stack capture ---------------------------------------------------------------------------
// Prepares the unwinder (per-thread caches). True when a capture yields frames.
bool stackCaptureSetUp();
// Stores the instruction addresses of the calling thread's stack, innermost first (the first
// ones lie in the caller of captureStack), at most `capacity`. Returns the count, 0 when the
// unwinder fails. Takes no lock of the platform and allocates nothing through it.
int captureStack(void** frames, int capacity);
#endif

// ---- symbol lines ----------------------------------------------------------------------------
// What is known about one instruction address. Texts are cut to their buffers.
struct SymbolLine {
  bool hasFunction;
  char function[1024];  // demangled, without its parameter list
  uint64_t offset;      // from the function's start
  bool hasModule;
  char module[1024];  // file path of the module holding the address
  bool hasSource;
  char source[1024];
  unsigned long line;
};
// Resolves addresses to functions, modules and source lines from the modules' symbol tables and
// debugging information. Not thread-safe: the caller serializes all calls on one resolver.
class SymbolResolver;
// forProcess: the calling process's modules, reported again when an address falls outside them
// (modules loaded later, plug-ins); otherwise an empty set filled by symbolResolverAddModule.
// Null when the library cannot be used.
SymbolResolver* symbolResolverCreate(bool forProcess);
// Adds a module file loaded at `base` (its load bias). False when the file cannot be read.
bool symbolResolverAddModule(SymbolResolver* resolver, uint64_t base, const char* path);
// Fills `line` for `address`. A return address is looked up one byte earlier (`returnAddress`),
// so that the line of the call is found, not the one after it.
void symbolResolve(SymbolResolver* resolver, uint64_t address, bool returnAddress, SymbolLine* line);
void symbolResolverDestroy(SymbolResolver* resolver);

}  // namespace sys
}  // namespace kesh
