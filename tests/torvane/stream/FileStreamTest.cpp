// FileStreamTest.cpp - FileStream: opening, reading, writing and the end of a file.
#include <torvane/FileStream.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "torvane/StreamTestSupport.h"

using torvane::FileStream;
using torvane::Stream;
using torvane_test::Bytes;

namespace {

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/FileStreamTestXXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    _path = pattern;
  }
  void TearDown() override { std::remove(_path.c_str()); }
  std::string _path;
};

TEST_F(FileStreamTest, WritesAndReadsBack) {
  const Bytes data = torvane_test::randomBytes(5000, 5);
  {
    FileStream stream;
    ASSERT_TRUE(stream.open(_path.c_str(), Stream::kWRITE));
    EXPECT_EQ(Stream::kWRITE, stream.getStreamMode());
    EXPECT_EQ(5000u, stream.write(data.data(), 5000));
  }
  FileStream stream;
  ASSERT_TRUE(stream.open(_path.c_str(), Stream::kREAD));
  EXPECT_EQ(5000u, stream.getStreamSize());
  Bytes back(6000);
  EXPECT_EQ(5000u, stream.read(back.data(), 6000));
  back.resize(5000);
  EXPECT_EQ(data, back);
  EXPECT_TRUE(stream.isTerminated());
  stream.close();
  EXPECT_EQ(Stream::kNO_MODE, stream.getStreamMode());
  EXPECT_EQ(Stream::kIDLE, stream.getStreamState());
  EXPECT_EQ(5000u, stream.getStreamSize());  // kept after close
}

// feof is only set by a read that hits the end.
TEST_F(FileStreamTest, EmptyFileEndsAfterFirstRead) {
  FileStream stream;
  ASSERT_TRUE(stream.open(_path.c_str(), Stream::kREAD));
  EXPECT_FALSE(stream.isTerminated());
  unsigned char c;
  EXPECT_EQ(0u, stream.read(&c, 1));
  EXPECT_TRUE(stream.isTerminated());
}

TEST_F(FileStreamTest, FailedOpens) {
  FileStream stream;
  EXPECT_FALSE(stream.open("/nonexistent/dir/file", Stream::kREAD));
  EXPECT_EQ(Stream::kFAILED, stream.getStreamState());
  EXPECT_FALSE(stream.isAvailable());
  EXPECT_TRUE(stream.isTerminated());
  unsigned char c = 0;
  EXPECT_EQ(0u, stream.read(&c, 1));
  EXPECT_EQ(0u, stream.getStreamSize());

  EXPECT_FALSE(stream.open(_path.c_str(), Stream::kNO_MODE));
  EXPECT_EQ(Stream::kNO_MODE, stream.getStreamMode());
  EXPECT_EQ(Stream::kFAILED, stream.getStreamState());
}

#if KESH_DEBUG
using FileStreamDeathTest = FileStreamTest;
TEST_F(FileStreamDeathTest, WrongDirectionAsserts) {
  FileStream stream;
  ASSERT_TRUE(stream.open(_path.c_str(), Stream::kREAD));
  const unsigned char c = 0;
  EXPECT_DEATH(stream.write(&c, 1), "getStreamMode\\(\\) == kWRITE");
}
#endif

}  // namespace
