// ValueFormatter.h - ValueFormatter, the text of a field value found by ObjectStreamParser.
//
// The schema inside a stream gives each field a name and a storage size, not a type. Where the
// running program knows the class (its own, the object library's, or a plug-in's), the class's
// field plan (torvane/FieldPlan.h) supplies the kind (value, link, array of values, array of
// links) and the descriptor the type, and the value is shown as such; otherwise the value is
// shown by its size: 1, 2 and 4 bytes as numbers, 8 bytes (a double, long long or unsigned long
// long in either form, or a long of the wide form) as a signed 64-bit number, a variable-size
// value as text when it is shaped like a String, as an array of texts or numbers when a count and
// its elements fill it, else as bytes. The widths follow the stream's form: links, String counts
// and long values are wider in the wide form, and its storage sizes say so.
//
// Texts (Strings, the elements of String arrays, import names) are UTF-8 in and out. The text
// form quotes a text and prints its characters as they are; it escapes the quote and the
// backslash (\" and \\), line feed, carriage return and tab (\n, \r, \t), and writes every other
// byte of a control character (below 0x20, DEL, the two bytes of U+0080 to U+009F) and every
// byte that is not part of valid UTF-8 as \xNN, so that each byte stays visible and none steers
// a terminal. In JSON a valid UTF-8 text is a JSON string of the same characters, escaping only
// what JSON requires: the quote, the backslash and the characters below 0x20 (\b, \f, \n, \r,
// \t, else \u00XX). A text that is not valid UTF-8 (a String may hold any bytes) is the object
// {"invalidUtf8":"<hex>"} instead, every byte of the text as two lowercase hexadecimal digits:
// valid JSON, nothing lost, and told apart from a text by its type. Valid UTF-8 excludes
// overlong forms, surrogates and anything beyond U+10FFFF.
//
// Floats and doubles are shown as the XML format writes them (PrimitiveOperatorXML::formatFloat,
// formatDouble): the shortest text that reads back to the same bits ("0.1", "-0", "1e+300",
// "1e-45"), "inf" and "-inf", and for not-a-number "nan" (the default quiet payload) or
// "nan(0x...)" with its payload, signed when the sign bit is set. JSON has no number for the
// infinities and not-a-number: there they are JSON strings of the same texts ("inf",
// "nan(0x1)"); a finite value is a JSON number.
//
// Every read stays within the value's bytes; a value that does not decode as its type is shown
// as bytes.
#pragma once

#include "ObjectStreamParser.h"

#include <torvane/FieldPlan.h>

#include <string>
#include <vector>

namespace tvtool {

class ValueFormatter {
 public:
  // Value and element types, decoded once per field from the descriptor's type name.
  // kT_LONG and kT_ULONG take 4 bytes in the original form, 8 in the wide one; kT_S64 (long
  // long), kT_U64 (unsigned long long) and kT_F64 (double) take 8 in both. kT_GUESS64 is 8 bytes
  // of a class the program does not know: one of those three, or in the wide form a long or
  // unsigned long; shown as a signed 64-bit number.
  enum Type {
    kT_NONE = 0, kT_S8, kT_U8, kT_BOOL, kT_S16, kT_U16, kT_S32, kT_U32, kT_LONG, kT_ULONG, kT_S64,
    kT_U64, kT_F64, kT_GUESS64, kT_FLOAT, kT_STRING, kT_IMAGE
  };
  struct Hint {
    torvane::FieldPlan::FIELD_KIND kind =
        torvane::FieldPlan::kFIELD_UNKNOWN;  // as the plan classifies it
    Type type = kT_NONE;  // value or element type (kFIELD_PRIMITIVE, kFIELD_ARRAY)
    bool strong = false;  // counted link (kFIELD_OBJECT, kFIELD_OBJECT_ARRAY)
  };

  // The type of a value type's name, qualified or not ("s32", "signed long", "torvane::String"
  // and "String" as descriptors store it, ...); kT_NONE for any other name.
  static Type typeOf(const char* name);

  // Looks every class and field of the parsed schema up in the running program's registry.
  explicit ValueFormatter(const ObjectStreamParser& parser);

  const Hint& hint(const ObjectStreamParser::Value& value) const;
  // Classes of the stream the program knows.
  int getKnownClassCount() const { return _nKnownClasses; }
  bool isClassKnown(int classIndex) const { return _known[static_cast<size_t>(classIndex)]; }

  // The value as text, or as a JSON value when `json`.
  std::string format(const ObjectStreamParser::Value& value, bool json) const;
  // The global ids of a link or link array value (empty for other kinds); false when the value
  // does not decode.
  bool links(const ObjectStreamParser::Value& value, std::vector<int>& ids) const;
  // What of a value the original form cannot hold, decoded as format() decodes it: the longest
  // text (a String or an element of a String array) and the first long value beyond 32 bits (a
  // long outside the 32-bit signed range, an unsigned long above 2^32 - 1). The 64-bit types hold
  // any value in either form: theirs never count. In the wide form 8 bytes of an unknown class
  // that fit neither 32-bit reading count as guessed (bLongGuessed): a long, or perhaps a 64-bit
  // type. Zero and false for a value without either.
  struct Extent {
    size_t longestText = 0;
    bool bWideLong = false;
    bool bLongGuessed = false;  // the value's class is unknown: it may be no long at all
    std::string wideLong;       // that value as text
  };
  Extent extentOf(const ObjectStreamParser::Value& value) const;
  // A global id as text ("#3", "null", "import \"db/sym\"") or JSON.
  std::string formatId(int id, bool json) const;
  // True when the id names nothing: neither null, an object of the stream nor an import.
  bool isBadId(int id) const;

  // `text` as a JSON string, for names, which JSON keys must be: UTF-8 as it is, escaped as
  // above; each byte that is not part of valid UTF-8 becomes U+FFFD (the replacement character).
  static std::string jsonString(const std::string& text);
  // A text as a JSON value: a JSON string when it is valid UTF-8, else {"invalidUtf8":"<hex>"}.
  static std::string jsonText(const std::string& text);
  // A text in the text form: quoted, escaped as above.
  static std::string quotedText(const std::string& text);
  // A text of format() cut to at most `maxChars` characters for a short label: when longer, its
  // first maxChars - 3 characters and "...". Cuts between characters, never inside one.
  static std::string clipText(const std::string& text, size_t maxChars);

 private:
  std::string _bytes(const unsigned char* p, size_t n, bool json) const;
  // Storage size of one fixed-size element in this stream's form; 0 for the variable ones.
  size_t _size(Type type) const;
  // One element of `type` at p (at most `left` bytes); `used` receives its size. False when it
  // does not fit.
  bool _scalar(Type type, const unsigned char* p, size_t left, size_t& used, bool json,
               std::string& out) const;
  std::string _bySize(const ObjectStreamParser::Value& value, bool json) const;

  const ObjectStreamParser& _parser;
  std::vector<std::vector<Hint>> _hints;  // per class, per field
  std::vector<bool> _known;
  int _nKnownClasses = 0;
  Hint _none;
};

}  // namespace tvtool
