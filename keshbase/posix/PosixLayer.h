// PosixLayer.h - the operating-system seam of keshbase.
//
// Every call into POSIX made by the platform library goes through the functions declared here
// and defined in this folder; the portable sources include nothing else of the system. A port to
// another system adds a sibling folder with the same functions and touches nothing else.
// All functions are internal to the library (hidden visibility).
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

}  // namespace sys
}  // namespace kesh
