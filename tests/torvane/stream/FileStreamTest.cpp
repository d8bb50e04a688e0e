// FileStreamTest.cpp - FileStream: opening, reading, writing and the end of a file.
#include <torvane/FileStream.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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
    // mkstemp replaces the six X's in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/FileStreamTestXXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    // Only the name is kept; the descriptor is closed so that each test opens the empty file by
    // path through FileStream.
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
  // The buffer is larger than the 5000 bytes written, so the read shows it stops at the end of the
  // file and returns the count actually read.
  Bytes back(6000);
  EXPECT_EQ(5000u, stream.read(back.data(), 6000));
  // Trimmed to the bytes read, so the comparison ignores the unused tail of the buffer.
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

// A regular file can be written over and cut back; a device, a named pipe and a file read
// cannot, so that a writer hands those its output in one piece.
TEST_F(FileStreamTest, RewriteAndCutOnlyOnARegularFile) {
  {
    FileStream stream;
    ASSERT_TRUE(stream.open(_path.c_str(), Stream::kWRITE));
    ASSERT_TRUE(stream.canRewrite());
    const std::string text = "0123456789";
    stream.write(reinterpret_cast<const unsigned char*>(text.data()), 10);
    unsigned long long at = 0;
    ASSERT_TRUE(stream.getWritePosition(at));
    EXPECT_EQ(10u, at);
    // Replaces "23" at offset 2, giving "0123456789" → "01ab456789"; a rewrite at 9 with 2 bytes
    // would reach offset 11, beyond the size of 10, and is refused.
    EXPECT_TRUE(stream.rewrite(2, reinterpret_cast<const unsigned char*>("ab"), 2));
    EXPECT_FALSE(stream.rewrite(9, reinterpret_cast<const unsigned char*>("xy"), 2))
        << "past the end";
    // Cutting to 6 leaves "01ab45"; the following write appends, so the file ends as "01ab45Z", 7
    // bytes.
    ASSERT_TRUE(stream.cutTo(6));
    EXPECT_EQ(Stream::kREADY, stream.getStreamState());
    stream.write(reinterpret_cast<const unsigned char*>("Z"), 1);
  }
  FileStream reader;
  ASSERT_TRUE(reader.open(_path.c_str(), Stream::kREAD));
  // The same regular file opened for reading still reports no rewrite.
  EXPECT_FALSE(reader.canRewrite());
  unsigned char back[16] = {};
  // The 16-byte buffer is larger than the file, so the count of 7 is the file's whole length.
  EXPECT_EQ(7u, reader.read(back, sizeof(back)));
  EXPECT_EQ("01ab45Z", std::string(reinterpret_cast<const char*>(back), 7));

  FileStream device;
  ASSERT_TRUE(device.open("/dev/null", Stream::kWRITE));
  EXPECT_FALSE(device.canRewrite());
  const std::string fifo = _path + ".fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  FileStream pipe;
  // A reader, so that opening the pipe to write does not wait.
  const int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // The O_NONBLOCK reader opened above makes this write-mode open of the pipe return at once.
  ASSERT_TRUE(pipe.open(fifo.c_str(), Stream::kWRITE));
  EXPECT_FALSE(pipe.canRewrite());
  pipe.close();
  ::close(keep);
  std::remove(fifo.c_str());
}

TEST_F(FileStreamTest, FailedOpens) {
  FileStream stream;
  // The directory does not exist, so the open fails and leaves the stream in kFAILED.
  EXPECT_FALSE(stream.open("/nonexistent/dir/file", Stream::kREAD));
  EXPECT_EQ(Stream::kFAILED, stream.getStreamState());
  EXPECT_FALSE(stream.isAvailable());
  // A failed stream counts as ended: reads return 0 and its size is 0.
  EXPECT_TRUE(stream.isTerminated());
  unsigned char c = 0;
  EXPECT_EQ(0u, stream.read(&c, 1));
  EXPECT_EQ(0u, stream.getStreamSize());

  // kNO_MODE is refused even for an existing file, and the mode stays kNO_MODE.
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
  // The parentheses are escaped because EXPECT_DEATH treats the text as a regular expression.
  EXPECT_DEATH(stream.write(&c, 1), "getStreamMode\\(\\) == kWRITE");
}
#endif

}  // namespace
