// ClassObjectTest.cpp - class ids, the class tree, names, the field list and copies of ClassObject.
#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/Libtorvane.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ReflectiveClass.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvane/ObjectTestSupport.h"

using torvane::ClassObject;
using torvane::FieldObject;
using torvane::Object;
using torvane_test::RegistryTest;
using torvane_test::textOf;

namespace classobjecttest {

// Shape declares three links, but _pPrev and _pOther are both described under the name "same", so
// its field list holds two entries that share one name.
class Shape : public Object {
  TORVANE_CLASS(Shape)
 public:
  Shape* _pNext = nullptr;
  Shape* _pPrev = nullptr;
  Shape* _pOther = nullptr;
};
class Circle : public Shape {
  TORVANE_CLASS(Circle)
 public:
  Shape* _pCentre = nullptr;
};
class Square : public Shape {
  TORVANE_CLASS(Square)
};
class Triangle : public Shape {
  TORVANE_CLASS(Triangle)
};

TORVANE_IMPLEMENT_CLASS(Shape, torvane::Object, "test::Shape", torvane::Libtorvane)
TORVANE_FIELDS(Shape) {
  // The first descriptor in Shape's list; its field class registers as
  // "torvane::ObjectMemberField<test::Shape::_pNext>" before Shape itself gets an id.
  TORVANE_LINK(_pNext);
  // Two descriptors of the same name: lookups find the first.
  registerField(torvane::ObjectMemberField<&Shape::_pPrev>::create(this, "same", __FILE__, __LINE__));
  // Its field class takes the same name as the one above, so the registry leaves it at id 0 and
  // getFieldByName("same") never returns it.
  registerField(torvane::ObjectMemberField<&Shape::_pOther>::create(this, "same", __FILE__, __LINE__));
}
// Circle describes its member as a weak link, which adds ", weak" to the field class name.
TORVANE_IMPLEMENT_CLASS(Circle, Shape, "test::Circle", torvane::Libtorvane)
TORVANE_FIELDS(Circle) { TORVANE_WEAK_LINK(_pCentre); }
TORVANE_IMPLEMENT_CLASS(Square, Shape, "test::Square", torvane::Libtorvane)
TORVANE_NO_FIELDS(Square)
TORVANE_IMPLEMENT_CLASS(Triangle, Shape, "test::Triangle", torvane::Libtorvane)
TORVANE_NO_FIELDS(Triangle)

// Takes a descriptor that already belongs to Shape into its own list.
class Thief : public Object {
  // Thief's field description hands over Shape's _pNext descriptor, whose root class is already
  // Shape; in debug builds registering Thief trips the root-class assertion.
  TORVANE_CLASS(Thief)
};
TORVANE_IMPLEMENT_CLASS(Thief, torvane::Object, "test::Thief", torvane::Libtorvane)
TORVANE_FIELDS(Thief) { registerField(Shape::getFirstField()); }

// A class object made by hand, to reach the protected naming operations.
class NamedClass : public ClassObject {
 public:
  // The name given here is what getClassName returns until a setter replaces it.
  explicit NamedClass(const char* name) : ClassObject(name) {}
  using ClassObject::setClassName;
  using ClassObject::setTemplateClassName;
};

class ClassObjectTest : public RegistryTest {};

// Follows the singly linked sub-class chain from its head, so the names come out in list order,
// newest registration first.
std::vector<std::string> subClassNames(const ClassObject* c) {
  std::vector<std::string> names;
  for (const ClassObject* p = c->getFirstSubClass(); p != nullptr; p = p->getNextSubClass()) {
    names.push_back(p->getClassName());
  }
  return names;
}

// Collects field names in list order, which is the order the FIELDS block registered them.
std::vector<std::string> fieldNames(const ClassObject* c) {
  std::vector<std::string> names;
  for (const FieldObject* f = c->getFirstField(); f != nullptr; f = f->getNextField()) {
    names.push_back(textOf(f->getFieldName()));
  }
  return names;
}

// Super classes register first; ids follow the order of first registration; the field classes
// of a class register while its fields are described, before the class itself.
TEST_F(ClassObjectTest, IdsFollowTheOrderOfFirstRegistration) {
  // Square pulls in Object, the field classes and Shape before itself; Circle then adds only its
  // weak field class and itself, because the rest are already known.
  Square::registerClass();
  Circle::registerClass();
  Square::registerClass();  // registered already: nothing changes
  const char* expected[] = {
      "torvane::Object",
      "torvane::FieldObject",
      "torvane::ObjectFieldAbstract",
      "torvane::ObjectMemberField<test::Shape::_pNext>",
      "torvane::ObjectMemberField<test::Shape::same>",
      "torvane::ObjectMemberField<test::Shape::same>",  // same name: no id of its own
      "test::Shape",
      "test::Square",
      "torvane::ObjectMemberField<test::Circle::_pCentre, weak>",
      "test::Circle",
  };
  // The second "same" class keeps id 0, so the map holds one entry less than there are classes.
  ASSERT_EQ(registry()->getNumClass(), 9);
  // Ids start at 1 and getClass is zero-based, so id n is at index n-1; for example,
  // "test::Square" at i == 7 (i == 5 is skipped) expects id 7 and getClass(6).
  int id = 1;
  for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    // The duplicate "same" entry is skipped because a lookup by that name finds the first class,
    // which already has id 6.
    if (i == 5) continue;
    SCOPED_TRACE(expected[i]);
    const ClassObject* c = registry()->getClassByName(expected[i]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getClassId(), id);
    EXPECT_EQ(registry()->getClass(id - 1), c);
    ++id;
  }
  EXPECT_EQ(Object::getClassObject()->getClassId(), 1);
  EXPECT_EQ(registry()->getClassByName("test::Unknown"), nullptr);
  EXPECT_EQ(registry()->getClass(-1), nullptr);
  // Nine entries occupy indices 0 to 8, so 9 is just past the end.
  EXPECT_EQ(registry()->getClass(9), nullptr);
}

// Sub classes are listed newest first; each names its super class.
TEST_F(ClassObjectTest, SubClassListsAreNewestFirst) {
  // These register in the order Circle, Square, Triangle, and each new sub class goes to the head,
  // so Shape's list comes out reversed.
  Circle::registerClass();
  Square::registerClass();
  Triangle::registerClass();
  EXPECT_EQ(subClassNames(Shape::getClassObject()),
            (std::vector<std::string>{"test::Triangle", "test::Square", "test::Circle"}));
  // FieldObject registers while Shape's fields are described, before Shape itself, so Shape is
  // newer and leads Object's list; ObjectFieldAbstract hangs under FieldObject, not under Object.
  EXPECT_EQ(subClassNames(Object::getClassObject()),
            (std::vector<std::string>{"test::Shape", "torvane::FieldObject"}));
  EXPECT_EQ(Square::getClassObject()->getSuperClass(), Shape::getClassObject());
  EXPECT_EQ(Object::getClassObject()->getSuperClass(), nullptr);

  // Taking the middle one out and putting it back moves it to the head.
  ClassObject::dissociateClass(Shape::getClassObject(), Square::getClassObject());
  // Detaching clears both the super class pointer and the next-sibling link.
  EXPECT_EQ(Square::getClassObject()->getSuperClass(), nullptr);
  EXPECT_EQ(Square::getClassObject()->getNextSubClass(), nullptr);
  EXPECT_EQ(subClassNames(Shape::getClassObject()),
            (std::vector<std::string>{"test::Triangle", "test::Circle"}));
  // Re-attaching puts Square at the head of the list, not back in its old middle place.
  ClassObject::associateClass(Shape::getClassObject(), Square::getClassObject());
  EXPECT_EQ(subClassNames(Shape::getClassObject()),
            (std::vector<std::string>{"test::Square", "test::Triangle", "test::Circle"}));
}

TEST_F(ClassObjectTest, SubAndSuperClassRelations) {
  Circle::registerClass();
  Square::registerClass();
  const ClassObject* object = Object::getClassObject();
  const ClassObject* shape = Shape::getClassObject();
  const ClassObject* circle = Circle::getClassObject();
  const ClassObject* square = Square::getClassObject();
  // In the "null" case both relations are false, and isIdenticalWith(nullptr) is false because a
  // is never null.
  struct Case {
    const char* name;
    const ClassObject* a;
    const ClassObject* b;
    bool aSubOfB, aSuperOfB;
  } cases[] = {
      {"itself", shape, shape, true, false},     {"child of parent", circle, shape, true, false},
      {"parent of child", shape, circle, false, true}, {"grandchild", circle, object, true, false},
      {"siblings", circle, square, false, false}, {"null", shape, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A class counts as a sub class of itself but not as its own super class.
    EXPECT_EQ(c.a->isSubClassOf(c.b), c.aSubOfB);
    EXPECT_EQ(c.a->isSuperClassOf(c.b), c.aSuperOfB);
    EXPECT_EQ(c.a->isIdenticalWith(c.b), c.a == c.b);
  }
}

TEST_F(ClassObjectTest, FieldListKeepsDeclarationOrderAndFindsOwnFieldsOnly) {
  Circle::registerClass();
  const ClassObject* shape = Shape::getClassObject();
  EXPECT_EQ(fieldNames(shape), (std::vector<std::string>{"_pNext", "same", "same"}));
  // Both "same" descriptors are in the list; the lookup returns the first match, the second entry
  // (_pPrev), never the third.
  EXPECT_EQ(Shape::getFieldByName("same"), shape->getFirstField()->getNextField());
  EXPECT_EQ(Shape::getFieldByName("_pNext"), Shape::getFirstField());
  EXPECT_EQ(Shape::getFieldByName("missing"), nullptr);
  // The lookup searches only the class's own list and does not climb to super classes.
  EXPECT_EQ(Circle::getFieldByName("_pNext"), nullptr);  // declared by the super class only
  EXPECT_EQ(Circle::getFieldByName("_pCentre")->getRootClass(), Circle::getClassObject());
  for (const FieldObject* f = shape->getFirstField(); f != nullptr; f = f->getNextField()) {
    EXPECT_EQ(f->getRootClass(), shape);
  }
}

// "%s<%s>" from two texts of any length.
TEST_F(ClassObjectTest, TemplateClassNames) {
  // The 300-character argument builds a 306-character name, "Long<", 300 x's and ">".
  const std::string longArgument(300, 'x');
  struct Case {
    const char* name;
    const char* argument;
    std::string expected;
  } cases[] = {
      {"torvane::PrimitiveField", "s32", "torvane::PrimitiveField<s32>"},
      {"torvane::ArrayField", "signed long", "torvane::ArrayField<signed long>"},
      {"T", "", "T<>"},
      {"Long", longArgument.c_str(), "Long<" + longArgument + ">"},
  };
  // The object comes from KESH_NEW with a tag text and is released with a plain delete at the end
  // of the test.
  NamedClass* c = KESH_NEW("(test class)") NamedClass("first");
  EXPECT_STREQ(c->getClassName(), "first");
  for (const Case& k : cases) {
    // Each call replaces the previous name, so every case checks only its own result.
    c->setTemplateClassName(k.name, k.argument);
    EXPECT_EQ(textOf(c->getClassName()), k.expected);
  }
  // A null name is accepted and read back as null.
  c->setClassName(nullptr);
  EXPECT_EQ(c->getClassName(), nullptr);
  EXPECT_EQ(c->getLibrary(), torvane::Libtorvane::getLibrary());  // a new class object's library
  EXPECT_EQ(c->getClassRequirement(), torvane::Core::kREQUIRED);
  EXPECT_TRUE(c->isConcrete());
  delete c;
}

// Copies across classes would reach members the destination does not have: refused.
TEST_F(ClassObjectTest, CopyBetweenDifferentClassesIsRefused) {
  Circle::registerClass();
  Square::registerClass();
  // Both objects are released by the unlink calls at the end, in both build modes.
  Circle* circle = Circle::_create();
  Square* square = Square::_create();
#if KESH_DEBUG
  // Debug builds assert on a class mismatch and on a null destination before copying anything.
  EXPECT_DEATH(ClassObject::deepCopy(circle, square), "pDst->isIdenticalWith\\( pSrc \\)");
  EXPECT_DEATH(ClassObject::shallowCopy(nullptr, square), "pDst != 0 && pSrc != 0");
#else
  // Square points its own _pNext at itself and takes one extra reference for it; the pointer is
  // cleared and the reference dropped after the check.
  circle->_pNext = nullptr;
  square->_pNext = square;
  square->link();
  ClassObject::shallowCopy(circle, square);
  // The refused copy leaves the destination's link untouched.
  EXPECT_EQ(circle->_pNext, nullptr);
  square->_pNext = nullptr;
  square->unlink();
#endif
  circle->unlink();
  square->unlink();
}

TEST_F(ClassObjectTest, AbstractClassesCreateNothing) {
  FieldObject::registerClass();
  const ClassObject* c = FieldObject::getClassObject();
  EXPECT_FALSE(c->isConcrete());
  EXPECT_EQ(c->getSuperClass(), Object::getClassObject());
#if KESH_DEBUG
  EXPECT_DEATH(c->_create(), "can't create from abstract class FieldObject");
  EXPECT_DEATH(FieldObject::_create("file", 1), "can't create from abstract class FieldObject");
  // EXPECT_DEATH runs the destroy call in a child process, so this process still holds plain and
  // must unlink it.
  Object* plain = Object::_create();
  EXPECT_DEATH(c->destroy(plain), "can't destroy as abstract class FieldObject");
  plain->unlink();
#else
  // In release builds, creating from an abstract class returns null instead of stopping.
  EXPECT_EQ(c->_create(), nullptr);
  EXPECT_EQ(FieldObject::_create("file", 1), nullptr);
#endif
}

#if KESH_DEBUG
TEST_F(ClassObjectTest, CallersPreconditionsAreAsserted) {
  // Registering Shape first gives the _pNext descriptor a root class, so Thief's attempt to take
  // it fails.
  Shape::registerClass();
  EXPECT_DEATH(Thief::registerClass(), "pFieldObject->getRootClass\\(\\) == 0");
  EXPECT_DEATH(Shape::getFieldByName(nullptr), "fieldName != 0");
  // Object is not in Shape's sub-class list, so dissociating it fails the "co != 0" assertion.
  EXPECT_DEATH(ClassObject::dissociateClass(Shape::getClassObject(), Object::getClassObject()), "co != 0");
  // A member is described by one field class with one descriptor.
  EXPECT_DEATH(torvane::ObjectMemberField<&Shape::_pNext>::create(Shape::getClassObject(), "again", "", 0),
               "member field described twice");
}
#endif

}  // namespace classobjecttest
