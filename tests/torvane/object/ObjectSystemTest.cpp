// ObjectSystemTest.cpp - the class and library maps, their ids, the dump and the hook chain.
#include <torvane/LibraryBase.h>
#include <torvane/Libtorvane.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ObjectSystem.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/SystemHookInterface.h>

#include <gtest/gtest.h>

#include <string>

#include "torvane/ObjectTestSupport.h"
#include "torvane/StreamTestSupport.h"

using torvane::ClassObject;
using torvane::LibraryBase;
using torvane::Object;
using torvane::ObjectSystem;
using torvane_test::RegistryTest;

namespace objectsystemtest {

// The test library: "test", version 3, reads versions 1 to 3.
class LibTest : public LibraryBase {
  TORVANE_LIBRARY(LibTest)
 public:
  const char* getLibraryName() const override { return "test"; }
  int getVersion() const override { return 3; }
  bool testVersion(int version) const override { return version >= 1 && version <= 3; }
};
TORVANE_IMPLEMENT_LIBRARY(LibTest)

// A library that counts how often it is asked for its version.
class CountingLibrary : public LibraryBase {
 public:
  explicit CountingLibrary(int* pCalls) : _pCalls(pCalls) {}
  const char* getLibraryName() const override { return "counting"; }
  int getVersion() const override {
    ++*_pCalls;
    return 7;
  }
  bool testVersion(int) const override { return false; }

 private:
  int* _pCalls;
};

class Holder : public Object {
  TORVANE_CLASS(Holder)
 public:
  Holder* _pFirst = nullptr;
  torvane::Extensible<Holder*, 4> _items;
};
class Empty : public Object {
  TORVANE_CLASS(Empty)
};
TORVANE_IMPLEMENT_CLASS(Holder, torvane::Object, "test::Holder", LibTest)
TORVANE_FIELDS(Holder) {
  TORVANE_LINK(_pFirst);
  TORVANE_LINK_ARRAY(_items);
}
TORVANE_IMPLEMENT_CLASS(Empty, Holder, "test::Empty", LibTest)
TORVANE_NO_FIELDS(Empty)

// A class object made by hand, for names the registry already holds and for roots of their own.
class LooseClass : public ClassObject {
 public:
  explicit LooseClass(const char* name) : ClassObject(name) {}
};

class ObjectSystemTest : public RegistryTest {};

// The whole tree, depth first, sub classes newest first, with libraries and own fields.
TEST_F(ObjectSystemTest, DumpPrintsTheClassTree) {
  Empty::registerClass();
  kesh_test::FdCapture capture(1);
  registry()->dump();
  EXPECT_EQ(capture.text(),
            "+ [ torvane::Object ] : <torvane : ver.1005> :\n"
            "  + [ test::Holder ] : <test : ver.3> : (_pFirst Holder) (_items Extensible)\n"
            "    + [ test::Empty ] : <test : ver.3> :\n"
            "  + [ torvane::FieldObject ] : <torvane : ver.1005> :\n"
            "    + [ torvane::ObjectArrayFieldAbstract ] : <torvane : ver.1005> :\n"
            "      + [ torvane::ObjectArrayMemberField<test::Holder::_items> ] : <test : ver.3> :\n"
            "    + [ torvane::ObjectFieldAbstract ] : <torvane : ver.1005> :\n"
            "      + [ torvane::ObjectMemberField<test::Holder::_pFirst> ] : <test : ver.3> :\n");
}

// Library ids count registrations; an unregistered library keeps its entry and id, is no longer
// found, and its classes lose it.
TEST_F(ObjectSystemTest, LibrariesKeepTheirIdsWhenUnregistered) {
  Holder::registerClass();
  ASSERT_EQ(registry()->getNumLibrary(), 2);
  const LibraryBase* torvaneLibrary = registry()->getLibrary(0);
  const LibraryBase* testLibrary = registry()->getLibrary(1);
  EXPECT_EQ(torvaneLibrary, torvane::Libtorvane::getLibrary());
  EXPECT_EQ(testLibrary, LibTest::getLibrary());
  EXPECT_EQ(testLibrary->getLibraryId(), 1);
  EXPECT_EQ(registry()->getLibraryByName("test"), testLibrary);
  EXPECT_EQ(registry()->getLibraryByName("torvane"), torvaneLibrary);
  EXPECT_EQ(registry()->getLibraryByName("none"), nullptr);
  EXPECT_EQ(registry()->getLibraryByName(nullptr), nullptr);

  LibTest::unregisterLibrary();
  EXPECT_EQ(registry()->getNumLibrary(), 2);
  EXPECT_EQ(registry()->getLibraryByName("test"), nullptr);
  EXPECT_EQ(registry()->getLibrary(1), nullptr);
  EXPECT_EQ(registry()->getLibrary(2), nullptr);
  EXPECT_EQ(Holder::getClassObject()->getLibrary(), nullptr);
  EXPECT_EQ(registry()->getLibrary(0), torvaneLibrary);
  registry()->unregisterLibrary(nullptr);  // nothing

  // The library registers anew (taking over the old entry when it lands at the old address).
  const LibraryBase* again = LibTest::getLibrary();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(registry()->getLibraryByName("test"), again);
  EXPECT_EQ(registry()->getLibrary(again->getLibraryId()), again);
  EXPECT_LE(registry()->getNumLibrary(), 3);
}

TEST_F(ObjectSystemTest, ALibraryRegistersOnce) {
  int calls = 0;
  CountingLibrary* library = KESH_NEW("(test library)") CountingLibrary(&calls);
  const int before = registry()->getNumLibrary();
  registry()->registerLibrary(library);
  registry()->registerLibrary(library);
  registry()->registerLibrary(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(registry()->getNumLibrary(), before + 1);
  EXPECT_EQ(library->getLibraryId(), before);
  EXPECT_EQ(registry()->getLibraryByName("counting"), library);
  // The registry owns it now and deletes it at the end.
}

// An unregistered class keeps its id; it is no longer found, the others are, and a class of the
// same name registering later takes over the id.
TEST_F(ObjectSystemTest, UnregisteredClassesKeepTheirIds) {
  Empty::registerClass();
  const int count = registry()->getNumClass();
  const int emptyId = Empty::getClassObject()->getClassId();
  registry()->unregisterClass(Empty::getClassObject());
  EXPECT_EQ(registry()->getNumClass(), count);
  EXPECT_EQ(registry()->getClassByName("test::Empty"), nullptr);
  EXPECT_EQ(registry()->getClass(emptyId - 1), nullptr);
  EXPECT_EQ(registry()->getClassByName("test::Holder"), Holder::getClassObject());  // lookups pass the entry
  EXPECT_EQ(registry()->getClassByName("zzz"), nullptr);
  EXPECT_EQ(Holder::getClassObject()->getFirstSubClass(), nullptr);

  Empty::registerClass();
  EXPECT_EQ(registry()->getNumClass(), count);
  EXPECT_EQ(Empty::getClassObject()->getClassId(), emptyId);
  EXPECT_EQ(registry()->getClassByName("test::Empty"), Empty::getClassObject());
}

// A second class of a registered name gets no id but joins the tree (so do the template field
// classes each module instantiates); a class without super class is a root of its own. Both are
// deleted with the registry.
TEST_F(ObjectSystemTest, DuplicateNamesAndExtraRoots) {
  Object::registerClass();
  ClassObject* duplicate = KESH_NEW("(test class)") LooseClass("torvane::Object");
  ClassObject* root = KESH_NEW("(test class)") LooseClass("test::Root");
  ClassObject* nameless = KESH_NEW("(test class)") LooseClass(nullptr);
  registry()->registerClass(duplicate, Object::getClassObject());
  registry()->registerClass(root, nullptr);
  registry()->registerClass(nameless, root);
  EXPECT_EQ(duplicate->getClassId(), 0);
  EXPECT_EQ(registry()->getClassByName("torvane::Object"), Object::getClassObject());
  EXPECT_EQ(Object::getClassObject()->getFirstSubClass(), duplicate);
  EXPECT_EQ(root->getClassId(), 2);
  EXPECT_EQ(nameless->getClassId(), 3);
  EXPECT_EQ(registry()->getClassByName(nullptr), nameless);  // a null name finds the null name
  EXPECT_EQ(root->getFirstSubClass(), nameless);
}

// Another module's copy of a registered class makes no class object: shareRegisteredClass
// refuses it with the warning and hands the module the registered class object when the super
// classes agree (and clears the module's pointer when the registry deletes it); a name nobody
// registered is left to the module.
TEST_F(ObjectSystemTest, AnotherModulesCopyOfAClassSharesTheRegisteredOne) {
  Object::registerClass();
  ClassObject* root = KESH_NEW("(test class)") LooseClass("test::Root");
  registry()->registerClass(root, nullptr);
  struct Case {
    const char* name;
    const ClassObject* super;
    bool refused;
    const ClassObject* shared;
  } cases[] = {
      {"torvane::Object", nullptr, true, Object::getClassObject()},
      {"test::Root", Object::getClassObject(), true, nullptr},  // another class that took the name
      {"test::Unknown", nullptr, false, nullptr},
  };
  ClassObject* slots[3] = {};
  for (int i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    torvane_test::DiagnosisCapture capture;
    EXPECT_EQ(registry()->shareRegisteredClass(c.name, c.super, LibTest::getLibrary(), &slots[i]), c.refused);
    EXPECT_EQ(slots[i], c.shared) << c.name;
    EXPECT_EQ(capture.count(kesh::kWARNING), c.refused ? 1u : 0u) << c.name;
    if (c.refused) {
      EXPECT_NE(capture.text().find("] of library [test] is registered already"), std::string::npos);
    }
  }
  EXPECT_EQ(registry()->getNumClass(), 2);
  Object::terminateObjectSystem();
  EXPECT_EQ(slots[0], nullptr);
}

TEST_F(ObjectSystemTest, NameOrderOfTheClassMap) {
  const ObjectSystem::Comp comp;
  struct Case {
    const char* a;
    const char* b;
    bool before;
  } cases[] = {{"a", "b", true}, {"b", "a", false}, {"a", "a", false},  {"A", "a", true},
               {"ab", "abc", true}, {nullptr, "", true}, {"", nullptr, false}, {nullptr, nullptr, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(comp(c.a, c.b), c.before) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
  }
}

#if KESH_TRACKING
TEST_F(ObjectSystemTest, StartAndFinishAreTracedAtLevelOne) {
  kesh_test::OutputCapture capture;
  kesh::Platform::setDebugLevel(1);
  Object::terminateObjectSystem();
  Object::initializeObjectSystem();
  kesh::Platform::setDebugLevel(0);
  EXPECT_EQ(capture.text(), "ObjectSystem : Finish ObjectSystem\nObjectSystem : Start ObjectSystem\n");
}
#endif

#if KESH_DEBUG
TEST_F(ObjectSystemTest, NullHooksAreAsserted) {
  EXPECT_DEATH(registry()->addSystemHook(nullptr), "pFunc != 0");
  EXPECT_DEATH(registry()->removeSystemHook(nullptr), "pFunc != 0");
}
#endif

}  // namespace objectsystemtest
