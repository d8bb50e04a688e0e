// TestMain.cpp - entry point of the test executables.
//
// Debugger output goes to standard error, where death tests look for the messages of fatal
// diagnoses, and the message-box stand-in never waits for a key.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("KESH_DEBUG_OUTPUT", "stderr", 1);
  setenv("KESH_MESSAGE_BOX", "stderr", 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  return RUN_ALL_TESTS();
}
