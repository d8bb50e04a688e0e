// Platform.h - torvane::Platform, the object library's extension of the platform class.
//
// Every class of the object library derives (through Core) from torvane::Platform and so from
// kesh::Platform: it inherits the platform's class-scoped operator new / delete and calls the
// platform services unqualified. torvane::Platform adds only static operations: the start-up and
// shut-down of the platform library together with the socket layer, and the socket helpers.
//
// The socket helpers are thin forwards to kesh::SocketLayer (see its contracts): handles are
// unsigned 32-bit, kesh::SocketLayer::kINVALID_SOCKET is no socket, a failing call returns a
// negative value (or the invalid handle) and leaves its error code (an errno value) for
// getLastError. The TCP streams use getLastError and the graceful shutdown.
#pragma once

#include <keshbase/Platform.h>
#include <keshbase/SocketLayer.h>
#include <torvane/Export.h>

#include <cstdint>

struct sockaddr;

namespace torvane {

// Start-up configuration of the object library: the platform library's settings, nothing added.
class TORVANE_API PlatformConfig : public kesh::PlatformConfig {};

class TORVANE_API Platform : public kesh::Platform {
 public:
  // Starts the platform library with `config` (null keeps the active configuration), then the
  // socket layer. Accepts a kesh::PlatformConfig as well as a torvane::PlatformConfig.
  static void initialize(const kesh::PlatformConfig* config);
  // Stops the socket layer, then the platform library (which reports leaks in tracking builds).
  static void terminate();

  // ---- socket helpers ------------------------------------------------------------------------
  static unsigned int socket(int family, int type, int protocol);
  static int bind(unsigned int socket, const sockaddr* address, unsigned int length);
  static int listen(unsigned int socket, int backlog);
  // `length` is passed in as the size of `address` and read back as the peer's.
  static unsigned int accept(unsigned int socket, sockaddr* address, unsigned int* length);
  static int connect(unsigned int socket, const sockaddr* address, unsigned int length);
  static int send(unsigned int socket, const void* buffer, unsigned int length, int flags);
  static int recv(unsigned int socket, void* buffer, unsigned int length, int flags);
  static int close(unsigned int socket);
  // Graceful close: no more sending (the peer reads the end of the data), then receives and
  // discards what the peer still sends until it closes its end or a receive fails, then closes
  // the socket. The draining ends after kSHUTDOWN_DRAIN_MILLISECONDS at the latest, so that a
  // peer that neither closes nor stops sending cannot hold the caller. Returns the close result.
  static int shutdown(unsigned int socket);
  static const unsigned int kSHUTDOWN_DRAIN_MILLISECONDS = 5000;
  // Dotted IPv4 text to an address in network byte order, no name lookup; all bits set when the
  // text is no dotted address.
  static uint32_t inet_addr(const char* text);
  // Names in parentheses: the system may define them as macros.
  static uint32_t(htonl)(uint32_t value);
  static uint16_t(htons)(uint16_t value);
  static uint32_t(ntohl)(uint32_t value);
  static uint16_t(ntohs)(uint16_t value);
  // The error code of the calling thread's last failed socket call.
  static unsigned int getLastError();
};

}  // namespace torvane
