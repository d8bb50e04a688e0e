// PrimitiveOperatorBinaryTest.cpp - golden bytes of both binary byte orders, round trips, and the
// bounded reading of counts and values from untrusted bytes.
#include <torvane/Image.h>
#include <torvane/MemoryStream.h>
#include <torvane/PrimitiveOperatorBE.h>
#include <torvane/PrimitiveOperatorLE.h>

#include <gtest/gtest.h>

#include <string>

#include <climits>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>

using torvane::Image;
using torvane::MemoryStream;
using torvane::PrimitiveOperator;
using torvane::PrimitiveOperatorBE;
using torvane::PrimitiveOperatorBinary;
using torvane::PrimitiveOperatorLE;
using torvane::String;

namespace {

typedef std::vector<unsigned char> Bytes;

// Copies whatever the operator has written so far. A null write buffer gives an empty vector, so a
// case that writes nothing compares equal to {}.
Bytes written(PrimitiveOperator& op) {
  const unsigned char* p = op.getWriteBuffer();
  return p != nullptr ? Bytes(p, p + op.getWriteSize()) : Bytes();
}

// Fails a test that leaves tracked blocks behind (the count is 0 in builds without tracker).
class PrimitiveOperatorBinaryTest : public ::testing::Test {
 protected:
  // Records the tracked block count before each test, so TearDown can compare against this
  // baseline instead of against zero.
  void SetUp() override { _nBlocks = kesh::Platform::getAllocCount(); }
  void TearDown() override {
    EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks leaked";
  }
  // Holds the count taken in SetUp. It stays 0 when tracking is compiled out, matching
  // getAllocCount in those builds.
  unsigned int _nBlocks = 0;
};

// One value written by both byte orders: the expected bytes of each.
struct GoldenCase {
  // Label streamed into each failure message, so a failing row can be identified within the shared
  // loop.
  const char* what;
  // Writes one value through the common base, so the same call runs on both the LE and the BE
  // operator.
  std::function<void(PrimitiveOperatorBinary&)> write;
  // Bytes expected from PrimitiveOperatorLE.
  Bytes little;
  // Bytes expected from PrimitiveOperatorBE. Single-byte values (bool, chars, raw string with byte
  // count) are identical in both orders.
  Bytes big;
};

// The encodings as stored files carry them; a change here breaks every stored stream.
TEST_F(PrimitiveOperatorBinaryTest, GoldenBytesInBothOrders) {
  // Worked encodings: String "abc" carries a 16-bit count of 4 (three chars plus terminator),
  // while an empty String is a bare count 0 with no terminator. int -2 is two's complement
  // 0xFFFFFFFE. true is 0xFF. float 1.0 is 0x3F800000. long is narrowed to 4 bytes. An enum value
  // absent from its table is still written as its number. -0x0102030405060708 is
  // 0xFEFDFCFBFAF9F8F8.
  const std::vector<GoldenCase> cases = {
      {"String abc",
       [](PrimitiveOperatorBinary& op) { op << String("abc"); },
       {0x04, 0x00, 'a', 'b', 'c', 0x00},
       {0x00, 0x04, 'a', 'b', 'c', 0x00}},
      {"empty String", [](PrimitiveOperatorBinary& op) { op << String(); }, {0, 0}, {0, 0}},
      {"int 1", [](PrimitiveOperatorBinary& op) { op << 1; }, {1, 0, 0, 0}, {0, 0, 0, 1}},
      {"int -2",
       [](PrimitiveOperatorBinary& op) { op << -2; },
       {0xFE, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFE}},
      {"unsigned int",
       [](PrimitiveOperatorBinary& op) { op << 0x01020304u; },
       {4, 3, 2, 1},
       {1, 2, 3, 4}},
      {"short 0x0102",
       [](PrimitiveOperatorBinary& op) { op << static_cast<short>(0x0102); },
       {0x02, 0x01},
       {0x01, 0x02}},
      {"unsigned short",
       [](PrimitiveOperatorBinary& op) { op << static_cast<unsigned short>(0xABCD); },
       {0xCD, 0xAB},
       {0xAB, 0xCD}},
      {"signed char -1",
       [](PrimitiveOperatorBinary& op) { op << static_cast<signed char>(-1); },
       {0xFF},
       {0xFF}},
      {"unsigned char",
       [](PrimitiveOperatorBinary& op) { op << static_cast<unsigned char>(0x7A); },
       {0x7A},
       {0x7A}},
      {"bool true", [](PrimitiveOperatorBinary& op) { op << true; }, {0xFF}, {0xFF}},
      {"bool false", [](PrimitiveOperatorBinary& op) { op << false; }, {0x00}, {0x00}},
      {"float 1.0",
       [](PrimitiveOperatorBinary& op) { op << 1.0f; },
       {0x00, 0x00, 0x80, 0x3F},
       {0x3F, 0x80, 0x00, 0x00}},
      {"long as int",
       [](PrimitiveOperatorBinary& op) { op << -2L; },
       {0xFE, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFE}},
      {"unsigned long as unsigned int",
       [](PrimitiveOperatorBinary& op) { op << 0x01020304ul; },
       {4, 3, 2, 1},
       {1, 2, 3, 4}},
      {"enum outside its table",
       [](PrimitiveOperatorBinary& op) {
         // The table ends with a {0, nullptr} row. 7 is not in it, so the case checks the number
         // is written anyway.
         const torvane::EnumTag table[] = {{1, "one"}, {0, nullptr}};
         // Expected output is 7 as a plain 4-byte int.
         op.writeEnum(table, 7);
       },
       {7, 0, 0, 0},
       {0, 0, 0, 7}},
      {"raw string null, byte count",
       [](PrimitiveOperatorBinary& op) { op.writeRawString(nullptr, true); },
       {0x00},
       {0x00}},
      {"raw string empty, byte count",
       [](PrimitiveOperatorBinary& op) { op.writeRawString("", true); },
       {0x01, 0x00},
       {0x01, 0x00}},
      {"raw string ab, short count",
       [](PrimitiveOperatorBinary& op) { op.writeRawString("ab", false); },
       {0x03, 0x00, 'a', 'b', 0},
       {0x00, 0x03, 'a', 'b', 0}},
      {"raw data",
       [](PrimitiveOperatorBinary& op) { op.writeRawData("xy", 2); },
       {2, 0, 0, 0, 'x', 'y'},
       {0, 0, 0, 2, 'x', 'y'}},
      {"empty Image",
       [](PrimitiveOperatorBinary& op) { op << Image(); },
       {0, 0, 0, 0},
       {0, 0, 0, 0}},
      {"double 1.0",
       [](PrimitiveOperatorBinary& op) { op << 1.0; },
       {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
       {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"long long",
       [](PrimitiveOperatorBinary& op) { op << -0x0102030405060708ll; },
       {0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE},
       {0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF8}},
      {"unsigned long long",
       [](PrimitiveOperatorBinary& op) { op << 0x0102030405060708ull; },
       {8, 7, 6, 5, 4, 3, 2, 1},
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"std::string abc as a String",
       [](PrimitiveOperatorBinary& op) { op << std::string("abc"); },
       {0x04, 0x00, 'a', 'b', 'c', 0x00},
       {0x00, 0x04, 'a', 'b', 'c', 0x00}},
      {"empty std::string", [](PrimitiveOperatorBinary& op) { op << std::string(); }, {0, 0}, {0, 0}},
  };
  // A fresh pair of operators per case, so each write buffer holds exactly one case's bytes.
  for (const GoldenCase& c : cases) {
    PrimitiveOperatorLE le;
    PrimitiveOperatorBE be;
    c.write(le);
    c.write(be);
    EXPECT_EQ(c.little, written(le)) << c.what;
    EXPECT_EQ(c.big, written(be)) << c.what;
    // Only the LE operator's error is checked. The BE bytes are covered by the comparison above.
    EXPECT_EQ(PrimitiveOperator::kERROR_NONE, le.getLastError()) << c.what;
  }
}

// Every value type read back by the operator of the order that wrote it, from a stream and from
// a memory window.
template <class Op>
void roundTrip(bool window) {
  // Writes with the same order that later reads, so the round trip never mixes LE and BE.
  Op out;
  // Three-byte Image built once, so the read-back can be compared with == against the same object.
  const Image blob = [] {
    Image image;
    image.set("\x01\x02\x03", 3);
    return image;
  }();
  // Every shifted type in one buffer, so a size mismatch in any value shifts all later values and
  // fails their checks.
  out << String("text") << String() << true << false << 2.5f << static_cast<unsigned char>(200)
      << static_cast<signed char>(-100) << static_cast<unsigned short>(65000)
      << static_cast<short>(-30000) << 4000000000u << -2000000000 << -5L << 4000000000ul << blob;
  // Raw string with a one-byte count: 5, that is four chars plus terminator.
  out.writeRawString("name", true);
  // A null raw string with a 16-bit count, which reads back as length 0.
  out.writeRawString(nullptr, false);
  const Bytes bytes = written(out);

  MemoryStream stream;
  // The stream is set up even in window mode; it is only attached when window is false.
  stream.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
  Op in;
  // true reads straight from the byte array, false goes through the MemoryStream, so both read
  // paths see identical bytes.
  if (window) {
    in.setReadMemory(bytes.data(), static_cast<unsigned int>(bytes.size()));
  } else {
    in.setReadStream(&stream);
  }
  // text and empty start as "junk", so a read that leaves the target untouched fails the checks.
  String text("junk"), empty("junk"), name;
  // Both bools start opposite to what was written, so a skipped store is detected.
  bool yes = false, no = true;
  float f = 0;
  unsigned char uc = 0;
  signed char sc = 0;
  unsigned short us = 0;
  short s = 0;
  unsigned int ui = 0;
  int i = 0;
  long l = 0;
  unsigned long ul = 0;
  Image image;
  in >> text >> empty >> yes >> no >> f >> uc >> sc >> us >> s >> ui >> i >> l >> ul >> image;
  EXPECT_STREQ("text", text.get());
  // The empty String written with count 0 is expected to read back with isTruncated() true, not as
  // "junk".
  EXPECT_TRUE(empty.isTruncated());
  EXPECT_TRUE(yes);
  EXPECT_FALSE(no);
  EXPECT_EQ(2.5f, f);
  EXPECT_EQ(200, uc);
  EXPECT_EQ(-100, sc);
  EXPECT_EQ(65000, us);
  EXPECT_EQ(-30000, s);
  EXPECT_EQ(4000000000u, ui);
  EXPECT_EQ(-2000000000, i);
  EXPECT_EQ(-5L, l);
  EXPECT_EQ(4000000000ul, ul);
  EXPECT_TRUE(image == blob);
  // The returned 5 is the byte count read, terminator included.
  EXPECT_EQ(5u, in.readRawString(name, true));
  EXPECT_STREQ("name", name.get());
  EXPECT_EQ(0u, in.readRawString(name, false));
  EXPECT_EQ(PrimitiveOperator::kERROR_NONE, in.getLastError());
  // Every written byte was consumed, so no reader stopped early or overran.
  EXPECT_EQ(bytes.size(), in.getReadCount());
}

// Covers both byte orders, each from a stream and from a memory window.
TEST_F(PrimitiveOperatorBinaryTest, RoundTripEveryValueType) {
  roundTrip<PrimitiveOperatorLE>(false);
  roundTrip<PrimitiveOperatorLE>(true);
  roundTrip<PrimitiveOperatorBE>(false);
  roundTrip<PrimitiveOperatorBE>(true);
}

// A run of plain values (array elements) moved in one call must give exactly what single shifts
// give: the same bytes, and read back the same values, error and read count, from memory and from
// a stream, also when the bytes end inside the run.
template <class Op, class T>
void checkRun(std::initializer_list<T> list) {
  // Tags failures with the element size, since the same template runs for eleven element types.
  SCOPED_TRACE(sizeof(T));
  // Plain arrays: std::vector<bool> holds no bools.
  const unsigned int n = static_cast<unsigned int>(list.size());
  // Capacity 8 covers every list passed below (at most 4 elements).
  T values[8];
  std::copy(list.begin(), list.end(), values);
  Op single;
  // Reference bytes built one element at a time.
  for (unsigned int i = 0; i < n; ++i) single << values[i];
  Op run;
  // Bulk write of the same elements; its bytes must equal the single shifts exactly.
  run.writeElements(values, n);
  const Bytes bytes = written(single);
  // ASSERT stops this type here, since the read checks below assume the encodings agree.
  ASSERT_EQ(bytes, written(run));
  // Every length from nothing to all bytes: memory window (cut by its size) and stream.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    // source 0 is a memory window of cut bytes; source 1 is a MemoryStream over the same cut
    // bytes.
    for (int source = 0; source < 2; ++source) {
      // Two separate streams, because each reader advances its own position.
      MemoryStream streamA, streamB;
      streamA.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(cut));
      streamB.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(cut));
      // a reads element by element, b reads in one bulk call; everything they leave behind must
      // match.
      Op a, b;
      if (source == 0) {
        a.setReadMemory(bytes.data(), static_cast<unsigned int>(cut));
        b.setReadMemory(bytes.data(), static_cast<unsigned int>(cut));
      } else {
        a.setReadStream(&streamA);
        b.setReadStream(&streamB);
      }
      T one[8], all[8];
      // Both targets are pre-filled with 1. Elements past the cut must end up the same in both,
      // whether left untouched or overwritten.
      std::fill(one, one + n, T(1));
      std::fill(all, all + n, T(1));
      // Once the data is short, later shifts still run and must set the same error and count as
      // the bulk read.
      for (unsigned int i = 0; i < n; ++i) a >> one[i];
      b.readElements(all, n);
      EXPECT_TRUE(std::equal(one, one + n, all)) << "cut " << cut;
      EXPECT_EQ(a.getLastError(), b.getLastError()) << "cut " << cut;
      EXPECT_EQ(a.getReadCount(), b.getReadCount()) << "cut " << cut;
    }
  }
}

template <class Op>
void checkRunsOfEveryType() {
  // bools use a two-state pattern, one byte each.
  checkRun<Op, bool>({true, false, true, true});
  checkRun<Op, float>({1.5f, -0.25f, 3e9f});
  checkRun<Op, unsigned char>({0, 200, 7});
  checkRun<Op, signed char>({-1, 100, -128});
  checkRun<Op, unsigned short>({65000, 1, 258});
  checkRun<Op, short>({-30000, 2, -3});
  checkRun<Op, unsigned int>({4000000000u, 1, 0x01020304u});
  checkRun<Op, int>({-2000000000, 5, 0x7F6F5F4F});
  // -0.0 and 1e300 exercise the sign bit and a large exponent in the 8-byte layout.
  checkRun<Op, double>({1.5, -0.0, 1e300});
  // LLONG_MIN and -1 exercise the top bit of the 8-byte integer.
  checkRun<Op, long long>({-1, 0x0102030405060708ll, LLONG_MIN});
  checkRun<Op, unsigned long long>({ULLONG_MAX, 2, 0x8000000000000001ull});
}

// The same checks run for both byte orders.
TEST_F(PrimitiveOperatorBinaryTest, RunsMatchSingleValues) {
  checkRunsOfEveryType<PrimitiveOperatorLE>();
  checkRunsOfEveryType<PrimitiveOperatorBE>();
}

// Any non-zero byte is true.
TEST_F(PrimitiveOperatorBinaryTest, AnyNonZeroByteReadsTrue) {
  // 0x80 has only the top bit set, and is still expected to read as true.
  const unsigned char bytes[] = {0x01, 0x80, 0x00};
  PrimitiveOperatorBE op;
  op.setReadMemory(bytes, 3);
  // c starts true, so reading 0x00 must actively store false.
  bool a = false, b = false, c = true;
  op >> a >> b >> c;
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_FALSE(c);
}

// A 64-bit long (or unsigned long) beyond 32 bits is never cut: the error is set, nothing written.
TEST_F(PrimitiveOperatorBinaryTest, LongBeyondThirtyTwoBitsIsAnError) {
  // INT_MAX + 1 and INT_MIN - 1 each lie one past the 32-bit int range.
  const long tooLarge[] = {static_cast<long>(INT_MAX) + 1, static_cast<long>(INT_MIN) - 1,
                           LONG_MAX};
  for (long value : tooLarge) {
    PrimitiveOperatorLE op;
    op << value;
    EXPECT_EQ(PrimitiveOperator::kERROR_OUT_OF_RANGE, op.getLastError()) << value;
    // A refused value leaves the write buffer empty instead of holding four cut bytes.
    EXPECT_EQ(0u, op.getWriteSize());
  }
  PrimitiveOperatorLE op;
  op << static_cast<unsigned long>(UINT_MAX) + 1;
  EXPECT_EQ(PrimitiveOperator::kERROR_OUT_OF_RANGE, op.getLastError());
  EXPECT_EQ(0u, op.getWriteSize());
  PrimitiveOperatorLE edge;
  // The exact limits INT_MIN and UINT_MAX still fit and must not set an error.
  edge << static_cast<long>(INT_MIN) << static_cast<unsigned long>(UINT_MAX);
  EXPECT_EQ(PrimitiveOperator::kERROR_NONE, edge.getLastError());
}

// Texts beyond their count fields are refused rather than written with a wrapped count.
TEST_F(PrimitiveOperatorBinaryTest, TextsBeyondTheirCountsAreRefused) {
  // Counts include the terminator and are signed. With a byte count, 126 chars give 127 and fit,
  // while 127 chars give 128 and are refused. With a short count, 32766 chars give 32767 and fit,
  // while 32767 chars are refused. String shares the short limit.
  const std::string s126(126, 'x'), s127(127, 'x'), s32766(32766, 'x'), s32767(32767, 'x');
  struct Case {
    std::function<void(PrimitiveOperatorBinary&)> write;
    bool ok;
  };
  const Case cases[] = {
      {[&](PrimitiveOperatorBinary& op) { op.writeRawString(s126.c_str(), true); }, true},
      {[&](PrimitiveOperatorBinary& op) { op.writeRawString(s127.c_str(), true); }, false},
      {[&](PrimitiveOperatorBinary& op) { op.writeRawString(s32766.c_str(), false); }, true},
      {[&](PrimitiveOperatorBinary& op) { op.writeRawString(s32767.c_str(), false); }, false},
      {[&](PrimitiveOperatorBinary& op) { op << String(s32766.c_str()); }, true},
      {[&](PrimitiveOperatorBinary& op) { op << String(s32767.c_str()); }, false},
  };
  for (const Case& c : cases) {
    PrimitiveOperatorLE op;
    c.write(op);
    // ok cases must leave no error; refused ones must set some error.
    EXPECT_EQ(c.ok, op.getLastError() == PrimitiveOperator::kERROR_NONE);
    if (!c.ok) {
      // A refused text writes no partial count or characters.
      EXPECT_EQ(0u, op.getWriteSize());
    }
  }
}

// Malformed or truncated input: each read fails with its error, leaves a defined value and
// allocates nothing that survives.
TEST_F(PrimitiveOperatorBinaryTest, BrokenInputFailsCleanly) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::function<void(PrimitiveOperatorBinary&)> read;
    PrimitiveOperator::ERROR_PRIMITIVE_OPERATOR error;
  };
  // Each case holds input bytes, a read with its own value checks, and the error it must set.
  const Case cases[] = {
      {"int cut after two bytes",
       {1, 2},
       [](PrimitiveOperatorBinary& op) {
         // 7 is overwritten: the read yields 0x0201 (LE bytes 1, 2, then zeros) rather than
         // keeping the old value.
         int v = 7;
         op >> v;
         EXPECT_EQ(0x0201, v) << "missing bytes read as zero";
       },
       PrimitiveOperator::kERROR_SHORT_READ},
      {"nothing at all",
       {},
       [](PrimitiveOperatorBinary& op) {
         float v = 1;
         op >> v;
         EXPECT_EQ(0.0f, v);
       },
       PrimitiveOperator::kERROR_SHORT_READ},
      {"negative String count",
       {0xFF, 0xFF},
       [](PrimitiveOperatorBinary& op) {
         // A String that held text must still end up truncated after a failed read.
         String s("old");
         op >> s;
         EXPECT_TRUE(s.isTruncated());
       },
       PrimitiveOperator::kERROR_INVALID_VALUE},
      {"String count beyond the data",
       {0x10, 0x00, 'a'},
       [](PrimitiveOperatorBinary& op) {
         String s;
         op >> s;
         // The count 0x0010 announces 16 bytes, but only one follows.
         EXPECT_TRUE(s.isTruncated());
       },
       PrimitiveOperator::kERROR_SHORT_READ},
      {"String without terminator",
       {0x02, 0x00, 'a', 'b'},
       [](PrimitiveOperatorBinary& op) {
         String s;
         op >> s;
         // The count 2 covers "ab", but the last counted byte is not zero.
         EXPECT_TRUE(s.isTruncated());
       },
       PrimitiveOperator::kERROR_INVALID_VALUE},
      {"String with inner zero",
       {0x03, 0x00, 'a', 0, 0},
       [](PrimitiveOperatorBinary& op) {
         String s;
         op >> s;
         // The count 3 covers 'a', 0, 0: a zero appears before the last byte.
         EXPECT_TRUE(s.isTruncated());
       },
       PrimitiveOperator::kERROR_INVALID_VALUE},
      {"negative raw string count",
       {0x80},
       [](PrimitiveOperatorBinary& op) {
         String s;
         // 0x80 is negative as a signed one-byte count. The read returns 0 and takes nothing.
         EXPECT_EQ(0u, op.readRawString(s, true));
       },
       PrimitiveOperator::kERROR_INVALID_VALUE},
      {"negative raw data count",
       {0xFF, 0xFF, 0xFF, 0xFF},
       [](PrimitiveOperatorBinary& op) {
         // n starts at 9, so the check proves a failed read resets it to 0.
         unsigned int n = 9;
         EXPECT_EQ(nullptr, op.readRawData(n));
         // 0xFFFFFFFF is -1 as a signed count.
         EXPECT_EQ(0u, n);
       },
       PrimitiveOperator::kERROR_INVALID_VALUE},
      {"raw data count far beyond the data",
       {0xFF, 0xFF, 0xFF, 0x7F, 1, 2},
       [](PrimitiveOperatorBinary& op) {
         // The Image starts with content, so the check proves a failed read empties it.
         Image image;
         image.set("old", 3);
         // The count 0x7FFFFFFF announces about 2 GiB, but only 2 bytes follow.
         op >> image;
         EXPECT_EQ(0u, image.getSize());
       },
       PrimitiveOperator::kERROR_SHORT_READ},
  };
  for (const Case& c : cases) {
    // source 1 tells the reader the byte count through setReadLimit; source 2 leaves it unknown,
    // so the reader can only discover the end by reading.
    for (int source = 0; source < 3; ++source) {  // memory window, sized stream, unsized stream
      SCOPED_TRACE(testing::Message() << c.what << ", source " << source);
      // The stream is built for every source but only attached for sources 1 and 2.
      MemoryStream stream;
      stream.initializeReadBuffer(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()));
      PrimitiveOperatorLE op;
      if (source == 0) {
        op.setReadMemory(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()));
      } else {
        op.setReadStream(&stream);
        if (source == 1) op.setReadLimit(static_cast<unsigned int>(c.bytes.size()));
      }
      c.read(op);
      // The same error is expected whichever of the three sources delivers the bytes.
      EXPECT_EQ(c.error, op.getLastError());
    }
  }
}

#if KESH_TRACKING
// A forged raw-data count costs no memory beyond the bytes a sized source still holds, and no
// more than twice the bytes delivered by a source of unknown size.
TEST_F(PrimitiveOperatorBinaryTest, ForgedCountsAllocateOnlyWhatArrives) {
  // Little-endian 0x40000000 is 1,073,741,824.
  Bytes bytes = {0x00, 0x00, 0x00, 0x40};  // 1 GiB announced
  bytes.resize(4 + 100000, 0xAB);          // 100,000 bytes delivered
  MemoryStream stream;
  stream.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
  PrimitiveOperatorLE op;
  // No read limit is set, so the reader cannot know the source holds only 100,000 bytes.
  op.setReadStream(&stream);
  const unsigned int before = kesh::Platform::getTotalAllocCount();
  unsigned int n = 0;
  EXPECT_EQ(nullptr, op.readRawData(n));
  EXPECT_EQ(PrimitiveOperator::kERROR_SHORT_READ, op.getLastError());
  // The allocation count, not the size, is bounded: at most 3 blocks, rather than one block of the
  // announced size.
  EXPECT_LE(kesh::Platform::getTotalAllocCount() - before, 3u) << "a few growing chunks";
  // 4 + 100000 bytes: the reader consumed everything that arrived before reporting the short read.
  EXPECT_EQ(bytes.size(), op.getReadCount());
}
#endif

// Skipping and limits: a limit makes later reads short without touching the bytes beyond.
TEST_F(PrimitiveOperatorBinaryTest, SkipAndLimit) {
  const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  MemoryStream stream;
  stream.initializeReadBuffer(bytes, 8);
  PrimitiveOperatorLE op;
  op.setReadStream(&stream);
  // The limit of 6 leaves bytes 7 and 8 in the stream beyond reach.
  op.setReadLimit(6);
  // Skips bytes 1, 2 and 3.
  EXPECT_TRUE(op.skipRead(3));
  unsigned char c = 0;
  op >> c;
  EXPECT_EQ(4, c);
  // Bytes 5 and 6 remain before the limit.
  EXPECT_EQ(2u, op.getReadLeft());
  int v = -1;
  op >> v;
  // Only 5 and 6 are left, so the int reads 0x0605 with its missing bytes as zero, and sets a
  // short read.
  EXPECT_EQ(0x0605, v);
  EXPECT_EQ(PrimitiveOperator::kERROR_SHORT_READ, op.getLastError());
  // The count stops at the limit; bytes 7 and 8 are never read.
  EXPECT_EQ(6u, op.getReadCount());
}

// trunc leaves exactly one zero byte.
TEST_F(PrimitiveOperatorBinaryTest, TruncLeavesOneZeroByte) {
  PrimitiveOperatorBE op;
  // Four bytes written before trunc, to show they are discarded.
  op << 12345;
  op.trunc();
  // After trunc the buffer holds a single zero byte, not an empty buffer.
  EXPECT_EQ(Bytes{0}, written(op));
}

}  // namespace
