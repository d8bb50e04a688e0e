// BinaryLayout.h - what the binary object-stream reader and writer share besides the layout's
// numbers (those are in ObjectStreamFormat.h): the names their reports print.
#pragma once

#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>

namespace torvane {
namespace binarylayout {

// The name of a class or field for a report; "" for none.
inline const char* nameOf(const ClassObject* pClass) {
  return pClass != nullptr && pClass->getClassName() != nullptr ? pClass->getClassName() : "";
}
inline const char* nameOf(const FieldObject* pField) {
  return pField != nullptr && pField->getFieldName() != nullptr ? pField->getFieldName() : "";
}

}  // namespace binarylayout
}  // namespace torvane
