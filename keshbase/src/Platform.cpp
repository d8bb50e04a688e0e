// Platform.cpp - start-up configuration, debug levels, output routing and diagnosis.
//
// Operating-system independent: text for the debugger, the debugger break and the message box
// go through the operating-system seam (SystemLayer.h). Output is formatted with bounded
// formatters only; a text that does not fit a 1024-byte buffer is cut there (and reported by a
// negative count) while the standard streams receive it whole.
#include <keshbase/Platform.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "PlatformInternal.h"
#include "SystemLayer.h"
#if KESH_TRACKING
#include "MemoryLog.h"
#endif

namespace kesh {

namespace internal {
ActiveConfig g_activeConfig;  // zero until initialize
bool g_memLogEnabled = false;
unsigned short g_memLogLowest = 0x0000;
unsigned short g_memLogHighest = 0xFFFF;
}  // namespace internal

using internal::g_activeConfig;

DiagnosisHandler Platform::_pDiagnosisHandler = nullptr;
#if KESH_TRACKING
int Platform::_debugLevel = 2;
unsigned int Platform::_debugFlags = 0;
unsigned int Platform::_spDebugState = 0;
#endif

namespace {

const size_t kOutputBufferSize = 1024;
const char* const kLevelNames[4] = {"FATAL", "ERROR", "WARNING", "INFO"};

// The output stream of dprintf / diprintf; owned by the platform.
FILE* g_outputStream = nullptr;

#if KESH_TRACKING
// Set by the first PlatformConfig construction, before the environment is read.
std::atomic<bool> g_configEnvironmentRead(false);

// Reads a hexadecimal number the way "%x" does (blanks, sign, "0x" accepted). Returns false when
// no digit is there.
bool readHex(const char* text, const char** end, unsigned long* value) {
  char* stop = nullptr;
  *value = strtoul(text, &stop, 16);
  *end = stop;
  return stop != text;
}

// The region range after "memlog": "=lo-hi", "=lo", "=lo-" or "=-hi"; anything else changes
// nothing.
void applyMemLogRange(const char* equals) {
  const char* end = nullptr;
  unsigned long value = 0;
  if (equals[1] == '-') {
    if (readHex(equals + 2, &end, &value)) internal::g_memLogHighest = static_cast<unsigned short>(value);
    return;
  }
  if (!readHex(equals + 1, &end, &value)) return;
  internal::g_memLogLowest = static_cast<unsigned short>(value);
  if (*end == '-' && readHex(end + 1, &end, &value)) {
    internal::g_memLogHighest = static_cast<unsigned short>(value);
  }
}

// Applies KESH_PLATFORM_CONFIG to `config` and to the memory-log settings.
void applyEnvironment(PlatformConfig& config) {
  const char* value = getenv("KESH_PLATFORM_CONFIG");
  if (value == nullptr) return;
  const size_t kBufferSize = 512;
  if (strlen(value) < kBufferSize) {
    char buffer[kBufferSize];
    strcpy(buffer, value);
    unsigned char* targets[3] = {&config.fenceByte, &config.allocFillByte, &config.freeFillByte};
    char* state = nullptr;
    int index = 0;
    for (char* token = strtok_r(buffer, ",", &state); token != nullptr && index < 3;
         token = strtok_r(nullptr, ",", &state)) {
      *targets[index++] = static_cast<unsigned char>(strtoul(token, nullptr, 16));
    }
  }
  const char* memlog = strstr(value, "memlog");
  if (memlog != nullptr) {
    internal::g_memLogEnabled = true;
    const char* equals = strchr(memlog, '=');
    if (equals != nullptr) applyMemLogRange(equals);
  }
}
#endif

// Formats into `buffer` with the bounded formatter; on overflow the text is cut to 1023
// characters and the result is negative.
int formatBounded(char (&buffer)[kOutputBufferSize], const char* format, va_list args) {
  int n = ::vsnprintf(buffer, kOutputBufferSize, format, args);
  if (n < 0 || static_cast<size_t>(n) >= kOutputBufferSize) {
    buffer[kOutputBufferSize - 1] = 0;
    return -1;
  }
  return n;
}

// The debugger output (cut to 1023 characters) and `console`, standard output or standard error
// (whole). Text for standard error goes there once when the debugger output is standard error.
int consoleOutput(FILE* console, const char* format, va_list args) {
  char buffer[kOutputBufferSize];
  va_list copy;
  va_copy(copy, args);
  int result = formatBounded(buffer, format, args);
  if (console != stderr || !sys::debuggerOutputIsStandardError()) sys::debuggerOutput(buffer);
  ::vfprintf(console, format, copy);
  va_end(copy);
  return result;
}

#if KESH_TRACKING
int routeOutput(const char* format, va_list args) {
  if (g_outputStream != nullptr) return Platform::vfprintf(g_outputStream, format, args);
  return internal::vprintError(format, args);
}
#endif

}  // namespace

// ---- configuration ---------------------------------------------------------------------------

PlatformConfig::PlatformConfig()
    : memoryTracking(true), fenceByte(0xDD), allocFillByte(0x55), freeFillByte(0x99) {
#if KESH_TRACKING
  if (!g_configEnvironmentRead.exchange(true)) applyEnvironment(*this);
#endif
}

void Platform::initialize(const PlatformConfig* config) {
#if KESH_TRACKING
  if (config != nullptr) memcpy(&g_activeConfig, config, sizeof(g_activeConfig));
  initializeMutex();
  internal::clearRegionStatistics();
#else
  (void)config;
#endif
  internal::ensureRegionSlot();
}

void Platform::terminate() {
#if KESH_TRACKING
  dumpTracker(nullptr);
  terminateMutex();
#endif
  internal::releaseRegionSlot();
}

bool Platform::isMemoryLogEnabled() { return internal::g_memLogEnabled; }

void Platform::getMemoryLogRange(unsigned short& lowest, unsigned short& highest) {
  lowest = internal::g_memLogLowest;
  highest = internal::g_memLogHighest;
}

// ---- debug level and switches ----------------------------------------------------------------

#if KESH_TRACKING
void Platform::setDebugLevel(int level) { _debugLevel = level; }
int Platform::getDebugLevel() { return _debugLevel; }
void Platform::setDebugInfo(DebugInfo bits, bool on) {
  if (on) _debugFlags |= bits; else _debugFlags &= ~static_cast<unsigned int>(bits);
}
bool Platform::getDebugInfo(DebugInfo bits) { return (_debugFlags & bits) != 0; }
void Platform::setSpecialDebugState(DebugFeature bits, bool on) {
  if (on) _spDebugState |= bits; else _spDebugState &= ~static_cast<unsigned int>(bits);
}
bool Platform::getSpecialDebugState(DebugFeature bits) { return (_spDebugState & bits) != 0; }

int Platform::dprintf(int level, const char* format, ...) {
  if (level > _debugLevel) return 0;
  va_list args;
  va_start(args, format);
  int result = routeOutput(format, args);
  va_end(args);
  return result;
}

int Platform::diprintf(DebugInfo bits, const char* format, ...) {
  if ((bits & _debugFlags) == 0) return 0;
  va_list args;
  va_start(args, format);
  int result = routeOutput(format, args);
  va_end(args);
  return result;
}
#else
void Platform::setDebugLevel(int) {}
int Platform::getDebugLevel() { return 0; }
void Platform::setDebugInfo(DebugInfo, bool) {}
bool Platform::getDebugInfo(DebugInfo) { return false; }
void Platform::setSpecialDebugState(DebugFeature, bool) {}
bool Platform::getSpecialDebugState(DebugFeature) { return false; }
int Platform::dprintf(int, const char*, ...) { return 0; }
int Platform::diprintf(DebugInfo, const char*, ...) { return 0; }
#endif

// ---- output ------------------------------------------------------------------------------------

int Platform::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vprintf(format, args);
  va_end(args);
  return result;
}

int Platform::vprintf(const char* format, va_list args) { return consoleOutput(stdout, format, args); }

int internal::vprintError(const char* format, va_list args) { return consoleOutput(stderr, format, args); }

int internal::printError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vprintError(format, args);
  va_end(args);
  return result;
}

int Platform::vfprintf(FILE* stream, const char* format, va_list args) {
  char buffer[kOutputBufferSize];
  va_list copy;
  va_copy(copy, args);
  int result = formatBounded(buffer, format, args);
  ::vfprintf(stream, format, copy);
  va_end(copy);
  return result;
}

int Platform::sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = ::vsprintf(buffer, format, args);
  va_end(args);
  return result;
}

int Platform::vsprintf(char* buffer, const char* format, va_list args) {
  return ::vsprintf(buffer, format, args);
}

void Platform::setOutputStream(FILE* stream) {
  if (g_outputStream != nullptr) ::fclose(g_outputStream);
  g_outputStream = stream;
}

FILE* internal::exchangeOutputStream(FILE* stream) {
  FILE* previous = g_outputStream;
  g_outputStream = stream;
  return previous;
}

// ---- diagnosis ---------------------------------------------------------------------------------

namespace {

// True when the installed handler takes the limited stream; the kit's handlers and none do.
std::atomic<bool> g_handlerLimited(true);
std::atomic<unsigned int> g_repeatLimit(10);

bool isKitHandler(DiagnosisHandler handler) {
  return handler == nullptr || handler == defaultDiagnosisHandler || handler == diagnosisHandlerWin32CUI ||
         handler == diagnosisHandlerWin32GUI || handler == diagnosisHandlerStderr;
}

// "" when `text` ends with a line feed, else the line feed that makes it one line.
const char* lineEndFor(const char* text) {
  const size_t length = ::strlen(text);
  return length > 0 && text[length - 1] == '\n' ? "" : "\n";
}

}  // namespace

bool internal::handlerTakesLimitedStream() { return g_handlerLimited.load(std::memory_order_relaxed); }

void Platform::diagnosis(ErrorLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[kOutputBufferSize];
  va_list whole;
  va_copy(whole, args);
  const bool cut = formatBounded(buffer, format, args) < 0;
  if (!internal::handlerTakesLimitedStream() || internal::admitDiagnosis(level, format, buffer)) {
    if (cut && _pDiagnosisHandler == nullptr) {
      // Without a handler, standard error receives a long text whole.
      internal::vprintError(format, whole);
      const size_t length = ::strlen(format);
      if (length == 0 || format[length - 1] != '\n') internal::printError("\n");
    } else if (_pDiagnosisHandler != nullptr) {
      _pDiagnosisHandler(level, buffer);
    } else {
      internal::printError("%s%s", buffer, lineEndFor(buffer));
    }
  }
  va_end(whole);
  va_end(args);
  if (level == kFATAL) {
    ::fflush(nullptr);  // the message must not die in a stream buffer
    halt();
    // A debugger may continue from the break; execution still never goes past a fatal diagnosis.
    abort();
  }
}

DiagnosisHandler Platform::setDiagnosisHandler(DiagnosisHandler handler) {
  return setDiagnosisHandler(handler, isKitHandler(handler) ? kDIAGNOSIS_LIMITED : kDIAGNOSIS_ALL);
}

DiagnosisHandler Platform::setDiagnosisHandler(DiagnosisHandler handler, DiagnosisStream stream) {
  DiagnosisHandler previous = _pDiagnosisHandler;
  _pDiagnosisHandler = handler;
  g_handlerLimited.store(stream == kDIAGNOSIS_LIMITED, std::memory_order_relaxed);
  return previous;
}

unsigned int Platform::setDiagnosisRepeatLimit(unsigned int limit) {
  return g_repeatLimit.exchange(limit, std::memory_order_relaxed);
}

unsigned int Platform::getDiagnosisRepeatLimit() { return g_repeatLimit.load(std::memory_order_relaxed); }

int Platform::_assert_fail(const char* expression, const char* file, int line) {
  diagnosis(kFATAL, "assert failed : %s, line %d : %s\n", file, line, expression);
  return 0;
}

void Platform::halt() {
#if KESH_TRACKING
  // The memory log must end at the last allocation before the process stops.
  internal::MemoryLog::flush();
#endif
  sys::debuggerBreak();
}

void diagnosisHandlerWin32CUI(ErrorLevel level, const char* message) {
  if (message == nullptr) message = "";
  internal::printError("keshPlatform : %s : %s%s", kLevelNames[static_cast<unsigned>(level) % 4], message,
                       lineEndFor(message));
}

void diagnosisHandlerWin32GUI(ErrorLevel level, const char* message) {
  diagnosisHandlerWin32CUI(level, message);
  sys::MessageIcon icon;
  switch (level) {
    case kFATAL:
    case kERROR: icon = sys::kICON_STOP; break;
    case kWARNING: icon = sys::kICON_EXCLAMATION; break;
    case kINFO: icon = sys::kICON_INFORMATION; break;
    default: icon = sys::kICON_NONE; break;
  }
  sys::messageBox(message, "keshPlatform", icon);
}

void diagnosisHandlerStderr(ErrorLevel level, const char* message) {
  if (message == nullptr) message = "";
  ::fprintf(stderr, "keshPlatform : %s : %s%s", kLevelNames[static_cast<unsigned>(level) % 4], message,
            lineEndFor(message));
  ::fflush(stderr);
}

void defaultDiagnosisHandler(ErrorLevel level, const char* message) {
  diagnosisHandlerWin32CUI(level, message);
}

}  // namespace kesh
