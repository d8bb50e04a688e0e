// PrimitiveField.h - PrimitiveField<T>, the typed field of one primitive value.
//
// The template turns the primitive kind (PrimitiveFieldAbstract) into one field class per value
// type: it moves the value between an instance and an encoder and knows its size in the binary
// format. It stays abstract: a concrete field class for one member derives from it and supplies
// the member's address (PrimitiveMemberField.h writes such classes from a member pointer).
//
// The sixteen value types, with the text that names them in the class name
// ("torvane::PrimitiveField<s32>") and their size in the binary format:
//   signed char "s8" 1, unsigned char "u8" 1, short "s16" 2, unsigned short "u16" 2,
//   int "s32" 4, unsigned int "u32" 4, long "signed long" 4, unsigned long "unsigned long" 4,
//   float "float" 4, bool "bool" 1, String "torvane::String" 0, Image "torvane::Image" 0,
//   double "f64" 8, long long "s64" 8, unsigned long long "u64" 8, std::string "std::string" 0
// (0: variable size). long and unsigned long are 64 bits here but keep their 4 bytes in the
// original stream form: a value beyond 32 bits makes dump fail there (PrimitiveOperator,
// kERROR_OUT_OF_RANGE) and the writer use the wide form. A std::string field records the type
// name of String and writes its bytes (see typeName below).
//
// Each instance of the template is an abstract reflective class of its own, registered (after
// PrimitiveFieldAbstract and its super classes) when the first concrete field class built on it
// registers, and unregistered with the registry.
#pragma once

#include <torvane/ClassObject.h>
#include <torvane/Image.h>
#include <torvane/ObjectSystem.h>
#include <torvane/PrimitiveFieldAbstract.h>
#include <torvane/PrimitiveOperator.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/String.h>

#include <string>
#include <type_traits>

namespace torvane {

// The name text, the binary storage size (0: variable) and the fewest bytes one value takes in a
// binary stream (a String's count is 2 bytes, an Image's 4) of each supported value type; other
// types have none.
template <class T>
struct PrimitiveTypeTraits;

// True when T is a supported value type: PrimitiveTypeTraits<T> is specialized (the sixteen
// types below, or a value type a program adds with its own specialization and stream operators).
template <class T, class = void>
struct IsPrimitiveValue : std::false_type {};
template <class T>
struct IsPrimitiveValue<T, std::void_t<decltype(PrimitiveTypeTraits<T>::kStorageSize)>>
    : std::true_type {};

// The compile-time check of a primitive member's type, made before any field class is built on
// it: an unsupported type stops the compilation with this one message, and the compiler's
// context lines name the type ("In instantiation of 'struct
// torvane::MemberTypeIsSupported<double>'", "'...MemberTypeIsSupported<double>::value' evaluates
// to false") instead of the errors of every use of the missing traits.
template <class T>
struct MemberTypeIsSupported {
  static constexpr bool value = IsPrimitiveValue<T>::value;
  static_assert(value,
                "torvane: this member's type is not a supported value type; see "
                "docs/reflective-classes.md, 'Supported member types'");
};

// name() names the C++ type in the class names of the field templates ("torvane::PrimitiveField<
// std::string>"); typeName() is what a field of the type records as its type name in streams and
// documents. They differ only for a standard-library twin of a kit type, which records its twin's
// name so that both write the same bytes (std::string is "torvane::String").
#define TORVANE_PRIMITIVE_TYPE_(T, nameText, typeText, storage, width) \
  template <>                                                          \
  struct PrimitiveTypeTraits<T> {                                      \
    static const char* name() { return nameText; }                     \
    static const char* typeName() { return typeText; }                 \
    static constexpr unsigned int kStorageSize = storage;              \
    static constexpr unsigned int kElementWidth = width;               \
  };
TORVANE_PRIMITIVE_TYPE_(signed char, "s8", "s8", 1, 1)
TORVANE_PRIMITIVE_TYPE_(unsigned char, "u8", "u8", 1, 1)
TORVANE_PRIMITIVE_TYPE_(short, "s16", "s16", 2, 2)
TORVANE_PRIMITIVE_TYPE_(unsigned short, "u16", "u16", 2, 2)
TORVANE_PRIMITIVE_TYPE_(int, "s32", "s32", 4, 4)
TORVANE_PRIMITIVE_TYPE_(unsigned int, "u32", "u32", 4, 4)
TORVANE_PRIMITIVE_TYPE_(long, "signed long", "signed long", 4, 4)
TORVANE_PRIMITIVE_TYPE_(unsigned long, "unsigned long", "unsigned long", 4, 4)
TORVANE_PRIMITIVE_TYPE_(float, "float", "float", 4, 4)
TORVANE_PRIMITIVE_TYPE_(bool, "bool", "bool", 1, 1)
TORVANE_PRIMITIVE_TYPE_(String, "torvane::String", "torvane::String", 0, 2)
TORVANE_PRIMITIVE_TYPE_(Image, "torvane::Image", "torvane::Image", 0, 4)
TORVANE_PRIMITIVE_TYPE_(double, "f64", "f64", 8, 8)
TORVANE_PRIMITIVE_TYPE_(long long, "s64", "s64", 8, 8)
TORVANE_PRIMITIVE_TYPE_(unsigned long long, "u64", "u64", 8, 8)
TORVANE_PRIMITIVE_TYPE_(std::string, "std::string", "torvane::String", 0, 2)
#undef TORVANE_PRIMITIVE_TYPE_

// The type name a field of T records: PrimitiveTypeTraits<T>::typeName(), or name() for a
// program's own value type whose traits give only that.
template <class T, class = void>
struct PrimitiveTypeNameOf {
  static const char* get() { return PrimitiveTypeTraits<T>::name(); }
};
template <class T>
struct PrimitiveTypeNameOf<T, std::void_t<decltype(PrimitiveTypeTraits<T>::typeName())>> {
  static const char* get() { return PrimitiveTypeTraits<T>::typeName(); }
};

template <class T>
class PrimitiveFieldClass;

template <class T>
class TORVANE_API PrimitiveField : public PrimitiveFieldAbstract {
  friend class PrimitiveFieldClass<T>;

 public:
  typedef T Value;

  // The template instance's class object; null while not registered (no assertion).
  static ClassObject* getClassObject() { return __pClassObject; }
  // Registers PrimitiveFieldAbstract (with its super classes), then this instance unless it is
  // registered. Requires the registry.
  static void registerClass();
  // Forgets the class object (the registry deletes it).
  static void unregisterClass() { __pClassObject = nullptr; }
  // The argument when its class is this instance's or descends from it; otherwise null.
  static PrimitiveField* dynamicCast(Object* pObject) {
    return pObject != nullptr && pObject->isSubClassOf(__pClassObject)
               ? static_cast<PrimitiveField*>(pObject)
               : nullptr;
  }
  static const PrimitiveField* dynamicCast(const Object* pObject) {
    return pObject != nullptr && pObject->isSubClassOf(__pClassObject)
               ? static_cast<const PrimitiveField*>(pObject)
               : nullptr;
  }

  unsigned int getStorageSize() const override { return PrimitiveTypeTraits<T>::kStorageSize; }
  // The member's value of `pObject` to the encoder; true when the encoder reports no error
  // afterwards (so also false after an earlier failure on the same encoder).
  bool dump(const Object* pObject, PrimitiveOperator& encoder) const override {
    const T* pValue = getValuePtr(pObject);
    if (pValue == nullptr) return false;
    encoder << *pValue;
    return encoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }
  // The member's value of `pObject` from the decoder; true when it reports no error.
  bool restore(Object* pObject, PrimitiveOperator& decoder) const override {
    T* pValue = getValuePtr(pObject);
    if (pValue == nullptr) return false;
    decoder >> *pValue;
    return decoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }

  // Address of the member in the instance.
  virtual T* getValuePtr(Object* pObject) const = 0;
  virtual const T* getValuePtr(const Object* pObject) const = 0;

 protected:
  PrimitiveField() {
    if (__pClassObject != nullptr) __pClassObject->_cultivateNew(this);
  }
  ~PrimitiveField() override {}

 private:
  static ClassObject* __pClassObject;  // null while not registered
};

template <class T>
ClassObject* PrimitiveField<T>::__pClassObject = nullptr;

// The class object of PrimitiveField<T>: abstract, "torvane::PrimitiveField<name text>", in the
// object library's own library.
template <class T>
class PrimitiveFieldClass : public ClassObject {
 public:
  PrimitiveFieldClass() : ClassObject(nullptr) {
    setTemplateClassName("torvane::PrimitiveField", PrimitiveTypeTraits<T>::name());
  }
  ~PrimitiveFieldClass() override {
    if (PrimitiveField<T>::__pClassObject == this) PrimitiveField<T>::__pClassObject = nullptr;
  }
  bool isConcrete() const override { return false; }
  const Object* dynamicCast(const Object* pObject) const override {
    return PrimitiveField<T>::dynamicCast(pObject);
  }
  Object* dynamicCast(Object* pObject) const override {
    return PrimitiveField<T>::dynamicCast(pObject);
  }
  Object* _create(const char*, int) const override {
    TORVANE_ASSERT_FAIL("can't create from abstract class PrimitiveField");
    return nullptr;
  }
  Object* _create() const override {
    TORVANE_ASSERT_FAIL("can't create from abstract class PrimitiveField");
    return nullptr;
  }
  void destroy(Object* pObject) const override {
    TORVANE_ASSERT_FAIL("can't destroy as abstract class PrimitiveField");
    ClassObject::destroy(pObject);
  }
};

template <class T>
void PrimitiveField<T>::registerClass() {
  PrimitiveFieldAbstract::registerClass();
  if (__pClassObject != nullptr) return;
  ObjectSystem* pSystem = Object::getObjectSystem();
  KESH_ASSERT("no ObjectSystem" && pSystem != 0);
  if (pSystem == nullptr) return;
  ClassObject* pKind = PrimitiveFieldAbstract::getClassObject();
  KESH_ASSERT("class not registrated ?" && pKind != 0);
  __pClassObject = KESH_NEW("PrimitiveField<>") PrimitiveFieldClass<T>;
  pSystem->registerClass(__pClassObject, pKind);
}

}  // namespace torvane
