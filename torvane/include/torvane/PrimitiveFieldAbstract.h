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

  // Answers of getMemberValue besides the plain run types of PrimitiveOperator (0 to 10).
  enum { kMEMBER_NONE = -1, kMEMBER_STRING = 16, kMEMBER_STD_STRING = 17 };
  // The value in place, for a reader or writer that moves values itself instead of calling dump
  // and restore for each one: when the value is a member of one of the plain types of
  // PrimitiveOperator::RUN_TYPE, a String or a std::string, at the same distance from the start
  // of every object that holds the field, the answer is its type (the RUN_TYPE, kMEMBER_STRING or
  // kMEMBER_STD_STRING) and `offset` that distance in `pObject`. Moving the value there must then do exactly what dump and restore
  // do. The base answers kMEMBER_NONE (reachable through dump and restore only).
  virtual int getMemberValue(const Object* pObject, long& offset) const {
    (void)pObject;
    offset = 0;
    return kMEMBER_NONE;
  }
};

}  // namespace torvane
