// ArrayField.h - ArrayField<T>, the typed field of a resizable array of primitive values.
//
// The template turns the primitive-array kind (ArrayFieldAbstract) into one field class per
// element type (the twelve types of PrimitiveField.h): it moves single elements between an
// instance and an encoder and knows the element's size in memory. It stays abstract: a concrete
// field class for one member derives from it and supplies the element addresses, the count and
// the resizing (ArrayMemberField.h writes such classes from a member pointer).
//
// Class names are "torvane::ArrayField<name text>", for example "torvane::ArrayField<float>".
// Each instance is registered (after ArrayFieldAbstract and its super classes) when the first
// concrete field class built on it registers, and unregistered with the registry.
#pragma once

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/PrimitiveField.h>

namespace torvane {

template <class T>
class ArrayFieldClass;

template <class T>
class TORVANE_API ArrayField : public ArrayFieldAbstract {
  friend class ArrayFieldClass<T>;

 public:
  typedef T Value;

  // The template instance's class object; null while not registered (no assertion).
  static ClassObject* getClassObject() { return __pClassObject; }
  // Registers ArrayFieldAbstract (with its super classes), then this instance unless it is
  // registered. Requires the registry.
  static void registerClass();
  // Forgets the class object (the registry deletes it).
  static void unregisterClass() { __pClassObject = nullptr; }
  // The argument when its class is this instance's or descends from it; otherwise null.
  static ArrayField* dynamicCast(Object* pObject) {
    return pObject != nullptr && pObject->isSubClassOf(__pClassObject)
               ? static_cast<ArrayField*>(pObject)
               : nullptr;
  }
  static const ArrayField* dynamicCast(const Object* pObject) {
    return pObject != nullptr && pObject->isSubClassOf(__pClassObject)
               ? static_cast<const ArrayField*>(pObject)
               : nullptr;
  }

  // The element's size in memory (for Image elements the size of an Image).
  unsigned int getPrimitiveSize() const override { return static_cast<unsigned int>(sizeof(T)); }
  unsigned int getElementWidth() const override { return PrimitiveTypeTraits<T>::kElementWidth; }
  // Element `index` of `pObject` to the encoder; true when it reports no error. False without
  // writing for an index outside the array.
  bool dumpByIndex(const Object* pObject, int index, PrimitiveOperator& encoder) const override {
    const T* pValue = getElementPtr(pObject, index);
    if (pValue == nullptr) return false;
    encoder << *pValue;
    return encoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }
  // Element `index` of `pObject` from the decoder; true when it reports no error. False without
  // reading for an index outside the array.
  bool restoreByIndex(Object* pObject, int index, PrimitiveOperator& decoder) const override {
    T* pValue = getElementPtr(pObject, index);
    if (pValue == nullptr) return false;
    decoder >> *pValue;
    return decoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }

  // Address of element `index` of the member in the instance; null outside the array, and for
  // every index of a member whose elements have no address (std::vector<bool>, whose field moves
  // its values by dumpByIndex / restoreByIndex instead: see ArrayMemberField.h).
  virtual T* getElementPtr(Object* pObject, int index) const = 0;
  virtual const T* getElementPtr(const Object* pObject, int index) const = 0;

 protected:
  ArrayField() {
    if (__pClassObject != nullptr) __pClassObject->_cultivateNew(this);
  }
  ~ArrayField() override {}

 private:
  static ClassObject* __pClassObject;  // null while not registered
};

template <class T>
ClassObject* ArrayField<T>::__pClassObject = nullptr;

// The class object of ArrayField<T>: abstract, "torvane::ArrayField<name text>", in the object
// library's own library.
template <class T>
class ArrayFieldClass : public ClassObject {
 public:
  ArrayFieldClass() : ClassObject(nullptr) {
    setTemplateClassName("torvane::ArrayField", PrimitiveTypeTraits<T>::name());
  }
  ~ArrayFieldClass() override {
    if (ArrayField<T>::__pClassObject == this) ArrayField<T>::__pClassObject = nullptr;
  }
  bool isConcrete() const override { return false; }
  const Object* dynamicCast(const Object* pObject) const override {
    return ArrayField<T>::dynamicCast(pObject);
  }
  Object* dynamicCast(Object* pObject) const override {
    return ArrayField<T>::dynamicCast(pObject);
  }
  Object* _create(const char*, int) const override {
    TORVANE_ASSERT_FAIL("can't create from abstract class ArrayField");
    return nullptr;
  }
  Object* _create() const override {
    TORVANE_ASSERT_FAIL("can't create from abstract class ArrayField");
    return nullptr;
  }
  void destroy(Object* pObject) const override {
    TORVANE_ASSERT_FAIL("can't destroy as abstract class ArrayField");
    ClassObject::destroy(pObject);
  }
};

template <class T>
void ArrayField<T>::registerClass() {
  ArrayFieldAbstract::registerClass();
  if (__pClassObject != nullptr) return;
  ObjectSystem* pSystem = Object::getObjectSystem();
  KESH_ASSERT("no ObjectSystem" && pSystem != 0);
  if (pSystem == nullptr) return;
  ClassObject* pKind = ArrayFieldAbstract::getClassObject();
  KESH_ASSERT("class not registrated ?" && pKind != 0);
  __pClassObject = KESH_NEW("ArrayField<>") ArrayFieldClass<T>;
  pSystem->registerClass(__pClassObject, pKind);
}

}  // namespace torvane
