// WideReasons.h - why a binary object stream is in the wide form, told from what it holds.
#pragma once

#include "ObjectStreamParser.h"
#include "ValueFormatter.h"

#include <string>
#include <vector>

namespace tvtool {

// 40000 as "40,000".
std::string thousands(unsigned long long value);

// Why a stream is in the wide form: each limit of the original form its content exceeds, once,
// with the first place that exceeds it, from what the parser read (the object records when
// `objects`: their values are scanned, since the writer changes form at the first value that does
// not fit). Empty when the content would fit the original form. A long is named from the
// classes the program knows; without them 8 bytes beyond 32 bits may be a long or a value of a
// 64-bit type, which the original form holds too: that reason says so, and is given only when no
// known long is found. `pGuessOnly` (optional) receives true when that reason is the only one.
std::vector<std::string> wideReasons(const ObjectStreamParser& parser, const ValueFormatter& formatter,
                                     bool objects, bool* pGuessOnly = nullptr);

}  // namespace tvtool
