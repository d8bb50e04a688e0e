// LibtorvaneTest.cpp - the object library's own library: name, versions and registration.
#include <torvane/Libtorvane.h>
#include <torvane/Object.h>

#include <gtest/gtest.h>

#include "torvane/ObjectTestSupport.h"

using torvane::Libtorvane;
using torvane::Object;
using torvane_test::RegistryTest;

namespace {

class LibtorvaneTest : public RegistryTest {};

TEST_F(LibtorvaneTest, NameAndVersions) {
  const Libtorvane* library = Libtorvane::getLibrary();
  ASSERT_NE(library, nullptr);
  EXPECT_STREQ(library->getLibraryName(), "torvane");
  EXPECT_EQ(library->getVersion(), 1005);
  EXPECT_GE(torvane::LibraryBase::getSystemVersion(), 0x10000);
  struct Case {
    int version;
    bool readable;
  } cases[] = {{999, false}, {1000, true}, {1003, true}, {1005, true}, {1006, false}, {-1, false}};
  for (const Case& c : cases) EXPECT_EQ(library->testVersion(c.version), c.readable) << c.version;
}

// The first class object registers the library, so it gets library id 0; registering again
// changes nothing; unregistering deletes it and the next request makes a new one.
TEST_F(LibtorvaneTest, RegistersOnFirstUseWithIdZero) {
  Object::registerClass();
  ASSERT_EQ(registry()->getNumLibrary(), 1);
  const Libtorvane* library = Libtorvane::getLibrary();
  EXPECT_EQ(library->getLibraryId(), 0);
  EXPECT_EQ(registry()->getLibraryByName("torvane"), library);
  EXPECT_EQ(Object::getClassObject()->getLibrary(), library);

  Libtorvane::registerLibrary();
  EXPECT_EQ(registry()->getNumLibrary(), 1);
  EXPECT_EQ(Libtorvane::getLibrary(), library);

  Libtorvane::unregisterLibrary();
  EXPECT_EQ(registry()->getLibraryByName("torvane"), nullptr);
  EXPECT_EQ(Object::getClassObject()->getLibrary(), nullptr);
  Libtorvane::unregisterLibrary();  // none left: nothing
  const Libtorvane* again = Libtorvane::getLibrary();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(registry()->getLibraryByName("torvane"), again);
}

// Deleting the registry deletes the library; a later registry gets a new one.
TEST_F(LibtorvaneTest, ANewRegistryGetsANewLibrary) {
  Libtorvane::getLibrary();
  Object::terminateObjectSystem();
  Object::initializeObjectSystem();
  const Libtorvane* library = Libtorvane::getLibrary();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(registry()->getLibraryByName("torvane"), library);
  EXPECT_EQ(library->getLibraryId(), 0);
}

#if KESH_DEBUG
TEST_F(LibtorvaneTest, RegistrationRequiresTheRegistry) {
  Object::terminateObjectSystem();
  EXPECT_DEATH(Libtorvane::getLibrary(), "no ObjectSystem");
}
#endif

}  // namespace
