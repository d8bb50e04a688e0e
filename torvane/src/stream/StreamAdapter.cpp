// StreamAdapter.cpp - attaching, the adapter header, permanent failure and the I/O buffer.
#include <torvane/StreamAdapter.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace torvane {

namespace {
const unsigned char kMagic0 = 'Q';
const unsigned char kMagic1 = 'S';

bool hasMagic(const unsigned char* header) { return header[0] == kMagic0 && header[1] == kMagic1; }
}  // namespace

// Returns the kind byte, from 0 to kKIND_LZW, when the bytes begin with the two magic bytes. Short
// input, a null pointer, wrong magic or a larger kind give -1. Only the first three bytes are
// checked.
int StreamAdapter::getHeaderKind(const void* bytes, size_t size) {
  if (bytes == nullptr || size < kHEADER_SIZE) return -1;
  const unsigned char* header = static_cast<const unsigned char*>(bytes);
  if (!hasMagic(header) || header[2] > kKIND_LZW) return -1;
  return header[2];
}

StreamAdapter::StreamAdapter()
    : _pStream(nullptr),
      _pIOBuffer(nullptr),
      _nIOBegin(0),
      _nIOEnd(0),
      _nIOOpen(kIO_NONE),
      _bOwnStream(false),
      _eAdapterState(kADAPTER_OK),
      _bFailReported(false) {}

StreamAdapter::~StreamAdapter() {
  detach();
  free(_pIOBuffer);
}

bool StreamAdapter::isAvailable() const {
  // Once the adapter is broken, it reports unavailable whatever the state of the stream below.
  // Only exchangeHeader clears that state.
  if (_eAdapterState == kADAPTER_BROKEN) return false;
  return _pStream != nullptr && _pStream->isAvailable();
}

bool StreamAdapter::isTerminated() const {
  if (_eAdapterState == kADAPTER_BROKEN) return true;
  if (hasPendingByte()) return false;
  if (_pStream == nullptr) return true;
  // Input already fetched into the I/O buffer but not yet decoded keeps a read adapter unfinished
  // even when the stream below has ended.
  if (_pStream->getStreamMode() == kREAD && _nIOBegin < _nIOEnd) return false;
  return _pStream->isTerminated();
}

Stream::STREAM_MODE StreamAdapter::getStreamMode() const {
  return _pStream != nullptr ? _pStream->getStreamMode() : kNO_MODE;
}

Stream::STREAM_STATE StreamAdapter::getStreamState() const {
  return _pStream != nullptr ? _pStream->getStreamState() : kIDLE;
}

// Mode and state always come from the attached stream, so these setters do nothing.
void StreamAdapter::setStreamMode(STREAM_MODE) {}

void StreamAdapter::setStreamState(STREAM_STATE) {}

void StreamAdapter::attach(Stream* stream, bool own) {
  // Detaching first flushes the previous stream and deletes it if it was owned.
  detach();
  _pStream = stream;
  _bOwnStream = own;
  // Reading ahead through this adapter reads ahead below it.
  setReadAhead(stream != nullptr && stream->canReadAhead());
}

void StreamAdapter::detach() {
  if (_pStream == nullptr) return;
  // Any end past _nIOOpen is cut back to it before output is sent. Pending output goes out only in
  // write mode and only while the adapter is not broken.
  if (_nIOOpen < _nIOEnd) _nIOEnd = _nIOOpen;
  if (_pStream->getStreamMode() == kWRITE && _nIOEnd != 0 && _eAdapterState == kADAPTER_OK) {
    sendOutput("StreamAdapter");
  }
  _nIOBegin = _nIOEnd = 0;
  _nIOOpen = kIO_NONE;
  _pStream->flush();
  // Only an owned stream is deleted; a borrowed one is left to its caller after the flush.
  if (_bOwnStream) delete _pStream;
  _pStream = nullptr;
  _bOwnStream = false;
}

void StreamAdapter::exchangeHeader(unsigned char kind, const char* adapterName) {
  // Broken state, the once-only report flag and both buffer indices are reset, so attaching again
  // can recover from an earlier failure.
  _eAdapterState = kADAPTER_OK;
  _bFailReported = false;
  _nIOBegin = _nIOEnd = 0;
  _nIOOpen = kIO_NONE;
  if (_pStream == nullptr) {
    fail(adapterName, "no stream attached");
    return;
  }
  if (_pStream->getStreamState() != kREADY) {
    fail(adapterName, "the attached stream is not ready");
    return;
  }
  unsigned char header[kHEADER_SIZE] = {kMagic0, kMagic1, kind, 0};
  const STREAM_MODE mode = _pStream->getStreamMode();
  // Write mode sends the header, read mode reads and checks it, and any other mode does nothing.
  if (mode == kWRITE) {
    if (_pStream->write(header, kHEADER_SIZE) != kHEADER_SIZE) {
      fail(adapterName, "the attached stream refused the header");
    }
  } else if (mode == kREAD) {
    unsigned int got = 0;
    // A read can return fewer bytes than asked, so reading goes on until the header is complete or
    // a read returns 0.
    while (got < kHEADER_SIZE) {
      const unsigned int count = _pStream->read(header + got, kHEADER_SIZE - got);
      if (count == 0) break;
      got += count;
    }
    if (got < kHEADER_SIZE) {
      fail(adapterName, "the header is missing (%u of 4 bytes)", got);
    } else if (!hasMagic(header) || header[2] != kind) {
      fail(adapterName, "wrong header %02X %02X %02X (expected 51 53 %02X)", header[0], header[1], header[2],
           kind);
    }
  }
}

void StreamAdapter::fail(const char* adapterName, const char* format, ...) {
  // The adapter becomes broken on every call, but only the first failure since exchangeHeader is
  // reported. vsnprintf truncates the message to 255 characters.
  _eAdapterState = kADAPTER_BROKEN;
  if (_bFailReported) return;
  _bFailReported = true;
  char text[256];
  va_list args;
  va_start(args, format);
  ::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  diagnosis(kesh::kERROR, "%s : %s\n", adapterName, text);
}

void StreamAdapter::prepareIOBuffer() {
  // The buffer is allocated once and freed only in the destructor; detach and exchangeHeader keep
  // it.
  if (_pIOBuffer != nullptr) return;
  _pIOBuffer = static_cast<unsigned char*>(KESH_MALLOC(kIO_SIZE, "(StreamAdapter I/O buffer)"));
  KESH_ASSERT(_pIOBuffer);
  if (_pIOBuffer == nullptr) diagnosis(kesh::kFATAL, "StreamAdapter : no I/O buffer\n");
}

bool StreamAdapter::sendOutput(const char* adapterName) {
  const unsigned int count = _nIOEnd;
  // _nIOEnd is cleared before writing, so bytes the stream refuses are dropped rather than sent
  // again later.
  _nIOEnd = 0;
  if (count == 0) return true;
  if (_pStream == nullptr || _pStream->write(_pIOBuffer, count) != count) {
    fail(adapterName, "the attached stream refused compressed bytes");
    return false;
  }
  return true;
}

// Returns how many input bytes are waiting, at least need unless the input ends. For example, with
// begin 10, end 12 and need 3, the 2 bytes move to offset 0, end becomes 2, and reading fills the
// rest.
unsigned int StreamAdapter::fetchInput(unsigned int need) {
  KESH_ASSERT(need <= kIO_SIZE);
  unsigned int waiting = _nIOEnd - _nIOBegin;
  if (waiting >= need) return waiting;
  prepareIOBuffer();
  if (_nIOBegin != 0) {
    ::memmove(_pIOBuffer, _pIOBuffer + _nIOBegin, waiting);
    _nIOBegin = 0;
    _nIOEnd = waiting;
  }
  const bool ahead = _pStream->canReadAhead();
  if (!ahead) {
    // Bytes the stream below holds already are copied from where they lie, exactly as many as
    // needed: no read call, no wait.
    const unsigned char* shown = nullptr;
    // Bytes already buffered below are taken only up to need: with need 3, end 1 and 10 shown, 2
    // are copied and consumed.
    unsigned int take = _pStream->viewBuffered(&shown);
    if (take > need - _nIOEnd) take = need - _nIOEnd;
    if (take != 0) {
      ::memcpy(_pIOBuffer + _nIOEnd, shown, take);
      _pStream->consumeBuffered(take);
      _nIOEnd += take;
    }
  }
  while (_nIOEnd < need && !_pStream->isTerminated()) {
    // With read-ahead, reading fills the whole buffer; without it, reading asks only for the bytes
    // still missing, so no byte past the item is taken from below.
    const unsigned int want = ahead ? kIO_SIZE - _nIOEnd : need - _nIOEnd;
    const unsigned int count = _pStream->read(_pIOBuffer + _nIOEnd, want);
    if (count == 0) break;
    // The count is clamped to want, so a read that reports more bytes cannot move _nIOEnd past the
    // buffer.
    _nIOEnd += count > want ? want : count;
  }
  return _nIOEnd;
}

}  // namespace torvane
