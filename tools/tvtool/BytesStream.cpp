// BytesStream.cpp - reading bytes in place through a stream.
#include "BytesStream.h"

#include <cstring>

namespace tvtool {

BytesStream::BytesStream(const unsigned char* data, size_t size) : _pData(data), _nSize(size) {
  setStreamMode(kREAD);
  setStreamState(kREADY);
  setReadAhead(true);  // the bytes are all there: nothing to wait for
}

bool BytesStream::isTerminated() const {
  if (!isAvailable()) return true;
  if (hasPendingByte()) return false;
  return _nPos >= _nSize;
}

unsigned int BytesStream::_read(unsigned char* buffer, unsigned int n) {
  const size_t left = _nSize - _nPos;
  const unsigned int count = n < left ? n : static_cast<unsigned int>(left);
  if (count > 0) std::memcpy(buffer, _pData + _nPos, count);
  _nPos += count;
  return count;
}

unsigned int BytesStream::_write(const unsigned char*, unsigned int) { return 0; }

}  // namespace tvtool
