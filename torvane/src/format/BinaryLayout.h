// BinaryLayout.h - what the binary object-stream reader and writer share besides the layout's
// numbers (those are in ObjectStreamFormat.h): the names their reports print.
#pragma once

#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/FieldPlan.h>
#include <torvane/PrimitiveField.h>

namespace torvane {
namespace binarylayout {

// The name of a class or field for a report; "" for none.
inline const char* nameOf(const ClassObject* pClass) {
  return pClass != nullptr && pClass->getClassName() != nullptr ? pClass->getClassName() : "";
}
inline const char* nameOf(const FieldObject* pField) {
  return pField != nullptr && pField->getFieldName() != nullptr ? pField->getFieldName() : "";
}

// The bytes a field of fixed size takes in the wide form: a link 4 (a 32-bit id), a long or
// unsigned long 8, any other the same as in the original form (FieldPlan::Entry::storageSize).
inline unsigned int wideStorageSize(const FieldPlan::Entry& entry) {
  if (entry.kind == FieldPlan::kFIELD_OBJECT) return 4;
  if (entry.kind == FieldPlan::kFIELD_PRIMITIVE &&
      (PrimitiveField<long>::dynamicCast(entry.pField) != nullptr ||
       PrimitiveField<unsigned long>::dynamicCast(entry.pField) != nullptr)) {
    return 8;
  }
  return entry.storageSize;
}

}  // namespace binarylayout
}  // namespace torvane
