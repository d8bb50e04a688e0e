// SocketTest.cpp - kesh::Socket over loopback: the recorded errors of the cases callers test
// (refused, would block, port in use, closed peer), closing and copying, and a round trip.
// Every socket binds to 127.0.0.1 port 0, so the system picks a free port; nothing waits without
// a time limit.
#include <keshbase/Socket.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

using kesh::Socket;
using kesh::SocketLayer;

sockaddr_in loopback(unsigned short port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

const sockaddr* raw(const sockaddr_in& address) { return reinterpret_cast<const sockaddr*>(&address); }

// A TCP socket bound to a free loopback port; the port in `port`.
void bindFree(Socket& socket, unsigned short* port) {
  ASSERT_TRUE(socket.socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in any = loopback(0);
  ASSERT_EQ(0, socket.bind(raw(any), sizeof(any)));
  sockaddr_in bound;
  socklen_t size = sizeof(bound);
  ASSERT_EQ(0, getsockname(static_cast<int>(socket.getSocket()), reinterpret_cast<sockaddr*>(&bound), &size));
  *port = ntohs(bound.sin_port);
}

bool isOpen(unsigned int handle) { return fcntl(static_cast<int>(handle), F_GETFD) != -1; }

// Connects `client` to a new listener; returns the accepted end's handle (the caller wraps it:
// assigning a temporary Socket would close the handle with the temporary).
unsigned int connectPair(Socket& client) {
  Socket listener;
  unsigned short port = 0;
  bindFree(listener, &port);
  EXPECT_EQ(0, listener.listen(1));
  EXPECT_TRUE(client.socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in peer = loopback(port);
  EXPECT_EQ(0, client.connect(raw(peer), sizeof(peer)));  // completes in the backlog
  const unsigned int accepted = listener.accept(nullptr, nullptr);
  EXPECT_NE(Socket::kINVALID_SOCKET, accepted);
  return accepted;
}

TEST(SocketTest, CloseWithoutHandleReturnsMinusOneAndRecordsNothing) {
  Socket socket;
  EXPECT_EQ(Socket::kINVALID_SOCKET, socket.getSocket());
  EXPECT_EQ(-1, socket.close());
  EXPECT_EQ(0u, socket.getLastError());
  EXPECT_FALSE(socket.getNonBlock());
}

// A port that is bound but not listening refuses connections, every time (no other program can
// take the port while we hold it).
TEST(SocketTest, ConnectToClosedPortRecordsConnectionRefused) {
  Socket holder;
  unsigned short port = 0;
  bindFree(holder, &port);
  Socket client;
  ASSERT_TRUE(client.socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in peer = loopback(port);
  EXPECT_LT(client.connect(raw(peer), sizeof(peer)), 0);
  EXPECT_EQ(SocketLayer::kERROR_CONNECTION_REFUSED, client.getLastError());
  EXPECT_EQ(static_cast<unsigned int>(ECONNREFUSED), client.getLastError());
}

TEST(SocketTest, NonBlockingReceiveOnIdleSocketRecordsWouldBlock) {
  Socket client;
  Socket server(connectPair(client));
  ASSERT_TRUE(server.setNonBlock(true));
  EXPECT_TRUE(server.getNonBlock());
  char byte = 0;
  EXPECT_LT(server.recv(&byte, 1, 0), 0);
  EXPECT_EQ(SocketLayer::kERROR_WOULD_BLOCK, server.getLastError());
  // Back to blocking: a byte sent arrives.
  ASSERT_TRUE(server.setNonBlock(false));
  EXPECT_FALSE(server.getNonBlock());
  ASSERT_EQ(1, client.send("x", 1, 0));
  EXPECT_EQ(1, server.recv(&byte, 1, 0));
  EXPECT_EQ('x', byte);
}

TEST(SocketTest, SetNonBlockOnClosedSocketFailsAndKeepsMode) {
  Socket socket;
  EXPECT_FALSE(socket.setNonBlock(true));
  EXPECT_FALSE(socket.getNonBlock());
  EXPECT_EQ(SocketLayer::kERROR_INVALID_SOCKET, socket.getLastError());
}

TEST(SocketTest, DestructorClosesHandleAndCopyKeepsOldValue) {
  Socket copy;
  unsigned int handle = Socket::kINVALID_SOCKET;
  {
    Socket socket;
    ASSERT_TRUE(socket.socket(AF_INET, SOCK_STREAM, 0));
    handle = socket.getSocket();
    ASSERT_TRUE(isOpen(handle));
    copy = socket;
    EXPECT_EQ(handle, copy.getSocket());
  }
  EXPECT_FALSE(isOpen(handle));
  EXPECT_EQ(handle, copy.getSocket());
  // The copy's close now fails on the handle closed before (nothing else opened it meanwhile).
  EXPECT_LT(copy.close(), 0);
  EXPECT_EQ(SocketLayer::kERROR_INVALID_SOCKET, copy.getLastError());
  EXPECT_EQ(Socket::kINVALID_SOCKET, copy.getSocket());
}

TEST(SocketTest, RefusedSocketKeepsPreviousHandle) {
  Socket socket;
  ASSERT_TRUE(socket.socket(AF_INET, SOCK_STREAM, 0));
  const unsigned int handle = socket.getSocket();
  EXPECT_FALSE(socket.socket(-1, SOCK_STREAM, 0));
  EXPECT_NE(0u, socket.getLastError());
  EXPECT_EQ(handle, socket.getSocket());
}

TEST(SocketTest, BindToPortWithListenerRecordsAddressInUse) {
  Socket listener;
  unsigned short port = 0;
  bindFree(listener, &port);
  ASSERT_EQ(0, listener.listen(1));
  Socket second;
  ASSERT_TRUE(second.socket(AF_INET, SOCK_STREAM, 0));
  const int on = 1;
  ASSERT_EQ(0, second.setsockopt(SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)));
  const sockaddr_in same = loopback(port);
  EXPECT_LT(second.bind(raw(same), sizeof(same)), 0);
  EXPECT_EQ(SocketLayer::kERROR_ADDRESS_IN_USE, second.getLastError());
}

// Would fail by killing the test process with SIGPIPE.
TEST(SocketTest, SendToClosedPeerFailsWithoutSignal) {
  Socket client;
  Socket server(connectPair(client));
  server.close();
  std::vector<char> data(65536, 'z');
  int result = 0;
  for (int i = 0; i < 100 && result >= 0; ++i) result = client.send(data.data(), static_cast<unsigned int>(data.size()), 0);
  EXPECT_LT(result, 0);
  EXPECT_TRUE(client.getLastError() == SocketLayer::kERROR_BROKEN_PIPE ||
              client.getLastError() == SocketLayer::kERROR_CONNECTION_RESET)
      << client.getLastError();
}

TEST(SocketTest, RoundTripAndOptions) {
  Socket client;
  Socket server(connectPair(client));
  const char text[] = "hello over loopback";
  ASSERT_EQ(static_cast<int>(sizeof(text)), client.send(text, sizeof(text), 0));
  char received[sizeof(text)] = {};
  int got = 0;
  while (got < static_cast<int>(sizeof(text))) {
    const int count = server.recv(received + got, sizeof(text) - got, 0);
    ASSERT_GT(count, 0);
    got += count;
  }
  EXPECT_STREQ(text, received);
  client.shutdown(Socket::kSHUTDOWN_SEND);
  EXPECT_EQ(0, server.recv(received, sizeof(received), 0));  // the peer's end of data

  int size = 0;
  int length = sizeof(size);
  EXPECT_EQ(0, server.getsockopt(SOL_SOCKET, SO_RCVBUF, &size, &length));
  EXPECT_EQ(static_cast<int>(sizeof(size)), length);
  EXPECT_GT(size, 0);
  length = -1;
  EXPECT_LT(server.getsockopt(SOL_SOCKET, SO_RCVBUF, &size, &length), 0);
  EXPECT_EQ(SocketLayer::kERROR_INVALID_ARGUMENT, server.getLastError());
}

TEST(SocketTest, LayerHelpersOverIPv4) {
  EXPECT_EQ(htonl(INADDR_LOOPBACK), SocketLayer::inetAddr("127.0.0.1"));
  EXPECT_EQ(SocketLayer::kADDRESS_LOOPBACK, SocketLayer::inetAddr("127.0.0.1"));
  EXPECT_EQ(SocketLayer::kADDRESS_NONE, SocketLayer::inetAddr("localhost"));
  EXPECT_EQ(SocketLayer::kADDRESS_NONE, SocketLayer::inetAddr(nullptr));
  EXPECT_EQ(0x1234u, (SocketLayer::ntohs)((SocketLayer::htons)(0x1234)));
  EXPECT_EQ(htonl(0x01020304u), (SocketLayer::htonl)(0x01020304u));

  const unsigned int listener = SocketLayer::create(SocketLayer::kFAMILY_IPV4, SocketLayer::kTYPE_STREAM, 0);
  ASSERT_NE(SocketLayer::kINVALID_SOCKET, listener);
  EXPECT_LT(SocketLayer::bindIPv4(listener, SocketLayer::kADDRESS_LOOPBACK, 70000), 0);
  EXPECT_EQ(SocketLayer::kERROR_INVALID_ARGUMENT, SocketLayer::getLastError());
  ASSERT_EQ(0, SocketLayer::bindIPv4(listener, SocketLayer::kADDRESS_LOOPBACK, 0));
  const int port = SocketLayer::getLocalPort(listener);
  EXPECT_GT(port, 0);
  ASSERT_EQ(0, SocketLayer::listen(listener, 1));
  // accept gives up after the receive timeout.
  ASSERT_EQ(0, SocketLayer::setReceiveTimeout(listener, 50));
  EXPECT_EQ(SocketLayer::kINVALID_SOCKET, SocketLayer::accept(listener, nullptr, nullptr));
  EXPECT_EQ(SocketLayer::kERROR_WOULD_BLOCK, SocketLayer::getLastError());
  EXPECT_EQ(0, SocketLayer::close(listener));
  EXPECT_LT(SocketLayer::close(listener), 0);
  EXPECT_EQ(SocketLayer::kERROR_INVALID_SOCKET, SocketLayer::getLastError());
}

// A connect with a time limit: the same results as without one (connected, refused, a bad
// port), and the socket keeps its blocking mode. (Its timeout is tested with the TCP streams.)
TEST(SocketTest, ConnectWithTimeLimitKeepsTheSocketsMode) {
  Socket listener;
  unsigned short port = 0;
  bindFree(listener, &port);
  ASSERT_EQ(0, listener.listen(1));
  Socket client;
  ASSERT_TRUE(client.socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(0, SocketLayer::connectIPv4(client.getSocket(), SocketLayer::kADDRESS_LOOPBACK, port, 5000));
  EXPECT_EQ(0, fcntl(static_cast<int>(client.getSocket()), F_GETFL) & O_NONBLOCK);
  Socket accepted(listener.accept(nullptr, nullptr));
  EXPECT_NE(Socket::kINVALID_SOCKET, accepted.getSocket());
  listener.close();  // nobody listens on the port any more

  Socket refused;
  ASSERT_TRUE(refused.socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(refused.setNonBlock(true));
  EXPECT_LT(SocketLayer::connectIPv4(refused.getSocket(), SocketLayer::kADDRESS_LOOPBACK, port, 5000), 0);
  EXPECT_EQ(SocketLayer::kERROR_CONNECTION_REFUSED, SocketLayer::getLastError());
  EXPECT_NE(0, fcntl(static_cast<int>(refused.getSocket()), F_GETFL) & O_NONBLOCK);
  EXPECT_LT(SocketLayer::connectIPv4(refused.getSocket(), SocketLayer::kADDRESS_LOOPBACK, 70000, 5000), 0);
  EXPECT_EQ(SocketLayer::kERROR_INVALID_ARGUMENT, SocketLayer::getLastError());
}

}  // namespace
