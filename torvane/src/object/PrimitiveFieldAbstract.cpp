// PrimitiveFieldAbstract.cpp - the class companions of PrimitiveFieldAbstract.
#include <torvane/PrimitiveFieldAbstract.h>

#include <torvane/Libtorvane.h>

namespace torvane {

TORVANE_IMPLEMENT_ABSTRACT_CLASS(PrimitiveFieldAbstract, FieldObject,
                                 "torvane::PrimitiveFieldAbstract", Libtorvane)
TORVANE_NO_FIELDS(PrimitiveFieldAbstract)
TORVANE_REGISTER_CLASS(PrimitiveFieldAbstract)

}  // namespace torvane
