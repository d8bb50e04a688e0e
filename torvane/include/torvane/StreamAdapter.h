// StreamAdapter.h - StreamAdapter, the base of the streams that filter another stream.
//
// An adapter is a stream on top of another one (the attached stream): bytes written to it are
// transformed and written below, bytes read from it are read from below and transformed. Its
// mode and state are those of the attached stream. Every adapter starts its output with a
// 4-byte header 'Q' 'S' <kind> 0 and checks it when reading; kinds are 0 run-length, 1 LZSS,
// 2 LZW.
//
// Failures are permanent: a missing or wrong header, data below that no encoder writes, or a
// stream below that refuses bytes break the adapter (kADAPTER_BROKEN), which is said once by a
// diagnosis at error level. A broken adapter is not available and is terminated; reads and
// writes through it return 0 until it is attached again.
//
// The base keeps one I/O buffer for the derived codecs. Writing, finished compressed bytes
// collect there and go down in large pieces (at the latest on flush or detach). Reading, the
// decoders take compressed bytes from it; it is filled from below either exactly as far as a
// decoder needs (taken from the bytes the stream below shows with viewBuffered when it has them)
// or, when the stream below allows it (canReadAhead), in large pieces.
#pragma once

#include <torvane/Stream.h>

#include <cstddef>

namespace torvane {

class TORVANE_API StreamAdapter : public Stream {
 public:
  enum ADAPTER_STATE { kADAPTER_OK = 0, kADAPTER_BROKEN = 1 };
  // The kinds of the kit's adapters, byte 2 of the header.
  enum ADAPTER_KIND { kKIND_RLE = 0, kKIND_LZSS = 1, kKIND_LZW = 2 };
  // The size of the adapter header.
  static const unsigned int kHEADER_SIZE = 4;

  // The kind of adapter that wrote the `size` bytes at `bytes`, told from their header: kKIND_RLE,
  // kKIND_LZSS or kKIND_LZW when they start with 'Q' 'S' and one of these kinds; -1 otherwise
  // (null, fewer than kHEADER_SIZE bytes, another magic or another kind). Byte 3 is not looked
  // at, as when an adapter reads its header. Reads at most the first kHEADER_SIZE bytes; the
  // bytes may be untrusted.
  static int getHeaderKind(const void* bytes, size_t size);

  // Not owning, kADAPTER_OK, nothing attached.
  StreamAdapter();
  // Detaches.
  ~StreamAdapter() override;

  // False when broken; otherwise the attached stream's answer, false without one.
  bool isAvailable() const override;
  // True when broken; false while compressed bytes wait in the I/O buffer; otherwise the attached
  // stream's answer, true without one.
  bool isTerminated() const override;
  // The attached stream's mode (kNO_MODE without one).
  STREAM_MODE getStreamMode() const override;
  // The attached stream's state (kIDLE without one).
  STREAM_STATE getStreamState() const override;

 protected:
  // An adapter has no mode and state of its own: these do nothing.
  void setStreamMode(STREAM_MODE mode) override;
  void setStreamState(STREAM_STATE state) override;

 public:
  // Detaches the current stream, then attaches `stream`; with `own` the adapter destroys it on
  // detach. The derived adapters then exchange the header.
  virtual void attach(Stream* stream, bool own);
  // Sends the finished compressed bytes still in the I/O buffer, flushes the attached stream
  // (dropping its pending byte), destroys it when owned and forgets it. Bytes the codec has not
  // finished yet (a pending run, a look-ahead) stay in the adapter: flush the adapter first.
  virtual void detach();

  ADAPTER_STATE getAdapterState() const { return _eAdapterState; }

 protected:
  void setAdapterState(ADAPTER_STATE state) { _eAdapterState = state; }

  // The header exchange of attach: writes or checks 'Q' 'S' kind 0 according to the attached
  // stream's mode; breaks the adapter when nothing ready is attached or the header is not there.
  void exchangeHeader(unsigned char kind, const char* adapterName);

  // Breaks the adapter. The first failure since attaching is reported at error level with the
  // adapter's name in front of the message; later ones are not.
  void fail(const char* adapterName, const char* format, ...) KESH_PRINTF_FORMAT(3, 4);

  // ---- I/O buffer ----------------------------------------------------------------------------
  static const unsigned int kIO_SIZE = 16384;

  // Makes sure the buffer exists (allocated on first use, kept until destruction).
  void prepareIOBuffer();
  // Writing: sends bytes [0, _nIOEnd) below and empties the buffer. A stream below that takes
  // fewer bytes breaks the adapter; returns false then.
  bool sendOutput(const char* adapterName);
  // Reading: makes at least `need` (at most kIO_SIZE) bytes wait in [_nIOBegin, _nIOEnd) when the
  // stream below still has them; returns the count waiting, which is smaller only at the end.
  unsigned int fetchInput(unsigned int need);
  // Reading: forgets the waiting compressed bytes.
  void dropInput() { _nIOBegin = _nIOEnd = 0; }

  Stream* _pStream;
  unsigned char* _pIOBuffer;  // kIO_SIZE bytes, or null
  unsigned int _nIOBegin;     // reading: first waiting byte
  unsigned int _nIOEnd;       // reading: end of the waiting bytes; writing: bytes to send
  // Writing: where an item still being built at the end of the output buffer starts, kIO_NONE
  // when there is none; detach sends only the bytes before it.
  unsigned int _nIOOpen;
  static const unsigned int kIO_NONE = 0xFFFFFFFFu;

 private:
  bool _bOwnStream;
  ADAPTER_STATE _eAdapterState;
  bool _bFailReported;
};

}  // namespace torvane
