// SystemTestSupport.h - a fixture that starts the whole object library for one test.
//
// Starts with System::initializeSystem (flags given by the test, 0 by default) and ends every
// start-up still in force. It keeps the debug output quiet, restores what a start-up changes
// for the whole process (the diagnosis handler, the binary reader's switches) and fails a test
// that leaves tracked blocks behind: the shut-down must release every class object, library,
// handler and plug-in record, and the test every object it made.
#pragma once

#include <torvane/ChunkProcessorBinary.h>
#include <torvane/System.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

namespace torvane_test {

// What `action` writes on standard output and what it writes as debug output at debug level
// `level` (to the platform's output stream, set for the call); the level and the stream are
// restored afterwards.
struct OutputOf {
  std::string standardOutput;
  std::string debugOutput;
};
inline OutputOf outputOf(int level, const std::function<void()>& action) {
  OutputOf result;
  FILE* stream = std::tmpfile();
  const int previous = kesh::Platform::getDebugLevel();
  ::testing::internal::CaptureStdout();
  kesh::Platform::setOutputStream(stream);  // owned by the platform from now on
  kesh::Platform::setDebugLevel(level);
  action();
  kesh::Platform::setDebugLevel(previous);
  std::fflush(stream);
  std::rewind(stream);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), stream)) > 0) result.debugOutput.append(buffer, n);
  kesh::Platform::setOutputStream(nullptr);  // closes it
  result.standardOutput = ::testing::internal::GetCapturedStdout();
  return result;
}

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _pHandler = kesh::Platform::setDiagnosisHandler(kesh::defaultDiagnosisHandler);
    kesh::Platform::setDiagnosisHandler(_pHandler);
    _bVerify = torvane::ChunkProcessorBinary::getVerificationState();
    _bCRC = torvane::ChunkProcessorBinary::getCRCTestState();
    _nDebugLevel = kesh::Platform::getDebugLevel();
    kesh::Platform::setDebugLevel(0);
    _nBlocks = kesh::Platform::getAllocCount();
  }
  void TearDown() override {
    while (torvane::System::isAvailable()) torvane::System::terminateSystem();
    EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks left behind";
    kesh::Platform::setDiagnosisHandler(_pHandler);
    torvane::ChunkProcessorBinary::setVerificationState(_bVerify);
    torvane::ChunkProcessorBinary::setCRCTestState(_bCRC);
    kesh::Platform::setDebugLevel(_nDebugLevel);
    if (!_directory.empty()) std::filesystem::remove_all(_directory);
  }

  // A fresh directory for the files of this test (removed afterwards).
  const std::filesystem::path& directory() {
    if (_directory.empty()) {
      const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
      _directory = std::filesystem::temp_directory_path() /
                   (std::string("torvane-") + info->name() + "-" + std::to_string(::getpid()));
      std::filesystem::remove_all(_directory);
      std::filesystem::create_directories(_directory);
    }
    return _directory;
  }
  std::string file(const char* name) { return (directory() / name).string(); }

  kesh::DiagnosisHandler _pHandler = nullptr;
  bool _bVerify = true;
  bool _bCRC = false;
  int _nDebugLevel = 0;
  unsigned int _nBlocks = 0;
  std::filesystem::path _directory;
};

}  // namespace torvane_test
