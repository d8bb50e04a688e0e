// DiagnosisScope.h - DiagnosisScope, one operation's limit on repeated diagnoses.
//
// A load of a document whose ten thousand objects are of a class the program no longer has
// would report the same two errors ten thousand times. An operation (a save, a load, a parse, a
// tool's command) therefore opens a DiagnosisScope for its duration: within it, the same
// diagnosis (the same level and text pattern) reaches the kit's own handlers at most
// Platform::getDiagnosisRepeatLimit() times (10 unless changed); when the outermost scope ends,
// each pattern that went over the limit is reported once more, at its level, as
// "... and 1,991 more like it: <its first text>".
//
// - Scopes nest: an operation inside another (a parse inside a load) shares the outer count, and
//   only the outermost one reports what was left out.
// - Each thread has its own scopes and counts; without an open scope every diagnosis goes out.
// - The pattern of a diagnosis is its format text; a format that is nothing but conversions
//   ("%s", "%s\n") has its formatted text as pattern, so different texts passed through it are
//   different patterns.
// - A fatal diagnosis is never held back.
// - The kit's handlers (and the output without a handler) receive the limited stream. A handler
//   installed by a program receives every diagnosis unless it was installed with
//   Platform::kDIAGNOSIS_LIMITED.
// - The scope keeps at most kMaxPatterns patterns; diagnoses of further patterns go out unlimited.
//   Nothing here allocates: the diagnosis path may run inside the allocator.
#pragma once

#include <keshbase/Export.h>

namespace kesh {

class KESH_API DiagnosisScope {
 public:
  // Patterns one scope counts (per thread).
  static const int kMaxPatterns = 32;

  DiagnosisScope();
  // Ending the outermost scope reports what each pattern left out.
  ~DiagnosisScope();

  DiagnosisScope(const DiagnosisScope&) = delete;
  DiagnosisScope& operator=(const DiagnosisScope&) = delete;

  // True while the calling thread has a scope open.
  static bool isOpen();
};

}  // namespace kesh
