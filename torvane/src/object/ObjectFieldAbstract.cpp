// ObjectFieldAbstract.cpp - type checks and the class companions of ObjectFieldAbstract.
#include <torvane/ObjectFieldAbstract.h>

#include <torvane/Libtorvane.h>

namespace torvane {

TORVANE_IMPLEMENT_ABSTRACT_CLASS(ObjectFieldAbstract, FieldObject, "torvane::ObjectFieldAbstract",
                                 Libtorvane)
TORVANE_NO_FIELDS(ObjectFieldAbstract)
TORVANE_REGISTER_CLASS(ObjectFieldAbstract)

void ObjectFieldAbstract::postCreate() {
  FieldObject::postCreate();
  // The field has no class to check against until one is assigned.
  _pFieldClass = nullptr;
}

bool ObjectFieldAbstract::isTypeSafe(const ClassObject* pClassObject) const {
  KESH_ASSERT(pClassObject != 0);
  // A null class gives false even in builds without the assertion.
  return pClassObject != nullptr && pClassObject->isSubClassOf(_pFieldClass);
}

bool ObjectFieldAbstract::isTypeSafe(const Object* pObject) const {
  // The RTTI is checked first, so an object without one is rejected rather than passed as null to
  // the class check.
  return pObject != nullptr && pObject->getRTTI() != nullptr && isTypeSafe(pObject->getRTTI());
}

void ObjectFieldAbstract::_reportTypeMismatch(const Object* pTarget) const {
  // Either name may be missing; each falls back to "?" in the message below.
  const char* targetClass = pTarget != nullptr ? pTarget->getClassName() : nullptr;
  const char* fieldClass = _pFieldClass != nullptr ? _pFieldClass->getClassName() : nullptr;
  diagnosis(kesh::kERROR, "%s : type mismatch, <%s> is not a <%s>\n",
            getFieldName() != nullptr ? getFieldName() : "?", targetClass != nullptr ? targetClass : "?",
            fieldClass != nullptr ? fieldClass : "?");
}

}  // namespace torvane
