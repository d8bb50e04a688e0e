// ToolMessages.cpp - the tool's messages and the capture of the library's diagnoses.
#include "ToolMessages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tvtool {

namespace {

// The capture state that diagnosisToStandardError and CaptureScope share. While `active` is set,
// diagnoses are not printed. `first` keeps the first text at error level or worse, with its
// trailing newlines, carriage returns and spaces removed. Later errors never replace it.
struct Capture {
  bool active = false;
  std::string first;
};
Capture g_capture;

}  // namespace

void message(const char* format, ...) {
  std::fputs("tvtool: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void diagnosisToStandardError(kesh::ErrorLevel level, const char* text) {
  // Texts above kWARNING are dropped before anything else happens, so they are neither printed nor
  // captured, even inside a CaptureScope.
  if (level > kesh::kWARNING || text == nullptr) return;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
  if (g_capture.active) {
    // A warning is swallowed while capturing but never kept. Only the first error fills `first`,
    // so detail() names the earliest failure rather than the last.
    if (level <= kesh::kERROR && g_capture.first.empty()) g_capture.first.assign(text, n);
    return;
  }
  std::fprintf(stderr, "tvtool: %s%.*s\n", level == kesh::kWARNING ? "warning: " : "", static_cast<int>(n), text);
}

CaptureScope::CaptureScope() {
  g_capture.active = true;
  g_capture.first.clear();
}

// Only `active` is reset here. `first` is cleared when the next CaptureScope starts, not when this
// one ends.
CaptureScope::~CaptureScope() { g_capture.active = false; }

std::string CaptureScope::detail() {
  return g_capture.first.empty() ? std::string() : " (" + g_capture.first + ")";
}

}  // namespace tvtool
