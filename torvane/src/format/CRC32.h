// CRC32.h - CRC32, the checksum over the payload of a binary object stream.
//
// CRC-32 with the polynomial 0x04C11DB7 processed most significant bit first, initial value and
// final exclusive-or 0xFFFFFFFF (check value 0xFC891918 for the nine digits "123456789"). Two
// paths give the same value: on x86-64 processors with carry-less multiplication (compiled in
// only for x86-64, and taken only when the processor reports the instructions at run time)
// 16-byte blocks are folded four strides at a time; everywhere else, and for the tail, a
// table path folds eight bytes per step.
#pragma once

namespace torvane {

class CRC32 {
 public:
  // The CRC of `size` bytes at `data` (the empty input gives 0).
  static unsigned int compute(const void* data, unsigned int size) { return extend(0, data, size); }
  // The CRC of the bytes whose CRC is `crc` (0 for none) followed by the `size` bytes at `data`:
  // a long input checked piece by piece gives the CRC of the whole.
  static unsigned int extend(unsigned int crc, const void* data, unsigned int size);
  // The same through the table path only, whatever the processor offers.
  static unsigned int computePortable(const void* data, unsigned int size);
};

}  // namespace torvane
