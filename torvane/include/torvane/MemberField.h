// MemberField.h - MemberField<F, Kind>, the pattern of concrete field classes bound to one member.
//
// A concrete field class describes one member of one class, and each descriptor is the only
// instance of its own reflective class. MemberField writes the pattern statics of such a class
// F once for every field kind: F derives from MemberField<F, Kind>, where Kind is one of the four
// field kinds (or a typed template built on one), and supplies only the member access. The
// class object of F is a MemberFieldClass<F>; its class is named after F's template, the owner
// class and the member, for example "torvane::ObjectMemberField<demo::Node::_pNext>", and
// belongs to the owner's library.
//
// F provides, besides the kind's operations:
//   typedef MemberField<F, Kind> Pattern;            (public)
//   static const char* _templateName();              for example "torvane::ObjectMemberField"
//   static const char* _templateSuffix();            appended to the argument, "" or ", weak"
//   void _describe();                                sets type names and field class
//   a protected default constructor, and friend class MemberFieldClass<F>.
// The member-pointer field classes ObjectMemberField and ObjectArrayMemberField are written so;
// primitive and primitive-array members follow the same way on the typed field templates.
#pragma once

#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/Object.h>
#include <torvane/ObjectSystem.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/String.h>

namespace torvane {

// The owner class and the member type of a pointer to data member.
template <class M>
struct MemberPointerTraits;
template <class C, class V>
struct MemberPointerTraits<V C::*> {
  typedef C Owner;
  typedef V Value;
};

template <class F>
class MemberFieldClass;

template <class F, class Kind>
class TORVANE_API MemberField : public Kind {
  friend class MemberFieldClass<F>;

 public:
  // F's class object; asserts that F is registered.
  static ClassObject* getClassObject() {
    KESH_ASSERT("class not registrated ?" && __pClassObject != 0);
    return __pClassObject;
  }
  // Registers the kind (with its super classes), then F, named after the owner class and the
  // member, in the owner's library, unless F is registered. Requires the registry.
  static void registerClass(const ClassObject* pOwner, const char* fieldName) {
    Kind::registerClass();
    if (__pClassObject != nullptr) return;
    ObjectSystem* pSystem = Object::getObjectSystem();
    KESH_ASSERT("no ObjectSystem" && pSystem != 0);
    if (pSystem == nullptr) return;
    __pClassObject = TORVANE_CLASS_IN_PROGRESS;
    ClassObject* pClass = KESH_NEW("(class MemberField)") MemberFieldClass<F>(pOwner, fieldName);
    __pClassObject = pClass;
    pSystem->registerClass(pClass, Kind::getClassObject());
  }
  // Forgets F's class object (the registry deletes it).
  static void unregisterClass() { __pClassObject = nullptr; }

  // The descriptor of the member: registers F, creates its single instance (recording `file`
  // and `line`) and names it `fieldName`. A member is described once per registry: a second
  // call asserts "member field described twice" and answers null, as it does without registry.
  static F* create(const ClassObject* pOwner, const char* fieldName, const char* file, int line) {
    if (__pClassObject != nullptr) {
      TORVANE_ASSERT_FAIL("member field described twice");
      return nullptr;
    }
    registerClass(pOwner, fieldName);
    if (__pClassObject == nullptr) return nullptr;
    F* pField = static_cast<F*>(__pClassObject->_create(file, line));
    pField->setFieldName(fieldName);
    pField->_describe();
    return pField;
  }

  // The argument when it is an F, else null.
  static F* dynamicCast(Object* pObject) {
    return pObject != nullptr && pObject->isSubClassOf(__pClassObject) ? static_cast<F*>(pObject)
                                                                       : nullptr;
  }
  static const F* dynamicCast(const Object* pObject) {
    return pObject != nullptr && pObject->isSubClassOf(__pClassObject)
               ? static_cast<const F*>(pObject)
               : nullptr;
  }

  // Every member described by a member field is required.
  Core::Requirement getFieldRequirement() const override { return Core::kREQUIRED; }

 protected:
  MemberField() {
    if (__pClassObject != nullptr) __pClassObject->_cultivateNew(this);
  }
  ~MemberField() override {
    if (__pClassObject != nullptr) __pClassObject->uncultivate(this);
  }

 private:
  static ClassObject* __pClassObject;  // null while F is not registered
};

template <class F, class Kind>
ClassObject* MemberField<F, Kind>::__pClassObject = nullptr;

// The class object of a member field class F: concrete, named "<template><owner::member...>",
// in the owner class's library.
template <class F>
class MemberFieldClass : public ClassObject {
 public:
  MemberFieldClass(const ClassObject* pOwner, const char* fieldName) : ClassObject(nullptr) {
    String argument;
    argument.format("%s::%s%s", pOwner != nullptr && pOwner->getClassName() != nullptr
                                    ? pOwner->getClassName()
                                    : "",
                    fieldName != nullptr ? fieldName : "", F::_templateSuffix());
    setTemplateClassName(F::_templateName(), argument.get());
    if (pOwner != nullptr) setLibrary(pOwner->getLibrary());
  }
  ~MemberFieldClass() override {
    if (F::Pattern::__pClassObject == this) F::Pattern::__pClassObject = nullptr;
  }

  const Object* dynamicCast(const Object* pObject) const override { return F::dynamicCast(pObject); }
  Object* dynamicCast(Object* pObject) const override { return F::dynamicCast(pObject); }
  Object* _create(const char* file, int line) const override {
    (void)file;  // both unused in the plain release build
    (void)line;
    F* pObject = TORVANE_NEW_AT_(file, line, "(field)") F;
    setRTTI(pObject);
    TORVANE_DPRINTF(3, "+ %p <%s> created. (%s, line %d)\n", static_cast<void*>(pObject),
                    getClassName(), file != nullptr ? file : "", line);
    return pObject;
  }
  Object* _create() const override {
    F* pObject = new F;
    setRTTI(pObject);
    TORVANE_DPRINTF(3, "+ %p <%s> created.\n", static_cast<void*>(pObject), getClassName());
    return pObject;
  }
};

}  // namespace torvane
