// PlatformServicesTest.cpp - file size, the vector block copy and the high-resolution clock.
#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "keshbase/PlatformTestSupport.h"

using kesh::Platform;

namespace {

TEST(PlatformServicesTest, GetFileSize) {
  const std::string dir = kesh_test::format("/tmp/kesh_files_%d", static_cast<int>(getpid()));
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string empty = dir + "/empty", five = dir + "/five";
  FILE* file = fopen(empty.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fclose(file);
  file = fopen(five.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite("12345", 1, 5, file);
  fclose(file);

  // A named pipe without a writer: no size, and the query must not wait for a writer.
  const std::string pipe = dir + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

  struct Case {
    std::string path;
    unsigned int size;
  } cases[] = {{dir + "/missing", 0}, {empty, 0}, {five, 5}, {dir, 0}, {pipe, 0}};
  for (const Case& c : cases) EXPECT_EQ(Platform::getFileSize(c.path.c_str()), c.size) << c.path;

  remove(empty.c_str());
  remove(five.c_str());
  remove(pipe.c_str());
  rmdir(dir.c_str());
}

// Copies n bytes from src + srcOffset to a 16-byte aligned address + dstOffset: true when
// exactly n bytes arrive, the result is the destination and the guard bytes around it keep
// their value.
bool copiesExactly(unsigned int n, size_t dstOffset, size_t srcOffset) {
  const size_t kGuard = 64;
  const unsigned char kGuardByte = 0xC3;
  std::vector<unsigned char> source(n + 32);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7 + n);
  std::vector<unsigned char> target(n + 2 * kGuard + 16, kGuardByte);
  unsigned char* base = target.data() + kGuard;
  base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
  unsigned char* dst = base + dstOffset;
  const unsigned char* src = source.data() + srcOffset;

  if (Platform::fastMemCopy(dst, src, n) != dst) return false;
  for (size_t i = 0; i < target.size(); ++i) {
    const unsigned char* at = target.data() + i;
    const unsigned char want = (at >= dst && at < dst + n) ? src[at - dst] : kGuardByte;
    if (target[i] != want) return false;
  }
  return true;
}

// Every size around the 16-byte blocks and 4-byte words, to aligned and unaligned destinations
// from aligned and unaligned sources.
TEST(PlatformServicesTest, FastMemCopyCopiesExactlyNBytes) {
  for (unsigned int n : {0u, 1u, 3u, 4u, 5u, 15u, 16u, 17u, 31u, 32u, 35u, 63u, 64u, 65u, 100u, 4099u}) {
    for (size_t dstOffset : {0u, 1u, 3u, 4u, 8u, 15u}) {
      for (size_t srcOffset : {0u, 5u}) {
        EXPECT_TRUE(copiesExactly(n, dstOffset, srcOffset))
            << "n=" << n << " dst+" << dstOffset << " src+" << srcOffset;
      }
    }
  }
}

// Copies just below and from the size on which the cache-bypassing stores take over.
TEST(PlatformServicesTest, FastMemCopyOfLargeBlocks) {
  for (unsigned int n : {Platform::kLargeCopy - 16, Platform::kLargeCopy + 35}) {
    for (size_t dstOffset : {0u, 1u}) {
      EXPECT_TRUE(copiesExactly(n, dstOffset, 5)) << "n=" << n << " dst+" << dstOffset;
    }
  }
}

TEST(PlatformServicesTest, MemcpyIsTheBlockCopy) {
  char source[40] = "the kit copies with its own block copy";
  char target[40] = {};
  EXPECT_EQ(Platform::memcpy(target, source, sizeof(source)), target);
  EXPECT_STREQ(target, source);
}

// A sanity check of the unit, not a measurement: 20 ms of sleep advance the microsecond clock by
// at least 15000.
TEST(PlatformServicesTest, HighPrecisionClockCountsMicroseconds) {
  const unsigned int before = Platform::getTimeHighPrec();
  Platform::sleep(20);
  const unsigned int elapsed = Platform::getTimeHighPrec() - before;  // wraps like the clock
  EXPECT_GE(elapsed, 15000u);
}

}  // namespace
