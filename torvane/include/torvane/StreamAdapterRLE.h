// StreamAdapterRLE.h - StreamAdapterRLE, the run-length adapter (kind 0).
//
// After the header 'Q' 'S' 0 0 the data is a sequence of groups, each opened by a control byte
// c read as a signed 8-bit number: 0..127, the next c + 1 bytes as they are (a literal group);
// -1..-127, the next byte 1 - c times (a repeat group). There is no end marker: the data ends
// where the attached stream ends.
//
// The encoder turns every run of two or more equal bytes into repeat groups (128 at most each)
// and collects the bytes between runs into literal groups of up to 128. Its output depends only
// on the bytes written and on where flush is called, never on the sizes of the writes. A flush
// ends the pending groups; writing may go on after it (the groups are split there).
//
// The decoder accepts any bytes behind the header. It never reads or writes outside its buffers
// and consumes at least one byte for each group it decodes. The control byte -128 (0x80), which
// no encoder writes, breaks the adapter (see StreamAdapter). Data that ends inside a group ends
// the decoded data after the last whole group, with a warning.
#pragma once

#include <torvane/StreamAdapter.h>

namespace torvane {

class TORVANE_API StreamAdapterRLE : public StreamAdapter {
 public:
  // Nothing attached, counters zero.
  StreamAdapterRLE();
  // Flushes (ending the pending groups), then detaches.
  ~StreamAdapterRLE() override;

  // Attaches, then writes the header (writing) or checks it (reading).
  void attach(Stream* stream, bool own) override;

  // False while decoded bytes wait; otherwise as the base.
  bool isTerminated() const override;

 private:
  // Encodes the n bytes; returns n, or 0 when not available for writing.
  unsigned int _write(const unsigned char* buffer, unsigned int n) override;
  // Decodes up to n bytes; returns the count delivered, 0 at the end or when not available.
  unsigned int _read(unsigned char* buffer, unsigned int n) override;
  // Writing: ends the pending run and literal group, sends everything down and flushes the
  // attached stream. Reading: nothing.
  void _flush() override;

  // Writing: the encoder's state while _write or _flush runs, and the steps that emit groups.
  class Encoder;
  // Reading: decodes the groups that fit whole into [out, out + room) while the waiting input
  // holds whole groups; returns the bytes produced (0 when none fit or the data is broken).
  unsigned int decodeDirect(unsigned char* out, unsigned int room);
  // Reading: decodes the next group into _buffer; false at the end of the data or when broken.
  bool decodeGroup();

  unsigned char _buffer[128];  // reading: the decoded bytes of the current group
  unsigned char _nLast;
  unsigned int _ptr;  // writing: bytes in the open literal group; reading: next byte of _buffer
  unsigned int _repeat;
  unsigned int _nDecoded;
};

}  // namespace torvane
