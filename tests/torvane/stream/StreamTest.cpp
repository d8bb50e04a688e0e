// StreamTest.cpp - the entry points of Stream: the pending byte of unGet and peek, flush.
#include <torvane/MemoryStream.h>

#include <gtest/gtest.h>

#include "torvane/StreamTestSupport.h"

using torvane::MemoryStream;
using torvane::Stream;
using torvane_test::Bytes;

namespace {

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { _stream.initializeReadBuffer(_data, sizeof(_data)); }
  const unsigned char _data[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  MemoryStream _stream;
};

TEST_F(StreamTest, StartsUnopened) {
  MemoryStream stream;
  EXPECT_EQ(Stream::kNO_MODE, stream.getStreamMode());
  EXPECT_EQ(Stream::kIDLE, stream.getStreamState());
  EXPECT_FALSE(stream.isAvailable());
  EXPECT_TRUE(stream.isTerminated());
  EXPECT_EQ(0u, stream.getStreamSize());
}

// The pushed-back byte comes first and counts in the result.
TEST_F(StreamTest, ReadDeliversPendingByteFirst) {
  _stream.unGet(0x41);
  unsigned char buffer[4] = {};
  EXPECT_EQ(4u, _stream.read(buffer, 4));
  EXPECT_EQ(Bytes({0x41, 'a', 'b', 'c'}), Bytes(buffer, buffer + 4));
  EXPECT_EQ(3u, _stream.read(buffer, 4));
  EXPECT_EQ(Bytes({'d', 'e', 'f'}), Bytes(buffer, buffer + 3));
  // A pending byte at the end is still delivered, alone.
  _stream.unGet('z');
  EXPECT_EQ(1u, _stream.read(buffer, 4));
  EXPECT_EQ('z', buffer[0]);
  EXPECT_EQ(0u, _stream.read(buffer, 4));
}

// A read of 0 bytes has nowhere to put the pending byte: it keeps it.
TEST_F(StreamTest, ReadOfNothingKeepsPendingByte) {
  _stream.unGet('q');
  unsigned char buffer[2] = {};
  EXPECT_EQ(0u, _stream.read(buffer, 0));
  EXPECT_EQ(2u, _stream.read(buffer, 2));
  EXPECT_EQ(Bytes({'q', 'a'}), Bytes(buffer, buffer + 2));
}

TEST_F(StreamTest, UnGetReplacesAndFlushDiscards) {
  _stream.unGet('x');
  _stream.unGet('y');
  unsigned char c = 0;
  EXPECT_EQ(1u, _stream.read(&c, 1));
  EXPECT_EQ('y', c);
  _stream.unGet('x');
  _stream.flush();
  EXPECT_EQ(1u, _stream.read(&c, 1));
  EXPECT_EQ('a', c);
}

// peek must neither lose a pushed-back byte nor invent a byte at the end of the data.
TEST_F(StreamTest, PeekNeitherLosesNorInventsBytes) {
  EXPECT_EQ('a', _stream.peek());
  EXPECT_EQ('a', _stream.peek());
  _stream.unGet('u');
  EXPECT_EQ('u', _stream.peek());
  unsigned char buffer[8] = {};
  EXPECT_EQ(6u, _stream.read(buffer, 8));
  EXPECT_EQ(Bytes({'u', 'b', 'c', 'd', 'e', 'f'}), Bytes(buffer, buffer + 6));
  EXPECT_EQ(0, _stream.peek());
  EXPECT_EQ(0u, _stream.read(buffer, 8));
}

// A stream holding a peeked byte has not ended, even when its source has.
TEST_F(StreamTest, PendingByteKeepsStreamOpen) {
  unsigned char buffer[5];
  EXPECT_EQ(5u, _stream.read(buffer, 5));
  EXPECT_EQ('f', _stream.peek());
  EXPECT_FALSE(_stream.isTerminated());
  EXPECT_EQ(1u, _stream.read(buffer, 5));
  EXPECT_TRUE(_stream.isTerminated());
}

}  // namespace
