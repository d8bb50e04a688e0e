// ReflectiveClassTest.cpp - what the class-author macros add for diagnosis: every instance is a
// tracked block labelled with its class name (and, through T::_create(), the calling source
// line), and the link-count assertion names the class.
//
// Includes the umbrella headers only, so that they are compiled here in every configuration.
#include <keshbase/keshbase.h>
#include <torvane/torvane.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "torvane/ObjectTestSupport.h"

using kesh::Platform;
using torvane::Object;

namespace reflectiveclasstest {

class Probe : public Object {
  TORVANE_CLASS(Probe)
};

// Unlinks itself once more while it is being destroyed: its link count is 0 then.
class Unlinker : public Object {
  TORVANE_CLASS(Unlinker)
 public:
  void preDestroy() override { unlink(); }
};

TORVANE_IMPLEMENT_CLASS(Probe, torvane::Object, "test::Probe", torvane::Libtorvane)
TORVANE_NO_FIELDS(Probe)
TORVANE_IMPLEMENT_CLASS(Unlinker, torvane::Object, "test::Unlinker", torvane::Libtorvane)
TORVANE_NO_FIELDS(Unlinker)

#if KESH_TRACKING

// The tracker's view of the live block at p (a default tag when it is not tracked).
Platform::DebugMemTag tagOf(const void* p) {
  static const void* s_pWanted;
  static Platform::DebugMemTag s_found;
  s_pWanted = p;
  s_found = Platform::DebugMemTag();
  Platform::dumpTrackerCb([](const Platform::DebugMemTag& tag) {
    if (tag.address == s_pWanted) s_found = tag;
  });
  return s_found;
}

std::string textOf(const char* text) { return text != nullptr ? text : "(null)"; }

// The object library's test program runs with tracking on (its global test environment).
class ReflectiveClassTrackingTest : public torvane_test::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    Probe::registerClass();
  }
};

// A leak report names the class and the line that created the object, whichever way it was
// created: T::_create() records its caller, the class object records its caller's file and
// line, and a creation without a place (the readers, clone) still carries the class name.
TEST_F(ReflectiveClassTrackingTest, InstancesAreLabelledWithClassAndCreatingLine) {
  const int line = __LINE__ + 1;
  Probe* pCreated = Probe::_create();
  Object* pFromClass = Probe::getClassObject()->_create("reader.cpp", 77);
  Object* pWithoutPlace = Probe::getClassObject()->_create();
  Object* pClone = pCreated->clone(false);

  struct Case {
    const Object* pObject;
    std::string file;
    int line;
  } cases[] = {{pCreated, __FILE__, line},
               {pFromClass, "reader.cpp", 77},
               {pWithoutPlace, "", -1},
               {pClone, "(cloned object)", 0}};
  for (const Case& c : cases) {
    const Platform::DebugMemTag tag = tagOf(c.pObject);
    ASSERT_EQ(tag.address, c.pObject) << c.file;
    EXPECT_EQ(textOf(tag.comment), "Probe") << c.file;
    if (c.line >= 0) {
      EXPECT_EQ(textOf(tag.file), c.file);
      EXPECT_EQ(tag.line, c.line) << c.file;
    } else {
      EXPECT_NE(tag.file, nullptr) << "a creation without a place has no source";
    }
  }
  pCreated->unlink();
  pFromClass->unlink();
  pWithoutPlace->unlink();
  pClone->unlink();
}

#endif  // KESH_TRACKING

#if KESH_DEBUG

using ReflectiveClassDeathTest = torvane_test::RegistryTest;

// An unlink of an object whose link count is already 0 stops with the assertion and the
// object's class.
TEST_F(ReflectiveClassDeathTest, LinkCountAssertionNamesTheClass) {
  Unlinker::registerClass();
  EXPECT_DEATH(Unlinker::_create()->unlink(), "assert failed : .*, line [0-9]+ : __nRef > 0 \\(class test::Unlinker\\)");
}

#endif  // KESH_DEBUG

}  // namespace reflectiveclasstest
