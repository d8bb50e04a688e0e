// DiagnosisScopeTest.cpp - the repeat limit of diagnoses within an operation.
//
// Guards: repeats of one pattern beyond the limit are held back and reported once at the end of
// the outermost scope with their count; patterns are counted apart (by format, or by text for a
// bare "%s"); nested scopes share the outer count; the limit can be changed and switched off;
// a program's own handler sees every diagnosis unless it asks for the limited stream; without a
// scope nothing is held back.
#include <keshbase/DiagnosisScope.h>
#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keshbase/PlatformTestSupport.h"

using kesh::DiagnosisScope;
using kesh::Platform;
using kesh_test::FdCapture;

namespace {

std::vector<std::string> g_seen;

void recordHandler(kesh::ErrorLevel level, const char* message) {
  g_seen.push_back(std::to_string(static_cast<int>(level)) + " " + message);
}

// Installs the recording handler for the stream asked for, and restores the handler and the
// limit the test found.
class DiagnosisScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    _pPrevious = Platform::setDiagnosisHandler(recordHandler, Platform::kDIAGNOSIS_LIMITED);
    _nLimit = Platform::setDiagnosisRepeatLimit(10);
  }
  void TearDown() override {
    Platform::setDiagnosisHandler(_pPrevious);
    Platform::setDiagnosisRepeatLimit(_nLimit);
  }
  // `count` diagnoses "no such class <cN>" at error level.
  static void missingClasses(int count) {
    for (int i = 0; i < count; ++i) Platform::diagnosis(kesh::kERROR, "no such class <c%d>\n", i);
  }
  kesh::DiagnosisHandler _pPrevious = nullptr;
  unsigned int _nLimit = 0;
};

TEST_F(DiagnosisScopeTest, OnePatternIsLimitedAndCountedAtTheEnd) {
  {
    DiagnosisScope scope;
    missingClasses(2001);
    EXPECT_EQ(g_seen.size(), 10u);
  }
  ASSERT_EQ(g_seen.size(), 11u);
  EXPECT_EQ(g_seen[0], "1 no such class <c0>\n");
  EXPECT_EQ(g_seen[9], "1 no such class <c9>\n");
  EXPECT_EQ(g_seen[10], "1 ... and 1,991 more like it: no such class <c0>");
}

// Patterns are counted apart, by level too; a bare "%s" format counts its texts apart; the
// report lists each pattern over the limit in the order it first appeared.
TEST_F(DiagnosisScopeTest, PatternsAreCountedApart) {
  Platform::setDiagnosisRepeatLimit(2);
  {
    DiagnosisScope scope;
    for (int i = 0; i < 5; ++i) {
      Platform::diagnosis(kesh::kERROR, "skipped id %d", i);
      Platform::diagnosis(kesh::kWARNING, "skipped id %d", i);
      Platform::diagnosis(kesh::kWARNING, "%s", "failed restoring from text");
      Platform::diagnosis(kesh::kWARNING, "%s", i == 0 ? "once" : "failed restoring from binary");
    }
  }
  const std::vector<std::string> expected = {
      "1 skipped id 0", "2 skipped id 0", "2 failed restoring from text", "2 once",
      "1 skipped id 1", "2 skipped id 1", "2 failed restoring from text", "2 failed restoring from binary",
      "2 failed restoring from binary",
      "1 ... and 3 more like it: skipped id 0", "2 ... and 3 more like it: skipped id 0",
      "2 ... and 3 more like it: failed restoring from text",
      "2 ... and 2 more like it: failed restoring from binary"};
  EXPECT_EQ(g_seen, expected);
}

// An operation inside another shares the outer count; only the outermost scope reports.
TEST_F(DiagnosisScopeTest, NestedScopesShareTheOuterCount) {
  {
    DiagnosisScope outer;
    missingClasses(6);
    {
      DiagnosisScope inner;
      EXPECT_TRUE(DiagnosisScope::isOpen());
      missingClasses(6);
    }
    EXPECT_EQ(g_seen.size(), 10u);
    missingClasses(3);
  }
  EXPECT_FALSE(DiagnosisScope::isOpen());
  ASSERT_EQ(g_seen.size(), 11u);
  EXPECT_EQ(g_seen[10], "1 ... and 5 more like it: no such class <c0>");
}

TEST_F(DiagnosisScopeTest, LimitChangedOrOff) {
  Platform::setDiagnosisRepeatLimit(3);
  {
    DiagnosisScope scope;
    missingClasses(50);
  }
  ASSERT_EQ(g_seen.size(), 4u);
  EXPECT_EQ(g_seen[3], "1 ... and 47 more like it: no such class <c0>");
  g_seen.clear();
  EXPECT_EQ(Platform::setDiagnosisRepeatLimit(0), 3u);
  {
    DiagnosisScope scope;
    missingClasses(50);
  }
  EXPECT_EQ(g_seen.size(), 50u);
}

// Without a scope nothing is held back; a program's handler installed without asking for the
// limited stream sees every diagnosis and no report.
TEST_F(DiagnosisScopeTest, UnlimitedWithoutScopeAndForProgramHandlers) {
  missingClasses(30);
  EXPECT_EQ(g_seen.size(), 30u);
  g_seen.clear();
  Platform::setDiagnosisHandler(recordHandler);
  {
    DiagnosisScope scope;
    missingClasses(30);
  }
  EXPECT_EQ(g_seen.size(), 30u);
}

// The kit's console handler takes the limited stream by itself: 25 repeats print 10 lines and
// the report, one line each.
TEST_F(DiagnosisScopeTest, ConsoleHandlerPrintsTheLimitedStream) {
  Platform::setDiagnosisHandler(kesh::diagnosisHandlerWin32CUI);
  FdCapture stderrCapture(2);
  {
    DiagnosisScope scope;
    for (int i = 0; i < 25; ++i) Platform::diagnosis(kesh::kERROR, "skipped id in local objects. it cause unexpected crash");
  }
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "keshPlatform : ERROR : skipped id in local objects. it cause unexpected crash\n";
  expected += "keshPlatform : ERROR : ... and 15 more like it: skipped id in local objects. it cause unexpected crash\n";
  EXPECT_EQ(stderrCapture.text(), expected);
}

}  // namespace
