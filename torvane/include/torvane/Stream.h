// Stream.h - Stream, the byte stream through which every format of the object library reads and
// writes.
//
// A stream is opened either for reading or for writing, never both. Callers use only the
// non-virtual entry points (read, write, flush, unGet, peek); a derived stream supplies the
// private steps _read, _write and _flush and sets mode and state when it opens and closes. The
// entry points own the single pending byte, so no derived stream has to know about pushing back.
//
// Streams stack: memory, file and socket streams at the bottom, the compressing adapters on top.
// An adapter may read more bytes from the stream below than its caller needs at the moment when
// that stream says so (canReadAhead); a socket stream, where asking for bytes that have not been
// sent yet would wait for them, does not. Such a stream may instead show the bytes it has already
// received (viewBuffered): a decoder then takes its input from there and consumes exactly the
// bytes it used (consumeBuffered), so that small reads cost no call each.
#pragma once

#include <torvane/NonCopyable.h>

namespace torvane {

class TORVANE_API Stream : public NonCopyable {
 public:
  enum STREAM_MODE { kNO_MODE = 0, kREAD = 1, kWRITE = 2 };
  enum STREAM_STATE { kIDLE = 0, kREADY = 1, kFAILED = 2 };

  Stream();

  // True when opened (mode kREAD or kWRITE) and kREADY.
  virtual bool isAvailable() const;
  // True when no more bytes can be read. A stream holding a pending byte is never terminated.
  virtual bool isTerminated() const = 0;
  virtual STREAM_MODE getStreamMode() const;

 protected:
  virtual void setStreamMode(STREAM_MODE mode);

 public:
  virtual STREAM_STATE getStreamState() const;

 protected:
  virtual void setStreamState(STREAM_STATE state);

 public:
  // Size of the data when the stream knows it (a file opened for reading); 0 otherwise.
  virtual unsigned int getStreamSize() const;

 private:
  // Reads up to n bytes (n may be 0) into buffer; returns the count read, 0 at the end.
  virtual unsigned int _read(unsigned char* buffer, unsigned int n) = 0;
  // Writes n bytes (n may be 0); returns the count written.
  virtual unsigned int _write(const unsigned char* buffer, unsigned int n) = 0;
  // Pushes bytes buffered by this stream down to where they go.
  virtual void _flush() = 0;
  // Reading: the bytes held in this stream's own buffer that the next _read would return first
  // (see viewBuffered). The default holds none.
  virtual unsigned int _viewBuffered(const unsigned char** data);
  // Reading: drops the first n of those bytes (n at most their count).
  virtual void _consumeBuffered(unsigned int n);

 public:
  virtual ~Stream();

  // Reads up to n bytes: the pending byte first, if any, then what the stream delivers. Returns
  // the count stored in buffer. With n = 0 nothing is read and a pending byte stays pending.
  unsigned int read(unsigned char* buffer, unsigned int n);
  // Writes n bytes; returns the count the stream took.
  unsigned int write(const unsigned char* buffer, unsigned int n);
  // Pushes buffered bytes down, then discards the pending byte.
  void flush();
  // Makes c the byte the next read returns first, replacing any pending byte.
  void unGet(unsigned char c);
  // The byte the next read returns first, without consuming it: a pending byte is returned as it
  // is; otherwise one byte is read and becomes pending. At the end of the data peek returns 0 and
  // leaves nothing pending.
  unsigned char peek();

  // True when a caller may read more bytes than it needs right now without waiting for bytes
  // that have not arrived and without taking bytes meant for another reader.
  bool canReadAhead() const { return _bReadAhead; }

  // Reading: the bytes that this stream has received or produced already and that the next read
  // would return first, shown without taking them and without waiting: sets *data to the first of
  // them and returns their count. 0 (with *data null) when there are none, when a pending byte
  // comes first, or when the stream keeps no buffer of its own (memory, file and adapter streams):
  // the caller then reads as usual. The bytes stay valid and unchanged until the next call of
  // read, peek, flush, unGet or consumeBuffered on this stream.
  unsigned int viewBuffered(const unsigned char** data);
  // Reading: takes the first n bytes shown by viewBuffered, as a read of n bytes would. n must not
  // exceed the count viewBuffered returned.
  void consumeBuffered(unsigned int n);

 protected:
  bool hasPendingByte() const { return _nPending >= 0; }
  void setReadAhead(bool allowed) { _bReadAhead = allowed; }

 private:
  STREAM_MODE _eMode;
  STREAM_STATE _eState;
  int _nPending;  // -1: none
  bool _bReadAhead;
};

}  // namespace torvane
