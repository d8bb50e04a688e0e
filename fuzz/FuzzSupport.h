// FuzzSupport.h - what the fuzz targets share: the platform started with tracking on and a check
// that an input leaves no tracked block behind, a byte source that may or may not allow reading
// ahead, decompressing through an adapter in pieces of given sizes (compressing and the piece
// sizes come from the tests' support/TestData.h), and silence for the diagnoses that broken input
// produces by design.
#pragma once

#include <torvane/Core.h>
#include <torvane/MemoryStream.h>
#include <torvane/Stream.h>

#include "support/TestData.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kesh_fuzz {

using Bytes = kesh_testdata::Bytes;

// The piece size of index i (taken modulo their count); 0 stands for everything in one call.
inline size_t piece(unsigned int i) {
  const std::vector<size_t>& sizes = kesh_testdata::pieceSizes();
  return sizes[i % sizes.size()];
}

// Broken input is reported at error level on purpose; the fuzzer need not print it.
inline void silenceDiagnoses() {
  kesh::Platform::setDiagnosisHandler([](kesh::ErrorLevel, const char*) {});
}

// Starts the platform with the allocation tracker on (it exists in the debug and tracking
// builds), so that BlockCountCheck counts real blocks; call it before anything is allocated.
inline void startTracking() {
  kesh::PlatformConfig config;
  config.memoryTracking = true;
  torvane::Core::initialize(&config);
}

// Traps when the tracker holds a different number of blocks at its end than at its start: one
// input must not leak a tracked block (nor release one it did not allocate).
class BlockCountCheck {
 public:
  BlockCountCheck() : _nBlocks(kesh::Platform::getAllocCount()) {}
  ~BlockCountCheck() {
    if (kesh::Platform::getAllocCount() != _nBlocks) __builtin_trap();
  }
  BlockCountCheck(const BlockCountCheck&) = delete;
  BlockCountCheck& operator=(const BlockCountCheck&) = delete;

 private:
  unsigned int _nBlocks;
};

// LLVMFuzzerInitialize of the stream targets.
inline int initializeStreamTarget() {
  startTracking();
  silenceDiagnoses();
  return 0;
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

// Encodes `data` in writes of `piece` bytes; returns everything the adapter wrote. Every write
// must take all of its bytes.
template <class Adapter>
Bytes encode(const uint8_t* data, size_t size, size_t piece) {
  bool allTaken = false;
  Bytes packed = kesh_testdata::compress<Adapter>(data, size, piece, &allTaken);
  if (!allTaken) __builtin_trap();
  return packed;
}

// Decoder target: byte 0 chooses the read piece size, reading ahead or not, and whether the
// adapter header is taken from the input (bit 7) or put in front of it. Reading in pieces must
// give what one large read gives.
template <class Adapter>
int fuzzDecoder(const uint8_t* data, size_t size, uint8_t kind) {
  if (size == 0) return 0;
  BlockCountCheck blocks;
  const uint8_t control = data[0];
  Bytes stream;
  if ((control & 0x80) == 0) stream = {'Q', 'S', kind, 0};
  stream.insert(stream.end(), data + 1, data + size);
  const size_t limit = kLimit;
  const Bytes pieces = decode<Adapter>(stream, piece(control), (control & 0x40) != 0, limit);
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
  BlockCountCheck blocks;
  const uint8_t control = data[0];
  const uint8_t* payload = data + 1;
  const size_t length = size - 1;
  const Bytes packed = encode<Adapter>(payload, length, piece(control));
  if (packed != encode<Adapter>(payload, length, 0)) __builtin_trap();
  const Bytes back = decode<Adapter>(packed, piece(control / 8), (control & 0x40) != 0,
                                     std::min(length + 1, kLimit));
  if (back.size() != length || !std::equal(back.begin(), back.end(), payload)) __builtin_trap();
  return 0;
}

}  // namespace kesh_fuzz
