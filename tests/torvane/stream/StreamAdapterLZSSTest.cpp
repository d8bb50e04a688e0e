// StreamAdapterLZSSTest.cpp - StreamAdapterLZSS: the groups it writes, against a whole-buffer
// encoder and a plain ring decoder; round trips in pieces of every size; broken data.
#include <torvane/MemoryStream.h>
#include <torvane/StreamAdapterLZSS.h>

#include <gtest/gtest.h>

#include "torvane/StreamTestSupport.h"

using torvane::MemoryStream;
using torvane::StreamAdapter;
using torvane::StreamAdapterLZSS;
using torvane_test::Bytes;
using torvane_test::DiagnosisCapture;

namespace {

const Bytes kHeader = {'Q', 'S', 1, 0};

Bytes withHeader(const Bytes& body) {
  Bytes all = kHeader;
  all.insert(all.end(), body.begin(), body.end());
  return all;
}

// The published whole-file encoder (window 4096, look-ahead 18, threshold 2, one binary tree per
// first byte), with the ring starting as zeros, byte-wise comparisons and the adapter header.
class ReferenceEncoder {
 public:
  Bytes encode(const Bytes& data) {
    enum { N = 4096, F = 18, THRESHOLD = 2, NIL = N };
    text.assign(N + F - 1, 0);
    for (int i = N + 1; i <= N + 256; ++i) rson[i] = NIL;
    for (int i = 0; i < N; ++i) dad[i] = NIL;
    Bytes out = kHeader;
    size_t in = 0;
    unsigned char code[17] = {0};
    int codePtr = 1, s = 0, r = N - F, len = 0;
    unsigned char mask = 1;
    for (len = 0; len < F && in < data.size(); ++len) text[r + len] = data[in++];
    if (len == 0) return out;
    for (int i = 1; i <= F; ++i) insertNode(r - i);
    insertNode(r);
    do {
      if (matchLength > len) matchLength = len;
      if (matchLength <= THRESHOLD) {
        matchLength = 1;
        code[0] |= mask;
        code[codePtr++] = text[r];
      } else {
        code[codePtr++] = static_cast<unsigned char>(matchPosition);
        code[codePtr++] = static_cast<unsigned char>(((matchPosition >> 4) & 0xF0) | (matchLength - (THRESHOLD + 1)));
      }
      if ((mask <<= 1) == 0) {
        out.insert(out.end(), code, code + codePtr);
        code[0] = 0;
        codePtr = mask = 1;
      }
      const int last = matchLength;
      int i;
      for (i = 0; i < last && in < data.size(); ++i) {
        const unsigned char c = data[in++];
        deleteNode(s);
        text[s] = c;
        if (s < F - 1) text[s + N] = c;
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        insertNode(r);
      }
      while (i++ < last) {
        deleteNode(s);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        if (--len) insertNode(r);
      }
    } while (len > 0);
    if (codePtr > 1) out.insert(out.end(), code, code + codePtr);
    return out;
  }

 private:
  void insertNode(int r) {
    enum { N = 4096, F = 18, NIL = N };
    int cmp = 1, p = N + 1 + text[r];
    rson[r] = lson[r] = NIL;
    matchLength = 0;
    for (;;) {
      if (cmp >= 0) {
        if (rson[p] != NIL) {
          p = rson[p];
        } else {
          rson[p] = r;
          dad[r] = p;
          return;
        }
      } else {
        if (lson[p] != NIL) {
          p = lson[p];
        } else {
          lson[p] = r;
          dad[r] = p;
          return;
        }
      }
      int i;
      for (i = 1; i < F; ++i) {
        if ((cmp = text[r + i] - text[p + i]) != 0) break;
      }
      if (i > matchLength) {
        matchPosition = p;
        if ((matchLength = i) >= F) break;
      }
    }
    dad[r] = dad[p];
    lson[r] = lson[p];
    rson[r] = rson[p];
    dad[lson[p]] = r;
    dad[rson[p]] = r;
    if (rson[dad[p]] == p) {
      rson[dad[p]] = r;
    } else {
      lson[dad[p]] = r;
    }
    dad[p] = NIL;
  }
  void deleteNode(int p) {
    enum { N = 4096, NIL = N };
    int q;
    if (dad[p] == NIL) return;
    if (rson[p] == NIL) {
      q = lson[p];
    } else if (lson[p] == NIL) {
      q = rson[p];
    } else {
      q = lson[p];
      if (rson[q] != NIL) {
        do {
          q = rson[q];
        } while (rson[q] != NIL);
        rson[dad[q]] = lson[q];
        dad[lson[q]] = dad[q];
        lson[q] = lson[p];
        dad[lson[p]] = q;
      }
      rson[q] = rson[p];
      dad[rson[p]] = q;
    }
    dad[q] = dad[p];
    if (rson[dad[p]] == p) {
      rson[dad[p]] = q;
    } else {
      lson[dad[p]] = q;
    }
    dad[p] = NIL;
  }

  std::vector<unsigned char> text;
  int lson[4097], rson[4353], dad[4097];
  int matchPosition = 0, matchLength = 0;
};

// The ring decoder of the format, byte by byte: stops where an item is cut.
Bytes referenceDecode(const Bytes& stream) {
  unsigned char ring[4096] = {0};
  unsigned int r = 4078, flags = 0;
  size_t i = 4;
  Bytes out;
  for (;;) {
    flags >>= 1;
    if ((flags & 0x100) == 0) {
      if (i >= stream.size()) break;
      flags = stream[i++] | 0xFF00u;
    }
    if (flags & 1) {
      if (i >= stream.size()) break;
      out.push_back(ring[r] = stream[i++]);
      r = (r + 1) & 4095;
    } else {
      if (i + 2 > stream.size()) break;
      const unsigned int position = stream[i] | ((stream[i + 1] & 0xF0) << 4);
      const unsigned int length = (stream[i + 1] & 0x0F) + 3;
      i += 2;
      for (unsigned int k = 0; k < length; ++k) {
        const unsigned char c = ring[(position + k) & 4095];
        out.push_back(ring[r] = c);
        r = (r + 1) & 4095;
      }
    }
  }
  return out;
}

TEST(StreamAdapterLZSSTest, GroupsWritten) {
  struct Case {
    const char* name;
    Bytes input;
    Bytes body;  // the start of what follows the header
  };
  const Case cases[] = {
      // An 18-byte match at position 4060 of the zero-filled window: length nibble 15.
      {"100 zero bytes", Bytes(100, 0), {0x00, 0xDC, 0xFF}},
      // Three literals, then a 3-byte match at 4078: length nibble 0.
      {"abcabc", torvane_test::bytesOf("abcabc"), {0x07, 'a', 'b', 'c', 0xEE, 0xF0}},
      {"five bytes", torvane_test::bytesOf("hello"), {0x1F, 'h', 'e', 'l', 'l', 'o'}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes packed = torvane_test::compress<StreamAdapterLZSS>(c.input);
    ASSERT_GE(packed.size(), 4 + c.body.size());
    EXPECT_EQ(withHeader(c.body), Bytes(packed.begin(), packed.begin() + 4 + c.body.size()));
    EXPECT_EQ(ReferenceEncoder().encode(c.input), packed);
    EXPECT_EQ(c.input, torvane_test::decompress<StreamAdapterLZSS>(packed));
  }
}

// 1 MiB of blocks of the four kinds of test data, of random lengths up to 20000 bytes, with long
// runs of one value and of two alternating values between them.
Bytes mixedBytes(uint64_t seed) {
  torvane_test::Random random(seed);
  Bytes data;
  while (data.size() < (1u << 20)) {
    const size_t length = 1 + random.below(20000);
    const uint64_t blockSeed = random.next();
    Bytes block;
    switch (random.below(6)) {
      case 0: block = torvane_test::randomBytes(length, blockSeed); break;
      case 1: block = torvane_test::repetitiveBytes(length, blockSeed); break;
      case 2: block = torvane_test::textBytes(length, blockSeed); break;
      case 3: block = torvane_test::objectStreamBytes(length, blockSeed); break;
      case 4: block.assign(length, static_cast<unsigned char>(random.next())); break;
      default:
        for (size_t i = 0; i < length; ++i) block.push_back(static_cast<unsigned char>(i % 2 != 0 ? 'b' : 'a'));
        break;
    }
    data.insert(data.end(), block.begin(), block.end());
  }
  data.resize(1u << 20);
  return data;
}

// The incremental encoder writes exactly what the whole-buffer encoder writes, for every input
// and every piece size. The encoder searches up to two trees side by side and lets one step's
// tree changes overtake another's where they cannot meet; any slip in that would show here as a
// different match somewhere.
TEST(StreamAdapterLZSSTest, MatchesReferenceEncoder) {
  auto inputs = torvane_test::roundTripInputs(30000);
  inputs.push_back({"300 random", torvane_test::randomBytes(300, 23)});
  inputs.push_back({"17 bytes", torvane_test::randomBytes(17, 29)});
  inputs.push_back({"18 bytes", torvane_test::randomBytes(18, 31)});
  inputs.push_back({"19 zero bytes", Bytes(19, 0)});
  inputs.push_back({"records 200000", torvane_test::objectStreamBytes(200000, 5)});
  inputs.push_back({"two values", torvane_test::randomBytes(100000, 37, 2)});
  inputs.push_back({"mixed 1 MiB", mixedBytes(43)});
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.first);
    const Bytes expected = ReferenceEncoder().encode(input.second);
    for (size_t piece : torvane_test::pieceSizes()) {
      ASSERT_EQ(expected, torvane_test::compress<StreamAdapterLZSS>(input.second, piece)) << piece;
    }
  }
}

// Matches that overlap their output, wrap around the ring, or read its zero-filled start, made
// by hand and compared with the ring decoder.
TEST(StreamAdapterLZSSTest, HandMadeMatches) {
  struct Case {
    const char* name;
    Bytes body;
    size_t size;
  };
  const Case cases[] = {
      {"zero-filled start", {0x00, 0x00, 0x0F, 0xDC, 0xFF}, 36},
      {"overlap by one", {0x01, 'x', 0xEE, 0xF7}, 11},
      {"read ahead of the write position", {0x00, 0xF8, 0xFF}, 18},
      {"wrap", {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x0F, 'i', 'j', 'k', 'l', 0xF4, 0xFF, 0xFC, 0x0F}, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = withHeader(c.body);
    const Bytes expected = referenceDecode(stream);
    EXPECT_EQ(c.size, expected.size());
    for (size_t piece : torvane_test::pieceSizes()) {
      EXPECT_EQ(expected, torvane_test::decompress<StreamAdapterLZSS>(stream, piece)) << piece;
    }
  }
}

// Any bytes behind the header are LZSS: the result equals the ring decoder's, in any pieces.
TEST(StreamAdapterLZSSTest, DecodesArbitraryBytes) {
  DiagnosisCapture capture;
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    const Bytes stream = withHeader(torvane_test::randomBytes(seed * 37 % 5000, seed));
    const Bytes expected = referenceDecode(stream);
    const size_t piece = torvane_test::pieceSizes()[seed % torvane_test::pieceSizes().size()];
    ASSERT_EQ(expected, torvane_test::decompress<StreamAdapterLZSS>(stream, piece)) << seed;
    ASSERT_EQ(expected, torvane_test::decompressExact<StreamAdapterLZSS>(stream, 5)) << seed;
  }
  EXPECT_EQ(0u, capture.count(kesh::kERROR));
}

// Cut at every length, the data read is the whole items before the cut.
TEST(StreamAdapterLZSSTest, TruncatedAtEveryLength) {
  const Bytes original = torvane_test::objectStreamBytes(2000, 4);
  const Bytes packed = torvane_test::compress<StreamAdapterLZSS>(original);
  DiagnosisCapture capture;
  for (size_t length = 4; length <= packed.size(); ++length) {
    const Bytes cut(packed.begin(), packed.begin() + length);
    const Bytes expected = referenceDecode(cut);
    ASSERT_EQ(expected, torvane_test::decompress<StreamAdapterLZSS>(cut, 100)) << length;
    ASSERT_EQ(expected, torvane_test::decompressExact<StreamAdapterLZSS>(cut, 1)) << length;
  }
  EXPECT_EQ(original, referenceDecode(packed));
  EXPECT_EQ(0u, capture.count(kesh::kERROR));
}

// A second flush adds nothing; writing after the final flush is refused.
TEST(StreamAdapterLZSSTest, OneFinalFlush) {
  DiagnosisCapture capture;
  MemoryStream sink;
  sink.initializeWriteBuffer(0);
  {
    StreamAdapterLZSS adapter;
    adapter.attach(&sink, false);
    EXPECT_EQ(3u, adapter.write(torvane_test::bytesOf("abc").data(), 3));
    adapter.flush();
    const unsigned int size = sink.getWriteSize();
    adapter.flush();
    EXPECT_EQ(size, sink.getWriteSize());
    EXPECT_EQ(0u, adapter.write(torvane_test::bytesOf("d").data(), 1));
  }
  const Bytes written(sink.getWriteBuffer(), sink.getWriteBuffer() + sink.getWriteSize());
  EXPECT_EQ(torvane_test::bytesOf("abc"), torvane_test::decompress<StreamAdapterLZSS>(written));
  EXPECT_EQ(1u, capture.count(kesh::kERROR));
}

// The direction prepared by the constructor's mode, as well as by attaching.
TEST(StreamAdapterLZSSTest, ConstructorModeAndExplicitInitialize) {
  const Bytes data = torvane_test::textBytes(5000, 8);
  MemoryStream sink;
  sink.initializeWriteBuffer(0);
  {
    StreamAdapterLZSS adapter(torvane::Stream::kWRITE);
    adapter.attach(&sink, false);
    adapter.initializeWrite();
    adapter.write(data.data(), static_cast<unsigned int>(data.size()));
  }
  const Bytes written(sink.getWriteBuffer(), sink.getWriteBuffer() + sink.getWriteSize());
  MemoryStream source;
  source.initializeReadBuffer(written.data(), static_cast<unsigned int>(written.size()));
  StreamAdapterLZSS adapter(torvane::Stream::kREAD);
  adapter.attach(&source, false);
  adapter.initializeRead();
  EXPECT_EQ(data, torvane_test::readAll(adapter, 100, 1u << 20));
}

}  // namespace
