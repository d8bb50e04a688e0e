// ToolMessages.h - the tool's messages on standard error and the capture of the library's.
//
// Every message is one line "tvtool: ..." on standard error. While the tool reads an input through
// the library, a CaptureScope holds the library's diagnoses back, and the first error becomes
// part of the tool's own one line about that input.
#pragma once

#include <keshbase/Platform.h>

#include <string>

namespace tvtool {

// Writes "tvtool: " and the formatted text as one line on standard error.
void message(const char* format, ...) KESH_PRINTF_FORMAT(1, 2);

// The diagnosis handler of the tool (kesh::Platform::setDiagnosisHandler): the library's
// diagnoses, one line each on standard error, or held back within a CaptureScope; information
// is not shown.
void diagnosisToStandardError(kesh::ErrorLevel level, const char* text);

// Holds the library's diagnoses back for its lifetime.
class CaptureScope {
 public:
  CaptureScope();
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
  // " (<first error>)" or nothing.
  static std::string detail();
};

}  // namespace tvtool
