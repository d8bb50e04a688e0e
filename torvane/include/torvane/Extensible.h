// Extensible.h - Extensible<T, N>, the object library's growable array.
//
// One contiguous block from the platform's realloc holds the elements; it grows by doubling from
// a first reserve of N elements, never shrinks and is released only by the destructor, so that
// emptying and refilling an array reuses its block. Growth moves the live elements as raw bytes
// (realloc), so an element type must survive a byte move: it may hold pointers to other blocks
// (a String holds one to its characters) but never to itself.
//
// Slots are constructed by default construction in place. For types without a constructor (char,
// pointers, plain records) that writes nothing: a slot added by setSize or operator[] holds an
// unspecified value until the caller stores one. Runs of trivially copyable elements are copied
// with one platform memcpy; other element types (those holding a String) are copied element by
// element with their own assignment, so every copy owns its own blocks.
//
// Index preconditions are debug assertions. A size whose block would not fit the platform's
// 32-bit allocation sizes, or an allocation the platform cannot satisfy, is a fatal diagnosis:
// the array has no way to report a failure and never continues with a block it does not have.
#pragma once

#include <torvane/Core.h>

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace torvane {

template <class T, unsigned int N>
class TORVANE_API Extensible : public Core {
  static_assert(N > 0, "the first reserve must hold at least one element");

 public:
  // Empty: no storage, reserve 0, size 0. Allocates nothing.
  Extensible() : _pElements(nullptr), _nReserve(0), _used(0) {}
  Extensible(const Extensible& other) : Extensible() {
    setSize(other._used);
    _copyRun(_pElements, other._pElements, other._used);
  }
  // Takes over the other array's block; the other array is left empty without storage.
  Extensible(Extensible&& other) noexcept
      : _pElements(other._pElements), _nReserve(other._nReserve), _used(other._used) {
    other._pElements = nullptr;
    other._nReserve = 0;
    other._used = 0;
  }
  // Destroys the live elements and frees the block.
  virtual ~Extensible() {
    _destruct(0, _used);
    free(_pElements);
  }

  // Makes this array an element-wise copy of `other`; the block is kept and grown as needed.
  // Assigning an empty array destroys every element and keeps the block.
  Extensible& operator=(const Extensible& other) {
    if (this != &other) {
      setSize(other._used);
      _copyRun(_pElements, other._pElements, other._used);
    }
    return *this;
  }
  // Destroys this array's elements and takes over the other's block; the other array gets this
  // array's emptied block. An empty source empties this array and keeps its block, as the copy
  // does, so that assigning a fresh empty array clears without giving up storage.
  Extensible& operator=(Extensible&& other) noexcept {
    if (this != &other) {
      _destruct(0, _used);
      _used = 0;
      if (other._used == 0) return *this;
      std::swap(_pElements, other._pElements);
      std::swap(_nReserve, other._nReserve);
      std::swap(_used, other._used);
    }
    return *this;
  }

  // Makes the size `n`: slots beyond the old size are constructed (growing the block when `n`
  // exceeds the reserve: at least N, then doubled until it holds `n`), elements from `n` on are
  // destroyed. The block never shrinks.
  void setSize(unsigned int n) {
    if (n > _nReserve) _reallocate(_grownReserve(n));
    if (n < _used) {
      _destruct(n, _used);
    } else if (n > _used) {
      _construct(_used, n);
    }
    _used = n;
  }

  // Grows the block to exactly `n` elements when `n` exceeds the reserve; otherwise nothing.
  // Never changes the size and constructs nothing.
  void setReserve(unsigned int n) {
    if (n > _nReserve) _reallocate(n);
  }

  unsigned int getSize() const { return _used; }
  // Number of elements the block holds.
  unsigned int getReserve() const { return _nReserve; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtype-limits"  // the assertion texts compare the unsigned index with 0
  // Null when the array is empty, whatever the index; otherwise requires index < size.
  // getPtr(0) is the start of the whole run.
  T* getPtr(unsigned int index) {
    if (_used == 0) return nullptr;
    KESH_ASSERT(index >= 0 && index < _used);
    return _pElements + index;
  }
  const T* getPtr(unsigned int index) const {
    if (_used == 0) return nullptr;
    KESH_ASSERT(index >= 0 && index < _used);
    return _pElements + index;
  }
  // Requires index < size.
  const T& operator[](unsigned int index) const {
    KESH_ASSERT(index >= 0 && index < _used);
    return _pElements[index];
  }
#pragma GCC diagnostic pop

  // Element `index`; an index at or beyond the size first grows the array to index + 1.
  T& operator[](unsigned int index) {
    if (index >= _used) _growToIndex(index);
    return _pElements[index];
  }

  // Empties the array and keeps the block. Elements with a destructor are destroyed, as by
  // setSize(0); for plain values this only resets the size.
  void trunc() {
    _destruct(0, _used);
    _used = 0;
  }

  // Makes the array a copy of the `n` elements at `source` (which may lie in this array).
  void copy(const T* source, unsigned int n) {
    if (_inBlock(source)) {
      Extensible run;
      run.copy(source, n);
      copy(run._pElements, n);
      return;
    }
    setSize(n);
    _copyRun(_pElements, source, n);
  }

  // Adds one element at the end (assigned into a newly constructed slot). The element may be one
  // of this array's own. Returns the new size.
  unsigned int append(const T& element) { return _appendOne(element); }
  unsigned int append(T&& element) { return _appendOne(std::move(element)); }

  // Adds the `n` elements at `source` (which may lie in this array) at the end. Returns the new
  // size; a run of 0 elements changes nothing.
  unsigned int append(const T* source, unsigned int n) {
    if (n == 0) return _used;
    if (_inBlock(source)) {
      Extensible run;
      run.copy(source, n);
      return append(run._pElements, n);
    }
    const unsigned int k = _used;
    setSize(_checkedCount(static_cast<unsigned long long>(k) + n));
    _copyRun(_pElements + k, source, n);
    return k + n;
  }

 private:
  // Most elements one block holds: the platform hands out blocks of up to 0xFFFFEFFF bytes.
  // (A function, so that the element type may still be incomplete where the array is declared.)
  static constexpr unsigned long long _maxCount() { return 0xFFFFEFFFull / sizeof(T); }

  // Constructs the slots [first, last) in place (for the kit's classes through the platform's
  // class-scoped placement operator new); writes nothing for types without a constructor.
  void _construct(unsigned int first, unsigned int last) {
    KESH_ASSERT(first <= last);
    if (!std::is_trivially_default_constructible<T>::value) {
      for (unsigned int i = first; i < last; ++i) new (static_cast<void*>(_pElements + i)) T;
    }
  }

  // Destroys the elements [first, last); callers pass the current size as `last`.
  void _destruct(unsigned int first, unsigned int last) {
    KESH_ASSERT(first <= last);
    if (!std::is_trivially_destructible<T>::value) {
      for (unsigned int i = first; i < last; ++i) _pElements[i].~T();
    }
  }

  // Copies `n` elements into constructed slots; the runs do not overlap.
  static void _copyRun(T* destination, const T* source, unsigned int n) {
    if (n == 0) return;
    if (std::is_trivially_copyable<T>::value) {
      memcpy(destination, source, static_cast<unsigned int>(n * sizeof(T)));
    } else {
      for (unsigned int i = 0; i < n; ++i) destination[i] = source[i];
    }
  }

  // True when `p` points into this array's block.
  bool _inBlock(const T* p) const {
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    const uintptr_t start = reinterpret_cast<uintptr_t>(_pElements);
    return _pElements != nullptr && address >= start && address < start + _nReserve * sizeof(T);
  }

  template <class U>
  unsigned int _appendOne(U&& element) {
    const unsigned int k = _used;
    if (k >= _nReserve) {
      // Small plain values go to the slow path by value: the caller's variable then needs no
      // address, and the value is safe from the move of the block.
      if constexpr (std::is_trivially_copyable<T>::value && sizeof(T) <= 16) return _appendGrowingValue(element);
      return _appendGrowing(std::forward<U>(element));
    }
    _construct(k, k + 1);
    _used = k + 1;
    _pElements[k] = std::forward<U>(element);
    return k + 1;
  }

  // The append that grows the block: an element of this array is found again after the move.
  template <class U>
  __attribute__((noinline)) unsigned int _appendGrowing(U&& element) {
    const unsigned int k = _used;
    const bool own = _inBlock(&element);
    const size_t index = own ? static_cast<size_t>(&element - _pElements) : 0;
    setSize(_checkedCount(static_cast<unsigned long long>(k) + 1));
    if (own) {
      _pElements[k] = static_cast<U&&>(_pElements[index]);
    } else {
      _pElements[k] = std::forward<U>(element);
    }
    return k + 1;
  }

  __attribute__((noinline)) unsigned int _appendGrowingValue(T element) {
    const unsigned int k = _used;
    setSize(_checkedCount(static_cast<unsigned long long>(k) + 1));
    _pElements[k] = element;
    return k + 1;
  }

  __attribute__((noinline)) void _growToIndex(unsigned int index) {
    setSize(_checkedCount(static_cast<unsigned long long>(index) + 1));
  }

  // The reserve after growth to `n` elements: at least N, doubled until it holds `n`, and never
  // beyond what one block can hold.
  unsigned long long _grownReserve(unsigned int n) const {
    unsigned long long reserve = _nReserve < N ? N : _nReserve;
    while (reserve < n) reserve *= 2;
    if (reserve > _maxCount()) reserve = n;
    return reserve;
  }

  // Reallocates the block to `count` elements; the live elements move with it.
  void _reallocate(unsigned long long count) {
    static_assert(alignof(T) <= 16, "the platform's blocks are 16-byte aligned");
    if (count > _maxCount()) _failCount(count);
    void* block = realloc(_pElements, static_cast<unsigned int>(count * sizeof(T)));
    if (block == nullptr) _failCount(count);
    _pElements = static_cast<T*>(block);
    _nReserve = static_cast<unsigned int>(count);
  }

  static unsigned int _checkedCount(unsigned long long count) {
    if (count > _maxCount()) _failCount(count);
    return static_cast<unsigned int>(count);
  }

  [[noreturn]] __attribute__((noinline, cold)) static void _failCount(unsigned long long count) {
    diagnosis(kesh::kFATAL, "Extensible : no block for %llu elements of %u bytes\n", count,
              static_cast<unsigned int>(sizeof(T)));
    __builtin_unreachable();  // a fatal diagnosis never returns
  }

  T* _pElements;            // the block, null until the first allocation
  unsigned int _nReserve;   // elements the block holds
  unsigned int _used;       // live elements
};

}  // namespace torvane
