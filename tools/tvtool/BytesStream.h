// BytesStream.h - BytesStream, a read-only stream over bytes in place, of any size.
//
// The library's MemoryStream counts its bytes in 32 bits; a mapped file (ToolInput) may be
// larger. This stream reads the caller's bytes (not copied, not owned; they must stay valid while
// it is read) from the first to the last, for an adapter that decompresses them or a reader that
// takes them through a Stream.
#pragma once

#include <torvane/Stream.h>

#include <cstddef>

namespace tvtool {

class BytesStream : public torvane::Stream {
 public:
  // Reads `size` bytes at `data` from the first (kREAD, kREADY).
  BytesStream(const unsigned char* data, size_t size);

  // True at the end of the bytes (a pending byte is still to be read).
  bool isTerminated() const override;
  // Bytes read so far.
  size_t getPosition() const { return _nPos; }

 private:
  unsigned int _read(unsigned char* buffer, unsigned int n) override;
  // A reading stream takes no bytes: 0.
  unsigned int _write(const unsigned char* buffer, unsigned int n) override;
  void _flush() override {}

  const unsigned char* _pData;
  size_t _nSize;
  size_t _nPos = 0;
};

}  // namespace tvtool
