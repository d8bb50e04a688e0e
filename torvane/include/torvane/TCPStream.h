// TCPStream.h - TCPStream, a stream over a connected TCP socket, and TCPStreamPair, which sets up
// one connection between two programs and offers a reading and a writing stream over it.
//
// A pair is set up once, either as the accepting side (initializeAsServer) or as the connecting
// side (initializeAsClient), over IPv4. Right after connecting both sides check a fixed greeting
// exchange: the accepting side sends a 28-character greeting, the connecting side a 10-character
// reply; each side sends first and then reads and compares what the other sent, so the exchange
// cannot deadlock. A side that receives anything else rejects the connection with
// "reject connection [%s](%d/%d).\n" (the text received, its length, the length expected) at
// error level and closes it. Then the streams carry the bytes of the program, for example the
// binary object stream of a graph.
//
// Buffering. A reading stream receives into a buffer of its own as much as has arrived (up to
// kBUFFER_SIZE), so a decoder that asks for a few bytes at a time costs no system call per item;
// bytes beyond those asked for stay in that stream for its next read, so that data sent back to
// back (two graphs) arrives as sent. A read still waits until all bytes asked for have arrived,
// the peer has closed or the receive failed. A writing stream gathers small writes and sends them
// when the buffer fills and on flush: flush after the last write of a message (a graph), or the
// peer waits for it. TCP streams never allow reading ahead (canReadAhead() is false): asking for
// bytes that the peer has not sent yet would wait for them. A reading stream shows its received
// bytes through viewBuffered instead, so a decoder can take exactly what it needs from there
// without one call per item.
//
// Failures. A peer that closes its end terminates the reading stream: a read returns the bytes
// that arrived before, later reads return 0. A failed receive (a reset, or no byte within the
// read timeout) or a failed send (a peer that has gone, or one that took no byte within the write
// timeout) makes the stream kFAILED for good: reads and writes return 0. A failed send is also
// said by "send failed (%d).\n" with the error code at error level, since a flush returns
// nothing. Sending never raises SIGPIPE. The error code of the failed call is left for
// torvane::Platform::getLastError.
//
// Time limits. Connecting gives up after the connect timeout (kDEFAULT_CONNECT_TIMEOUT, settable)
// with "accept failed (%d).\n" and kERROR_TIMED_OUT, so that a peer that never answers cannot hold
// a client. The greeting exchange gives up after the greeting timeout (kDEFAULT_GREETING_TIMEOUT,
// settable), so that a peer that connects and sends nothing cannot hold a server. Reads after the
// greeting wait without limit unless the program sets a read timeout on the reading stream;
// writes wait without limit for a peer that does not read unless the program sets a write timeout
// on the writing stream. Accepting waits without limit unless an accept timeout is set.
//
// Descriptors. The listening socket is closed once a connection is accepted (or accepting
// failed), and every socket of a failed set-up is closed. The listening socket allows reusing the
// port at once after a server ends, but binding a port on which another socket listens fails.
//
// Threads. The two streams of a pair share one socket: one thread may read while another
// writes. Each stream is used by one thread at a time.
#pragma once

#include <torvane/Stream.h>

namespace torvane {

class TORVANE_API TCPStream : public Stream {
 public:
  static const unsigned int kBUFFER_SIZE = 65536;

  // No socket, terminated; "construct TCPStream.\n" at debug level 3.
  TCPStream();
  // "destruct TCPStream.\n" at debug level 3; releases the buffer; the socket is left open (not
  // owned).
  ~TCPStream() override;

  // Uses `socket` in `mode` (kREAD or kWRITE): kREADY, not terminated, the buffer empty. A
  // reading stream applies its read timeout to the socket.
  void setSocket(unsigned int socket, STREAM_MODE mode);
  unsigned int getSocket() const { return _nSocket; }

  // True when the stream is not available (not set up or failed), or when the peer has closed
  // its end and no received byte waits in the stream any more.
  bool isTerminated() const override;

  // Reading: a receive that gets no byte for `milliseconds` fails the stream; 0 (the initial
  // value) waits without limit. Applied to the socket at once when there is one. False when the
  // system refuses the setting.
  bool setReadTimeout(unsigned int milliseconds);
  unsigned int getReadTimeout() const { return _nReadTimeout; }

  // Writing: a send during which the peer takes no byte for `milliseconds` fails the stream
  // ("send failed (%d).\n" with kERROR_WOULD_BLOCK); 0 (the initial value) waits without limit.
  // Applied to the socket at once when there is one. False when the system refuses the setting.
  bool setWriteTimeout(unsigned int milliseconds);
  unsigned int getWriteTimeout() const { return _nWriteTimeout; }

  // Reading: bytes received and not read yet.
  unsigned int getBufferedCount() const { return _nEnd - _nBegin; }

 private:
  // Reading (requires kREAD): waits until n bytes have arrived; fewer when the peer closes (the
  // stream is then terminated) or a receive fails (kFAILED). 0 when not available.
  unsigned int _read(unsigned char* buffer, unsigned int n) override;
  // Writing (requires kWRITE): n, or 0 when not available or a send failed (then kFAILED).
  unsigned int _write(const unsigned char* buffer, unsigned int n) override;
  // Writing: sends the gathered bytes. Reading: nothing (received bytes stay).
  void _flush() override;
  // Reading: the received bytes not read yet, in the stream's buffer.
  unsigned int _viewBuffered(const unsigned char** data) override;
  void _consumeBuffered(unsigned int n) override;

  // Sends all n bytes; false (kFAILED, with the diagnosis) when a send fails.
  bool sendAll(const unsigned char* data, unsigned int n);
  // Receives once into `buffer` (at most n bytes); false when the peer closed (terminated) or
  // the receive failed (kFAILED).
  bool receiveSome(unsigned char* buffer, unsigned int n, unsigned int* count);
  bool prepareBuffer();

  unsigned int _nSocket;
  bool _bTerminated;
  unsigned char* _pBuffer;  // kBUFFER_SIZE bytes, allocated on first use
  unsigned int _nBegin;     // reading: first byte not read yet
  unsigned int _nEnd;       // reading: end of the received bytes; writing: bytes gathered
  unsigned int _nReadTimeout;
  unsigned int _nWriteTimeout;
};

class TORVANE_API TCPStreamPair : public NonCopyable {
 public:
  // The greeting sent by the accepting side (28 characters) and the reply sent by the connecting
  // side (10 characters), without terminator.
  static const char* const kGREETING;
  static const char* const kREPLY;
  static const unsigned int kDEFAULT_GREETING_TIMEOUT = 5000;  // milliseconds
  static const unsigned int kDEFAULT_CONNECT_TIMEOUT = 5000;   // milliseconds

  // No streams, no socket.
  TCPStreamPair();
  // terminate().
  ~TCPStreamPair();

  // Listens on `port` of every local IPv4 address, accepts one connection and checks the
  // greeting. Prints "server is waiting...\n" at debug level 2 (also when listening failed),
  // "accept.\n" and "server ready [%s].\n" on the way. False when listening fails (a port in use,
  // a port outside 0-65535), when accepting fails ("accept failed (%d).\n" with the error code)
  // and when the greeting is wrong (the rejection diagnosis). Equal to listenOn + acceptConnection.
  bool initializeAsServer(int port);
  // Connects to the dotted IPv4 `address` (no name lookup: a host name fails to connect) on
  // `port` and checks the greeting. Prints "connect.\n" and "client ready [%s].\n" at level 2.
  // False when the connection fails or does not complete within the connect timeout
  // ("accept failed (%d).\n" with the error code) and when the greeting is wrong (the rejection
  // diagnosis).
  bool initializeAsClient(const char* address, int port);

  // The first half of initializeAsServer: opens the listening socket (port 0: the system picks a
  // free one, see getListeningPort). False, with nothing left open, when that fails.
  bool listenOn(int port);
  // The port the listening socket is bound to; -1 without one.
  int getListeningPort() const;
  // The second half of initializeAsServer: accepts one connection on the listening socket opened
  // by listenOn, closes the listening socket and checks the greeting. False without a listening
  // socket, and as initializeAsServer.
  bool acceptConnection();

  // Accepting gives up after `milliseconds` ("accept failed (%d).\n" with kERROR_WOULD_BLOCK);
  // 0, the initial value, waits without limit.
  void setAcceptTimeout(unsigned int milliseconds) { _nAcceptTimeout = milliseconds; }
  // Limit of connecting in initializeAsClient; 0 waits as long as the system tries (on Linux
  // about two minutes for a peer that never answers).
  void setConnectTimeout(unsigned int milliseconds) { _nConnectTimeout = milliseconds; }
  unsigned int getConnectTimeout() const { return _nConnectTimeout; }
  // Limit of the greeting exchange; 0 waits without limit (not recommended for servers).
  void setGreetingTimeout(unsigned int milliseconds) { _nGreetingTimeout = milliseconds; }
  unsigned int getGreetingTimeout() const { return _nGreetingTimeout; }

  // The streams, null before a successful set-up and after terminate.
  TCPStream* getReadStream() const { return _pReadStream; }
  TCPStream* getWriteStream() const { return _pWriteStream; }

  // Sends what the write stream has gathered, closes the connection gracefully
  // (torvane::Platform::shutdown), closes a listening socket, and destroys both streams.
  void terminate();

 private:
  // A socket bound to `port` on every local address and listening with a backlog of 1, or the
  // invalid handle (with every socket closed).
  unsigned int openListeningSocket(int port);
  // Creates both streams over the pair's socket.
  void buildStream();
  // Sends `mine`, then reads as many bytes as `expected` has and compares them. True when they
  // match; otherwise the rejection diagnosis, terminate(), false.
  bool exchangeGreeting(const char* mine, const char* expected, const char* readyFormat);

  TCPStream* _pReadStream;
  TCPStream* _pWriteStream;
  unsigned int _nSocket;
  unsigned int _nListenSocket;
  unsigned int _nAcceptTimeout;
  unsigned int _nGreetingTimeout;
  unsigned int _nConnectTimeout;
};

}  // namespace torvane
