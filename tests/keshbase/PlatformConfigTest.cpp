// PlatformConfigTest.cpp - kesh::PlatformConfig and the KESH_PLATFORM_CONFIG override.
//
// Only the first PlatformConfig constructed in a process reads the environment, so every case
// runs in a child process of its own: the child sets the variable, constructs two records,
// compares them and the memory-log settings with the expectation and exits with 0 on a match.
// The file therefore never constructs a PlatformConfig outside those children.
#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using kesh::Platform;
using kesh::PlatformConfig;

namespace {

struct ConfigCase {
  const char* name;
  bool set;  // false: the variable is absent
  std::string value;
  unsigned fence, allocFill, freeFill;
  bool memLog;
  unsigned lowest, highest;
};

const unsigned kDefaultFence = 0xDD, kDefaultAlloc = 0x55, kDefaultFree = 0x99;

bool sameBytes(const PlatformConfig& config, unsigned fence, unsigned allocFill, unsigned freeFill) {
  return config.memoryTracking && config.fenceByte == fence && config.allocFillByte == allocFill &&
         config.freeFillByte == freeFill;
}

// Runs in the child: exits 0 when the first record and the memory-log settings match the case
// and a second record holds the plain defaults.
void checkInFreshProcess(const ConfigCase& c) {
  if (c.set) {
    setenv("KESH_PLATFORM_CONFIG", c.value.c_str(), 1);
  } else {
    unsetenv("KESH_PLATFORM_CONFIG");
  }
  PlatformConfig first;
  PlatformConfig second;
  unsigned short lowest = 0, highest = 0;
  Platform::getMemoryLogRange(lowest, highest);
  const bool memLog = Platform::isMemoryLogEnabled();

#if KESH_TRACKING
  const ConfigCase& want = c;
#else
  // The plain release build never reads the environment and has no memory log.
  const ConfigCase want = {c.name, c.set, c.value, kDefaultFence, kDefaultAlloc, kDefaultFree, false, 0, 0xFFFF};
#endif
  bool ok = sameBytes(first, want.fence, want.allocFill, want.freeFill) &&
            sameBytes(second, kDefaultFence, kDefaultAlloc, kDefaultFree) && memLog == want.memLog &&
            lowest == want.lowest && highest == want.highest;
  if (!ok) {
    fprintf(stderr, "first %d,%02X,%02X,%02X second %d,%02X,%02X,%02X memlog %d %04X-%04X\n",
            first.memoryTracking, first.fenceByte, first.allocFillByte, first.freeFillByte,
            second.memoryTracking, second.fenceByte, second.allocFillByte, second.freeFillByte, memLog,
            lowest, highest);
  }
  fflush(stderr);
  _exit(ok ? 0 : 1);
}

std::vector<ConfigCase> configCases() {
  // 600 characters holding "memlog=10": too long for the byte fields, still searched for memlog.
  std::string long600 = "12,34,56,";
  long600 += std::string(600 - long600.size() - 10, 'x') + ",memlog=10";
  // 511 characters are still tokenised, 512 are not.
  const std::string len511 = "42," + std::string(508, 'f');
  const std::string len512 = "42," + std::string(509, 'f');
  const std::string huge = "10,20,30," + std::string(100000, 'x') + "memlog=1-2";

  return {
      // name, set, value, fence, alloc, free, memlog, lowest, highest
      {"unset", false, "", 0xDD, 0x55, 0x99, false, 0x0000, 0xFFFF},
      {"empty", true, "", 0xDD, 0x55, 0x99, false, 0x0000, 0xFFFF},
      {"all three", true, "fd,00,ee", 0xFD, 0x00, 0xEE, false, 0x0000, 0xFFFF},
      {"empty field skipped", true, "dd,,99", 0xDD, 0x99, 0x99, false, 0x0000, 0xFFFF},
      {"low byte kept", true, "1ff,2,3", 0xFF, 0x02, 0x03, false, 0x0000, 0xFFFF},
      {"blanks, 0x, extra tokens", true, "0x1f, 0X2e,\t3d,4,5", 0x1F, 0x2E, 0x3D, false, 0x0000, 0xFFFF},
      {"no comma", true, "abc", 0xBC, 0x55, 0x99, false, 0x0000, 0xFFFF},
      {"only commas", true, ",,,,,,,", 0xDD, 0x55, 0x99, false, 0x0000, 0xFFFF},
      {"garbage tokens", true, "garbage,zz,!!", 0x00, 0x00, 0x00, false, 0x0000, 0xFFFF},
      {"saturated number", true, std::string(64, 'f') + ",1", 0xFF, 0x01, 0x99, false, 0x0000, 0xFFFF},
      {"511 characters", true, len511, 0x42, 0xFF, 0x99, false, 0x0000, 0xFFFF},
      {"512 characters", true, len512, 0xDD, 0x55, 0x99, false, 0x0000, 0xFFFF},
      {"600 characters with memlog=10", true, long600, 0xDD, 0x55, 0x99, true, 0x0010, 0xFFFF},
      {"100000 characters", true, huge, 0xDD, 0x55, 0x99, true, 0x0001, 0x0002},
      {"highest only", true, "dd,55,99,memlog=-20", 0xDD, 0x55, 0x99, true, 0x0000, 0x0020},
      {"both bounds", true, "fd,00,ee,memlog=100-1ff", 0xFD, 0x00, 0xEE, true, 0x0100, 0x01FF},
      {"memlog alone", true, "memlog", 0x00, 0x55, 0x99, true, 0x0000, 0xFFFF},
      {"memlog= without number", true, "memlog=", 0x00, 0x55, 0x99, true, 0x0000, 0xFFFF},
      {"memlog=garbage", true, "1,2,3,memlog=zz", 0x01, 0x02, 0x03, true, 0x0000, 0xFFFF},
      {"memlog=-", true, "1,2,3,memlog=-", 0x01, 0x02, 0x03, true, 0x0000, 0xFFFF},
      {"lowest with dash", true, "1,2,3,memlog=30-", 0x01, 0x02, 0x03, true, 0x0030, 0xFFFF},
      {"bounds cut to 16 bits", true, "1,2,3,memlog=12345-abcdef", 0x01, 0x02, 0x03, true, 0x2345, 0xCDEF},
      {"huge bound", true, "1,2,3,memlog=" + std::string(5000, '9'), 0xDD, 0x55, 0x99, true, 0xFFFF, 0xFFFF},
      {"first = after memlog", true, "1,2,3,memlog,x=40", 0x01, 0x02, 0x03, true, 0x0040, 0xFFFF},
      {"memlog is case-sensitive", true, "MEMLOG=1", 0x00, 0x55, 0x99, false, 0x0000, 0xFFFF},
  };
}

// Every case, each in a fresh process: the byte fields, the memory-log switch and range, and a
// second construction that ignores the variable. Catches parsing faults, overflow of the copy
// buffer on long values and a second record picking the variable up again.
TEST(PlatformConfigTest, EnvironmentAppliesToFirstConstructionOnly) {
  for (const ConfigCase& c : configCases()) {
    EXPECT_EXIT(checkInFreshProcess(c), ::testing::ExitedWithCode(0), "") << "case: " << c.name;
  }
}

}  // namespace
