// TestData.h - the test data of the kit, shared by the tests, the benchmarks and the fuzz targets.
//
// Deterministic generators of four kinds of bytes (random, repetitive runs, English-like text,
// records as a binary object stream holds them), the piece sizes in which the stream tests, the
// codec tests and the fuzz targets write and read, and compressing through any adapter in pieces
// of such a size. Every generator gives the same bytes for the same size and seed on every
// machine, so a benchmark's figures and a test's expectations stay comparable across runs.
#pragma once

#include <torvane/MemoryStream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kesh_testdata {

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

// Piece sizes for writing and reading; 0 stands for everything in one call.
inline const std::vector<size_t>& pieceSizes() {
  static const std::vector<size_t> sizes = {1, 2, 7, 64, 4096, 0};
  return sizes;
}

// The four test inputs of the round-trip tables.
inline std::vector<std::pair<std::string, Bytes>> roundTripInputs(size_t size) {
  return {{"random", randomBytes(size, 7)},
          {"repetitive", repetitiveBytes(size, 11)},
          {"text", textBytes(size, 13)},
          {"records", objectStreamBytes(size, 17)}};
}

// Compresses the `size` bytes at `data` through an Adapter over a memory stream, written in
// pieces of `piece` bytes (0: one write); returns every byte the memory stream received (header
// included). `allTaken`, when given, tells whether every write took all of its bytes.
template <class Adapter>
Bytes compress(const unsigned char* data, size_t size, size_t piece = 0, bool* allTaken = nullptr) {
  torvane::MemoryStream sink;
  sink.initializeWriteBuffer(0);
  bool taken = true;
  {
    Adapter adapter;
    adapter.attach(&sink, false);
    size_t done = 0;
    while (done < size) {
      const size_t count = piece == 0 ? size - done : std::min(piece, size - done);
      if (adapter.write(data + done, static_cast<unsigned int>(count)) != count) taken = false;
      done += count;
    }
  }
  if (allTaken != nullptr) *allTaken = taken;
  const unsigned char* bytes = sink.getWriteBuffer();
  return bytes != nullptr ? Bytes(bytes, bytes + sink.getWriteSize()) : Bytes();
}

template <class Adapter>
Bytes compress(const Bytes& data, size_t piece = 0) {
  return compress<Adapter>(data.data(), data.size(), piece);
}

}  // namespace kesh_testdata
