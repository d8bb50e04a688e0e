// TCPStreamTest.cpp - TCP streams over loopback: the greeting exchange and its rejections, the
// buffered streams (bytes in pieces of every size, data sent back to back, a peer that closes or
// stalls), set-up failures without descriptor leaks, and object graphs sent between two threads
// and between two processes, plain and through the LZW adapter.
//
// Every server listens on port 0 (the system picks a free port); peers run as threads or as a
// child process; every wait has a time limit, so a fault fails a test instead of hanging it.
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/Libtorvane.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/SelfRegister.h>
#include <torvane/StreamAdapterLZW.h>
#include <torvane/TCPStream.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "torvane/StreamTestSupport.h"
#include "torvane/SystemTestSupport.h"

using namespace torvane;
using torvane_test::Bytes;
using torvane_test::DiagnosisCapture;

namespace tcptest {

// A node of the graphs sent over the connection: a value, a name, a counted link to the next
// node and counted links to some others.
class Node : public Object {
  TORVANE_CLASS(Node)
 public:
  int _n = 0;
  String _name;
  Node* _pNext = nullptr;
  Extensible<Node*, 2> _kids;
};
TORVANE_IMPLEMENT_CLASS(Node, Object, "tcptest::Node", Libtorvane)
TORVANE_FIELDS(Node) {
  TORVANE_PRIMITIVE(_n);
  TORVANE_PRIMITIVE(_name);
  TORVANE_LINK(_pNext);
  TORVANE_LINK_ARRAY(_kids);
}

}  // namespace tcptest

namespace {

using tcptest::Node;

const unsigned int kWait = 10000;  // milliseconds: the limit of every wait that should not happen

// ---- raw peers, written against the system's sockets --------------------------------------------

int rawSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{kWait / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  return fd;
}

sockaddr_in loopback(int port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<unsigned short>(port));
  return address;
}

int rawConnect(int port) {
  const int fd = rawSocket();
  const sockaddr_in peer = loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void rawSend(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (count <= 0) return;
    done += static_cast<size_t>(count);
  }
}

std::string rawReceive(int fd, size_t n) {
  std::string text;
  char buffer[256];
  while (text.size() < n) {
    const ssize_t count = recv(fd, buffer, std::min(sizeof(buffer), n - text.size()), 0);
    if (count <= 0) break;
    text.append(buffer, static_cast<size_t>(count));
  }
  return text;
}

// Waits until the peer closes (or the limit passes), then closes.
void rawCloseAfterPeer(int fd) {
  char buffer[256];
  while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
  }
  close(fd);
}

// A TCP socket bound to a free loopback port, not listening: connections to it are refused.
struct RefusingPort {
  RefusingPort() {
    fd = rawSocket();
    const sockaddr_in any = loopback(0);
    bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
    sockaddr_in bound;
    socklen_t size = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    port = ntohs(bound.sin_port);
  }
  ~RefusingPort() { close(fd); }
  int fd;
  int port;
};

size_t openDescriptors() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// ---- the fixture --------------------------------------------------------------------------------

class TCPStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _nBlocks = kesh::Platform::getAllocCount();
    _nDebugLevel = kesh::Platform::getDebugLevel();
    kesh::Platform::setDebugLevel(0);
    Object::initializeObjectSystem();
    SelfRegister::registerAll();
    Node::registerClass();
  }
  void TearDown() override {
    Object::terminateObjectSystem();
    kesh::Platform::setDebugLevel(_nDebugLevel);
    EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks leaked";
  }

  // A server listening on a free port with the limits of the tests.
  static int listen(TCPStreamPair& server) {
    server.setAcceptTimeout(kWait);
    EXPECT_TRUE(server.listenOn(0));
    const int port = server.getListeningPort();
    EXPECT_GT(port, 0);
    return port;
  }

  // Sets up `server` and `client` over loopback, the server on a thread.
  static void connect(TCPStreamPair& server, TCPStreamPair& client) {
    const int port = listen(server);
    bool accepted = false;
    std::thread thread([&] { accepted = server.acceptConnection(); });
    const bool connected = client.initializeAsClient("127.0.0.1", port);
    thread.join();
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(connected);
    server.getReadStream()->setReadTimeout(kWait);
    client.getReadStream()->setReadTimeout(kWait);
  }

  // Two connected pairs that close together: a graceful close waits for the peer's close, so
  // the two ends of one connection must not close one after the other on one thread.
  struct Connection {
    Connection() { connect(server, client); }
    ~Connection() {
      std::thread closer([this] { server.terminate(); });
      client.terminate();
      closer.join();
    }
    TCPStreamPair server, client;
  };

  // Runs `peer` on a thread with the port of a listening server, accepts on this thread.
  static bool acceptFrom(TCPStreamPair& server, const std::function<void(int port)>& peer) {
    const int port = listen(server);
    std::thread thread([&] { peer(port); });
    const bool accepted = server.acceptConnection();
    thread.join();
    return accepted;
  }

  unsigned int _nBlocks = 0;
  int _nDebugLevel = 0;
};

// A chain of `count` nodes from 0 with links to earlier and later ones; the caller owns node 0.
Node* buildChain(int count, int base) {
  std::vector<Node*> nodes(count);
  for (int i = 0; i < count; ++i) {
    nodes[i] = Node::_create();
    nodes[i]->_n = base + i;
    char name[32];
    std::snprintf(name, sizeof(name), "node-%d", base + i);
    nodes[i]->_name.set(name);
  }
  const auto* pNext = static_cast<const ObjectFieldAbstract*>(Node::getFieldByName("_pNext"));
  const auto* pKids = static_cast<const ObjectArrayFieldAbstract*>(Node::getFieldByName("_kids"));
  for (int i = 0; i + 1 < count; ++i) pNext->setObject(nodes[i], nodes[i + 1]);
  for (int i = 0; i < count; ++i) {
    pKids->setArraySize(nodes[i], i % 3);
    for (int k = 0; k < i % 3; ++k) pKids->setObjectByIndex(nodes[i], k, nodes[(i * 7 + k * 13) % count]);
  }
  for (int i = 1; i < count; ++i) nodes[i]->unlink();
  return nodes[0];
}

// Breaks every link of the graph of `pRoot` so that it can be released, then releases it.
void releaseGraph(Node* pRoot) {
  const auto* pNext = static_cast<const ObjectFieldAbstract*>(Node::getFieldByName("_pNext"));
  const auto* pKids = static_cast<const ObjectArrayFieldAbstract*>(Node::getFieldByName("_kids"));
  std::vector<Node*> order;
  for (Node* p = pRoot; p != nullptr; p = p->_pNext) {
    p->link();
    order.push_back(p);
  }
  for (Node* p : order) {
    pKids->setArraySize(p, 0);
    pNext->setObject(p, nullptr);
  }
  for (Node* p : order) p->unlink();
  pRoot->unlink();
}

// Checks the chain read back against buildChain(count, base).
void expectChain(ObjectDatabase* pDb, int count, int base) {
  ASSERT_NE(nullptr, pDb);
  ASSERT_EQ(count, pDb->getNumObjects());
  const Node* p = Node::dynamicCast(pDb->getObject(0));
  for (int i = 0; i < count; ++i) {
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(base + i, p->_n);
    EXPECT_EQ("node-" + std::to_string(base + i), std::string(p->_name.get()));
    ASSERT_EQ(static_cast<unsigned int>(i % 3), p->_kids.getSize());
    for (int k = 0; k < i % 3; ++k) EXPECT_EQ(base + (i * 7 + k * 13) % count, p->_kids[k]->_n);
    p = p->_pNext;
  }
  EXPECT_EQ(nullptr, p);
}

// Writes the chain to `stream` (plain or through an LZW adapter) and flushes.
bool sendChain(Stream* stream, int count, int base, bool lzw) {
  Node* pRoot = buildChain(count, base);
  bool ok = false;
  {
    ObjectDatabase db;
    db.addObjectRecursive(pRoot);
    ChunkProcessorBinary processor;
    if (lzw) {
      StreamAdapterLZW adapter;
      adapter.attach(stream, false);
      ok = processor.write(&adapter, &db);
      adapter.flush();
      adapter.detach();
    } else {
      ok = processor.write(stream, &db);
    }
    stream->flush();
  }
  releaseGraph(pRoot);
  return ok;
}

ObjectDatabase* receiveChain(Stream* stream, bool lzw) {
  ChunkProcessorBinary processor;
  if (!lzw) return processor.parse(stream);
  StreamAdapterLZW adapter;
  adapter.attach(stream, false);
  ObjectDatabase* pDb = processor.parse(&adapter);
  adapter.detach();
  return pDb;
}

void releaseDatabase(ObjectDatabase* pDb) {
  if (pDb == nullptr) return;
  Node* pRoot = Node::dynamicCast(pDb->getObject(0));
  if (pRoot != nullptr) pRoot->link();
  delete pDb;
  if (pRoot != nullptr) releaseGraph(pRoot);
}

// ---- the greeting exchange ----------------------------------------------------------------------

// A stream's construction and destruction are debug output at level 3, never standard output.
TEST_F(TCPStreamTest, ConstructAndDestructAreDebugOutput) {
  for (int level : {2, 3}) {
    const torvane_test::OutputOf output = torvane_test::outputOf(level, [] { TCPStream stream; });
    EXPECT_EQ("", output.standardOutput) << level;
#if KESH_TRACKING  // the plain release build has no debug output
    EXPECT_EQ(level == 2 ? "" : "construct TCPStream.\ndestruct TCPStream.\n", output.debugOutput);
#endif
  }
}

TEST_F(TCPStreamTest, GreetingTextsHaveTheirLengths) {
  EXPECT_EQ(28u, std::strlen(TCPStreamPair::kGREETING));
  EXPECT_EQ(10u, std::strlen(TCPStreamPair::kREPLY));
}

TEST_F(TCPStreamTest, PairConnectsAndStreamsAreReady) {
  TCPStreamPair server, client;
  EXPECT_EQ(nullptr, server.getReadStream());
  connect(server, client);
  for (TCPStreamPair* pair : {&server, &client}) {
    ASSERT_NE(nullptr, pair->getReadStream());
    EXPECT_EQ(Stream::kREAD, pair->getReadStream()->getStreamMode());
    EXPECT_EQ(Stream::kWRITE, pair->getWriteStream()->getStreamMode());
    EXPECT_TRUE(pair->getReadStream()->isAvailable());
    EXPECT_FALSE(pair->getReadStream()->isTerminated());
    EXPECT_FALSE(pair->getReadStream()->canReadAhead());
    EXPECT_FALSE(pair->getWriteStream()->canReadAhead());
  }
  EXPECT_EQ(-1, server.getListeningPort());  // closed once the connection was accepted
  // The client's close ends the server's reading; the client's close completes once the server
  // closes too.
  std::thread closer([&] { client.terminate(); });
  unsigned char byte = 0;
  EXPECT_EQ(0u, server.getReadStream()->read(&byte, 1));
  EXPECT_TRUE(server.getReadStream()->isTerminated());
  server.terminate();
  closer.join();
  EXPECT_EQ(nullptr, client.getReadStream());
  EXPECT_EQ(nullptr, server.getReadStream());
}

// A peer that sends something else than the greeting is rejected with what it sent and the
// counts; the rejecting side holds no streams and leaves no descriptor.
struct BadPeer {
  const char* name;
  std::string reply;  // sent after connecting
  bool stall;         // then send nothing more and wait for the server to close
  const char* diagnosis;
};

TEST_F(TCPStreamTest, ServerRejectsWrongReplies) {
  const std::vector<BadPeer> peers = {
      {"wrong reply of the right length", "torvane no", false, "reject connection [torvane no](10/10).\n"},
      {"short reply", "torv", false, "reject connection [torv](4/10).\n"},
      {"closes at once", "", false, "reject connection [](0/10).\n"},
      {"stalls", "", true, "reject connection [](0/10).\n"},
  };
  for (const BadPeer& bad : peers) {
    SCOPED_TRACE(bad.name);
    const size_t descriptors = openDescriptors();
    DiagnosisCapture capture;
    TCPStreamPair server;
    server.setGreetingTimeout(200);
    std::string greeting;
    const bool accepted = acceptFrom(server, [&](int port) {
      const int fd = rawConnect(port);
      if (!bad.reply.empty()) rawSend(fd, bad.reply);
      if (bad.stall) {
        greeting = rawReceive(fd, 28);
        rawCloseAfterPeer(fd);
      } else {
        close(fd);
      }
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(nullptr, server.getReadStream());
    EXPECT_EQ(nullptr, server.getWriteStream());
    EXPECT_EQ(std::string(bad.diagnosis), capture.text());
    EXPECT_EQ(1u, capture.count(kesh::kERROR));
    if (bad.stall) {
      EXPECT_EQ(TCPStreamPair::kGREETING, greeting);
    }
    EXPECT_EQ(descriptors, openDescriptors());
  }
}

TEST_F(TCPStreamTest, ClientRejectsWrongGreeting) {
  const int listener = rawSocket();
  const sockaddr_in any = loopback(0);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof(any)));
  ASSERT_EQ(0, ::listen(listener, 1));
  sockaddr_in bound;
  socklen_t size = sizeof(bound);
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
  std::string reply;
  std::thread peer([&] {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    rawSend(fd, "an impostor greets you here");  // 27 characters
    reply = rawReceive(fd, 10);
    close(fd);
  });
  DiagnosisCapture capture;
  TCPStreamPair client;
  client.setGreetingTimeout(kWait);
  EXPECT_FALSE(client.initializeAsClient("127.0.0.1", ntohs(bound.sin_port)));
  peer.join();
  close(listener);
  EXPECT_EQ(TCPStreamPair::kREPLY, reply);
  EXPECT_EQ("reject connection [an impostor greets you here](27/28).\n", capture.text());
  EXPECT_EQ(nullptr, client.getReadStream());
}

// ---- set-up failures ----------------------------------------------------------------------------

TEST_F(TCPStreamTest, RefusedConnectionReportsTheErrorCode) {
  RefusingPort refusing;
  DiagnosisCapture capture;
  TCPStreamPair client;
  EXPECT_FALSE(client.initializeAsClient("127.0.0.1", refusing.port));
  EXPECT_EQ(kesh::SocketLayer::kERROR_CONNECTION_REFUSED, Platform::getLastError());
  EXPECT_EQ("accept failed (" + std::to_string(ECONNREFUSED) + ").\n", capture.text());
  EXPECT_EQ(nullptr, client.getReadStream());
}

TEST_F(TCPStreamTest, HostNameInsteadOfDottedAddressFailsToConnect) {
  RefusingPort refusing;  // a port where nothing listens, should the text ever be looked up
  DiagnosisCapture capture;
  TCPStreamPair client;
  EXPECT_FALSE(client.initializeAsClient("localhost", refusing.port));
  EXPECT_EQ(0u, capture.text().find("accept failed ("));
  EXPECT_EQ(nullptr, client.getReadStream());
  EXPECT_FALSE(client.initializeAsClient(nullptr, refusing.port));
}

TEST_F(TCPStreamTest, PortInUseFailsAfterWaitingMessage) {
  TCPStreamPair holder;
  const int port = listen(holder);
  FILE* output = tmpfile();
  ASSERT_NE(nullptr, output);
  kesh::Platform::setOutputStream(output);
  kesh::Platform::setDebugLevel(2);
  TCPStreamPair server;
  const bool ok = server.initializeAsServer(port);
  kesh::Platform::setDebugLevel(0);
  fflush(output);
  rewind(output);
  char text[128] = {};
  const size_t length = fread(text, 1, sizeof(text) - 1, output);
  kesh::Platform::setOutputStream(nullptr);  // closes the file
  EXPECT_FALSE(ok);
  EXPECT_EQ(kesh::SocketLayer::kERROR_ADDRESS_IN_USE, Platform::getLastError());
#if KESH_TRACKING
  EXPECT_EQ("server is waiting...\n", std::string(text, length));
#else
  EXPECT_EQ("", std::string(text, length));  // the plain release has no debug output
#endif
  EXPECT_EQ(-1, server.getListeningPort());
  // Ports outside the range fail the same way.
  EXPECT_FALSE(server.initializeAsServer(-1));
  EXPECT_FALSE(server.initializeAsServer(65536));
}

TEST_F(TCPStreamTest, AcceptTimeoutEndsTheWait) {
  DiagnosisCapture capture;
  TCPStreamPair server;
  listen(server);
  server.setAcceptTimeout(50);
  EXPECT_FALSE(server.acceptConnection());
  EXPECT_EQ("accept failed (" + std::to_string(EAGAIN) + ").\n", capture.text());
  EXPECT_EQ(-1, server.getListeningPort());
  EXPECT_FALSE(server.acceptConnection());  // nothing to accept on any more
}

// A connect that never completes gives up after the connect timeout. A listener that never
// accepts, with a backlog of 0, holds one finished connection; the system then drops further
// connection requests, so a connect waits for an answer that never comes (offline, on loopback).
TEST_F(TCPStreamTest, ConnectTimeoutEndsTheWaitOnAFullBacklog) {
  EXPECT_EQ(TCPStreamPair::kDEFAULT_CONNECT_TIMEOUT, TCPStreamPair().getConnectTimeout());
  const int listener = rawSocket();
  const sockaddr_in any = loopback(0);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof(any)));
  ASSERT_EQ(0, ::listen(listener, 0));
  sockaddr_in bound;
  socklen_t size = sizeof(bound);
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
  const int port = ntohs(bound.sin_port);
  // Fill the backlog: connect until one connect times out.
  std::vector<unsigned int> fillers;
  bool full = false;
  for (int i = 0; i < 8 && !full; ++i) {
    const unsigned int filler = Platform::socket(kesh::SocketLayer::kFAMILY_IPV4, kesh::SocketLayer::kTYPE_STREAM, 0);
    full = kesh::SocketLayer::connectIPv4(filler, kesh::SocketLayer::kADDRESS_LOOPBACK,
                                          static_cast<unsigned int>(port), 200) < 0;
    if (full) {
      EXPECT_EQ(kesh::SocketLayer::kERROR_TIMED_OUT, Platform::getLastError());
    }
    fillers.push_back(filler);
  }
  ASSERT_TRUE(full);
  const size_t descriptors = openDescriptors();
  {
    DiagnosisCapture capture;
    TCPStreamPair client;
    client.setConnectTimeout(300);
    EXPECT_FALSE(client.initializeAsClient("127.0.0.1", port));
    EXPECT_EQ(kesh::SocketLayer::kERROR_TIMED_OUT, Platform::getLastError());
    EXPECT_EQ("accept failed (" + std::to_string(ETIMEDOUT) + ").\n", capture.text());
    EXPECT_EQ(nullptr, client.getReadStream());
  }
  EXPECT_EQ(descriptors, openDescriptors());
  for (unsigned int filler : fillers) Platform::close(filler);
  close(listener);
  // A connect with a time limit that succeeds leaves the socket blocking, as it was.
  TCPStreamPair server;
  TCPStreamPair client;
  client.setConnectTimeout(kWait);
  connect(server, client);
  const int flags = fcntl(static_cast<int>(client.getReadStream()->getSocket()), F_GETFL);
  EXPECT_EQ(0, flags & O_NONBLOCK);
  std::thread closer([&] { server.terminate(); });
  client.terminate();
  closer.join();
}

// After a server that closed its connection first (which leaves that end waiting on the port),
// a new server takes the same port at once.
TEST_F(TCPStreamTest, PortIsReusableAfterServerEnds) {
  int port = 0;
  {
    Connection connection;
    TCPStreamPair& server = connection.server;
    TCPStreamPair& client = connection.client;
    port = kesh::SocketLayer::getLocalPort(server.getWriteStream()->getSocket());
    // The server closes first, so its end of the connection is the one that lingers on the port.
    std::thread closer([&] { server.terminate(); });
    unsigned char byte = 0;
    EXPECT_EQ(0u, client.getReadStream()->read(&byte, 1));
    client.terminate();
    closer.join();
  }
  ASSERT_GT(port, 0);
  TCPStreamPair again;
  EXPECT_TRUE(again.listenOn(port));
  EXPECT_EQ(port, again.getListeningPort());
}

// A thousand failed set-ups of every kind leave no descriptor open.
TEST_F(TCPStreamTest, FailedSetUpsLeakNoDescriptor) {
  DiagnosisCapture capture;
  RefusingPort refusing;
  TCPStreamPair holder;
  const int busy = listen(holder);
  const size_t descriptors = openDescriptors();
  for (int i = 0; i < 1000; ++i) {
    TCPStreamPair pair;
    switch (i % 4) {
      case 0:
        EXPECT_FALSE(pair.initializeAsClient("127.0.0.1", refusing.port));
        break;
      case 1:
        EXPECT_FALSE(pair.initializeAsServer(busy));
        break;
      case 2:
        EXPECT_FALSE(pair.initializeAsClient("no.such.host", refusing.port));
        break;
      default: {
        pair.setGreetingTimeout(kWait);
        EXPECT_FALSE(acceptFrom(pair, [](int port) { close(rawConnect(port)); }));
        break;
      }
    }
  }
  EXPECT_EQ(descriptors, openDescriptors());
}

// ---- the buffered streams -----------------------------------------------------------------------

// Every combination of write and read piece sizes delivers the bytes in order, and the reader
// never gets more than it asked for.
TEST_F(TCPStreamTest, BytesInPiecesOfEverySize) {
  const Bytes data = torvane_test::randomBytes(300000, 11);
  const std::vector<unsigned int> pieces = {1, 3, 1000, 40000, 70000, 300000};
  Connection connection;
  TCPStreamPair& server = connection.server;
  TCPStreamPair& client = connection.client;
  for (unsigned int writePiece : pieces) {
    for (unsigned int readPiece : pieces) {
      SCOPED_TRACE(std::to_string(writePiece) + " / " + std::to_string(readPiece));
      std::thread writer([&] {
        TCPStream* out = client.getWriteStream();
        for (size_t done = 0; done < data.size(); done += writePiece) {
          const unsigned int count = static_cast<unsigned int>(std::min<size_t>(writePiece, data.size() - done));
          if (out->write(data.data() + done, count) != count) break;
        }
        out->flush();
      });
      Bytes received(data.size());
      TCPStream* in = server.getReadStream();
      size_t got = 0;
      while (got < data.size()) {
        const unsigned int want = static_cast<unsigned int>(std::min<size_t>(readPiece, data.size() - got));
        const unsigned int count = in->read(received.data() + got, want);
        if (count != want) break;
        got += count;
      }
      writer.join();
      EXPECT_EQ(data.size(), got);
      EXPECT_TRUE(data == received);
      EXPECT_EQ(0u, in->getBufferedCount());
    }
  }
}

// Peek and unGet work over the buffer; the byte read back is the next one sent. The received
// bytes are shown (viewBuffered) only when no pending byte comes before them, and consuming them
// is a read.
TEST_F(TCPStreamTest, PeekPendingByteAndBufferedView) {
  Connection connection;
  TCPStreamPair& server = connection.server;
  TCPStreamPair& client = connection.client;
  client.getWriteStream()->write(reinterpret_cast<const unsigned char*>("abcdef"), 6);
  client.getWriteStream()->flush();
  TCPStream* in = server.getReadStream();
  EXPECT_EQ('a', in->peek());
  const unsigned char* shown = reinterpret_cast<const unsigned char*>("x");
  EXPECT_EQ(0u, in->viewBuffered(&shown));  // the pending 'a' comes first
  EXPECT_EQ(nullptr, shown);
  unsigned char text[6] = {};
  ASSERT_EQ(1u, in->read(text, 1));
  EXPECT_EQ('a', text[0]);
  // One send of 6 bytes over loopback arrives in one piece.
  ASSERT_EQ(5u, in->viewBuffered(&shown));
  EXPECT_EQ(0, std::memcmp(shown, "bcdef", 5));
  in->consumeBuffered(2);
  EXPECT_EQ(3u, in->getBufferedCount());
  ASSERT_EQ(3u, in->read(text, 3));
  EXPECT_EQ(0, std::memcmp(text, "def", 3));
  EXPECT_EQ(0u, in->viewBuffered(&shown));
  // A writing stream shows nothing of what it gathers.
  client.getWriteStream()->write(reinterpret_cast<const unsigned char*>("gh"), 2);
  EXPECT_EQ(0u, client.getWriteStream()->viewBuffered(&shown));
}

// A read of 100 bytes while the peer sends 60 and closes returns 60, and the
// stream is terminated.
TEST_F(TCPStreamTest, PeerClosingInsideReadReturnsWhatArrived) {
  TCPStreamPair server;
  const bool accepted = acceptFrom(server, [](int port) {
    const int fd = rawConnect(port);
    rawSend(fd, TCPStreamPair::kREPLY);
    rawReceive(fd, 28);
    rawSend(fd, std::string(60, 'q'));
    close(fd);
  });
  ASSERT_TRUE(accepted);
  TCPStream* in = server.getReadStream();
  in->setReadTimeout(kWait);
  unsigned char buffer[100];
  EXPECT_EQ(60u, in->read(buffer, 100));
  EXPECT_TRUE(in->isTerminated());
  EXPECT_EQ(Stream::kREADY, in->getStreamState());
  EXPECT_EQ(0u, in->read(buffer, 100));
}

// A peer that stalls fails a read once the read timeout passes: the stream is kFAILED for good.
TEST_F(TCPStreamTest, StalledPeerFailsReadAfterTimeout) {
  Connection connection;
  TCPStreamPair& server = connection.server;
  TCPStreamPair& client = connection.client;
  TCPStream* in = server.getReadStream();
  ASSERT_TRUE(in->setReadTimeout(100));
  client.getWriteStream()->write(reinterpret_cast<const unsigned char*>("12345"), 5);
  client.getWriteStream()->flush();
  unsigned char buffer[10];
  EXPECT_EQ(5u, in->read(buffer, 10));
  EXPECT_EQ(Stream::kFAILED, in->getStreamState());
  EXPECT_EQ(kesh::SocketLayer::kERROR_WOULD_BLOCK, Platform::getLastError());
  EXPECT_TRUE(in->isTerminated());
  EXPECT_EQ(0u, in->read(buffer, 1));
}

// Writing to a peer that has gone fails the stream, says so once and does not raise SIGPIPE.
TEST_F(TCPStreamTest, WriteToClosedPeerFailsStream) {
  DiagnosisCapture capture;
  TCPStreamPair server;
  ASSERT_TRUE(acceptFrom(server, [](int port) {
    const int fd = rawConnect(port);
    rawSend(fd, TCPStreamPair::kREPLY);
    rawReceive(fd, 28);
    close(fd);
  }));
  server.getReadStream()->setReadTimeout(kWait);
  unsigned char byte = 0;
  EXPECT_EQ(0u, server.getReadStream()->read(&byte, 1));  // the peer has closed
  const Bytes data(100000, 7);
  TCPStream* out = server.getWriteStream();
  unsigned int written = 1;
  for (int i = 0; i < 200 && written != 0; ++i) {
    written = out->write(data.data(), static_cast<unsigned int>(data.size()));
    out->flush();
  }
  EXPECT_EQ(0u, written);
  EXPECT_EQ(Stream::kFAILED, out->getStreamState());
  EXPECT_FALSE(out->isAvailable());
  const unsigned int error = Platform::getLastError();
  EXPECT_TRUE(error == kesh::SocketLayer::kERROR_BROKEN_PIPE || error == kesh::SocketLayer::kERROR_CONNECTION_RESET)
      << error;
  EXPECT_EQ("send failed (" + std::to_string(error) + ").\n", capture.text());
}

// A peer that stops reading: once the socket buffers on both sides are full, a send waits; with a
// write timeout the stream fails instead of waiting for ever. Without one it would wait (the
// default), which the first writes show: they are all taken while the buffers have room.
TEST_F(TCPStreamTest, WriteTimeoutFailsWhenThePeerStopsReading) {
  DiagnosisCapture capture;
  Connection connection;
  TCPStream* out = connection.client.getWriteStream();
  EXPECT_EQ(0u, out->getWriteTimeout());
  ASSERT_TRUE(out->setWriteTimeout(200));
  const Bytes block(1u << 20, 3);
  unsigned int written = 1;
  int blocks = 0;
  // Loopback buffers hold some MiB; 256 MiB is far beyond them.
  for (; blocks < 256 && written != 0; ++blocks) {
    written = out->write(block.data(), static_cast<unsigned int>(block.size()));
    out->flush();
  }
  EXPECT_EQ(0u, written);
  EXPECT_GT(blocks, 1);
  EXPECT_EQ(Stream::kFAILED, out->getStreamState());
  EXPECT_EQ(kesh::SocketLayer::kERROR_WOULD_BLOCK, Platform::getLastError());
  EXPECT_EQ("send failed (" + std::to_string(EAGAIN) + ").\n", capture.text());
  // The reading side of the same socket is unaffected.
  EXPECT_EQ(Stream::kREADY, connection.client.getReadStream()->getStreamState());
}

// The graceful close drains what the peer still sends: a peer that sends after our close began
// sees no reset, and the close completes once the peer closes. A plain close with unread bytes
// would reset the connection and fail the peer's sends.
TEST_F(TCPStreamTest, GracefulShutdownDrainsPeerData) {
  const int listener = rawSocket();
  const sockaddr_in any = loopback(0);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof(any)));
  ASSERT_EQ(0, ::listen(listener, 1));
  sockaddr_in bound;
  socklen_t size = sizeof(bound);
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
  const int peer = rawConnect(ntohs(bound.sin_port));
  const int ours = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(ours, 0);
  int result = -2;
  std::thread closer([&] { result = Platform::shutdown(static_cast<unsigned int>(ours)); });
  char byte = 0;
  EXPECT_EQ(0, recv(peer, &byte, 1, 0));  // our end of data arrives first
  const std::string block(65536, 'd');
  bool allSent = true;
  for (int i = 0; i < 32; ++i) {
    if (send(peer, block.data(), block.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(block.size())) allSent = false;
  }
  // The peer ends its data and sees an orderly close, not a reset.
  shutdown(peer, SHUT_WR);
  EXPECT_EQ(0, recv(peer, &byte, 1, 0)) << "errno " << errno;
  close(peer);
  closer.join();
  EXPECT_TRUE(allSent);
  EXPECT_EQ(0, result);
  EXPECT_EQ(-1, fcntl(ours, F_GETFD));  // closed
}

// ---- object graphs ------------------------------------------------------------------------------

// Graphs sent back to back arrive as separate graphs, plain and through the LZW adapter, in both
// directions at once, a wide stream between two of the original form included.
TEST_F(TCPStreamTest, GraphsBackToBackBetweenThreads) {
  const int kWideChain = ObjectStreamFormat::kMaxObjects + 233;
  for (bool lzw : {false, true}) {
    SCOPED_TRACE(lzw ? "LZW" : "plain");
    Connection connection;
    TCPStreamPair& server = connection.server;
    TCPStreamPair& client = connection.client;
    bool sent = false;
    std::thread sender([&] {
      // An original stream, a wide one (more objects than the original form addresses) and
      // an original one again: each ends where the next begins.
      sent = sendChain(client.getWriteStream(), 500, 0, lzw) &&
             sendChain(client.getWriteStream(), kWideChain, 5000, lzw) &&
             sendChain(client.getWriteStream(), 30, 1000, lzw);
    });
    ASSERT_TRUE(sendChain(server.getWriteStream(), 40, 2000, lzw));
    ObjectDatabase* pFirst = receiveChain(server.getReadStream(), lzw);
    ObjectDatabase* pWide = receiveChain(server.getReadStream(), lzw);
    ObjectDatabase* pSecond = receiveChain(server.getReadStream(), lzw);
    ObjectDatabase* pBack = receiveChain(client.getReadStream(), lzw);
    sender.join();
    EXPECT_TRUE(sent);
    expectChain(pFirst, 500, 0);
    expectChain(pWide, kWideChain, 5000);
    expectChain(pSecond, 30, 1000);
    expectChain(pBack, 40, 2000);
    releaseDatabase(pFirst);
    releaseDatabase(pWide);
    releaseDatabase(pSecond);
    releaseDatabase(pBack);
    if (!lzw) {
      EXPECT_EQ(0u, server.getReadStream()->getBufferedCount());
    }
  }
}

// Broken senders: the reader fails cleanly with a diagnosis, creates nothing and leaks nothing.
TEST_F(TCPStreamTest, BrokenGraphsFailCleanly) {
  Bytes graph;
  {
    Node* pRoot = buildChain(200, 0);
    ObjectDatabase db;
    db.addObjectRecursive(pRoot);
    MemoryStream memory;
    memory.initializeWriteBuffer(0);
    ChunkProcessorBinary processor;
    ASSERT_TRUE(processor.write(&memory, &db));
    graph.assign(memory.getWriteBuffer(), memory.getWriteBuffer() + memory.getWriteSize());
    releaseGraph(pRoot);
  }
  struct Case {
    const char* name;
    std::string bytes;
    const char* diagnosis;
  };
  const std::vector<Case> cases = {
      {"closes in the middle of a graph", std::string(graph.begin(), graph.begin() + graph.size() / 2),
       "the stream ends inside the payload"},
      {"random bytes after the greeting",
       [] {
         const Bytes noise = torvane_test::randomBytes(5000, 3);
         return std::string(noise.begin(), noise.end());
       }(),
       "Invalid magic-number"},
      {"closes after the greeting", "", "Invalid magic-number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiagnosisCapture capture;
    TCPStreamPair server;
    const bool accepted = acceptFrom(server, [&](int port) {
      const int fd = rawConnect(port);
      rawSend(fd, TCPStreamPair::kREPLY);
      rawReceive(fd, 28);
      rawSend(fd, c.bytes);
      close(fd);
    });
    ASSERT_TRUE(accepted);
    server.getReadStream()->setReadTimeout(kWait);
    ChunkProcessorBinary processor;
    EXPECT_EQ(nullptr, processor.parse(server.getReadStream()));
    EXPECT_NE(std::string::npos, capture.text().find(c.diagnosis)) << capture.text();
    EXPECT_GE(capture.count(kesh::kERROR), 1u);
  }
}

// The cross-process case: a child process connects and sends a graph; this process receives it.
TEST_F(TCPStreamTest, GraphFromAnotherProcess) {
  for (bool lzw : {false, true}) {
    SCOPED_TRACE(lzw ? "LZW" : "plain");
    TCPStreamPair server;
    const int port = listen(server);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child: its own pair, one graph, a clean close; no return into the test framework.
      bool ok = false;
      {
        TCPStreamPair client;
        client.setGreetingTimeout(kWait);
        ok = client.initializeAsClient("127.0.0.1", port) && sendChain(client.getWriteStream(), 1000, 5, lzw);
      }
      fflush(nullptr);
      _exit(ok ? 0 : 1);
    }
    const bool accepted = server.acceptConnection();
    ObjectDatabase* pDb = nullptr;
    if (accepted) {
      server.getReadStream()->setReadTimeout(kWait);
      pDb = receiveChain(server.getReadStream(), lzw);
    }
    server.terminate();
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expectChain(pDb, 1000, 5);
    releaseDatabase(pDb);
  }
}

}  // namespace
