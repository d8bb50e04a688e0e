// TCPStream.cpp - the buffered socket stream and the set-up of one connection with its greeting
// exchange. Every socket call goes through the socket helpers of torvane::Platform.
#include <torvane/TCPStream.h>

#include <cstring>

namespace torvane {

using kesh::SocketLayer;

namespace {
const unsigned int kINVALID = SocketLayer::kINVALID_SOCKET;
// Reads of at least this many bytes go straight into the caller's buffer, writes of at least
// kBUFFER_SIZE bytes straight from it: a copy through the stream's buffer would gain nothing.
const unsigned int kDirectRead = TCPStream::kBUFFER_SIZE / 2;
}  // namespace

// ==== TCPStream =================================================================================

TCPStream::TCPStream()
    : _nSocket(kINVALID), _bTerminated(true), _pBuffer(nullptr), _nBegin(0), _nEnd(0), _nReadTimeout(0),
      _nWriteTimeout(0) {
  dprintf(3, "construct TCPStream.\n");  // debug output: off unless a program raises the level
}

// Frees only the buffer; the socket is not closed here, since TCPStreamPair::terminate shuts it
// down for both of its streams.
TCPStream::~TCPStream() {
  dprintf(3, "destruct TCPStream.\n");
  free(_pBuffer);
}

// Re-arms the stream for a new socket. It empties the buffer indexes and clears the end flag. Only
// the stored timeout for this stream's direction is applied, and a stored value of 0 leaves the
// socket's setting untouched.
void TCPStream::setSocket(unsigned int socket, STREAM_MODE mode) {
  _nSocket = socket;
  setStreamMode(mode);
  setStreamState(kREADY);
  _bTerminated = false;
  _nBegin = _nEnd = 0;
  if (mode == kREAD && _nReadTimeout != 0) SocketLayer::setReceiveTimeout(socket, _nReadTimeout);
  if (mode == kWRITE && _nWriteTimeout != 0) SocketLayer::setSendTimeout(socket, _nWriteTimeout);
}

// An unavailable stream counts as ended. Bytes still buffered, or a pending byte, keep it alive
// after the peer has closed, so a reader drains them before seeing the end.
bool TCPStream::isTerminated() const {
  if (!isAvailable()) return true;
  if (hasPendingByte() || _nEnd > _nBegin) return false;
  return _bTerminated;
}

// The value is always stored. It reaches the socket only when a socket is attached and the stream
// reads; otherwise setSocket applies it later and this returns true.
bool TCPStream::setReadTimeout(unsigned int milliseconds) {
  _nReadTimeout = milliseconds;
  if (_nSocket == kINVALID || getStreamMode() != kREAD) return true;
  return SocketLayer::setReceiveTimeout(_nSocket, milliseconds) == 0;
}

bool TCPStream::setWriteTimeout(unsigned int milliseconds) {
  _nWriteTimeout = milliseconds;
  if (_nSocket == kINVALID || getStreamMode() != kWRITE) return true;
  return SocketLayer::setSendTimeout(_nSocket, milliseconds) == 0;
}

// Allocates the buffer lazily on first use. On failure, _read and _write fall back to direct
// socket calls instead of failing.
bool TCPStream::prepareBuffer() {
  if (_pBuffer == nullptr)
    _pBuffer = static_cast<unsigned char*>(KESH_MALLOC(kBUFFER_SIZE, "(buffer by TCPStream)"));
  return _pBuffer != nullptr;
}

// One recv call. A result of 0 is the peer's orderly close and only sets the end flag. A negative
// result, a timeout included, fails the stream. Both return false with a count of 0.
bool TCPStream::receiveSome(unsigned char* buffer, unsigned int n, unsigned int* count) {
  const int result = recv(_nSocket, buffer, n, 0);
  if (result > 0) {
    *count = static_cast<unsigned int>(result);
    return true;
  }
  *count = 0;
  if (result == 0) {
    _bTerminated = true;
  } else {
    setStreamState(kFAILED);
  }
  return false;
}

// Serves from the buffer first. For example, with 10 bytes buffered, a read of 4 copies 4 and
// moves _nBegin by 4. A read of 30 copies the 10, empties the buffer and loops for the other 20.
unsigned int TCPStream::_read(unsigned char* buffer, unsigned int n) {
  KESH_ASSERT(getStreamMode() == kREAD);
  if (!isAvailable() || getStreamMode() != kREAD) return 0;
  unsigned int got = _nEnd - _nBegin;
  if (got >= n) {
    ::memcpy(buffer, _pBuffer + _nBegin, n);
    _nBegin += n;
    return n;
  }
  if (got != 0) ::memcpy(buffer, _pBuffer + _nBegin, got);
  _nBegin = _nEnd = 0;
  // Stops when n bytes are in, when the peer has closed, or on a receive failure through the
  // breaks. A short count is therefore possible.
  while (got < n && !_bTerminated) {
    const unsigned int want = n - got;
    unsigned int count = 0;
    if (want >= kDirectRead || !prepareBuffer()) {
      if (!receiveSome(buffer + got, want, &count)) break;
      got += count;
      continue;
    }
    // Everything that has arrived, up to a buffer full; what the caller does not take now waits
    // for the next read.
    if (!receiveSome(_pBuffer, kBUFFER_SIZE, &count)) break;
    // With want 20 and count 100, take is 20, so _nBegin=20 and _nEnd=100 keep 80 bytes for the
    // next read. With count below want, _nBegin equals _nEnd, the buffer is empty, and the loop
    // refills it.
    const unsigned int take = count < want ? count : want;
    ::memcpy(buffer + got, _pBuffer, take);
    got += take;
    _nBegin = take;
    _nEnd = count;
  }
  // A result below n means the peer closed or the stream failed; isTerminated and the stream state
  // tell which.
  return got;
}

// Lends the buffered bytes without copying. The pointer stays valid only until the next read or
// consume, which may refill the buffer. The caller pairs it with _consumeBuffered.
unsigned int TCPStream::_viewBuffered(const unsigned char** data) {
  if (_nEnd == _nBegin || getStreamMode() != kREAD || !isAvailable()) return 0;
  *data = _pBuffer + _nBegin;
  return _nEnd - _nBegin;
}

// Where the assertion is compiled out, n is clamped to the buffered count, so _nBegin never passes
// _nEnd.
void TCPStream::_consumeBuffered(unsigned int n) {
  KESH_ASSERT(getStreamMode() == kREAD && n <= _nEnd - _nBegin);
  if (getStreamMode() != kREAD) return;
  const unsigned int buffered = _nEnd - _nBegin;
  _nBegin += n < buffered ? n : buffered;
}

// Loops because send may take only part of the data. A send of 0 bytes is reported with the
// would-block code.
bool TCPStream::sendAll(const unsigned char* data, unsigned int n) {
  while (n > 0) {
    const int sent = send(_nSocket, data, n, 0);
    if (sent <= 0) {
      // A flush has no result: the failure is said here, once, as the stream fails for good.
      const unsigned int error = sent < 0 ? getLastError() : SocketLayer::kERROR_WOULD_BLOCK;
      setStreamState(kFAILED);
      diagnosis(kesh::kERROR, "send failed (%d).\n", static_cast<int>(error));
      // The error is set again after the diagnosis, so getLastError after a false return gives the
      // send error.
      SocketLayer::setLastError(error);
      return false;
    }
    data += sent;
    n -= static_cast<unsigned int>(sent);
  }
  return true;
}

// Gathers small writes in the buffer. When n does not fit behind _nEnd, the gathered bytes go out
// first. Then n of at least kBUFFER_SIZE, or any n when no buffer can be had, is sent directly,
// and a smaller n starts a fresh buffer. A result of 0 means failure, even if some bytes left.
unsigned int TCPStream::_write(const unsigned char* buffer, unsigned int n) {
  KESH_ASSERT(getStreamMode() == kWRITE);
  if (!isAvailable() || getStreamMode() != kWRITE) return 0;
  if (n <= kBUFFER_SIZE - _nEnd && prepareBuffer()) {
    ::memcpy(_pBuffer + _nEnd, buffer, n);
    _nEnd += n;
    return n;
  }
  const unsigned int gathered = _nEnd;
  // _nEnd is cleared before sending, so bytes from a failed send are never sent a second time.
  _nEnd = 0;
  if (gathered != 0 && !sendAll(_pBuffer, gathered)) return 0;
  if (n >= kBUFFER_SIZE || !prepareBuffer()) return sendAll(buffer, n) ? n : 0;
  ::memcpy(_pBuffer, buffer, n);
  _nEnd = n;
  return n;
}

// Failures show only in the stream state set by sendAll. When the stream is unavailable, gathered
// bytes are dropped.
void TCPStream::_flush() {
  if (getStreamMode() != kWRITE) return;
  const unsigned int gathered = _nEnd;
  _nEnd = 0;
  if (gathered != 0 && isAvailable()) sendAll(_pBuffer, gathered);
}

// ==== TCPStreamPair =============================================================================

// 28 and 10 characters.
const char* const TCPStreamPair::kGREETING = "torvane object stream server";
const char* const TCPStreamPair::kREPLY = "torvane ok";
// Definitions without initializers: the values come from the class declaration, and these only
// give the constants storage if they are odr-used.
const unsigned int TCPStreamPair::kDEFAULT_GREETING_TIMEOUT;
const unsigned int TCPStreamPair::kDEFAULT_CONNECT_TIMEOUT;

// An accept timeout of 0 means acceptConnection sets no receive timeout on the listening socket.
TCPStreamPair::TCPStreamPair()
    : _pReadStream(nullptr),
      _pWriteStream(nullptr),
      _nSocket(kINVALID),
      _nListenSocket(kINVALID),
      _nAcceptTimeout(0),
      _nGreetingTimeout(kDEFAULT_GREETING_TIMEOUT),
      _nConnectTimeout(kDEFAULT_CONNECT_TIMEOUT) {}

TCPStreamPair::~TCPStreamPair() { terminate(); }

// Binds with address argument 0 and a backlog of 1. On any failure the socket is closed and
// kINVALID returned. A negative port is reported as an invalid argument.
unsigned int TCPStreamPair::openListeningSocket(int port) {
  const unsigned int socket =
      Platform::socket(SocketLayer::kFAMILY_IPV4, SocketLayer::kTYPE_STREAM, SocketLayer::kPROTOCOL_TCP);
  if (socket == kINVALID) return kINVALID;
  // Reuse of the port while connections of an ended server linger; a port on which another
  // socket listens still refuses the bind.
  const int on = 1;
  SocketLayer::setsockopt(socket, SocketLayer::kLEVEL_SOCKET, SocketLayer::kOPTION_REUSE_ADDRESS, &on, sizeof(on));
  if (port < 0 || SocketLayer::bindIPv4(socket, 0, static_cast<unsigned int>(port)) < 0 ||
      Platform::listen(socket, 1) < 0) {
    if (port < 0) SocketLayer::setLastError(SocketLayer::kERROR_INVALID_ARGUMENT);
    // The error is saved before close, which may overwrite it, and then set again for the caller.
    const unsigned int error = getLastError();
    Platform::close(socket);
    SocketLayer::setLastError(error);
    return kINVALID;
  }
  return socket;
}

// terminate drops any earlier connection or listener first, so one pair holds at most one socket
// of each kind.
bool TCPStreamPair::listenOn(int port) {
  terminate();
  _nListenSocket = openListeningSocket(port);
  return _nListenSocket != kINVALID;
}

int TCPStreamPair::getListeningPort() const {
  if (_nListenSocket == kINVALID) return -1;
  return SocketLayer::getLocalPort(_nListenSocket);
}

bool TCPStreamPair::initializeAsServer(int port) {
  const bool listening = listenOn(port);
  dprintf(2, "server is waiting...\n");
  if (!listening) return false;
  return acceptConnection();
}

// The accept wait is bounded through the listening socket's receive timeout. The listener is
// closed on success and on failure alike, so a failed accept needs a new listenOn.
bool TCPStreamPair::acceptConnection() {
  if (_nListenSocket == kINVALID) return false;
  if (_nAcceptTimeout != 0) SocketLayer::setReceiveTimeout(_nListenSocket, _nAcceptTimeout);
  const unsigned int socket = Platform::accept(_nListenSocket, nullptr, nullptr);
  const unsigned int error = getLastError();
  // One connection per pair: nobody else may connect to this server.
  Platform::close(_nListenSocket);
  _nListenSocket = kINVALID;
  if (socket == kINVALID) {
    diagnosis(kesh::kERROR, "accept failed (%d).\n", static_cast<int>(error));
    SocketLayer::setLastError(error);
    return false;
  }
  _nSocket = socket;
  buildStream();
  dprintf(2, "accept.\n");
  return exchangeGreeting(kGREETING, kREPLY, "server ready [%s].\n");
}

// The address is parsed with inet_addr. Connecting is bounded by _nConnectTimeout.
bool TCPStreamPair::initializeAsClient(const char* address, int port) {
  terminate();
  const uint32_t peer = inet_addr(address);
  const unsigned int socket =
      Platform::socket(SocketLayer::kFAMILY_IPV4, SocketLayer::kTYPE_STREAM, SocketLayer::kPROTOCOL_TCP);
  if (socket == kINVALID) return false;
  if (port < 0 || SocketLayer::connectIPv4(socket, peer, static_cast<unsigned int>(port), _nConnectTimeout) < 0) {
    if (port < 0) SocketLayer::setLastError(SocketLayer::kERROR_INVALID_ARGUMENT);
    const unsigned int error = getLastError();
    diagnosis(kesh::kERROR, "accept failed (%d).\n", static_cast<int>(error));
    Platform::close(socket);
    SocketLayer::setLastError(error);
    return false;
  }
  _nSocket = socket;
  buildStream();
  dprintf(2, "connect.\n");
  // The roles mirror the server: the client sends kREPLY and expects kGREETING. Both sides send
  // before they read, so neither blocks on the other.
  return exchangeGreeting(kREPLY, kGREETING, "client ready [%s].\n");
}

// Two streams share the one socket, one per direction, each with its own buffer.
void TCPStreamPair::buildStream() {
  _pReadStream = KESH_NEW("(TCPStream by TCPStreamPair)") TCPStream;
  _pReadStream->setSocket(_nSocket, Stream::kREAD);
  _pWriteStream = KESH_NEW("(TCPStream by TCPStreamPair)") TCPStream;
  _pWriteStream->setSocket(_nSocket, Stream::kWRITE);
}

// Sends this side's text, flushes it, then reads exactly strlen(expected) bytes under the greeting
// timeout. The server reads 10 bytes for kREPLY, the client 28 for kGREETING.
bool TCPStreamPair::exchangeGreeting(const char* mine, const char* expected, const char* readyFormat) {
  const unsigned int clen = static_cast<unsigned int>(::strlen(expected));
  // This bound keeps got at or below 254, so text[got] stays inside the 256-byte array.
  KESH_ASSERT(clen < 255);
  SocketLayer::setReceiveTimeout(_nSocket, _nGreetingTimeout);
  _pWriteStream->write(reinterpret_cast<const unsigned char*>(mine), static_cast<unsigned int>(::strlen(mine)));
  _pWriteStream->flush();
  char text[256];
  const unsigned int got = _pReadStream->read(reinterpret_cast<unsigned char*>(text), clen);
  text[got] = 0;
  // From here reads wait as the program set them up on the read stream.
  SocketLayer::setReceiveTimeout(_nSocket, _pReadStream->getReadTimeout());
  if (got == clen && ::memcmp(text, expected, clen) == 0) {
    dprintf(2, readyFormat, text);
    return true;
  }
  // A short read or a mismatch closes everything through terminate. The text received so far goes
  // into the message.
  diagnosis(kesh::kERROR, "reject connection [%s](%d/%d).\n", text, static_cast<int>(got), static_cast<int>(clen));
  terminate();
  return false;
}

// Safe to call repeatedly: each handle is reset to kINVALID and each pointer to nullptr. Streams
// are deleted only after the write stream's flush.
void TCPStreamPair::terminate() {
  if (_nSocket != kINVALID) {
    // Gathered bytes go out before the connection closes: nothing written is lost.
    if (_pWriteStream != nullptr) _pWriteStream->flush();
    shutdown(_nSocket);
    _nSocket = kINVALID;
  }
  if (_nListenSocket != kINVALID) {
    Platform::close(_nListenSocket);
    _nListenSocket = kINVALID;
  }
  delete _pReadStream;
  _pReadStream = nullptr;
  delete _pWriteStream;
  _pWriteStream = nullptr;
}

}  // namespace torvane
