// PosixDebug.cpp - debugger output, debugger break and the message-box stand-in.
//
// Linux has no debugger output channel. Text for the debugger goes to the file named by the
// environment variable KESH_DEBUG_OUTPUT (appended; the value "stderr" means standard error);
// without the variable it goes to standard error while a tracer (debugger) is attached, and is
// dropped otherwise. The choice is made once, at the first output.
#include "../src/SystemLayer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kesh {
namespace sys {
namespace {

// -1: dropped; otherwise the descriptor that receives debugger output.
int g_debugFd = -1;
std::once_flag g_debugOnce;

bool tracerAttached() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
  close(fd);
  if (n <= 0) return false;
  buffer[n] = 0;
  const char* line = strstr(buffer, "TracerPid:");
  if (line == nullptr) return false;
  return strtol(line + 10, nullptr, 10) != 0;
}

void chooseDebugOutput() {
  const char* target = getenv("KESH_DEBUG_OUTPUT");
  if (target != nullptr && *target != 0) {
    if (strcmp(target, "stderr") == 0) {
      g_debugFd = STDERR_FILENO;
    } else {
      g_debugFd = open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
  } else if (tracerAttached()) {
    g_debugFd = STDERR_FILENO;
  }
}

void writeAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

const char* iconWord(MessageIcon icon) {
  switch (icon) {
    case kICON_STOP: return "[stop] ";
    case kICON_EXCLAMATION: return "[!] ";
    case kICON_INFORMATION: return "[i] ";
    default: return "";
  }
}

}  // namespace

void debuggerOutput(const char* text) {
  std::call_once(g_debugOnce, chooseDebugOutput);
  if (g_debugFd >= 0) writeAll(g_debugFd, text, strlen(text));
}

bool debuggerOutputIsStandardError() {
  std::call_once(g_debugOnce, chooseDebugOutput);
  return g_debugFd == STDERR_FILENO;
}

void debuggerBreak() { raise(SIGTRAP); }

void messageBox(const char* text, const char* caption, MessageIcon icon) {
  const char* mode = getenv("KESH_MESSAGE_BOX");
  int tty = -1;
  if (mode == nullptr || strcmp(mode, "stderr") != 0) tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  int out = tty >= 0 ? tty : STDERR_FILENO;
  const char* rule = "\n---------------------------------------------\n";
  writeAll(out, rule, strlen(rule));
  writeAll(out, iconWord(icon), strlen(iconWord(icon)));
  writeAll(out, caption, strlen(caption));
  writeAll(out, rule, strlen(rule));
  writeAll(out, text, strlen(text));
  if (tty >= 0) {
    const char* prompt = "\n[ OK: press Enter ]";
    writeAll(tty, prompt, strlen(prompt));
    char c = 0;
    while (read(tty, &c, 1) == 1 && c != '\n') {
    }
    close(tty);
  } else {
    writeAll(out, rule, strlen(rule));
  }
}

}  // namespace sys
}  // namespace kesh
