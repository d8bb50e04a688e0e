// PrimitiveOperatorXML.h - PrimitiveOperatorXML, the value encoding of the XML object document.
//
// Instead of bytes, every value becomes one value element "p" whose attribute "type" names the
// value's kind and whose text is the value: "int" (all six integer widths, long and unsigned
// long, printed as a signed 32-bit decimal, so an unsigned value of 2^31 or more reads as a
// negative number), "float" (the fewest digits that read back to the same bits: 1.5 is "1.5",
// 1e-7 "1e-07"; infinities "inf", "-inf"; not-a-number "nan" or "nan(0x...)" with its payload,
// see formatFloat), "bool" ("true" / "false"), "String" (the characters),
// "enum" (the name of the value in its EnumTag table), "rawdata" (the byte count as eight
// hexadecimal digits and a space, then every byte as two characters - a byte below 0x10 with a
// leading blank - and a space: 01 AB 10 is "00000003  1 ab 10 "). An Image is a value element
// "Image" holding one "rawdata" element.
//
// The wide document (setWideDocument, see ChunkProcessorXML) writes every long and unsigned long
// in full as "long": its 64 bits printed as a signed 64-bit decimal (two's complement, the rule
// "int" applies to unsigned int: ULONG_MAX is "-1", LONG_MIN "-9223372036854775808"), and reads
// any decimal in the signed 64-bit range back into them. The other types keep their texts.
//
// The operator works for the format processor, which owns what it works on: writing, an
// XMLTextWriter, to which each value goes as text at once; reading, the XMLFieldRecord of one
// field element (both private to the format). Values are matched by position: a read takes the
// next value element below the current level, whatever its "type" says.
//
// Reading is strict, the document being untrusted: an integer text must be a decimal number in
// the signed 32-bit range (a long of the wide document: 64-bit) with nothing but white space
// around it (its low 8, 16 or 32 bits are stored into smaller fields); a float text must be a number and nothing more; a bool text must
// be "true" or "false" exactly; a rawdata text must hold as many bytes as its count announces
// and nothing is allocated before that is known. Any other text sets kERROR_INVALID_VALUE and
// leaves the destination unchanged; a missing value element sets kERROR_MISSING_VALUE; a name not
// in the EnumTag table kERROR_UNKNOWN_ENUM.
//
// Writing a long or unsigned long beyond 32 bits outside the wide document sets
// kERROR_OUT_OF_RANGE and adds nothing (the writer then starts again in the wide document).
// Writing fails (kERROR_INVALID_VALUE, nothing added) for a String that is no valid UTF-8 or
// holds a control character other than tab, line feed and carriage return: XML cannot carry it.
// writeEnum of a value missing from its table sets kERROR_UNKNOWN_ENUM and adds nothing.
#pragma once

#include <torvane/PrimitiveOperator.h>

namespace torvane {

class XMLFieldRecord;
class XMLTextWriter;

class TORVANE_API PrimitiveOperatorXML : public PrimitiveOperator {
 public:
  // Writes to `pOut` / reads from `pIn` (not owned), which must outlive the operator.
  explicit PrimitiveOperatorXML(XMLTextWriter* pOut);
  explicit PrimitiveOperatorXML(XMLFieldRecord* pIn);
  ~PrimitiveOperatorXML() override;

  // Switches long and unsigned long to the 64-bit texts of the wide document (initially off:
  // the 32-bit "int" texts of the original document).
  void setWideDocument(bool on) { setLong64(on); }

  // Writing: opens a value element with attribute "type" = `typeName` below the current level.
  void beginWritePrimitive(const char* typeName) override;
  void endWritePrimitive() override;
  // Reading: takes the next value element below the current level (none: the level's element
  // is null and reads from it set kERROR_MISSING_VALUE).
  void beginReadPrimitive(const char* typeName) override;
  void endReadPrimitive() override;
  void writeEnum(const EnumTag* table, int value) override;
  void readEnum(const EnumTag* table, int& value) override;
  void writeRawData(const void* data, unsigned int count) override;
  // The block (platform allocator, owned by the caller; non-null also for a count of 0) and its
  // count; null with `count` unchanged on any failure.
  void* readRawData(unsigned int& count) override;
  PrimitiveOperator& operator<<(const String& value) override;
  PrimitiveOperator& operator<<(const bool& value) override;
  PrimitiveOperator& operator<<(const float& value) override;
  PrimitiveOperator& operator<<(const unsigned char& value) override;
  PrimitiveOperator& operator<<(const signed char& value) override;
  PrimitiveOperator& operator<<(const unsigned short& value) override;
  PrimitiveOperator& operator<<(const short& value) override;
  PrimitiveOperator& operator<<(const unsigned int& value) override;
  PrimitiveOperator& operator<<(const int& value) override;
  PrimitiveOperator& operator>>(String& value) override;
  PrimitiveOperator& operator>>(bool& value) override;
  PrimitiveOperator& operator>>(float& value) override;
  PrimitiveOperator& operator>>(unsigned char& value) override;
  PrimitiveOperator& operator>>(signed char& value) override;
  PrimitiveOperator& operator>>(unsigned short& value) override;
  PrimitiveOperator& operator>>(short& value) override;
  PrimitiveOperator& operator>>(unsigned int& value) override;
  PrimitiveOperator& operator>>(int& value) override;
  // "double": the fewest digits that read back to the same bits (formatDouble). "long" for long
  // long and unsigned long long: the 64 bits as a signed 64-bit decimal, as a long of the wide
  // document (ULLONG_MAX is "-1"); in either document.
  PrimitiveOperator& operator<<(const double& value) override;
  PrimitiveOperator& operator<<(const long long& value) override;
  PrimitiveOperator& operator<<(const unsigned long long& value) override;
  PrimitiveOperator& operator>>(double& value) override;
  PrimitiveOperator& operator>>(long long& value) override;
  PrimitiveOperator& operator>>(unsigned long long& value) override;
  using PrimitiveOperator::operator<<;
  using PrimitiveOperator::operator>>;

  // The texts of the encoding, for tests and tools. `buffer` holds at least 64 characters.
  static void formatInt(int value, char* buffer);
  // formatFloat writes a float as formatDouble writes a double (below), with its 23 fraction bits
  // for not-a-number; parseFloat takes those texts and the six-decimal ones of earlier writers.
  static void formatFloat(float value, char* buffer);
  // Strict parsers: true when `text` is one number of the type and nothing else but white space.
  static bool parseInt(const char* text, int& value);
  static bool parseFloat(const char* text, float& value);
  // The 64-bit texts of the wide document: `buffer` holds at least 64 characters; parseLong is
  // strict in the same way as parseInt, over the signed 64-bit range.
  static void formatLong(long long value, char* buffer);
  static bool parseLong(const char* text, long long& value);
  // A double's text: the shortest decimal that reads back to the same bits (std::to_chars:
  // "0.1", "-0", "1e+300", "5e-324"), "inf" / "-inf", and for not-a-number "nan" (the default
  // quiet payload) or "nan(0x...)" with the 52 fraction bits, both with "-" when the sign is set.
  // parseDouble takes these texts and any decimal strtod reads ("1.500000", "1e5"), strictly as
  // parseFloat does, and gives back the bits formatDouble started from.
  static void formatDouble(double value, char* buffer);
  static bool parseDouble(const char* text, double& value);

 protected:
  // A long or unsigned long of the wide document (its 64 bits, two's complement).
  void write64(unsigned long long value) override;
  unsigned long long read64() override;

 private:
  // One scalar: a value element of `typeName` with `text` (already checked for XML).
  void _writeText(const char* typeName, const char* text);
  // Opens the next value element and returns its text (UTF-8); null, with
  // kERROR_MISSING_VALUE or kERROR_INVALID_VALUE set, when there is none. The caller closes the
  // level.
  const char* _readText(const char* typeName);
  // Reads one value of `typeName` whose text `parse` takes into `value`; a value it refuses sets
  // kERROR_INVALID_VALUE and leaves `value` unchanged.
  template <class T>
  void _readParsed(const char* typeName, bool (*parse)(const char*, T&), T& value);
  // Reads one "int" value; false (error set) when there is none or it is no 32-bit number.
  bool _readInt(int& value);

  // The current read level (0 when reading nothing).
  int _readLevel() const;

  XMLTextWriter* _pOut;   // not owned; null while reading
  XMLFieldRecord* _pIn;   // not owned; null while writing
  int _nWriteLevel;       // value elements open while writing
};

}  // namespace torvane
