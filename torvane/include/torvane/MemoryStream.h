// MemoryStream.h - MemoryStream, a stream over bytes in memory.
//
// Reading takes a caller's buffer, which is neither copied nor owned and must stay valid while
// it is read. Writing appends to a buffer the stream owns and hands out with getWriteBuffer. A
// memory stream is re-initialized for each use rather than closed.
#pragma once

#include <torvane/Extensible.h>
#include <torvane/Stream.h>

namespace torvane {

class TORVANE_API MemoryStream : public Stream {
 public:
  // Not opened: kNO_MODE, kIDLE.
  MemoryStream();
  ~MemoryStream() override;

  // Flushes, then reads `size` bytes at `data` from position 0 (kREAD, kREADY). The bytes written
  // before are kept until initializeWriteBuffer.
  void initializeReadBuffer(const unsigned char* data, unsigned int size);
  // Flushes, then starts writing into the emptied write buffer (kWRITE, kREADY), whose capacity
  // becomes at least `reserve` bytes. Any read buffer is forgotten.
  void initializeWriteBuffer(unsigned int reserve);

  unsigned int getPos() const { return _nPos; }
  // Flushes, then moves the read position. A position at or beyond the size reads nothing.
  void setPos(unsigned int pos);

  // Bytes written since initializeWriteBuffer.
  unsigned int getWriteSize() const { return _writeBuffer.getSize(); }
  // The written bytes, owned by the stream; null when nothing was written. Only for a stream that
  // is writing (never given a read buffer).
  unsigned char* getWriteBuffer();
  // Appends the bytes of `bytes` as write would, taking over its block when nothing was written
  // yet (no copy); `bytes` is left empty either way.
  void adoptWrite(Extensible<unsigned char, 64>& bytes);

  // True when not available; a writing stream never ends; a reading stream ends at its size.
  bool isTerminated() const override;

  // The bytes a read would return next, for a reader that parses them where they are instead of
  // copying them out: their address, and their count in `size`. Null with size 0 for a stream
  // that is not reading a buffer, at its end, or holding a pending byte (which a read returns
  // first). The bytes are the caller's buffer; setPos(getPos() + n) consumes n of them.
  const unsigned char* getReadWindow(unsigned int& size) const;

 private:
  // Up to n bytes from the position, fewer at the end.
  unsigned int _read(unsigned char* buffer, unsigned int n) override;
  // Appends the n bytes to the write buffer; the position plays no part.
  unsigned int _write(const unsigned char* buffer, unsigned int n) override;
  void _flush() override;

  const unsigned char* _pReadBuffer;
  unsigned int _nReadSize;
  unsigned int _nPos;
  Extensible<unsigned char, 64> _writeBuffer;
};

}  // namespace torvane
