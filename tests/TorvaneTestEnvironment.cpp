// TorvaneTestEnvironment.cpp - the environment of the torvane_tests executable.
//
// The platform starts once, before the first test, with tracking on (in the debug and tracking
// builds), so that every test can compare the tracker's block count before and after itself and
// catch a block it leaked; it stops after the last test, which reports any block still held.
#include <torvane/Core.h>

#include <gtest/gtest.h>

namespace {

class TrackingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    kesh::PlatformConfig config;
    config.memoryTracking = true;
    torvane::Core::initialize(&config);
  }
  void TearDown() override { torvane::Core::terminate(); }
};

::testing::Environment* const g_trackingEnvironment = ::testing::AddGlobalTestEnvironment(new TrackingEnvironment);

}  // namespace
