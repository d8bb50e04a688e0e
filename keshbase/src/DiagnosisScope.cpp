// DiagnosisScope.cpp - the per-thread count of repeated diagnoses within an operation.
//
// Operating-system independent. The state is a fixed table per thread (no allocation: a
// diagnosis may be raised inside the allocator), keyed by level and a hash of the pattern.
#include <keshbase/DiagnosisScope.h>

#include <keshbase/Platform.h>

#include <cstdio>
#include <cstring>

#include "PlatformInternal.h"

namespace kesh {

namespace {

// The first text of a pattern, kept for the closing report.
const size_t kKeptText = 160;

struct Pattern {
  unsigned long long key;
  ErrorLevel level;
  unsigned int count;
  char text[kKeptText];
};

struct ScopeState {
  int depth;
  int used;
  Pattern patterns[DiagnosisScope::kMaxPatterns];
};

// Zero-initialised and trivially destructible: no constructor or destructor runs per thread.
thread_local ScopeState t_scope;

// FNV-1a over a text, continued from `hash`.
unsigned long long hashText(const char* text, unsigned long long hash) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    hash = (hash ^ *p) * 0x100000001B3ull;
  }
  return hash;
}

// True when `format` holds nothing but conversions and white space ("%s", "%s\n"): such a
// format says nothing about the text, which then is its own pattern.
bool isBareFormat(const char* format) {
  for (const char* p = format; *p != 0; ++p) {
    if (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') continue;
    if (*p != '%' || p[1] == '%' || p[1] == 0) return false;
    ++p;
    while (*p != 0 && strchr("-+ #0123456789.*hlLqjzt", *p) != nullptr) ++p;
    if (*p == 0) return true;
  }
  return true;
}

// 1991 as "1,991".
void withThousands(unsigned int value, char* out, size_t size) {
  char digits[16];
  const int n = snprintf(digits, sizeof digits, "%u", value);
  size_t at = 0;
  for (int i = 0; i < n && at + 1 < size; ++i) {
    if (i > 0 && (n - i) % 3 == 0 && at + 2 < size) out[at++] = ',';
    out[at++] = digits[i];
  }
  out[at] = 0;
}

// Copies the first line of `text` (without its line ends) into the pattern's kept text.
void keepText(Pattern& pattern, const char* text) {
  size_t n = 0;
  while (text[n] != 0 && text[n] != '\n' && text[n] != '\r' && n + 1 < kKeptText) ++n;
  memcpy(pattern.text, text, n);
  pattern.text[n] = 0;
}

}  // namespace

bool internal::admitDiagnosis(ErrorLevel level, const char* format, const char* text) {
  ScopeState& scope = t_scope;
  if (level == kFATAL || scope.depth == 0) return true;
  const unsigned int limit = Platform::getDiagnosisRepeatLimit();
  if (limit == 0) return true;
  const unsigned long long seed = 0xCBF29CE484222325ull ^ static_cast<unsigned long long>(level);
  const unsigned long long key = hashText(isBareFormat(format) ? text : format, seed);
  for (int i = 0; i < scope.used; ++i) {
    Pattern& pattern = scope.patterns[i];
    if (pattern.key == key && pattern.level == level) {
      if (pattern.count < 0xFFFFFFFFu) ++pattern.count;
      return pattern.count <= limit;
    }
  }
  if (scope.used < DiagnosisScope::kMaxPatterns) {
    Pattern& pattern = scope.patterns[scope.used++];
    pattern.key = key;
    pattern.level = level;
    pattern.count = 1;
    keepText(pattern, text);
  }
  return true;
}

DiagnosisScope::DiagnosisScope() {
  ScopeState& scope = t_scope;
  if (scope.depth++ == 0) scope.used = 0;
}

DiagnosisScope::~DiagnosisScope() {
  ScopeState& scope = t_scope;
  if (--scope.depth > 0) return;
  // The scope is closed before the report, so that the report's lines are not counted.
  const unsigned int limit = Platform::getDiagnosisRepeatLimit();
  const int used = scope.used;
  scope.used = 0;
  if (limit == 0 || !internal::handlerTakesLimitedStream()) return;
  for (int i = 0; i < used; ++i) {
    const Pattern& pattern = scope.patterns[i];
    if (pattern.count <= limit) continue;
    char more[24];
    withThousands(pattern.count - limit, more, sizeof more);
    Platform::diagnosis(pattern.level, "... and %s more like it: %s", more, pattern.text);
  }
}

bool DiagnosisScope::isOpen() { return t_scope.depth > 0; }

}  // namespace kesh
