// SocketLayer.h - kesh::SocketLayer, the socket calls of the system behind one narrow interface.
//
// Every socket call of the kit goes through the static functions declared here; they are
// defined with the other system calls in keshbase's posix folder, so that neither kesh::Socket
// nor the object library's TCP streams include a system header. The object library's socket
// helpers (torvane::Platform) are thin forwards to these functions.
//
// Contracts shared by every call:
// - A socket handle is an unsigned 32-bit number; kINVALID_SOCKET (all bits set) is no socket.
// - A call that fails returns a negative value (or kINVALID_SOCKET) and records the error code in
//   the calling thread's last socket error (getLastError); a call that succeeds leaves it as it
//   was. Error codes are the system's errno values (see docs/sockets.md for the mapping of the
//   cases callers test: kERROR_WOULD_BLOCK, kERROR_CONNECTION_REFUSED, kERROR_ADDRESS_IN_USE).
// - A call interrupted by a signal before anything happened is repeated, never reported.
// - Sending never raises SIGPIPE: a peer that has closed its end makes send fail with
//   kERROR_BROKEN_PIPE (or a reset), the process lives on.
// - Lengths of addresses and buffers are unsigned 32-bit; the functions never read or write
//   outside the buffers they are given.
#pragma once

#include <keshbase/Export.h>

#include <cstdint>

struct sockaddr;

namespace kesh {

class KESH_API SocketLayer {
 public:
  static constexpr unsigned int kINVALID_SOCKET = 0xFFFFFFFFu;

  // Address family, socket type and protocol of a TCP socket over IPv4 (the system's values).
  static const int kFAMILY_IPV4;
  static const int kTYPE_STREAM;
  static const int kPROTOCOL_TCP;
  // Option levels and names used by the kit (the system's values).
  static const int kLEVEL_SOCKET;
  static const int kOPTION_REUSE_ADDRESS;
  static const int kOPTION_RECEIVE_BUFFER;
  static const int kOPTION_SEND_BUFFER;
  // Error codes that callers test for.
  static const unsigned int kERROR_WOULD_BLOCK;         // non-blocking call with nothing to do, or a timeout
  static const unsigned int kERROR_CONNECTION_REFUSED;  // nobody listens on the port
  static const unsigned int kERROR_ADDRESS_IN_USE;      // bind to a port that another socket holds
  static const unsigned int kERROR_BROKEN_PIPE;         // send after the peer closed
  static const unsigned int kERROR_CONNECTION_RESET;    // the peer reset the connection
  static const unsigned int kERROR_INVALID_SOCKET;      // a handle that is no open socket
  static const unsigned int kERROR_INVALID_ARGUMENT;    // a length or value the call refuses
  static const unsigned int kERROR_TIMED_OUT;           // a connect that did not complete in time

  // ---- the calls of the system, one to one ---------------------------------------------------
  // A new socket, or kINVALID_SOCKET.
  static unsigned int create(int family, int type, int protocol);
  // Closes the handle (a handle that is no socket fails with kERROR_INVALID_SOCKET).
  static int close(unsigned int handle);
  // how: 0 receiving, 1 sending, 2 both.
  static int shutdown(unsigned int handle, int how);
  static int bind(unsigned int handle, const sockaddr* address, unsigned int length);
  static int listen(unsigned int handle, int backlog);
  static int connect(unsigned int handle, const sockaddr* address, unsigned int length);
  // The connected socket, or kINVALID_SOCKET. `length` (may be null with a null address) is read
  // as the size of `address` and set to the size of the peer's address.
  static unsigned int accept(unsigned int handle, sockaddr* address, unsigned int* length);
  // The count sent (possibly fewer than `length` on a non-blocking socket, after a timeout, or
  // for more than INT_MAX bytes, which one call never moves).
  static int send(unsigned int handle, const void* buffer, unsigned int length, int flags);
  static int sendto(unsigned int handle, const void* buffer, unsigned int length, int flags,
                    const sockaddr* address, unsigned int addressLength);
  // The count received, 0 when the peer has closed its end, negative on failure or timeout.
  static int recv(unsigned int handle, void* buffer, unsigned int length, int flags);
  static int recvfrom(unsigned int handle, void* buffer, unsigned int length, int flags,
                      sockaddr* address, unsigned int* addressLength);
  static int setsockopt(unsigned int handle, int level, int name, const void* value,
                        unsigned int length);
  // `length` is read as the size of `value` and set to the size of the option.
  static int getsockopt(unsigned int handle, int level, int name, void* value, unsigned int* length);
  // Switches the non-blocking mode (FIONBIO).
  static int setNonBlock(unsigned int handle, bool on);

  // ---- helpers over IPv4 addresses, so that callers need no system address structure ----------
  // Binds to `address` (network byte order; 0 for any local address) and `port` (host order).
  static int bindIPv4(unsigned int handle, uint32_t address, unsigned int port);
  // Connects to `address` (network byte order) and `port` (host order).
  static int connectIPv4(unsigned int handle, uint32_t address, unsigned int port);
  // The same, giving up after `milliseconds` with kERROR_TIMED_OUT (0 waits as long as the system
  // does). The socket is non-blocking while the connection is made and returns to its previous
  // mode afterwards; after a timeout it is left unconnected and must be closed.
  static int connectIPv4(unsigned int handle, uint32_t address, unsigned int port, unsigned int milliseconds);
  // The local port (host order) the socket is bound to, negative on failure.
  static int getLocalPort(unsigned int handle);
  // Receiving calls (and accept) on the socket give up after `milliseconds` with
  // kERROR_WOULD_BLOCK; 0 waits without limit.
  static int setReceiveTimeout(unsigned int handle, unsigned int milliseconds);
  // Sending calls give up after `milliseconds` in which the peer took no byte (a send that moved
  // none fails with kERROR_WOULD_BLOCK, one that moved some returns that count); 0 waits without
  // limit.
  static int setSendTimeout(unsigned int handle, unsigned int milliseconds);

  // The dotted IPv4 text converted to an address in network byte order; no name lookup. A text
  // that is no dotted address gives kADDRESS_NONE (all bits set).
  static uint32_t inetAddr(const char* text);
  static constexpr uint32_t kADDRESS_NONE = 0xFFFFFFFFu;
  static const uint32_t kADDRESS_LOOPBACK;  // 127.0.0.1 in network byte order
  // Byte-order conversions between host and network order. The names are in parentheses because
  // the system may define them as macros.
  static uint32_t(htonl)(uint32_t value);
  static uint16_t(htons)(uint16_t value);
  static uint32_t(ntohl)(uint32_t value);
  static uint16_t(ntohs)(uint16_t value);

  // ---- errors --------------------------------------------------------------------------------
  // The error code of the calling thread's last failed socket call (0 when none failed yet).
  static unsigned int getLastError();
  // Sets the calling thread's last socket error (a caller that reports its own failure).
  static void setLastError(unsigned int code);
  // The system's text for an error code, for diagnoses.
  static const char* getErrorText(unsigned int code);
};

}  // namespace kesh
