// MemLogToolTest.cpp - kesh-memlog, the reader of memory logs: listing, filters, the offline leak
// report and the folded stacks of a log left by a child that crashed after a fatal diagnosis, and
// the rejection of damaged, truncated and foreign files.
#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keshbase/MemoryLogTestSupport.h"

#if KESH_TRACKING

using kesh::Platform;

namespace {

using MemLogToolTest = kesh_test::MemoryLogFixture;

__attribute__((noinline)) void* allocateBeforeTheCrash() {
  void* p = Platform::malloc(77);
  asm volatile("" : : "r"(p) : "memory");
  return p;
}

// A child allocates, releases one block, keeps one and dies by a fatal diagnosis: its log still
// ends with its last records, and the tool lists them, reports the kept block with its resolved
// stack and folds that stack into one line with the block's bytes.
TEST_F(MemLogToolTest, ReadsTheLogOfAChildThatCrashedAfterAFatalDiagnosis) {
  EXPECT_EXIT(
      {
        startLogging();
        Platform::free(Platform::malloc(12));
        allocateBeforeTheCrash();
        Platform::diagnosis(kesh::kFATAL, "memlog test: fatal\n");
      },
      ::testing::KilledBySignal(SIGTRAP), "memlog test: fatal");

  Result list = run("--list");
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find("<<module>>: "), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("<<malloc>>: {0x10000000} 0x"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("<<free>>: {0x10000000} 0x"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("<<malloc>>: {0x10000001} 0x"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("\n4 records\n"), std::string::npos) << list.output;

  Result stacks = run("--list --stacks --serial 10000001");
  EXPECT_EQ(stacks.status, 0);
  EXPECT_NE(stacks.output.find("allocateBeforeTheCrash() + 0x"), std::string::npos) << stacks.output;
  EXPECT_NE(stacks.output.find("MemLogToolTest.cpp("), std::string::npos) << stacks.output;

  Result leaks = run("--leaks");
  EXPECT_EQ(leaks.status, 0);
  EXPECT_NE(leaks.output.find("<<malloc>>: {0x10000001} 0x"), std::string::npos) << leaks.output;
  EXPECT_EQ(leaks.output.find("{0x10000000}"), std::string::npos) << "the freed block is no leak";
  EXPECT_NE(leaks.output.find("allocateBeforeTheCrash() + 0x"), std::string::npos) << leaks.output;
  EXPECT_NE(leaks.output.find("1 blocks, 77 bytes never freed\n"), std::string::npos) << leaks.output;

  Result folded = run("--folded");
  EXPECT_EQ(folded.status, 0);
  ASSERT_FALSE(folded.output.empty());
  EXPECT_EQ(std::count(folded.output.begin(), folded.output.end(), '\n'), 1) << folded.output;
  EXPECT_NE(folded.output.find("main;"), std::string::npos) << "outermost frames first: " << folded.output;
  EXPECT_NE(folded.output.find("allocateBeforeTheCrash;kesh::Platform::malloc;"), std::string::npos)
      << folded.output;
  EXPECT_EQ(folded.output.substr(folded.output.size() - 4), " 77\n") << folded.output;
}

// The filters by kind, region and serial, on a log with blocks in two regions.
TEST_F(MemLogToolTest, FiltersByKindRegionAndSerial) {
  EXPECT_EXIT(
      {
        startLogging();
        Platform::pushDebugRegion(0x0100);
        Platform::free(Platform::malloc(21));
        Platform::popDebugRegion();
        Platform::pushDebugRegion(0x0200);
        Platform::memalign(32, 22);
        Platform::popDebugRegion();
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  struct Case {
    const char* arguments;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"--kind free", {"<<free>>: {0x10000000}", "\n1 records\n"}, {"<<malloc>>", "<<memalign>>", "<<module>>"}},
      {"--kind module", {"<<module>>"}, {"<<malloc>>", "<<free>>", "<<memalign>>"}},
      {"--region 200", {"<<memalign>>: {0x10000001}", "region 0x0200"}, {"<<malloc>>", "<<free>>"}},
      {"--region 0-1ff", {"<<malloc>>: {0x10000000}", "<<free>>"}, {"<<memalign>>"}},
      {"--serial 10000001", {"<<memalign>>"}, {"{0x10000000}"}},
      {"--leaks --no-symbols", {"<<memalign>>: {0x10000001}", "1 blocks, 22 bytes never freed"}, {"{0x10000000}"}},
  };
  for (const Case& c : cases) {
    Result result = run(c.arguments);
    EXPECT_EQ(result.status, 0) << c.arguments << "\n" << result.output;
    for (const char* text : c.present) EXPECT_NE(result.output.find(text), std::string::npos) << c.arguments << ": " << text;
    for (const char* text : c.absent) EXPECT_EQ(result.output.find(text), std::string::npos) << c.arguments << ": " << text;
  }
  EXPECT_EQ(run("--kind nothing").status, 2);
  EXPECT_EQ(run("--region 10000").status, 2);
}

// Damaged logs are rejected with a message naming the offset, never read past their end: a
// truncated record, a frame count beyond the file, a foreign file, a header with reserved bytes
// set, a module count beyond 128.
TEST_F(MemLogToolTest, RejectsDamagedTruncatedAndForeignFiles) {
  EXPECT_EXIT(
      {
        startLogging();
        Platform::free(Platform::malloc(30));
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string log = readFile(logPath());
  ASSERT_GT(log.size(), 36u);
  uint32_t modules;
  memcpy(&modules, log.data() + 32, 4);
  const size_t first = 36 + (2056 * static_cast<size_t>(modules) + 15) / 16 * 16;  // first block record
  ASSERT_LT(first + 36, log.size());

  auto patched = [&](size_t at, uint32_t value) {
    std::string bytes = log;
    memcpy(&bytes[at], &value, 4);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"truncated", log.substr(0, log.size() - 5), "truncated"},
      {"header cut", log.substr(0, first + 20), "truncated record header"},
      {"frame count beyond the file", patched(first + 32, 60000), "past the end"},
      {"frame count beyond the limit", patched(first + 32, 0xFFFFFFF0u), "frame count"},
      {"foreign", std::string(4096, 'x'), "unknown record kind"},
      {"reserved bytes", patched(first + 24, 7), "reserved header bytes"},
      {"module count", patched(32, 129), "module count"},
      {"kind zero", patched(first, 0), "unknown record kind"},
  };
  for (const Case& c : cases) {
    const std::string file = path("damaged.bin");
    writeFile(file, c.bytes);
    Result result = run("--list", file);
    EXPECT_EQ(result.status, 1) << c.name << "\n" << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << "\n" << result.output;
    EXPECT_NE(result.output.find("at offset "), std::string::npos) << c.name;
  }
  // The leak scan and the folded stacks read through the same checks.
  writeFile(path("damaged.bin"), patched(first + 32, 60000));
  for (const char* mode : {"--leaks --no-symbols", "--folded --no-symbols"}) {
    Result result = run(mode, path("damaged.bin"));
    EXPECT_EQ(result.status, 1) << mode << "\n" << result.output;
    EXPECT_NE(result.output.find("past the end"), std::string::npos) << mode << "\n" << result.output;
  }
  EXPECT_EQ(run("--list", path("missing.bin")).status, 1);
  // The intact log reads cleanly.
  EXPECT_EQ(run("--list").status, 0);
}

}  // namespace

#endif
