// PosixModules.cpp - the program's path, the list of loaded modules, raw file writes and the
// crash-signal hook of the memory log.
#if KESH_TRACKING
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "../src/SystemLayer.h"

namespace kesh {
namespace sys {
namespace {

struct VisitState {
  ModuleVisitor visitor;
  void* context;
  int count;
  char programPath[4096];
  bool haveProgram;
};

int visitModule(struct dl_phdr_info* info, size_t, void* data) {
  VisitState* state = static_cast<VisitState*>(data);
  const char* path = info->dlpi_name;
  if (path == nullptr || *path == 0) {
    // The program itself comes first with an empty name; the vDSO also has none (or no file).
    if (state->count != 0 || !state->haveProgram) return 0;
    path = state->programPath;
  } else if (path[0] != '/') {
    return 0;  // "linux-vdso.so.1" and other names without a file
  }
  state->visitor(info->dlpi_addr, path, state->context);
  ++state->count;
  return 0;
}

int addCount(struct dl_phdr_info* info, size_t size, void* data) {
  // dlpi_adds exists from glibc 2.4 on; the size tells whether this loader fills it.
  if (size >= offsetof(struct dl_phdr_info, dlpi_adds) + sizeof(info->dlpi_adds)) {
    *static_cast<uint64_t*>(data) = info->dlpi_adds;
  }
  return 1;  // the counters are the same in every entry: one is enough
}

const int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
const int kCrashSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);
struct sigaction g_previous[kCrashSignalCount];
void (*g_crashHook)() = nullptr;
std::atomic<bool> g_crashInstalled(false);

void onCrash(int signal) {
  if (g_crashHook != nullptr) g_crashHook();
  // Hand the signal on: restore what was there before and raise it again on return (for a fault
  // the instruction repeats; for abort the signal is pending once it is unblocked).
  for (int i = 0; i < kCrashSignalCount; ++i) {
    if (kCrashSignals[i] == signal) sigaction(signal, &g_previous[i], nullptr);
  }
  if (signal == SIGABRT) raise(signal);
}

}  // namespace

bool programPath(char* buffer, size_t size) {
  if (size == 0) return false;
  ssize_t n = readlink("/proc/self/exe", buffer, size);
  if (n <= 0 || static_cast<size_t>(n) >= size) return false;
  buffer[n] = 0;
  return true;
}

int enumerateModules(ModuleVisitor visitor, void* context) {
  VisitState state;
  state.visitor = visitor;
  state.context = context;
  state.count = 0;
  state.haveProgram = programPath(state.programPath, sizeof(state.programPath));
  dl_iterate_phdr(visitModule, &state);
  return state.count;
}

uint64_t moduleLoadCount() {
  uint64_t count = 0;
  dl_iterate_phdr(addCount, &count);
  return count;
}

int fileCreate(const char* path) { return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

bool fileWriteAll(int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void fileClose(int fd) {
  if (fd >= 0) close(fd);
}

int lastError() { return errno; }

void onCrashSignals(void (*hook)()) {
  if (g_crashInstalled.exchange(true)) return;
  g_crashHook = hook;
  for (int i = 0; i < kCrashSignalCount; ++i) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(kCrashSignals[i], &action, &g_previous[i]);
  }
}

}  // namespace sys
}  // namespace kesh
#endif
