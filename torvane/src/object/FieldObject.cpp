// FieldObject.cpp - names, list membership and the class companions of FieldObject.
#include <torvane/FieldObject.h>

#include <torvane/ClassObject.h>
#include <torvane/Libtorvane.h>

namespace torvane {

TORVANE_IMPLEMENT_ABSTRACT_CLASS(FieldObject, Object, "torvane::FieldObject", Libtorvane)
TORVANE_NO_FIELDS(FieldObject)
TORVANE_REGISTER_CLASS(FieldObject)

void FieldObject::postCreate() {
  // The setters free the current text before copying, and a null argument leaves each name null.
  setFieldName(nullptr);
  setTypeName(nullptr);
  _pRootClass = nullptr;
  _pNextField = nullptr;
}

void FieldObject::preDestroy() {
  // A descriptor still in a class's list leaves it first, which also rebuilds that class's plans.
  if (_pRootClass != nullptr) _pRootClass->unregisterField(this);
  setFieldName(nullptr);
  setTypeName(nullptr);
}

void FieldObject::setFieldName(const char* fieldName) {
  free(_pFieldName);
  _pFieldName = _copyText(fieldName, "(field_name)");
}

void FieldObject::setTypeName(const char* typeName) {
  free(_pTypeName);
  // Like the argument type name, only the part after the last colon is kept.
  _pTypeName = _copyText(_afterLastColon(typeName), "(field_type_name)");
}

char* FieldObject::_copyText(const char* text, const char* comment) {
  if (text == nullptr) return nullptr;
  // The size includes the terminator, so memcpy copies it along with the text.
  const unsigned int size = static_cast<unsigned int>(strlen(text) + 1);
#if KESH_TRACKING
  char* copy = static_cast<char*>(malloc(size, __FILE__, __LINE__, comment));
#else
  (void)comment;
  char* copy = static_cast<char*>(malloc(size));
#endif
  memcpy(copy, text, size);
  return copy;
}

const char* FieldObject::_afterLastColon(const char* text) {
  if (text == nullptr) return nullptr;
  const char* start = text;
  // "torvane::Foo" gives "Foo"; a text without a colon comes back whole, and one ending in a colon
  // gives an empty text.
  for (const char* p = text; *p != 0; ++p) {
    if (*p == ':') start = p + 1;
  }
  return start;
}

}  // namespace torvane
