// StreamAdapterLZWTest.cpp - StreamAdapterLZW: the codes it writes, round trips in pieces of
// every size across dictionary start-overs, and what the decoder does with broken data.
#include <torvane/MemoryStream.h>
#include <torvane/StreamAdapterLZW.h>

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "torvane/StreamTestSupport.h"

using torvane::MemoryStream;
using torvane::StreamAdapter;
using torvane::StreamAdapterLZW;
using torvane_test::Bytes;
using torvane_test::DiagnosisCapture;

namespace {

const Bytes kHeader = {'Q', 'S', 2, 0};

Bytes withHeader(const Bytes& body) {
  Bytes all = kHeader;
  all.insert(all.end(), body.begin(), body.end());
  return all;
}

// Packs codes most significant bit first and pads the last byte with zeros.
class CodePacker {
 public:
  void put(unsigned int code, unsigned int width) {
    for (unsigned int bit = width; bit-- > 0;) {
      _current = static_cast<unsigned char>((_current << 1) | ((code >> bit) & 1));
      if (++_bits == 8) {
        _bytes.push_back(_current);
        _bits = 0;
        _current = 0;
      }
    }
  }
  Bytes finish() {
    Bytes all = _bytes;
    if (_bits != 0) all.push_back(static_cast<unsigned char>(_current << (8 - _bits)));
    return withHeader(all);
  }

 private:
  Bytes _bytes;
  unsigned char _current = 0;
  unsigned int _bits = 0;
};

// Width of the j-th code (from 0) of a dictionary period: 256 codes of 9 bits, 512 of 10,
// 1024 of 11, 2048 of 12; the period holds 3840 codes.
unsigned int widthOf(unsigned int j) { return j < 256 ? 9 : j < 768 ? 10 : j < 1792 ? 11 : 12; }
const unsigned int kPeriod = 3840;

// The encoder as the format describes it, with a map for the dictionary.
Bytes referenceEncode(const Bytes& data) {
  CodePacker packer;
  if (data.empty()) return kHeader;
  std::map<std::pair<unsigned int, unsigned int>, unsigned int> dictionary;
  unsigned int next = 256, width = 9, current = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    const auto found = dictionary.find({current, data[i]});
    if (found != dictionary.end()) {
      current = found->second;
      continue;
    }
    packer.put(current, width);
    dictionary[{current, data[i]}] = next++;
    if (next == (1u << width)) ++width;
    if (next == 4096) {
      dictionary.clear();
      next = 256;
      width = 9;
    }
    current = data[i];
  }
  packer.put(current, width);
  return packer.finish();
}

TEST(StreamAdapterLZWTest, CodesWritten) {
  struct Case {
    const char* name;
    Bytes input;
    Bytes body;
  };
  const Case cases[] = {
      {"TOBEORNOT", torvane_test::bytesOf("TOBEORNOTTOBEORTOBEORNOT"),
       {0x2A, 0x13, 0xC8, 0x44, 0x52, 0x79, 0x48, 0x9C, 0x4F, 0x2A, 0x40, 0x20, 0x50, 0x48, 0x4C, 0x0E, 0x0B, 0x07}},
      {"one byte", {0x78}, {0x3C, 0x00}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : torvane_test::pieceSizes()) {
      EXPECT_EQ(withHeader(c.body), torvane_test::compress<StreamAdapterLZW>(c.input, piece)) << piece;
    }
    EXPECT_EQ(c.input, torvane_test::decompress<StreamAdapterLZW>(withHeader(c.body)));
  }
}

TEST(StreamAdapterLZWTest, FiveThousandEqualBytes) {
  const Bytes data(5000, 'e');
  const Bytes packed = torvane_test::compress<StreamAdapterLZW>(data);
  EXPECT_EQ(4u + 113u, packed.size());
  EXPECT_EQ(referenceEncode(data), packed);
  EXPECT_EQ(data, torvane_test::decompress<StreamAdapterLZW>(packed));
}

// The hash lookup gives the codes of the extension-list search, start-overs included.
TEST(StreamAdapterLZWTest, MatchesReferenceEncoder) {
  auto inputs = torvane_test::roundTripInputs(60000);
  inputs.push_back({"four values", torvane_test::randomBytes(200000, 3, 4)});
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.first);
    EXPECT_EQ(referenceEncode(input.second), torvane_test::compress<StreamAdapterLZW>(input.second));
  }
}

// Entries made early in a dictionary period and used again after long strings, whose places in
// the decoded data lie far back.
TEST(StreamAdapterLZWTest, EntriesFromLongAgo) {
  const Bytes noise = torvane_test::randomBytes(2000, 41);
  Bytes data = noise;
  data.insert(data.end(), 200000, 'a');
  data.insert(data.end(), noise.begin(), noise.end());
  const Bytes packed = torvane_test::compress<StreamAdapterLZW>(data);
  EXPECT_EQ(referenceEncode(data), packed);
  EXPECT_EQ(data, torvane_test::decompress<StreamAdapterLZW>(packed));
  EXPECT_EQ(data, torvane_test::decompress<StreamAdapterLZW>(packed, 7));
  EXPECT_EQ(data, torvane_test::decompressExact<StreamAdapterLZW>(packed, 4096));
}

// A second flush must not repeat the last code; writing after the final flush is refused.
TEST(StreamAdapterLZWTest, OneFinalFlush) {
  DiagnosisCapture capture;
  MemoryStream sink;
  sink.initializeWriteBuffer(0);
  {
    StreamAdapterLZW adapter;
    adapter.attach(&sink, false);
    adapter.write(torvane_test::bytesOf("abc").data(), 3);
    adapter.flush();
    adapter.flush();
    EXPECT_EQ(0u, adapter.write(torvane_test::bytesOf("d").data(), 1));
  }
  const Bytes written(sink.getWriteBuffer(), sink.getWriteBuffer() + sink.getWriteSize());
  EXPECT_EQ(torvane_test::bytesOf("abc"), torvane_test::decompress<StreamAdapterLZW>(written));
  EXPECT_EQ(1u, capture.count(kesh::kERROR));
}

// Codes made by hand: the entry being made (KwKwK), the full dictionary and invalid codes.
TEST(StreamAdapterLZWTest, HandMadeCodes) {
  struct Case {
    const char* name;
    std::vector<unsigned int> codes;  // codes of one stream, from its start
    size_t expectedSize;
    bool broken;
  };
  // A whole period of 'a' codes, then what follows the start-over.
  std::vector<unsigned int> period(kPeriod, 'a');
  auto after = [&period](std::initializer_list<unsigned int> tail) {
    std::vector<unsigned int> all = period;
    all.insert(all.end(), tail);
    return all;
  };
  const Case cases[] = {
      {"entry being made", {'a', 256, 257}, 1 + 2 + 3, false},
      {"first code above 255", {300}, 0, true},
      {"code above next", {'a', 257}, 1, true},
      {"next code at 9 bits", {'a', 'b', 257}, 2 + 2, false},
      {"start over", after({'b', 256}), kPeriod + 1 + 2, false},
      {"first code after start over above 255", after({256}), kPeriod, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodePacker packer;
    for (size_t j = 0; j < c.codes.size(); ++j) packer.put(c.codes[j], widthOf(j % kPeriod));
    const Bytes stream = packer.finish();
    for (size_t piece : {size_t(1), size_t(0)}) {
      DiagnosisCapture capture;
      MemoryStream source;
      source.initializeReadBuffer(stream.data(), static_cast<unsigned int>(stream.size()));
      StreamAdapterLZW adapter;
      adapter.attach(&source, false);
      const Bytes out = torvane_test::readAll(adapter, piece, 1u << 20);
      EXPECT_EQ(c.expectedSize, out.size());
      EXPECT_EQ(c.broken, adapter.getAdapterState() == StreamAdapter::kADAPTER_BROKEN);
      EXPECT_EQ(c.broken ? 1u : 0u, capture.count(kesh::kERROR));
      EXPECT_TRUE(adapter.isTerminated());
    }
  }
}

// Cut at every length, the data read is a prefix of the original that grows with the length.
TEST(StreamAdapterLZWTest, TruncatedAtEveryLength) {
  const Bytes original = torvane_test::textBytes(3000, 9);
  const Bytes packed = torvane_test::compress<StreamAdapterLZW>(original);
  DiagnosisCapture capture;
  size_t previous = 0;
  for (size_t length = 4; length <= packed.size(); ++length) {
    const Bytes cut(packed.begin(), packed.begin() + length);
    const Bytes out = torvane_test::decompress<StreamAdapterLZW>(cut, 64);
    ASSERT_LE(out.size(), original.size());
    ASSERT_TRUE(std::equal(out.begin(), out.end(), original.begin())) << length;
    ASSERT_GE(out.size(), previous) << length;
    ASSERT_EQ(out, torvane_test::decompressExact<StreamAdapterLZW>(cut, 1)) << length;
    previous = out.size();
  }
  EXPECT_EQ(original.size(), previous);
  EXPECT_EQ(0u, capture.count(kesh::kERROR));
}

// Reading more than is left returns the rest, then 0, never bytes again.
TEST(StreamAdapterLZWTest, ReadPastTheEnd) {
  const Bytes original = torvane_test::textBytes(1000, 2);
  const Bytes packed = torvane_test::compress<StreamAdapterLZW>(original);
  MemoryStream source;
  source.initializeReadBuffer(packed.data(), static_cast<unsigned int>(packed.size()));
  StreamAdapterLZW adapter;
  adapter.attach(&source, false);
  Bytes buffer(600);
  EXPECT_EQ(600u, adapter.read(buffer.data(), 600));
  EXPECT_FALSE(adapter.isTerminated());
  EXPECT_EQ(400u, adapter.read(buffer.data(), 600));
  EXPECT_EQ(0u, adapter.read(buffer.data(), 600));
  EXPECT_TRUE(adapter.isTerminated());
}

// The decoder as the format describes it, with whole strings in the dictionary: stops at a
// code it cannot hold and at a code cut short.
Bytes referenceDecode(const Bytes& stream) {
  const Bytes body(stream.begin() + 4, stream.end());
  std::vector<Bytes> dictionary(4096);
  for (unsigned int i = 0; i < 256; ++i) dictionary[i] = Bytes(1, static_cast<unsigned char>(i));
  size_t bit = 0;
  unsigned int next = 256, width = 9, previous = 0;
  bool first = true;
  Bytes out;
  while (bit + width <= body.size() * 8) {
    unsigned int code = 0;
    for (unsigned int k = 0; k < width; ++k, ++bit) code = (code << 1) | ((body[bit / 8] >> (7 - bit % 8)) & 1);
    Bytes string;
    if (first) {
      if (code >= 256) break;
      string = dictionary[code];
    } else if (code < next) {
      string = dictionary[code];
    } else if (code == next) {
      string = dictionary[previous];
      string.push_back(dictionary[previous][0]);
    } else {
      break;
    }
    out.insert(out.end(), string.begin(), string.end());
    if (first) {
      first = false;
    } else if (next == 4094) {
      next = 256;
      width = 9;
      first = true;
    } else {
      dictionary[next] = dictionary[previous];
      dictionary[next].push_back(string[0]);
      ++next;
      if (next + 1 == (1u << width)) ++width;
    }
    previous = code;
  }
  return out;
}

// Any bytes behind the header, and any sequence of codes the dictionary can hold (start-overs
// and entries being made included), decode as the plain decoder says, in pieces of any size.
TEST(StreamAdapterLZWTest, DecodesArbitraryInput) {
  DiagnosisCapture capture;
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    const size_t piece = torvane_test::pieceSizes()[seed % torvane_test::pieceSizes().size()];
    const Bytes noise = withHeader(torvane_test::randomBytes(seed * 7 % 400, seed));
    ASSERT_EQ(referenceDecode(noise), torvane_test::decompress<StreamAdapterLZW>(noise, piece)) << seed;

    torvane_test::Random random(seed);
    CodePacker packer;
    unsigned int next = 256;
    const unsigned int count = seed % 10 == 0 ? 9000 : random.below(600);
    for (unsigned int j = 0; j < count; ++j) {
      const unsigned int inPeriod = j % kPeriod;
      unsigned int code = random.below(256);
      if (inPeriod != 0) {
        const unsigned int pick = random.below(4);
        code = pick == 0 ? next : pick == 1 ? random.below(next + 1) : next - random.below(std::min(next, 20u));
      }
      packer.put(code, widthOf(inPeriod));
      next = inPeriod == 0 ? 256 : next + 1;
    }
    const Bytes codes = packer.finish();
    const Bytes expected = referenceDecode(codes);
    ASSERT_EQ(expected, torvane_test::decompress<StreamAdapterLZW>(codes, piece)) << seed;
    ASSERT_EQ(expected, torvane_test::decompressExact<StreamAdapterLZW>(codes, 3)) << seed;
  }
  EXPECT_EQ(0u, capture.count(kesh::kFATAL));
}

}  // namespace
