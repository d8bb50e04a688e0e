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

void* Platform::fastMemCopy(void* dst, const void* src, unsigned int n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  size_t blocks = n / 16;
  if (blocks != 0) {
    if ((reinterpret_cast<uintptr_t>(d) & 15) == 0) {
      // Aligned destination: stores that bypass the cache, four blocks per step.
      __m128i* out = reinterpret_cast<__m128i*>(d);
      const __m128i* in = reinterpret_cast<const __m128i*>(s);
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
      // Non-temporal stores are weakly ordered: make them visible before the copy returns.
      _mm_sfence();
      d = reinterpret_cast<unsigned char*>(out);
      s = reinterpret_cast<const unsigned char*>(in);
    } else {
      __m128i* out = reinterpret_cast<__m128i*>(d);
      const __m128i* in = reinterpret_cast<const __m128i*>(s);
      for (; blocks != 0; --blocks, ++in, ++out) _mm_storeu_si128(out, _mm_loadu_si128(in));
      d = reinterpret_cast<unsigned char*>(out);
      s = reinterpret_cast<const unsigned char*>(in);
    }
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
