// WideReasons.cpp - the reasons for the wide form, from the parsed stream.
#include "WideReasons.h"

#include <torvane/ObjectStreamFormat.h>

namespace tvtool {

namespace {

// A name as info quotes it: at most 40 characters, then "...".
std::string quoted(const std::string& text) {
  return "\"" + (text.size() > 40 ? text.substr(0, 40) + "..." : text) + "\"";
}

}  // namespace

std::string thousands(unsigned long long value) {
  std::string digits = std::to_string(value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::vector<std::string> wideReasons(const ObjectStreamParser& parser, const ValueFormatter& formatter,
                                     bool objects, bool* pGuessOnly) {
  using torvane::ObjectStreamFormat;
  std::vector<std::string> reasons;
  const std::string longText = "a text longer than " + thousands(ObjectStreamFormat::kMaxLongText) + " characters: ";
  if (parser.getDeclaredObjectCount() > ObjectStreamFormat::kMaxObjects) {
    reasons.push_back("more than " + thousands(ObjectStreamFormat::kMaxObjects) + " objects (" +
                      thousands(static_cast<unsigned long long>(parser.getDeclaredObjectCount())) + ")");
  }
  if (parser.imports().size() > static_cast<size_t>(ObjectStreamFormat::kMaxImports)) {
    reasons.push_back("more than " + thousands(ObjectStreamFormat::kMaxImports) + " imports (" +
                      thousands(parser.imports().size()) + ")");
  }
  const ObjectStreamParser::Text& name = parser.longestName();
  if (name.length > static_cast<size_t>(ObjectStreamFormat::kMaxShortText)) {
    reasons.push_back("a name longer than " + std::to_string(ObjectStreamFormat::kMaxShortText) +
                      " characters: the " + name.what + " " + quoted(name.name) + " (" +
                      thousands(name.length) + " characters)");
  }
  const ObjectStreamParser::Text& meta = parser.longestMeta();
  bool textFound = meta.length > static_cast<size_t>(ObjectStreamFormat::kMaxLongText);
  if (textFound) {
    reasons.push_back(longText + "the meta text " + meta.what + " (" + thousands(meta.length) + " characters)");
  }
  bool longFound = false;
  std::string guessed;  // the first 8 bytes of an unknown class that may be a long beyond 32 bits
  for (size_t r = 0; objects && r < parser.records().size() && !(textFound && longFound); ++r) {
    const ObjectStreamParser::Record& record = parser.records()[r];
    for (size_t v = 0; v < record.valueCount; ++v) {
      const ObjectStreamParser::Value& value = parser.values()[record.firstValue + v];
      const ValueFormatter::Extent extent = formatter.extentOf(value);
      const std::string& field =
          parser.classes()[static_cast<size_t>(value.classIndex)].fields[static_cast<size_t>(value.fieldIndex)].name;
      const std::string where = "the field " + field + " of object #" + std::to_string(r);
      if (!textFound && extent.longestText > static_cast<size_t>(ObjectStreamFormat::kMaxLongText)) {
        textFound = true;
        reasons.push_back(longText + where + " (" + thousands(extent.longestText) + " characters)");
      }
      if (!longFound && extent.bWideLong && !extent.bLongGuessed) {
        longFound = true;
        reasons.push_back("a long beyond 32 bits: " + where + " (" + extent.wideLong + ")");
      }
      if (guessed.empty() && extent.bWideLong && extent.bLongGuessed) {
        guessed = "an 8-byte value beyond 32 bits, a long or a 64-bit type (its class is not known here): " +
                  where + " (" + extent.wideLong + ")";
      }
    }
  }
  if (!longFound && !guessed.empty()) reasons.push_back(guessed);
  if (pGuessOnly != nullptr) *pGuessOnly = reasons.size() == 1 && !longFound && !guessed.empty();
  return reasons;
}

}  // namespace tvtool
