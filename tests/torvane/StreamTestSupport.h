// StreamTestSupport.h - helpers shared by the tests of the streams and the compressing adapters.
//
// The shared test data (support/TestData.h: generators, piece sizes, compress in pieces), a
// stream over a byte vector that never allows reading ahead (as a socket would not), a capture
// of diagnoses, and decompress through any adapter in pieces of given sizes.
#pragma once

#include <torvane/MemoryStream.h>
#include <torvane/Stream.h>
#include <torvane/StreamAdapter.h>

#include "support/TestData.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace torvane_test {

// The shared test data under the names the stream tests use.
using kesh_testdata::Bytes;
using kesh_testdata::bytesOf;
using kesh_testdata::compress;
using kesh_testdata::objectStreamBytes;
using kesh_testdata::pieceSizes;
using kesh_testdata::Random;
using kesh_testdata::randomBytes;
using kesh_testdata::repetitiveBytes;
using kesh_testdata::roundTripInputs;
using kesh_testdata::textBytes;

// A reading stream over a byte vector that never allows reading ahead and counts what it gave.
// With a window it shows up to that many of its next bytes as buffered (viewBuffered), as a
// socket stream shows what it has received.
class ExactReadStream : public torvane::Stream {
 public:
  explicit ExactReadStream(Bytes data, unsigned int window = 0)
      : _data(std::move(data)), _nPos(0), _nLargestRead(0), _nWindow(window) {
    setStreamMode(kREAD);
    setStreamState(kREADY);
  }
  bool isTerminated() const override { return !isAvailable() || (!hasPendingByte() && _nPos >= _data.size()); }
  size_t position() const { return _nPos; }
  unsigned int largestRead() const { return _nLargestRead; }

 private:
  unsigned int _read(unsigned char* buffer, unsigned int n) override {
    _nLargestRead = std::max(_nLargestRead, n);
    const size_t count = std::min<size_t>(n, _data.size() - _nPos);
    if (count != 0) std::memcpy(buffer, _data.data() + _nPos, count);
    _nPos += count;
    return static_cast<unsigned int>(count);
  }
  unsigned int _write(const unsigned char*, unsigned int) override { return 0; }
  void _flush() override {}
  unsigned int _viewBuffered(const unsigned char** data) override {
    const size_t count = std::min<size_t>(_nWindow, _data.size() - _nPos);
    if (count != 0) *data = _data.data() + _nPos;
    return static_cast<unsigned int>(count);
  }
  void _consumeBuffered(unsigned int n) override { _nPos += std::min<size_t>(n, _data.size() - _nPos); }

  Bytes _data;
  size_t _nPos;
  unsigned int _nLargestRead;
  unsigned int _nWindow;
};

// A writing stream that takes at most `limit` bytes in all, then refuses.
class LimitedWriteStream : public torvane::Stream {
 public:
  explicit LimitedWriteStream(size_t limit) : _nLimit(limit) {
    setStreamMode(kWRITE);
    setStreamState(kREADY);
  }
  bool isTerminated() const override { return !isAvailable(); }
  const Bytes& data() const { return _data; }

 private:
  unsigned int _read(unsigned char*, unsigned int) override { return 0; }
  unsigned int _write(const unsigned char* buffer, unsigned int n) override {
    const size_t count = std::min<size_t>(n, _nLimit - _data.size());
    _data.insert(_data.end(), buffer, buffer + count);
    return static_cast<unsigned int>(count);
  }
  void _flush() override {}

  size_t _nLimit;
  Bytes _data;
};

// Every diagnosis while it lives, with its level; nothing reaches the default output.
class DiagnosisCapture {
 public:
  DiagnosisCapture() { _previous = kesh::Platform::setDiagnosisHandler(&DiagnosisCapture::handler); }
  ~DiagnosisCapture() {
    kesh::Platform::setDiagnosisHandler(_previous);
    entries().clear();
  }
  DiagnosisCapture(const DiagnosisCapture&) = delete;
  DiagnosisCapture& operator=(const DiagnosisCapture&) = delete;

  size_t count(kesh::ErrorLevel level) const {
    return static_cast<size_t>(std::count_if(entries().begin(), entries().end(),
                                             [level](const Entry& e) { return e.first == level; }));
  }
  std::string text() const {
    std::string all;
    for (const Entry& e : entries()) all += e.second;
    return all;
  }

 private:
  using Entry = std::pair<kesh::ErrorLevel, std::string>;
  static std::vector<Entry>& entries() {
    static std::vector<Entry> all;
    return all;
  }
  static void handler(kesh::ErrorLevel level, const char* message) { entries().emplace_back(level, message); }

  kesh::DiagnosisHandler _previous;
};

// Reads everything from an attached adapter in pieces of `piece` bytes (0: ask for `limit`).
inline Bytes readAll(torvane::Stream& adapter, size_t piece, size_t limit) {
  Bytes out;
  Bytes chunk(piece == 0 ? limit + 1 : piece);
  for (;;) {
    const unsigned int got = adapter.read(chunk.data(), static_cast<unsigned int>(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    if (got == 0 || out.size() > limit) break;
  }
  return out;
}

// Decompresses `compressed` (header included) through an Adapter over a memory stream, read in
// pieces of `piece` bytes; stops after `limit` bytes.
template <class Adapter>
Bytes decompress(const Bytes& compressed, size_t piece = 0, size_t limit = 1u << 24) {
  torvane::MemoryStream source;
  source.initializeReadBuffer(compressed.data(), static_cast<unsigned int>(compressed.size()));
  Adapter adapter;
  adapter.attach(&source, false);
  return readAll(adapter, piece, limit);
}

// The same through a stream that does not allow reading ahead (and shows `window` bytes as
// buffered, see ExactReadStream).
template <class Adapter>
Bytes decompressExact(const Bytes& compressed, size_t piece = 0, size_t limit = 1u << 24, unsigned int window = 0) {
  ExactReadStream source(compressed, window);
  Adapter adapter;
  adapter.attach(&source, false);
  return readAll(adapter, piece, limit);
}

}  // namespace torvane_test
