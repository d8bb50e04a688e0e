// PlatformServices.cpp - the global lock with its balance counters, time, file and string
// services, and the vector block copy.
#include <keshbase/Platform.h>

#include <keshbase/FastPaths.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "PlatformInternal.h"
#include "SystemLayer.h"

#if KESH_FAST_X86_64
#include <emmintrin.h>
#endif

namespace kesh {

// ---- lock ------------------------------------------------------------------------------------------

#if KESH_TRACKING
namespace {
// Changed only while the lock is held.
int nLockCount = 0;
int nUnlockCount = 0;
int nTryLockCount = 0;
}  // namespace

void Platform::initializeMutex() {}

void Platform::terminateMutex() {
  if (nLockCount != nUnlockCount) {
    diagnosis(kERROR, "Platform : un-matched between nLockCount(%d) and nUnlockCount(%d)\n", nLockCount,
              nUnlockCount);
    ::fflush(nullptr);
    sys::debuggerBreak();
  }
}

void Platform::lock() {
  sys::globalLockEnter();
  ++nLockCount;
  if (_debugFlags & kDEBUG_INFO_LOCK) diprintf(kDEBUG_INFO_LOCK, "Platform::   lock(%d)\n", nLockCount);
}

bool Platform::tryLock() {
  if (!sys::globalLockTry()) {
    diprintf(kDEBUG_INFO_LOCK, "Platform::trylock(fail)\n");
    return false;
  }
  ++nLockCount;
  ++nTryLockCount;
  diprintf(kDEBUG_INFO_LOCK, "Platform::trylock(%d/%d)\n", nLockCount, nTryLockCount);
  return true;
}

void Platform::unlock() {
  ++nUnlockCount;
  if (_debugFlags & kDEBUG_INFO_LOCK) diprintf(kDEBUG_INFO_LOCK, "Platform:: unlock(%d)\n", nUnlockCount);
  sys::globalLockLeave();
}
#else
void Platform::initializeMutex() {}
void Platform::terminateMutex() {}
void Platform::lock() { sys::globalLockEnter(); }
bool Platform::tryLock() { return sys::globalLockTry(); }
void Platform::unlock() { sys::globalLockLeave(); }
#endif

// ---- time ------------------------------------------------------------------------------------------

void Platform::sleep(unsigned int milliseconds) { sys::sleepMilliseconds(milliseconds); }

unsigned int Platform::getTimeHighPrec() {
  uint64_t count = 0;
  uint64_t frequency = 0;
  sys::readCounter(&count, &frequency);
  uint64_t divisor = frequency / 1000000u;
  if (divisor == 0) divisor = 1;  // a counter slower than 1 MHz counts in its own ticks
  return static_cast<unsigned int>(count / divisor);
}

// ---- files -----------------------------------------------------------------------------------------

FILE* Platform::fopen(const char* path, const char* mode) { return ::fopen(path, mode); }
int Platform::fclose(FILE* stream) { return ::fclose(stream); }
size_t Platform::fread(void* buffer, size_t size, size_t count, FILE* stream) {
  return ::fread(buffer, size, count, stream);
}
size_t Platform::fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
  return ::fwrite(buffer, size, count, stream);
}
int Platform::feof(FILE* stream) { return ::feof(stream); }
int Platform::fflush(FILE* stream) { return ::fflush(stream); }
int Platform::fseek(FILE* stream, long offset, int origin) { return ::fseek(stream, offset, origin); }
long Platform::ftell(FILE* stream) { return ::ftell(stream); }
FILE* Platform::freopen(const char* path, const char* mode, FILE* stream) { return ::freopen(path, mode, stream); }

unsigned int Platform::getFileSize(const char* path) {
  uint64_t size = 0;
  if (!sys::fileSize(path, &size)) return 0;
  return static_cast<unsigned int>(size);
}

// ---- strings and memory ----------------------------------------------------------------------------

size_t Platform::strlen(const char* s) { return ::strlen(s); }
char* Platform::strcpy(char* dst, const char* src) { return ::strcpy(dst, src); }
char* Platform::strncpy(char* dst, const char* src, size_t n) { return ::strncpy(dst, src, n); }
int Platform::strcmp(const char* a, const char* b) { return ::strcmp(a, b); }
void* Platform::memset(void* dst, int value, size_t n) { return ::memset(dst, value, n); }
int Platform::atoi(const char* s) { return ::atoi(s); }

namespace {

#if KESH_FAST_X86_64
// Copies from this size on go around the cache: non-temporal stores only pay off once the
// destination is larger than what the caches keep for one core (measured: at 64 bytes they are
// fifty times slower than cached stores, at 4 and 8 MiB 1.1 to 1.24 times slower, from 16 MiB
// on 0.7 to 0.9 times the time). Below it the C library's copy is the faster one at every size
// (it picks its moves by size and processor), so the copy hands those sizes to it.
const size_t kStreamingThreshold = Platform::kLargeCopy;

// Copies `blocks` 16-byte blocks with unaligned loads and non-temporal stores, four per step.
inline void streamBlocks(__m128i* out, const __m128i* in, size_t blocks) {
  for (; blocks >= 4; blocks -= 4, in += 4, out += 4) {
    __m128i a = _mm_loadu_si128(in);
    __m128i b = _mm_loadu_si128(in + 1);
    __m128i c = _mm_loadu_si128(in + 2);
    __m128i e = _mm_loadu_si128(in + 3);
    _mm_stream_si128(out, a);
    _mm_stream_si128(out + 1, b);
    _mm_stream_si128(out + 2, c);
    _mm_stream_si128(out + 3, e);
  }
  for (; blocks != 0; --blocks, ++in, ++out) _mm_stream_si128(out, _mm_loadu_si128(in));
}
#endif

}  // namespace

void* Platform::_copyLarge(void* dst, const void* src, unsigned int n) {
#if KESH_FAST_X86_64
  if (n >= kStreamingThreshold) {
    // Large blocks: the few bytes up to the first 16-byte boundary of the destination, then
    // 16-byte blocks with non-temporal stores, then the rest.
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15;
    ::memcpy(d, s, head);
    d += head;
    s += head;
    const size_t blocks = (n - head) / 16;
    streamBlocks(reinterpret_cast<__m128i*>(d), reinterpret_cast<const __m128i*>(s), blocks);
    // Non-temporal stores are weakly ordered: make them visible before the copy returns.
    _mm_sfence();
    ::memcpy(d + blocks * 16, s + blocks * 16, (n - head) % 16);
    return dst;
  }
#endif
  return ::memcpy(dst, src, n);
}

}  // namespace kesh
