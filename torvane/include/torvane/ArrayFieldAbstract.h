// ArrayFieldAbstract.h - ArrayFieldAbstract, the kind of fields holding an array of primitive values.
//
// An array field holds a resizable array of values of one primitive type and transfers single
// elements between an instance and an encoder. Its values have no fixed size in the binary
// format (getStorageSize is 0); getPrimitiveSize is the size of one element in memory.
#pragma once

#include <torvane/FieldObject.h>

namespace torvane {

class PrimitiveOperator;

class TORVANE_API ArrayFieldAbstract : public FieldObject {
  TORVANE_ABSTRACT_CLASS(ArrayFieldAbstract)

 public:
  // 0: the array has no fixed size.
  unsigned int getStorageSize() const override { return 0; }
  // Releases the argument type name as well.
  void postCreate() override;
  void preDestroy() override;

  // Size of one element's value.
  virtual unsigned int getPrimitiveSize() const = 0;
  // Number of elements of the member in `pObject`.
  virtual int getArraySize(const Object* pObject) const = 0;
  // Resizes the member array of `pObject` to `count` elements.
  virtual void setArraySize(Object* pObject, int count) const = 0;
  // Element `index` to the encoder / from the decoder; true when it reports no error.
  virtual bool dumpByIndex(const Object* pObject, int index, PrimitiveOperator& encoder) const = 0;
  virtual bool restoreByIndex(Object* pObject, int index, PrimitiveOperator& decoder) const = 0;
  // Elements 0 to n - 1 of `pObject`'s array (which holds at least n) to the encoder / from the
  // decoder, in index order; true when it reports no error afterwards. The default goes element
  // by element through dumpByIndex / restoreByIndex; a field with direct access to its member
  // moves them in one call. False without transfer for n beyond the array.
  virtual bool dumpElements(const Object* pObject, int n, PrimitiveOperator& encoder) const;
  virtual bool restoreElements(Object* pObject, int n, PrimitiveOperator& decoder) const;
  // The fewest bytes one element takes in a binary stream, which bounds an element count read
  // from a stream by the bytes of its field. 1 unless a typed array knows better (ArrayField<T>).
  virtual unsigned int getElementWidth() const { return 1; }

  // The element type name, without namespace; null when not set.
  const char* getArgTypeName() const { return _pArgTypeName; }

 protected:
  // Releases the old text; copies the part after the last ':' of a non-null text
  // ("(array_field_arg_name)").
  void setArgTypeName(const char* argTypeName);

 private:
  char* _pArgTypeName = nullptr;  // owned
};

}  // namespace torvane
