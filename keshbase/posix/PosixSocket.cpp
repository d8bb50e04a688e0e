// PosixSocket.cpp - the socket calls of kesh::SocketLayer over BSD sockets.
//
// Handles are file descriptors. Every failure stores errno in a thread-local variable right
// after the failing call, before anything else can change errno, so that the error survives the
// caller's diagnosis output. Calls interrupted by a signal are repeated. Sends pass
// MSG_NOSIGNAL: a peer that closed its end gives EPIPE, never a SIGPIPE that ends the process.
#include <keshbase/SocketLayer.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kesh {

// Maps the layer's portable names to this platform's values. The kERROR_ values are unsigned
// because they are compared with getLastError, which holds errno as an unsigned number.
const int SocketLayer::kFAMILY_IPV4 = AF_INET;
const int SocketLayer::kTYPE_STREAM = SOCK_STREAM;
const int SocketLayer::kPROTOCOL_TCP = IPPROTO_TCP;
const int SocketLayer::kLEVEL_SOCKET = SOL_SOCKET;
const int SocketLayer::kOPTION_REUSE_ADDRESS = SO_REUSEADDR;
const int SocketLayer::kOPTION_RECEIVE_BUFFER = SO_RCVBUF;
const int SocketLayer::kOPTION_SEND_BUFFER = SO_SNDBUF;
const unsigned int SocketLayer::kERROR_WOULD_BLOCK = EWOULDBLOCK;
const unsigned int SocketLayer::kERROR_CONNECTION_REFUSED = ECONNREFUSED;
const unsigned int SocketLayer::kERROR_ADDRESS_IN_USE = EADDRINUSE;
const unsigned int SocketLayer::kERROR_BROKEN_PIPE = EPIPE;
const unsigned int SocketLayer::kERROR_CONNECTION_RESET = ECONNRESET;
const unsigned int SocketLayer::kERROR_INVALID_SOCKET = EBADF;
const unsigned int SocketLayer::kERROR_INVALID_ARGUMENT = EINVAL;
const unsigned int SocketLayer::kERROR_TIMED_OUT = ETIMEDOUT;
// Already in network byte order, like the result of inetAddr, so it goes to bindIPv4 and
// connectIPv4 unchanged: addressIPv4 stores the address as given and converts only the port.
const uint32_t SocketLayer::kADDRESS_LOOPBACK = ::htonl(INADDR_LOOPBACK);

namespace {

// Written only on failure and by setLastError, never cleared by a call that succeeds, so it tells
// the cause only right after a call returned -1 or kINVALID_SOCKET; each thread starts at 0.
thread_local unsigned int tLastError = 0;

// Records errno of the call that just failed and passes its result on.
int failed(int result) {
  tLastError = static_cast<unsigned int>(errno);
  return result;
}

// A handle as a descriptor: the invalid handle and values beyond the descriptor range are -1,
// which every call refuses with EBADF.
int fd(unsigned int handle) { return handle > static_cast<unsigned int>(INT_MAX) ? -1 : static_cast<int>(handle); }

// A failed socket or accept returns -1, which becomes kINVALID_SOCKET; a valid descriptor keeps
// its number as the handle.
unsigned int handleOf(int descriptor) {
  return descriptor < 0 ? SocketLayer::kINVALID_SOCKET : static_cast<unsigned int>(descriptor);
}

// Counts are returned as int: a call never moves more than INT_MAX bytes, so that its count fits.
size_t limitLength(unsigned int length) {
  // A length of 3,000,000,000 asks for INT_MAX bytes, so the returned count may be less than the
  // length and the caller must move the rest with further calls.
  return length > static_cast<unsigned int>(INT_MAX) ? static_cast<size_t>(INT_MAX) : length;
}

int setTimeout(unsigned int handle, int option, unsigned int milliseconds) {
  timeval value;
  // Splits the time, so 2500 ms gives 2 seconds and 500000 microseconds; 0 gives a zero timeval,
  // which the socket option takes as no timeout.
  value.tv_sec = static_cast<time_t>(milliseconds / 1000);
  value.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  if (::setsockopt(fd(handle), SOL_SOCKET, option, &value, sizeof(value)) != 0) return failed(-1);
  return 0;
}

sockaddr_in addressIPv4(uint32_t address, unsigned int port) {
  sockaddr_in result;
  // Zeroes the padding and every field not set below.
  std::memset(&result, 0, sizeof(result));
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = address;
  // Only the port is converted to network order; the address must already be in it.
  result.sin_port = ::htons(static_cast<uint16_t>(port));
  return result;
}

// Monotonic, so a change of the wall clock neither shortens nor stretches a connect deadline.
int64_t monotonicMilliseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until the connect started on the non-blocking `descriptor` completes or `milliseconds`
// pass; returns 0 when connected, else the error (ETIMEDOUT when the time ran out).
int awaitConnect(int descriptor, unsigned int milliseconds) {
  // The deadline is fixed once, so a poll cut short by a signal waits only for the rest: with 5000
  // ms and a signal after 3200 ms, the next poll waits 1800 ms.
  const int64_t deadline = monotonicMilliseconds() + milliseconds;
  for (;;) {
    const int64_t left = deadline - monotonicMilliseconds();
    if (left <= 0) return ETIMEDOUT;
    pollfd entry;
    entry.fd = descriptor;
    entry.events = POLLOUT;
    entry.revents = 0;
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t size = sizeof(error);
    // A writable socket only says the attempt ended; SO_ERROR gives its outcome, 0 when connected
    // or for example ECONNREFUSED.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }
}

}  // namespace

unsigned int SocketLayer::create(int family, int type, int protocol) {
  const int descriptor = ::socket(family, type, protocol);
  // Only the error is recorded; the -1 becomes kINVALID_SOCKET below.
  if (descriptor < 0) failed(-1);
  return handleOf(descriptor);
}

int SocketLayer::close(unsigned int handle) {
  // After close fails with EINTR the descriptor is released already on Linux: never repeat.
  if (::close(fd(handle)) != 0) return failed(-1);
  return 0;
}

int SocketLayer::shutdown(unsigned int handle, int how) {
  if (::shutdown(fd(handle), how) != 0) return failed(-1);
  return 0;
}

int SocketLayer::bind(unsigned int handle, const sockaddr* address, unsigned int length) {
  if (::bind(fd(handle), address, static_cast<socklen_t>(length)) != 0) return failed(-1);
  return 0;
}

int SocketLayer::listen(unsigned int handle, int backlog) {
  if (::listen(fd(handle), backlog) != 0) return failed(-1);
  return 0;
}

int SocketLayer::connect(unsigned int handle, const sockaddr* address, unsigned int length) {
  if (::connect(fd(handle), address, static_cast<socklen_t>(length)) == 0) return 0;
  // Any other failure, including EINPROGRESS on a non-blocking socket, is returned with its errno
  // recorded.
  if (errno != EINTR) return failed(-1);
  // An interrupted connect goes on in the background: wait for its outcome instead of starting
  // it again (which would fail with EALREADY).
  for (;;) {
    fd_set writable;
    FD_ZERO(&writable);
    const int descriptor = fd(handle);
    FD_SET(descriptor, &writable);
    // No timeout: blocks until the background attempt ends, and is repeated after signals.
    const int ready = ::select(descriptor + 1, nullptr, &writable, nullptr, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return failed(-1);
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return failed(-1);
    if (error == 0) return 0;
    // The attempt's own error becomes the last error; errno is not set to it.
    tLastError = static_cast<unsigned int>(error);
    return -1;
  }
}

unsigned int SocketLayer::accept(unsigned int handle, sockaddr* address, unsigned int* length) {
  for (;;) {
    // The length goes in as the address buffer's capacity and comes back as the address's size;
    // socklen_t carries it because the layer uses unsigned int. With a null length, no address
    // length is passed.
    socklen_t size = length != nullptr ? static_cast<socklen_t>(*length) : 0;
    const int descriptor = ::accept(fd(handle), address, length != nullptr ? &size : nullptr);
    if (descriptor >= 0) {
      if (length != nullptr) *length = static_cast<unsigned int>(size);
      return handleOf(descriptor);
    }
    if (errno != EINTR) {
      failed(-1);
      return kINVALID_SOCKET;
    }
  }
}

int SocketLayer::send(unsigned int handle, const void* buffer, unsigned int length, int flags) {
  for (;;) {
    // MSG_NOSIGNAL is added to the caller's flags. The count can be smaller than the length, so
    // callers loop until everything is sent.
    const ssize_t count = ::send(fd(handle), buffer, limitLength(length), flags | MSG_NOSIGNAL);
    if (count >= 0) return static_cast<int>(count);
    if (errno != EINTR) return failed(-1);
  }
}

int SocketLayer::sendto(unsigned int handle, const void* buffer, unsigned int length, int flags,
                        const sockaddr* address, unsigned int addressLength) {
  for (;;) {
    const ssize_t count = ::sendto(fd(handle), buffer, limitLength(length), flags | MSG_NOSIGNAL, address,
                                   static_cast<socklen_t>(addressLength));
    if (count >= 0) return static_cast<int>(count);
    if (errno != EINTR) return failed(-1);
  }
}

int SocketLayer::recv(unsigned int handle, void* buffer, unsigned int length, int flags) {
  for (;;) {
    // A count of 0 on a stream socket means the peer closed its end, or that the length was 0.
    const ssize_t count = ::recv(fd(handle), buffer, limitLength(length), flags);
    if (count >= 0) return static_cast<int>(count);
    if (errno != EINTR) return failed(-1);
  }
}

int SocketLayer::recvfrom(unsigned int handle, void* buffer, unsigned int length, int flags,
                          sockaddr* address, unsigned int* addressLength) {
  for (;;) {
    // The address length is used the same way as in accept: capacity in, actual size out.
    socklen_t size = addressLength != nullptr ? static_cast<socklen_t>(*addressLength) : 0;
    const ssize_t count =
        ::recvfrom(fd(handle), buffer, limitLength(length), flags, address, addressLength != nullptr ? &size : nullptr);
    if (count >= 0) {
      if (addressLength != nullptr) *addressLength = static_cast<unsigned int>(size);
      return static_cast<int>(count);
    }
    if (errno != EINTR) return failed(-1);
  }
}

int SocketLayer::setsockopt(unsigned int handle, int level, int name, const void* value,
                            unsigned int length) {
  if (::setsockopt(fd(handle), level, name, value, static_cast<socklen_t>(length)) != 0) return failed(-1);
  return 0;
}

int SocketLayer::getsockopt(unsigned int handle, int level, int name, void* value, unsigned int* length) {
  // A null length fails without a system call: errno is set first so that failed records EFAULT.
  if (length == nullptr) {
    errno = EFAULT;
    return failed(-1);
  }
  // In: the value buffer's capacity; out: the bytes the option filled.
  socklen_t size = static_cast<socklen_t>(*length);
  if (::getsockopt(fd(handle), level, name, value, &size) != 0) return failed(-1);
  *length = static_cast<unsigned int>(size);
  return 0;
}

int SocketLayer::setNonBlock(unsigned int handle, bool on) {
  int value = on ? 1 : 0;
  // FIONBIO with 1 or 0 sets or clears the same non-blocking state as O_NONBLOCK, which the timed
  // connectIPv4 reads and restores.
  if (::ioctl(fd(handle), FIONBIO, &value) != 0) return failed(-1);
  return 0;
}

int SocketLayer::bindIPv4(unsigned int handle, uint32_t address, unsigned int port) {
  // Checked because addressIPv4 narrows the port to 16 bits: port 70000 would otherwise bind port
  // 4464 without an error.
  if (port > 0xFFFFu) {
    errno = EINVAL;
    return failed(-1);
  }
  const sockaddr_in local = addressIPv4(address, port);
  return bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
}

int SocketLayer::connectIPv4(unsigned int handle, uint32_t address, unsigned int port) {
  if (port > 0xFFFFu) {
    errno = EINVAL;
    return failed(-1);
  }
  const sockaddr_in peer = addressIPv4(address, port);
  return connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
}

int SocketLayer::connectIPv4(unsigned int handle, uint32_t address, unsigned int port, unsigned int milliseconds) {
  // A time of 0 means no limit: a plain blocking connect through the EINTR-handling connect.
  if (milliseconds == 0) return connectIPv4(handle, address, port);
  if (port > 0xFFFFu) {
    errno = EINVAL;
    return failed(-1);
  }
  const int descriptor = fd(handle);
  const int flags = ::fcntl(descriptor, F_GETFL, 0);
  if (flags < 0) return failed(-1);
  // Switches to non-blocking only when the socket was blocking; the same test decides whether the
  // mode is restored below.
  if ((flags & O_NONBLOCK) == 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) return failed(-1);
  const sockaddr_in peer = addressIPv4(address, port);
  int error = 0;
  // An immediate success leaves error at 0 and skips the wait.
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
    error = errno;
    // Under way (or interrupted, which goes on in the background): wait for the outcome.
    if (error == EINPROGRESS || error == EINTR) error = awaitConnect(descriptor, milliseconds);
  }
  // The original mode is restored whatever the outcome, so later send and recv calls behave as
  // before; a failure to restore is not reported.
  if ((flags & O_NONBLOCK) == 0) ::fcntl(descriptor, F_SETFL, flags);
  if (error == 0) return 0;
  // The error is ETIMEDOUT when the time ran out, else the connect's or the wait's own error, for
  // example ECONNREFUSED; it is stored, but errno is not set.
  tLastError = static_cast<unsigned int>(error);
  return -1;
}

// Reads the port actually bound, such as the one the system picked after bindIPv4 with port 0, and
// returns it in host order, or -1 on failure.
int SocketLayer::getLocalPort(unsigned int handle) {
  sockaddr_in local;
  socklen_t size = sizeof(local);
  if (::getsockname(fd(handle), reinterpret_cast<sockaddr*>(&local), &size) != 0) return failed(-1);
  // A socket of another family fails with EAFNOSUPPORT rather than returning a wrong port.
  if (local.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return failed(-1);
  }
  return ::ntohs(local.sin_port);
}

int SocketLayer::setReceiveTimeout(unsigned int handle, unsigned int milliseconds) {
  return setTimeout(handle, SO_RCVTIMEO, milliseconds);
}

int SocketLayer::setSendTimeout(unsigned int handle, unsigned int milliseconds) {
  return setTimeout(handle, SO_SNDTIMEO, milliseconds);
}

uint32_t SocketLayer::inetAddr(const char* text) {
  // A null text fails without calling inet_addr. inet_addr returns INADDR_NONE for text it cannot
  // parse, the same value as 255.255.255.255.
  if (text == nullptr) return kADDRESS_NONE;
  return ::inet_addr(text);
}

// The parentheses around each name stop these definitions from being expanded when the system
// headers define htonl and the others as function-like macros.
uint32_t(SocketLayer::htonl)(uint32_t value) { return ::htonl(value); }
uint16_t(SocketLayer::htons)(uint16_t value) { return ::htons(value); }
uint32_t(SocketLayer::ntohl)(uint32_t value) { return ::ntohl(value); }
uint16_t(SocketLayer::ntohs)(uint16_t value) { return ::ntohs(value); }

unsigned int SocketLayer::getLastError() { return tLastError; }

// Setting 0 before a call lets a caller tell a fresh failure from an earlier one.
void SocketLayer::setLastError(unsigned int code) { tLastError = code; }

// strerror may return text in a shared buffer that a later call overwrites, so copy it before the
// next call.
const char* SocketLayer::getErrorText(unsigned int code) { return ::strerror(static_cast<int>(code)); }

}  // namespace kesh
