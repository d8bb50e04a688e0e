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

// What a value of a field can hold that the original form may not: a text, a long value of a
// known class, 8 bytes of an unknown class (a long or a 64-bit type), an array of them.
enum Look { kLOOK_NONE = 0, kLOOK_TEXT = 1, kLOOK_LONG = 2, kLOOK_GUESS = 4 };

// Per class and field, what to look for in its values, so that the walk decodes no other value:
// a known field says so by its type, a field of an unknown class by its size (variable: a text,
// an array of texts or of 8-byte numbers; 8 bytes: a number), as ValueFormatter::extentOf reads
// them.
std::vector<std::vector<int>> fieldsToLookAt(const ObjectStreamParser& parser,
                                             const ValueFormatter& formatter) {
  std::vector<std::vector<int>> look;
  ObjectStreamParser::Value value;
  for (size_t c = 0; c < parser.classes().size(); ++c) {
    const std::vector<ObjectStreamParser::Field>& fields = parser.classes()[c].fields;
    std::vector<int> row(fields.size(), kLOOK_NONE);
    for (size_t f = 0; f < fields.size(); ++f) {
      value.classIndex = static_cast<int32_t>(c);
      value.fieldIndex = static_cast<int32_t>(f);
      const ValueFormatter::Hint& hint = formatter.hint(value);
      switch (hint.kind) {
        case FieldPlan::kFIELD_PRIMITIVE:
        case FieldPlan::kFIELD_ARRAY:
          if (hint.type == ValueFormatter::kT_STRING) row[f] = kLOOK_TEXT;
          if (hint.type == ValueFormatter::kT_LONG || hint.type == ValueFormatter::kT_ULONG)
            row[f] = kLOOK_LONG;
          break;
        case FieldPlan::kFIELD_OBJECT:
        case FieldPlan::kFIELD_OBJECT_ARRAY: break;
        default:
          row[f] = fields[f].size == 0   ? kLOOK_TEXT | kLOOK_GUESS
                   : fields[f].size == 8 ? kLOOK_GUESS
                                         : kLOOK_NONE;
          break;
      }
    }
    look.push_back(std::move(row));
  }
  return look;
}

// True when the 8-byte numbers of a value (`count` of them from `at`) hold in the original form
// read as `type`: kT_LONG, kT_ULONG, or either (kT_GUESS64, a number of an unknown class).
bool numbersHold(const ObjectStreamParser& parser, size_t at, size_t count,
                 ValueFormatter::Type type) {
  for (size_t i = 0; i < count; ++i, at += 8) {
    const uint64_t number = parser.u64At(at);
    const bool asLong = ObjectStreamFormat::originalHoldsLong(static_cast<long long>(number));
    const bool asUnsigned = ObjectStreamFormat::originalHoldsUnsignedLong(number);
    const bool holds = type == ValueFormatter::kT_LONG    ? asLong
                       : type == ValueFormatter::kT_ULONG ? asUnsigned
                                                          : asLong || asUnsigned;
    if (!holds) return false;
  }
  return true;
}

// True when a value of a wide stream may break a rule of the original form not yet found broken,
// asked of the rules directly where its bytes tell: a text longer than the form holds needs more
// bytes than that, and the 8-byte numbers a long can be are checked one by one. Only such a value
// is decoded (extentOf) for the reason and its text.
bool mayBreakARule(const ObjectStreamParser& parser, const ValueFormatter& formatter,
                   const ObjectStreamParser::Value& value, int look, bool textFound, bool longFound,
                   bool guessFound) {
  if ((look & kLOOK_TEXT) != 0 && !textFound &&
      !ObjectStreamFormat::originalHoldsText(value.length))
    return true;
  if ((look & kLOOK_LONG) != 0 && !longFound) {
    const ValueFormatter::Hint& hint = formatter.hint(value);
    if (hint.kind == FieldPlan::kFIELD_PRIMITIVE) {
      return value.length == 8 && !numbersHold(parser, value.offset, 1, hint.type);
    }
    // An array: a 32-bit count, then its elements.
    if (value.length < 4) return false;
    const size_t count = parser.u32At(value.offset);
    return count <= (value.length - 4) / 8 &&
           !numbersHold(parser, value.offset + 4, count, hint.type);
  }
  if ((look & kLOOK_GUESS) != 0 && !longFound && !guessFound) {
    const int size = parser.classes()[static_cast<size_t>(value.classIndex)]
                         .fields[static_cast<size_t>(value.fieldIndex)]
                         .size;
    if (size == 8) return !numbersHold(parser, value.offset, 1, ValueFormatter::kT_GUESS64);
    // A variable-size value is an array of 8-byte numbers when its count and elements fill it.
    if (value.length < 4) return false;
    const size_t count = parser.u32At(value.offset);
    return count > 0 && count * 8 == value.length - 4 &&
           !numbersHold(parser, value.offset + 4, count, ValueFormatter::kT_GUESS64);
  }
  return false;
}

}  // namespace

std::string thousands(unsigned long long value) {
  std::string digits = std::to_string(value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

WideReasons findWideReasons(ObjectStreamParser& parser, const ValueFormatter& formatter,
                            bool values, const ToolInput* pRelease) {
  WideReasons found;
  std::vector<std::string>& reasons = found.reasons;
  const std::string longText =
      "a text longer than " + thousands(ObjectStreamFormat::kMaxLongText) + " characters: ";
  if (!ObjectStreamFormat::originalHoldsObjects(parser.getDeclaredObjectCount())) {
    reasons.push_back("more than " + thousands(ObjectStreamFormat::kMaxObjects) + " objects (" +
                      thousands(static_cast<unsigned long long>(parser.getDeclaredObjectCount())) +
                      ")");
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
    reasons.push_back(longText + "the meta text " + meta.what + " (" + thousands(meta.length) +
                      " characters)");
  }
  if (!values) return found;

  // The values: the first text too long (unless the meta text is), the first long beyond 32 bits
  // of a known class, else the first 8 bytes of an unknown class that may be one.
  bool textFound = metaTooLong;
  bool longFound = false;
  std::vector<std::string> fromValues;  // in the order the scan meets them
  std::string guessed;
  const std::vector<std::vector<int>> look = fieldsToLookAt(parser, formatter);
  const size_t kReleaseStep = size_t(64) << 20;
  size_t released = 0;  // the pages before this offset are released
  const bool sound = parser.scanObjects([&](size_t r, const ObjectStreamParser::Record& record,
                                            const ObjectStreamParser::Value* value) {
    if (pRelease != nullptr && record.offset - released >= kReleaseStep) {
      pRelease->releasePages(parser.data() + released, record.offset - released);
      released = record.offset;
    }
    for (size_t v = 0; v < record.valueCount; ++v, ++value) {
      const int what =
          look[static_cast<size_t>(value->classIndex)][static_cast<size_t>(value->fieldIndex)];
      if (what == kLOOK_NONE ||
          !mayBreakARule(parser, formatter, *value, what, textFound, longFound, !guessed.empty())) {
        continue;
      }
      const ValueFormatter::Extent extent = formatter.extentOf(*value);
      const std::string& field = parser.classes()[static_cast<size_t>(value->classIndex)]
                                     .fields[static_cast<size_t>(value->fieldIndex)]
                                     .name;
      if (!textFound && !ObjectStreamFormat::originalHoldsText(extent.longestText)) {
        textFound = true;
        fromValues.push_back(longText + "the field " + field + " of object #" + std::to_string(r) +
                             " (" + thousands(extent.longestText) + " characters)");
      }
      if (!longFound && extent.bWideLong && !extent.bLongGuessed) {
        longFound = true;
        fromValues.push_back("a long beyond 32 bits: the field " + field + " of object #" +
                             std::to_string(r) + " (" + extent.wideLong + ")");
      }
      if (guessed.empty() && extent.bWideLong && extent.bLongGuessed) {
        guessed =
            "an 8-byte value beyond 32 bits, a long or a 64-bit type (its class is not known "
            "here): "
            "the field " +
            field + " of object #" + std::to_string(r) + " (" + extent.wideLong + ")";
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
