// PlatformDiagnosisTest.cpp - the diagnosis channel, its handlers, assertion failure and halt.
#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "keshbase/PlatformTestSupport.h"

using kesh::Platform;
using kesh_test::DiagnosisRecorder;
using kesh_test::FdCapture;

namespace {

// Leaves the process without a handler, as it starts, whatever a test installed.
class PlatformDiagnosisTest : public ::testing::Test {
 protected:
  void SetUp() override { _pPrevious = Platform::setDiagnosisHandler(nullptr); }
  void TearDown() override { Platform::setDiagnosisHandler(_pPrevious); }
  kesh::DiagnosisHandler _pPrevious = nullptr;
};

using PlatformDiagnosisDeathTest = PlatformDiagnosisTest;

// Without a handler the formatted text goes out unprefixed (standard error, which is also the
// debugger output of the tests: once) and every level but kFATAL returns. Standard output stays
// the program's.
TEST_F(PlatformDiagnosisTest, WithoutHandlerPrintsPlainText) {
  for (kesh::ErrorLevel level : {kesh::kERROR, kesh::kWARNING, kesh::kINFO}) {
    FdCapture stdoutCapture(1);
    FdCapture stderrCapture(2);
    Platform::diagnosis(level, "plain %d %s\n", 5, "text");
    EXPECT_EQ(stderrCapture.text(), "plain 5 text\n") << level;
    EXPECT_EQ(stdoutCapture.text(), "") << level;
  }
}

// The console handler writes to standard error, prefixes the level's name (value modulo 4) and
// prints one line per diagnosis: a line feed is added to a text without one, a text with its own
// line ends (several lines included) is printed as it is. Without the added line feed two
// diagnoses ran together on one line.
TEST_F(PlatformDiagnosisTest, ConsoleHandlerPrintsOneLinePerDiagnosis) {
  struct Case {
    int level;
    const char* message;
    const char* expected;
  } cases[] = {{0, "message", "keshPlatform : FATAL : message\n"},
               {1, "Broken CRC", "keshPlatform : ERROR : Broken CRC\n"},
               {2, "with line feed\n", "keshPlatform : WARNING : with line feed\n"},
               {3, "two\nlines\n", "keshPlatform : INFO : two\nlines\n"},
               {3, "two\nlines", "keshPlatform : INFO : two\nlines\n"},
               {4, "", "keshPlatform : FATAL : \n"},
               {7, "x", "keshPlatform : INFO : x\n"}};
  FdCapture stdoutCapture(1);
  for (const Case& c : cases) {
    FdCapture stderrCapture(2);
    kesh::diagnosisHandlerWin32CUI(static_cast<kesh::ErrorLevel>(c.level), c.message);
    EXPECT_EQ(stderrCapture.text(), c.expected) << c.level << " " << c.message;
  }
  FdCapture stderrCapture(2);
  kesh::defaultDiagnosisHandler(kesh::kINFO, "same\n");
  kesh::defaultDiagnosisHandler(kesh::kERROR, "next");
  EXPECT_EQ(stderrCapture.text(), "keshPlatform : INFO : same\nkeshPlatform : ERROR : next\n");
  EXPECT_EQ(stdoutCapture.text(), "");
}

// Without a handler a diagnosis is one line too, also when its text is longer than the handler
// buffer (standard error receives it whole).
TEST_F(PlatformDiagnosisTest, WithoutHandlerAddsLineEnd) {
  FdCapture stderrCapture(2);
  Platform::diagnosis(kesh::kERROR, "first %d", 1);
  Platform::diagnosis(kesh::kWARNING, "second\n");
  const std::string longText(3000, 'l');
  Platform::diagnosis(kesh::kERROR, "%s", longText.c_str());
  EXPECT_EQ(stderrCapture.text(), "first 1\nsecond\n" + longText + "\n");
}

TEST_F(PlatformDiagnosisTest, InstalledConsoleHandlerReceivesFormattedMessage) {
  Platform::setDiagnosisHandler(kesh::diagnosisHandlerWin32CUI);
  FdCapture stdoutCapture(1);
  FdCapture stderrCapture(2);
  Platform::diagnosis(kesh::kWARNING, "w %d\n", 5);
  EXPECT_EQ(stderrCapture.text(), "keshPlatform : WARNING : w 5\n");
  EXPECT_EQ(stdoutCapture.text(), "");
}

// The message-box handler prints the console line first, then shows the box (the stand-in
// writes it to standard error in the tests) with the caption and the message.
TEST_F(PlatformDiagnosisTest, MessageBoxHandlerPrintsConsoleLineAndBox) {
  FdCapture stdoutCapture(1);
  FdCapture stderrCapture(2);
  kesh::diagnosisHandlerWin32GUI(kesh::kERROR, "boxed text");
  const std::string console = "keshPlatform : ERROR : boxed text\n";
  const std::string text = stderrCapture.text();
  ASSERT_EQ(text.compare(0, console.size(), console), 0) << text;
  const std::string box = text.substr(console.size());
  EXPECT_NE(box.find("keshPlatform"), std::string::npos) << box;
  EXPECT_NE(box.find("boxed text"), std::string::npos) << box;
  EXPECT_EQ(stdoutCapture.text(), "");
}

// The standard-error handler: the console line on standard error only, ending in exactly one
// line feed whether the message brings one or not.
TEST_F(PlatformDiagnosisTest, StderrHandlerWritesOneLineToStandardError) {
  struct Case {
    int level;
    const char* message;
    const char* expected;
  } cases[] = {{1, "no line feed", "keshPlatform : ERROR : no line feed\n"},
               {2, "with line feed\n", "keshPlatform : WARNING : with line feed\n"},
               {3, "", "keshPlatform : INFO : \n"},
               {5, "x", "keshPlatform : ERROR : x\n"}};
  for (const Case& c : cases) {
    FdCapture stdoutCapture(1);
    FdCapture stderrCapture(2);
    kesh::diagnosisHandlerStderr(static_cast<kesh::ErrorLevel>(c.level), c.message);
    EXPECT_EQ(stderrCapture.text(), c.expected);
    EXPECT_EQ(stdoutCapture.text(), "");
  }
  Platform::setDiagnosisHandler(kesh::diagnosisHandlerStderr);
  FdCapture stdoutCapture(1);
  FdCapture stderrCapture(2);
  Platform::diagnosis(kesh::kWARNING, "w %d", 5);
  EXPECT_EQ(stderrCapture.text(), "keshPlatform : WARNING : w 5\n");
  EXPECT_EQ(stdoutCapture.text(), "");
}

TEST_F(PlatformDiagnosisTest, SetDiagnosisHandlerReturnsPrevious) {
  auto first = [](kesh::ErrorLevel, const char*) {};
  auto second = [](kesh::ErrorLevel, const char*) {};
  kesh::DiagnosisHandler a = first, b = second;
  EXPECT_EQ(Platform::setDiagnosisHandler(a), nullptr);
  EXPECT_EQ(Platform::setDiagnosisHandler(b), a);
  EXPECT_EQ(Platform::setDiagnosisHandler(nullptr), b);
  EXPECT_EQ(Platform::setDiagnosisHandler(nullptr), nullptr);
}

// The handler gets level and formatted text; a message beyond 1023 characters arrives cut to
// 1023 characters instead of overrunning the handler buffer.
TEST_F(PlatformDiagnosisTest, HandlerGetsBoundedMessage) {
  DiagnosisRecorder recorder;
  const std::string longText(5000, 'm');
  Platform::diagnosis(kesh::kINFO, "%s=%d", "short", 3);
  Platform::diagnosis(kesh::kERROR, "<%s>", longText.c_str());
  auto entries = recorder.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, kesh::kINFO);
  EXPECT_EQ(entries[0].message, "short=3");
  EXPECT_EQ(entries[1].level, kesh::kERROR);
  EXPECT_EQ(entries[1].message, "<" + longText.substr(0, 1022));
}

void returningHandler(kesh::ErrorLevel level, const char* message) {
  fprintf(stderr, "handled %d: %s", level, message);
}

// A fatal diagnosis ends in halt (SIGTRAP) even when the handler returns; the handler runs first.
TEST_F(PlatformDiagnosisDeathTest, FatalHaltsAfterReturningHandler) {
  EXPECT_EXIT(
      {
        Platform::setDiagnosisHandler(returningHandler);
        Platform::diagnosis(kesh::kFATAL, "fatal %d\n", 9);
        fprintf(stderr, "continued past fatal\n");
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTRAP), "^handled 0: fatal 9\n$");
}

TEST_F(PlatformDiagnosisDeathTest, FatalWithoutHandlerPrintsAndHalts) {
  EXPECT_EXIT(
      {
        Platform::diagnosis(kesh::kFATAL, "fatal %s\n", "plain");
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTRAP), "^fatal plain\n$");
}

TEST_F(PlatformDiagnosisDeathTest, AssertFailPrintsFileLineExpression) {
  EXPECT_EXIT(Platform::_assert_fail("x", "a", 7), ::testing::KilledBySignal(SIGTRAP),
              "^assert failed : a, line 7 : x\n$");
}

TEST_F(PlatformDiagnosisDeathTest, HaltRaisesTrap) {
  EXPECT_EXIT(Platform::halt(), ::testing::KilledBySignal(SIGTRAP), "");
}

#if KESH_DEBUG
TEST_F(PlatformDiagnosisDeathTest, DebugAssertionPrintsItsExpression) {
  int one = 1;
  EXPECT_EXIT(KESH_ASSERT(one == 2), ::testing::KilledBySignal(SIGTRAP),
              "^assert failed : .*PlatformDiagnosisTest\\.cpp, line [0-9]+ : one == 2\n$");
  KESH_ASSERT(one == 1);  // holds: returns
}
#else
TEST_F(PlatformDiagnosisTest, AssertionIsNotEvaluatedWithoutDebug) {
  int evaluated = 0;
  KESH_ASSERT(++evaluated == 5);
  EXPECT_EQ(evaluated, 0);
}
#endif

}  // namespace
