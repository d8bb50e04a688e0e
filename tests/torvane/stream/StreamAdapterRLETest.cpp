// StreamAdapterRLETest.cpp - StreamAdapterRLE: the groups it writes, round trips in pieces of
// every size, and what the decoder does with broken data.
#include <torvane/MemoryStream.h>
#include <torvane/StreamAdapterRLE.h>

#include <gtest/gtest.h>

#include "torvane/StreamTestSupport.h"

using torvane::MemoryStream;
using torvane::StreamAdapter;
using torvane::StreamAdapterRLE;
using torvane_test::Bytes;
using torvane_test::DiagnosisCapture;

namespace {

const Bytes kHeader = {'Q', 'S', 0, 0};

Bytes withHeader(const Bytes& body) {
  Bytes all = kHeader;
  all.insert(all.end(), body.begin(), body.end());
  return all;
}

Bytes repeat(size_t count, unsigned char value) { return Bytes(count, value); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Plain decoder of the format, for comparison: stops at 0x80 and at a cut group.
Bytes referenceDecode(const Bytes& body) {
  Bytes out;
  size_t i = 0;
  while (i < body.size()) {
    const int c = static_cast<signed char>(body[i]);
    if (c == -128) break;
    if (c >= 0) {
      if (i + 1 + c + 1 > body.size()) break;
      out.insert(out.end(), body.begin() + i + 1, body.begin() + i + 2 + c);
      i += 2 + c;
    } else {
      if (i + 2 > body.size()) break;
      out.insert(out.end(), 1 - c, body[i + 1]);
      i += 2;
    }
  }
  return out;
}

TEST(StreamAdapterRLETest, GroupsWritten) {
  Bytes alternating;
  for (int i = 0; i < 129; ++i) alternating.push_back(static_cast<unsigned char>(i & 1));
  struct Case {
    const char* name;
    Bytes input;
    Bytes body;
  };
  const Case cases[] = {
      {"AAAB", torvane_test::bytesOf("AAAB"), {0xFE, 'A', 0x00, 'B'}},
      {"ABC", torvane_test::bytesOf("ABC"), {0x02, 'A', 'B', 'C'}},
      {"200 equal", repeat(200, 'x'), {0x81, 'x', 0xB9, 'x'}},
      {"129 alternating", alternating,
       concat({{0x7F}, Bytes(alternating.begin(), alternating.begin() + 128), {0x00, alternating[128]}})},
      {"one byte", {7}, {0x00, 7}},
      {"pair inside literals", torvane_test::bytesOf("abccde"), {0x01, 'a', 'b', 0xFF, 'c', 0x01, 'd', 'e'}},
      {"run of 129", repeat(129, 'r'), {0x81, 'r', 0x00, 'r'}},
      {"run of 130", repeat(130, 'r'), {0x81, 'r', 0xFF, 'r'}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : torvane_test::pieceSizes()) {
      EXPECT_EQ(withHeader(c.body), torvane_test::compress<StreamAdapterRLE>(c.input, piece)) << piece;
    }
    EXPECT_EQ(c.input, torvane_test::decompress<StreamAdapterRLE>(withHeader(c.body)));
  }
}

TEST(StreamAdapterRLETest, WriteReturnsCountTaken) {
  MemoryStream sink;
  sink.initializeWriteBuffer(0);
  StreamAdapterRLE adapter;
  adapter.attach(&sink, false);
  EXPECT_EQ(5u, adapter.write(torvane_test::bytesOf("abcde").data(), 5));
}

// A flush in the middle ends the groups; writing goes on after it.
TEST(StreamAdapterRLETest, FlushSplitsGroups) {
  MemoryStream sink;
  sink.initializeWriteBuffer(0);
  {
    StreamAdapterRLE adapter;
    adapter.attach(&sink, false);
    adapter.write(repeat(2, 'a').data(), 2);
    adapter.flush();
    EXPECT_EQ(6u, sink.getWriteSize());
    adapter.write(repeat(3, 'a').data(), 3);
  }
  const Bytes written(sink.getWriteBuffer(), sink.getWriteBuffer() + sink.getWriteSize());
  EXPECT_EQ(withHeader({0xFF, 'a', 0xFE, 'a'}), written);
  EXPECT_EQ(repeat(5, 'a'), torvane_test::decompress<StreamAdapterRLE>(written));
}

// detach sends the finished groups only: a group still being built stays behind.
TEST(StreamAdapterRLETest, DetachSendsOnlyFinishedGroups) {
  MemoryStream sink;
  sink.initializeWriteBuffer(0);
  StreamAdapterRLE adapter;
  adapter.attach(&sink, false);
  adapter.write(torvane_test::bytesOf("xxxab").data(), 5);  // 0xFE 'x' is finished, 'a' 'b' are not
  adapter.detach();
  EXPECT_EQ(withHeader({0xFE, 'x'}), Bytes(sink.getWriteBuffer(), sink.getWriteBuffer() + sink.getWriteSize()));
}

// 0x80 is never written: the bytes before it are delivered, then the adapter stays broken.
TEST(StreamAdapterRLETest, ControlByte80Breaks) {
  const Bytes data = withHeader({0x01, 'a', 'b', 0x80, 0x00, 'c'});
  DiagnosisCapture capture;
  MemoryStream source;
  source.initializeReadBuffer(data.data(), static_cast<unsigned int>(data.size()));
  StreamAdapterRLE adapter;
  adapter.attach(&source, false);
  unsigned char buffer[300] = {};
  EXPECT_EQ(2u, adapter.read(buffer, 300));
  EXPECT_EQ(StreamAdapter::kADAPTER_BROKEN, adapter.getAdapterState());
  EXPECT_TRUE(adapter.isTerminated());
  EXPECT_EQ(0u, adapter.read(buffer, 300));
  EXPECT_EQ(1u, capture.count(kesh::kERROR));
}

// Cut at every length, the data read is the whole groups before the cut.
TEST(StreamAdapterRLETest, TruncatedAtEveryLength) {
  const Bytes original = torvane_test::repetitiveBytes(3000, 5);
  const Bytes packed = torvane_test::compress<StreamAdapterRLE>(original);
  DiagnosisCapture capture;
  for (size_t length = 0; length <= packed.size(); ++length) {
    const Bytes cut(packed.begin(), packed.begin() + length);
    const Bytes body(cut.begin() + std::min<size_t>(4, length), cut.end());
    const Bytes expected = length < 4 ? Bytes() : referenceDecode(body);
    ASSERT_EQ(expected, torvane_test::decompress<StreamAdapterRLE>(cut, 1000)) << length;
    ASSERT_EQ(expected, torvane_test::decompressExact<StreamAdapterRLE>(cut, 7)) << length;
  }
  EXPECT_EQ(4u * 2, capture.count(kesh::kERROR));  // the four cuts inside the header
}

// Any bytes behind the header decode as the plain decoder says, in pieces of any size.
TEST(StreamAdapterRLETest, DecodesArbitraryBytes) {
  DiagnosisCapture capture;
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    torvane_test::Random random(seed);
    Bytes body = torvane_test::randomBytes(random.below(600), seed);
    if (seed % 2 == 0) {
      for (auto& b : body) b = b == 0x80 ? 0x81 : b;
    }
    const Bytes expected = referenceDecode(body);
    const size_t piece = torvane_test::pieceSizes()[seed % torvane_test::pieceSizes().size()];
    ASSERT_EQ(expected, torvane_test::decompress<StreamAdapterRLE>(withHeader(body), piece)) << seed;
  }
}

}  // namespace
