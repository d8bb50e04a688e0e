// Socket.cpp - kesh::Socket over the socket calls of SocketLayer (operating-system independent).
#include <keshbase/Socket.h>

namespace kesh {

namespace {
unsigned int invalidArgument() { return SocketLayer::kERROR_INVALID_ARGUMENT; }
}  // namespace

// Starts with no handle, so close() on a fresh object returns -1 without calling the layer.
Socket::Socket() : _nLastError(0), _nSocket(kINVALID_SOCKET), _bNonBlock(false) {}

Socket::Socket(unsigned int handle) : _nLastError(0), _nSocket(handle), _bNonBlock(false) {}

// The object owns its handle, including one passed to the handle constructor, and closes it when
// destroyed.
Socket::~Socket() { close(); }

void Socket::updateLastError() { _nLastError = SocketLayer::getLastError(); }

// Only negative results refresh _nLastError from the layer; a success leaves the previous error in
// place.
int Socket::checked(int result) {
  if (result < 0) updateLastError();
  return result;
}

bool Socket::socket(int family, int type, int protocol) {
  const unsigned int handle = SocketLayer::create(family, type, protocol);
  if (handle == kINVALID_SOCKET) {
    updateLastError();
    return false;
  }
  _nSocket = handle;
  return true;
}

// Without a handle this returns -1 and leaves _nLastError as it was. The handle is reset even when
// the layer's close fails, so a second close or the destructor does not close it again.
int Socket::close() {
  if (_nSocket == kINVALID_SOCKET) return -1;
  const int result = checked(SocketLayer::close(_nSocket));
  _nSocket = kINVALID_SOCKET;
  return result;
}

int Socket::shutdown(SOCKET_SHUTDOWN_HOW how) { return checked(SocketLayer::shutdown(_nSocket, how)); }

int Socket::connect(const sockaddr* address, int length) {
  // A negative length is refused before the cast, where -1 would otherwise become a size of about
  // four billion.
  if (length < 0) {
    _nLastError = invalidArgument();
    return -1;
  }
  return checked(SocketLayer::connect(_nSocket, address, static_cast<unsigned int>(length)));
}

int Socket::bind(const sockaddr* address, int length) {
  if (length < 0) {
    _nLastError = invalidArgument();
    return -1;
  }
  return checked(SocketLayer::bind(_nSocket, address, static_cast<unsigned int>(length)));
}

int Socket::listen(int backlog) { return checked(SocketLayer::listen(_nSocket, backlog)); }

unsigned int Socket::accept(sockaddr* address, int* length) {
  unsigned int size = 0;
  if (length != nullptr) {
    // Here a negative length is reported through the layer's last error, not _nLastError. A
    // failure of the layer's accept also leaves _nLastError unchanged.
    if (*length < 0) {
      SocketLayer::setLastError(invalidArgument());
      return kINVALID_SOCKET;
    }
    size = static_cast<unsigned int>(*length);
  }
  const unsigned int handle = SocketLayer::accept(_nSocket, address, length != nullptr ? &size : nullptr);
  // The caller's length is rewritten only on success. For example, 128 goes in and 16, the size of
  // the peer address, comes back.
  if (handle != kINVALID_SOCKET && length != nullptr) *length = static_cast<int>(size);
  return handle;
}

int Socket::send(const void* buffer, unsigned int length, int flags) {
  return checked(SocketLayer::send(_nSocket, buffer, length, flags));
}

int Socket::sendto(const void* buffer, unsigned int length, int flags, const sockaddr* address,
                   int addressLength) {
  if (addressLength < 0) {
    _nLastError = invalidArgument();
    return -1;
  }
  return checked(SocketLayer::sendto(_nSocket, buffer, length, flags, address,
                                     static_cast<unsigned int>(addressLength)));
}

int Socket::recv(void* buffer, unsigned int length, int flags) {
  return checked(SocketLayer::recv(_nSocket, buffer, length, flags));
}

int Socket::recvfrom(void* buffer, unsigned int length, int flags, sockaddr* address, int* addressLength) {
  unsigned int size = 0;
  if (addressLength != nullptr) {
    // The address length follows the same in-out rule as in accept: it is checked, widened to
    // unsigned, and written back only when the receive succeeds.
    if (*addressLength < 0) {
      _nLastError = invalidArgument();
      return -1;
    }
    size = static_cast<unsigned int>(*addressLength);
  }
  const int result = checked(SocketLayer::recvfrom(_nSocket, buffer, length, flags, address,
                                                   addressLength != nullptr ? &size : nullptr));
  if (result >= 0 && addressLength != nullptr) *addressLength = static_cast<int>(size);
  return result;
}

int Socket::setsockopt(int level, int name, const void* value, int length) {
  if (length < 0) {
    _nLastError = invalidArgument();
    return -1;
  }
  return checked(SocketLayer::setsockopt(_nSocket, level, name, value, static_cast<unsigned int>(length)));
}

int Socket::getsockopt(int level, int name, void* value, int* length) {
  // Unlike recvfrom, a null length is an error, since the option size must always be passed and
  // returned.
  if (length == nullptr || *length < 0) {
    _nLastError = invalidArgument();
    return -1;
  }
  unsigned int size = static_cast<unsigned int>(*length);
  const int result = checked(SocketLayer::getsockopt(_nSocket, level, name, value, &size));
  if (result >= 0) *length = static_cast<int>(size);
  return result;
}

bool Socket::setNonBlock(bool on) {
  if (SocketLayer::setNonBlock(_nSocket, on) < 0) {
    updateLastError();
    return false;
  }
  // The flag is changed only after the layer has accepted the new mode, so it always reflects the
  // last mode that was set.
  _bNonBlock = on;
  return true;
}

}  // namespace kesh
