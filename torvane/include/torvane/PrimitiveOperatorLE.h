// PrimitiveOperatorLE.h - PrimitiveOperatorLE, the little-endian binary encoding.
//
// Every multi-byte value is stored with its least significant byte first (see
// PrimitiveOperatorEndian for each value's form).
#pragma once

#include <torvane/PrimitiveOperatorEndian.h>

namespace torvane {

class TORVANE_API PrimitiveOperatorLE : public PrimitiveOperatorEndian<false> {
 public:
  PrimitiveOperatorLE();
  ~PrimitiveOperatorLE() override;
};

}  // namespace torvane
