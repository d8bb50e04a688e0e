// FieldObjectTest.cpp - names, kinds, type checks and list membership of field descriptors.
//
// The descriptors here are instances of hand-written concrete field classes (the way a class
// author writes one without the member-field templates), which expose the protected setters.
#include <torvane/ArrayFieldAbstract.h>
#include <torvane/FieldObject.h>
#include <torvane/Libtorvane.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveFieldAbstract.h>
#include <torvane/ReflectiveClass.h>

#include <gtest/gtest.h>

#include "torvane/ObjectTestSupport.h"

using torvane::ClassObject;
using torvane::FieldObject;
using torvane::Object;
using torvane::PrimitiveOperator;
using torvane_test::RegistryTest;
using torvane_test::textOf;

namespace fieldobjecttest {

class Item : public Object {
  TORVANE_CLASS(Item)
 public:
  Item* _pLink = nullptr;
};
class SpecialItem : public Item {
  TORVANE_CLASS(SpecialItem)
};
TORVANE_IMPLEMENT_CLASS(Item, torvane::Object, "test::Item", torvane::Libtorvane)
TORVANE_FIELDS(Item) { TORVANE_LINK(_pLink); }
TORVANE_IMPLEMENT_CLASS(SpecialItem, Item, "test::SpecialItem", torvane::Libtorvane)
TORVANE_NO_FIELDS(SpecialItem)

// A primitive-array descriptor that describes nothing; it lets the test set its names.
class NameArrayField : public torvane::ArrayFieldAbstract {
  TORVANE_CLASS(NameArrayField)
 public:
  using FieldObject::setFieldName;
  using FieldObject::setTypeName;
  using ArrayFieldAbstract::setArgTypeName;
  torvane::Core::Requirement getFieldRequirement() const override { return torvane::Core::kREQUIRED; }
  void cultivate(Object*) const override {}
  void uncultivate(Object*) const override {}
  void shallowCopy(Object*, const Object*) const override {}
  void deepCopy(Object*, const Object*) const override {}
  unsigned int getPrimitiveSize() const override { return 4; }
  int getArraySize(const Object*) const override { return 0; }
  void setArraySize(Object*, int) const override {}
  bool dumpByIndex(const Object*, int, PrimitiveOperator&) const override { return false; }
  bool restoreByIndex(Object*, int, PrimitiveOperator&) const override { return false; }
};
TORVANE_IMPLEMENT_CLASS(NameArrayField, torvane::ArrayFieldAbstract, "test::NameArrayField", torvane::Libtorvane)
TORVANE_NO_FIELDS(NameArrayField)

// An object-array descriptor that describes nothing; it lets the test set its names and class.
class NameLinkArrayField : public torvane::ObjectArrayFieldAbstract {
  TORVANE_CLASS(NameLinkArrayField)
 public:
  using ObjectArrayFieldAbstract::setArgTypeName;
  using ObjectArrayFieldAbstract::setFieldClass;
  torvane::Core::Requirement getFieldRequirement() const override { return torvane::Core::kOPTIONAL; }
  void cultivate(Object*) const override {}
  void uncultivate(Object*) const override {}
  void shallowCopy(Object*, const Object*) const override {}
  void deepCopy(Object*, const Object*) const override {}
  bool isStrongLink() const override { return false; }
  unsigned int getPrimitiveSize() const override { return sizeof(void*); }
  Object* getObjectByIndex(const Object*, int) const override { return nullptr; }
  void setObjectByIndex(Object*, int, Object*) const override {}
  int getArraySize(const Object*) const override { return 0; }
  void setArraySize(Object*, int) const override {}
  void** getObjectStorageByIndex(Object*, int) const override { return nullptr; }
};
TORVANE_IMPLEMENT_CLASS(NameLinkArrayField, torvane::ObjectArrayFieldAbstract, "test::NameLinkArrayField",
                        torvane::Libtorvane)
TORVANE_NO_FIELDS(NameLinkArrayField)

// Two members described by one hand-written field class.
class Pair : public Object {
  TORVANE_CLASS(Pair)
};
TORVANE_IMPLEMENT_CLASS(Pair, torvane::Object, "test::Pair", torvane::Libtorvane)
TORVANE_FIELDS(Pair) {
  NameArrayField::registerClass();
  for (const char* name : {"first", "second"}) {
    NameArrayField* field = NameArrayField::_create();
    field->setFieldName(name);
    registerField(field);
  }
}

class FieldObjectTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    SpecialItem::registerClass();
    NameArrayField::registerClass();
    NameLinkArrayField::registerClass();
    torvane::PrimitiveFieldAbstract::registerClass();
  }
};

TEST_F(FieldObjectTest, TypeNamesLoseTheirNamespace) {
  struct Case {
    const char* given;
    const char* stored;           // type name and primitive argument type name
    const char* storedUnchanged;  // object-array argument type name
  } cases[] = {
      {"torvane::Image", "Image", "torvane::Image"},
      {"s32", "s32", "s32"},
      {"a::b::C", "C", "a::b::C"},
      {"ends::", "", "ends::"},
      {nullptr, nullptr, nullptr},
  };
  NameArrayField* array = NameArrayField::_create();
  NameLinkArrayField* links = NameLinkArrayField::_create();
  for (const Case& c : cases) {
    SCOPED_TRACE(textOf(c.given));
    array->setTypeName("before");  // the old text is released
    array->setTypeName(c.given);
    array->setArgTypeName(c.given);
    links->setArgTypeName(c.given);
    EXPECT_EQ(textOf(array->getTypeName()), textOf(c.stored));
    EXPECT_EQ(textOf(array->getArgTypeName()), textOf(c.stored));
    EXPECT_EQ(textOf(links->getArgTypeName()), textOf(c.storedUnchanged));
  }
  array->setFieldName("values");
  EXPECT_STREQ(array->getFieldName(), "values");
  array->setFieldName(nullptr);
  EXPECT_EQ(array->getFieldName(), nullptr);
  array->setFieldName("kept");
  array->unlink();  // its preDestroy releases the texts
  links->unlink();
}

TEST_F(FieldObjectTest, KindsAreAbstractSubClassesOfFieldObject) {
  torvane::ArrayFieldAbstract::registerClass();
  const ClassObject* kinds[] = {
      torvane::PrimitiveFieldAbstract::getClassObject(), torvane::ArrayFieldAbstract::getClassObject(),
      torvane::ObjectFieldAbstract::getClassObject(), torvane::ObjectArrayFieldAbstract::getClassObject()};
  const char* names[] = {"torvane::PrimitiveFieldAbstract", "torvane::ArrayFieldAbstract",
                         "torvane::ObjectFieldAbstract", "torvane::ObjectArrayFieldAbstract"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(kinds[i]->getClassName(), names[i]);
    EXPECT_EQ(kinds[i]->getSuperClass(), FieldObject::getClassObject());
    EXPECT_FALSE(kinds[i]->isConcrete());
    EXPECT_EQ(kinds[i]->getClassRequirement(), torvane::Core::kREQUIRED);
    EXPECT_EQ(kinds[i]->getLibrary(), torvane::Libtorvane::getLibrary());
    EXPECT_EQ(kinds[i]->getFirstField(), nullptr);
  }
  EXPECT_STREQ(FieldObject::getClassObject()->getClassName(), "torvane::FieldObject");

  // Dispatch on the kind: each descriptor is of exactly one.
  NameArrayField* array = NameArrayField::_create();
  NameLinkArrayField* links = NameLinkArrayField::_create();
  const FieldObject* link = Item::getFirstField();
  const FieldObject* fields[] = {nullptr, array, link, links};  // index: the kind it belongs to
  for (int f = 1; f < 4; ++f) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(fields[f]->isSubClassOf(kinds[k]), f == k) << f << " " << k;
  }
  EXPECT_EQ(array->getStorageSize(), 0u);
  EXPECT_EQ(links->getStorageSize(), 0u);
  EXPECT_EQ(link->getStorageSize(), 2u);
  array->unlink();
  links->unlink();
}

TEST_F(FieldObjectTest, TypeSafetyFollowsTheFieldClass) {
  const auto* link = static_cast<const torvane::ObjectFieldAbstract*>(Item::getFirstField());
  NameLinkArrayField* links = NameLinkArrayField::_create();
  links->setFieldClass(Item::getClassObject());
  Item* item = Item::_create();
  SpecialItem* special = SpecialItem::_create();
  Object* plain = Object::_create();
  struct Case {
    const char* name;
    const Object* object;
    bool safe;
  } cases[] = {{"same class", item, true}, {"sub class", special, true}, {"base class", plain, false},
               {"null", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(link->isTypeSafe(c.object), c.safe);
    EXPECT_EQ(links->isTypeSafe(c.object), c.safe);
  }
  EXPECT_TRUE(link->isTypeSafe(SpecialItem::getClassObject()));
  EXPECT_FALSE(link->isTypeSafe(Object::getClassObject()));
#if KESH_DEBUG
  EXPECT_DEATH(link->isTypeSafe(static_cast<const ClassObject*>(nullptr)), "pClassObject != 0");
#endif
  item->unlink();
  special->unlink();
  plain->unlink();
  links->unlink();
}

// A descriptor taken out of its list keeps its root class; destroying it later finds it gone
// from the list and leaves the list alone.
TEST_F(FieldObjectTest, LeavingTheListKeepsTheRootClass) {
  ClassObject* item = Item::getClassObject();
  FieldObject* link = item->getFirstField();
  item->unregisterField(link);
  EXPECT_EQ(item->getFirstField(), nullptr);
  EXPECT_EQ(link->getRootClass(), item);
  EXPECT_EQ(link->getNextField(), nullptr);
  item->unregisterField(link);  // no longer in the list: nothing
  link->unlink();               // destroyed outside the list
  EXPECT_EQ(item->getFirstField(), nullptr);
}

// Releasing a class's fields unregisters each descriptor's class, but a class that still has a
// descriptor goes only with the last one (the second descriptor must not outlive its class).
TEST_F(FieldObjectTest, ASharedFieldClassGoesWithItsLastDescriptor) {
  Pair::registerClass();
  const ClassObject* pair = Pair::getClassObject();
  ASSERT_NE(pair->getFirstField(), nullptr);
  EXPECT_EQ(pair->getFirstField()->getRTTI(), pair->getFirstField()->getNextField()->getRTTI());
  registry()->unregisterClass(Pair::getClassObject());
  EXPECT_EQ(registry()->getClassByName("test::Pair"), nullptr);
  EXPECT_EQ(registry()->getClassByName("test::NameArrayField"), nullptr);
}

}  // namespace fieldobjecttest
