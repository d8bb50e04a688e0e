// WideReasons.cpp - the reasons for the wide form, from the parsed stream.
#include "WideReasons.h"

#include <torvane/ObjectStreamFormat.h>

namespace tvtool {

using torvane::FieldPlan;
using torvane::ObjectStreamFormat;

namespace {

// A name as info quotes it: at most 40 characters, then "...".
std::string quoted(const std::string& text) {
  return "\"" + (text.size() > 40 ? text.substr(0, 40) + "..." : text) + "\"";
}

// Per class and field: whether a value of it can hold a text or a long value (as
// ValueFormatter::extentOf decodes it), so that the scan decodes no other value. A known field
// says so by its type; a field of an unknown class by its size: variable (a text or an array) or
// 8 bytes.
std::vector<std::vector<bool>> fieldsToLookAt(const ObjectStreamParser& parser, const ValueFormatter& formatter) {
  std::vector<std::vector<bool>> look;
  ObjectStreamParser::Value value;
  for (size_t c = 0; c < parser.classes().size(); ++c) {
    const std::vector<ObjectStreamParser::Field>& fields = parser.classes()[c].fields;
    std::vector<bool> row(fields.size(), false);
    for (size_t f = 0; f < fields.size(); ++f) {
      value.classIndex = static_cast<int32_t>(c);
      value.fieldIndex = static_cast<int32_t>(f);
      const ValueFormatter::Hint& hint = formatter.hint(value);
      switch (hint.kind) {
        case FieldPlan::kFIELD_PRIMITIVE:
        case FieldPlan::kFIELD_ARRAY:
          row[f] = hint.type == ValueFormatter::kT_STRING || hint.type == ValueFormatter::kT_LONG ||
                   hint.type == ValueFormatter::kT_ULONG;
          break;
        case FieldPlan::kFIELD_OBJECT:
        case FieldPlan::kFIELD_OBJECT_ARRAY:
          break;
        default:
          row[f] = fields[f].size == 0 || fields[f].size == 8;
          break;
      }
    }
    look.push_back(std::move(row));
  }
  return look;
}

}  // namespace

std::string thousands(unsigned long long value) {
  std::string digits = std::to_string(value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

WideReasons findWideReasons(ObjectStreamParser& parser, const ValueFormatter& formatter, bool values) {
  WideReasons found;
  std::vector<std::string>& reasons = found.reasons;
  const std::string longText = "a text longer than " + thousands(ObjectStreamFormat::kMaxLongText) + " characters: ";
  if (!ObjectStreamFormat::originalHoldsObjects(parser.getDeclaredObjectCount())) {
    reasons.push_back("more than " + thousands(ObjectStreamFormat::kMaxObjects) + " objects (" +
                      thousands(static_cast<unsigned long long>(parser.getDeclaredObjectCount())) + ")");
  }
  if (!ObjectStreamFormat::originalHoldsImports(static_cast<long long>(parser.imports().size()))) {
    reasons.push_back("more than " + thousands(ObjectStreamFormat::kMaxImports) + " imports (" +
                      thousands(parser.imports().size()) + ")");
  }
  const ObjectStreamParser::Text& name = parser.longestName();
  if (!ObjectStreamFormat::originalHoldsName(name.length)) {
    reasons.push_back("a name longer than " + std::to_string(ObjectStreamFormat::kMaxShortText) +
                      " characters: the " + name.what + " " + quoted(name.name) + " (" +
                      thousands(name.length) + " characters)");
  }
  const ObjectStreamParser::Text& meta = parser.longestMeta();
  const bool metaTooLong = !ObjectStreamFormat::originalHoldsText(meta.length);
  if (metaTooLong) {
    reasons.push_back(longText + "the meta text " + meta.what + " (" + thousands(meta.length) + " characters)");
  }
  if (!values) return found;

  // The values: the first text too long (unless the meta text is), the first long beyond 32 bits
  // of a known class, else the first 8 bytes of an unknown class that may be one.
  bool textFound = metaTooLong;
  bool longFound = false;
  std::vector<std::string> fromValues;  // in the order the scan meets them
  std::string guessed;
  const std::vector<std::vector<bool>> look = fieldsToLookAt(parser, formatter);
  const bool sound = parser.scanObjects([&](size_t r, const ObjectStreamParser::Record& record,
                                            const ObjectStreamParser::Value* value) {
    for (size_t v = 0; v < record.valueCount; ++v, ++value) {
      if (!look[static_cast<size_t>(value->classIndex)][static_cast<size_t>(value->fieldIndex)]) continue;
      const ValueFormatter::Extent extent = formatter.extentOf(*value);
      const std::string& field =
          parser.classes()[static_cast<size_t>(value->classIndex)].fields[static_cast<size_t>(value->fieldIndex)].name;
      if (!textFound && !ObjectStreamFormat::originalHoldsText(extent.longestText)) {
        textFound = true;
        fromValues.push_back(longText + "the field " + field + " of object #" + std::to_string(r) + " (" +
               thousands(extent.longestText) + " characters)");
      }
      if (!longFound && extent.bWideLong && !extent.bLongGuessed) {
        longFound = true;
        fromValues.push_back("a long beyond 32 bits: the field " + field + " of object #" + std::to_string(r) +
                             " (" + extent.wideLong + ")");
      }
      if (guessed.empty() && extent.bWideLong && extent.bLongGuessed) {
        guessed = "an 8-byte value beyond 32 bits, a long or a 64-bit type (its class is not known here): "
                  "the field " + field + " of object #" + std::to_string(r) + " (" + extent.wideLong + ")";
      }
    }
    return !(textFound && longFound);  // every reason a value can give is found
  });
  if (!sound) return found;
  found.valuesRead = true;
  reasons.insert(reasons.end(), fromValues.begin(), fromValues.end());
  if (!longFound && !guessed.empty()) reasons.push_back(guessed);
  found.guessOnly = reasons.size() == 1 && !longFound && !guessed.empty();
  return found;
}

}  // namespace tvtool
