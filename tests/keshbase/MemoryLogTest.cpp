// MemoryLogTest.cpp - the memory log: record layout, kinds, the region range, records written by
// several threads at once, and the leak report with resolved allocation stacks.
//
// Every logging run happens in a child process (see MemoryLogTestSupport.h); the parent reads the
// log and the report the child left behind.
#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../keshbase/src/MemoryLogReader.h"
#include "keshbase/MemoryLogTestSupport.h"

#if KESH_TRACKING

using kesh::Platform;
using kesh::internal::MemoryLogReader;
using kesh::internal::MemoryLogRecord;
using kesh_test::format;

namespace {

class MemoryLogTest : public kesh_test::MemoryLogFixture {
 protected:
  // Every record of the log but the module lists; the log must read without error.
  std::vector<MemoryLogRecord> blockRecords() {
    std::vector<MemoryLogRecord> records;
    MemoryLogReader reader;
    EXPECT_TRUE(reader.open(logPath().c_str())) << reader.error();
    MemoryLogRecord record;
    while (reader.next(record)) {
      if (record.kind == 1) continue;
      EXPECT_GT(record.count, 0u) << "a record without frames at offset " << record.offset;
      record.payload = nullptr;  // not valid after the next read
      records.push_back(record);
    }
    EXPECT_EQ(reader.error(), "");
    return records;
  }
};

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t value;
  memcpy(&value, bytes.data() + at, 4);
  return value;
}
uint64_t le64(const std::string& bytes, size_t at) {
  uint64_t value;
  memcpy(&value, bytes.data() + at, 8);
  return value;
}
size_t roundUp16(size_t n) { return (n + 15) / 16 * 16; }

// One allocation and its release append two records after the module list: kinds 2 and 5 with
// the block's serial, address, size and region, each a 32-byte header with zeroed reserved bytes
// and a payload of a multiple of 16 bytes. Read byte by byte, independent of the reader.
TEST_F(MemoryLogTest, AllocationAndReleaseAppendTwoRecords) {
  EXPECT_EXIT(
      {
        startLogging();
        void* p = Platform::malloc(10);
        Platform::free(p);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string log = readFile(logPath());
  ASSERT_GE(log.size(), 36u);
  ASSERT_EQ(le32(log, 0), 1u) << "the module list comes first";
  const uint32_t modules = le32(log, 32);
  ASSERT_GT(modules, 0u);
  ASSERT_LE(modules, 128u);
  EXPECT_NE(std::string(log.c_str() + 36 + 8).find("keshbase_tests"), std::string::npos)
      << "the program is the first module";
  size_t at = 32 + 4 + roundUp16(2056 * static_cast<size_t>(modules));

  struct Seen {
    uint32_t kind, serial, size, region;
    uint64_t address;
    size_t payload;
  };
  std::vector<Seen> seen;
  while (at + 36 <= log.size()) {
    Seen r;
    r.kind = le32(log, at);
    r.serial = le32(log, at + 4);
    r.address = le64(log, at + 8);
    r.size = le32(log, at + 16);
    r.region = le32(log, at + 20) & 0xFFFF;
    for (size_t i = 22; i < 32; ++i) EXPECT_EQ(log[at + i], 0) << "reserved byte " << i;
    const uint32_t frames = le32(log, at + 32);
    EXPECT_GT(frames, 2u);
    r.payload = roundUp16(4 + 8 * static_cast<size_t>(frames));
    seen.push_back(r);
    at += 32 + r.payload;
  }
  EXPECT_EQ(at, log.size()) << "the log ends with a whole record";
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, 2u);
  EXPECT_EQ(seen[1].kind, 5u);
  for (const Seen& r : seen) {
    EXPECT_EQ(r.serial, 0x10000000u);
    EXPECT_EQ(r.address, seen[0].address);
    EXPECT_EQ(r.size, 10u);
    EXPECT_EQ(r.region, 0u);
    EXPECT_EQ(r.payload % 16, 0u);
  }
}

// In the child: one block of 11 + i bytes allocated and released in each region i.
void allocateInFourRegions() {
  const unsigned short regions[] = {0x00FF, 0x0100, 0x01FF, 0x0200};
  for (unsigned i = 0; i < 4; ++i) {
    Platform::pushDebugRegion(regions[i]);
    Platform::free(Platform::malloc(11 + i));
    Platform::popDebugRegion();
  }
}

// Only blocks of regions inside the logged range are logged, bounds included.
TEST_F(MemoryLogTest, RegionRangeLimitsWhatIsLogged) {
  EXPECT_EXIT(
      {
        startLogging("=100-1ff");
        allocateInFourRegions();
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::multiset<std::pair<unsigned, unsigned>> logged;  // (size, region)
  for (const MemoryLogRecord& r : blockRecords()) logged.insert({r.size, r.region});
  const std::multiset<std::pair<unsigned, unsigned>> expected = {{12, 0x100}, {12, 0x100}, {13, 0x1FF}, {13, 0x1FF}};
  EXPECT_EQ(logged, expected);
}

// A block's release and reallocation are logged by the block's region, not by the region the
// thread is in when it lets the block go: blocks allocated inside the logged range and released
// or reallocated after the thread left it get their records, so the reader reports only the
// block really kept.
TEST_F(MemoryLogTest, ReleaseAfterLeavingTheLoggedRangeIsLogged) {
  EXPECT_EXIT(
      {
        startLogging("=100-1ff");
        Platform::pushDebugRegion(0x0100);
        void* freed = Platform::malloc(21);
        void* moved = Platform::malloc(22);
        void* kept = Platform::malloc(24);
        Platform::pushDebugRegion(0x0200);  // outside the range
        moved = Platform::realloc(moved, 23);
        Platform::free(freed);
        Platform::free(moved);
        (void)kept;
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<std::pair<unsigned, unsigned>> logged;  // (kind, size)
  for (const MemoryLogRecord& r : blockRecords()) {
    logged.push_back({r.kind, r.size});
    EXPECT_EQ(r.region, 0x100u);
  }
  const std::vector<std::pair<unsigned, unsigned>> expected = {{2, 21}, {2, 22}, {2, 24}, {5, 22},
                                                               {4, 23}, {5, 21}, {5, 23}};
  EXPECT_EQ(logged, expected);
  Result leaks = run("--leaks --no-symbols");
  EXPECT_EQ(leaks.status, 0) << leaks.output;
  EXPECT_NE(leaks.output.find("1 blocks, 24 bytes never freed\n"), std::string::npos) << leaks.output;
}

// Four threads allocating and releasing at once: every record is complete, and each block has
// exactly its allocation followed by its release.
TEST_F(MemoryLogTest, ThreadsAllocatingAtOnceProduceCompleteRecords) {
  const int kThreads = 4;
  const int kPairs = 1500;
  EXPECT_EXIT(
      {
        startLogging();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([t] {
            for (int i = 0; i < kPairs; ++i) Platform::free(Platform::malloc(8 + t));
          });
        }
        for (std::thread& thread : threads) thread.join();
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::map<uint32_t, std::vector<MemoryLogRecord>> bySerial;
  for (const MemoryLogRecord& r : blockRecords()) bySerial[r.serial].push_back(r);
  ASSERT_EQ(bySerial.size(), static_cast<size_t>(kThreads * kPairs));
  for (const auto& entry : bySerial) {
    const std::vector<MemoryLogRecord>& records = entry.second;
    ASSERT_EQ(records.size(), 2u) << format("serial %08X", entry.first);
    EXPECT_EQ(records[0].kind, 2u);
    EXPECT_EQ(records[1].kind, 5u);
    EXPECT_EQ(records[0].address, records[1].address);
    EXPECT_EQ(records[0].size, records[1].size);
    EXPECT_GE(records[0].size, 8u);
    EXPECT_LT(records[0].size, 8u + kThreads);
  }
}

// The leak report: a block allocated by memalign and never freed is found in the log and
// reported with the kind name "memalign" and its allocation stack, whose lines name the
// allocating function with its source line and its caller after it.
const int kLeakLine = __LINE__ + 2;
__attribute__((noinline)) void* allocateAlignedLeak() {
  void* p = Platform::memalign(64, 100);
  asm volatile("" : : "r"(p) : "memory");  // no tail call: this frame stays on the stack
  return p;
}
__attribute__((noinline)) void* leakThroughACall() {
  void* p = allocateAlignedLeak();
  asm volatile("" : : "r"(p) : "memory");
  return p;
}

TEST_F(MemoryLogTest, LeakedMemalignBlockIsReportedWithItsStack) {
  const std::string dump = path("dump.txt");
  EXPECT_EXIT(
      {
        startLogging();
        Platform::free(Platform::malloc(5));
        leakThroughACall();
        Platform::dumpTracker(dump.c_str());
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string report = readFile(reportPath());
  const std::string line = "<<memalign>>: {0x10000001} 0x";
  const size_t head = report.find(line);
  ASSERT_NE(head, std::string::npos) << report;
  EXPECT_NE(report.find(", 100 bytes. region 0x0000\n", head), std::string::npos) << report;
  EXPECT_EQ(report.find("<<malloc>>"), std::string::npos) << "the freed block is not reported";
  const size_t callee = report.find("allocateAlignedLeak() + 0x", head);
  ASSERT_NE(callee, std::string::npos) << report;
  EXPECT_NE(report.find(format("MemoryLogTest.cpp(%d)\n", kLeakLine), callee), std::string::npos) << report;
  EXPECT_NE(report.find("keshbase_tests\n", callee), std::string::npos) << "module line: " << report;
  EXPECT_NE(report.find("leakThroughACall() + 0x", callee), std::string::npos) << report;
  // The dump itself lists the block.
  EXPECT_NE(readFile(dump).find("10000001 : "), std::string::npos);
}

// A block reallocated once is found by its realloc record: same serial, the new address and size.
TEST_F(MemoryLogTest, ReallocatedBlockIsFoundByItsReallocRecord) {
  EXPECT_EXIT(
      {
        startLogging();
        void* p = Platform::malloc(10);
        Platform::realloc(p, 4000);
        Platform::dumpTracker(nullptr);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::vector<MemoryLogRecord> records = blockRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, 2u);
  EXPECT_EQ(records[1].kind, 5u);
  EXPECT_EQ(records[2].kind, 4u);
  EXPECT_EQ(records[1].address, records[0].address);
  EXPECT_EQ(records[2].size, 4000u);
  const std::string report = readFile(reportPath());
  EXPECT_NE(report.find(format("<<realloc>>: {0x%08X} 0x%016llX, 4000 bytes. region 0x0000\n", records[2].serial,
                               static_cast<unsigned long long>(records[2].address))),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("<<malloc>>"), std::string::npos) << report;
}

// In the child: loads the test plug-in and leaks one block allocated by a function of it.
bool leakFromAPlugin() {
  void* module = dlopen(KESH_MEMLOG_PLUGIN_PATH, RTLD_NOW);
  if (module == nullptr) return false;
  typedef void* (*Allocate)();
  Allocate allocate = reinterpret_cast<Allocate>(dlsym(module, "memoryLogPluginAllocate"));
  return allocate != nullptr && allocate() != nullptr;
}

// A module loaded after the log was created: its frames resolve in the leak report, and a
// module list written for it lets the reader resolve them offline too.
TEST_F(MemoryLogTest, ModuleLoadedLaterIsResolved) {
  EXPECT_EXIT(
      {
        startLogging();
        Platform::free(Platform::malloc(5));  // creates the log before the plug-in is loaded
        const bool ok = leakFromAPlugin();
        Platform::dumpTracker(nullptr);
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string report = readFile(reportPath());
  const size_t head = report.find("<<malloc>>: {0x10000001} 0x");
  ASSERT_NE(head, std::string::npos) << report;
  EXPECT_NE(report.find("memoryLogPluginAllocate() + 0x", head), std::string::npos) << report;
  EXPECT_NE(report.find("libmemlog_test_plugin.so\n", head), std::string::npos) << report;
  EXPECT_NE(report.find("MemoryLogPlugin.cpp(", head), std::string::npos) << report;

  int lists = 0;
  bool listed = false;
  MemoryLogReader reader;
  ASSERT_TRUE(reader.open(logPath().c_str()));
  MemoryLogRecord record;
  while (reader.next(record)) {
    if (record.kind != 1) continue;
    ++lists;
    for (uint32_t i = 0; i < record.count; ++i) {
      listed = listed || record.modulePath(i).find("libmemlog_test_plugin.so") != std::string::npos;
    }
  }
  EXPECT_GE(lists, 2);
  EXPECT_TRUE(listed);
  Result leaks = run("--leaks");
  EXPECT_NE(leaks.output.find("memoryLogPluginAllocate() + 0x"), std::string::npos) << leaks.output;
}

}  // namespace

#endif
