// ObjectArrayFieldAbstract.cpp - argument type name, checks and the class companions of
// ObjectArrayFieldAbstract.
#include <torvane/ObjectArrayFieldAbstract.h>

#include <torvane/Libtorvane.h>

namespace torvane {

TORVANE_IMPLEMENT_ABSTRACT_CLASS(ObjectArrayFieldAbstract, FieldObject,
                                 "torvane::ObjectArrayFieldAbstract", Libtorvane)
TORVANE_NO_FIELDS(ObjectArrayFieldAbstract)
TORVANE_REGISTER_CLASS(ObjectArrayFieldAbstract)

namespace {
// Gives "?" for a null text, so the diagnosis format never receives a null pointer for a %s.
const char* orUnknown(const char* text) { return text != nullptr ? text : "?"; }
}  // namespace

// Starts the field with no argument type name and no field class.
void ObjectArrayFieldAbstract::postCreate() {
  FieldObject::postCreate();
  setArgTypeName(nullptr);
  _pFieldClass = nullptr;
}

void ObjectArrayFieldAbstract::preDestroy() {
  FieldObject::preDestroy();
  // Releases the copied argument type name once the base teardown has run.
  setArgTypeName(nullptr);
}

void ObjectArrayFieldAbstract::setArgTypeName(const char* argTypeName) {
  // The previous copy is freed before the new one is made, so the field owns at most one copy at a
  // time.
  free(_pArgTypeName);
  _pArgTypeName = _copyText(argTypeName, "(object_array_field_arg_name)");
}

bool ObjectArrayFieldAbstract::isTypeSafe(const ClassObject* pClassObject) const {
  KESH_ASSERT(pClassObject != 0);
  // A null class yields false even when the assertion is compiled out; otherwise the answer is
  // whether the class derives from the field class.
  return pClassObject != nullptr && pClassObject->isSubClassOf(_pFieldClass);
}

bool ObjectArrayFieldAbstract::isTypeSafe(const Object* pObject) const {
  // Needs both the object and its RTTI before delegating, so an object without RTTI gives false
  // without reaching the assertion.
  return pObject != nullptr && pObject->getRTTI() != nullptr && isTypeSafe(pObject->getRTTI());
}

void ObjectArrayFieldAbstract::_reportTypeMismatch(const Object* pTarget) const {
  diagnosis(kesh::kERROR, "%s : type mismatch, <%s> is not a <%s>\n", orUnknown(getFieldName()),
            orUnknown(pTarget != nullptr ? pTarget->getClassName() : nullptr),
            orUnknown(_pFieldClass != nullptr ? _pFieldClass->getClassName() : nullptr));
}

void ObjectArrayFieldAbstract::_reportIndex(int index, int size) const {
  // For index 5 in 3 elements this reads "name : index 5 is outside the array of 3 elements".
  diagnosis(kesh::kERROR, "%s : index %d is outside the array of %d elements\n",
            orUnknown(getFieldName()), index, size);
}

void ObjectArrayFieldAbstract::_reportCount(int count) const {
  diagnosis(kesh::kERROR, "%s : %d is no array size\n", orUnknown(getFieldName()), count);
}

}  // namespace torvane
