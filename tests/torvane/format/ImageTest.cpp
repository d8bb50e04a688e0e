// ImageTest.cpp - ownership of an Image's block and its raw-data encoding.
#include <torvane/Image.h>
#include <torvane/PrimitiveOperatorLE.h>

#include <gtest/gtest.h>

#include <utility>

using torvane::Image;
using torvane::PrimitiveOperator;
using torvane::PrimitiveOperatorLE;

namespace {

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { _nBlocks = kesh::Platform::getAllocCount(); }
  void TearDown() override {
    EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks leaked";
  }
  unsigned int _nBlocks = 0;
};

// Copies own their blocks, moves hand them over, the destructor releases them.
TEST_F(ImageTest, CopyAndMoveOwnTheirBlocks) {
  Image a;
  a.set("abcdef", 6);
  Image b(a);
  EXPECT_NE(a.getData(), b.getData());
  EXPECT_TRUE(a == b);
  Image c(std::move(b));
  EXPECT_EQ(0u, b.getSize());
  EXPECT_EQ(nullptr, b.getData());
  b = c;
  c = std::move(a);
  EXPECT_TRUE(b == c);
  a.set(nullptr, 0);
  EXPECT_EQ(nullptr, a.getData());
  c = c;
  EXPECT_EQ(6u, c.getSize());
}

// Reading replaces the old block (an image holding 100 bytes releases them); a stored count of 0
// leaves the image empty.
TEST_F(ImageTest, ReadingReplacesTheBlock) {
  Image big;
  unsigned char hundred[100] = {};
  big.set(hundred, 100);
  PrimitiveOperatorLE out;
  Image small;
  small.set("xyz", 3);
  out << small << Image();
  PrimitiveOperatorLE in;
  in.setReadMemory(out.getWriteBuffer(), out.getWriteSize());
  in >> big;
  EXPECT_TRUE(big == small);
  in >> big;
  EXPECT_EQ(0u, big.getSize());
  EXPECT_EQ(nullptr, big.getData());
  EXPECT_EQ(PrimitiveOperator::kERROR_NONE, in.getLastError());
}

}  // namespace
