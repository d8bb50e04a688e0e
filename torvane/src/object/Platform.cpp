// Platform.cpp - start-up and shut-down of the platform library for the object library, and the
// socket helpers.
//
// POSIX sockets need no start-up or clean-up call, so the socket layer adds no step to start-up
// and shut-down. The socket helpers forward to kesh::SocketLayer, where every socket call lives.
#include <torvane/Platform.h>

namespace torvane {

using kesh::SocketLayer;

void Platform::initialize(const kesh::PlatformConfig* config) { kesh::Platform::initialize(config); }

void Platform::terminate() { kesh::Platform::terminate(); }

unsigned int Platform::socket(int family, int type, int protocol) {
  return SocketLayer::create(family, type, protocol);
}

int Platform::bind(unsigned int socket, const sockaddr* address, unsigned int length) {
  return SocketLayer::bind(socket, address, length);
}

int Platform::listen(unsigned int socket, int backlog) { return SocketLayer::listen(socket, backlog); }

unsigned int Platform::accept(unsigned int socket, sockaddr* address, unsigned int* length) {
  return SocketLayer::accept(socket, address, length);
}

int Platform::connect(unsigned int socket, const sockaddr* address, unsigned int length) {
  return SocketLayer::connect(socket, address, length);
}

int Platform::send(unsigned int socket, const void* buffer, unsigned int length, int flags) {
  return SocketLayer::send(socket, buffer, length, flags);
}

int Platform::recv(unsigned int socket, void* buffer, unsigned int length, int flags) {
  return SocketLayer::recv(socket, buffer, length, flags);
}

int Platform::close(unsigned int socket) { return SocketLayer::close(socket); }

int Platform::shutdown(unsigned int socket) {
  SocketLayer::shutdown(socket, 1);
  // Drain in pieces rather than byte by byte: the same bytes are discarded, in fewer calls.
  unsigned char discard[4096];
  const unsigned int start = getTimeHighPrec();
  const unsigned int limit = kSHUTDOWN_DRAIN_MILLISECONDS * 1000u;
  for (;;) {
    const unsigned int spent = getTimeHighPrec() - start;  // microseconds; wraps harmlessly
    if (spent >= limit) break;
    const unsigned int left = (limit - spent + 999u) / 1000u;
    if (SocketLayer::setReceiveTimeout(socket, left) < 0) break;
    if (SocketLayer::recv(socket, discard, sizeof(discard), 0) <= 0) break;
  }
  return SocketLayer::close(socket);
}

uint32_t Platform::inet_addr(const char* text) { return SocketLayer::inetAddr(text); }

uint32_t(Platform::htonl)(uint32_t value) { return (SocketLayer::htonl)(value); }
uint16_t(Platform::htons)(uint16_t value) { return (SocketLayer::htons)(value); }
uint32_t(Platform::ntohl)(uint32_t value) { return (SocketLayer::ntohl)(value); }
uint16_t(Platform::ntohs)(uint16_t value) { return (SocketLayer::ntohs)(value); }

unsigned int Platform::getLastError() { return SocketLayer::getLastError(); }

}  // namespace torvane
