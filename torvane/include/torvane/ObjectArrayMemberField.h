// ObjectArrayMemberField.h - ObjectArrayMemberField<&Owner::member, strong>, the field of one
// link-array member.
//
// The concrete object-array field for a member `Extensible<Target*, N> member` or
// `std::vector<Target*, Alloc> member` of a reflective class Owner, bound by a pointer to that
// member. `strong` (the default) makes the elements counted links. In a class's field list:
//
//   TORVANE_FIELDS(Node) {
//     TORVANE_LINK_ARRAY(_children);     // ObjectArrayMemberField<&Node::_children, true>
//     TORVANE_WEAK_LINK_ARRAY(_peers);   // ObjectArrayMemberField<&Node::_peers, false>
//   }
//
// The field class is Target's class object (Target is registered first when needed), the
// argument type name Target's qualified class name and the type name "Extensible", whichever
// container holds the links (ArrayStorage.h): a vector member is described, written and read
// exactly as an Extensible member, and follows the same counting rules. Target must derive from
// Object along its first bases, as for ObjectMemberField.
//
// Counting: a counted array holds one link of each non-null element (an element that appears
// twice holds two). The links are taken where an element is bound through the field
// (setObjectByIndex, the readers, the copies) and released where the field lets go of it
// (setObjectByIndex, setArraySize, uncultivate when the owner goes). Storing into the member
// directly bypasses the count: such elements must be balanced by the program.
//
// Indices and counts come from stored graphs through the readers, so they are checked in every
// build: an index outside the array or a negative or oversized count is reported at error level
// and changes nothing (getters answer null). What the operations do with the member:
//   cultivate     empties the array;
//   uncultivate   unlinks every counted element and empties the array;
//   setArraySize  new elements are null; removed counted elements are unlinked;
//   setObjectByIndex  refuses a target of another class (a diagnosis, nothing changes);
//   getObjectRun  the member's own run of Target* (both containers keep one);
//   shallowCopy   the destination's elements refer to the source's (linked when counted);
//   deepCopy      counted elements are deep clones of the source's; uncounted ones refer to the
//                 same targets. Counted links must not form a cycle.
#pragma once

#include <torvane/ArrayStorage.h>
#include <torvane/Extensible.h>
#include <torvane/MemberField.h>
#include <torvane/ObjectArrayFieldAbstract.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace torvane {

// The compile-time check of a link-array member's type: an Extensible<Target*, N> or a
// std::vector<Target*> whose Target is a reflective class. Any other type stops the compilation
// with this one message; the compiler's context lines name the type, as for
// LinkMemberTypeIsSupported.
template <class A>
struct LinkArrayMemberTypeIsSupported {
  static constexpr bool value = sizeof(A*) == 0;  // false, but only once instantiated
  static_assert(value,
                "torvane: a link-array member's type is not Extensible<T*, N> or "
                "std::vector<T*> of a reflective class T; see docs/reflective-classes.md, "
                "'Supported member types'");
};
template <class T, unsigned int N>
struct LinkArrayMemberTypeIsSupported<Extensible<T*, N>> {
  static constexpr bool value = std::is_base_of<Object, T>::value;
  static_assert(value,
                "torvane: a link-array member's element type is not a pointer to a reflective "
                "class (derived from torvane::Object); see docs/reflective-classes.md, "
                "'Supported member types'");
};
template <class T, class Alloc>
struct LinkArrayMemberTypeIsSupported<std::vector<T*, Alloc>> {
  static constexpr bool value = std::is_base_of<Object, T>::value;
  static_assert(value,
                "torvane: a link-array member's element type is not a pointer to a reflective "
                "class (derived from torvane::Object); see docs/reflective-classes.md, "
                "'Supported member types'");
};

template <auto kMember, bool bStrong = true>
class ObjectArrayMemberField
    : public MemberField<ObjectArrayMemberField<kMember, bStrong>, ObjectArrayFieldAbstract> {
  typedef MemberPointerTraits<decltype(kMember)> Traits;
  friend class MemberFieldClass<ObjectArrayMemberField>;

 public:
  typedef MemberField<ObjectArrayMemberField, ObjectArrayFieldAbstract> Pattern;
  typedef typename Traits::Owner Owner;
  typedef typename Traits::Value Array;
  typedef ArrayStorage<Array> Storage;
  typedef typename std::remove_pointer<typename Storage::Element>::type Target;
  static_assert(std::is_pointer<typename Storage::Element>::value, "the elements are links");
  static_assert(std::is_base_of<Object, Target>::value, "a link refers to a reflective object");
  static_assert(std::is_base_of<Object, Owner>::value, "the member belongs to a reflective class");

  static const char* _templateName() { return "torvane::ObjectArrayMemberField"; }
  static const char* _templateSuffix() { return bStrong ? "" : ", weak"; }
  // Field class and argument type name from Target's class (registered first when needed).
  void _describe() {
    Target::registerClass();
    ClassObject* pTargetClass = Target::getClassObject();
    this->setFieldClass(pTargetClass);
    this->setTypeName("Extensible");
    this->setArgTypeName(pTargetClass != nullptr ? pTargetClass->getClassName() : nullptr);
  }

  bool isStrongLink() const override { return bStrong; }
  unsigned int getPrimitiveSize() const override { return sizeof(Target*); }

  Object* getObjectByIndex(const Object* pObject, int index) const override {
    const Array& array = _member(pObject);
    if (!_inRange(index, array)) return nullptr;
    return Storage::data(array)[index];
  }
  void setObjectByIndex(Object* pObject, int index, Object* pTarget) const override {
    Array& array = _member(pObject);
    if (!_inRange(index, array)) return;
    if (pTarget != nullptr && !this->isTypeSafe(pTarget)) {
      this->_reportTypeMismatch(pTarget);
      return;
    }
    Target*& slot = Storage::data(array)[index];
    Target* pOld = slot;
    if (bStrong && pTarget != nullptr) pTarget->link();
    slot = static_cast<Target*>(pTarget);
    if (bStrong && pOld != nullptr) pOld->unlink();
  }
  int getArraySize(const Object* pObject) const override {
    return static_cast<int>(Storage::size(_member(pObject)));
  }
  // The member's elements as they lie in the array: Target derives from Object along its first
  // bases, so a Target* is the address of its Object.
  bool getObjectRun(const Object* pObject, Object* const*& pRun, int& count) const override {
    const Array& array = _member(pObject);
    count = static_cast<int>(Storage::size(array));
    pRun = count != 0 ? reinterpret_cast<Object* const*>(Storage::data(array)) : nullptr;
    return true;
  }
  void setArraySize(Object* pObject, int count) const override {
    if (count < 0 || static_cast<unsigned long long>(count) > kMaxCount) {
      this->_reportCount(count);
      return;
    }
    _resize(_member(pObject), static_cast<unsigned int>(count));
  }
  void** getObjectStorageByIndex(Object* pObject, int index) const override {
    Array& array = _member(pObject);
    if (!_inRange(index, array)) return nullptr;
    return reinterpret_cast<void**>(Storage::data(array) + index);
  }

  void cultivate(Object* pObject) const override { Storage::clear(_member(pObject)); }
  void uncultivate(Object* pObject) const override { _resize(_member(pObject), 0); }
  void shallowCopy(Object* pDst, const Object* pSrc) const override { _copy(pDst, pSrc, false); }
  void deepCopy(Object* pDst, const Object* pSrc) const override { _copy(pDst, pSrc, bStrong); }

 protected:
  ObjectArrayMemberField() {}

 private:
  // Largest element count one platform block holds (the same bound for every container).
  static constexpr unsigned long long kMaxCount = 0xFFFFEFFFull / sizeof(Target*);

  static Array& _member(Object* pObject) { return static_cast<Owner*>(pObject)->*kMember; }
  static const Array& _member(const Object* pObject) {
    return static_cast<const Owner*>(pObject)->*kMember;
  }
  bool _inRange(int index, const Array& array) const {
    if (index >= 0 && static_cast<unsigned int>(index) < Storage::size(array)) return true;
    this->_reportIndex(index, static_cast<int>(Storage::size(array)));
    return false;
  }
  // New slots become null; removed counted elements are unlinked, the last one first, each slot
  // nulled before its target is unlinked.
  static void _resize(Array& array, unsigned int count) {
    if (bStrong) {
      unsigned int size = Storage::size(array);
      while (size > count) {
        Target*& slot = Storage::data(array)[--size];
        Target* pOld = slot;
        slot = nullptr;
        if (pOld != nullptr) pOld->unlink();
      }
    }
    Storage::resize(array, count);
  }
  // The destination's elements become the source's (`clone`: deep clones of them); the old
  // elements are released after the new ones are in place, so a copy onto itself is safe.
  static void _copy(Object* pDst, const Object* pSrc, bool clone) {
    const Array& source = _member(pSrc);
    const unsigned int count = Storage::size(source);
    Array fresh;
    Storage::resize(fresh, count);
    for (unsigned int i = 0; i < count; ++i) {
      Target* pTarget = Storage::data(source)[i];
      if (pTarget != nullptr) {
        if (clone) {
          pTarget = static_cast<Target*>(pTarget->clone(true));  // comes with its one link
        } else if (bStrong) {
          pTarget->link();
        }
      }
      Storage::data(fresh)[i] = pTarget;
    }
    Array old(std::move(_member(pDst)));
    _member(pDst) = std::move(fresh);
    _resize(old, 0);
  }
};

// The descriptor the field macros register: ObjectArrayMemberField<kMember, bStrong>::create,
// after LinkArrayMemberTypeIsSupported has checked the member's type (so that its message is the
// only error for an unsupported one).
template <auto kMember, bool bStrong>
FieldObject* createObjectArrayMemberField(const ClassObject* pOwner, const char* fieldName,
                                          const char* file, int line) {
  typedef typename MemberPointerTraits<decltype(kMember)>::Value Array;
  if constexpr (LinkArrayMemberTypeIsSupported<Array>::value) {
    return ObjectArrayMemberField<kMember, bStrong>::create(pOwner, fieldName, file, line);
  } else {
    return nullptr;
  }
}

}  // namespace torvane

// Field macros for TORVANE_FIELDS bodies: an array member of counted / uncounted links (another
// type fails to compile with LinkArrayMemberTypeIsSupported's message).
#define TORVANE_LINK_ARRAY(member)                                                          \
  registerField(::torvane::createObjectArrayMemberField<&Self::member, true>(this, #member, \
                                                                             __FILE__, __LINE__))
#define TORVANE_WEAK_LINK_ARRAY(member)                                                      \
  registerField(::torvane::createObjectArrayMemberField<&Self::member, false>(this, #member, \
                                                                              __FILE__, __LINE__))
