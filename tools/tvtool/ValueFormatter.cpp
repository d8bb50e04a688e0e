// ValueFormatter.cpp - field values as text and JSON.
#include "ValueFormatter.h"

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/Object.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/ObjectSystem.h>
#include <torvane/PrimitiveField.h>
#include <torvane/PrimitiveOperatorXML.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tvtool {

namespace {
const size_t kShownBytes = 16;  // bytes of a blob shown in full before "..."
// In text output, arrays and link lists show their first 64 elements followed by "... (count)".
// JSON output always shows every element.
const size_t kShownElements = 64;

// 32 bytes is enough for any long long: at most 19 digits, a sign and the terminator.
std::string number(long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", value);
  return text;
}

// A float or double as the XML format writes it (`text`, of formatFloat or formatDouble); in
// JSON, which has no number for the infinities and not-a-number, those are strings.
std::string real(const char* text, bool finite, bool json) {
  return finite || !json ? std::string(text) : "\"" + std::string(text) + "\"";
}

// The length of the UTF-8 sequence at p (of `left` bytes): 1 to 4 for a well-formed character
// (no overlong form, no surrogate, nothing beyond U+10FFFF), 0 when none starts at p.
size_t sequenceAt(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are refused as lead bytes because they could only start overlong two-byte forms.
  // For example, C3 A9 gives 2, but E0 80 80 gives 0 because its second byte is below A0.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // The range test applies only to the second byte. The third and fourth bytes need only the
  // 10xxxxxx continuation pattern. A sequence cut short by the end of the text gives 0.
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return length;
}

// An empty text counts as valid. Any byte that starts no well-formed sequence makes the whole text
// invalid.
bool isUtf8(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t at = 0; at < text.size();) {
    const size_t length = sequenceAt(p + at, text.size() - at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// Writes two lowercase digits, high nibble first; for example, 0x1F becomes "1f".
void appendHex(std::string& out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// True when a long (`isSigned`) or unsigned long value, as 64 bits, fits the original form: the
// library's own rule (the writer's), asked of the value as each type reads it.
bool fits32(uint64_t value, bool isSigned) {
  return isSigned ? torvane::ObjectStreamFormat::originalHoldsLong(static_cast<int64_t>(value))
                  : torvane::ObjectStreamFormat::originalHoldsUnsignedLong(value);
}
}  // namespace

// Gives the fixed byte width of a scalar type. long and unsigned long take the stream's longWidth,
// so their width depends on the form. 0 marks the variable-length types (texts and images) and
// kT_NONE, which _scalar handles separately.
size_t ValueFormatter::_size(Type type) const {
  switch (type) {
    case kT_S8:
    case kT_U8:
    case kT_BOOL:
      return 1;
    case kT_S16:
    case kT_U16:
      return 2;
    case kT_S32:
    case kT_U32:
    case kT_FLOAT:
      return 4;
    case kT_LONG:
    case kT_ULONG:
      return _parser.longWidth();
    case kT_S64:
    case kT_U64:
    case kT_F64:
    case kT_GUESS64:
      return 8;
    default:
      return 0;
  }
}

// Compares only the part after the last ':' on both sides, so "torvane::String" and "String" both
// give kT_STRING. A null or unlisted name gives kT_NONE.
ValueFormatter::Type ValueFormatter::typeOf(const char* name) {
  using torvane::PrimitiveTypeTraits;
  // A function-local static, built once on the first call from the library's own type names.
  static const struct {
    const char* name;
    Type type;
  } kTypes[] = {{PrimitiveTypeTraits<signed char>::name(), kT_S8},
                {PrimitiveTypeTraits<unsigned char>::name(), kT_U8},
                {PrimitiveTypeTraits<bool>::name(), kT_BOOL},
                {PrimitiveTypeTraits<short>::name(), kT_S16},
                {PrimitiveTypeTraits<unsigned short>::name(), kT_U16},
                {PrimitiveTypeTraits<int>::name(), kT_S32},
                {PrimitiveTypeTraits<long>::name(), kT_LONG},
                {PrimitiveTypeTraits<unsigned int>::name(), kT_U32},
                {PrimitiveTypeTraits<unsigned long>::name(), kT_ULONG},
                {PrimitiveTypeTraits<float>::name(), kT_FLOAT},
                {PrimitiveTypeTraits<long long>::name(), kT_S64},
                {PrimitiveTypeTraits<unsigned long long>::name(), kT_U64},
                {PrimitiveTypeTraits<double>::name(), kT_F64},
                {PrimitiveTypeTraits<torvane::String>::name(), kT_STRING},
                {PrimitiveTypeTraits<torvane::Image>::name(), kT_IMAGE}};
  if (name == nullptr) return kT_NONE;
  // Descriptors keep the part of a type name after its last ':' ("torvane::String" is "String").
  const char* colon = std::strrchr(name, ':');
  const char* bare = colon != nullptr ? colon + 1 : name;
  for (const auto& entry : kTypes) {
    const char* entryColon = std::strrchr(entry.name, ':');
    if (std::strcmp(bare, entryColon != nullptr ? entryColon + 1 : entry.name) == 0) {
      return entry.type;
    }
  }
  return kT_NONE;
}

// Walks each class of the stream's schema and looks up the program's class of the same name.
// `_known` and `_hints` both follow the order of parser.classes(), so a value's classIndex indexes
// both. A field of an unknown class, or one whose plan entry is missing or differs in size, keeps
// a default hint, and its value is later read by its size.
ValueFormatter::ValueFormatter(const ObjectStreamParser& parser) : _parser(parser) {
  const torvane::ObjectSystem* pSystem = torvane::Object::getObjectSystem();
  for (const ObjectStreamParser::Class& entry : parser.classes()) {
    std::vector<Hint> hints(entry.fields.size());
    const torvane::ClassObject* pClass = pSystem != nullptr ? pSystem->getClassByName(entry.name.c_str()) : nullptr;
    _known.push_back(pClass != nullptr);
    if (pClass != nullptr) ++_nKnownClasses;
    for (size_t f = 0; pClass != nullptr && f < entry.fields.size(); ++f) {
      const torvane::FieldPlan::Entry* pEntry =
          pClass->getFieldPlan().find(pClass->getFieldByName(entry.fields[f].name.c_str()));
      if (pEntry == nullptr) continue;
      const Type type = pEntry->kind == torvane::FieldPlan::kFIELD_PRIMITIVE ? typeOf(pEntry->pField->getTypeName()) : kT_NONE;
      // The storage size this program writes in the stream's form: the wide form widens links
      // and long values.
      int storage = static_cast<int>(pEntry->storageSize);
      // In the wide form, a link is stored with the stream's idWidth, and long values with its
      // longWidth, so the program's plan size is adjusted before the two sizes are compared.
      if (parser.isWide() && pEntry->kind == torvane::FieldPlan::kFIELD_OBJECT) storage = static_cast<int>(parser.idWidth());
      if (type == kT_LONG || type == kT_ULONG) storage = static_cast<int>(parser.longWidth());
      // A size that still differs means the stream's layout of this field is not the program's,
      // and a hint would decode it wrongly.
      if (storage != entry.fields[f].size) continue;
      Hint& hint = hints[f];
      hint.kind = pEntry->kind;
      hint.strong = pEntry->bCountedLink;
      if (pEntry->kind == torvane::FieldPlan::kFIELD_PRIMITIVE) hint.type = type;
      if (pEntry->kind == torvane::FieldPlan::kFIELD_ARRAY) {
        hint.type = typeOf(pEntry->pArray->getArgTypeName());
      }
    }
    _hints.push_back(std::move(hints));
  }
}

// A fieldIndex beyond the class's hints gives the shared empty hint `_none`. classIndex is used as
// it stands.
const ValueFormatter::Hint& ValueFormatter::hint(const ObjectStreamParser::Value& value) const {
  const std::vector<Hint>& hints = _hints[static_cast<size_t>(value.classIndex)];
  return static_cast<size_t>(value.fieldIndex) < hints.size() ? hints[static_cast<size_t>(value.fieldIndex)] : _none;
}

std::string ValueFormatter::jsonString(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = p[at];
    const size_t length = sequenceAt(p + at, text.size() - at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not part of valid UTF-8
      ++at;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          appendHex(out, c);
        } else {
          out.append(text, at, length);
        }
    }
    at += length;
  }
  return out + "\"";
}

// Unlike jsonString, this loses no byte. A text that is not valid UTF-8 becomes an object holding
// all of its bytes in hex; for example, "a\xFF" gives {"invalidUtf8":"61ff"}.
std::string ValueFormatter::jsonText(const std::string& text) {
  if (isUtf8(text)) return jsonString(text);
  std::string out = "{\"invalidUtf8\":\"";
  for (unsigned char c : text) appendHex(out, c);
  return out + "\"}";
}

std::string ValueFormatter::quotedText(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = p[at];
    size_t length = sequenceAt(p + at, text.size() - at);
    // C0 controls, DEL and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F).
    const bool control =
        length == 1 ? c < 0x20 || c == 0x7F : length == 2 && c == 0xC2 && p[at + 1] < 0xA0;
    if (length == 0 || control) {
      // Byte by byte: \xNN always stands for one byte of the text.
      if (length == 0) length = 1;
      for (size_t i = at; i < at + length; ++i) {
        if (p[i] == '\n') {
          out += "\\n";
        } else if (p[i] == '\r') {
          out += "\\r";
        } else if (p[i] == '\t') {
          out += "\\t";
        } else {
          out += "\\x";
          appendHex(out, p[i]);
        }
      }
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

// Counts characters as the bytes that start one. A text over maxChars keeps maxChars - 3
// characters plus "...", so the result is exactly maxChars characters. For example, "abcdefg"
// clipped to 5 gives "ab...". With maxChars of 3 or less, the result is "..." alone.
std::string ValueFormatter::clipText(const std::string& text, size_t maxChars) {
  // A character starts at every byte that is no continuation byte (10xxxxxx).
  auto starts = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80; };
  size_t chars = 0;
  for (size_t at = 0; at < text.size(); ++at) chars += starts(at) ? 1 : 0;
  if (chars <= maxChars) return text;
  const size_t keep = maxChars > 3 ? maxChars - 3 : 0;
  size_t at = 0;
  for (size_t kept = 0; at < text.size(); ++at) {
    // Stops at the first byte of the character after the kept ones, so a multi-byte character is
    // never split.
    if (starts(at) && kept++ == keep) break;
  }
  return text.substr(0, at) + "...";
}

// At most 16 bytes are shown in hex, then "...". JSON still reports the full length. For example,
// bytes 01 02 03 give "<3 bytes 010203>", and no bytes give "<0 bytes>".
std::string ValueFormatter::_bytes(const unsigned char* p, size_t n, bool json) const {
  std::string hex;
  for (size_t i = 0; i < n && i < kShownBytes; ++i) {
    char two[4];
    std::snprintf(two, sizeof two, "%02x", p[i]);
    hex += two;
  }
  if (n > kShownBytes) hex += "...";
  if (json) return "{\"bytes\":" + number(static_cast<long long>(n)) + ",\"hex\":\"" + hex + "\"}";
  return "<" + number(static_cast<long long>(n)) + " bytes" + (n > 0 ? " " + hex : std::string()) + ">";
}

// 0 is the null link. Ids from kFirstObjectId up to kFirstObjectId plus the declared count,
// exclusive, are objects. A negative id names import -1 - id, so -1 is import 0. Any other
// positive id is bad.
bool ValueFormatter::isBadId(int id) const {
  if (id == 0) return false;
  if (id >= torvane::ObjectStreamFormat::kFirstObjectId) {
    return static_cast<long long>(id) >=
           static_cast<long long>(torvane::ObjectStreamFormat::kFirstObjectId) + _parser.getDeclaredObjectCount();
  }
  // Widened to long long, so that -1 - id cannot overflow for the most negative int.
  if (id < 0) return -1 - static_cast<long long>(id) >= static_cast<long long>(_parser.imports().size());
  return true;
}

std::string ValueFormatter::formatId(int id, bool json) const {
  if (id == 0) return json ? "null" : "null";
  if (isBadId(id)) return json ? "{\"badId\":" + number(id) + "}" : "bad id " + number(id);
  if (id > 0) {
    // Objects are shown by their index in the stream, so the object with id kFirstObjectId is #0.
    const int index = id - torvane::ObjectStreamFormat::kFirstObjectId;
    return json ? "{\"object\":" + number(index) + "}" : "#" + number(index);
  }
  const std::string& symbol = _parser.imports()[static_cast<size_t>(-1 - id)];
  return json ? "{\"import\":" + jsonText(symbol) + "}" : "import " + quotedText(symbol);
}

// Decodes one value of `type` at p, with `left` bytes available, and sets `used` to the bytes it
// took. Numbers are read through the parser's accessors at p's offset in the stream. It returns
// false when the value does not fit in `left` or the type has no decoding; `out` is then left
// unchanged.
bool ValueFormatter::_scalar(Type type, const unsigned char* p, size_t left, size_t& used, bool json,
                             std::string& out) const {
  const size_t size = _size(type);
  const size_t offset = static_cast<size_t>(p - _parser.data());
  if (size > 0) {
    if (left < size) return false;
    used = size;
    char text[48];
    char* const end = text + sizeof text;
    // 8-byte values are read whole. kT_F64 is read as a double, kT_U64 and kT_ULONG as unsigned,
    // and the rest, kT_GUESS64 included, as signed. For example, all bits set give "-1" for a
    // guess and "18446744073709551615" for kT_U64.
    if (size == 8) {  // a 64-bit type, a long of the wide form or a guess: all 64 bits
      const uint64_t wide = _parser.u64At(offset);
      if (type == kT_F64) {
        double value = 0;
        std::memcpy(&value, &wide, sizeof value);
        char digits[64];
        torvane::PrimitiveOperatorXML::formatDouble(value, digits);
        out = real(digits, std::isfinite(value), json);
        return true;
      }
      out.assign(text, type == kT_ULONG || type == kT_U64
                           ? std::to_chars(text, end, wide).ptr
                           : std::to_chars(text, end, static_cast<int64_t>(wide)).ptr);
      return true;
    }
    // Only a single byte is read directly. Wider words go through the parser, and every unsigned
    // type of 4 bytes or less falls to the default branch.
    const uint32_t word = size == 1 ? p[0] : size == 2 ? _parser.u16At(offset) : _parser.u32At(offset);
    switch (type) {
      case kT_S8:
        out.assign(text, std::to_chars(text, end, static_cast<signed char>(word)).ptr);
        return true;
      case kT_S16:
        out.assign(text, std::to_chars(text, end, static_cast<int16_t>(word)).ptr);
        return true;
      case kT_S32:
      // For example, the word 0xFFFFFFFF gives -1 as kT_LONG and 4294967295 as kT_ULONG, which
      // takes the default branch.
      case kT_LONG:  // the original form: sign-extended
        out.assign(text, std::to_chars(text, end, static_cast<int32_t>(word)).ptr);
        return true;
      case kT_BOOL:
        out = word != 0 ? "true" : "false";
        return true;
      case kT_FLOAT: {
        float value = 0;
        std::memcpy(&value, &word, sizeof value);
        char digits[64];
        torvane::PrimitiveOperatorXML::formatFloat(value, digits);
        out = real(digits, std::isfinite(value), json);
        return true;
      }
      default:
        out.assign(text, std::to_chars(text, end, word).ptr);
        return true;
    }
  }
  // A text is a signed count of textCountWidth bytes, then `count` bytes that include a
  // terminating zero. For example, count 3 followed by 'h' 'i' 0 gives "hi" with `used` set to
  // width + 3. A count of 0 is the empty text with no terminator.
  if (type == kT_STRING) {
    const size_t width = _parser.textCountWidth();
    if (left < width) return false;
    const long long count = width == 4 ? static_cast<int32_t>(_parser.u32At(offset))
                                       : static_cast<int16_t>(_parser.u16At(offset));
    if (count < 0 || static_cast<unsigned long long>(count) > left - width) return false;
    // The last counted byte must be the terminator; otherwise the value is not taken as a text.
    if (count > 0 && p[width - 1 + static_cast<size_t>(count)] != 0) return false;
    used = width + static_cast<size_t>(count);
    const std::string text(reinterpret_cast<const char*>(p + width), count > 0 ? static_cast<size_t>(count - 1) : 0);
    out = json ? jsonText(text) : quotedText(text);
    return true;
  }
  // An image is a 32-bit byte count followed by the raw bytes, which are shown as _bytes shows a
  // blob.
  if (type == kT_IMAGE) {
    if (left < 4) return false;
    const uint32_t count = _parser.u32At(offset);
    if (count > left - 4) return false;
    used = 4 + count;
    out = _bytes(p + 4, count, json);
    return true;
  }
  return false;
}

// Reads a field that has no hint by its stored size: 1 byte as unsigned, 2 and 4 bytes as signed,
// and 8 bytes as a 64-bit guess. Any other fixed size is shown as bytes. A variable-size value is
// tried as a single text, then as an array of texts, then as an array of numbers, and otherwise
// falls back to bytes.
std::string ValueFormatter::_bySize(const ObjectStreamParser::Value& value, bool json) const {
  const unsigned char* p = _parser.data() + value.offset;
  const ObjectStreamParser::Field& field =
      _parser.classes()[static_cast<size_t>(value.classIndex)].fields[static_cast<size_t>(value.fieldIndex)];
  std::string out;
  size_t used = 0;
  if (field.size == 1 || field.size == 2 || field.size == 4 || field.size == 8) {
    _scalar(field.size == 1 ? kT_U8 : field.size == 2 ? kT_S16 : field.size == 4 ? kT_S32 : kT_GUESS64, p,
            value.length, used, json, out);
    return out;
  }
  if (field.size != 0) return _bytes(p, value.length, json);
  // Taken only when the text fills the value exactly, so an array that happens to start like a
  // text is not misread.
  if (_scalar(kT_STRING, p, value.length, used, json, out) && used == value.length) return out;
  // An array: a 32-bit count, then elements that fill the value exactly. Texts are tried first;
  // otherwise the element width follows from count and length (numbers of that width).
  if (value.length >= 4) {
    const uint32_t count = _parser.u32At(value.offset);
    const size_t rest = value.length - 4;
    // Each text needs at least its count field, so a count above rest / width cannot be texts.
    // This also keeps a huge count out of the loop.
    if (count > 0 && count <= rest / _parser.textCountWidth()) {
      size_t at = 4;
      std::string list = "[";
      uint32_t i = 0;
      for (; i < count; ++i) {
        std::string element;
        if (!_scalar(kT_STRING, p + at, value.length - at, used, json, element)) break;
        at += used;
        if (i > 0) list += ", ";
        list += element;
      }
      // The texts are used only when all of them decoded and they end exactly at the value's end.
      // Otherwise the numeric reading below is tried.
      if (i == count && at == value.length) return list + "]";
    }
    // The element width follows from rest / count, with 8 tested first. For example, count 3 with
    // rest 12 gives kT_S32, and with rest 24 gives a guess. Count 2 with rest 16 gives a guess,
    // not 4-byte numbers. Count 0 is an empty list only when nothing follows.
    const Type type = count == 0 ? (rest == 0 ? kT_U8 : kT_NONE)
                      : rest == size_t(count) * 8 ? kT_GUESS64
                      : rest == size_t(count) * 4 ? kT_S32
                      : rest == size_t(count) * 2 ? kT_S16
                      : rest == size_t(count) ? kT_U8
                                              : kT_NONE;
    if (type != kT_NONE) {
      std::string list = "[";
      size_t at = 4;
      for (uint32_t i = 0; i < count; ++i) {
        std::string element;
        _scalar(type, p + at, value.length - at, used, json, element);
        at += used;
        // Text output keeps separators up to index 64. At index 64 it writes "... (count)" in
        // place of the element, so 100 elements show the first 64 followed by ", ... (100)".
        if (i > 0 && (json || i <= kShownElements)) list += ", ";
        if (json || i < kShownElements) list += element;
        if (!json && i == kShownElements) list += "... (" + number(count) + ")";
      }
      return list + "]";
    }
  }
  return _bytes(p, value.length, json);
}

// Fills `ids` from a link or a link array. A value of any other kind gives true with `ids` empty.
// It returns false when the length does not match the layout.
bool ValueFormatter::links(const ObjectStreamParser::Value& value, std::vector<int>& ids) const {
  ids.clear();
  const Hint& h = hint(value);
  const size_t width = _parser.idWidth();
  auto idAt = [&](size_t offset) {
    return width == 4 ? static_cast<int>(static_cast<int32_t>(_parser.u32At(offset)))
                      : static_cast<int>(static_cast<int16_t>(_parser.u16At(offset)));
  };
  if (h.kind == torvane::FieldPlan::kFIELD_OBJECT) {
    if (value.length != width) return false;
    ids.push_back(idAt(value.offset));
    return true;
  }
  if (h.kind != torvane::FieldPlan::kFIELD_OBJECT_ARRAY) return true;
  if (value.length < 4) return false;
  const uint32_t count = _parser.u32At(value.offset);
  // The division bounds `count` before the exact-length test and before reserve. For example, with
  // idWidth 2 and count 3, the length must be exactly 4 + 6 = 10.
  if (count > (value.length - 4) / width || 4 + size_t(count) * width != value.length) return false;
  ids.reserve(count);
  for (uint32_t i = 0; i < count; ++i) ids.push_back(idAt(value.offset + 4 + width * i));
  return true;
}

// Chooses the decoding by the field's hint. A known kind that fails, or that does not take exactly
// value.length bytes, falls back to raw bytes after the switch. A field with no hint is read by
// _bySize.
std::string ValueFormatter::format(const ObjectStreamParser::Value& value, bool json) const {
  const Hint& h = hint(value);
  const unsigned char* p = _parser.data() + value.offset;
  std::string out;
  size_t used = 0;
  switch (h.kind) {
    case torvane::FieldPlan::kFIELD_PRIMITIVE:
      if (_scalar(h.type, p, value.length, used, json, out) && used == value.length) return out;
      break;
    case torvane::FieldPlan::kFIELD_OBJECT:
    case torvane::FieldPlan::kFIELD_OBJECT_ARRAY: {
      std::vector<int> ids;
      if (!links(value, ids)) break;
      if (h.kind == torvane::FieldPlan::kFIELD_OBJECT) return formatId(ids[0], json);
      out = "[";
      for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ", ";
        // In text output, a long link list stops at the 65th link with "... (total)". JSON lists
        // every link.
        if (i == kShownElements && !json) {
          out += "... (" + number(static_cast<long long>(ids.size())) + ")";
          break;
        }
        out += formatId(ids[i], json);
      }
      return out + "]";
    }
    case torvane::FieldPlan::kFIELD_ARRAY: {
      if (value.length < 4) break;
      const uint32_t count = _parser.u32At(value.offset);
      // The same check as the default branch: a count larger than the remaining bytes cannot fit,
      // whatever the element type.
      if (count > value.length - 4) break;  // every element takes at least one byte
      size_t at = 4;
      out = "[";
      bool good = true;
      for (uint32_t i = 0; i < count && good; ++i) {
        std::string element;
        good = _scalar(h.type, p + at, value.length - at, used, json, element);
        at += used;
        if (i > 0 && (json || i <= kShownElements)) out += ", ";
        if (json || i < kShownElements) out += element;
        if (!json && i == kShownElements) out += "... (" + number(count) + ")";
      }
      // The array is taken only when every element decoded and the elements filled the value
      // exactly. Otherwise it is shown as raw bytes.
      if (good && at == value.length) return out + "]";
      break;
    }
    default:
      return _bySize(value, json);
  }
  return _bytes(p, value.length, json);
}

// Measures what a value needs beyond the original form: its longest text and the first long value
// that the original form cannot hold. Fields are decoded as format decodes them, and a value that
// does not decode contributes an empty Extent.
ValueFormatter::Extent ValueFormatter::extentOf(const ObjectStreamParser::Value& value) const {
  const Hint& h = hint(value);
  const unsigned char* p = _parser.data() + value.offset;
  const size_t width = _parser.textCountWidth();
  // Decodes the elements of `type` from `at` to the value's end (`count` of them after a 32-bit
  // count when `array`, else exactly one), noting texts and long values into `extent`; false
  // when they do not fill the value exactly.
  auto walk = [&](Type type, bool array, Extent& extent) {
    size_t at = 0;
    uint32_t count = 1;
    if (array) {
      if (value.length < 4) return false;
      count = _parser.u32At(value.offset);
      if (count > value.length - 4) return false;  // every element takes at least one byte
      at = 4;
    }
    for (uint32_t i = 0; i < count; ++i) {
      std::string text;
      size_t used = 0;
      if (!_scalar(type, p + at, value.length - at, used, false, text)) return false;
      // The text's length without its count and terminator. For example, with width 2, "hi" takes
      // 5 bytes and gives 3.
      if (type == kT_STRING && used > width) extent.longestText = std::max(extent.longestText, used - width - 1);
      // A long or unsigned long of the wide form, or 8 bytes that may be one; never a value of
      // the 64-bit types, which either form holds whole.
      const bool mayBeLong = type == kT_LONG || type == kT_ULONG || (type == kT_GUESS64 && _parser.isWide());
      // Only the first value that is too wide is recorded. Once bWideLong is set, later longs in
      // the same value are not checked.
      if (used == 8 && mayBeLong && !extent.bWideLong) {
        const uint64_t number = _parser.u64At(value.offset + at);
        // A guessed 8-byte value counts as fitting when either its signed or its unsigned reading
        // fits. A typed long is tested only in its own signedness.
        const bool fits = type == kT_GUESS64 ? fits32(number, true) || fits32(number, false)
                                             : fits32(number, type == kT_LONG);
        if (!fits) {
          extent.bWideLong = true;
          extent.bLongGuessed = type == kT_GUESS64;
          extent.wideLong = text;
        }
      }
      at += used;
    }
    return at == value.length;
  };
  Extent extent;
  switch (h.kind) {
    case torvane::FieldPlan::kFIELD_PRIMITIVE:
      // A value that does not decode exactly is reset, so partial findings from it are not
      // reported.
      if (!walk(h.type, false, extent)) extent = Extent();
      return extent;
    case torvane::FieldPlan::kFIELD_ARRAY:
      if (!walk(h.type, true, extent)) extent = Extent();
      return extent;
    case torvane::FieldPlan::kFIELD_OBJECT:
    case torvane::FieldPlan::kFIELD_OBJECT_ARRAY:
      // Links carry no texts and no long values, so they need nothing beyond the form.
      return extent;
    default:
      break;
  }
  // A value of an unknown class, read by its shape as _bySize shows it.
  const int size = _parser.classes()[static_cast<size_t>(value.classIndex)].fields[static_cast<size_t>(value.fieldIndex)].size;
  // A value of an unknown class is read in the same order that _bySize tries. Fixed sizes other
  // than 8 carry neither a text nor a long.
  if (size == 8) {
    if (!walk(kT_GUESS64, false, extent)) extent = Extent();
    return extent;
  }
  if (size != 0) return extent;
  if (walk(kT_STRING, false, extent)) return extent;
  extent = Extent();
  if (walk(kT_STRING, true, extent)) return extent;
  extent = Extent();
  // Among numeric arrays, only 8-byte elements are walked, since narrower ones can hold neither a
  // text nor a wide long.
  if (value.length >= 4 && size_t(_parser.u32At(value.offset)) * 8 == value.length - 4 &&
      walk(kT_GUESS64, true, extent)) {
    return extent;
  }
  return Extent();
}

}  // namespace tvtool
