// TextProbe.h - TextProbe, the text of a field that a format refuses, found for the report.
//
// A writer learns only that a field's value was refused (its operator's error code). To say
// which text it was and where, the writer gives the field to a TextProbe once more: an operator
// that writes nothing and looks at every text the field's dump shifts into it (String and
// std::string; other values pass unseen), and keeps the first one its format cannot carry:
// - kBINARY: a zero byte inside a std::string (a stored text ends at its first zero byte);
// - kXML: a zero byte too, and any character XML 1.0 cannot carry (XMLTextWriter::findUncarried).
// A primitive field is looked through with dump, an array field element by element with
// dumpByIndex, so that the element's index is known.
//
// A failed write's slow path only: the field is dumped again, which costs what the first dump
// did. Private to the object library: only the format sources include it.
#pragma once

#include <torvane/FieldPlan.h>
#include <torvane/PrimitiveOperator.h>

#include "format/XMLTextWriter.h"

#include <cstddef>

namespace torvane {

class Object;

class TextProbe : public PrimitiveOperator {
 public:
  enum Format { kBINARY, kXML };

  // Where the refused text lies and what in it is refused.
  struct Found {
    int element;    // index of the array element; -1 for a primitive field
    size_t offset;  // byte offset (from 0) of the refused character in the text
    bool bZero;     // the refused character is a zero byte (no format carries it)
    char what[XMLTextWriter::kWhatSize];  // the character, as XMLTextWriter::findUncarried says
  };

  // Looks through the texts of field `entry` (a primitive or primitive-array field) of `pObject`
  // for the first that `format` refuses; false when none is refused (the failure was another).
  static bool find(const FieldPlan::Entry& entry, const Object* pObject, Format format,
                   Found& found);

  explicit TextProbe(Format format);
  ~TextProbe() override;

  void writeEnum(const EnumTag*, int) override {}
  void readEnum(const EnumTag*, int&) override {}
  void writeRawData(const void*, unsigned int) override {}
  void* readRawData(unsigned int&) override { return nullptr; }
  PrimitiveOperator& operator<<(const String& value) override;
  PrimitiveOperator& operator<<(const std::string& value) override;
  PrimitiveOperator& operator<<(const bool&) override { return *this; }
  PrimitiveOperator& operator<<(const float&) override { return *this; }
  PrimitiveOperator& operator<<(const unsigned char&) override { return *this; }
  PrimitiveOperator& operator<<(const signed char&) override { return *this; }
  PrimitiveOperator& operator<<(const unsigned short&) override { return *this; }
  PrimitiveOperator& operator<<(const short&) override { return *this; }
  PrimitiveOperator& operator<<(const unsigned int&) override { return *this; }
  PrimitiveOperator& operator<<(const int&) override { return *this; }
  PrimitiveOperator& operator<<(const double&) override { return *this; }
  PrimitiveOperator& operator<<(const long long&) override { return *this; }
  PrimitiveOperator& operator<<(const unsigned long long&) override { return *this; }
  PrimitiveOperator& operator>>(String&) override { return *this; }
  PrimitiveOperator& operator>>(std::string&) override { return *this; }
  PrimitiveOperator& operator>>(bool&) override { return *this; }
  PrimitiveOperator& operator>>(float&) override { return *this; }
  PrimitiveOperator& operator>>(unsigned char&) override { return *this; }
  PrimitiveOperator& operator>>(signed char&) override { return *this; }
  PrimitiveOperator& operator>>(unsigned short&) override { return *this; }
  PrimitiveOperator& operator>>(short&) override { return *this; }
  PrimitiveOperator& operator>>(unsigned int&) override { return *this; }
  PrimitiveOperator& operator>>(int&) override { return *this; }
  PrimitiveOperator& operator>>(double&) override { return *this; }
  PrimitiveOperator& operator>>(long long&) override { return *this; }
  PrimitiveOperator& operator>>(unsigned long long&) override { return *this; }
  using PrimitiveOperator::operator<<;
  using PrimitiveOperator::operator>>;

 private:
  // Looks at one text of `length` bytes (the first refused one is kept).
  void _look(const char* text, size_t length);

  Format _eFormat;
  bool _bFound;
  Found _found;
};

}  // namespace torvane
