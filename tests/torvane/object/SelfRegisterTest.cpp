// SelfRegisterTest.cpp - the load-time queue of register objects.
//
// The object library queues its own six register objects when it is loaded (no registry exists
// then). This test program defines no static register objects of its own, so registerAll runs
// exactly the library's, newest first.
#include <torvane/ArrayFieldAbstract.h>
#include <torvane/FieldObject.h>
#include <torvane/Libtorvane.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/PrimitiveFieldAbstract.h>
#include <torvane/SelfRegister.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvane/ObjectTestSupport.h"

using torvane::Object;
using torvane::SelfRegister;
using torvane_test::RegistryTest;

namespace {

// Records its doRegister calls; registers at once when the registry exists, as the generated
// register classes do.
class CountingRegister : public SelfRegister {
 public:
  CountingRegister() {
    if (Object::getObjectSystem() != nullptr) doRegister();
  }
  void doRegister() override { ++_nCalls; }
  int _nCalls = 0;
};

class SelfRegisterTest : public RegistryTest {};

// The library's own classes come up in the order of the start-up: every class after its super
// class, Object 1, FieldObject 2, PrimitiveFieldAbstract 3, and the library with id 0.
TEST_F(SelfRegisterTest, RegisterAllRunsTheLibrarysQueueNewestFirst) {
  SelfRegister::registerAll();
  const char* expected[] = {"torvane::Object",
                            "torvane::FieldObject",
                            "torvane::PrimitiveFieldAbstract",
                            "torvane::ObjectFieldAbstract",
                            "torvane::ObjectArrayFieldAbstract",
                            "torvane::ArrayFieldAbstract"};
  ASSERT_EQ(registry()->getNumClass(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(registry()->getClass(i)->getClassName(), expected[i]);
    EXPECT_EQ(registry()->getClass(i)->getClassId(), i + 1);
  }
  ASSERT_EQ(registry()->getNumLibrary(), 1);
  EXPECT_STREQ(registry()->getLibrary(0)->getLibraryName(), "torvane");
  EXPECT_EQ(torvane::Libtorvane::getLibrary()->getLibraryId(), 0);

  SelfRegister::registerAll();  // everything is registered: nothing changes
  EXPECT_EQ(registry()->getNumClass(), 6);
  EXPECT_EQ(registry()->getNumLibrary(), 1);
}

// Made before the registry: queued and run by registerAll until it goes away. Made while the
// registry exists: registered at once and never queued.
TEST_F(SelfRegisterTest, QueueingDependsOnTheRegistry) {
  Object::terminateObjectSystem();
  {
    CountingRegister queued;
    EXPECT_EQ(queued._nCalls, 0);
    Object::initializeObjectSystem();
    CountingRegister immediate;
    EXPECT_EQ(immediate._nCalls, 1);
    SelfRegister::registerAll();
    EXPECT_EQ(queued._nCalls, 1);
    EXPECT_EQ(immediate._nCalls, 1);
  }
  // Both went away; the queue must no longer reach the queued one.
  SelfRegister::registerAll();
  EXPECT_EQ(registry()->getNumClass(), 6);
}

}  // namespace
