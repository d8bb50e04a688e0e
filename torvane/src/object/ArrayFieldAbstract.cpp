// ArrayFieldAbstract.cpp - the argument type name and the class companions of ArrayFieldAbstract.
#include <torvane/ArrayFieldAbstract.h>

#include <torvane/Libtorvane.h>

namespace torvane {

// TORVANE_NO_FIELDS gives this class no field descriptors of its own, so the class-level part of
// FieldPlan::build finds none here.
TORVANE_IMPLEMENT_ABSTRACT_CLASS(ArrayFieldAbstract, FieldObject, "torvane::ArrayFieldAbstract",
                                 Libtorvane)
TORVANE_NO_FIELDS(ArrayFieldAbstract)
TORVANE_REGISTER_CLASS(ArrayFieldAbstract)

void ArrayFieldAbstract::postCreate() {
  FieldObject::postCreate();
  // With a null argument the call only frees the old text: _copyText answers null for null, so
  // _pArgTypeName ends up null.
  setArgTypeName(nullptr);
}

void ArrayFieldAbstract::preDestroy() {
  FieldObject::preDestroy();
  setArgTypeName(nullptr);
}

void ArrayFieldAbstract::setArgTypeName(const char* argTypeName) {
  free(_pArgTypeName);
  // Only the part after the last colon is kept, as a copy this field owns: "torvane::Foo" is
  // stored as "Foo".
  _pArgTypeName = _copyText(_afterLastColon(argTypeName), "(array_field_arg_name)");
}

bool ArrayFieldAbstract::dumpElements(const Object* pObject, int n,
                                      PrimitiveOperator& encoder) const {
  // Stops at the first element that fails and answers false, leaving the elements before it
  // dumped; an `n` of zero or less calls nothing and answers true.
  for (int i = 0; i < n; ++i) {
    if (!dumpByIndex(pObject, i, encoder)) return false;
  }
  return true;
}

bool ArrayFieldAbstract::restoreElements(Object* pObject, int n,
                                         PrimitiveOperator& decoder) const {
  // Same order and stop rule as dumpElements: a failure leaves the elements before it restored.
  for (int i = 0; i < n; ++i) {
    if (!restoreByIndex(pObject, i, decoder)) return false;
  }
  return true;
}

}  // namespace torvane
