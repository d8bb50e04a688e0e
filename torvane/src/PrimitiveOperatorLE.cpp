// PrimitiveOperatorLE.cpp - the little-endian value encodings.
#include <torvane/PrimitiveOperatorLE.h>

namespace torvane {

PrimitiveOperatorLE::PrimitiveOperatorLE() {}

PrimitiveOperatorLE::~PrimitiveOperatorLE() {}

// Enums travel as plain ints and the tag is not consulted, so readEnum reads the same four-byte
// width back.
void PrimitiveOperatorLE::writeEnum(const EnumTag*, int value) { *this << value; }

void PrimitiveOperatorLE::readEnum(const EnumTag*, int& value) { *this >> value; }

// A 16-bit length, passed with kBIG like every wider value in this file, then the text; a size of
// 40000 sets kERROR_OUT_OF_RANGE and appends nothing, which keeps every written length within the
// signed short the reader casts it to.
PrimitiveOperator& PrimitiveOperatorLE::operator<<(const String& value) {
  const unsigned int n = value.getSize();
  if (n > 32767) {
    setError(kERROR_OUT_OF_RANGE);
    return *this;
  }
  _write16(static_cast<unsigned short>(n), kBIG);
  _writeText(value.getPtr(0), n);
  return *this;
}

// True is stored as 0xFF and false as 0x00; the reader takes any nonzero byte as true.
PrimitiveOperator& PrimitiveOperatorLE::operator<<(const bool& value) {
  *_appendWrite(1) = value ? 0xFF : 0x00;
  return *this;
}

// The float's bits are copied unchanged into a 32-bit word, so the matching reader restores the
// exact pattern, NaN payloads included.
PrimitiveOperator& PrimitiveOperatorLE::operator<<(const float& value) {
  unsigned int bits;
  __builtin_memcpy(&bits, &value, 4);
  _write32(bits, kBIG);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator<<(const unsigned char& value) {
  *_appendWrite(1) = value;
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator<<(const signed char& value) {
  *_appendWrite(1) = static_cast<unsigned char>(value);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator<<(const unsigned short& value) {
  _write16(value, kBIG);
  return *this;
}

// Negative values go out as their 16-bit two's-complement pattern, for example -2 as 0xFFFE, which
// the matching reader casts back to -2.
PrimitiveOperator& PrimitiveOperatorLE::operator<<(const short& value) {
  _write16(static_cast<unsigned short>(value), kBIG);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator<<(const unsigned int& value) {
  _write32(value, kBIG);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator<<(const int& value) {
  _write32(static_cast<unsigned int>(value), kBIG);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator>>(String& value) {
  const short n = static_cast<short>(_read16(kBIG));
  // On a failed length read the string is emptied and no text is read.
  if (getLastError() != kERROR_NONE) {
    value.truncate();
    return *this;
  }
  _readText(value, n);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator>>(bool& value) {
  unsigned char byte = 0;
  _readBytes(&byte, 1);
  value = byte != 0;
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator>>(float& value) {
  const unsigned int bits = _read32(kBIG);
  __builtin_memcpy(&value, &bits, 4);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator>>(unsigned char& value) {
  _readBytes(&value, 1);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator>>(signed char& value) {
  _readBytes(&value, 1);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator>>(unsigned short& value) {
  value = _read16(kBIG);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator>>(short& value) {
  value = static_cast<short>(_read16(kBIG));
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator>>(unsigned int& value) {
  value = _read32(kBIG);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorLE::operator>>(int& value) {
  value = static_cast<int>(_read32(kBIG));
  return *this;
}

}  // namespace torvane
