// ArrayMemberField.h - ArrayMemberField<&Owner::member>, the field of one primitive-array member.
//
// The concrete primitive-array field for a member `Extensible<T, N> member` or
// `std::vector<T, Alloc> member` of a reflective class Owner, where T is one of the value types
// of PrimitiveField.h, bound by a pointer to that member. In a class's field list:
//
//   TORVANE_FIELDS(Node) {
//     TORVANE_PRIMITIVE_ARRAY(_weights);   // ArrayMemberField<&Node::_weights>
//     TORVANE_OPTIONAL_PRIMITIVE_ARRAY(_tags);  // not required
//   }
//
// The class is named "torvane::ArrayMemberField<owner class::member>" and belongs to the owner's
// library; its type name is "Extensible" and its argument type name the element's type name
// (PrimitiveTypeNameOf<T>), whichever container holds the elements: a vector member
// is described, written and read exactly as an Extensible member of the same values, so the two
// are interchangeable in every stream format. The container is reached through ArrayStorage.h.
//
// Counts and indices come from stored graphs through the readers, so they are checked in every
// build: a negative or oversized count is reported at error level and changes nothing; an index
// outside the array reaches no element (getElementPtr answers null, dump and restore fail).
// Runs of plain values move in one writeRun / readRun call. std::vector<bool> keeps its values
// as bits and has no element addresses: getElementPtr answers null for every index of such a
// member, and its values move through temporary bools (runs through a small bool buffer).
// The member keeps what its class's initializers gave it; both copies assign the array.
#pragma once

#include <torvane/ArrayField.h>
#include <torvane/ArrayStorage.h>
#include <torvane/Extensible.h>
#include <torvane/MemberField.h>

#include <vector>

namespace torvane {

// The compile-time check of a primitive-array member's type: an Extensible<T, N> or a
// std::vector<T> whose T is a supported value type (IsPrimitiveValue). Any other type stops the
// compilation with this one message; the compiler's context lines name the type, as for
// MemberTypeIsSupported.
template <class A>
struct ArrayMemberTypeIsSupported {
  static constexpr bool value = sizeof(A*) == 0;  // false, but only once instantiated
  static_assert(value,
                "torvane: this array member's type is not Extensible<T, N> or std::vector<T> of a "
                "supported value type; see docs/reflective-classes.md, 'Supported member types'");
};
template <class T, unsigned int N>
struct ArrayMemberTypeIsSupported<Extensible<T, N>> {
  static constexpr bool value = IsPrimitiveValue<T>::value;
  static_assert(value,
                "torvane: this array member's element type is not a supported value type; see "
                "docs/reflective-classes.md, 'Supported member types'");
};
// Extensible moves its elements as raw bytes when it grows; a std::string may point into itself
// (its short texts live inside it), so it cannot be an Extensible's element.
template <unsigned int N>
struct ArrayMemberTypeIsSupported<Extensible<std::string, N>> {
  static constexpr bool value = N != N;  // false, but only once instantiated
  static_assert(value,
                "torvane: Extensible moves its elements as raw bytes and cannot hold std::string; "
                "use std::vector<std::string> or Extensible<torvane::String, N>; see "
                "docs/reflective-classes.md, 'Supported member types'");
};
template <class T, class Alloc>
struct ArrayMemberTypeIsSupported<std::vector<T, Alloc>> {
  static constexpr bool value = IsPrimitiveValue<T>::value;
  static_assert(value,
                "torvane: this array member's element type is not a supported value type; see "
                "docs/reflective-classes.md, 'Supported member types'");
};

template <auto kMember, bool bRequired = true>
class ArrayMemberField
    : public MemberField<ArrayMemberField<kMember, bRequired>,
                         ArrayField<typename ArrayStorage<
                             typename MemberPointerTraits<decltype(kMember)>::Value>::Element>> {
  typedef MemberPointerTraits<decltype(kMember)> Traits;
  friend class MemberFieldClass<ArrayMemberField>;

 public:
  typedef typename Traits::Owner Owner;
  typedef typename Traits::Value Array;
  typedef ArrayStorage<Array> Storage;
  typedef typename Storage::Element Element;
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
    return static_cast<int>(Storage::size(_member(pObject)));
  }
  void setArraySize(Object* pObject, int count) const override {
    if (count < 0 || static_cast<unsigned long long>(count) > kMaxCount) {
      Platform::diagnosis(kesh::kERROR, "ArrayMemberField : %d is no array size of [%s]\n", count,
                          this->getFieldName() != nullptr ? this->getFieldName() : "");
      return;
    }
    Storage::resize(_member(pObject), static_cast<unsigned int>(count));
  }
  // Null outside the array, and for every index of a std::vector<bool> (no element addresses).
  Element* getElementPtr(Object* pObject, int index) const override {
    return const_cast<Element*>(getElementPtr(static_cast<const Object*>(pObject), index));
  }
  const Element* getElementPtr(const Object* pObject, int index) const override {
    if constexpr (Storage::kContiguous) {
      const Array& array = _member(pObject);
      if (!_inRange(index, array)) return nullptr;
      return Storage::data(array) + index;
    } else {
      (void)pObject;
      (void)index;
      return nullptr;
    }
  }

  // ArrayField's transfer, with the element reached directly (a vector<bool>'s bit through a
  // temporary bool, which a failed decode leaves as the element was).
  bool dumpByIndex(const Object* pObject, int index, PrimitiveOperator& encoder) const override {
    const Array& array = _member(pObject);
    if (!_inRange(index, array)) return false;
    if constexpr (Storage::kContiguous) {
      encoder << Storage::data(array)[index];
    } else {
      const bool value = array[static_cast<unsigned int>(index)];
      encoder << value;
    }
    return encoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }
  bool restoreByIndex(Object* pObject, int index, PrimitiveOperator& decoder) const override {
    Array& array = _member(pObject);
    if (!_inRange(index, array)) return false;
    if constexpr (Storage::kContiguous) {
      decoder >> Storage::data(array)[index];
    } else {
      bool value = array[static_cast<unsigned int>(index)];
      decoder >> value;
      array[static_cast<unsigned int>(index)] = value;
    }
    return decoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }

  bool dumpElements(const Object* pObject, int n, PrimitiveOperator& encoder) const override {
    const Array& array = _member(pObject);
    if (n < 0 || static_cast<unsigned int>(n) > Storage::size(array)) return false;
    if constexpr (Storage::kContiguous) {
      if (n > 0) encoder.writeElements(Storage::data(array), static_cast<unsigned int>(n));
    } else {
      _dumpBits(array, static_cast<unsigned int>(n), encoder);
    }
    return encoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }
  bool restoreElements(Object* pObject, int n, PrimitiveOperator& decoder) const override {
    Array& array = _member(pObject);
    if (n < 0 || static_cast<unsigned int>(n) > Storage::size(array)) return false;
    if constexpr (Storage::kContiguous) {
      if (n > 0) decoder.readElements(Storage::data(array), static_cast<unsigned int>(n));
    } else {
      _restoreBits(array, static_cast<unsigned int>(n), decoder);
    }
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
  // Largest element count one platform block holds (the same bound for every container, so that
  // a vector member accepts exactly the counts an Extensible member does).
  static constexpr unsigned long long kMaxCount = 0xFFFFEFFFull / sizeof(Element);
  // Bools a vector<bool> run moves through at a time.
  static constexpr unsigned int kBitChunk = 256;

  static Array& _member(Object* pObject) { return static_cast<Owner*>(pObject)->*kMember; }
  static const Array& _member(const Object* pObject) {
    return static_cast<const Owner*>(pObject)->*kMember;
  }
  static bool _inRange(int index, const Array& array) {
    return index >= 0 && static_cast<unsigned int>(index) < Storage::size(array);
  }
  // The first `n` values of a vector<bool> as runs of plain bools, chunk by chunk (the bytes of
  // one run of n); stops at the encoder's first error.
  static void _dumpBits(const Array& array, unsigned int n, PrimitiveOperator& encoder) {
    bool chunk[kBitChunk];
    for (unsigned int first = 0; first < n; first += kBitChunk) {
      const unsigned int k = n - first < kBitChunk ? n - first : kBitChunk;
      for (unsigned int i = 0; i < k; ++i) chunk[i] = array[first + i];
      encoder.writeElements(chunk, k);
      if (encoder.getLastError() != PrimitiveOperator::kERROR_NONE) return;
    }
  }
  static void _restoreBits(Array& array, unsigned int n, PrimitiveOperator& decoder) {
    bool chunk[kBitChunk];
    for (unsigned int first = 0; first < n; first += kBitChunk) {
      const unsigned int k = n - first < kBitChunk ? n - first : kBitChunk;
      for (unsigned int i = 0; i < k; ++i) chunk[i] = array[first + i];
      decoder.readElements(chunk, k);
      for (unsigned int i = 0; i < k; ++i) array[first + i] = chunk[i];
      if (decoder.getLastError() != PrimitiveOperator::kERROR_NONE) return;
    }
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

// Field macro for TORVANE_FIELDS bodies: an Extensible or std::vector member of one of the value
// types (another type fails to compile with ArrayMemberTypeIsSupported's message).
#define TORVANE_PRIMITIVE_ARRAY(member) \
  registerField(                        \
      ::torvane::createArrayMemberField<&Self::member, true>(this, #member, __FILE__, __LINE__))
// The same for an array member that is not required.
#define TORVANE_OPTIONAL_PRIMITIVE_ARRAY(member) \
  registerField(                                 \
      ::torvane::createArrayMemberField<&Self::member, false>(this, #member, __FILE__, __LINE__))
