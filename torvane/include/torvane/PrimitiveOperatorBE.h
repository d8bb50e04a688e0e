// PrimitiveOperatorBE.h - PrimitiveOperatorBE, the big-endian binary encoding.
//
// Every multi-byte value is stored with its most significant byte first (see
// PrimitiveOperatorEndian for each value's form).
#pragma once

#include <torvane/PrimitiveOperatorEndian.h>

namespace torvane {

class TORVANE_API PrimitiveOperatorBE : public PrimitiveOperatorEndian<true> {
 public:
  PrimitiveOperatorBE();
  ~PrimitiveOperatorBE() override;
};

}  // namespace torvane
