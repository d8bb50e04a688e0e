// MemoryLogTestSupport.h - helpers of the memory-log tests.
//
// The memory log is switched on by the first PlatformConfig of a process, so every logging run
// happens in a child process (a death-test child, which re-runs the test from its start): the
// child switches the log on with KESH_PLATFORM_CONFIG, does its work and ends; the parent reads
// the files. The fixture makes one temporary directory per test and hands it to the child
// through the environment (KESH_MEMLOG_PATH), so that parent and child agree on the files.
#pragma once

#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keshbase/PlatformTestSupport.h"

namespace kesh_test {

class MemoryLogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* inherited = getenv("KESH_TEST_MEMLOG_DIR");
    if (inherited != nullptr) {
      _dir = inherited;  // the death-test child: the parent's directory
      _bOwner = false;
    } else {
      char pattern[] = "/tmp/kesh-memlog-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      _dir = pattern;
      _bOwner = true;
      setenv("KESH_TEST_MEMLOG_DIR", _dir.c_str(), 1);
    }
    _base = _dir + "/run";
    setenv("KESH_MEMLOG_PATH", _base.c_str(), 1);
  }
  void TearDown() override {
    if (!_bOwner) return;
    unsetenv("KESH_TEST_MEMLOG_DIR");
    unsetenv("KESH_MEMLOG_PATH");
    if (DIR* dir = opendir(_dir.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') unlink((_dir + "/" + entry->d_name).c_str());
      }
      closedir(dir);
    }
    rmdir(_dir.c_str());
  }

  // In the child: switches the log on for `range` ("" for all regions, or "=lo-hi") and starts
  // tracking. Must come before any other PlatformConfig of the child.
  static void startLogging(const char* range = "") {
    std::string value = std::string("dd,a5,ee,memlog") + range;
    setenv("KESH_PLATFORM_CONFIG", value.c_str(), 1);
    startTracking();
  }

  struct Result {
    int status;          // exit status, -1 when the tool did not exit normally
    std::string output;  // standard output and standard error
  };
  // Runs kesh-memlog with `arguments` on the log (or on `file`).
  Result run(const std::string& arguments, const std::string& file = std::string()) const {
    const std::string command = std::string(KESH_MEMLOG_TOOL_PATH) + " " + arguments + " '" +
                                (file.empty() ? logPath() : file) + "' 2>&1";
    Result result{-1, std::string()};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) result.output.append(chunk, n);
    const int status = pclose(pipe);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
  }

  std::string logPath() const { return _base + ".MEM_LOG.bin"; }
  std::string reportPath() const { return _base + ".memleak.TXT"; }
  std::string path(const char* name) const { return _dir + "/" + name; }

  static std::string readFile(const std::string& path) { return kesh_test::readFile(path); }
  static void writeFile(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }

  std::string _dir;
  std::string _base;
  bool _bOwner = false;
};

}  // namespace kesh_test
