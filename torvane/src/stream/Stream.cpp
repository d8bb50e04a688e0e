// Stream.cpp - the entry points of Stream around the derived streams' _read, _write and _flush.
#include <torvane/Stream.h>

namespace torvane {

// _nPending -1 means no byte is held back; 0-255 is a byte returned by unGet or peek that the next
// read delivers first.
Stream::Stream() : _eMode(kNO_MODE), _eState(kIDLE), _nPending(-1), _bReadAhead(false) {}

Stream::~Stream() {}

bool Stream::isAvailable() const { return _eMode != kNO_MODE && _eState == kREADY; }

Stream::STREAM_MODE Stream::getStreamMode() const { return _eMode; }

void Stream::setStreamMode(STREAM_MODE mode) { _eMode = mode; }

Stream::STREAM_STATE Stream::getStreamState() const { return _eState; }

void Stream::setStreamState(STREAM_STATE state) { _eState = state; }

unsigned int Stream::getStreamSize() const { return 0; }

// With a byte held and n = 4, the held byte fills buffer[0] and at most 3 more come from _read, so
// the result is 1 plus what _read gave.
unsigned int Stream::read(unsigned char* buffer, unsigned int n) {
  if (n == 0) return 0;
  if (_nPending < 0) return _read(buffer, n);
  buffer[0] = static_cast<unsigned char>(_nPending);
  _nPending = -1;
  return 1 + (n > 1 ? _read(buffer + 1, n - 1) : 0);
}

unsigned int Stream::write(const unsigned char* buffer, unsigned int n) { return _write(buffer, n); }

// After _flush, a held-back byte is dropped, so a repositioned or reinitialized stream does not
// deliver it.
void Stream::flush() {
  _flush();
  _nPending = -1;
}

void Stream::unGet(unsigned char c) { _nPending = c; }

unsigned int Stream::_viewBuffered(const unsigned char**) { return 0; }

void Stream::_consumeBuffered(unsigned int) {}

unsigned int Stream::viewBuffered(const unsigned char** data) {
  *data = nullptr;
  // While a byte is held back, nothing is shown, so a caller that consumes the buffered bytes
  // directly cannot skip that byte.
  if (_nPending >= 0) return 0;
  return _viewBuffered(data);
}

void Stream::consumeBuffered(unsigned int n) {
  KESH_ASSERT(_nPending < 0 || n == 0);
  if (n != 0) _consumeBuffered(n);
}

unsigned char Stream::peek() {
  if (_nPending >= 0) return static_cast<unsigned char>(_nPending);
  unsigned char c = 0;
  // At the end of the data, 0 is returned and nothing is held, so a 0 here is a real byte only
  // when isTerminated is false.
  if (_read(&c, 1) != 1) return 0;
  _nPending = c;
  return c;
}

}  // namespace torvane
