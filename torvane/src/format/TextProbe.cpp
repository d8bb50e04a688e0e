// TextProbe.cpp - looking through a field's texts for the one its format refuses.
#include "format/TextProbe.h"

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/Object.h>
#include <torvane/PrimitiveFieldAbstract.h>

#include <cstring>

namespace torvane {

TextProbe::TextProbe(Format format) : _eFormat(format), _bFound(false), _found() {}

TextProbe::~TextProbe() {}

// One probe serves every element of an array: once _look has kept a text it ignores later ones, so
// the loop stops at the first element holding a refused text and stores that element's index in
// found.element.
bool TextProbe::find(const FieldPlan::Entry& entry, const Object* pObject, Format format,
                     Found& found) {
  TextProbe probe(format);
  if (entry.kind == FieldPlan::kFIELD_PRIMITIVE) {
    entry.pPrimitive->dump(pObject, probe);
    if (!probe._bFound) return false;
    found = probe._found;
    found.element = -1;
    return true;
  }
  // Any other kind of field is not looked through, so the result is false.
  if (entry.kind != FieldPlan::kFIELD_ARRAY) return false;
  const int n = entry.pArray->getArraySize(pObject);
  for (int i = 0; i < n; ++i) {
    entry.pArray->dumpByIndex(pObject, i, probe);
    if (probe._bFound) {
      found = probe._found;
      found.element = i;
      return true;
    }
  }
  return false;
}

void TextProbe::_look(const char* text, size_t length) {
  // Only the first refused text is kept, and an empty text holds no character to refuse.
  if (_bFound || length == 0) return;
  if (_eFormat == kXML) {
    _bFound = XMLTextWriter::findUncarried(text, length, _found.offset, _found.what);
  } else if (const void* zero = memchr(text, 0, length)) {
    _bFound = true;
    _found.offset = static_cast<size_t>(static_cast<const char*>(zero) - text);
    strcpy(_found.what, "U+0000 (a zero byte)");
  }
  // The byte at the found offset is read from the text itself, so under kXML bZero tells a zero
  // byte from other refused characters.
  if (_bFound) _found.bZero = text[_found.offset] == 0;
}

PrimitiveOperator& TextProbe::operator<<(const String& value) {
  // A String ends at its first zero byte: only a std::string can hold one inside.
  const char* text = value.get();
  if (text != nullptr) _look(text, strlen(text));
  return *this;
}

PrimitiveOperator& TextProbe::operator<<(const std::string& value) {
  _look(value.data(), value.size());
  return *this;
}

}  // namespace torvane
