// String.h - String, the object library's text class.
//
// A NUL-terminated byte string kept in an Extensible<char, 4>: a text of length L occupies an
// array of size L + 1. The empty text has size 0 and no storage at all (never a lone NUL), so
// empty strings cost nothing; wherever a character pointer to an empty text is handed out, it is
// the shared one-byte text _ZLSL. Texts are ordered byte by byte as strcmp orders them (upper
// case before lower case, a prefix before its extensions, the empty text first).
#pragma once

#include <torvane/Extensible.h>

#include <cstring>

namespace torvane {

class TORVANE_API String : public Extensible<char, 4> {
 public:
  // The text of every empty String: a single NUL.
  static const char _ZLSL[1];

  String() {}
  // As set(text): null or "" give the empty text.
  String(const char* text) { set(text); }

  // Copy and assignment copy the character array (size and bytes); an empty source gives the
  // empty text and keeps the storage. Moving a non-empty string takes over its block and leaves
  // it empty.

  // Replaces the text by a copy of `text` (which may point into this string). Null or a text
  // starting with NUL makes the text empty.
  void set(const char* text);

  // The characters, never null: _ZLSL when the text is empty.
  const char* get() const { return getSize() != 0 ? getPtr(0) : _ZLSL; }
  unsigned int getLength() const { return getSize() != 0 ? getSize() - 1 : 0; }

  // Empties the text and keeps the storage.
  void truncate() { setSize(0); }
  bool isTruncated() const { return getSize() == 0; }

  // Character `index` for index up to the length (at the length, the terminator); the shared NUL
  // of _ZLSL for an empty text and for any index beyond the length. Never changes the string.
  const char& operator[](unsigned int index) const {
    return index < getSize() ? *getPtr(index) : _ZLSL[0];
  }

  // Appends `other` (which may be this string); the array grows once.
  String& operator+=(const String& other);

  // True when both texts hold the same bytes; the empty text equals "".
  bool operator==(const String& other) const;

  // Replaces the text by the printf-style formatting of the arguments, which may refer to this
  // string's own text. A result of no characters (or a formatting error) leaves the text empty.
  // Returns the count of characters formatted, negative on a formatting error. Results of any
  // length are kept whole.
  int format(const char* formatText, ...) KESH_PRINTF_FORMAT(2, 3);
};

// Byte order of the two texts, as strcmp orders them.
inline bool operator<(const String& a, const String& b) { return ::strcmp(a.get(), b.get()) < 0; }

}  // namespace torvane
