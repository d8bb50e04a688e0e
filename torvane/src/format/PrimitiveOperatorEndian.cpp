// PrimitiveOperatorEndian.cpp - the value encodings of both byte orders.
#include <torvane/PrimitiveOperatorEndian.h>

namespace torvane {

template <bool kBig>
void PrimitiveOperatorEndian<kBig>::writeEnum(const EnumTag*, int value) { *this << value; }

template <bool kBig>
void PrimitiveOperatorEndian<kBig>::readEnum(const EnumTag*, int& value) { *this >> value; }

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const String& value) {
  const unsigned int n = value.getSize();
  if (n > 32767) {
    setError(kERROR_OUT_OF_RANGE);
    return *this;
  }
  _write16(static_cast<unsigned short>(n), kBig);
  _writeText(value.getPtr(0), n);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const bool& value) {
  *_appendWrite(1) = value ? 0xFF : 0x00;
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const float& value) {
  unsigned int bits;
  __builtin_memcpy(&bits, &value, 4);
  _write32(bits, kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const unsigned char& value) {
  *_appendWrite(1) = value;
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const signed char& value) {
  *_appendWrite(1) = static_cast<unsigned char>(value);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const unsigned short& value) {
  _write16(value, kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const short& value) {
  _write16(static_cast<unsigned short>(value), kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const unsigned int& value) {
  _write32(value, kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const int& value) {
  _write32(static_cast<unsigned int>(value), kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(String& value) {
  const short n = static_cast<short>(_read16(kBig));
  if (getLastError() != kERROR_NONE) {
    value.truncate();
    return *this;
  }
  _readText(value, n);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(bool& value) {
  unsigned char byte = 0;
  _readBytes(&byte, 1);
  value = byte != 0;
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(float& value) {
  const unsigned int bits = _read32(kBig);
  __builtin_memcpy(&value, &bits, 4);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(unsigned char& value) {
  _readBytes(&value, 1);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(signed char& value) {
  _readBytes(&value, 1);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(unsigned short& value) {
  value = _read16(kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(short& value) {
  value = static_cast<short>(_read16(kBig));
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(unsigned int& value) {
  value = _read32(kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(int& value) {
  value = static_cast<int>(_read32(kBig));
  return *this;
}

template class PrimitiveOperatorEndian<false>;
template class PrimitiveOperatorEndian<true>;

}  // namespace torvane
