// CRC32.cpp - the payload checksum: a carry-less-multiply fast path and the table fallback.
#include "format/CRC32.h"

#include <keshbase/FastPaths.h>

#if KESH_FAST_X86_64
#include <immintrin.h>
#endif

namespace torvane {

namespace {

// entry[0] is the byte-wise table; entry[k][b] is the CRC step of byte b followed by k zero
// bytes, so that eight bytes are folded in with eight lookups.
struct CRCTable {
  unsigned int entry[8][256];
  constexpr CRCTable() : entry() {
    for (unsigned int i = 0; i < 256; ++i) {
      unsigned int c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
      entry[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
      for (unsigned int i = 0; i < 256; ++i) {
        const unsigned int c = entry[k - 1][i];
        entry[k][i] = (c << 8) ^ entry[0][c >> 24];
      }
    }
  }
};
constexpr CRCTable kCRCTable;

unsigned int bigEndian32(const unsigned char* p) {
  return static_cast<unsigned int>(p[0]) << 24 | static_cast<unsigned int>(p[1]) << 16 |
         static_cast<unsigned int>(p[2]) << 8 | p[3];
}

// The CRC register after `size` more bytes, eight at a time through the tables.
unsigned int crcTables(unsigned int crc, const unsigned char* p, unsigned int size) {
  const unsigned int(&t)[8][256] = kCRCTable.entry;
  for (; size >= 8; size -= 8, p += 8) {
    const unsigned int a = crc ^ bigEndian32(p);
    const unsigned int b = bigEndian32(p + 4);
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^
          t[3][b >> 24] ^ t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
  }
  for (; size > 0; --size, ++p) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
  return crc;
}

#if KESH_FAST_X86_64
// x^n mod P for the CRC polynomial P, as a 32-bit polynomial.
constexpr unsigned int xPowerModP(int n) {
  unsigned int r = 1;
  for (int i = 0; i < n; ++i) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
  return r;
}

// Carry-less multiplication folds the data 16 bytes at a time: with 16 bytes read as one 128-bit
// polynomial A = H x^64 + L (first byte highest), A x^D = H x^(D+64) + L x^D, which is congruent
// to H (x^(D+64) mod P) + L (x^D mod P), a polynomial of under 96 bits, to which the bytes D bits
// further on are added. Four accumulators fold 64-byte strides independently and are then folded
// into one. The register after the folded bytes is A x^32 mod P: the table CRC of A's 16 bytes
// from a zero register. Returns the register after the whole multiple of 16 bytes.
__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i a, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00)), next);
}

// The 16 bytes of block `block` as one big-endian 128-bit value.
__attribute__((target("pclmul,ssse3"))) inline __m128i loadBlock(const unsigned char* p,
                                                                 unsigned int block,
                                                                 __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block)),
                          reverse);
}

__attribute__((target("pclmul,ssse3"))) unsigned int crcFolded(unsigned int crc,
                                                               const unsigned char* p,
                                                               unsigned int blocks) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i k128 = _mm_set_epi64x(xPowerModP(192), xPowerModP(128));
  const __m128i k512 = _mm_set_epi64x(xPowerModP(576), xPowerModP(512));
  __m128i a =
      _mm_xor_si128(loadBlock(p, 0, reverse), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  unsigned int i = 1;
  if (blocks >= 8) {
    __m128i a1 = loadBlock(p, 1, reverse), a2 = loadBlock(p, 2, reverse),
            a3 = loadBlock(p, 3, reverse);
    for (i = 4; i + 4 <= blocks; i += 4) {
      a = fold(a, k512, loadBlock(p, i, reverse));
      a1 = fold(a1, k512, loadBlock(p, i + 1, reverse));
      a2 = fold(a2, k512, loadBlock(p, i + 2, reverse));
      a3 = fold(a3, k512, loadBlock(p, i + 3, reverse));
    }
    a = fold(fold(fold(a, k128, a1), k128, a2), k128, a3);
  }
  for (; i < blocks; ++i) a = fold(a, k128, loadBlock(p, i, reverse));
  unsigned char bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(a, reverse));
  return crcTables(0, bytes, 16);
}

bool hasCarrylessMultiply() {
  static const bool bHas = (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") &&
                                                      __builtin_cpu_supports("ssse3"));
  return bHas;
}
#endif

}  // namespace

unsigned int CRC32::extend(unsigned int previous, const void* data, unsigned int size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  unsigned int crc = previous ^ 0xFFFFFFFFu;
#if KESH_FAST_X86_64
  if (size >= 64 && hasCarrylessMultiply()) {
    const unsigned int blocks = size / 16;
    crc = crcFolded(crc, p, blocks);
    p += 16 * blocks;
    size -= 16 * blocks;
  }
#endif
  return crcTables(crc, p, size) ^ 0xFFFFFFFFu;
}

unsigned int CRC32::computePortable(const void* data, unsigned int size) {
  return crcTables(0xFFFFFFFFu, static_cast<const unsigned char*>(data), size) ^ 0xFFFFFFFFu;
}

}  // namespace torvane
