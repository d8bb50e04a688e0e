// ObjectFieldAbstract.h - ObjectFieldAbstract, the kind of fields holding one link to an object.
//
// An object field holds one link from an instance to another reflective object of the field
// class (or of a sub class), or null. A counted ("strong") link holds one link of its target
// while it refers to it. In the binary format the link is a 2-byte object id.
//
// getObjectStorage hands out the member's pointer-sized slot itself: a reader threads the chain
// of links to objects it has not created yet through those slots, and writes the object's
// address into each of them once it exists.
#pragma once

#include <torvane/FieldObject.h>

namespace torvane {

class TORVANE_API ObjectFieldAbstract : public FieldObject {
  TORVANE_ABSTRACT_CLASS(ObjectFieldAbstract)

 public:
  // 2: the size of a stored object id.
  unsigned int getStorageSize() const override { return 2; }
  void postCreate() override;

  // The member holds a counted link (the target is linked while referred to).
  virtual bool isStrongLink() const = 0;
  // The linked object of `pObject`, or null.
  virtual Object* getObject(const Object* pObject) const = 0;
  // Makes `pTarget` (or null) the linked object of `pObject`; a counted member links the new
  // target and unlinks the old one.
  virtual void setObject(Object* pObject, Object* pTarget) const = 0;
  // Address of the member's pointer-sized storage slot in `pObject`.
  virtual void** getObjectStorage(Object* pObject) const = 0;

  // The class that linked objects must belong to.
  ClassObject* getFieldClass() const { return _pFieldClass; }
  // `pClassObject` is the field class or descends from it. Requires a class.
  bool isTypeSafe(const ClassObject* pClassObject) const;
  // The same test on the object's class; false for null.
  bool isTypeSafe(const Object* pObject) const;

 protected:
  void setFieldClass(ClassObject* pFieldClass) { _pFieldClass = pFieldClass; }
  // Reports at error level that `pTarget` is not of the field class.
  void _reportTypeMismatch(const Object* pTarget) const;

 private:
  ClassObject* _pFieldClass = nullptr;
};

}  // namespace torvane
