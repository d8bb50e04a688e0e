// FuzzSupport.h - what the stream fuzz targets share: a byte source that may or may not allow
// reading ahead, compressing and decompressing through an adapter in pieces of given sizes, and
// silence for the diagnoses that broken input produces by design.
#pragma once

#include <torvane/MemoryStream.h>
#include <torvane/Stream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kesh_fuzz {

using Bytes = std::vector<uint8_t>;

// Piece sizes for writing and reading; 0 stands for everything in one call.
const size_t kPieces[] = {1, 2, 7, 64, 4096, 0};
const size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);

// Broken input is reported at error level on purpose; the fuzzer need not print it.
inline void silenceDiagnoses() {
  kesh::Platform::setDiagnosisHandler([](kesh::ErrorLevel, const char*) {});
}

// A reading stream over bytes; with readAhead false it behaves like a socket (no reading ahead).
class ByteSource : public torvane::Stream {
 public:
  ByteSource(const Bytes& data, bool readAhead) : _data(data), _nPos(0) {
    setStreamMode(kREAD);
    setStreamState(kREADY);
    setReadAhead(readAhead);
  }
  bool isTerminated() const override { return !hasPendingByte() && _nPos >= _data.size(); }

 private:
  unsigned int _read(unsigned char* buffer, unsigned int n) override {
    const size_t count = std::min<size_t>(n, _data.size() - _nPos);
    if (count != 0) std::memcpy(buffer, _data.data() + _nPos, count);
    _nPos += count;
    return static_cast<unsigned int>(count);
  }
  unsigned int _write(const unsigned char*, unsigned int) override { return 0; }
  void _flush() override {}

  const Bytes& _data;
  size_t _nPos;
};

// Most bytes a target decodes from one input.
const size_t kLimit = 1u << 16;

// Decodes `stream` (header included) in reads of `piece` bytes; stops after `limit` (at most
// kLimit) bytes.
template <class Adapter>
Bytes decode(const Bytes& stream, size_t piece, bool readAhead, size_t limit) {
  ByteSource source(stream, readAhead);
  Adapter adapter;
  adapter.attach(&source, false);
  Bytes out;
  static uint8_t chunk[kLimit];
  const size_t ask = piece == 0 ? limit : piece;
  while (out.size() < limit) {
    const unsigned int got = adapter.read(chunk, static_cast<unsigned int>(ask));
    if (got == 0) break;
    out.insert(out.end(), chunk, chunk + got);
  }
  if (out.size() > limit) out.resize(limit);
  // Once the data has ended, it stays ended.
  uint8_t byte;
  if (adapter.read(&byte, 1) != 0 && out.size() < limit) __builtin_trap();
  return out;
}

// Encodes `data` in writes of `piece` bytes; returns everything the adapter wrote.
template <class Adapter>
Bytes encode(const uint8_t* data, size_t size, size_t piece) {
  torvane::MemoryStream sink;
  sink.initializeWriteBuffer(0);
  {
    Adapter adapter;
    adapter.attach(&sink, false);
    size_t done = 0;
    while (done < size) {
      const size_t count = piece == 0 ? size - done : std::min(piece, size - done);
      if (adapter.write(data + done, static_cast<unsigned int>(count)) != count) __builtin_trap();
      done += count;
    }
  }
  const unsigned char* bytes = sink.getWriteBuffer();
  return bytes != nullptr ? Bytes(bytes, bytes + sink.getWriteSize()) : Bytes();
}

// Decoder target: byte 0 chooses the read piece size, reading ahead or not, and whether the
// adapter header is taken from the input (bit 7) or put in front of it. Reading in pieces must
// give what one large read gives.
template <class Adapter>
int fuzzDecoder(const uint8_t* data, size_t size, uint8_t kind) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  Bytes stream;
  if ((control & 0x80) == 0) stream = {'Q', 'S', kind, 0};
  stream.insert(stream.end(), data + 1, data + size);
  const size_t limit = kLimit;
  const Bytes pieces = decode<Adapter>(stream, kPieces[control % kPieceCount], (control & 0x40) != 0, limit);
  const Bytes whole = decode<Adapter>(stream, 0, true, limit);
  const size_t common = std::min(pieces.size(), whole.size());
  if (!std::equal(pieces.begin(), pieces.begin() + common, whole.begin())) __builtin_trap();
  if (pieces.size() != whole.size() && common < limit) __builtin_trap();
  return 0;
}

// Round-trip target: byte 0 chooses the write and read piece sizes and reading ahead. The
// compressed bytes must not depend on the write piece size, and must decode to the input.
template <class Adapter>
int fuzzRoundTrip(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const uint8_t* payload = data + 1;
  const size_t length = size - 1;
  const Bytes packed = encode<Adapter>(payload, length, kPieces[control % kPieceCount]);
  if (packed != encode<Adapter>(payload, length, 0)) __builtin_trap();
  const Bytes back = decode<Adapter>(packed, kPieces[(control / 8) % kPieceCount], (control & 0x40) != 0,
                                     std::min(length + 1, kLimit));
  if (back.size() != length || !std::equal(back.begin(), back.end(), payload)) __builtin_trap();
  return 0;
}

}  // namespace kesh_fuzz
