// PrimitiveOperatorBE.cpp - the big-endian binary encoding.
#include <torvane/PrimitiveOperatorBE.h>

namespace torvane {

PrimitiveOperatorBE::PrimitiveOperatorBE() {}

PrimitiveOperatorBE::~PrimitiveOperatorBE() {}

}  // namespace torvane
