// MemoryStreamTest.cpp - MemoryStream: reading a caller's buffer, writing into an owned one.
#include <torvane/MemoryStream.h>

#include <gtest/gtest.h>

#include "torvane/StreamTestSupport.h"

using torvane::MemoryStream;
using torvane::Stream;
using torvane_test::Bytes;

namespace {

TEST(MemoryStreamTest, ReadStopsAtTheEnd) {
  const Bytes data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemoryStream stream;
  stream.initializeReadBuffer(data.data(), 10);
  EXPECT_EQ(Stream::kREAD, stream.getStreamMode());
  EXPECT_EQ(Stream::kREADY, stream.getStreamState());
  EXPECT_TRUE(stream.isAvailable());
  stream.setPos(8);
  unsigned char buffer[5] = {};
  EXPECT_FALSE(stream.isTerminated());
  EXPECT_EQ(2u, stream.read(buffer, 5));
  EXPECT_EQ(Bytes({8, 9}), Bytes(buffer, buffer + 2));
  EXPECT_TRUE(stream.isTerminated());
  EXPECT_EQ(0u, stream.read(buffer, 5));
  EXPECT_EQ(10u, stream.getPos());
}

// A position set beyond the size must not read past the caller's buffer.
TEST(MemoryStreamTest, PositionBeyondSizeReadsNothing) {
  const Bytes data = {1, 2, 3};
  MemoryStream stream;
  stream.initializeReadBuffer(data.data(), 3);
  stream.setPos(1000);
  unsigned char buffer[4] = {};
  EXPECT_EQ(0u, stream.read(buffer, 4));
  EXPECT_TRUE(stream.isTerminated());
  stream.setPos(1);
  EXPECT_EQ(2u, stream.read(buffer, 4));
}

// The read window is what the next reads return: none while a byte is pending (the read returns
// it first), at the end, or for a writing stream; consuming it moves the position.
TEST(MemoryStreamTest, ReadWindowIsWhatTheNextReadsReturn) {
  const Bytes data = {1, 2, 3, 4};
  MemoryStream stream;
  unsigned int size = 99;
  EXPECT_EQ(nullptr, stream.getReadWindow(size));
  EXPECT_EQ(0u, size);
  stream.initializeReadBuffer(data.data(), 4);
  stream.setPos(1);
  EXPECT_EQ(data.data() + 1, stream.getReadWindow(size));
  EXPECT_EQ(3u, size);
  EXPECT_EQ(2, stream.peek());
  EXPECT_EQ(nullptr, stream.getReadWindow(size));
  EXPECT_EQ(0u, size);
  unsigned char c = 0;
  EXPECT_EQ(1u, stream.read(&c, 1));
  EXPECT_EQ(2, c);
  EXPECT_EQ(data.data() + 2, stream.getReadWindow(size));
  EXPECT_EQ(2u, size);
  stream.setPos(stream.getPos() + size);
  EXPECT_EQ(nullptr, stream.getReadWindow(size));
  EXPECT_EQ(0u, stream.read(&c, 1));
  stream.initializeWriteBuffer(0);
  EXPECT_EQ(nullptr, stream.getReadWindow(size));
}

// Adopted bytes are appended as written ones: the block itself when nothing was written yet.
TEST(MemoryStreamTest, AdoptedBytesAppendAsWritten) {
  MemoryStream stream;
  stream.initializeWriteBuffer(0);
  torvane::Extensible<unsigned char, 64> bytes;
  bytes.append(reinterpret_cast<const unsigned char*>("abc"), 3);
  const unsigned char* block = bytes.getPtr(0);
  stream.adoptWrite(bytes);
  EXPECT_EQ(0u, bytes.getSize());
  EXPECT_EQ(block, stream.getWriteBuffer());
  bytes.append(reinterpret_cast<const unsigned char*>("de"), 2);
  stream.adoptWrite(bytes);
  EXPECT_EQ(0u, bytes.getSize());
  const unsigned char f = 'f';
  EXPECT_EQ(1u, stream.write(&f, 1));
  ASSERT_EQ(6u, stream.getWriteSize());
  EXPECT_EQ(Bytes({'a', 'b', 'c', 'd', 'e', 'f'}),
            Bytes(stream.getWriteBuffer(), stream.getWriteBuffer() + 6));
}

TEST(MemoryStreamTest, WritesAppendInOrder) {
  MemoryStream stream;
  stream.initializeWriteBuffer(100);
  EXPECT_EQ(nullptr, stream.getWriteBuffer());
  EXPECT_FALSE(stream.isTerminated());  // a writing stream never ends
  const Bytes data = torvane_test::randomBytes(300, 3);
  for (size_t done = 0; done < data.size(); done += 100) {
    EXPECT_EQ(100u, stream.write(data.data() + done, 100));
  }
  ASSERT_EQ(300u, stream.getWriteSize());
  EXPECT_EQ(data, Bytes(stream.getWriteBuffer(), stream.getWriteBuffer() + 300));
  // Initializing again empties the buffer.
  stream.initializeWriteBuffer(0);
  EXPECT_EQ(0u, stream.getWriteSize());
  EXPECT_EQ(nullptr, stream.getWriteBuffer());
}

// A stream that read before can be turned into a writing one.
TEST(MemoryStreamTest, ReadingStreamCanBeReinitializedForWriting) {
  const Bytes data = {7, 8};
  MemoryStream stream;
  stream.initializeReadBuffer(data.data(), 2);
  stream.initializeWriteBuffer(4);
  EXPECT_EQ(Stream::kWRITE, stream.getStreamMode());
  EXPECT_EQ(1u, stream.write(data.data(), 1));
  ASSERT_NE(nullptr, stream.getWriteBuffer());
  EXPECT_EQ(7, stream.getWriteBuffer()[0]);
}

#if KESH_DEBUG
TEST(MemoryStreamDeathTest, WriteBufferOfReadingStreamAsserts) {
  const Bytes data = {1};
  MemoryStream stream;
  stream.initializeReadBuffer(data.data(), 1);
  EXPECT_DEATH(stream.getWriteBuffer(), "_pReadBuffer == 0");
}
#endif

}  // namespace
