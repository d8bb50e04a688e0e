// StreamAdapterLZW.h - StreamAdapterLZW, the LZW adapter (kind 2).
//
// After the header 'Q' 'S' 2 0 the data is a sequence of codes packed most significant bit
// first. Codes 0-255 stand for the bytes; the dictionary grows from code 256 with one entry per
// code after the first: the previous code's string followed by the first byte of the current
// one. Codes start 9 bits wide and grow by one bit when the next entry number reaches 512, 1024
// and 2048; when entry 4095 has been created the dictionary starts over (next entry 256, 9 bits)
// without any marker. There is no clear code and no end code: after the last code the remaining
// bits are padded with zeros to a whole byte, and the data ends where the attached stream ends.
//
// The encoder's output depends only on the bytes written, never on the sizes of the writes. The
// data is complete after the one final flush (the destructor does it); further flushes add
// nothing, and writing after the final flush is refused with an error diagnosis.
//
// The decoder accepts any bytes behind the header. It never reads or writes outside its buffers,
// consumes input for every code, and breaks the adapter (see StreamAdapter) on a code the
// dictionary cannot hold at that point: a first code (at the start or after the dictionary
// started over) above 255, or any other code above the next entry number. Data that ends inside
// a code ends the decoded data after the last whole code, with a warning.
#pragma once

#include <torvane/StreamAdapter.h>

#include <cstdint>

namespace torvane {

class TORVANE_API StreamAdapterLZW : public StreamAdapter {
 public:
  // The mode has no effect: nothing is attached yet. attach prepares the direction of the
  // attached stream.
  explicit StreamAdapterLZW(STREAM_MODE mode = kNO_MODE);
  // The final flush, then releases every buffer, then detaches.
  ~StreamAdapterLZW() override;

  // Attaches and writes or checks the header; on success prepares the decoder or the encoder
  // for the attached stream's mode.
  void attach(Stream* stream, bool own) override;

  // Prepare the decoder / encoder afresh (allocating their buffers on first use).
  void initializeRead();
  void initializeWrite();
  // Release the decoder's / encoder's buffers.
  void terminateRead();
  void terminateWrite();

  // False while decoded bytes or a whole code wait; otherwise as the base.
  bool isTerminated() const override;

  // One decoder dictionary entry: the string of its prefix entry followed by `byte`.
  struct LinkNode {
    uint32_t position;  // where the string was last decoded, counted from the start of the data
    uint16_t prefix;
    uint16_t length;  // bytes in the entry's string
    uint8_t byte;
    uint8_t first;    // first byte of the string
  };

 private:
  void initialize(STREAM_MODE mode);
  void terminate();

  // Encodes the n bytes; returns n, 0 when not available for writing or after the final flush.
  unsigned int _write(const unsigned char* buffer, unsigned int n) override;
  // Decodes up to n bytes; returns the count delivered.
  unsigned int _read(unsigned char* buffer, unsigned int n) override;
  // Writing, the first time: writes the last code and the padded last byte, sends everything
  // down and flushes the attached stream. Later flushes only flush the attached stream.
  void _flush() override;

  // Decoder: makes at least `width` bits wait in bits / count when the data has them.
  bool refillBits(uint64_t& bits, unsigned int& count, unsigned int width);
  // Decoder: decodes codes into the history until `want` bytes were produced or the data ends;
  // returns the bytes produced.
  unsigned int decodeCodes(unsigned int want);

  uint32_t* _pDictValNodes;   // encoder: open-addressed table of (prefix code, byte) -> code
  LinkNode* _pDictLinkNodes;  // decoder: 4096 entries
  unsigned char* _pText;      // decoder: history of decoded strings

  unsigned int _nCurrent;     // encoder: code of the string matched so far
  bool _bFirst;               // encoder: no byte taken yet; decoder: the next code starts afresh
  bool _bEnded;               // encoder: the final flush has been written
  unsigned int _nWidth;
  unsigned int _nBitCount;
  uint64_t _nBitBuffer;       // _nBitCount bits, right-aligned
  unsigned int _nNextCode;
  unsigned int _nPrevCode;    // decoder
  uint32_t _nPrevPosition;    // decoder: where the previous code's string was decoded
  uint32_t _nTextBase;        // decoder: position (from the start of the data) of _pText[0]
  unsigned int _nTextEnd;     // decoder: end of the decoded bytes in _pText
  unsigned int _nTextOut;     // decoder: next decoded byte to deliver
};

}  // namespace torvane
