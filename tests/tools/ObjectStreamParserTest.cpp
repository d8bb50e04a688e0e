// ObjectStreamParserTest.cpp - the tool's generic reader on damaged streams, in-process.
//
// A small hand-made stream (the parser needs no classes, only the schema inside the stream), in
// the original and in the wide form, is cut at every length and has every byte flipped; the
// parser must fail with a section and offset or succeed, never read outside the buffer (the
// sanitizer build checks), and the formatter must show every value it accepted. Hand-made broken
// tables check the rules that a flip rarely hits, and sparse files the sizes up to the largest
// stream.
#include "ObjectStreamParser.h"
#include "ValueFormatter.h"

#include <keshbase/FileSystem.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ObjectStreamFormat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tvtool::ObjectStreamParser;
using Bytes = std::vector<unsigned char>;

// A little-endian stream builder for hand-made streams, of the original form or the wide one.
struct Builder {
  Bytes bytes;
  bool wide = false;
  void s8(int v) { bytes.push_back(static_cast<unsigned char>(v)); }
  void s16(int v) {
    s8(v & 0xFF);
    s8((v >> 8) & 0xFF);
  }
  void s32(long long v) {
    for (int i = 0; i < 4; ++i) s8(static_cast<int>((v >> (8 * i)) & 0xFF));
  }
  void s64(long long v) {
    s32(v);
    s32(v >> 32);
  }
  // A name: str8 (wide: str32).
  void str8(const std::string& text) {
    const int count = static_cast<int>(text.size()) + 1;
    if (wide) {
      s32(count);
    } else {
      s8(count);
    }
    for (char c : text) s8(c);
    s8(0);
  }
  // A long text (meta texts, String values): str16 (wide: str32).
  void str16(const std::string& text) {
    const int count = static_cast<int>(text.size()) + 1;
    if (wide) {
      s32(count);
    } else {
      s16(count);
    }
    for (char c : text) s8(c);
    s8(0);
  }
  // The end of a list of names, an id and the object count in the form's widths.
  void end() { str8count(0); }
  void str8count(int count) {
    if (wide) {
      s32(count);
    } else {
      s8(count);
    }
  }
  void id(long long v) {
    if (wide) {
      s32(v);
    } else {
      s16(static_cast<int>(v));
    }
  }
  // Header with the payload size and CRC filled in, padded to 32 bytes.
  Bytes finish() const {
    Bytes out(16 + bytes.size(), 0);
    if (wide) {
      std::memcpy(out.data(), "TRVW\x04\x04\x08\x00", 8);
    } else {
      std::memcpy(out.data(), "TRVX", 4);
      out[4] = 1;
    }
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

// The 8-byte value of the field "l" of object 1 in the wide sample: beyond 32 bits.
const long long kWideLong = -5000000000LL;

// One class "a::B" (super "a::A" with a 4-byte field "n" and a long "l", 8 bytes in the wide
// form), two objects; `text` the String of object 1.
Builder sampleStream(int superRef = 1, long long objectCount = 2, long long exportId = 10001, bool wide = false,
               const std::string& text = "hi") {
  Builder b;
  b.wide = wide;
  b.s8(7);  // meta rootclass
  b.str16("a::B");
  b.s8(0);  // end of meta
  b.str8("db");
  b.str8("lib");
  b.s32(2);
  b.end();  // end of libraries
  b.str8("a::A");
  b.s8(1);
  b.s16(0);
  b.str8("n");
  b.s8(1);
  b.s16(4);
  b.str8("l");
  b.s8(1);
  b.s16(wide ? 8 : 4);
  b.end();  // end of A's fields
  b.str8("a::B");
  b.s8(1);
  b.s16(superRef);
  b.str8("text");
  b.s8(1);
  b.s16(0);
  b.end();  // end of B's fields
  b.end();  // end of classes
  b.str8("first");
  b.id(exportId);
  b.end();  // end of exports
  b.end();  // end of imports
  b.id(objectCount);
  for (int i = 0; i < 2; ++i) {
    const std::string value = i == 1 ? text : "hi";
    const int stringSize = static_cast<int>((wide ? 4 : 2) + value.size() + 1);
    b.s16(2);  // a::B
    b.s32(4 + stringSize + 4 + (wide ? 8 : 4));  // text: u32 size, then the String; then n, l
    b.s32(stringSize);
    b.str16(value);
    b.s32(40 + i);
    if (wide) {
      b.s64(i == 1 ? kWideLong : 7);
    } else {
      b.s32(-3);
    }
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

// Both forms of the same content read alike; the wide form's long keeps all 64 bits.
TEST(ObjectStreamParserTest, ReadsAHandMadeStream) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "original");
    const Bytes bytes = sampleStream(1, 2, 10001, wide).finish();
    ObjectStreamParser parser(bytes.data(), bytes.size());
    ASSERT_TRUE(parser.parseObjects()) << parser.getError();
    EXPECT_EQ(parser.isWide(), wide);
    EXPECT_EQ(parser.getName(), "db");
    ASSERT_EQ(parser.meta().size(), 1u);
    EXPECT_EQ(parser.meta()[0].second, "a::B");
    ASSERT_EQ(parser.libraries().size(), 1u);
    EXPECT_EQ(parser.libraries()[0].version, 2);
    ASSERT_EQ(parser.classes().size(), 2u);
    EXPECT_EQ(parser.classes()[1].superRef, 1);
    ASSERT_EQ(parser.exports().size(), 1u);
    EXPECT_EQ(parser.exports()[0].id, 10001);
    ASSERT_EQ(parser.records().size(), 2u);
    // Own class first, then the super class.
    ASSERT_EQ(parser.records()[1].valueCount, 3u);
    const auto& n = parser.values()[parser.records()[1].firstValue + 1];
    EXPECT_EQ(parser.classes()[static_cast<size_t>(n.classIndex)].fields[static_cast<size_t>(n.fieldIndex)].name, "n");
    EXPECT_EQ(parser.u32At(n.offset), 41u);
    tvtool::ValueFormatter formatter(parser);
    EXPECT_EQ(formatter.format(parser.values()[0], false), "\"hi\"");
    EXPECT_EQ(formatter.format(parser.values()[parser.records()[1].firstValue + 2], false),
              wide ? "-5000000000" : "-3");
    EXPECT_EQ(formatter.format(parser.values()[parser.records()[1].firstValue + 2], true),
              wide ? "-5000000000" : "-3");
    EXPECT_EQ(parser.computeCRC(), parser.getStoredCRC());
  }
}

// What of a wide stream the original form cannot hold, value by value (info's reasons): a
// String of 32,767 characters and more, an 8-byte value that fits neither a sign-extended nor a
// zero-extended 32-bit number (of a class not known here: a long only perhaps); the names and
// meta texts the parser measured.
TEST(ObjectStreamParserTest, FindsWhatTheOriginalFormCannotHold) {
  struct Case {
    size_t textLength;
    long long longValue;
    size_t longestText;  // the longest text of object 1's String (the limit is 32,766)
    bool beyond;
  };
  const Case cases[] = {
      {2, 7, 2, false},
      {32766, 7, 32766, false},
      {32767, -1, 32767, false},           // -1 fits a long
      {40000, 4294967295LL, 40000, false},  // 2^32 - 1 fits an unsigned long
      {2, 4294967296LL, 2, true},
      {2, -2147483649LL, 2, true},
      {2, kWideLong, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.textLength) + " " + std::to_string(c.longValue));
    Builder b = sampleStream(1, 2, 10001, true, std::string(c.textLength, 'x'));
    // Object 1's long, the last 8 bytes written.
    for (int i = 0; i < 8; ++i) b.bytes[b.bytes.size() - 8 + static_cast<size_t>(i)] = static_cast<unsigned char>(c.longValue >> (8 * i));
    const Bytes bytes = b.finish();
    ObjectStreamParser parser(bytes.data(), bytes.size());
    ASSERT_TRUE(parser.parseObjects()) << parser.getError();
    tvtool::ValueFormatter formatter(parser);
    const size_t first = parser.records()[1].firstValue;
    EXPECT_EQ(formatter.extentOf(parser.values()[first]).longestText, c.longestText);
    const tvtool::ValueFormatter::Extent extent = formatter.extentOf(parser.values()[first + 2]);
    EXPECT_EQ(extent.bWideLong, c.beyond);
    EXPECT_EQ(extent.bLongGuessed, c.beyond);  // the class is unknown: a long or a 64-bit type
    EXPECT_EQ(formatter.format(parser.values()[first + 2], false), std::to_string(c.longValue));
    if (c.beyond) {
      EXPECT_EQ(extent.wideLong, std::to_string(c.longValue));
    }
    EXPECT_EQ(parser.longestName().name, "first");  // the export symbol
    EXPECT_EQ(parser.longestMeta().length, 4u);
  }
}

// Each rule names its section; a flip rarely reaches these exact values.
TEST(ObjectStreamParserTest, RefusesBrokenTables) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* section;
  };
  Bytes widths = sampleStream(1, 2, 10001, true).finish();
  widths[6] = 4;  // a long of 4 bytes: not the layout this tool reads
  Builder hugeText;  // a wide database name whose count claims 2 GiB: no allocation, a clean end
  hugeText.wide = true;
  hugeText.s8(0);
  hugeText.s32(0x7FFFFFFF);
  Builder negativeText;
  negativeText.wide = true;
  negativeText.s8(0);
  negativeText.s32(-2);
  const std::vector<Case> cases = {
      {"super reference pointing forward", sampleStream(2).finish(), "class list"},
      {"object count beyond the bytes", sampleStream(1, 3000).finish(), "object count"},
      {"negative object count", sampleStream(1, -1).finish(), "object count"},
      {"export naming no object", sampleStream(1, 2, 10003).finish(), "export list"},
      {"export naming the null id", sampleStream(1, 2, 0).finish(), "export list"},
      {"wide: super reference pointing forward", sampleStream(2, 2, 10001, true).finish(), "class list"},
      {"wide: object count beyond the bytes", sampleStream(1, 3000, 10001, true).finish(), "object count"},
      {"wide: the largest object count", sampleStream(1, 0x7FFFFFFF, 10001, true).finish(), "object count"},
      {"wide: negative object count", sampleStream(1, -1, 10001, true).finish(), "object count"},
      {"wide: export naming no object", sampleStream(1, 2, 10003, true).finish(), "export list"},
      {"wide: export naming the largest id", sampleStream(1, 2, 0x7FFFFFFF, true).finish(), "export list"},
      {"wide: export naming an import id", sampleStream(1, 2, -1, true).finish(), "export list"},
      {"wide: other widths", widths, "header"},
      {"wide: a text count beyond the bytes", hugeText.finish(), "database name"},
      {"wide: a negative text count", negativeText.finish(), "database name"},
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
// Sizes up to the largest stream the library writes, on sparse files mapped in place (the parser
// touches only the header, the schema, the record's words and the padding, so they cost next to
// no memory or disk): an object record of more than 2 GiB, whose size word reads as a negative
// s32, is read with its value's offset and length; a stream of exactly kMaxStreamSize bytes
// passes the header, one byte more is refused.
TEST(ObjectStreamParserTest, SizesUpToTheLargestStream) {
  char pattern[] = "/tmp/tvtool-parser-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/large.tvo";
  // Writes `head` and extends the file with zeros to `size` bytes, then maps it.
  auto make = [&](const Bytes& head, unsigned long long size, const unsigned char** data,
                  size_t* mapped) {
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(head.data()),
                static_cast<std::streamsize>(head.size()));
    }
    std::filesystem::resize_file(file, size);
    return kesh::FileSystem::mapFile(file.c_str(), data, mapped);
  };

  const uint32_t blob = (1u << 31) + 16;
  Builder b;
  b.s8(0);  // no meta texts
  b.str8("db");
  b.end();  // no libraries
  b.str8("big::Blob");
  b.s8(0);
  b.s16(0);
  b.str8("data");
  b.s8(0);
  b.s16(0);  // variable size
  b.end();
  b.end();  // end of classes
  b.end();  // no exports
  b.end();  // no imports
  b.id(1);
  b.s16(1);
  b.s32(4 + static_cast<long long>(blob));  // the record's size: above 2^31
  b.s32(blob);
  Bytes head = b.finish();  // header and schema; the blob's zeros and the padding follow
  head.resize(16 + b.bytes.size());
  unsigned long long size = head.size() + static_cast<unsigned long long>(blob);
  size += (32 - size % 32) % 32;
  for (int i = 0; i < 4; ++i) head[8 + i] = static_cast<unsigned char>((size - 16) >> (8 * i));
  const unsigned char* data = nullptr;
  size_t mapped = 0;
  kesh::FileSystem::Mapping* mapping = make(head, size, &data, &mapped);
  ASSERT_NE(mapping, nullptr);
  {
    ObjectStreamParser parser(data, mapped);
    ASSERT_TRUE(parser.parseObjects()) << parser.getError();
    ASSERT_EQ(parser.values().size(), 1u);
    EXPECT_EQ(parser.records()[0].size, 4u + blob);
    EXPECT_EQ(parser.values()[0].offset, head.size());
    EXPECT_EQ(parser.values()[0].length, blob);
  }
  kesh::FileSystem::unmapFile(mapping);

  const unsigned long long largest = torvane::ObjectStreamFormat::kMaxStreamSize;
  for (int i = 0; i < 4; ++i) head[8 + i] = static_cast<unsigned char>((largest - 16) >> (8 * i));
  for (const unsigned long long length : {largest, largest + 1}) {
    mapping = make(head, length, &data, &mapped);
    ASSERT_NE(mapping, nullptr);
    ObjectStreamParser parser(data, mapped);
    if (length == largest) {
      EXPECT_TRUE(parser.parseHeader()) << parser.getError();
    } else {
      EXPECT_FALSE(parser.parseHeader());
      EXPECT_NE(parser.getError().find("a stream larger than 4,294,959,104 bytes"),
                std::string::npos)
          << parser.getError();
    }
    kesh::FileSystem::unmapFile(mapping);
  }
  std::filesystem::remove_all(pattern);
}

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
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "original");
    const Builder builder = sampleStream(1, 2, 10001, wide);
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
}

}  // namespace
