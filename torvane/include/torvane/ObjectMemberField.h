// ObjectMemberField.h - ObjectMemberField<&Owner::member, strong>, the field of one link member.
//
// The concrete object field for a member `Target* member` of a reflective class Owner, bound by
// a pointer to that member. `strong` (the default) makes it a counted link: the member holds one
// link of its target while it refers to it. In a class's field list:
//
//   TORVANE_FIELDS(Node) {
//     TORVANE_LINK(_pNext);        // ObjectMemberField<&Node::_pNext, true>
//     TORVANE_WEAK_LINK(_pOwner);  // ObjectMemberField<&Node::_pOwner, false>
//   }
//
// The field class is Target's class object (Target is registered first when needed), the type
// name Target's class name without namespace. Target must be a reflective class that derives
// from Object along its first bases (no other base before Object), because readers write object
// addresses into the member's storage slot.
//
// What the operations do with the member:
//   cultivate     sets it to null (constructors run it after the members are initialized);
//   uncultivate   unlinks a counted target and sets it to null;
//   setObject     refuses a target of another class (a diagnosis at error level, nothing
//                 changes); a counted member links the new target before it unlinks the old;
//   shallowCopy   the destination refers to the source's target (linking it when counted);
//   deepCopy      a counted member gets a deep clone of the source's target; an uncounted one
//                 refers to the same target. Counted links must not form a cycle (it would never
//                 be released either), or the deep copy does not end.
#pragma once

#include <torvane/MemberField.h>
#include <torvane/ObjectFieldAbstract.h>

#include <type_traits>

namespace torvane {

// The compile-time check of a link member's type: a pointer to a reflective class (one derived
// from Object). Any other type stops the compilation with this one message; the compiler's
// context lines name the type ("'torvane::LinkMemberTypeIsSupported<int*>::value' evaluates to
// false").
template <class V>
struct LinkMemberTypeIsSupported {
  static constexpr bool value =
      std::is_pointer<V>::value &&
      std::is_base_of<Object, typename std::remove_pointer<V>::type>::value;
  static_assert(value,
                "torvane: a link member's type is not a pointer to a reflective class (derived "
                "from torvane::Object); see docs/reflective-classes.md, 'Supported member types'");
};

template <auto kMember, bool bStrong = true>
class ObjectMemberField : public MemberField<ObjectMemberField<kMember, bStrong>, ObjectFieldAbstract> {
  typedef MemberPointerTraits<decltype(kMember)> Traits;
  static_assert(std::is_pointer<typename Traits::Value>::value,
                "ObjectMemberField describes a member of type Target*");
  friend class MemberFieldClass<ObjectMemberField>;

 public:
  typedef MemberField<ObjectMemberField, ObjectFieldAbstract> Pattern;
  typedef typename Traits::Owner Owner;
  typedef typename std::remove_pointer<typename Traits::Value>::type Target;
  static_assert(std::is_base_of<Object, Target>::value, "a link refers to a reflective object");
  static_assert(std::is_base_of<Object, Owner>::value, "the member belongs to a reflective class");

  static const char* _templateName() { return "torvane::ObjectMemberField"; }
  static const char* _templateSuffix() { return bStrong ? "" : ", weak"; }
  // Field class and type name from Target's class (registered first when needed).
  void _describe() {
    Target::registerClass();
    ClassObject* pTargetClass = Target::getClassObject();
    this->setFieldClass(pTargetClass);
    this->setTypeName(pTargetClass != nullptr ? pTargetClass->getClassName() : nullptr);
  }

  bool isStrongLink() const override { return bStrong; }
  Object* getObject(const Object* pObject) const override {
    KESH_ASSERT(pObject != 0);
    return pObject != nullptr ? _member(pObject) : nullptr;
  }
  void setObject(Object* pObject, Object* pTarget) const override {
    KESH_ASSERT(pObject != 0);
    if (pObject == nullptr) return;
    if (pTarget != nullptr && !this->isTypeSafe(pTarget)) {
      this->_reportTypeMismatch(pTarget);
      return;
    }
    _assign(pObject, static_cast<Target*>(pTarget));
  }
  void** getObjectStorage(Object* pObject) const override {
    KESH_ASSERT(pObject != 0);
    return pObject != nullptr ? reinterpret_cast<void**>(&_member(pObject)) : nullptr;
  }

  void cultivate(Object* pObject) const override { _member(pObject) = nullptr; }
  void uncultivate(Object* pObject) const override { _assign(pObject, nullptr); }
  void shallowCopy(Object* pDst, const Object* pSrc) const override {
    _assign(pDst, _member(pSrc));
  }
  void deepCopy(Object* pDst, const Object* pSrc) const override {
    Target* pSource = _member(pSrc);
    if (!bStrong || pSource == nullptr) {
      _assign(pDst, pSource);
      return;
    }
    Target* pCopy = static_cast<Target*>(pSource->clone(true));  // comes with its one link
    Target* pOld = _member(pDst);
    _member(pDst) = pCopy;
    if (pOld != nullptr) pOld->unlink();
  }

 protected:
  ObjectMemberField() {}

 private:
  static Target*& _member(Object* pObject) { return static_cast<Owner*>(pObject)->*kMember; }
  static Target* _member(const Object* pObject) {
    return static_cast<const Owner*>(pObject)->*kMember;
  }
  // Makes `pTarget` the member's target: a counted member links it first, then unlinks the old.
  static void _assign(Object* pObject, Target* pTarget) {
    Target*& member = _member(pObject);
    Target* pOld = member;
    if (bStrong && pTarget != nullptr) pTarget->link();
    member = pTarget;
    if (bStrong && pOld != nullptr) pOld->unlink();
  }
};

// The descriptor the field macros register: ObjectMemberField<kMember, bStrong>::create, after
// LinkMemberTypeIsSupported has checked the member's type (so that its message is the only error
// for an unsupported one).
template <auto kMember, bool bStrong>
FieldObject* createObjectMemberField(const ClassObject* pOwner, const char* fieldName,
                                     const char* file, int line) {
  typedef typename MemberPointerTraits<decltype(kMember)>::Value Value;
  if constexpr (LinkMemberTypeIsSupported<Value>::value) {
    return ObjectMemberField<kMember, bStrong>::create(pOwner, fieldName, file, line);
  } else {
    return nullptr;
  }
}

}  // namespace torvane

// Field macros for TORVANE_FIELDS bodies: a counted / uncounted link member of the class (another
// type fails to compile with LinkMemberTypeIsSupported's message).
#define TORVANE_LINK(member) \
  registerField(             \
      ::torvane::createObjectMemberField<&Self::member, true>(this, #member, __FILE__, __LINE__))
#define TORVANE_WEAK_LINK(member) \
  registerField(                  \
      ::torvane::createObjectMemberField<&Self::member, false>(this, #member, __FILE__, __LINE__))
