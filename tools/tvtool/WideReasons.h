// WideReasons.h - why a binary object stream is in the wide form, told from what it holds.
//
// The binary writer chooses the form by the rules of torvane::ObjectStreamFormat
// (originalHoldsObjects, originalHoldsImports, originalHoldsName, originalHoldsText,
// originalHoldsLong, originalHoldsUnsignedLong): it writes the wide form as soon as one does not
// hold. The reasons ask the same rules of what the parser read.
#pragma once

#include "ObjectStreamParser.h"
#include "ToolInput.h"
#include "ValueFormatter.h"

#include <string>
#include <vector>

namespace tvtool {

// 40000 as "40,000".
std::string thousands(unsigned long long value);

struct WideReasons {
  // Each rule of the original form the content breaks, once, with the first place that breaks it.
  std::vector<std::string> reasons;
  // True when the only reason is an 8-byte value of an unknown class (see findWideReasons).
  bool guessOnly = false;
  // True when the object records were read for reasons in their values (asked for, and sound).
  bool valuesRead = false;
};

// Why a stream is in the wide form, from its schema and (when `values`) its object records,
// whose values are scanned one record at a time and not kept (ObjectStreamParser::scanObjects;
// the scan ends once every reason a value can give is found), since the writer changes form at the
// first value that does not fit. No reasons when the content would fit the original form. A
// broken record gives the reasons of the schema alone (valuesRead false). A long is named from the
// classes the program knows; without them 8 bytes beyond 32 bits may be a long or a value of a
// 64-bit type, which the original form holds too: that reason says so, and is given only when no
// known long is found.
// With `pRelease` (the input the parser reads) the pages the walk has passed are released, for a
// command that reads no more of them.
WideReasons findWideReasons(ObjectStreamParser& parser, const ValueFormatter& formatter,
                            bool values, const ToolInput* pRelease = nullptr);

}  // namespace tvtool
