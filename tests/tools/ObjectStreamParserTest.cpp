// ObjectStreamParserTest.cpp - the tool's generic reader on damaged streams, in-process.
//
// A small hand-made stream (the parser needs no classes, only the schema inside the stream) is
// cut at every length and has every byte flipped; the parser must fail with a section and
// offset or succeed, never read outside the buffer (the sanitizer build checks), and the
// formatter must show every value it accepted. Hand-made broken tables check the rules that a
// flip rarely hits.
#include "ObjectStreamParser.h"
#include "ValueFormatter.h"

#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ObjectStreamFormat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tvtool::ObjectStreamParser;
using Bytes = std::vector<unsigned char>;

// A little-endian stream builder for hand-made streams.
struct Builder {
  Bytes bytes;
  void s8(int v) { bytes.push_back(static_cast<unsigned char>(v)); }
  void s16(int v) {
    s8(v & 0xFF);
    s8((v >> 8) & 0xFF);
  }
  void s32(long long v) {
    for (int i = 0; i < 4; ++i) s8(static_cast<int>((v >> (8 * i)) & 0xFF));
  }
  void str8(const char* text) {
    s8(static_cast<int>(std::strlen(text)) + 1);
    for (const char* p = text; *p; ++p) s8(*p);
    s8(0);
  }
  // Header with the payload size and CRC filled in, padded to 32 bytes.
  Bytes finish() const {
    Bytes out(16 + bytes.size(), 0);
    std::memcpy(out.data(), "TRVX", 4);
    out[4] = 1;
    std::copy(bytes.begin(), bytes.end(), out.begin() + 16);
    while (out.size() % 32 != 0) out.push_back(0);
    const unsigned int payload = static_cast<unsigned int>(out.size() - 16);
    const unsigned int crc = torvane::ChunkProcessorBinary::computeCRC(out.data() + 16, payload);
    for (int i = 0; i < 4; ++i) {
      out[8 + i] = static_cast<unsigned char>(payload >> (8 * i));
      out[12 + i] = static_cast<unsigned char>(crc >> (8 * i));
    }
    return out;
  }
};

// One class "a::B" (super "a::A" with a 4-byte field), two objects linking each other.
Builder sample(int superRef = 1, int objectCount = 2, int exportId = 10001) {
  Builder b;
  b.s8(7);  // meta rootclass
  b.s16(5);
  for (const char* p = "a::B"; *p; ++p) b.s8(*p);
  b.s8(0);
  b.s8(0);  // end of meta
  b.str8("db");
  b.str8("lib");
  b.s32(2);
  b.s8(0);  // end of libraries
  b.str8("a::A");
  b.s8(1);
  b.s16(0);
  b.str8("n");
  b.s8(1);
  b.s16(4);
  b.s8(0);  // end of A's fields
  b.str8("a::B");
  b.s8(1);
  b.s16(superRef);
  b.str8("text");
  b.s8(1);
  b.s16(0);
  b.s8(0);  // end of B's fields
  b.s8(0);  // end of classes
  b.str8("first");
  b.s16(exportId);
  b.s8(0);  // end of exports
  b.s8(0);  // end of imports
  b.s16(objectCount);
  for (int i = 0; i < 2; ++i) {
    b.s16(2);       // a::B
    b.s32(4 + 5 + 4);  // text: u32 size, then the String (s16 3, "hi", 0); then n
    b.s32(5);
    b.s16(3);
    b.s8('h');
    b.s8('i');
    b.s8(0);
    b.s32(40 + i);
  }
  return b;
}

std::string parseAll(const Bytes& bytes) {
  ObjectStreamParser parser(bytes.data(), bytes.size());
  if (!parser.parseObjects()) return parser.getError();
  tvtool::ValueFormatter formatter(parser);
  for (const auto& value : parser.values()) {
    formatter.format(value, false);
    formatter.format(value, true);
  }
  return std::string();
}

TEST(ObjectStreamParserTest, ReadsAHandMadeStream) {
  const Bytes bytes = sample().finish();
  ObjectStreamParser parser(bytes.data(), bytes.size());
  ASSERT_TRUE(parser.parseObjects()) << parser.getError();
  EXPECT_EQ(parser.getName(), "db");
  ASSERT_EQ(parser.classes().size(), 2u);
  EXPECT_EQ(parser.classes()[1].superRef, 1);
  ASSERT_EQ(parser.records().size(), 2u);
  // Own class first, then the super class.
  ASSERT_EQ(parser.records()[1].valueCount, 2u);
  const auto& n = parser.values()[parser.records()[1].firstValue + 1];
  EXPECT_EQ(parser.classes()[static_cast<size_t>(n.classIndex)].fields[static_cast<size_t>(n.fieldIndex)].name, "n");
  EXPECT_EQ(parser.u32At(n.offset), 41u);
  tvtool::ValueFormatter formatter(parser);
  EXPECT_EQ(formatter.format(parser.values()[0], false), "\"hi\"");
  EXPECT_EQ(parser.computeCRC(), parser.getStoredCRC());
}

// Each rule names its section; a flip rarely reaches these exact values.
TEST(ObjectStreamParserTest, RefusesBrokenTables) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* section;
  };
  const std::vector<Case> cases = {
      {"super reference pointing forward", sample(2).finish(), "class list"},
      {"object count beyond the bytes", sample(1, 3000).finish(), "object count"},
      {"negative object count", sample(1, -1).finish(), "object count"},
      {"export naming no object", sample(1, 2, 10003).finish(), "export list"},
      {"export naming the null id", sample(1, 2, 0).finish(), "export list"},
  };
  for (const Case& c : cases) {
    ObjectStreamParser parser(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(parser.parseObjects()) << c.what;
    EXPECT_NE(parser.getError().find(c.section), std::string::npos) << c.what << ": " << parser.getError();
    EXPECT_NE(parser.getError().find("at byte"), std::string::npos) << parser.getError();
  }
}

// The largest database the formats allow (22,767 objects, the last with the id 32,767) is read;
// a stream that declares one more is refused by its count.
TEST(ObjectStreamParserTest, ObjectCountLimit) {
  for (int count :
       {torvane::ObjectStreamFormat::kMaxObjects, torvane::ObjectStreamFormat::kMaxObjects + 1}) {
    Builder b;
    b.s8(0);  // no meta
    b.str8("db");
    b.s8(0);         // no libraries
    b.str8("a::E");  // a class without fields
    b.s8(1);
    b.s16(0);
    b.s8(0);
    b.s8(0);  // end of classes
    b.s8(0);  // no exports
    b.s8(0);  // no imports
    b.s16(count);
    for (int i = 0; i < count; ++i) {
      b.s16(1);
      b.s32(0);
    }
    const Bytes bytes = b.finish();
    ObjectStreamParser parser(bytes.data(), bytes.size());
    const bool read = parser.parseObjects();
    if (count == torvane::ObjectStreamFormat::kMaxObjects) {
      EXPECT_TRUE(read) << parser.getError();
      EXPECT_EQ(parser.records().size(), 22767u);
    } else {
      EXPECT_FALSE(read);
      EXPECT_NE(parser.getError().find("more than 22,767 objects in the object count"),
                std::string::npos)
          << parser.getError();
    }
  }
}

// Every length from 0 to the whole and every byte of the payload flipped three ways: a clean
// failure or a parse, never a read outside the buffer, never an unbounded reservation.
TEST(ObjectStreamParserTest, SurvivesEveryTruncationAndFlip) {
  const Builder builder = sample();
  const Bytes good = builder.finish();
  const size_t content = 16 + builder.bytes.size();
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_FALSE(parseAll(cut).empty()) << "cut at " << n;  // the header states more
    if (n < 16) continue;
    // The same cut with a header that states it: every section meets the end of the stream.
    const unsigned int payload = static_cast<unsigned int>(n - 16);
    for (int i = 0; i < 4; ++i) cut[8 + static_cast<size_t>(i)] = static_cast<unsigned char>(payload >> (8 * i));
    const std::string error = parseAll(cut);
    EXPECT_EQ(error.empty(), n >= content) << "cut at " << n << ": " << error;
  }
  for (size_t i = 4; i < good.size(); ++i) {
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[i] ^= flip;
      parseAll(bad);  // the outcome may be either; the sanitizer watches the reads
    }
  }
}

}  // namespace
