// PlatformMemory.cpp - memory services, the allocation tracker and the debug-region stacks.
//
// A tracked block is one raw allocation laid out as
//     [padding][header 48][preamble fence 16][user area][postamble fence 16]
// The user pointer is header + 64, so with a 16-byte aligned raw block the user area stays
// 16-byte aligned. The header holds 64-bit pointers; instead of a pointer to the raw start it
// keeps the length of the padding in front (non-zero only for memalign beyond 64 bytes), from
// which the alignment of such a block can be recovered when it is reallocated.
//
// Every list, counter and statistics change happens under the global lock. The raw allocator is
// called outside it, and the fill of a new block's user bytes and its trace line follow the
// release of the lock, so the lock is held for a few stores only.
#include <keshbase/Platform.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MemoryLog.h"
#include "MemoryLogReader.h"
#include "PlatformInternal.h"
#include "SystemLayer.h"

namespace kesh {

using internal::g_activeConfig;

namespace {

// ---- debug-region stacks (every build) ---------------------------------------------------------

const int kRegionStackSize = 64;

struct RegionEntry {
  unsigned short region;
  const char* comment;
};

// One thread's region stack and current comment, created on first use, released when the
// thread ends.
struct ThreadRegions {
  int index;
  const char* currentComment;
  RegionEntry entries[kRegionStackSize];
};

// The process-wide stack answers for threads whose own stack cannot be created.
int g_processIndex = 0;
unsigned short g_processRegions[kRegionStackSize];

sys::ThreadSlot g_regionSlot;
bool g_regionSlotValid = false;

int clampIndex(int index) {
  return index < 0 ? 0 : (index >= kRegionStackSize ? kRegionStackSize - 1 : index);
}

void releaseThreadRegions(void* value) { ::free(value); }

// The calling thread's record, created when `create` is set. Call under the lock.
ThreadRegions* threadRegions(bool create) {
  if (!g_regionSlotValid) return nullptr;
  ThreadRegions* regions = static_cast<ThreadRegions*>(sys::threadSlotGet(g_regionSlot));
  if (regions == nullptr && create) {
    // Raw memory: the stack belongs to the platform, not to the tracked program.
    regions = static_cast<ThreadRegions*>(::calloc(1, sizeof(ThreadRegions)));
    if (regions != nullptr) sys::threadSlotSet(g_regionSlot, regions);
  }
  return regions;
}

// The current region of the calling thread. Call under the lock.
unsigned short currentRegionLocked(ThreadRegions* regions) {
  if (regions != nullptr) return regions->entries[clampIndex(regions->index)].region;
  return g_processRegions[clampIndex(g_processIndex)];
}

// Releases the slot at library unload.
struct RegionSlotLifetime {
  RegionSlotLifetime() { internal::ensureRegionSlot(); }
  ~RegionSlotLifetime() { internal::releaseRegionSlot(); }
} g_regionSlotLifetime;

}  // namespace

void internal::ensureRegionSlot() {
  Platform::lock();
  if (!g_regionSlotValid) g_regionSlotValid = sys::threadSlotCreate(&g_regionSlot, releaseThreadRegions);
  Platform::unlock();
}

void internal::releaseRegionSlot() {
  Platform::lock();
  if (g_regionSlotValid) {
    ::free(sys::threadSlotGet(g_regionSlot));
    sys::threadSlotSet(g_regionSlot, nullptr);
    sys::threadSlotDelete(g_regionSlot);
    g_regionSlotValid = false;
  }
  Platform::unlock();
}

void Platform::pushDebugRegion(unsigned short region) {
  lock();
  ThreadRegions* regions = threadRegions(true);
  // An overflow is reported by the stack that answers for this thread. After more pops than
  // pushes the index is at or below 0: the push climbs back without storing, as it does past the
  // top, so that nothing is written outside the stack and the base entry keeps region 0.
  if (++g_processIndex >= kRegionStackSize) {
    if (regions == nullptr) diagnosis(kERROR, "stack overflow.");
  } else if (g_processIndex > 0) {
    g_processRegions[g_processIndex] = region;
  }
  if (regions != nullptr) {
    if (++regions->index >= kRegionStackSize) {
      diagnosis(kERROR, "stack overflow.");
    } else if (regions->index > 0) {
      regions->entries[regions->index].region = region;
      regions->entries[regions->index].comment = regions->currentComment;
    }
  }
  unlock();
}

unsigned short Platform::popDebugRegion() {
  lock();
  ThreadRegions* regions = threadRegions(false);
  unsigned short result = g_processRegions[clampIndex(g_processIndex)];
  if (--g_processIndex < 0 && regions == nullptr) diagnosis(kERROR, "stack underflow.");
  if (regions != nullptr) {
    const RegionEntry& top = regions->entries[clampIndex(regions->index)];
    result = top.region;
    regions->currentComment = top.comment;
    if (--regions->index < 0) diagnosis(kERROR, "stack underflow.");
  }
  unlock();
  return result;
}

unsigned short Platform::getCurrentDebugRegion() {
  lock();
  unsigned short region = currentRegionLocked(threadRegions(false));
  unlock();
  return region;
}

#if KESH_TRACKING

// ---- tracker -----------------------------------------------------------------------------------

namespace {

using internal::MemoryLog;

struct BlockHeader {
  uint32_t serial;
  uint32_t size;       // user size
  uint16_t line;
  uint16_t region;
  uint32_t rawOffset;  // bytes of padding in front of the header
  const char* file;
  const char* comment;
  BlockHeader* previous;
  BlockHeader* _pNext;
};
static_assert(sizeof(BlockHeader) == 48, "the tracker header is 48 bytes");

const size_t kFenceSize = 16;
const size_t kPrefixSize = sizeof(BlockHeader) + kFenceSize;  // header start to user pointer
const size_t kOverhead = kPrefixSize + kFenceSize;
const unsigned int kFirstSerial = 0x10000000;
const unsigned int kMaxUserSize = UINT32_MAX - 4096;

// The ring of live blocks: _root.previous is the newest, _root._pNext the oldest.
BlockHeader _root = {0, 0, 0, 0, 0, nullptr, nullptr, &_root, &_root};
unsigned int g_nextSerial = kFirstSerial;
unsigned int g_totalAllocs = 0;
unsigned int g_totalFrees = 0;
unsigned int g_totalReallocs = 0;
unsigned int g_bytesInUse = 0;
unsigned int g_blocksInUse = 0;

inline BlockHeader* headerOf(void* user) {
  return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(user) - kPrefixSize);
}
inline unsigned char* userOf(BlockHeader* header) {
  return reinterpret_cast<unsigned char*>(header) + kPrefixSize;
}
inline unsigned char* rawOf(BlockHeader* header) {
  return reinterpret_cast<unsigned char*>(header) - header->rawOffset;
}

inline void fillFences(BlockHeader* header, unsigned char fence) {
  unsigned char* user = userOf(header);
  memset(user - kFenceSize, fence, kFenceSize);
  memset(user + header->size, fence, kFenceSize);
}

inline bool fenceIntact(const unsigned char* fence, unsigned char value) {
  uint64_t pattern = 0x0101010101010101ull * value;
  uint64_t a, b;
  memcpy(&a, fence, 8);
  memcpy(&b, fence + 8, 8);
  return a == pattern && b == pattern;
}

// Appends `header` at the end of the ring. Call under the lock.
void linkBlock(BlockHeader* header) {
  BlockHeader* last = _root.previous;
  if (last->_pNext != &_root) Platform::_assert_fail("pLast->_pNext == &_root", __FILE__, __LINE__);
  header->previous = last;
  header->_pNext = &_root;
  last->_pNext = header;
  _root.previous = header;
  g_bytesInUse += header->size;
  ++g_blocksInUse;
}

// Removes `header` from the ring. Call under the lock.
void unlinkBlock(BlockHeader* header) {
  header->previous->_pNext = header->_pNext;
  header->_pNext->previous = header->previous;
  header->previous = nullptr;
  header->_pNext = nullptr;
  g_bytesInUse -= header->size;
  --g_blocksInUse;
}

const char* orText(const char* text, const char* substitute) { return text != nullptr ? text : substitute; }

Platform::DebugMemTag tagOf(BlockHeader* header) {
  Platform::DebugMemTag tag;
  tag.serial = header->serial;
  tag.address = userOf(header);
  tag.size = header->size;
  tag.region = header->region;
  tag.file = header->file;
  tag.line = header->line;
  tag.comment = header->comment;
  return tag;
}

// The block line of the leak and region dumps.
void printBlockLine(BlockHeader* header) {
  Platform::dprintf(1, "%08X : %p : %6X : %04X : %s, line %d, \"%s\"\n", header->serial,
                    static_cast<void*>(userOf(header)), header->size, header->region,
                    orText(header->file, "(no source)"), header->line,
                    orText(header->comment, "(no comment)"));
}

// Sends dprintf output to a file for the time of one dump; the caller's stream comes back after.
class DumpFile {
 public:
  explicit DumpFile(const char* path) {
    if (path == nullptr) return;
    _pFile = ::fopen(path, "w");
    if (_pFile != nullptr) _pPrevious = internal::exchangeOutputStream(_pFile);
  }
  ~DumpFile() {
    if (_pFile == nullptr) return;
    internal::exchangeOutputStream(_pPrevious);
    ::fclose(_pFile);
  }
  bool failed(const char* path) const { return path != nullptr && _pFile == nullptr; }

 private:
  FILE* _pFile = nullptr;
  FILE* _pPrevious = nullptr;
};

// Whether the memory log may want a record of a block the calling thread is about to allocate:
// decides, before the global lock is taken, whether to capture the stack. The new block gets the
// thread's current region. The thread's own region stack is written only by the thread itself,
// so it can be read here without the lock; a thread without one captures whenever the log is on,
// and the range is checked again under the lock.
bool memLogMayCoverNewBlock() {
  if (!internal::g_memLogEnabled) return false;
  if (MemoryLog::coversAll()) return true;
  ThreadRegions* regions = threadRegions(false);
  return regions == nullptr || MemoryLog::covers(regions->entries[clampIndex(regions->index)].region);
}

// The memory-log reports of every live block in the logged range, after its block line when
// `withLines` is set. Call under the lock.
void reportLeaks(bool withLines) {
  std::vector<uint32_t> serials;
  for (BlockHeader* header = _root._pNext; header != &_root; header = header->_pNext) {
    if (MemoryLog::covers(header->region)) serials.push_back(header->serial);
  }
  if (!serials.empty()) MemoryLog::beginReport(serials.data(), serials.size());
  for (BlockHeader* header = _root._pNext; header != &_root; header = header->_pNext) {
    if (withLines) printBlockLine(header);
    if (MemoryLog::covers(header->region)) MemoryLog::reportLeak(header->serial, userOf(header), header->size);
  }
  if (!serials.empty()) MemoryLog::endReport();
}

}  // namespace

Platform::MemInfo Platform::_memInfo[256];
unsigned int Platform::_nBreakSerial = kFirstSerial;
Platform::MemTrackerCallback Platform::_pMemTrackerHandler = nullptr;

void internal::clearRegionStatistics() {
  Platform::lock();
  memset(Platform::_memInfo, 0, sizeof(Platform::_memInfo));
  Platform::unlock();
}

// Fence check of one block; fatal on a hit.
static void checkFencesFatal(BlockHeader* header, unsigned int spDebugState) {
  if (spDebugState & Platform::kNO_FENCE_CHECK) return;
  const unsigned char fence = g_activeConfig.fenceByte;
  unsigned char* user = userOf(header);
  if (!fenceIntact(user - kFenceSize, fence)) {
    Platform::diagnosis(kFATAL,
                        "*** fence hit (preamble) ***\n-> user-addr=%p, serial=%08x, %s line %d "
                        "with comment \"%s\"\n",
                        static_cast<void*>(user), header->serial, orText(header->file, "(no srcfile info)"),
                        header->line, orText(header->comment, "(no comment)"));
  }
  if (!fenceIntact(user + header->size, fence)) {
    Platform::diagnosis(kFATAL,
                        "*** fence hit (postamble) ***\n-> user-addr=%p, serial=%08x, %s line %d "
                        "with comment \"%s\"\n",
                        static_cast<void*>(user), header->serial, orText(header->file, "(no srcfile info)"),
                        header->line, orText(header->comment, "(no comment)"));
  }
}

// Tracked malloc (aligned false) and memalign.
static void* trackedAllocate(bool aligned, unsigned int alignment, unsigned int size, const char* file, int line,
                             const char* comment, unsigned int spDebugState, unsigned int debugFlags) {
  if ((spDebugState & Platform::kCHECK_ZERO_SIZE) && size == 0) {
    Platform::_assert_fail("size > 0", __FILE__, __LINE__);
  }
  unsigned char* raw = nullptr;
  size_t pad = 0;
  if (size <= kMaxUserSize) {
    if (!aligned) {
      raw = static_cast<unsigned char*>(::malloc(size + kOverhead));
    } else {
      // The padding is the smallest multiple of the alignment that holds header and fence.
      size_t align = alignment < 16 ? 16 : alignment;
      pad = (kPrefixSize + align - 1) / align * align;
      void* p = nullptr;
      if (posix_memalign(&p, align, size + pad + kFenceSize) == 0) raw = static_cast<unsigned char*>(p);
    }
  }
  if (raw == nullptr) Platform::_assert_fail("pp != NULL", __FILE__, __LINE__);

  MemoryLog::Stack stack;
  stack.count = 0;
  const bool logged = memLogMayCoverNewBlock();
  if (logged) MemoryLog::capture(stack);

  unsigned char* user = raw + (aligned ? pad : kPrefixSize);
  BlockHeader* header = headerOf(user);
  header->rawOffset = static_cast<uint32_t>(reinterpret_cast<unsigned char*>(header) - raw);
  header->file = file;
  header->line = static_cast<uint16_t>(line);
  header->size = size;
  fillFences(header, g_activeConfig.fenceByte);

  Platform::lock();
  ThreadRegions* regions = threadRegions(false);
  header->serial = g_nextSerial++;
  header->region = currentRegionLocked(regions);
  header->comment = comment != nullptr ? comment : (regions != nullptr ? regions->currentComment : nullptr);
  Platform::MemInfo& group = Platform::_memInfo[header->region >> 8];
  group.allocSize += size;
  ++group.allocCount;
  linkBlock(header);
  ++g_totalAllocs;
  if (logged && MemoryLog::covers(header->region)) {
    MemoryLog::record(aligned ? internal::MemoryLogFormat::kMEMALIGN : internal::MemoryLogFormat::kMALLOC,
                      header->serial, user, size, header->region, stack);
  }
  Platform::unlock();

  memset(user, aligned ? 0x55 : g_activeConfig.allocFillByte, size);
  if (debugFlags & kDEBUG_INFO_MEMORY) {
    const unsigned int serial = header->serial;
    if (!aligned) {
      if (header->comment != nullptr) {
        Platform::diprintf(kDEBUG_INFO_MEMORY, "+%08x [%p] \"%s\" %s,L%d\n", serial, static_cast<void*>(user),
                           header->comment, orText(file, "N/A"), line);
      } else if (file != nullptr) {
        Platform::diprintf(kDEBUG_INFO_MEMORY, "+%08x [%p] %s,L%d\n", serial, static_cast<void*>(user), file, line);
      } else {
        Platform::diprintf(kDEBUG_INFO_MEMORY, "+%08x [%p]\n", serial, static_cast<void*>(user));
      }
    } else {
      if (header->comment != nullptr) {
        Platform::diprintf(kDEBUG_INFO_MEMORY, "+%08x [%p] \"%s\" %s,L%d aligned 0x%x\n", serial,
                           static_cast<void*>(user), header->comment, orText(file, "N/A"), line, alignment);
      } else if (file != nullptr) {
        Platform::diprintf(kDEBUG_INFO_MEMORY, "+%08x [%p] %s,L%d aligned 0x%x\n", serial,
                           static_cast<void*>(user), file, line, alignment);
      } else {
        Platform::diprintf(kDEBUG_INFO_MEMORY, "+%08x [%p] aligned 0x%x\n", serial, static_cast<void*>(user),
                           alignment);
      }
    }
  }
  if (Platform::_nBreakSerial != kFirstSerial && Platform::_nBreakSerial == header->serial) Platform::halt();
  return user;
}

void* Platform::malloc(unsigned int size) { return malloc(size, nullptr, 0, nullptr); }

void* Platform::malloc(unsigned int size, const char* file, int line, const char* comment) {
  if (!g_activeConfig.memoryTracking) return raw_malloc(size);
  return trackedAllocate(false, 0, size, file, line, comment, _spDebugState, _debugFlags);
}

void* Platform::memalign(unsigned int alignment, unsigned int size) {
  return memalign(alignment, size, nullptr, 0, nullptr);
}

void* Platform::memalign(unsigned int alignment, unsigned int size, const char* file, int line,
                         const char* comment) {
  if (!g_activeConfig.memoryTracking) return raw_memalign(alignment, size);
  return trackedAllocate(true, alignment, size, file, line, comment, _spDebugState, _debugFlags);
}

void Platform::free(void* p) {
  if (p == nullptr) return;
  if (!g_activeConfig.memoryTracking) {
    raw_free(p);
    return;
  }
  BlockHeader* header = headerOf(p);
  MemoryLog::Stack stack;
  stack.count = 0;
  // The release is logged when the block's allocation was: the block's region decides, not the
  // region the releasing thread is in now. Only its owner frees a block, so its region is stable.
  const bool logged = MemoryLog::covers(header->region);
  if (logged) MemoryLog::capture(stack);
  lock();
  checkFencesFatal(header, _spDebugState);
  MemInfo& group = _memInfo[header->region >> 8];
  group.allocSize -= header->size;
  --group.allocCount;
  if (_debugFlags & kDEBUG_INFO_MEMORY) {
    if (header->comment != nullptr) {
      diprintf(kDEBUG_INFO_MEMORY, "-%08x [%p] \"%s\"\n", header->serial, p, header->comment);
    } else {
      diprintf(kDEBUG_INFO_MEMORY, "-%08x [%p]\n", header->serial, p);
    }
  }
  memset(p, g_activeConfig.freeFillByte, header->size);
  unlinkBlock(header);
  ++g_totalFrees;
  if (logged) {
    MemoryLog::record(internal::MemoryLogFormat::kFREE, header->serial, p, header->size, header->region, stack);
  }
  unlock();
  raw_free(rawOf(header));
}

void* Platform::realloc(void* p, unsigned int size) {
  if (!g_activeConfig.memoryTracking) return raw_realloc(p, size);
  if ((_spDebugState & kCHECK_ZERO_SIZE) && size == 0) _assert_fail("size > 0", __FILE__, __LINE__);
  if (p == nullptr) {
    // A block of a null realloc is 32 bytes larger than asked.
    void* q = malloc(size + 32, nullptr, 0, "(null realloc)");
    diprintf(kDEBUG_INFO_MEMORY, "=%08x [NULL]->[%p] (null realloc)\n", headerOf(q)->serial, q);
    return q;
  }

  BlockHeader* header = headerOf(p);
  MemoryLog::Stack stack;
  stack.count = 0;
  // As in free: the block's region decides; the moved block keeps it.
  const bool logRecord = MemoryLog::covers(header->region);
  if (logRecord) MemoryLog::capture(stack);
  lock();
  checkFencesFatal(header, _spDebugState);
  if (logRecord) {
    MemoryLog::record(internal::MemoryLogFormat::kFREE, header->serial, p, header->size, header->region, stack);
  }
  const BlockHeader kept = *header;
  const unsigned int oldSize = header->size;
  MemInfo& group = _memInfo[header->region >> 8];
  group.allocSize += size - oldSize;
  unlinkBlock(header);

  unsigned char* raw = nullptr;
  size_t offset = header->rawOffset;
  if (size <= kMaxUserSize) {
    if (offset == 0) {
      raw = static_cast<unsigned char*>(::realloc(rawOf(header), size + kOverhead));
    } else {
      // A block aligned beyond 64 bytes keeps its alignment (offset + 64): move it by hand.
      void* fresh = nullptr;
      if (posix_memalign(&fresh, offset + kPrefixSize, offset + size + kOverhead) == 0) {
        raw = static_cast<unsigned char*>(fresh);
        ::memcpy(raw + offset + kPrefixSize, p, size < oldSize ? size : oldSize);
        ::free(rawOf(header));
      }
    }
  }
  if (raw == nullptr) {
    // The old block stays valid and is handed back to the list; the caller gets null.
    group.allocSize -= size - oldSize;
    linkBlock(header);
    // The log has seen the block released: it lives on, unchanged, as a reallocation.
    if (logRecord) {
      MemoryLog::record(internal::MemoryLogFormat::kREALLOC, header->serial, p, oldSize, header->region, stack);
    }
    unlock();
    diagnosis(kERROR, "Platform : realloc of %u bytes failed\n", size);
    return nullptr;
  }

  BlockHeader* moved = reinterpret_cast<BlockHeader*>(raw + offset);
  *moved = kept;
  moved->size = size;
  fillFences(moved, g_activeConfig.fenceByte);
  linkBlock(moved);
  ++g_totalReallocs;
  void* q = userOf(moved);
  if (logRecord) {
    MemoryLog::record(internal::MemoryLogFormat::kREALLOC, moved->serial, q, size, moved->region, stack);
  }
  if (moved->comment != nullptr) {
    diprintf(kDEBUG_INFO_MEMORY, "=%08x [%p]->[%p] \"%s\"\n", moved->serial, p, q, moved->comment);
  } else {
    diprintf(kDEBUG_INFO_MEMORY, "=%08x [%p]->[%p]\n", moved->serial, p, q);
  }
  unlock();
  return q;
}

// ---- operators ----------------------------------------------------------------------------------

static unsigned int checkedSize(size_t size) {
  if (size > kMaxUserSize) Platform::_assert_fail("pp != NULL", __FILE__, __LINE__);
  return static_cast<unsigned int>(size);
}

void* Platform::operator new(size_t size) {
  void* p = malloc(checkedSize(size));
  diprintf(kDEBUG_INFO_NEW_DELETE, "+<%p>\n", p);
  return p;
}

void* Platform::operator new[](size_t size) {
  void* p = malloc(checkedSize(size));
  diprintf(kDEBUG_INFO_NEW_DELETE, "+<%p>(array)\n", p);
  return p;
}

void Platform::operator delete(void* p) {
  diprintf(kDEBUG_INFO_NEW_DELETE, "-<%p>\n", p);
  free(p);
}

void Platform::operator delete[](void* p) {
  diprintf(kDEBUG_INFO_NEW_DELETE, "-<%p>(array)\n", p);
  free(p);
}

// Trace line of a labelled new or delete: sign '+' or '-', suffix "" or "(array)".
static void traceLabelled(char sign, const char* suffix, void* p, const char* file, int line,
                          const char* comment) {
  if (comment != nullptr) {
    Platform::diprintf(kDEBUG_INFO_NEW_DELETE, "%c<%p>%s \"%s\" %s,L%d\n", sign, p, suffix, comment,
                       orText(file, "N/A"), line);
  } else if (file != nullptr) {
    Platform::diprintf(kDEBUG_INFO_NEW_DELETE, "%c<%p>%s %s,L%d\n", sign, p, suffix, file, line);
  } else {
    Platform::diprintf(kDEBUG_INFO_NEW_DELETE, "%c<%p>%s\n", sign, p, suffix);
  }
}

void* Platform::operator new(size_t size, const char* file, int line, const char* comment) {
  void* p = malloc(checkedSize(size), file, line, comment);
  if (getDebugInfo(kDEBUG_INFO_NEW_DELETE)) traceLabelled('+', "", p, file, line, comment);
  return p;
}

void* Platform::operator new[](size_t size, const char* file, int line, const char* comment) {
  void* p = malloc(checkedSize(size), file, line, comment);
  if (getDebugInfo(kDEBUG_INFO_NEW_DELETE)) traceLabelled('+', "(array)", p, file, line, comment);
  return p;
}

void Platform::operator delete(void* p, const char* file, int line, const char* comment) {
  if (getDebugInfo(kDEBUG_INFO_NEW_DELETE)) traceLabelled('-', "", p, file, line, comment);
  free(p);
}

void Platform::operator delete[](void* p, const char* file, int line, const char* comment) {
  if (getDebugInfo(kDEBUG_INFO_NEW_DELETE)) traceLabelled('-', "(array)", p, file, line, comment);
  free(p);
}

// ---- counters, checks and dumps ------------------------------------------------------------------

unsigned int Platform::getAllocSize() { return g_bytesInUse; }
unsigned int Platform::getAllocCount() { return g_blocksInUse; }
unsigned int Platform::getTotalAllocCount() { return g_totalAllocs; }
unsigned int Platform::getTotalReallocCount() { return g_totalReallocs; }
unsigned int Platform::getTotalFreeCount() { return g_totalFrees; }

void Platform::getMemInfo(MemInfo& out, unsigned int region) {
  lock();
  out = _memInfo[(region / 256) & 0xFF];
  unlock();
}

void Platform::setBreakBySerial(unsigned int serial) { _nBreakSerial = serial; }

void Platform::validateMemoryBlock(void* p) {
  if (p == nullptr) return;
  checkFencesFatal(headerOf(p), _spDebugState);
}

void Platform::checkMemoryBlocks(MemTrackerCallback callback) {
  if (_spDebugState & kNO_FENCE_CHECK) return;
  lock();
  const unsigned char fence = g_activeConfig.fenceByte;
  for (BlockHeader* header = _root._pNext; header != &_root;) {
    BlockHeader* next = header->_pNext;  // the callback may free the block
    unsigned char* user = userOf(header);
    const char* damaged[2] = {nullptr, nullptr};
    if (!fenceIntact(user - kFenceSize, fence)) damaged[0] = "preamble";
    if (!fenceIntact(user + header->size, fence)) damaged[1] = "postamble";
    for (const char* which : damaged) {
      if (which == nullptr) continue;
      internal::printError("*** fence hit(%s) ***\n-> user-addr=%p, serial=%08x, %s line %d with comment \"%s\"\n",
                           which, static_cast<void*>(user), header->serial, orText(header->file, "(no srcfile info)"),
                           header->line, orText(header->comment, "(no comment)"));
      if (callback != nullptr) callback(tagOf(header)); else halt();
    }
    header = next;
  }
  unlock();
}

void Platform::dumpTrackerCb(MemTrackerCallback callback) {
  if (callback == nullptr) return;
  lock();
  for (BlockHeader* header = _root._pNext; header != &_root;) {
    BlockHeader* next = header->_pNext;
    callback(tagOf(header));
    header = next;
  }
  unlock();
}

void Platform::dumpTracker(const char* path) {
  if (_pMemTrackerHandler != nullptr) {
    dumpTrackerCb(_pMemTrackerHandler);
    if (internal::g_memLogEnabled) {
      lock();
      reportLeaks(false);
      unlock();
    }
    return;
  }
  lock();
  {
    DumpFile file(path);
    if (!file.failed(path)) {
      dprintf(1, "Platform : malloc %d times / free %d times / realloc %d times\n", g_totalAllocs, g_totalFrees,
              g_totalReallocs);
      if (g_bytesInUse != 0 || g_blocksInUse != 0) {
        dprintf(1, "Platform : left %d bytes in %d blocks.\n", g_bytesInUse, g_blocksInUse);
      }
      if (_root._pNext == &_root) {
        dprintf(1, "Platform : No leaks found.\n");
      } else {
        dprintf(1, "----- dumpTracker start -----\n");
        dprintf(1, "SERIAL_ID  ADDRESS     SIZE   REGION  SOURCE/COMMENT\n");
        if (internal::g_memLogEnabled) {
          reportLeaks(true);
        } else {
          for (BlockHeader* header = _root._pNext; header != &_root; header = header->_pNext) printBlockLine(header);
        }
        dprintf(1, "\n");
        dprintf(1, "REGION    SIZE   BLOCKS\n");
        for (int group = 0; group < 256; ++group) {
          if (_memInfo[group].allocSize != 0 || _memInfo[group].allocCount != 0) {
            dprintf(1, " %02XXX : %8d : %4d\n", group, _memInfo[group].allocSize, _memInfo[group].allocCount);
          }
        }
        dprintf(1, "----- dumpTracker finished -----\n");
      }
    }
  }
  unlock();
}

void Platform::dumpRegionCb(MemTrackerCallback callback, unsigned short region, unsigned short mask) {
  if (callback == nullptr) return;
  lock();
  const unsigned short wanted = region & mask;
  for (BlockHeader* header = _root._pNext; header != &_root;) {
    BlockHeader* next = header->_pNext;
    if ((header->region & mask) == wanted) callback(tagOf(header));
    header = next;
  }
  unlock();
}

void Platform::dumpRegion(unsigned short region, unsigned short mask, const char* path) {
  if (_pMemTrackerHandler != nullptr) {
    dumpRegionCb(_pMemTrackerHandler, region, mask);
    return;
  }
  lock();
  {
    DumpFile file(path);
    if (!file.failed(path)) {
      const unsigned short wanted = region & mask;
      dprintf(1, "----- dumpRegion (0x%04x, 0x%04x) start -----\n", wanted, mask);
      dprintf(1, "SERIAL_ID  ADDRESS     SIZE   REGION  SOURCE/COMMENT\n");
      for (BlockHeader* header = _root._pNext; header != &_root; header = header->_pNext) {
        if ((header->region & mask) == wanted) printBlockLine(header);
      }
      dprintf(1, "----- dumpRegion (0x%04x, 0x%04x) finished -----\n", wanted, mask);
    }
  }
  unlock();
}

Platform::MemTrackerCallback Platform::setMemTrackerHandler(MemTrackerCallback callback) {
  MemTrackerCallback previous = _pMemTrackerHandler;
  _pMemTrackerHandler = callback;
  return previous;
}

void Platform::setCurrentComment(const char* file, int line, const char* comment) {
  (void)file;
  (void)line;
  lock();
  ThreadRegions* regions = threadRegions(true);
  if (regions != nullptr) regions->currentComment = comment;
  unlock();
}

const char* Platform::getCurrentComment() {
  lock();
  ThreadRegions* regions = threadRegions(false);
  const char* comment = regions != nullptr ? regions->currentComment : nullptr;
  unlock();
  return comment;
}

#else  // plain release build: no tracker

void internal::clearRegionStatistics() {}

// malloc, realloc, free and the operators are inline in the header: the raw allocator itself.
void* Platform::memalign(unsigned int alignment, unsigned int size) { return raw_memalign(alignment, size); }

unsigned int Platform::getAllocSize() { return 0; }
unsigned int Platform::getAllocCount() { return 0; }
unsigned int Platform::getTotalAllocCount() { return 0; }
unsigned int Platform::getTotalReallocCount() { return 0; }
unsigned int Platform::getTotalFreeCount() { return 0; }
void Platform::getMemInfo(MemInfo&, unsigned int) {}
void Platform::setBreakBySerial(unsigned int) {}
void Platform::validateMemoryBlock(void*) {}
void Platform::checkMemoryBlocks(MemTrackerCallback) {}
void Platform::dumpTracker(const char*) {}
void Platform::dumpTrackerCb(MemTrackerCallback) {}
void Platform::dumpRegion(unsigned short, unsigned short, const char*) {}
void Platform::dumpRegionCb(MemTrackerCallback, unsigned short, unsigned short) {}
Platform::MemTrackerCallback Platform::setMemTrackerHandler(MemTrackerCallback) { return nullptr; }
void Platform::setCurrentComment(const char*) {}
const char* Platform::getCurrentComment() { return nullptr; }

#endif

// ---- raw allocator ---------------------------------------------------------------------------------

void* Platform::raw_malloc(size_t size) { return ::malloc(size); }

void* Platform::raw_memalign(size_t alignment, size_t size) {
  void* p = nullptr;
  if (alignment < 16) alignment = 16;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* Platform::raw_realloc(void* p, size_t size) { return ::realloc(p, size); }

void Platform::raw_free(void* p) { ::free(p); }

}  // namespace kesh
