// Socket.h - kesh::Socket, one socket handle with the error of its last failed call.
//
// A small wrapper for programs that use sockets next to the platform library: each operation
// forwards to the system call of the same name (through kesh::SocketLayer) and, when that call
// fails, remembers the error code of the calling thread in the object (getLastError). Error
// codes are the system's errno values; SocketLayer names the ones callers test for
// (kERROR_WOULD_BLOCK, kERROR_CONNECTION_REFUSED, ...), docs/sockets.md lists the mapping.
//
// Copying copies the handle, the error and the mode: both objects then wrap the same handle, and
// whichever closes it first invalidates it for both (the other's close then fails with
// kERROR_INVALID_SOCKET, or closes a descriptor that the system has handed out again: close only
// one of them). The destructor closes the handle.
//
// Sending never raises SIGPIPE: after the peer has closed, send fails with kERROR_BROKEN_PIPE or
// kERROR_CONNECTION_RESET and the process lives on.
#pragma once

#include <keshbase/Export.h>
#include <keshbase/SocketLayer.h>

struct sockaddr;

namespace kesh {

class KESH_API Socket {
 public:
  // The `how` of shutdown, passed to the system unchanged.
  enum SOCKET_SHUTDOWN_HOW { kSHUTDOWN_RECEIVE = 0, kSHUTDOWN_SEND = 1, kSHUTDOWN_BOTH = 2 };
  static constexpr unsigned int kINVALID_SOCKET = SocketLayer::kINVALID_SOCKET;

  // No handle, no error, blocking.
  Socket();
  // Wraps `handle` (taken over: the destructor closes it).
  explicit Socket(unsigned int handle);
  Socket(const Socket& other) = default;
  Socket& operator=(const Socket& other) = default;
  // close().
  ~Socket();

  // Creates a socket. On success stores the handle (a handle held before is neither closed nor
  // kept: close it first) and returns true; on failure records the error, keeps the previous
  // handle and returns false.
  bool socket(int family, int type, int protocol);
  // Without a handle: -1, nothing recorded. Otherwise closes it (recording the error when that
  // fails); the handle becomes invalid in every case. Returns the close result.
  int close();

  // Each of these returns the system call's result; a negative result records the error. A
  // negative length is refused as an invalid argument.
  int shutdown(SOCKET_SHUTDOWN_HOW how);
  int connect(const sockaddr* address, int length);
  int bind(const sockaddr* address, int length);
  int listen(int backlog);
  int send(const void* buffer, unsigned int length, int flags);
  int sendto(const void* buffer, unsigned int length, int flags, const sockaddr* address, int addressLength);
  int recv(void* buffer, unsigned int length, int flags);
  int recvfrom(void* buffer, unsigned int length, int flags, sockaddr* address, int* addressLength);
  int setsockopt(int level, int name, const void* value, int length);
  int getsockopt(int level, int name, void* value, int* length);
  // The new connection's handle, kINVALID_SOCKET on failure; no error is recorded in this
  // object (SocketLayer::getLastError has it). `length` may be null with a null address.
  unsigned int accept(sockaddr* address, int* length);

  // Switches the non-blocking mode; on success remembers `on` and returns true, on failure
  // records the error and returns false.
  bool setNonBlock(bool on);
  bool getNonBlock() const { return _bNonBlock; }

  unsigned int getSocket() const { return _nSocket; }
  unsigned int getLastError() const { return _nLastError; }

 protected:
  // The last error = the calling thread's last socket error.
  void updateLastError();
  // A negative result records the error; the result is passed on.
  int checked(int result);

 private:
  unsigned int _nLastError;
  unsigned int _nSocket;
  bool _bNonBlock;
};

}  // namespace kesh
