// ValueFormatter.cpp - field values as text and JSON.
#include "ValueFormatter.h"

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/ObjectSystem.h>
#include <torvane/PrimitiveFieldAbstract.h>

#include <cstdio>
#include <cstring>

namespace tvtool {

namespace {
const size_t kShownBytes = 16;  // bytes of a blob shown in full before "..."
const size_t kShownElements = 64;

// Storage size of one fixed-size element; 0 for the variable ones.
size_t elementSize(const std::string& type) {
  if (type == "s8" || type == "u8" || type == "bool") return 1;
  if (type == "s16" || type == "u16") return 2;
  if (type == "s32" || type == "u32" || type == "signed long" || type == "unsigned long" || type == "float") return 4;
  return 0;
}

std::string number(long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", value);
  return text;
}
}  // namespace

ValueFormatter::ValueFormatter(const ObjectStreamParser& parser) : _parser(parser) {
  const torvane::ObjectSystem* pSystem = torvane::Object::getObjectSystem();
  for (const ObjectStreamParser::Class& entry : parser.classes()) {
    std::vector<Hint> hints(entry.fields.size());
    const torvane::ClassObject* pClass = pSystem != nullptr ? pSystem->getClassByName(entry.name.c_str()) : nullptr;
    _known.push_back(pClass != nullptr);
    if (pClass != nullptr) ++_nKnownClasses;
    for (size_t f = 0; pClass != nullptr && f < entry.fields.size(); ++f) {
      torvane::FieldObject* pField = pClass->getFieldByName(entry.fields[f].name.c_str());
      if (pField == nullptr || static_cast<int>(pField->getStorageSize()) != entry.fields[f].size) continue;
      Hint& hint = hints[f];
      if (torvane::PrimitiveFieldAbstract::dynamicCast(pField) != nullptr) {
        hint.kind = kPRIMITIVE;
        hint.type = pField->getTypeName() != nullptr ? pField->getTypeName() : "";
      } else if (const auto* pLink = torvane::ObjectFieldAbstract::dynamicCast(pField)) {
        hint.kind = kLINK;
        hint.strong = pLink->isStrongLink();
      } else if (const auto* pArray = torvane::ArrayFieldAbstract::dynamicCast(pField)) {
        hint.kind = kARRAY;
        hint.type = pArray->getArgTypeName() != nullptr ? pArray->getArgTypeName() : "";
      } else if (const auto* pLinks = torvane::ObjectArrayFieldAbstract::dynamicCast(pField)) {
        hint.kind = kLINK_ARRAY;
        hint.strong = pLinks->isStrongLink();
      }
    }
    _hints.push_back(std::move(hints));
  }
}

const ValueFormatter::Hint& ValueFormatter::hint(const ObjectStreamParser::Value& value) const {
  const std::vector<Hint>& hints = _hints[static_cast<size_t>(value.classIndex)];
  return static_cast<size_t>(value.fieldIndex) < hints.size() ? hints[static_cast<size_t>(value.fieldIndex)] : _none;
}

std::string ValueFormatter::jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;  // bytes beyond ASCII are shown one by one: the format stores no encoding
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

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

bool ValueFormatter::isBadId(int id) const {
  if (id == 0) return false;
  if (id >= ObjectStreamParser::kFirstObjectId) {
    return id >= ObjectStreamParser::kFirstObjectId + _parser.getDeclaredObjectCount();
  }
  if (id < 0) return -1 - id >= static_cast<int>(_parser.imports().size());
  return true;
}

std::string ValueFormatter::formatId(int id, bool json) const {
  if (id == 0) return json ? "null" : "null";
  if (isBadId(id)) return json ? "{\"badId\":" + number(id) + "}" : "bad id " + number(id);
  if (id > 0) {
    const int index = id - ObjectStreamParser::kFirstObjectId;
    return json ? "{\"object\":" + number(index) + "}" : "#" + number(index);
  }
  const std::string& symbol = _parser.imports()[static_cast<size_t>(-1 - id)];
  return json ? "{\"import\":" + jsonString(symbol) + "}" : "import " + jsonString(symbol);
}

bool ValueFormatter::_scalar(const std::string& type, const unsigned char* p, size_t left, size_t& used, bool json,
                             std::string& out) const {
  const size_t size = elementSize(type);
  if (size > 0) {
    if (left < size) return false;
    used = size;
    const uint32_t word = size == 1 ? p[0] : size == 2 ? _parser.u16At(static_cast<size_t>(p - _parser.data()))
                                                       : _parser.u32At(static_cast<size_t>(p - _parser.data()));
    char text[48];
    if (type == "s8") {
      std::snprintf(text, sizeof text, "%d", static_cast<signed char>(word));
    } else if (type == "s16") {
      std::snprintf(text, sizeof text, "%d", static_cast<int16_t>(word));
    } else if (type == "s32" || type == "signed long") {
      std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(word));
    } else if (type == "bool") {
      std::snprintf(text, sizeof text, "%s", word != 0 ? "true" : "false");
    } else if (type == "float") {
      float value = 0;
      std::memcpy(&value, &word, sizeof value);
      if (value != value || value - value != 0) {  // NaN and infinities have no JSON number
        std::snprintf(text, sizeof text, json ? "\"%g\"" : "%g", static_cast<double>(value));
      } else {
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
      }
    } else {
      std::snprintf(text, sizeof text, "%u", word);
    }
    out = text;
    return true;
  }
  const size_t offset = static_cast<size_t>(p - _parser.data());
  if (type == "torvane::String") {
    if (left < 2) return false;
    const int count = static_cast<int16_t>(_parser.u16At(offset));
    if (count < 0 || static_cast<size_t>(count) > left - 2) return false;
    if (count > 0 && p[1 + count] != 0) return false;
    used = 2 + static_cast<size_t>(count);
    const std::string text(reinterpret_cast<const char*>(p + 2), count > 0 ? static_cast<size_t>(count - 1) : 0);
    out = jsonString(text);
    return true;
  }
  if (type == "torvane::Image") {
    if (left < 4) return false;
    const uint32_t count = _parser.u32At(offset);
    if (count > left - 4) return false;
    used = 4 + count;
    out = _bytes(p + 4, count, json);
    return true;
  }
  return false;
}

std::string ValueFormatter::_bySize(const ObjectStreamParser::Value& value, bool json) const {
  const unsigned char* p = _parser.data() + value.offset;
  const ObjectStreamParser::Field& field =
      _parser.classes()[static_cast<size_t>(value.classIndex)].fields[static_cast<size_t>(value.fieldIndex)];
  std::string out;
  size_t used = 0;
  if (field.size == 1 || field.size == 2 || field.size == 4) {
    _scalar(field.size == 1 ? "u8" : field.size == 2 ? "s16" : "s32", p, value.length, used, json, out);
    return out;
  }
  if (field.size != 0) return _bytes(p, value.length, json);
  if (_scalar("torvane::String", p, value.length, used, json, out) && used == value.length) return out;
  // An array: a 32-bit count, then elements that fill the value exactly. Texts are tried first;
  // otherwise the element width follows from count and length (numbers of that width).
  if (value.length >= 4) {
    const uint32_t count = _parser.u32At(value.offset);
    const size_t rest = value.length - 4;
    if (count > 0 && count <= rest / 2) {
      size_t at = 4;
      std::string list = "[";
      uint32_t i = 0;
      for (; i < count; ++i) {
        std::string element;
        if (!_scalar("torvane::String", p + at, value.length - at, used, json, element)) break;
        at += used;
        if (i > 0) list += ", ";
        list += element;
      }
      if (i == count && at == value.length) return list + "]";
    }
    const char* type = count == 0 ? (rest == 0 ? "u8" : nullptr)
                       : rest == size_t(count) * 4 ? "s32"
                       : rest == size_t(count) * 2 ? "s16"
                       : rest == size_t(count) ? "u8"
                                               : nullptr;
    if (type != nullptr) {
      std::string list = "[";
      size_t at = 4;
      for (uint32_t i = 0; i < count; ++i) {
        std::string element;
        _scalar(type, p + at, value.length - at, used, json, element);
        at += used;
        if (i > 0 && (json || i <= kShownElements)) list += ", ";
        if (json || i < kShownElements) list += element;
        if (!json && i == kShownElements) list += "... (" + number(count) + ")";
      }
      return list + "]";
    }
  }
  return _bytes(p, value.length, json);
}

bool ValueFormatter::links(const ObjectStreamParser::Value& value, std::vector<int>& ids) const {
  ids.clear();
  const Hint& h = hint(value);
  if (h.kind == kLINK) {
    if (value.length != 2) return false;
    ids.push_back(static_cast<int16_t>(_parser.u16At(value.offset)));
    return true;
  }
  if (h.kind != kLINK_ARRAY) return true;
  if (value.length < 4) return false;
  const uint32_t count = _parser.u32At(value.offset);
  if (count > (value.length - 4) / 2 || 4 + size_t(count) * 2 != value.length) return false;
  for (uint32_t i = 0; i < count; ++i) ids.push_back(static_cast<int16_t>(_parser.u16At(value.offset + 4 + 2 * i)));
  return true;
}

std::string ValueFormatter::format(const ObjectStreamParser::Value& value, bool json) const {
  const Hint& h = hint(value);
  const unsigned char* p = _parser.data() + value.offset;
  std::string out;
  size_t used = 0;
  switch (h.kind) {
    case kPRIMITIVE:
      if (_scalar(h.type, p, value.length, used, json, out) && used == value.length) return out;
      break;
    case kLINK:
    case kLINK_ARRAY: {
      std::vector<int> ids;
      if (!links(value, ids)) break;
      if (h.kind == kLINK) return formatId(ids[0], json);
      out = "[";
      for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ", ";
        if (i == kShownElements && !json) {
          out += "... (" + number(static_cast<long long>(ids.size())) + ")";
          break;
        }
        out += formatId(ids[i], json);
      }
      return out + "]";
    }
    case kARRAY: {
      if (value.length < 4) break;
      const uint32_t count = _parser.u32At(value.offset);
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
      if (good && at == value.length) return out + "]";
      break;
    }
    default:
      return _bySize(value, json);
  }
  return _bytes(p, value.length, json);
}

}  // namespace tvtool
