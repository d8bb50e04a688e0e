// PrimitiveFieldAbstract.h - PrimitiveFieldAbstract, the kind of fields holding one primitive value.
//
// A primitive field holds one value of a primitive type (the integers, float, bool, String,
// Image) and transfers it between an instance and an encoder. The typed templates over each
// value type and the concrete fields built on them implement the operations.
#pragma once

#include <torvane/FieldObject.h>

namespace torvane {

class PrimitiveOperator;

class TORVANE_API PrimitiveFieldAbstract : public FieldObject {
  TORVANE_ABSTRACT_CLASS(PrimitiveFieldAbstract)

 public:
  // Writes the member's value of `pObject` with the encoder; true when the encoder reports no
  // error afterwards.
  virtual bool dump(const Object* pObject, PrimitiveOperator& encoder) const = 0;
  // Reads the member's value of `pObject` with the decoder; true when it reports no error.
  virtual bool restore(Object* pObject, PrimitiveOperator& decoder) const = 0;
};

}  // namespace torvane
