// FieldPlanTest.cpp - the ordered, classified field list each class object keeps: order across
// class levels, what each entry knows, and rebuilding when a class's fields change.
#include <torvane/ArrayMemberField.h>
#include <torvane/FieldPlan.h>
#include <torvane/Libtorvane.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>

#include <gtest/gtest.h>

#include <string>

#include "torvane/ObjectTestSupport.h"

using torvane::ClassObject;
using torvane::FieldPlan;
using torvane_test::RegistryTest;

namespace fieldplantest {

class Base : public torvane::Object {
  TORVANE_CLASS(Base)
 public:
  short _nShort = 0;
  Base* _pNext = nullptr;
  torvane::Extensible<Base*, 2> _peers;
};
TORVANE_IMPLEMENT_CLASS(Base, torvane::Object, "fieldplantest::Base", torvane::Libtorvane)
TORVANE_FIELDS(Base) {
  TORVANE_PRIMITIVE(_nShort);
  TORVANE_LINK(_pNext);
  TORVANE_WEAK_LINK_ARRAY(_peers);
}

class Middle : public Base {
  TORVANE_CLASS(Middle)
};
TORVANE_IMPLEMENT_CLASS(Middle, Base, "fieldplantest::Middle", torvane::Libtorvane)
TORVANE_NO_FIELDS(Middle)

class Derived : public Middle {
  TORVANE_CLASS(Derived)
 public:
  torvane::String _name;
  torvane::Extensible<short, 2> _shorts;
  torvane::Extensible<bool, 2> _flags;
  torvane::Extensible<torvane::String, 2> _names;
  Base* _pWeak = nullptr;
};
TORVANE_IMPLEMENT_CLASS(Derived, Middle, "fieldplantest::Derived", torvane::Libtorvane)
TORVANE_FIELDS(Derived) {
  TORVANE_PRIMITIVE(_name);
  TORVANE_PRIMITIVE_ARRAY(_shorts);
  TORVANE_PRIMITIVE_ARRAY(_flags);
  TORVANE_PRIMITIVE_ARRAY(_names);
  TORVANE_WEAK_LINK(_pWeak);
}

}  // namespace fieldplantest

namespace {

using namespace fieldplantest;

class FieldPlanTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    Derived::registerClass();
  }
};

// The formats write a derived class's own fields first, then each super class's; every entry
// carries what the walkers need, so a wrong kind, size, width or counting flag shows here.
TEST_F(FieldPlanTest, EntriesInWritingOrderWithTheirFacts) {
  const FieldPlan& plan = Derived::getClassObject()->getFieldPlan();
  struct Expected {
    const char* name;
    FieldPlan::FIELD_KIND kind;
    unsigned int level;
    unsigned int storageSize;
    unsigned int elementWidth;
    bool bCounted;
  };
  const Expected expected[] = {
      {"_name", FieldPlan::kFIELD_PRIMITIVE, 0, 0, 1, false},
      {"_shorts", FieldPlan::kFIELD_ARRAY, 0, 0, 2, false},
      {"_flags", FieldPlan::kFIELD_ARRAY, 0, 0, 1, false},
      {"_names", FieldPlan::kFIELD_ARRAY, 0, 0, 2, false},
      {"_pWeak", FieldPlan::kFIELD_OBJECT, 0, 2, 1, false},
      {"_nShort", FieldPlan::kFIELD_PRIMITIVE, 2, 2, 1, false},
      {"_pNext", FieldPlan::kFIELD_OBJECT, 2, 2, 1, true},
      {"_peers", FieldPlan::kFIELD_OBJECT_ARRAY, 2, 0, 2, false},
  };
  ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), plan.getSize());
  for (unsigned int i = 0; i < plan.getSize(); ++i) {
    const FieldPlan::Entry& entry = plan[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(expected[i].name, entry.pField->getFieldName());
    EXPECT_EQ(expected[i].kind, entry.kind);
    EXPECT_EQ(expected[i].kind, FieldPlan::kindOf(entry.pField));
    EXPECT_EQ(expected[i].level, entry.level);
    EXPECT_EQ(expected[i].storageSize, entry.storageSize);
    EXPECT_EQ(expected[i].elementWidth, entry.elementWidth);
    EXPECT_EQ(expected[i].bCounted, entry.bCountedLink);
    EXPECT_EQ(entry.pField->getRootClass(), entry.pLevelClass);
    // Exactly the interface of its kind is set.
    EXPECT_EQ(entry.kind == FieldPlan::kFIELD_PRIMITIVE, entry.pPrimitive != nullptr);
    EXPECT_EQ(entry.kind == FieldPlan::kFIELD_OBJECT, entry.pLink != nullptr);
    EXPECT_EQ(entry.kind == FieldPlan::kFIELD_ARRAY, entry.pArray != nullptr);
    EXPECT_EQ(entry.kind == FieldPlan::kFIELD_OBJECT_ARRAY, entry.pLinkArray != nullptr);
    const bool bLink = entry.pLink != nullptr || entry.pLinkArray != nullptr;
    EXPECT_EQ(bLink ? Base::getClassObject() : nullptr, entry.pLinkClass);
  }
  // Levels: the class itself, its field-less super class, then Base, then Object.
  ASSERT_EQ(4u, plan.getLevelCount());
  EXPECT_EQ(Derived::getClassObject(), plan.getLevel(0).pClass);
  EXPECT_EQ(5u, plan.getOwnCount());
  EXPECT_EQ(Middle::getClassObject(), plan.getLevel(1).pClass);
  EXPECT_EQ(0u, plan.getLevel(1).count);
  EXPECT_EQ(Base::getClassObject(), plan.getLevel(2).pClass);
  EXPECT_EQ(5u, plan.getLevel(2).first);
  EXPECT_EQ(3u, plan.getLevel(2).count);
  EXPECT_EQ(0u, plan.getLevel(3).count);
  // The link entries alone, in plan order.
  ASSERT_EQ(3u, plan.getLinkCount());
  EXPECT_STREQ("_pWeak", plan.getLink(0).pField->getFieldName());
  EXPECT_STREQ("_pNext", plan.getLink(1).pField->getFieldName());
  EXPECT_STREQ("_peers", plan.getLink(2).pField->getFieldName());
  EXPECT_EQ(&plan[6], plan.find(Base::getFieldByName("_pNext")));
  EXPECT_EQ(nullptr, plan.find(nullptr));
  EXPECT_EQ(FieldPlan::kFIELD_UNKNOWN, FieldPlan::kindOf(nullptr));
}

// A field leaving a super class changes the plans of every class below it, not only its own.
TEST_F(FieldPlanTest, RebuiltWhenASuperClassLosesAField) {
  torvane::FieldObject* pNext = Base::getFieldByName("_pNext");
  ASSERT_NE(nullptr, pNext);
  Base::getClassObject()->unregisterField(pNext);
  const FieldPlan& plan = Derived::getClassObject()->getFieldPlan();
  EXPECT_EQ(7u, plan.getSize());
  EXPECT_EQ(nullptr, plan.find(pNext));
  EXPECT_EQ(2u, plan.getLinkCount());
  EXPECT_EQ(2u, Base::getClassObject()->getFieldPlan().getSize());
  EXPECT_EQ(2u, Middle::getClassObject()->getFieldPlan().getSize());
  // Out of every list now: its last link is the test's to drop.
  pNext->unlink();
}

}  // namespace
