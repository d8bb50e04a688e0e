// ArrayStorage.h - ArrayStorage<A>, what the array field templates need of an array member.
//
// ArrayMemberField and ObjectArrayMemberField are written once over this layer, so that a member
// may be the kit's Extensible<T, N> or a std::vector<T, Alloc>: both (but std::vector<bool>) hold
// their elements as one contiguous run, and the fields reach them through the same few
// operations. Each specialization gives:
//   Element            the element type;
//   kContiguous        the elements lie in memory as one run of Element (false only for
//                      std::vector<bool>, which packs its values as bits and has no element
//                      addresses);
//   size(a)            the element count;
//   data(a)            the first element, null for an empty array (only when kContiguous);
//   resize(a, n)       makes the count n: elements from n on are destroyed, new elements are
//                      constructed: null for pointer elements, default-constructed otherwise (in an
//                      Extensible a new plain value is unspecified until stored, in a vector it is
//                      value-initialized);
//   clear(a)           empties the array and keeps its storage.
// The primary template is only declared: a type without a specialization is no array member (the
// fields check the member's type first, see ArrayMemberTypeIsSupported).
#pragma once

#include <torvane/Extensible.h>

#include <type_traits>
#include <vector>

namespace torvane {

template <class A>
struct ArrayStorage;

template <class T, unsigned int N>
struct ArrayStorage<Extensible<T, N>> {
  typedef Extensible<T, N> Array;
  typedef T Element;
  static constexpr bool kContiguous = true;

  static unsigned int size(const Array& array) { return array.getSize(); }
  static T* data(Array& array) { return array.getPtr(0); }
  static const T* data(const Array& array) { return array.getPtr(0); }
  static void resize(Array& array, unsigned int n) {
    const unsigned int old = array.getSize();
    array.setSize(n);
    // Extensible constructs nothing for pointers: the new link slots are nulled here.
    if constexpr (std::is_pointer<T>::value) {
      for (unsigned int i = old; i < n; ++i) array.getPtr(0)[i] = nullptr;
    }
  }
  static void clear(Array& array) { array.trunc(); }
};

template <class T, class Alloc>
struct ArrayStorage<std::vector<T, Alloc>> {
  typedef std::vector<T, Alloc> Array;
  typedef T Element;
  static constexpr bool kContiguous = !std::is_same<T, bool>::value;

  static unsigned int size(const Array& array) { return static_cast<unsigned int>(array.size()); }
  static T* data(Array& array) { return array.empty() ? nullptr : array.data(); }
  static const T* data(const Array& array) { return array.empty() ? nullptr : array.data(); }
  static void resize(Array& array, unsigned int n) { array.resize(n); }
  static void clear(Array& array) { array.clear(); }
};

}  // namespace torvane
