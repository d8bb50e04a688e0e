// PrimitiveOperatorLE.cpp - the little-endian binary encoding.
#include <torvane/PrimitiveOperatorLE.h>

namespace torvane {

PrimitiveOperatorLE::PrimitiveOperatorLE() {}

PrimitiveOperatorLE::~PrimitiveOperatorLE() {}

}  // namespace torvane
