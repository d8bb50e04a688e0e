// MemoryStream.cpp - reading a caller's buffer, appending to an owned one.
#include <torvane/MemoryStream.h>

namespace torvane {

MemoryStream::MemoryStream() : _pReadBuffer(nullptr), _nReadSize(0), _nPos(0) {
  // Asking for more than is needed takes nothing from anyone and never waits.
  setReadAhead(true);
}

MemoryStream::~MemoryStream() {}

// The stream keeps only the pointer, so the caller's buffer must stay valid and unchanged while it
// is read. The flush first drops any byte held back by unGet or peek, so the first read starts at
// offset 0 of the new data.
void MemoryStream::initializeReadBuffer(const unsigned char* data, unsigned int size) {
  flush();
  setStreamMode(kREAD);
  setStreamState(kREADY);
  _pReadBuffer = data;
  _nReadSize = size;
  _nPos = 0;
}

// The read pointer is cleared, so isTerminated and getReadWindow treat the stream as a write
// stream. trunc empties any output kept from an earlier use.
void MemoryStream::initializeWriteBuffer(unsigned int reserve) {
  flush();
  setStreamMode(kWRITE);
  setStreamState(kREADY);
  _pReadBuffer = nullptr;
  _nReadSize = 0;
  _nPos = 0;
  _writeBuffer.trunc();
  _writeBuffer.setReserve(reserve);
}

// The flush drops a held-back byte, so the next read really starts at pos. pos is not checked: at
// or past the read size, _read returns 0.
void MemoryStream::setPos(unsigned int pos) {
  flush();
  _nPos = pos;
}

unsigned char* MemoryStream::getWriteBuffer() {
  KESH_ASSERT(_pReadBuffer == 0);
  return _writeBuffer.getPtr(0);
}

bool MemoryStream::isTerminated() const {
  if (!isAvailable()) return true;
  if (hasPendingByte()) return false;
  if (_pReadBuffer == nullptr) return false;
  return _nPos >= _nReadSize;
}

// Hands out the unread rest without copying: size 10 at position 4 gives a pointer at offset 4 and
// size 6. It gives nothing while a byte is held back, because that byte comes before the window.
const unsigned char* MemoryStream::getReadWindow(unsigned int& size) const {
  size = 0;
  if (_pReadBuffer == nullptr || _nPos >= _nReadSize || hasPendingByte()) return nullptr;
  size = _nReadSize - _nPos;
  return _pReadBuffer + _nPos;
}

unsigned int MemoryStream::_read(unsigned char* buffer, unsigned int n) {
  if (_pReadBuffer == nullptr || _nPos >= _nReadSize) return 0;
  const unsigned int left = _nReadSize - _nPos;
  // The count is clamped to what is left: asking for 8 with 5 left copies 5 and leaves _nPos at
  // the end.
  const unsigned int count = n < left ? n : left;
  memcpy(buffer, _pReadBuffer + _nPos, count);
  _nPos += count;
  return count;
}

// An empty output takes over the storage of bytes by move; otherwise the bytes are copied to the
// end. Either way bytes ends with size 0.
void MemoryStream::adoptWrite(Extensible<unsigned char, 64>& bytes) {
  if (_writeBuffer.getSize() == 0) {
    _writeBuffer = std::move(bytes);
  } else if (bytes.getSize() != 0) {
    _writeBuffer.append(bytes.getPtr(0), bytes.getSize());
  }
  bytes.setSize(0);
}

unsigned int MemoryStream::_write(const unsigned char* buffer, unsigned int n) {
  _writeBuffer.append(buffer, n);
  return n;
}

void MemoryStream::_flush() {}

}  // namespace torvane
