// PlatformTestSupport.h - helpers shared by the tests of kesh::Platform.
//
// The platform prints to its output stream, to standard output and to the debugger output
// (standard error in the tests, see TestMain.cpp), and reports through a replaceable diagnosis
// handler. These helpers capture each of those, start the tracker with a known configuration
// and format expected texts the way the platform formats its own.
#pragma once

#include <keshbase/Platform.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace kesh_test {

// Bytes of the tests' tracker configuration. The allocation fill differs from the 0x55 that
// memalign always writes, so a test can tell the two fills apart.
const unsigned char kFenceByte = 0xDD;
const unsigned char kAllocFillByte = 0xA5;
const unsigned char kFreeFillByte = 0xEE;

// Switches tracking on with the bytes above. Call only while no tracked block is alive:
// initialize clears the per-region statistics.
inline void startTracking() {
  kesh::PlatformConfig config;
  config.memoryTracking = true;
  config.fenceByte = kFenceByte;
  config.allocFillByte = kAllocFillByte;
  config.freeFillByte = kFreeFillByte;
  kesh::Platform::initialize(&config);
}

// printf into a std::string.
inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(&text[0], text.size() + 1, fmt, args);
  va_end(args);
  return text;
}

// The whole content of the file at `path`; `missing` when it cannot be opened.
inline std::string readFile(const std::string& path, const char* missing = "") {
  std::string text;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return missing;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, n);
  fclose(file);
  return text;
}

// Makes an in-memory stream the platform's output stream for its lifetime (dprintf, diprintf
// and the dumps write there). text() ends the capture; the platform closes the stream.
class OutputCapture {
 public:
  OutputCapture() {
    _pStream = open_memstream(&_pBuffer, &_nSize);
    kesh::Platform::setOutputStream(_pStream);
  }
  ~OutputCapture() {
    finish();
    ::free(_pBuffer);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  std::string text() {
    finish();
    return std::string(_pBuffer != nullptr ? _pBuffer : "", _nSize);
  }
  // What was written so far; the capture stays on.
  std::string peek() {
    if (_pStream != nullptr) ::fflush(_pStream);
    return std::string(_pBuffer != nullptr ? _pBuffer : "", _nSize);
  }

 private:
  void finish() {
    if (_pStream == nullptr) return;
    kesh::Platform::setOutputStream(nullptr);  // closes the memory stream
    _pStream = nullptr;
  }

  FILE* _pStream = nullptr;
  char* _pBuffer = nullptr;
  size_t _nSize = 0;
};

// Redirects a file descriptor (1: standard output, 2: standard error and so the debugger output)
// into a temporary file for its lifetime.
class FdCapture {
 public:
  explicit FdCapture(int fd) : _nFd(fd) {
    ::fflush(stdout);
    ::fflush(stderr);
    _pFile = tmpfile();
    _nSaved = dup(fd);
    if (_pFile != nullptr) dup2(fileno(_pFile), fd);
  }
  ~FdCapture() {
    restore();
    if (_pFile != nullptr) ::fclose(_pFile);
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  // Ends the redirection and returns everything written meanwhile.
  std::string text() {
    restore();
    std::string result;
    if (_pFile == nullptr) return result;
    ::fseek(_pFile, 0, SEEK_SET);
    char chunk[4096];
    size_t n;
    while ((n = ::fread(chunk, 1, sizeof(chunk), _pFile)) > 0) result.append(chunk, n);
    return result;
  }

 private:
  void restore() {
    if (_nSaved < 0) return;
    ::fflush(stdout);
    ::fflush(stderr);
    dup2(_nSaved, _nFd);
    close(_nSaved);
    _nSaved = -1;
  }

  int _nFd;
  int _nSaved = -1;
  FILE* _pFile = nullptr;
};

// Installs a handler that records every diagnosis (from any thread) for its lifetime, then puts
// the previous handler back.
class DiagnosisRecorder {
 public:
  struct Entry {
    kesh::ErrorLevel level;
    std::string message;
  };

  DiagnosisRecorder() {
    clear();
    _pPrevious = kesh::Platform::setDiagnosisHandler(&record);
  }
  ~DiagnosisRecorder() { kesh::Platform::setDiagnosisHandler(_pPrevious); }
  DiagnosisRecorder(const DiagnosisRecorder&) = delete;
  DiagnosisRecorder& operator=(const DiagnosisRecorder&) = delete;

  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> guard(mutex());
    return list();
  }
  void clear() {
    std::lock_guard<std::mutex> guard(mutex());
    list().clear();
  }

 private:
  static void record(kesh::ErrorLevel level, const char* message) {
    std::lock_guard<std::mutex> guard(mutex());
    list().push_back(Entry{level, message});
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Entry>& list() {
    static std::vector<Entry> entries;
    return entries;
  }

  kesh::DiagnosisHandler _pPrevious = nullptr;
};

}  // namespace kesh_test
