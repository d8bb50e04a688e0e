// PrimitiveMemberField.h - PrimitiveMemberField<&Owner::member>, the field of one primitive member.
//
// The concrete primitive field for a member of a reflective class Owner whose type is one of
// the sixteen value types of PrimitiveField.h (s8 ... bool, String, Image, double, long long,
// unsigned long long, std::string), bound by a pointer to that member, so that describing it
// takes one line in the class's field list:
//
//   TORVANE_FIELDS(Node) {
//     TORVANE_PRIMITIVE(_nValue);    // PrimitiveMemberField<&Node::_nValue>
//     TORVANE_PRIMITIVE(_name);      // a String member
//     TORVANE_OPTIONAL_PRIMITIVE(_nHint);  // not required: readers may lack it
//   }
//
// The class is named "torvane::PrimitiveMemberField<owner class::member>" and belongs to the
// owner's library; its type name is the value type's recorded name ("s32"; "String" also for a
// std::string). The member keeps the value its class's initializers gave it (cultivate and
// uncultivate do nothing; the member's own destructor releases a String, an Image or a
// std::string); both copies assign the value.
#pragma once

#include <torvane/MemberField.h>
#include <torvane/PrimitiveField.h>

#include <type_traits>

namespace torvane {

template <auto kMember, bool bRequired = true>
class PrimitiveMemberField
    : public MemberField<PrimitiveMemberField<kMember, bRequired>,
                         PrimitiveField<typename MemberPointerTraits<decltype(kMember)>::Value>> {
  typedef MemberPointerTraits<decltype(kMember)> Traits;
  friend class MemberFieldClass<PrimitiveMemberField>;

 public:
  typedef typename Traits::Owner Owner;
  typedef typename Traits::Value Value;
  typedef MemberField<PrimitiveMemberField, PrimitiveField<Value>> Pattern;
  static_assert(std::is_base_of<Object, Owner>::value, "the member belongs to a reflective class");

  static const char* _templateName() { return "torvane::PrimitiveMemberField"; }
  static const char* _templateSuffix() { return ""; }
  void _describe() { this->setTypeName(PrimitiveTypeNameOf<Value>::get()); }
  Core::Requirement getFieldRequirement() const override {
    return bRequired ? Core::kREQUIRED : Core::kOPTIONAL;
  }

  Value* getValuePtr(Object* pObject) const override {
    return pObject != nullptr ? &(static_cast<Owner*>(pObject)->*kMember) : nullptr;
  }
  const Value* getValuePtr(const Object* pObject) const override {
    return pObject != nullptr ? &(static_cast<const Owner*>(pObject)->*kMember) : nullptr;
  }
  // PrimitiveField's transfer, with the member reached directly.
  bool dump(const Object* pObject, PrimitiveOperator& encoder) const override {
    if (pObject == nullptr) return false;
    encoder << static_cast<const Owner*>(pObject)->*kMember;
    return encoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }
  bool restore(Object* pObject, PrimitiveOperator& decoder) const override {
    if (pObject == nullptr) return false;
    decoder >> static_cast<Owner*>(pObject)->*kMember;
    return decoder.getLastError() == PrimitiveOperator::kERROR_NONE;
  }

  // The member itself: its offset is the same in every object of Owner and its sub classes.
  int getMemberValue(const Object* pObject, long& offset) const override {
    offset = 0;
    if (pObject == nullptr) return PrimitiveFieldAbstract::kMEMBER_NONE;
    if constexpr (PrimitiveOperator::RunTypeOf<Value>::kPlain || std::is_same<Value, String>::value ||
                  std::is_same<Value, std::string>::value) {
      offset = static_cast<long>(
          reinterpret_cast<const char*>(&(static_cast<const Owner*>(pObject)->*kMember)) -
          reinterpret_cast<const char*>(pObject));
      if constexpr (std::is_same<Value, String>::value) {
        return PrimitiveFieldAbstract::kMEMBER_STRING;
      } else if constexpr (std::is_same<Value, std::string>::value) {
        return PrimitiveFieldAbstract::kMEMBER_STD_STRING;
      } else {
        return PrimitiveOperator::RunTypeOf<Value>::kType;
      }
    }
    return PrimitiveFieldAbstract::kMEMBER_NONE;
  }

  void cultivate(Object*) const override {}
  void uncultivate(Object*) const override {}
  bool needsCultivation() const override { return false; }
  void shallowCopy(Object* pDst, const Object* pSrc) const override {
    *getValuePtr(pDst) = *getValuePtr(pSrc);
  }
  void deepCopy(Object* pDst, const Object* pSrc) const override { shallowCopy(pDst, pSrc); }

 protected:
  PrimitiveMemberField() {}
};

// The descriptor the field macros register: PrimitiveMemberField<kMember, bRequired>::create,
// after MemberTypeIsSupported has checked the member's type. For an unsupported type the field
// class is never instantiated, so the check's message is the only error.
template <auto kMember, bool bRequired>
FieldObject* createPrimitiveMemberField(const ClassObject* pOwner, const char* fieldName,
                                        const char* file, int line) {
  typedef typename MemberPointerTraits<decltype(kMember)>::Value Value;
  if constexpr (MemberTypeIsSupported<Value>::value) {
    return PrimitiveMemberField<kMember, bRequired>::create(pOwner, fieldName, file, line);
  } else {
    return nullptr;
  }
}

}  // namespace torvane

// Field macro for TORVANE_FIELDS bodies: a member of one of the sixteen primitive value types
// (another type fails to compile with MemberTypeIsSupported's message).
#define TORVANE_PRIMITIVE(member)                                                         \
  registerField(::torvane::createPrimitiveMemberField<&Self::member, true>(this, #member, \
                                                                           __FILE__, __LINE__))
// The same for a member a stream may lack or carry without a reader knowing it (not required).
#define TORVANE_OPTIONAL_PRIMITIVE(member)                                                 \
  registerField(::torvane::createPrimitiveMemberField<&Self::member, false>(this, #member, \
                                                                            __FILE__, __LINE__))
