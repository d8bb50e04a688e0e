// ObjectArrayFieldAbstract.h - ObjectArrayFieldAbstract, the kind of fields holding an array of links.
//
// An object-array field holds a resizable array of links from an instance to reflective objects
// of the field class (or of sub classes), each of which may be null. Counted ("strong") links
// hold one link of each target. Like an object field it hands out the storage slot of each
// element, through which a reader threads the links to objects it has not created yet.
#pragma once

#include <torvane/FieldObject.h>

namespace torvane {

class TORVANE_API ObjectArrayFieldAbstract : public FieldObject {
  TORVANE_ABSTRACT_CLASS(ObjectArrayFieldAbstract)

 public:
  // 0: the array has no fixed size.
  unsigned int getStorageSize() const override { return 0; }
  // Release the argument type name as well.
  void postCreate() override;
  void preDestroy() override;

  // The elements hold counted links.
  virtual bool isStrongLink() const = 0;
  // Size of one element slot in memory (a pointer). The library itself never asks for it.
  virtual unsigned int getPrimitiveSize() const = 0;
  // Element `index` of `pObject`'s array, or null.
  virtual Object* getObjectByIndex(const Object* pObject, int index) const = 0;
  // Makes `pTarget` (or null) element `index`; a counted array links the new target and
  // unlinks the old one.
  virtual void setObjectByIndex(Object* pObject, int index, Object* pTarget) const = 0;
  // Number of elements of `pObject`'s array.
  virtual int getArraySize(const Object* pObject) const = 0;
  // Resizes `pObject`'s array to `count` elements; new elements are null, removed counted
  // elements are unlinked.
  virtual void setArraySize(Object* pObject, int count) const = 0;
  // Address of element `index`'s pointer-sized storage slot in `pObject`.
  virtual void** getObjectStorageByIndex(Object* pObject, int index) const = 0;
  // Direct access for walks that read every element: true when the elements of `pObject`'s
  // array lie in memory as one run of `count` links starting at `pRun` (null when empty), valid
  // until the array changes. False (the default) when the field keeps no such run; the walk then
  // asks element by element.
  virtual bool getObjectRun(const Object* pObject, Object* const*& pRun, int& count) const {
    (void)pObject;
    pRun = nullptr;
    count = 0;
    return false;
  }

  // The element class name, as given (namespace kept); null when not set.
  const char* getArgTypeName() const { return _pArgTypeName; }
  // The class that element objects must belong to.
  ClassObject* getFieldClass() const { return _pFieldClass; }
  // `pClassObject` is the field class or descends from it. Requires a class.
  bool isTypeSafe(const ClassObject* pClassObject) const;
  // The same test on the object's class; false for null.
  bool isTypeSafe(const Object* pObject) const;

 protected:
  // Releases the old text and copies the new one unchanged ("(object_array_field_arg_name)").
  void setArgTypeName(const char* argTypeName);
  void setFieldClass(ClassObject* pFieldClass) { _pFieldClass = pFieldClass; }
  // Report at error level that `pTarget` is not of the field class, that `index` lies outside
  // an array of `size` elements, that `count` is no array size.
  void _reportTypeMismatch(const Object* pTarget) const;
  void _reportIndex(int index, int size) const;
  void _reportCount(int count) const;

 private:
  char* _pArgTypeName = nullptr;  // owned
  ClassObject* _pFieldClass = nullptr;
};

}  // namespace torvane
