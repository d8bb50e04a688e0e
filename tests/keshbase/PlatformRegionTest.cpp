// PlatformRegionTest.cpp - the per-thread debug-region stacks and the current comment.
#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "keshbase/PlatformTestSupport.h"

using kesh::Platform;
using kesh_test::DiagnosisRecorder;

namespace {

// A fresh thread's stack holds 63 pushed regions above its base entry (region 0). The 64th push
// is reported and not stored; 64 pops bring the region back to 0 quietly, the 65th is reported.
TEST(PlatformRegionTest, StackLimitsOfAFreshThread) {
  DiagnosisRecorder recorder;
  std::vector<unsigned short> popped;
  std::vector<unsigned short> seen;
  size_t reportsAfterPushes = 0, reportsAfterPops = 0;
  std::thread worker([&] {
    for (unsigned short region = 1; region <= 64; ++region) {
      Platform::pushDebugRegion(static_cast<unsigned short>(0x0100 + region));
      seen.push_back(Platform::getCurrentDebugRegion());
    }
    reportsAfterPushes = recorder.entries().size();
    for (int i = 0; i < 64; ++i) popped.push_back(Platform::popDebugRegion());
    seen.push_back(Platform::getCurrentDebugRegion());
    reportsAfterPops = recorder.entries().size();
    Platform::popDebugRegion();
    seen.push_back(Platform::getCurrentDebugRegion());
    // Climbs back to the base entry, which keeps region 0; this also gives the process-wide
    // stack, which runs beside this one, back its balance.
    Platform::pushDebugRegion(0x0999);
    seen.push_back(Platform::getCurrentDebugRegion());
  });
  worker.join();

  ASSERT_EQ(seen.size(), 67u);
  for (unsigned short i = 0; i < 63; ++i) EXPECT_EQ(seen[i], 0x0101 + i);
  EXPECT_EQ(seen[63], 0x013F) << "the 64th push must not be stored";
  EXPECT_EQ(seen[64], 0);
  EXPECT_EQ(seen[65], 0);
  EXPECT_EQ(seen[66], 0);
  // The first pop reads the top that was stored (the 63rd), then each pop the one below.
  ASSERT_EQ(popped.size(), 64u);
  EXPECT_EQ(popped[0], 0x013F);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(popped[i], 0x0100 + 64 - i);

  auto entries = recorder.entries();
  EXPECT_EQ(reportsAfterPushes, 1u);
  EXPECT_EQ(reportsAfterPops, 1u);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, kesh::kERROR);
  EXPECT_EQ(entries[0].message, "stack overflow.");
  EXPECT_EQ(entries[1].level, kesh::kERROR);
  EXPECT_EQ(entries[1].message, "stack underflow.");
}

// The region a thread without a stack of its own reads: the top of the process-wide stack.
unsigned short regionOfAFreshThread() {
  unsigned short region = 0xDEAD;
  std::thread reader([&] { region = Platform::getCurrentDebugRegion(); });
  reader.join();
  return region;
}

// Pops below the base entry are reported, and the pushes that climb back neither write outside
// the stack nor replace its base entry (of the thread's stack or of the process-wide one that
// runs beside it and answers for threads without a stack).
TEST(PlatformRegionTest, ExtraPopsAreReportedAndHarmless) {
  const unsigned short processRegion = regionOfAFreshThread();
  DiagnosisRecorder recorder;
  unsigned short seen = 0, popped = 0, base = 0xDEAD;
  std::thread worker([&] {
    Platform::pushDebugRegion(0x0301);
    Platform::popDebugRegion();
    for (int i = 0; i < 3; ++i) Platform::popDebugRegion();
    for (int i = 0; i < 3; ++i) Platform::pushDebugRegion(0x0302);
    Platform::pushDebugRegion(0x0303);
    seen = Platform::getCurrentDebugRegion();
    popped = Platform::popDebugRegion();
    base = Platform::getCurrentDebugRegion();
  });
  worker.join();
  EXPECT_EQ(seen, 0x0303);
  EXPECT_EQ(popped, 0x0303);
  EXPECT_EQ(base, 0);
  EXPECT_EQ(regionOfAFreshThread(), processRegion);
  auto entries = recorder.entries();
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.level, kesh::kERROR);
    EXPECT_EQ(entry.message, "stack underflow.");
  }
}

// Each thread reads its own stack while the others push theirs.
TEST(PlatformRegionTest, EachThreadHasItsOwnStack) {
  Platform::pushDebugRegion(0x0A00);
  std::atomic<int> pushed(0);
  unsigned short seen[2] = {0, 0};
  auto work = [&](int index) {
    Platform::pushDebugRegion(static_cast<unsigned short>(0x0B00 + index));
    Platform::pushDebugRegion(static_cast<unsigned short>(0x0C00 + index));
    ++pushed;
    while (pushed.load() < 2) std::this_thread::yield();
    seen[index] = Platform::getCurrentDebugRegion();
    Platform::popDebugRegion();
    Platform::popDebugRegion();
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(seen[0], 0x0C00);
  EXPECT_EQ(seen[1], 0x0C01);
  EXPECT_EQ(Platform::getCurrentDebugRegion(), 0x0A00);
  EXPECT_EQ(Platform::popDebugRegion(), 0x0A00);
}

TEST(PlatformRegionTest, PopReturnsTheRegionItRemoves) {
  std::vector<unsigned short> seen;
  std::thread worker([&] {
    Platform::pushDebugRegion(0x1234);
    Platform::pushDebugRegion(0xFFFF);
    seen.push_back(Platform::popDebugRegion());
    seen.push_back(Platform::getCurrentDebugRegion());
    seen.push_back(Platform::popDebugRegion());
    seen.push_back(Platform::getCurrentDebugRegion());  // the thread's own base entry
  });
  worker.join();
  EXPECT_EQ(seen, (std::vector<unsigned short>{0xFFFF, 0x1234, 0x1234, 0}));
}

#if KESH_TRACKING
// A push saves the comment in force and the matching pop restores it, also across nesting.
TEST(PlatformRegionTest, PopRestoresTheCommentOfThePush) {
  Platform::setCurrentComment("c.cpp", 1, "(outer)");
  Platform::pushDebugRegion(0x0300);
  Platform::setCurrentComment("c.cpp", 2, "(inner)");
  EXPECT_STREQ(Platform::getCurrentComment(), "(inner)");
  Platform::pushDebugRegion(0x0301);
  Platform::setCurrentComment("c.cpp", 3, nullptr);
  EXPECT_EQ(Platform::getCurrentComment(), nullptr);
  Platform::popDebugRegion();
  EXPECT_STREQ(Platform::getCurrentComment(), "(inner)");
  Platform::popDebugRegion();
  EXPECT_STREQ(Platform::getCurrentComment(), "(outer)");
  Platform::setCurrentComment("c.cpp", 4, nullptr);
}

// The current comment belongs to the thread that set it.
TEST(PlatformRegionTest, CurrentCommentIsPerThread) {
  KESH_SET_CURRENT_COMMENT("(main)");
  const char* other = "unset";
  std::thread worker([&] { other = Platform::getCurrentComment(); });
  worker.join();
  EXPECT_EQ(other, nullptr);
  EXPECT_STREQ(Platform::getCurrentComment(), "(main)");
  KESH_SET_CURRENT_COMMENT(nullptr);
}
#else
TEST(PlatformRegionTest, CommentIsIgnoredWithoutTracking) {
  KESH_SET_CURRENT_COMMENT("(ignored)");
  EXPECT_EQ(Platform::getCurrentComment(), nullptr);
}
#endif

}  // namespace
