// TorvaneTestEnvironment.cpp - the environment of the torvane_tests executable.
//
// The platform starts once, before the first test, with tracking on (in the debug and tracking
// builds), so that every test can compare the tracker's block count before and after itself and
// catch a block it leaked. After the last test the tracker must hold as many blocks as right after
// the start (a failure of the run otherwise, also for a leak of a test that checks nothing
// itself); then the platform stops and its leak report names every block still held.
#include <torvane/Core.h>

#include <gtest/gtest.h>

namespace {

class TrackingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    kesh::PlatformConfig config;
    config.memoryTracking = true;
    torvane::Core::initialize(&config);
    _nBlocks = kesh::Platform::getAllocCount();
  }
  void TearDown() override {
    EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks left after the last test";
    torvane::Core::terminate();
  }

 private:
  unsigned int _nBlocks = 0;
};

::testing::Environment* const g_trackingEnvironment = ::testing::AddGlobalTestEnvironment(new TrackingEnvironment);

}  // namespace
