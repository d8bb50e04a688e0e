// PrimitiveOperatorEndian.h - PrimitiveOperatorEndian<kBig>, the value encodings of one byte order.
//
// Every multi-byte value is stored in the byte order the template argument names (most
// significant byte first when kBig), whatever the host's byte order: integers in two's
// complement, floats as their IEEE 754 single-precision bit pattern, bool as one byte (0xFF true,
// 0x00 false; any non-zero byte reads as true), a String as a 16-bit count (32-bit in the wide
// form, PrimitiveOperatorBinary::setWide; length + 1 with the
// terminating zero written, 0 for the empty text) and its bytes, an enumeration value as an int.
// Reading is bounded as PrimitiveOperatorBinary states. PrimitiveOperatorLE and
// PrimitiveOperatorBE are its two instances.
#pragma once

#include <torvane/PrimitiveOperatorBinary.h>

namespace torvane {

template <bool kBig>
class TORVANE_API PrimitiveOperatorEndian : public PrimitiveOperatorBinary {
 public:
  using PrimitiveOperator::operator<<;
  using PrimitiveOperator::operator>>;

  PrimitiveOperatorEndian() : PrimitiveOperatorBinary(kBig) {}

  // The value as int; the table is not consulted.
  void writeEnum(const EnumTag* table, int value) override;
  void readEnum(const EnumTag* table, int& value) override;
  // A text of more than 32,766 characters (wide form: kMaxWideText) sets kERROR_OUT_OF_RANGE
  // and writes nothing.
  PrimitiveOperator& operator<<(const String& value) override;
  PrimitiveOperator& operator<<(const bool& value) override;
  PrimitiveOperator& operator<<(const float& value) override;
  PrimitiveOperator& operator<<(const unsigned char& value) override;
  PrimitiveOperator& operator<<(const signed char& value) override;
  PrimitiveOperator& operator<<(const unsigned short& value) override;
  PrimitiveOperator& operator<<(const short& value) override;
  PrimitiveOperator& operator<<(const unsigned int& value) override;
  PrimitiveOperator& operator<<(const int& value) override;
  // A negative count, a text without its single terminating zero or a short read leaves the
  // String empty and sets the error.
  PrimitiveOperator& operator>>(String& value) override;
  PrimitiveOperator& operator>>(bool& value) override;
  PrimitiveOperator& operator>>(float& value) override;
  PrimitiveOperator& operator>>(unsigned char& value) override;
  PrimitiveOperator& operator>>(signed char& value) override;
  PrimitiveOperator& operator>>(unsigned short& value) override;
  PrimitiveOperator& operator>>(short& value) override;
  PrimitiveOperator& operator>>(unsigned int& value) override;
  PrimitiveOperator& operator>>(int& value) override;
  // All 64 bits in the byte order (a double as its IEEE 754 double-precision bit pattern).
  PrimitiveOperator& operator<<(const double& value) override;
  PrimitiveOperator& operator<<(const long long& value) override;
  PrimitiveOperator& operator<<(const unsigned long long& value) override;
  PrimitiveOperator& operator>>(double& value) override;
  PrimitiveOperator& operator>>(long long& value) override;
  PrimitiveOperator& operator>>(unsigned long long& value) override;
  // The String encoding, moved from and into the std::string directly.
  PrimitiveOperator& operator<<(const std::string& value) override;
  PrimitiveOperator& operator>>(std::string& value) override;
  // A run in one piece: the elements' bytes copied (or byte-swapped) at once when the memory
  // window holds the whole run; otherwise value by value.
  void writeRun(RUN_TYPE type, const void* elements, unsigned int n) override;
  void readRun(RUN_TYPE type, void* elements, unsigned int n) override;
  void patch32(unsigned int position, unsigned int value) override {
    _patch32(position, value, kBig);
  }
};

extern template class PrimitiveOperatorEndian<false>;
extern template class PrimitiveOperatorEndian<true>;

}  // namespace torvane
