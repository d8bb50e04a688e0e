// ArrayMemberField.h - ArrayMemberField<&Owner::member>, the field of one primitive-array member.
//
// The concrete primitive-array field for a member `Extensible<T, N> member` of a reflective
// class Owner, where T is one of the twelve value types of PrimitiveField.h, bound by a pointer
// to that member. In a class's field list:
//
//   TORVANE_FIELDS(Node) {
//     TORVANE_PRIMITIVE_ARRAY(_weights);   // ArrayMemberField<&Node::_weights>
//     TORVANE_OPTIONAL_PRIMITIVE_ARRAY(_tags);  // not required
//   }
//
// The class is named "torvane::ArrayMemberField<owner class::member>" and belongs to the owner's
// library; its type name is "Extensible" and its argument type name the element's name text.
// Counts and indices come from stored graphs through the readers, so they are checked in every
// build: a negative or oversized count is reported at error level and changes nothing; an index
// outside the array reaches no element (getElementPtr answers null, dump and restore fail).
// The member keeps what its class's initializers gave it; both copies assign the array.
#pragma once

#include <torvane/ArrayField.h>
#include <torvane/Extensible.h>
#include <torvane/MemberField.h>

namespace torvane {

// The element type of a primitive array member.
template <class A>
struct PrimitiveArrayTraits;
template <class T, unsigned int N>
struct PrimitiveArrayTraits<Extensible<T, N>> {
  typedef T Element;
};

// The compile-time check of a primitive-array member's type: an Extensible<T, N> whose T is a
// supported value type (IsPrimitiveValue). Any other type stops the compilation with this one
// message; the compiler's context lines name the type, as for MemberTypeIsSupported.
template <class A>
struct ArrayMemberTypeIsSupported {
  static constexpr bool value = sizeof(A*) == 0;  // false, but only once instantiated
  static_assert(value,
                "torvane: this array member's type is not Extensible<T, N> of a supported value "
                "type; see docs/reflective-classes.md, 'Supported member types'");
};
template <class T, unsigned int N>
struct ArrayMemberTypeIsSupported<Extensible<T, N>> {
  static constexpr bool value = IsPrimitiveValue<T>::value;
  static_assert(value,
                "torvane: this array member's element type is not a supported value type; see "
                "docs/reflective-classes.md, 'Supported member types'");
};

template <auto kMember, bool bRequired = true>
class ArrayMemberField
    : public MemberField<ArrayMemberField<kMember, bRequired>,
                         ArrayField<typename PrimitiveArrayTraits<
                             typename MemberPointerTraits<decltype(kMember)>::Value>::Element>> {
  typedef MemberPointerTraits<decltype(kMember)> Traits;
  friend class MemberFieldClass<ArrayMemberField>;

 public:
  typedef typename Traits::Owner Owner;
  typedef typename Traits::Value Array;
  typedef typename PrimitiveArrayTraits<Array>::Element Element;
  typedef MemberField<ArrayMemberField, ArrayField<Element>> Pattern;
  static_assert(std::is_base_of<Object, Owner>::value, "the member belongs to a reflective class");

  static const char* _templateName() { return "torvane::ArrayMemberField"; }
  static const char* _templateSuffix() { return ""; }
  Core::Requirement getFieldRequirement() const override {
    return bRequired ? Core::kREQUIRED : Core::kOPTIONAL;
  }
  void _describe() {
    this->setTypeName("Extensible");
    this->setArgTypeName(PrimitiveTypeNameOf<Element>::get());
  }

  int getArraySize(const Object* pObject) const override {
    return static_cast<int>(_member(pObject).getSize());
  }
  void setArraySize(Object* pObject, int count) const override {
    if (count < 0 || static_cast<unsigned long long>(count) > kMaxCount) {
      Platform::diagnosis(kesh::kERROR, "ArrayMemberField : %d is no array size of [%s]\n", count,
                          this->getFieldName() != nullptr ? this->getFieldName() : "");
      return;
    }
    _member(pObject).setSize(static_cast<unsigned int>(count));
  }
  Element* getElementPtr(Object* pObject, int index) const override {
    Array& array = _member(pObject);
    if (index < 0 || static_cast<unsigned int>(index) >= array.getSize()) return nullptr;
    return array.getPtr(static_cast<unsigned int>(index));
  }
  const Element* getElementPtr(const Object* pObject, int index) const override {
    const Array& array = _member(pObject);
    if (index < 0 || static_cast<unsigned int>(index) >= array.getSize()) return nullptr;
    return array.getPtr(static_cast<unsigned int>(index));
  }

  // ArrayField's transfer, with the element reached directly.
  bool dumpByIndex(const Object* pObject, int index, PrimitiveOperator& encoder) const override {
    const Array& array = _member(pObject);
    if (index < 0 || static_cast<unsigned int>(index) >= array.getSize()) return false;
    encoder << array[static_cast<unsigned int>(index)];
    return encoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }
  bool restoreByIndex(Object* pObject, int index, PrimitiveOperator& decoder) const override {
    Array& array = _member(pObject);
    if (index < 0 || static_cast<unsigned int>(index) >= array.getSize()) return false;
    decoder >> *array.getPtr(static_cast<unsigned int>(index));
    return decoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }

  bool dumpElements(const Object* pObject, int n, PrimitiveOperator& encoder) const override {
    const Array& array = _member(pObject);
    if (n < 0 || static_cast<unsigned int>(n) > array.getSize()) return false;
    if (n > 0) encoder.writeElements(array.getPtr(0), static_cast<unsigned int>(n));
    return encoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }
  bool restoreElements(Object* pObject, int n, PrimitiveOperator& decoder) const override {
    Array& array = _member(pObject);
    if (n < 0 || static_cast<unsigned int>(n) > array.getSize()) return false;
    if (n > 0) decoder.readElements(array.getPtr(0), static_cast<unsigned int>(n));
    return decoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }

  void cultivate(Object*) const override {}
  void uncultivate(Object*) const override {}
  bool needsCultivation() const override { return false; }
  void shallowCopy(Object* pDst, const Object* pSrc) const override {
    _member(pDst) = _member(pSrc);
  }
  void deepCopy(Object* pDst, const Object* pSrc) const override { shallowCopy(pDst, pSrc); }

 protected:
  ArrayMemberField() {}

 private:
  // Largest element count one platform block holds.
  static constexpr unsigned long long kMaxCount = 0xFFFFEFFFull / sizeof(Element);

  static Array& _member(Object* pObject) { return static_cast<Owner*>(pObject)->*kMember; }
  static const Array& _member(const Object* pObject) {
    return static_cast<const Owner*>(pObject)->*kMember;
  }
};

// The descriptor the field macros register: ArrayMemberField<kMember, bRequired>::create, after
// ArrayMemberTypeIsSupported has checked the member's type (so that its message is the only error
// for an unsupported one).
template <auto kMember, bool bRequired>
FieldObject* createArrayMemberField(const ClassObject* pOwner, const char* fieldName,
                                    const char* file, int line) {
  typedef typename MemberPointerTraits<decltype(kMember)>::Value Array;
  if constexpr (ArrayMemberTypeIsSupported<Array>::value) {
    return ArrayMemberField<kMember, bRequired>::create(pOwner, fieldName, file, line);
  } else {
    return nullptr;
  }
}

}  // namespace torvane

// Field macro for TORVANE_FIELDS bodies: an Extensible member of one of the twelve value types
// (another type fails to compile with ArrayMemberTypeIsSupported's message).
#define TORVANE_PRIMITIVE_ARRAY(member) \
  registerField(                        \
      ::torvane::createArrayMemberField<&Self::member, true>(this, #member, __FILE__, __LINE__))
// The same for an array member that is not required.
#define TORVANE_OPTIONAL_PRIMITIVE_ARRAY(member) \
  registerField(                                 \
      ::torvane::createArrayMemberField<&Self::member, false>(this, #member, __FILE__, __LINE__))
