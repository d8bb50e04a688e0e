// PlatformOutputTest.cpp - debug level, debug categories and the routing of the platform's text.
#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keshbase/PlatformTestSupport.h"

using kesh::Platform;
using kesh_test::FdCapture;
using kesh_test::OutputCapture;

namespace {

// Puts the level and the categories back, so that no test leaks its switches into another.
class PlatformOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { _nLevel = Platform::getDebugLevel(); }
  void TearDown() override {
    Platform::setDebugLevel(_nLevel);
    Platform::setDebugInfo(kesh::kDEBUG_INFO_MEMORY | kesh::kDEBUG_INFO_NEW_DELETE | kesh::kDEBUG_INFO_LOCK, false);
  }
  int _nLevel = 0;
};

#if KESH_TRACKING

// A level above the threshold prints nothing and returns 0; at or below it prints and returns
// the character count.
TEST_F(PlatformOutputTest, DprintfPrintsUpToTheDebugLevel) {
  struct Case {
    int debugLevel, level;
    bool printed;
  } cases[] = {{2, 3, false}, {2, 2, true}, {2, 0, true}, {0, 1, false}, {0, 0, true}, {-1, 0, false}, {7, 7, true}};
  for (const Case& c : cases) {
    Platform::setDebugLevel(c.debugLevel);
    EXPECT_EQ(Platform::getDebugLevel(), c.debugLevel);
    OutputCapture out;
    int result = Platform::dprintf(c.level, "level %d", c.level);
    std::string expected = c.printed ? kesh_test::format("level %d", c.level) : "";
    EXPECT_EQ(out.text(), expected) << "debug level " << c.debugLevel << ", level " << c.level;
    EXPECT_EQ(result, static_cast<int>(expected.size()));
  }
}

// The state a process starts with, looked at in a fresh process: level 2, no category, no
// feature, no diagnosis handler.
TEST_F(PlatformOutputTest, InitialSwitches) {
  auto check = [] {
    bool ok = Platform::getDebugLevel() == 2 &&
              !Platform::getDebugInfo(kesh::kDEBUG_INFO_MEMORY | kesh::kDEBUG_INFO_NEW_DELETE | kesh::kDEBUG_INFO_LOCK) &&
              !Platform::getSpecialDebugState(Platform::kCHECK_ZERO_SIZE) &&
              !Platform::getSpecialDebugState(Platform::kNO_FENCE_CHECK) &&
              Platform::setDiagnosisHandler(nullptr) == nullptr;
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

// diprintf prints when any of its bits is switched on, whatever the debug level.
TEST_F(PlatformOutputTest, DiprintfPrintsOnlyEnabledCategories) {
  Platform::setDebugLevel(-5);
  {
    OutputCapture out;
    EXPECT_EQ(Platform::diprintf(kesh::kDEBUG_INFO_LOCK, "off"), 0);
    EXPECT_EQ(out.text(), "");
  }
  Platform::setDebugInfo(kesh::kDEBUG_INFO_LOCK, true);
  EXPECT_TRUE(Platform::getDebugInfo(kesh::kDEBUG_INFO_LOCK));
  EXPECT_FALSE(Platform::getDebugInfo(kesh::kDEBUG_INFO_MEMORY));
  EXPECT_TRUE(Platform::getDebugInfo(kesh::kDEBUG_INFO_MEMORY | kesh::kDEBUG_INFO_LOCK));
  {
    OutputCapture out;
    EXPECT_EQ(Platform::diprintf(kesh::kDEBUG_INFO_LOCK, "on %d", 1), 4);
    EXPECT_EQ(Platform::diprintf(kesh::kDEBUG_INFO_MEMORY, "other"), 0);
    EXPECT_EQ(Platform::diprintf(kesh::kDEBUG_INFO_MEMORY | kesh::kDEBUG_INFO_LOCK, " any"), 4);
    EXPECT_EQ(out.text(), "on 1 any");
  }
  Platform::setDebugInfo(kesh::kDEBUG_INFO_LOCK, false);
  EXPECT_FALSE(Platform::getDebugInfo(kesh::kDEBUG_INFO_LOCK));
  OutputCapture out;
  EXPECT_EQ(Platform::diprintf(kesh::kDEBUG_INFO_LOCK, "off again"), 0);
  EXPECT_EQ(out.text(), "");
}

TEST_F(PlatformOutputTest, SpecialDebugStateBitsSwitchIndependently) {
  Platform::setSpecialDebugState(Platform::kNO_FENCE_CHECK, true);
  EXPECT_TRUE(Platform::getSpecialDebugState(Platform::kNO_FENCE_CHECK));
  EXPECT_FALSE(Platform::getSpecialDebugState(Platform::kCHECK_ZERO_SIZE));
  Platform::setSpecialDebugState(Platform::kNO_FENCE_CHECK, false);
  EXPECT_FALSE(Platform::getSpecialDebugState(Platform::kNO_FENCE_CHECK));
}

// Without an output stream dprintf goes to standard error (and the debugger output); with one
// it goes there only.
TEST_F(PlatformOutputTest, DprintfFollowsTheOutputStream) {
  {
    FdCapture stderrCapture(2);
    Platform::dprintf(1, "to console %d\n", 1);
    EXPECT_EQ(stderrCapture.text(), "to console 1\n");
  }
  FdCapture stdoutCapture(1);
  FdCapture stderrCapture(2);
  OutputCapture out;
  Platform::dprintf(1, "to stream %d\n", 2);
  EXPECT_EQ(out.text(), "to stream 2\n");
  EXPECT_EQ(stdoutCapture.text(), "");
  EXPECT_EQ(stderrCapture.text(), "");
}

// What the platform writes by itself, with no handler and no output stream set (a diagnosis,
// debug output, the console handler, the leak report), goes to standard error; standard output
// carries only what the program prints.
TEST_F(PlatformOutputTest, DefaultSetupWritesNothingOnStandardOutput) {
  struct Case {
    const char* what;
    void (*call)();
    const char* expected;
  } cases[] = {
      {"diagnosis", [] { Platform::diagnosis(kesh::kWARNING, "diagnosis %d\n", 1); }, "diagnosis 1\n"},
      {"dprintf", [] { Platform::dprintf(1, "debug %d\n", 2); }, "debug 2\n"},
      {"diprintf",
       [] {
         Platform::setDebugInfo(kesh::kDEBUG_INFO_MEMORY, true);
         Platform::diprintf(kesh::kDEBUG_INFO_MEMORY, "category %d\n", 3);
         Platform::setDebugInfo(kesh::kDEBUG_INFO_MEMORY, false);
       },
       "category 3\n"},
      {"console handler",
       [] {
         kesh::DiagnosisHandler previous = Platform::setDiagnosisHandler(kesh::diagnosisHandlerWin32CUI);
         Platform::diagnosis(kesh::kERROR, "handled %d\n", 4);
         Platform::setDiagnosisHandler(previous);
       },
       "keshPlatform : ERROR : handled 4\n"},
      {"leak report", [] { Platform::dumpTracker(nullptr); }, "Platform : malloc "},
  };
  const kesh::DiagnosisHandler previous = Platform::setDiagnosisHandler(nullptr);
  for (const Case& c : cases) {
    FdCapture stdoutCapture(1);
    FdCapture stderrCapture(2);  // also the debugger output of the tests: the text comes once
    c.call();
    const std::string text = stderrCapture.text();
    EXPECT_EQ(text.substr(0, strlen(c.expected)), c.expected) << c.what;
    EXPECT_EQ(text.find(c.expected, 1), std::string::npos) << c.what << ": " << text;
    EXPECT_EQ(stdoutCapture.text(), "") << c.what;
  }
  Platform::setDiagnosisHandler(previous);
}

// With the debugger output in a file of its own (KESH_DEBUG_OUTPUT, read at the first debugger
// output, so in a fresh process), the platform's own text reaches both the file and standard
// error, and printf both the file and standard output.
TEST_F(PlatformOutputTest, OwnTextReachesDebuggerOutputAndStandardError) {
  // The death-test child runs this test from its start again: it takes the parent's file.
  std::string path;
  if (const char* inherited = getenv("KESH_TEST_DEBUG_OUTPUT_FILE")) {
    path = inherited;
  } else {
    char pattern[] = "/tmp/kesh-debug-output-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path = pattern;
    setenv("KESH_TEST_DEBUG_OUTPUT_FILE", pattern, 1);
  }
  EXPECT_EXIT(
      {
        setenv("KESH_DEBUG_OUTPUT", path.c_str(), 1);
        Platform::setDiagnosisHandler(nullptr);
        FdCapture stdoutCapture(1);
        Platform::diagnosis(kesh::kINFO, "diagnosis\n");
        Platform::dprintf(0, "debug\n");
        Platform::printf("asked for\n");
        const bool clean = stdoutCapture.text() == "asked for\n";
        fflush(stderr);
        _exit(clean ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^diagnosis\ndebug\n$");
  unsetenv("KESH_TEST_DEBUG_OUTPUT_FILE");
  FILE* file = fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char buffer[256] = {0};
  const size_t n = fread(buffer, 1, sizeof(buffer) - 1, file);
  fclose(file);
  unlink(path.c_str());
  EXPECT_EQ(std::string(buffer, n), "diagnosis\ndebug\nasked for\n");
}

// A stream receives a long text whole, while the count reports the cut of the bounded formatter.
TEST_F(PlatformOutputTest, StreamGetsLongTextWhole) {
  const std::string text(3000, 's');
  OutputCapture out;
  EXPECT_LT(Platform::dprintf(0, "%s", text.c_str()), 0);
  EXPECT_EQ(out.text(), text);
}

#else  // plain release build

TEST_F(PlatformOutputTest, LevelsAndCategoriesAreCompiledOut) {
  Platform::setDebugLevel(5);
  EXPECT_EQ(Platform::getDebugLevel(), 0);
  Platform::setDebugInfo(kesh::kDEBUG_INFO_LOCK, true);
  EXPECT_FALSE(Platform::getDebugInfo(kesh::kDEBUG_INFO_LOCK));
  Platform::setSpecialDebugState(Platform::kNO_FENCE_CHECK, true);
  EXPECT_FALSE(Platform::getSpecialDebugState(Platform::kNO_FENCE_CHECK));
  FdCapture stdoutCapture(1);
  OutputCapture out;
  EXPECT_EQ(Platform::dprintf(0, "never"), 0);
  EXPECT_EQ(Platform::diprintf(kesh::kDEBUG_INFO_LOCK, "never"), 0);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(stdoutCapture.text(), "");
}

#endif

// printf goes to standard output and the debugger output; the output stream and the debug level
// do not matter.
TEST_F(PlatformOutputTest, PrintfIgnoresOutputStreamAndLevel) {
  Platform::setDebugLevel(-1);
  FdCapture stdoutCapture(1);
  FdCapture stderrCapture(2);  // the debugger output of the tests
  OutputCapture out;
  EXPECT_EQ(Platform::printf("plain %s\n", "text"), 11);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(stdoutCapture.text(), "plain text\n");
  EXPECT_EQ(stderrCapture.text(), "plain text\n");
}

// Texts of 1023 characters fit; longer ones reach the debugger output cut to 1023 characters and
// standard output whole, and the result turns negative.
TEST_F(PlatformOutputTest, VprintfCutsDebuggerOutputAt1023Characters) {
  for (size_t length : {1u, 1022u, 1023u, 1024u, 1100u, 5000u}) {
    const std::string text(length, 'v');
    FdCapture stdoutCapture(1);
    FdCapture stderrCapture(2);
    int result = Platform::printf("%s", text.c_str());
    const std::string console = stdoutCapture.text();
    const std::string debugger = stderrCapture.text();
    if (length <= 1023) {
      EXPECT_EQ(result, static_cast<int>(length));
      EXPECT_EQ(debugger, text);
    } else {
      EXPECT_LT(result, 0) << length;
      EXPECT_EQ(debugger, text.substr(0, 1023)) << length;
    }
    EXPECT_EQ(console, text) << length;
  }
}

// setOutputStream owns the stream: it is closed when another one (or none) is set.
TEST_F(PlatformOutputTest, SetOutputStreamClosesThePreviousStream) {
  static int closed[2];
  closed[0] = closed[1] = 0;
  auto open = [](int* counter) {
    cookie_io_functions_t functions = {};
    functions.write = [](void*, const char*, size_t size) -> ssize_t { return static_cast<ssize_t>(size); };
    functions.close = [](void* cookie) -> int {
      ++*static_cast<int*>(cookie);
      return 0;
    };
    return fopencookie(counter, "w", functions);
  };
  FILE* first = open(&closed[0]);
  FILE* second = open(&closed[1]);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  Platform::setOutputStream(first);
  EXPECT_EQ(closed[0], 0);
  Platform::setOutputStream(second);
  EXPECT_EQ(closed[0], 1);
  EXPECT_EQ(closed[1], 0);
  Platform::setOutputStream(nullptr);
  EXPECT_EQ(closed[1], 1);
  Platform::setOutputStream(nullptr);  // nothing left to close
  EXPECT_EQ(closed[0] + closed[1], 2);
}

TEST_F(PlatformOutputTest, VfprintfWritesToTheGivenStream) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  ASSERT_NE(stream, nullptr);
  auto call = [](FILE* s, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = Platform::vfprintf(s, fmt, args);
    va_end(args);
    return n;
  };
  FdCapture stderrCapture(2);
  EXPECT_EQ(call(stream, "%d-%s", 42, "x"), 4);
  fclose(stream);
  EXPECT_EQ(std::string(buffer, size), "42-x");
  EXPECT_EQ(stderrCapture.text(), "");  // nothing for the debugger
  free(buffer);
}

}  // namespace
