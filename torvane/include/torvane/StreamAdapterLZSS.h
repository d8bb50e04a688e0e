// StreamAdapterLZSS.h - StreamAdapterLZSS, the LZSS adapter (kind 1).
//
// After the header 'Q' 'S' 1 0 the data is a sequence of groups: a flag byte, then up to 8
// items taken from its bits upwards. Bit 1: a literal byte. Bit 0: a match of two bytes b0 b1,
// window position b0 + 256 * (b1 >> 4) and length (b1 & 15) + 3. Decoding keeps a ring of 4096
// bytes, all zero at the start, written from position 4078 on; every output byte is stored at
// the write position, and a match outputs the bytes at position, position + 1, ... (modulo
// 4096), each stored before the next is read, so a match may overlap its own output. There is
// no end marker: the data ends where the attached stream ends.
//
// The encoder finds its matches with a binary search tree of the window's 18-byte strings per
// first byte; a match is the first of the greatest length on the tree path of the string being
// inserted. Its output depends only on the bytes written, never on the sizes of the writes. The
// data is complete after the one final flush (the destructor does it); further flushes add
// nothing, and writing after the final flush is refused with an error diagnosis.
//
// The decoder accepts any bytes behind the header: every item is valid LZSS, including matches
// that overlap their output, wrap around the ring or reach into its zero-filled start. It never
// reads or writes outside its buffers and consumes input for every item. Data that ends inside
// an item ends the decoded data after the last whole item, with a warning.
#pragma once

#include <torvane/StreamAdapter.h>

#include <cstdint>

namespace torvane {

class TORVANE_API StreamAdapterLZSS : public StreamAdapter {
 public:
  // Prepares the decoder for kREAD or the encoder for kWRITE; kNO_MODE prepares nothing (attach
  // prepares the direction of the attached stream).
  explicit StreamAdapterLZSS(STREAM_MODE mode = kNO_MODE);
  // The final flush, then releases every buffer, then detaches.
  ~StreamAdapterLZSS() override;

  // Attaches and writes or checks the header; on success prepares the decoder or the encoder
  // for the attached stream's mode.
  void attach(Stream* stream, bool own) override;

  // Prepare the decoder / encoder afresh (allocating their buffers on first use).
  void initializeRead();
  void initializeWrite();
  // Releases the encoder's tree.
  void terminateWrite();

  // False while decoded bytes wait; otherwise as the base.
  bool isTerminated() const override;

  // A node of the encoder's trees: left and right child (4096: none).
  struct TreeNode {
    uint16_t son[2];
  };

 private:
  void initialize(STREAM_MODE mode);
  // Releases the ring and the decoder's window.
  void terminate();

  void _initializeTree();
  // Inserts the string at ring position r; sets the match position and length.
  void _insertNode(int r);
  // Removes node p from the tree (nothing when p is not in it).
  void _deleteNode(int p);
  // _insertNode(first), then _deleteNode(deleteBetween) unless it is 4096, then
  // _insertNode(second), with the two searches running side by side; the first match is left in
  // the members, the second one in the arguments. A deletion in between requires the two strings
  // to start with different bytes (to go into different trees).
  void insertPair(int first, int second, int deleteBetween, int& secondLength, int& secondPosition);

  // Encodes the n bytes; returns n, 0 when not available for writing or after the final flush.
  unsigned int _write(const unsigned char* buffer, unsigned int n) override;
  // Decodes up to n bytes; returns the count delivered.
  unsigned int _read(unsigned char* buffer, unsigned int n) override;
  // Writing, the first time: codes the look-ahead, writes the last group, sends everything down
  // and flushes the attached stream. Later flushes only flush the attached stream.
  void _flush() override;

  // Encoder: the code of the look-ahead start into the code buffer (phase 1).
  void emitCode();
  // Encoder: emitCode, then wait for the bytes the code covers (phase 2).
  void startCode();
  // Encoder: steps the window over `count` positions that get no new byte (end of the data).
  void skipPositions(int count);
  // Decoder: decodes items into the window until `want` bytes were produced or the data ends;
  // returns the bytes produced.
  unsigned int decodeItems(unsigned int want);

  // Encoder.
  unsigned char* _pText;  // ring: 4096 positions and 17 mirrored ones
  int _nMatchPosition;    // longest match of the last insertion
  int _nMatchLength;
  TreeNode* _pTree;       // nodes 0-4095 (window positions), 4096 (none), 4097-4352 (roots)
  uint16_t* _pDad;        // parent of each node (4096: none); in the block of _pTree
  int _nPhase;            // 0 filling the first look-ahead, 2 taking the bytes of the last code
  int _nRemaining;        // look-ahead bytes not yet coded
  int _nR;                // look-ahead start
  int _nS;                // oldest window position
  int _nLastMatchLength;  // length of the code just emitted
  int _nTaken;            // bytes taken in the current phase
  unsigned char _codeBuffer[17];  // flag byte and up to 8 items of the group being built
  int _nCodeLength;
  int _nNeeded;           // bytes wanted in the current phase
  unsigned char _nMask;   // flag bit of the next item
  bool _bEnded;           // the final flush has been written

  // Decoder: the window as a linear history. The 4096 bytes before _nWindowEnd are the ring's
  // contents in age order; [_nWindowOut, _nWindowEnd) are decoded bytes not yet delivered.
  unsigned char* _pWindow;
  unsigned int _nWindowEnd;
  unsigned int _nWindowOut;
  unsigned int _nFlags;  // flag byte being consumed, with a sentinel in bits 8-15
  unsigned int _nRingPos;  // ring position of _nWindowEnd
};

}  // namespace torvane
