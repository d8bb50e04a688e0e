// PlatformLockTest.cpp - the global recursive lock: recursion, try-lock across threads, the lock
// trace and the balance check at terminate.
#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "keshbase/PlatformTestSupport.h"

using kesh::Platform;
using kesh_test::format;
using kesh_test::OutputCapture;

namespace {

// Recursive: the holder may take it again, another thread's tryLock fails until the last unlock.
TEST(PlatformLockTest, TryLockFailsWhileAnotherThreadHoldsIt) {
  auto tryFromOtherThread = [] {
    bool taken = true;
    std::thread other([&] {
      taken = Platform::tryLock();
      if (taken) Platform::unlock();
    });
    other.join();
    return taken;
  };
  Platform::lock();
  EXPECT_TRUE(Platform::tryLock());  // held by this thread: enters again
  Platform::lock();
  EXPECT_FALSE(tryFromOtherThread());
  Platform::unlock();
  Platform::unlock();
  EXPECT_FALSE(tryFromOtherThread());
  Platform::unlock();
  EXPECT_TRUE(tryFromOtherThread());
}

#if KESH_TRACKING
// Trace lines carry the counts after the change; a failed try-lock changes no count.
TEST(PlatformLockTest, TraceLinesAndCounts) {
  OutputCapture out;
  Platform::setDebugInfo(kesh::kDEBUG_INFO_LOCK, true);
  Platform::lock();
  Platform::lock();
  Platform::unlock();
  bool taken = true;
  std::thread other([&] { taken = Platform::tryLock(); });
  other.join();
  Platform::unlock();
  EXPECT_TRUE(Platform::tryLock());
  Platform::unlock();
  Platform::setDebugInfo(kesh::kDEBUG_INFO_LOCK, false);
  Platform::lock();  // no line once the category is off
  Platform::unlock();
  EXPECT_FALSE(taken);

  const std::string text = out.text();
  int locks = 0, unlocks = 0, tries = 0;
  ASSERT_EQ(sscanf(text.c_str(), "Platform::   lock(%d)", &locks), 1) << text;
  const char* unlockLine = strstr(text.c_str(), "Platform:: unlock(");
  ASSERT_NE(unlockLine, nullptr) << text;
  ASSERT_EQ(sscanf(unlockLine, "Platform:: unlock(%d)", &unlocks), 1);
  const char* tryLine = strstr(text.c_str(), "Platform::trylock(");
  ASSERT_NE(tryLine, nullptr) << text;
  tryLine = strstr(tryLine + 1, "Platform::trylock(");  // the successful one, after the failure
  ASSERT_NE(tryLine, nullptr) << text;
  ASSERT_EQ(sscanf(tryLine, "Platform::trylock(%*d/%d)", &tries), 1);
  EXPECT_EQ(text, format("Platform::   lock(%d)\n", locks) + format("Platform::   lock(%d)\n", locks + 1) +
                      format("Platform:: unlock(%d)\n", unlocks) + "Platform::trylock(fail)\n" +
                      format("Platform:: unlock(%d)\n", unlocks + 1) +
                      format("Platform::trylock(%d/%d)\n", locks + 2, tries) +
                      format("Platform:: unlock(%d)\n", unlocks + 2));
}

// Balanced locking gives no report at terminate. Runs in a child: terminate ends the platform.
TEST(PlatformLockDeathTest, BalancedLockingIsNotReported) {
  auto run = [] {
    kesh_test::DiagnosisRecorder recorder;
    Platform::lock();
    Platform::lock();
    Platform::unlock();
    Platform::unlock();
    Platform::terminate();
    for (const auto& entry : recorder.entries()) {
      if (entry.message.find("un-matched") != std::string::npos) _exit(1);
    }
    _exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// A lock without unlock is reported at terminate (after the leak report) with both counts, one
// apart, then the process stops in the debugger.
void reportBalance(kesh::ErrorLevel level, const char* message) {
  int locks = -1, unlocks = -1;
  sscanf(message, "Platform : un-matched between nLockCount(%d) and nUnlockCount(%d)", &locks, &unlocks);
  fprintf(stderr, "%d: %s(locked %d more than unlocked)\n", level, message, locks - unlocks);
}

TEST(PlatformLockDeathTest, UnbalancedLockingIsReportedAtTerminate) {
  EXPECT_EXIT(
      {
        Platform::setDiagnosisHandler(reportBalance);
        Platform::lock();
        Platform::terminate();
        fprintf(stderr, "terminate returned\n");
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTRAP),
      "\n1: Platform : un-matched between nLockCount\\([0-9]+\\) and nUnlockCount\\([0-9]+\\)\n"
      "\\(locked 1 more than unlocked\\)\n$");
}

TEST(PlatformLockDeathTest, UnbalancedMessageWithoutHandler) {
  EXPECT_EXIT(
      {
        Platform::lock();
        Platform::terminate();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTRAP), "Platform : un-matched between nLockCount\\([0-9]+\\) and nUnlockCount\\([0-9]+\\)\n$");
}
#endif

}  // namespace
