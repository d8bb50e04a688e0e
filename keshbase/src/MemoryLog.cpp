// MemoryLog.cpp - the memory log writer and the leak report (tracking builds).
//
// Records are copied into one buffer of kBufferSize bytes under the log's own lock; the buffer
// goes to the file with one write when the next record does not fit, at halt, when a crash
// signal arrives and at exit. After the library's static state is torn down at exit the log
// writes every record at once, so blocks released by later destructors are still logged. A
// process ended by SIGKILL loses what is in the buffer (at most kBufferSize bytes of records).
//
// Module lists (the load bias and path of every loaded module) let a reader resolve the stacks
// of another run: one is written first, and another one whenever modules were loaded since the
// last: checked at halt, at exit, before a report and, after each flush of a full buffer, at the
// next capture, so that the allocation path lists modules outside the global lock.
//
// The leak report reads the log once per report into an index of the wanted serials, so that a
// report costs one pass over the log plus one look-up per leaked block, and keeps the symbol
// lines of every address it resolved.
#if KESH_TRACKING
#include "MemoryLog.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "MemoryLogReader.h"
#include "SystemLayer.h"

namespace kesh {
namespace internal {

namespace {

const size_t kBufferSize = 256 * 1024;
const size_t kPathSize = 1024;

enum LogState { kUNOPENED, kOPEN, kFAILED };

std::mutex g_logLock;  // the log's own lock, always taken after the global one
std::once_flag g_setUpOnce;
bool g_captureAvailable = false;
sys::SymbolResolver* g_pResolver = nullptr;

std::atomic<LogState> g_state(kUNOPENED);
int g_fd = -1;
unsigned char* g_pBuffer = nullptr;
std::atomic<size_t> g_used(0);
bool g_unbuffered = false;
std::atomic<bool> g_moduleCheckWanted(false);
uint64_t g_moduleLoadCount = 0;
char g_logPath[kPathSize];
char g_reportPath[kPathSize];
bool g_reportStarted = false;

// State of the report in progress.
struct Report {
  struct Entry {
    uint64_t offset;
    uint64_t address;
    uint32_t size;
  };
  bool active = false;
  MemoryLogReader reader;
  std::unordered_map<uint32_t, std::vector<Entry>> index;
  FILE* file = nullptr;
};
Report* g_pReport = nullptr;
std::unordered_map<uint64_t, std::string>* g_pSymbolCache = nullptr;

void debugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debugLine(const char* format, ...) {
  char text[kPathSize + 256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  sys::debuggerOutput(text);
}

// Once per process: unwinder and symbol resolver, and the lines that say what was found.
void setUp() {
  g_captureAvailable = sys::stackCaptureSetUp();
  g_pResolver = sys::symbolResolverCreate(true);
  debugLine("memory log: stack capture (libunwind) %s\n",
            g_captureAvailable ? "available" : "not available, records have 0 frames");
  debugLine("memory log: symbol lines (libdw) %s\n",
            g_pResolver != nullptr ? "available" : "not available, reports show the allocation lines only");
}

bool writeLocked(const void* data, size_t length) {
  return g_fd >= 0 && sys::fileWriteAll(g_fd, data, length);
}

void flushLocked() {
  size_t used = g_used.load(std::memory_order_relaxed);
  if (used == 0) return;
  writeLocked(g_pBuffer, used);  // write errors are not reported: the log is a debugging aid
  g_used.store(0, std::memory_order_release);
  g_moduleCheckWanted.store(true, std::memory_order_relaxed);
}

// Writes module lists of every loaded module, 128 per record, straight to the file.
void writeModuleListsLocked() {
  struct Collected {
    std::vector<std::pair<uint64_t, std::string>> modules;
  } collected;
  sys::enumerateModules(
      [](uint64_t base, const char* path, void* context) {
        static_cast<Collected*>(context)->modules.emplace_back(base, path);
      },
      &collected);
  g_moduleLoadCount = sys::moduleLoadCount();
  const auto& modules = collected.modules;
  for (size_t first = 0; first < modules.size() || first == 0; first += MemoryLogFormat::kMaxModulesPerList) {
    const unsigned count = static_cast<unsigned>(
        std::min<size_t>(MemoryLogFormat::kMaxModulesPerList, modules.size() - first));
    std::vector<unsigned char> record(MemoryLogFormat::kHeaderSize + MemoryLogFormat::modulePayloadSize(count), 0);
    MemoryLogFormat::encodeHeader(record.data(), MemoryLogFormat::kMODULE, 0, 0, 0, 0);
    uint32_t count32 = count;
    memcpy(&record[MemoryLogFormat::kHeaderSize], &count32, 4);
    for (unsigned i = 0; i < count; ++i) {
      unsigned char* entry = &record[MemoryLogFormat::kHeaderSize + 4 + MemoryLogFormat::kModuleEntrySize * i];
      memcpy(entry, &modules[first + i].first, 8);
      const std::string& path = modules[first + i].second;
      memcpy(entry + 8, path.data(), std::min(path.size(), MemoryLogFormat::kModulePathSize - 1));
    }
    writeLocked(record.data(), record.size());
    if (modules.empty()) break;
  }
}

// Writes the buffered records and, when modules were loaded since the last module list, a new
// list. Under the log's lock, never in a signal handler.
void flushWithModulesLocked() {
  flushLocked();
  g_moduleCheckWanted.store(false, std::memory_order_relaxed);
  if (g_state == kOPEN && sys::moduleLoadCount() != g_moduleLoadCount) writeModuleListsLocked();
}

// Signal path: writes what is buffered if the log's lock can be had at once.
void crashFlush() {
  if (!g_logLock.try_lock()) return;
  size_t used = g_used.load(std::memory_order_acquire);
  if (used != 0 && g_fd >= 0) sys::fileWriteAll(g_fd, g_pBuffer, used);
  g_used.store(0, std::memory_order_release);
  g_logLock.unlock();
}

bool openFileLocked();

// Creates the log and writes the first module list. Under the log's lock, without the global
// lock held by the tracker.
void openLocked() {
  // Other threads read the state without the lock: it goes from unopened to open or failed once.
  g_state = openFileLocked() ? kOPEN : kFAILED;
  if (g_state == kOPEN) sys::onCrashSignals(crashFlush);
}

bool openFileLocked() {
  char base[kPathSize];
  const char* configured = getenv("KESH_MEMLOG_PATH");
  if (configured != nullptr && *configured != 0) {
    if (strlen(configured) >= sizeof(base)) {
      debugLine("memory log: KESH_MEMLOG_PATH is too long, no memory log\n");
      return false;
    }
    strcpy(base, configured);
  } else if (!sys::programPath(base, sizeof(base))) {
    debugLine("memory log: the program's path is unknown or too long, no memory log\n");
    return false;
  }
  if (snprintf(g_logPath, sizeof(g_logPath), "%s.MEM_LOG.bin", base) >= static_cast<int>(sizeof(g_logPath)) ||
      snprintf(g_reportPath, sizeof(g_reportPath), "%s.memleak.TXT", base) >= static_cast<int>(sizeof(g_reportPath))) {
    debugLine("memory log: the file names are longer than 1023 characters, no memory log\n");
    return false;
  }
  g_pBuffer = static_cast<unsigned char*>(::malloc(kBufferSize));
  g_fd = g_pBuffer != nullptr ? sys::fileCreate(g_logPath) : -1;
  if (g_fd < 0) {
    debugLine("memory log: cannot create '%s' (error %d), no memory log\n", g_logPath, sys::lastError());
    return false;
  }
  debugLine("memory log: writing '%s'\n", g_logPath);
  writeModuleListsLocked();
  return true;
}

// Flushes and switches to unbuffered writing when the library's static state goes away at exit.
struct TearDown {
  ~TearDown() {
    std::lock_guard<std::mutex> guard(g_logLock);
    flushWithModulesLocked();
    g_unbuffered = true;
  }
} g_tearDown;

// The symbol lines of one address, kept for the rest of the process.
const std::string& symbolLines(uint64_t address, bool returnAddress) {
  if (g_pSymbolCache == nullptr) g_pSymbolCache = new std::unordered_map<uint64_t, std::string>();
  auto found = g_pSymbolCache->find(address);
  if (found != g_pSymbolCache->end()) return found->second;
  sys::SymbolLine line;
  line.hasFunction = line.hasModule = line.hasSource = false;
  if (g_pResolver != nullptr) sys::symbolResolve(g_pResolver, address, returnAddress, &line);
  return g_pSymbolCache->emplace(address, MemoryLogFormat::symbolLines(address, line)).first->second;
}

void reportText(const char* text) {
  if (g_pReport->file != nullptr) fputs(text, g_pReport->file);
  sys::debuggerOutput(text);
}

}  // namespace

void MemoryLog::capture(Stack& stack) {
  std::call_once(g_setUpOnce, setUp);
  const LogState state = g_state.load();
  if (state == kFAILED) {
    stack.count = 0;  // no log: nothing to capture for
    return;
  }
  if (state == kUNOPENED || g_moduleCheckWanted.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> guard(g_logLock);
    if (g_state == kUNOPENED) {
      openLocked();
    } else if (g_state == kOPEN && g_moduleCheckWanted.exchange(false) && sys::moduleLoadCount() != g_moduleLoadCount) {
      // Modules were loaded since the last list: the buffered records first, then the new list.
      flushWithModulesLocked();
    }
  }
  stack.count = g_captureAvailable ? sys::captureStack(stack.frames, kMaxFrames) : 0;
}

void MemoryLog::record(unsigned kind, uint32_t serial, const void* address, uint32_t size, uint16_t region,
                       const Stack& stack) {
  std::lock_guard<std::mutex> guard(g_logLock);
  if (g_state != kOPEN) return;
  const unsigned frames = static_cast<unsigned>(stack.count);
  const size_t payload = MemoryLogFormat::stackPayloadSize(frames);
  const size_t total = MemoryLogFormat::kHeaderSize + payload;
  if (g_used.load(std::memory_order_relaxed) + total > kBufferSize) flushLocked();
  const size_t used = g_used.load(std::memory_order_relaxed);
  unsigned char* out = g_pBuffer + used;
  MemoryLogFormat::encodeHeader(out, kind, serial, reinterpret_cast<uintptr_t>(address), size, region);
  out += MemoryLogFormat::kHeaderSize;
  const uint32_t count32 = frames;
  memcpy(out, &count32, 4);
  for (unsigned i = 0; i < frames; ++i) {
    const uint64_t frame = reinterpret_cast<uintptr_t>(stack.frames[i]);
    memcpy(out + 4 + 8 * i, &frame, 8);
  }
  memset(out + 4 + 8 * frames, 0, payload - 4 - 8 * frames);
  g_used.store(used + total, std::memory_order_release);
  if (g_unbuffered) flushLocked();
}

void MemoryLog::flush() {
  // A bounded wait: the caller may be on its way to halt while another thread writes a record.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (g_logLock.try_lock()) {
      flushWithModulesLocked();
      g_logLock.unlock();
      return;
    }
    sys::sleepMilliseconds(1);
  }
}

void MemoryLog::beginReport(const uint32_t* serials, size_t count) {
  g_logLock.lock();  // released by endReport
  if (g_pReport == nullptr) g_pReport = new Report();
  Report& report = *g_pReport;
  report.active = false;
  report.index.clear();
  flushWithModulesLocked();
  if (g_state != kOPEN || !report.reader.open(g_logPath)) {
    debugLine("CreateFile Failed. @err=0x%08x\n", g_state != kOPEN ? 2u : static_cast<unsigned>(sys::lastError()));
    return;
  }
  std::unordered_set<uint32_t> wanted(serials, serials + count);
  MemoryLogRecord record;
  while (report.reader.next(record)) {
    if (record.isAllocation() && wanted.count(record.serial) != 0) {
      report.index[record.serial].push_back(Report::Entry{record.offset, record.address, record.size});
    }
  }
  if (!report.reader.error().empty()) debugLine("memory log: %s\n", report.reader.error().c_str());
  report.file = fopen(g_reportPath, g_reportStarted ? "a" : "w");
  g_reportStarted = true;
  report.active = true;
}

void MemoryLog::reportLeak(uint32_t serial, const void* address, uint32_t size) {
  if (g_pReport == nullptr || !g_pReport->active) return;
  auto found = g_pReport->index.find(serial);
  if (found == g_pReport->index.end()) return;
  const uint64_t wantedAddress = reinterpret_cast<uintptr_t>(address);
  for (const Report::Entry& entry : found->second) {
    if (entry.address != wantedAddress || entry.size != size) continue;
    MemoryLogRecord record;
    if (!g_pReport->reader.readAt(entry.offset, record)) return;
    char line[160];
    snprintf(line, sizeof(line), "<<%s>>: {0x%08X} 0x%016llX, %lu bytes. region 0x%04X\n",
             MemoryLogFormat::kindName(record.kind), record.serial, static_cast<unsigned long long>(record.address),
             static_cast<unsigned long>(record.size), record.region);
    reportText(line);
    std::vector<uint64_t> frames(record.count);
    for (uint32_t i = 0; i < record.count; ++i) frames[i] = record.frame(i);
    for (uint32_t i = 0; i < frames.size(); ++i) reportText(symbolLines(frames[i], i != 0).c_str());
    return;
  }
}

void MemoryLog::endReport() {
  if (g_pReport != nullptr) {
    if (g_pReport->file != nullptr) fclose(g_pReport->file);
    g_pReport->file = nullptr;
    g_pReport->active = false;
    g_pReport->index.clear();
  }
  g_logLock.unlock();
}

}  // namespace internal
}  // namespace kesh
#endif
