// ObjectTestSupport.h - helpers shared by the tests of the object model.
//
// Until the whole library has a start-up of its own, each test makes a fresh registry with
// Object::initializeObjectSystem() and registers its classes directly. The fixture also keeps
// the debug output quiet (the registry traces its start and finish at level 1) and fails a test
// that leaves tracked blocks behind: deleting the registry must release every class object,
// field descriptor and library, and the test must release every object it made.
#pragma once

#include <torvane/ClassObject.h>
#include <torvane/Object.h>
#include <torvane/ObjectSystem.h>

#include <gtest/gtest.h>

#include "keshbase/PlatformTestSupport.h"

namespace torvane_test {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _nBlocks = kesh::Platform::getAllocCount();
    _nDebugLevel = kesh::Platform::getDebugLevel();
    kesh::Platform::setDebugLevel(0);
    torvane::Object::initializeObjectSystem();
  }
  void TearDown() override {
    if (torvane::Object::getObjectSystem() != nullptr) torvane::Object::terminateObjectSystem();
    kesh::Platform::setDebugLevel(_nDebugLevel);
    EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks left behind";
  }

  static torvane::ObjectSystem* registry() { return torvane::Object::getObjectSystem(); }

  unsigned int _nBlocks = 0;
  int _nDebugLevel = 0;
};

// Text, or "(null)" for a null pointer, for comparisons of names that may be missing.
inline std::string textOf(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace torvane_test
