// FieldObject.h - FieldObject, the descriptor of one persisted member of a reflective class.
//
// A class object lists the members of its class that are persisted, copied and linked as a
// chain of field descriptors, in declaration order. A descriptor knows the member's name and
// type and reaches the member in any instance: it prepares and releases the member's storage as
// instances are constructed and destroyed (cultivate / uncultivate) and copies it between
// instances. The formats and the object database walk the lists and use only these operations
// and those of the four kinds derived from it: PrimitiveFieldAbstract, ArrayFieldAbstract,
// ObjectFieldAbstract and ObjectArrayFieldAbstract.
//
// A descriptor is itself a reflective object: each is an instance of its own concrete field
// class, created with one link by its class's registerFields and destroyed when the class
// releases its fields (ClassObject::unregisterFields), which also unregisters the concrete
// class. A concrete field class therefore describes exactly one member; ObjectMemberField.h and
// ObjectArrayMemberField.h write such classes from a member pointer.
#pragma once

#include <torvane/Object.h>
#include <torvane/ReflectiveClass.h>

namespace torvane {

class TORVANE_API FieldObject : public Object {
  TORVANE_ABSTRACT_CLASS(FieldObject)

 public:
  // ---- Object's hooks ----------------------------------------------------------------------------
  // Releases the texts and clears the root class and next link (for a descriptor that is in no
  // list).
  void postCreate() override;
  // Leaves the root class's list if in one and releases the texts.
  void preDestroy() override;

  // ---- the descriptor's own operations, in the order of their slots ------------------------------
  // Non-zero: the field is required (stored as the field's required flag).
  virtual Core::Requirement getFieldRequirement() const = 0;
  // Bytes the value takes in the binary format; 0 for a value of variable size.
  virtual unsigned int getStorageSize() const = 0;
  // Prepares the member in a newly constructed instance / releases it in an instance being
  // destroyed.
  virtual void cultivate(Object* pObject) const = 0;
  virtual void uncultivate(Object* pObject) const = 0;
  // False when both cultivate and uncultivate do nothing (the member's own initializer and
  // destructor take care of it), so that creating and destroying instances skips the calls.
  virtual bool needsCultivation() const { return true; }
  // Copies the member from `pSrc` into `pDst` (instances of the root class or of sub classes)
  // for a shallow or a deep copy.
  virtual void shallowCopy(Object* pDst, const Object* pSrc) const = 0;
  virtual void deepCopy(Object* pDst, const Object* pSrc) const = 0;

  // ---- names and list ----------------------------------------------------------------------------
  // The texts; null when not set.
  const char* getFieldName() const { return _pFieldName; }
  const char* getTypeName() const { return _pTypeName; }
  // The class whose list holds this descriptor; null until registerField sets it.
  ClassObject* getRootClass() const { return _pRootClass; }
  void setRootClass(ClassObject* pRootClass) { _pRootClass = pRootClass; }
  FieldObject* getNextField() const { return _pNextField; }
  void setNextField(FieldObject* pNextField) { _pNextField = pNextField; }

 protected:
  // Releases the old name; copies a non-null text ("(field_name)").
  void setFieldName(const char* fieldName);
  // Releases the old type name; copies the part after the last ':' of a non-null text ("torvane::
  // String" is stored as "String"; a text without ':' whole) ("(field_type_name)").
  void setTypeName(const char* typeName);

  // A copy of `text` in a tracked block labelled `comment`; null for a null text.
  static char* _copyText(const char* text, const char* comment);
  // The part of `text` after its last ':' (all of it without one); null for null.
  static const char* _afterLastColon(const char* text);

 private:
  char* _pFieldName = nullptr;        // owned
  char* _pTypeName = nullptr;         // owned
  ClassObject* _pRootClass = nullptr;
  FieldObject* _pNextField = nullptr;
};

}  // namespace torvane
