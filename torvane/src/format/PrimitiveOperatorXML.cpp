// PrimitiveOperatorXML.cpp - values as value elements of an XML document: written as text as
// they come, read from the record of one field element.
#include <torvane/PrimitiveOperatorXML.h>

#include "format/XMLFieldRecord.h"
#include "format/XMLTextWriter.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace torvane {

namespace {

// These four characters are the blanks accepted around numbers and between raw data bytes.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns the value 0 to 15 of a hexadecimal digit in either case, and -1 for any other character.
// The loops use the -1 as their stopping test.
inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower-case digits, indexed 0 to 15 by a nibble value, used by writeRawData.
const char kHex[] = "0123456789abcdef";

}  // namespace

// An operator built on a writer only writes. With _pIn null, beginReadPrimitive sets
// kERROR_INVALID_VALUE for any read.
PrimitiveOperatorXML::PrimitiveOperatorXML(XMLTextWriter* pOut)
    : _pOut(pOut), _pIn(nullptr), _nWriteLevel(0) {
  KESH_ASSERT(pOut != 0);
}

// An operator built on a field record only reads. With _pOut null, _writeText and
// beginWritePrimitive set an error for any write.
PrimitiveOperatorXML::PrimitiveOperatorXML(XMLFieldRecord* pIn)
    : _pOut(nullptr), _pIn(pIn), _nWriteLevel(0) {
  KESH_ASSERT(pIn != 0);
}

PrimitiveOperatorXML::~PrimitiveOperatorXML() {}

// ---- texts of the encoding ----------------------------------------------------------------------

void PrimitiveOperatorXML::formatInt(int value, char* buffer) {
  formatLong(value, buffer);
}

// Digits are collected least significant first and then copied out in reverse. For example, -305
// gathers "503" and emits "-305". The buffer needs 21 characters for the longest text,
// "-9223372036854775808" plus the zero.
void PrimitiveOperatorXML::formatLong(long long value, char* buffer) {
  char digits[24];
  int n = 0;
  // Negating in unsigned arithmetic also gives LLONG_MIN its magnitude 2^63, without a signed
  // overflow.
  unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  // A do-while loop, so that the value zero still yields the digit "0".
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char* p = buffer;
  if (value < 0) *p++ = '-';
  while (n > 0) *p++ = digits[--n];
  *p = 0;
}

namespace {

// The bit layout of a binary floating-point type: its sign, exponent and fraction bits, the
// fraction of the hardware's default quiet not-a-number, and the hexadecimal digits of a fraction.
template <class Real>
struct RealLayout;
// These are the IEEE single-precision masks. kHexDigits is 6 because the 23 fraction bits need six
// hexadecimal digits.
template <>
struct RealLayout<float> {
  typedef unsigned int Bits;
  static constexpr Bits kSign = 0x80000000u;
  static constexpr Bits kExponent = 0x7F800000u;
  static constexpr Bits kFraction = 0x007FFFFFu;
  static constexpr Bits kQuiet = 0x00400000u;
  static constexpr int kHexDigits = 6;
  static float parse(const char* text, char** end) { return strtof(text, end); }
};
// These are the double-precision masks. The 52 fraction bits need 13 hexadecimal digits.
template <>
struct RealLayout<double> {
  typedef unsigned long long Bits;
  static constexpr Bits kSign = 0x8000000000000000ull;
  static constexpr Bits kExponent = 0x7FF0000000000000ull;
  static constexpr Bits kFraction = 0x000FFFFFFFFFFFFFull;
  static constexpr Bits kQuiet = 0x0008000000000000ull;
  static constexpr int kHexDigits = 13;
  static double parse(const char* text, char** end) { return strtod(text, end); }
};

// The text of a float or double: the fewest digits that read back to the same bits
// (std::to_chars), "inf" / "-inf", and for not-a-number "nan" (the default quiet payload) or
// "nan(0x...)" with the fraction bits, "-" before either when the sign bit is set.
template <class Real>
void formatReal(Real value, char* buffer) {
  // The callers pass 64-character buffers. to_chars is bounded to 63 characters so the terminating
  // zero always fits. The snprintf bound of 40, starting after an optional "-", holds "nan(0x"
  // plus 13 digits and ")".
  typedef RealLayout<Real> Layout;
  typename Layout::Bits bits;
  __builtin_memcpy(&bits, &value, sizeof(bits));
  const bool bNegative = (bits & Layout::kSign) != 0;
  // For example, float bits 0x7FC00001 have the fraction 0x400001. That is not the quiet default,
  // so the text is "nan(0x400001)", while 0xFFC00000 gives "-nan".
  if (std::isnan(value)) {
    const unsigned long long fraction = bits & Layout::kFraction;
    char* p = buffer;
    if (bNegative) *p++ = '-';
    if (fraction == Layout::kQuiet) {
      strcpy(p, "nan");
    } else {
      snprintf(p, 40, "nan(0x%llx)", fraction);
    }
    return;
  }
  // Infinities keep their sign in the text, so "-inf" reads back as the negative infinity.
  if (std::isinf(value)) {
    strcpy(buffer, bNegative ? "-inf" : "inf");
    return;
  }
  // At most 24 characters ("-2.2250738585072014e-308").
  const std::to_chars_result result = std::to_chars(buffer, buffer + 63, value);
  *result.ptr = 0;
}

// Strict reading of formatReal's texts and of any decimal the C library reads ("1.500000",
// "1e5", "inf", "NaN"), with white space around and nothing else. "nan(0x...)" must give a
// fraction that fits and is not zero (zero would be an infinity). A finite text beyond the range
// is refused; one below the smallest subnormal reads as zero.
template <class Real>
bool parseReal(const char* text, Real& value) {
  typedef RealLayout<Real> Layout;
  const char* p = text;
  while (isBlank(*p)) ++p;
  const char* number = p;
  // The sign is noted here only for the NaN path. strtod and strtof below are handed the text from
  // the sign on, and read the sign themselves.
  const bool bNegative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // Only lower-case "nan" takes this path and gets exact bits. Other spellings, such as "NaN", go
  // through the C library below.
  if (strncmp(p, "nan", 3) == 0) {
    unsigned long long fraction = Layout::kQuiet;
    p += 3;
    if (*p == '(') {
      // The payload must begin "0x" or "0X"; any other opening after "(" is refused.
      if (p[1] != '0' || (p[2] != 'x' && p[2] != 'X')) return false;
      p += 3;
      fraction = 0;
      int digits = 0;
      // Leading zeros count toward the limit, so for a float "nan(0x0400000)", with seven digits,
      // is refused.
      for (; hexDigit(*p) >= 0; ++p, ++digits) {
        if (digits == Layout::kHexDigits) return false;
        fraction = fraction << 4 | static_cast<unsigned int>(hexDigit(*p));
      }
      // The fraction must be nonzero and fit the mask. For a float, "nan(0x800000)" exceeds
      // 0x7FFFFF and is refused.
      if (*p++ != ')' || digits == 0 || fraction == 0 || fraction > Layout::kFraction) return false;
    }
    while (isBlank(*p)) ++p;
    if (*p != 0) return false;
    // The bits are sign, all-ones exponent and fraction. A bare "-nan" gives 0xFFC00000 for a
    // float.
    const typename Layout::Bits bits = static_cast<typename Layout::Bits>(
        (bNegative ? Layout::kSign : 0) | Layout::kExponent | fraction);
    __builtin_memcpy(&value, &bits, sizeof(bits));
    return true;
  }
  // A text that is empty or all blanks is refused. A lone sign passes this check but fails at end
  // == number.
  if (*number == 0) return false;
  char* end = nullptr;
  // errno is cleared so that an ERANGE seen below belongs to this call.
  errno = 0;
  const Real parsed = Layout::parse(number, &end);
  if (end == number) return false;
  // For a double, "1e400" overflows to infinity with ERANGE and is refused, while "1e-400"
  // underflows to zero and is kept.
  if (errno == ERANGE && std::isinf(parsed)) return false;
  while (isBlank(*end)) ++end;
  if (*end != 0) return false;
  value = parsed;
  return true;
}

}  // namespace

void PrimitiveOperatorXML::formatFloat(float value, char* buffer) { formatReal(value, buffer); }

void PrimitiveOperatorXML::formatDouble(double value, char* buffer) { formatReal(value, buffer); }

bool PrimitiveOperatorXML::parseFloat(const char* text, float& value) {
  return parseReal(text, value);
}

bool PrimitiveOperatorXML::parseDouble(const char* text, double& value) {
  return parseReal(text, value);
}

bool PrimitiveOperatorXML::parseInt(const char* text, int& value) {
  long long wide = 0;
  // The range is checked on the wide result, so "2147483648" parses as a long but is refused here.
  if (!parseLong(text, wide) || wide > INT_MAX || wide < INT_MIN) return false;
  value = static_cast<int>(wide);
  return true;
}

bool PrimitiveOperatorXML::parseLong(const char* text, long long& value) {
  const char* p = text;
  while (isBlank(*p)) ++p;
  bool bNegative = false;
  // A "+" is accepted and ignored.
  if (*p == '-' || *p == '+') bNegative = *p++ == '-';
  // A digit must follow the sign directly, so "- 5" and an empty text are refused.
  if (*p < '0' || *p > '9') return false;
  // The magnitude may reach 2^63 (LLONG_MIN); one more digit beyond that is refused before it
  // could overflow.
  const unsigned long long kLimit = 9223372036854775808ull;
  unsigned long long magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned int digit = static_cast<unsigned int>(*p - '0');
    // This is magnitude * 10 + digit <= kLimit, rearranged so it cannot overflow. For example,
    // with magnitude 922337203685477580, the digit 8 is allowed and reaches exactly 2^63, while 9
    // is refused.
    if (magnitude > (kLimit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  while (isBlank(*p)) ++p;
  if (*p != 0) return false;
  // 2^63 fits only as a negative number, so "9223372036854775808" is refused.
  if (!bNegative && magnitude == kLimit) return false;
  // The unsigned negation wraps to the two's-complement pattern, turning a magnitude of 2^63 into
  // LLONG_MIN.
  value = bNegative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
  return true;
}

// ---- levels -------------------------------------------------------------------------------------

void PrimitiveOperatorXML::beginWritePrimitive(const char* typeName) {
  // As deep as a reader follows values (an Image is two levels).
  if (_pOut == nullptr || _nWriteLevel >= XMLFieldRecord::kN_STACK - 1) {
    // _writeText checks the same bound. At the deepest level that begin allows, no scalar can be
    // written either.
    setError(kERROR_INVALID_VALUE);
    return;
  }
  ++_nWriteLevel;
  // Opens a "p" element carrying the type attribute. It stays open until the matching
  // endWritePrimitive.
  _pOut->startElement("p");
  _pOut->attribute("type", typeName);
}

void PrimitiveOperatorXML::endWritePrimitive() {
  // An end without a matching begin is ignored, so the operator never closes an element it did not
  // open.
  if (_pOut == nullptr || _nWriteLevel <= 0) return;
  --_nWriteLevel;
  _pOut->endElement();
}

void PrimitiveOperatorXML::beginReadPrimitive(const char*) {
  // When pushLevel fails, the level stays as it was. Callers detect this by comparing _readLevel
  // before and after.
  if (_pIn == nullptr || !_pIn->pushLevel()) {
    setError(kERROR_INVALID_VALUE);
    return;
  }
  // After this, getLevelNode gives the value found at the new level, or kNONE when there is none.
  _pIn->findNextValue();
}

void PrimitiveOperatorXML::endReadPrimitive() {
  if (_pIn != nullptr) _pIn->popLevel();
}

// An operator with no reader reports level 0.
int PrimitiveOperatorXML::_readLevel() const { return _pIn != nullptr ? _pIn->getLevel() : 0; }

// ---- scalars ------------------------------------------------------------------------------------

void PrimitiveOperatorXML::_writeText(const char* typeName, const char* text) {
  // The whole element, with its type attribute and text, is written in one call. A false result
  // from valueElement becomes kERROR_INVALID_VALUE.
  if (_pOut == nullptr || _nWriteLevel >= XMLFieldRecord::kN_STACK - 1 ||
      !_pOut->valueElement("p", "type", typeName, text, strlen(text))) {
    setError(kERROR_INVALID_VALUE);
  }
}

// On success the text is returned with the new level still pushed. It also stays pushed when the
// node is missing. Each caller compares levels and pops once if the level rose.
const char* PrimitiveOperatorXML::_readText(const char* typeName) {
  const int level = _readLevel();
  beginReadPrimitive(typeName);
  // The push failed and the error is already set, so there is nothing to pop.
  if (_readLevel() != level + 1) return nullptr;
  const unsigned int node = _pIn->getLevelNode();
  if (node == XMLFieldRecord::kNONE) {
    setError(kERROR_MISSING_VALUE);
    return nullptr;
  }
  return _pIn->textOf(node);
}

// The parse goes into a temporary, so value is left unchanged when the text is missing or
// malformed.
template <class T>
void PrimitiveOperatorXML::_readParsed(const char* typeName, bool (*parse)(const char*, T&),
                                       T& value) {
  const int level = _readLevel();
  const char* text = _readText(typeName);
  if (text != nullptr) {
    T parsed = 0;
    if (parse(text, parsed)) {
      value = parsed;
    } else {
      setError(kERROR_INVALID_VALUE);
    }
  }
  // Pops only if _readText pushed, which keeps the levels balanced on every path.
  if (_readLevel() > level) endReadPrimitive();
}

// Returns whether a value was read, so the narrower readers below assign only on success.
bool PrimitiveOperatorXML::_readInt(int& value) {
  const int level = _readLevel();
  const char* text = _readText("int");
  bool bRead = false;
  if (text != nullptr) {
    bRead = parseInt(text, value);
    if (!bRead) setError(kERROR_INVALID_VALUE);
  }
  if (_readLevel() > level) endReadPrimitive();
  return bRead;
}

PrimitiveOperator& PrimitiveOperatorXML::operator<<(const int& value) {
  char text[64];
  formatInt(value, text);
  _writeText("int", text);
  return *this;
}

// A 64-bit value is written through the unsigned long long operator, as a signed "long" text.
void PrimitiveOperatorXML::write64(unsigned long long value) { *this << value; }

unsigned long long PrimitiveOperatorXML::read64() {
  unsigned long long value = 0;
  *this >> value;
  // Returns 0 whenever getLastError reports an error after the read.
  return getLastError() == kERROR_NONE ? value : 0;
}

PrimitiveOperator& PrimitiveOperatorXML::operator<<(const unsigned int& value) {
  // The bits are written as a signed int: 4294967295 becomes "-1", and the unsigned reader turns
  // it back.
  const int wide = static_cast<int>(value);
  return *this << wide;
}

PrimitiveOperator& PrimitiveOperatorXML::operator<<(const short& value) {
  const int wide = value;
  return *this << wide;
}

PrimitiveOperator& PrimitiveOperatorXML::operator<<(const unsigned short& value) {
  const int wide = value;
  return *this << wide;
}

PrimitiveOperator& PrimitiveOperatorXML::operator<<(const signed char& value) {
  const int wide = value;
  return *this << wide;
}

PrimitiveOperator& PrimitiveOperatorXML::operator<<(const unsigned char& value) {
  const int wide = value;
  return *this << wide;
}

PrimitiveOperator& PrimitiveOperatorXML::operator>>(int& value) {
  _readInt(value);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator>>(unsigned int& value) {
  int wide = 0;
  // "-1" reads back as 4294967295.
  if (_readInt(wide)) value = static_cast<unsigned int>(wide);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator>>(short& value) {
  int wide = 0;
  // Keeps the low 16 bits, so "65535" and "-1" both give -1. No range error is set.
  if (_readInt(wide)) value = static_cast<short>(static_cast<unsigned short>(wide));
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator>>(unsigned short& value) {
  int wide = 0;
  // Keeps the low 16 bits without a range check: "70000" gives 4464.
  if (_readInt(wide)) value = static_cast<unsigned short>(wide);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator>>(signed char& value) {
  int wide = 0;
  // Keeps the low 8 bits: "255" and "-1" both give -1.
  if (_readInt(wide)) value = static_cast<signed char>(static_cast<unsigned char>(wide));
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator>>(unsigned char& value) {
  int wide = 0;
  // Keeps the low 8 bits: "300" gives 44.
  if (_readInt(wide)) value = static_cast<unsigned char>(wide);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator<<(const float& value) {
  char text[64];
  formatFloat(value, text);
  _writeText("float", text);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator>>(float& value) {
  _readParsed("float", parseFloat, value);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator<<(const double& value) {
  char text[64];
  formatDouble(value, text);
  _writeText("double", text);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator>>(double& value) {
  _readParsed("double", parseDouble, value);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator<<(const long long& value) {
  char text[64];
  formatLong(value, text);
  _writeText("long", text);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator<<(const unsigned long long& value) {
  // The bits are written as a long: 18446744073709551615 becomes "-1".
  const long long bits = static_cast<long long>(value);
  return *this << bits;
}

PrimitiveOperator& PrimitiveOperatorXML::operator>>(long long& value) {
  _readParsed("long", parseLong, value);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator>>(unsigned long long& value) {
  // bits starts from the old value. A failed read leaves bits alone, so it also leaves value
  // unchanged.
  long long bits = static_cast<long long>(value);
  *this >> bits;
  // "-1" gives back 18446744073709551615.
  value = static_cast<unsigned long long>(bits);
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator<<(const bool& value) {
  // The reader accepts only these exact texts, case-sensitive and with no blanks.
  _writeText("bool", value ? "true" : "false");
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator>>(bool& value) {
  const int level = _readLevel();
  const char* text = _readText("bool");
  if (text != nullptr) {
    // Any other text, "1" or "TRUE" included, sets kERROR_INVALID_VALUE and leaves value
    // unchanged.
    if (strcmp(text, "true") == 0) {
      value = true;
    } else if (strcmp(text, "false") == 0) {
      value = false;
    } else {
      setError(kERROR_INVALID_VALUE);
    }
  }
  if (_readLevel() > level) endReadPrimitive();
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator<<(const String& value) {
  _writeText("String", value.get());
  return *this;
}

PrimitiveOperator& PrimitiveOperatorXML::operator>>(String& value) {
  const int level = _readLevel();
  const char* text = _readText("String");
  // The value is set only when a value node was found; otherwise it keeps its old text.
  if (text != nullptr) value.set(text);
  if (_readLevel() > level) endReadPrimitive();
  return *this;
}

// ---- enumerations -------------------------------------------------------------------------------

void PrimitiveOperatorXML::writeEnum(const EnumTag* table, int value) {
  // The table ends at the first entry with a null name. A null table skips the loop and gives
  // kERROR_UNKNOWN_ENUM.
  for (const EnumTag* p = table; p != nullptr && p->name != nullptr; ++p) {
    if (p->value == value) {
      _writeText("enum", p->name);
      return;
    }
  }
  // A value with no entry in the table writes nothing.
  setError(kERROR_UNKNOWN_ENUM);
}

void PrimitiveOperatorXML::readEnum(const EnumTag* table, int& value) {
  const int level = _readLevel();
  const char* text = _readText("enum");
  // A missing value is compared as the empty text.
  if (text == nullptr) text = "";
  for (const EnumTag* p = table; p != nullptr && p->name != nullptr; ++p) {
    // The first entry whose name matches wins when names repeat.
    if (strcmp(p->name, text) == 0) {
      value = p->value;
      if (_readLevel() > level) endReadPrimitive();
      return;
    }
  }
  setError(kERROR_UNKNOWN_ENUM);
  if (_readLevel() > level) endReadPrimitive();
}

// ---- raw data -----------------------------------------------------------------------------------

void PrimitiveOperatorXML::writeRawData(const void* data, unsigned int count) {
  // 9 + 3 * count characters; a count whose text would not fit 2 GiB is refused.
  if (count > (0x7FFFFFF0u - 16) / 3 || (count != 0 && data == nullptr)) {
    setError(kERROR_OUT_OF_RANGE);
    return;
  }
  // The text holds eight count digits, a space, three characters per byte and the zero: count 2
  // needs 16. The bound (0x7FFFFFF0 - 16) / 3 is 715827872, which makes a size of 2147483626.
  const unsigned int size = 3 * count + 10;
  char* text = static_cast<char*>(KESH_MALLOC(size, "(PrimitiveOperatorXML rawdata text)"));
  // The count is written as eight hexadecimal digits, most significant first: 2 becomes
  // "00000002".
  for (int i = 0; i < 8; ++i) text[i] = kHex[(count >> (28 - 4 * i)) & 0xF];
  text[8] = ' ';
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  char* p = text + 9;
  for (unsigned int k = 0; k < count; ++k) {
    const unsigned char b = bytes[k];
    // Below 0x10 the high digit becomes a space. The bytes {0x0A, 0xFF} are written as "00000002
    // a ff ".
    p[0] = b < 0x10 ? ' ' : kHex[b >> 4];
    p[1] = kHex[b & 0xF];
    p[2] = ' ';
    p += 3;
  }
  *p = 0;
  _writeText("rawdata", text);
  // The text is freed here, after _writeText has used it.
  free(text);
}

void* PrimitiveOperatorXML::readRawData(unsigned int& count) {
  const int level = _readLevel();
  const char* text = _readText("rawdata");
  void* block = nullptr;
  if (text != nullptr) {
    // The count: up to eight hexadecimal digits after optional blanks, then the bytes from
    // character 9 on, three characters each. The text must hold them all before anything is
    // allocated.
    const size_t length = strlen(text);
    // The bytes always start at character 9. Leading blanks therefore reduce the count digits that
    // still fit before it.
    const char* p = text;
    while (isBlank(*p)) ++p;
    unsigned long long n = 0;
    int digits = 0;
    // At most eight digits are taken, so n never exceeds 0xFFFFFFFF, and the product below is
    // taken in 64 bits.
    for (; digits < 8 && hexDigit(*p) >= 0; ++p, ++digits) n = n * 16 + hexDigit(*p);
    // The count must end within the first nine characters and be followed by a space or the end of
    // the text.
    bool bValid = digits > 0 && static_cast<size_t>(p - text) <= 9 && (*p == ' ' || *p == 0);
    // The last byte needs only two characters. Two bytes need a length of at least 14.
    if (bValid && n > 0) bValid = length >= 9 + 3 * (n - 1) + 2;
    unsigned char* bytes = nullptr;
    if (bValid) {
      bytes = static_cast<unsigned char*>(
          KESH_MALLOC(static_cast<unsigned int>(n), "(PrimitiveOperatorXML::readRawData)"));
      for (unsigned long long k = 0; k < n && bValid; ++k) {
        const char* q = text + 9 + 3 * k;
        // A space as the high digit stands for 0, mirroring the writer.
        const int high = q[0] == ' ' ? 0 : hexDigit(q[0]);
        const int low = hexDigit(q[1]);
        // The separator may be any blank, or the end of the text after the last byte.
        bValid = high >= 0 && low >= 0 && (q[2] == 0 || isBlank(q[2]));
        bytes[k] = static_cast<unsigned char>(high * 16 + low);
      }
      if (!bValid) {
        free(bytes);
        bytes = nullptr;
      }
    }
    if (bValid) {
      block = bytes;
      // count is set only on success. On failure it keeps its old value and null is returned.
      count = static_cast<unsigned int>(n);
    } else {
      setError(kERROR_INVALID_VALUE);
    }
  }
  if (_readLevel() > level) endReadPrimitive();
  return block;
}

}  // namespace torvane
