// ObjectArrayMemberFieldTest.cpp - arrays of counted and uncounted links described by member pointers.
#include <torvane/Extensible.h>
#include <torvane/Libtorvane.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ReflectiveClass.h>

#include <gtest/gtest.h>

#include "torvane/ObjectTestSupport.h"

using torvane::Extensible;
using torvane::Object;
using torvane::ObjectArrayFieldAbstract;
using torvane_test::RegistryTest;

namespace objectarraymemberfieldtest {

// Part counts its own destructions and those of every subclass such as Assembly in s_nDestroyed,
// and its userCopy lets clones and deep copies carry _nValue over.
class Part : public Object {
  TORVANE_CLASS_STATICS(Part)
 public:
  // SetUp resets it so each test counts from zero; an Assembly's destruction also counts, since
  // ~Part runs for it.
  static int s_nDestroyed;
  int _nValue = 0;
  // The static_cast assumes the source is a Part, which holds because copies are made between
  // objects of the same class.
  void userCopy(const Object* source) override { _nValue = static_cast<const Part*>(source)->_nValue; }

 protected:
  Part() { _cultivateLevel(this); }
  // The counter is raised after _uncultivateLevel, so a test sees the count change only once the
  // object is actually being destroyed.
  ~Part() override {
    _uncultivateLevel(this);
    ++s_nDestroyed;
  }
};
int Part::s_nDestroyed = 0;

// `_parts` owns its elements, `_seen` only refers to them.
class Assembly : public Part {
  TORVANE_CLASS(Assembly)
 public:
  // TORVANE_LINK_ARRAY below makes stores into this array counted, so the assembly keeps its parts
  // alive.
  Extensible<Part*, 4> _parts;
  // TORVANE_WEAK_LINK_ARRAY makes these slots uncounted: storing a part here leaves its link count
  // unchanged.
  Extensible<Part*, 2> _seen;
};

class Other : public Object {
  TORVANE_CLASS(Other)
};

TORVANE_IMPLEMENT_CLASS(Part, torvane::Object, "test::Part", torvane::Libtorvane)
TORVANE_NO_FIELDS(Part)
TORVANE_IMPLEMENT_CLASS(Assembly, Part, "test::Assembly", torvane::Libtorvane)
TORVANE_FIELDS(Assembly) {
  TORVANE_LINK_ARRAY(_parts);
  TORVANE_WEAK_LINK_ARRAY(_seen);
}
TORVANE_IMPLEMENT_CLASS(Other, torvane::Object, "test::Other", torvane::Libtorvane)
TORVANE_NO_FIELDS(Other)

class ObjectArrayMemberFieldTest : public RegistryTest {
 protected:
  // Other is registered only to have a registered class that is not a Part, for the type mismatch
  // case.
  void SetUp() override {
    RegistryTest::SetUp();
    Assembly::registerClass();
    Other::registerClass();
    Part::s_nDestroyed = 0;
  }
  // The static_cast assumes the lookup finds an array field descriptor; the descriptor test
  // asserts it is not null.
  static const ObjectArrayFieldAbstract* parts() {
    return static_cast<const ObjectArrayFieldAbstract*>(Assembly::getFieldByName("_parts"));
  }
  static const ObjectArrayFieldAbstract* seen() {
    return static_cast<const ObjectArrayFieldAbstract*>(Assembly::getFieldByName("_seen"));
  }
  // An assembly owning `n` new parts with values 1..n; the caller holds the assembly's link.
  static Assembly* assembly(int n) {
    // Each part starts with its creation link, the counted store adds a second, and the unlink
    // leaves the array as sole owner; for n = 3 the values are 1, 2, 3, each with link count 1.
    Assembly* a = Assembly::_create();
    parts()->setArraySize(a, n);
    for (int i = 0; i < n; ++i) {
      Part* p = Part::_create();
      p->_nValue = i + 1;
      parts()->setObjectByIndex(a, i, p);
      p->unlink();
    }
    return a;
  }
};

TEST_F(ObjectArrayMemberFieldTest, DescriptorsNameTheirClassAndElementClass) {
  struct Case {
    const ObjectArrayFieldAbstract* field;
    const char* className;
    bool strong;
  } cases[] = {{parts(), "torvane::ObjectArrayMemberField<test::Assembly::_parts>", true},
               {seen(), "torvane::ObjectArrayMemberField<test::Assembly::_seen, weak>", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    ASSERT_NE(c.field, nullptr);
    EXPECT_STREQ(c.field->getClassName(), c.className);
    EXPECT_EQ(c.field->getRTTI()->getSuperClass(), ObjectArrayFieldAbstract::getClassObject());
    EXPECT_STREQ(c.field->getTypeName(), "Extensible");
    EXPECT_STREQ(c.field->getArgTypeName(), "test::Part");
    EXPECT_EQ(c.field->getFieldClass(), Part::getClassObject());
    EXPECT_EQ(c.field->isStrongLink(), c.strong);
    // Array descriptors report no storage size of their own, while each element is one pointer
    // wide.
    EXPECT_EQ(c.field->getStorageSize(), 0u);
    EXPECT_EQ(c.field->getPrimitiveSize(), sizeof(void*));
  }
}

// Growing adds null elements; shrinking unlinks the counted elements it removes; the owner's
// destruction releases the rest.
TEST_F(ObjectArrayMemberFieldTest, ResizingLinksAndUnlinks) {
  Assembly* a = assembly(3);
  EXPECT_EQ(parts()->getArraySize(a), 3);
  EXPECT_EQ(a->_parts.getSize(), 3u);
  Part* third = static_cast<Part*>(parts()->getObjectByIndex(a, 2));
  EXPECT_EQ(third->_nValue, 3);
  seen()->setArraySize(a, 1);
  seen()->setObjectByIndex(a, 0, third);  // uncounted
  // Still 1 after the uncounted store: only the _parts slot holds a link.
  EXPECT_EQ(third->getLinkCount(), 1);

  // Growing from 3 to 5 fills slots 3 and 4 with null and releases nothing.
  parts()->setArraySize(a, 5);
  EXPECT_EQ(parts()->getObjectByIndex(a, 3), nullptr);
  EXPECT_EQ(parts()->getObjectByIndex(a, 4), nullptr);
  EXPECT_EQ(Part::s_nDestroyed, 0);

  parts()->setArraySize(a, 2);  // the third part goes
  EXPECT_EQ(Part::s_nDestroyed, 1);
  // The uncounted slot still holds the destroyed third part's address, so it is cleared.
  seen()->setObjectByIndex(a, 0, nullptr);

  // Storing null unlinks the first part, whose only link was this slot, so the count reaches 2.
  parts()->setObjectByIndex(a, 0, nullptr);
  EXPECT_EQ(Part::s_nDestroyed, 2);
  a->unlink();
  EXPECT_EQ(Part::s_nDestroyed, 4);  // the second part and the assembly
}

// Indices and counts from stored graphs are checked in every build: a diagnosis, no change.
TEST_F(ObjectArrayMemberFieldTest, BadIndicesCountsAndClassesAreRefused) {
  Assembly* a = assembly(2);
  Other* other = Other::_create();
  kesh_test::DiagnosisRecorder recorder;
  struct Case {
    const char* name;
    int index;
  } indices[] = {{"negative", -1}, {"at the size", 2}, {"far beyond", 1 << 30}};
  for (const Case& c : indices) {
    SCOPED_TRACE(c.name);
    recorder.clear();
    EXPECT_EQ(parts()->getObjectByIndex(a, c.index), nullptr);
    parts()->setObjectByIndex(a, c.index, a);
    EXPECT_EQ(const_cast<ObjectArrayFieldAbstract*>(parts())->getObjectStorageByIndex(a, c.index), nullptr);
    // One diagnosis per call: the get, the set and the storage lookup each report the bad index
    // once.
    EXPECT_EQ(recorder.entries().size(), 3u);
  }
  // Both a negative count and an absurdly large one are refused with a single error, and the size
  // stays 2.
  for (int count : {-1, 0x7FFFFFFF}) {
    recorder.clear();
    parts()->setArraySize(a, count);
    EXPECT_EQ(parts()->getArraySize(a), 2) << count;
    ASSERT_EQ(recorder.entries().size(), 1u);
    EXPECT_EQ(recorder.entries()[0].level, kesh::kERROR);
  }
  recorder.clear();
  // Other is not a Part, so the store is refused and element 0 keeps the part with value 1.
  parts()->setObjectByIndex(a, 0, other);
  ASSERT_EQ(recorder.entries().size(), 1u);
  EXPECT_EQ(recorder.entries()[0].message, "_parts : type mismatch, <test::Other> is not a <test::Part>\n");
  EXPECT_EQ(static_cast<Part*>(parts()->getObjectByIndex(a, 0))->_nValue, 1);
  EXPECT_EQ(a->getLinkCount(), 1);
  a->unlink();
  other->unlink();
  // Two parts plus the assembly; Other is no Part, so its destruction is not counted.
  EXPECT_EQ(Part::s_nDestroyed, 3);
}

TEST_F(ObjectArrayMemberFieldTest, ShallowAndDeepCopies) {
  Assembly* a = assembly(3);
  seen()->setArraySize(a, 2);
  seen()->setObjectByIndex(a, 1, a);

  // The shallow clone links the same parts, raising each to count 2; the deep clone makes new
  // parts with count 1.
  Assembly* shallow = static_cast<Assembly*>(a->clone(false));
  Assembly* deep = static_cast<Assembly*>(a->clone(true));
  ASSERT_EQ(parts()->getArraySize(shallow), 3);
  ASSERT_EQ(parts()->getArraySize(deep), 3);
  for (int i = 0; i < 3; ++i) {
    Part* original = static_cast<Part*>(parts()->getObjectByIndex(a, i));
    Part* copied = static_cast<Part*>(parts()->getObjectByIndex(deep, i));
    EXPECT_EQ(parts()->getObjectByIndex(shallow, i), original);
    EXPECT_EQ(original->getLinkCount(), 2);
    EXPECT_NE(copied, original);
    EXPECT_EQ(copied->_nValue, i + 1);
    EXPECT_EQ(copied->getLinkCount(), 1);
  }
  for (const Assembly* copy : {shallow, deep}) {
    EXPECT_EQ(seen()->getArraySize(copy), 2);
    EXPECT_EQ(seen()->getObjectByIndex(copy, 0), nullptr);
    EXPECT_EQ(seen()->getObjectByIndex(copy, 1), a);  // uncounted: shared, even when deep
  }
  // The uncounted self reference in _seen, copied into both clones, adds no link to a.
  EXPECT_EQ(a->getLinkCount(), 1);

  // A deep copy onto itself replaces the elements by their clones; the old ones lose a link.
  torvane::ClassObject::deepCopy(a, a);
  // The old parts survive the deep copy because the shallow clone still links them; each drops
  // from 2 to 1.
  EXPECT_EQ(parts()->getArraySize(a), 3);
  EXPECT_EQ(Part::s_nDestroyed, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(parts()->getObjectByIndex(a, i), parts()->getObjectByIndex(shallow, i));
    EXPECT_EQ(parts()->getObjectByIndex(shallow, i)->getLinkCount(), 1);
    EXPECT_EQ(static_cast<Part*>(parts()->getObjectByIndex(a, i))->_nValue, i + 1);
  }
  EXPECT_EQ(seen()->getObjectByIndex(a, 1), a);

  deep->unlink();
  shallow->unlink();
  a->unlink();
  // Three assemblies, each with three parts: 3 × 4 = 12 destructions.
  EXPECT_EQ(Part::s_nDestroyed, 3 * 4);  // each assembly with its three parts
}

// The storage slot of an element is the element itself.
TEST_F(ObjectArrayMemberFieldTest, StorageSlotsAreTheElements) {
  Assembly* a = assembly(2);
  // The slot is the address of element 1 inside the Extensible's storage, not a separate cell.
  void** slot = const_cast<ObjectArrayFieldAbstract*>(parts())->getObjectStorageByIndex(a, 1);
  EXPECT_EQ(slot, reinterpret_cast<void**>(a->_parts.getPtr(1)));
  EXPECT_EQ(*slot, static_cast<void*>(parts()->getObjectByIndex(a, 1)));
  a->unlink();
}

}  // namespace objectarraymemberfieldtest
