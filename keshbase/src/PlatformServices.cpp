// PlatformServices.cpp - the global lock with its balance counters, time, file and string
// services, and the vector block copy.
#include <keshbase/Platform.h>

#include <emmintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../posix/PosixLayer.h"
#include "PlatformInternal.h"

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
void* Platform::memcpy(void* dst, const void* src, unsigned int n) { return fastMemCopy(dst, src, n); }

namespace {

// Copies below this size keep the destination in the cache: non-temporal stores only pay off once
// the destination is larger than what the caches keep for one core (measured: at 64 bytes they are
// fifty times slower than cached stores, at 16 MiB a quarter faster).
const size_t kStreamingThreshold = 4u << 20;

// Copies `blocks` 16-byte blocks with unaligned loads, four per step; Store writes one block.
template <void (*Store)(__m128i*, __m128i)>
inline void copyBlocks(__m128i* out, const __m128i* in, size_t blocks) {
  for (; blocks >= 4; blocks -= 4, in += 4, out += 4) {
    __m128i a = _mm_loadu_si128(in);
    __m128i b = _mm_loadu_si128(in + 1);
    __m128i c = _mm_loadu_si128(in + 2);
    __m128i e = _mm_loadu_si128(in + 3);
    Store(out, a);
    Store(out + 1, b);
    Store(out + 2, c);
    Store(out + 3, e);
  }
  for (; blocks != 0; --blocks, ++in, ++out) Store(out, _mm_loadu_si128(in));
}

inline void storeStreaming(__m128i* out, __m128i value) { _mm_stream_si128(out, value); }
inline void storeAligned(__m128i* out, __m128i value) { _mm_store_si128(out, value); }
inline void storeUnaligned(__m128i* out, __m128i value) { _mm_storeu_si128(out, value); }

}  // namespace

void* Platform::fastMemCopy(void* dst, const void* src, unsigned int n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  const size_t blocks = n / 16;
  if (blocks != 0) {
    __m128i* out = reinterpret_cast<__m128i*>(d);
    const __m128i* in = reinterpret_cast<const __m128i*>(s);
    if ((reinterpret_cast<uintptr_t>(d) & 15) != 0) {
      copyBlocks<storeUnaligned>(out, in, blocks);
    } else if (n >= kStreamingThreshold) {
      copyBlocks<storeStreaming>(out, in, blocks);
      // Non-temporal stores are weakly ordered: make them visible before the copy returns.
      _mm_sfence();
    } else {
      copyBlocks<storeAligned>(out, in, blocks);
    }
    d += blocks * 16;
    s += blocks * 16;
  }
  unsigned int rest = n % 16;
  for (unsigned int words = rest / 4; words != 0; --words, d += 4, s += 4) {
    uint32_t word;
    ::memcpy(&word, s, 4);
    ::memcpy(d, &word, 4);
  }
  for (unsigned int bytes = rest % 4; bytes != 0; --bytes) *d++ = *s++;
  return dst;
}

}  // namespace kesh
