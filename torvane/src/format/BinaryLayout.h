// BinaryLayout.h - what the binary object-stream reader and writer share: the limits of the
// layout and the names their reports print.
#pragma once

#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>

namespace torvane {
namespace binarylayout {

// The magic as the little-endian number whose bytes are "TRVX"; read in the other order it is
// "XVRT".
const unsigned int kMagicLE = 0x58565254u;

// Local ids run to 22,766: the global id of every object is a positive 16-bit value.
const int kMaxObjects = 22766;
// Class references and super references are s16; external ids run to 32,767.
const int kMaxClasses = 32767;
const int kMaxImports = 32768;

// The name of a class or field for a report; "" for none.
inline const char* nameOf(const ClassObject* pClass) {
  return pClass != nullptr && pClass->getClassName() != nullptr ? pClass->getClassName() : "";
}
inline const char* nameOf(const FieldObject* pField) {
  return pField != nullptr && pField->getFieldName() != nullptr ? pField->getFieldName() : "";
}

}  // namespace binarylayout
}  // namespace torvane
