// StreamTestSupport.h - helpers shared by the tests of the streams and the compressing adapters.
//
// Test data of four characters (random, repetitive, text, records of a binary object stream),
// a stream over a byte vector that never allows reading ahead (as a socket would not), a
// capture of diagnoses, and compress / decompress through any adapter in pieces of given sizes.
#pragma once

#include <torvane/MemoryStream.h>
#include <torvane/Stream.h>
#include <torvane/StreamAdapter.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace torvane_test {

using Bytes = std::vector<unsigned char>;

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Deterministic pseudo-random bytes.
class Random {
 public:
  explicit Random(uint64_t seed) : _state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    _state ^= _state << 13;
    _state ^= _state >> 7;
    _state ^= _state << 17;
    return static_cast<uint32_t>(_state >> 16);
  }
  unsigned int below(unsigned int n) { return next() % n; }

 private:
  uint64_t _state;
};

inline Bytes randomBytes(size_t size, uint64_t seed, unsigned int range = 256) {
  Random random(seed);
  Bytes data(size);
  for (auto& b : data) b = static_cast<unsigned char>(random.below(range));
  return data;
}

// Runs of random length (1 to 300) of a few byte values, with short literal stretches between.
inline Bytes repetitiveBytes(size_t size, uint64_t seed) {
  Random random(seed);
  Bytes data;
  while (data.size() < size) {
    const unsigned char value = static_cast<unsigned char>("\0\0\xFF" "AB"[random.below(5)]);
    data.insert(data.end(), 1 + random.below(300), value);
    for (unsigned int i = random.below(6); i != 0; --i) data.push_back(static_cast<unsigned char>(random.next()));
  }
  data.resize(size);
  return data;
}

// English-like text: words drawn from a small vocabulary, with punctuation and line breaks.
inline Bytes textBytes(size_t size, uint64_t seed) {
  static const char* const kWords[] = {
      "the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are",
      "as", "with", "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by",
      "word", "but", "not", "what", "all", "were", "we", "when", "your", "can", "said", "there",
      "use", "an", "each", "which", "she", "do", "how", "their", "if", "will", "up", "other",
      "about", "out", "many", "then", "them", "these", "so", "some", "her", "would", "make",
      "like", "him", "into", "time", "has", "look", "two", "more", "write", "go", "see", "number",
      "no", "way", "could", "people", "my", "than", "first", "water", "been", "call", "who",
      "stream", "object", "compression", "window", "dictionary", "structure", "serialization"};
  const unsigned int count = sizeof(kWords) / sizeof(kWords[0]);
  Random random(seed);
  std::string text;
  bool capital = true;
  while (text.size() < size) {
    std::string word = kWords[random.below(count)];
    if (capital) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    capital = false;
    text += word;
    const unsigned int r = random.below(100);
    if (r < 8) {
      text += ". ";
      capital = true;
    } else if (r < 12) {
      text += ", ";
    } else if (r < 14) {
      text += ".\n";
      capital = true;
    } else {
      text += ' ';
    }
  }
  text.resize(size);
  return bytesOf(text);
}

// Small records as a binary object stream holds them: a little-endian id that counts up, a
// class index, a few 32-bit fields (mostly small or zero), a float, and one of a few names.
inline Bytes objectStreamBytes(size_t size, uint64_t seed) {
  static const char* const kNames[] = {"torvane::Object", "position", "velocity", "name", "children",
                                       "transform", "torvane::FieldObject", "material", "mesh", "scale"};
  Random random(seed);
  Bytes data;
  uint32_t id = 10001;
  auto put32 = [&data](uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  while (data.size() < size) {
    put32(id++);
    data.push_back(static_cast<unsigned char>(random.below(12)));
    data.push_back(0);
    for (unsigned int f = 2 + random.below(4); f != 0; --f) {
      const unsigned int kind = random.below(10);
      put32(kind < 5 ? 0 : kind < 8 ? random.below(100) : random.next());
    }
    float value = static_cast<float>(random.below(1000)) * 0.25f;
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put32(bits);
    const char* name = kNames[random.below(sizeof(kNames) / sizeof(kNames[0]))];
    const size_t length = std::strlen(name);
    data.push_back(static_cast<unsigned char>(length));
    data.insert(data.end(), name, name + length);
    while (data.size() % 4 != 0) data.push_back(0);
  }
  data.resize(size);
  return data;
}

// A reading stream over a byte vector that never allows reading ahead and counts what it gave.
class ExactReadStream : public torvane::Stream {
 public:
  explicit ExactReadStream(Bytes data) : _data(std::move(data)), _nPos(0), _nLargestRead(0) {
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

  Bytes _data;
  size_t _nPos;
  unsigned int _nLargestRead;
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

// Piece sizes for writing and reading; 0 stands for everything in one call.
inline const std::vector<size_t>& pieceSizes() {
  static const std::vector<size_t> sizes = {1, 2, 7, 64, 4096, 0};
  return sizes;
}

// Compresses `data` through an Adapter over a memory stream, written in pieces of `piece` bytes;
// returns every byte the memory stream received (header included).
template <class Adapter>
Bytes compress(const Bytes& data, size_t piece = 0) {
  torvane::MemoryStream sink;
  sink.initializeWriteBuffer(0);
  {
    Adapter adapter;
    adapter.attach(&sink, false);
    size_t done = 0;
    while (done < data.size()) {
      const size_t count = piece == 0 ? data.size() - done : std::min(piece, data.size() - done);
      adapter.write(data.data() + done, static_cast<unsigned int>(count));
      done += count;
    }
  }
  const unsigned char* bytes = sink.getWriteBuffer();
  return bytes != nullptr ? Bytes(bytes, bytes + sink.getWriteSize()) : Bytes();
}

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

// The same through a stream that does not allow reading ahead.
template <class Adapter>
Bytes decompressExact(const Bytes& compressed, size_t piece = 0, size_t limit = 1u << 24) {
  ExactReadStream source(compressed);
  Adapter adapter;
  adapter.attach(&source, false);
  return readAll(adapter, piece, limit);
}

// The four test inputs of the round-trip tables.
inline std::vector<std::pair<std::string, Bytes>> roundTripInputs(size_t size) {
  return {{"random", randomBytes(size, 7)},
          {"repetitive", repetitiveBytes(size, 11)},
          {"text", textBytes(size, 13)},
          {"records", objectStreamBytes(size, 17)}};
}

}  // namespace torvane_test
