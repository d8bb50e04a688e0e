// String.cpp - the text operations of String that touch the character storage.
#include <torvane/String.h>

#include <cstdarg>
#include <cstdio>

namespace torvane {

const char String::_ZLSL[1] = {0};

namespace {

// Texts whose array (characters and terminator) would not fit one platform block are fatal,
// like any other array too large for its block.
unsigned int checkedTextSize(unsigned long long size) {
  const unsigned long long kMaxTextSize = 0xFFFFEFFFull;
  if (size > kMaxTextSize) {
    kesh::Platform::diagnosis(kesh::kFATAL, "String : no block for a text of %llu bytes\n", size);
  }
  return static_cast<unsigned int>(size);
}

}  // namespace

void String::set(const char* text) {
  if (text == nullptr || text[0] == 0) {
    setSize(0);
    return;
  }
  const unsigned int length = getLength();
  if (length != 0 && text >= getPtr(0) && text <= getPtr(length)) {
    // The text lies in this string: growing could move it, copying would overlap.
    String copy(text);
    *this = copy;
    return;
  }
  const unsigned int size = checkedTextSize(static_cast<unsigned long long>(strlen(text)) + 1);
  setSize(size);
  memcpy(getPtr(0), text, size);
}

String& String::operator+=(const String& other) {
  const unsigned int added = other.getLength();
  if (added == 0) return *this;
  const unsigned int length = getLength();
  // The other text is read after growing, by position, so that it may be this string's own.
  const bool self = &other == this;
  setSize(checkedTextSize(static_cast<unsigned long long>(length) + added + 1));
  char* end = getPtr(length);
  if (self) {
    memcpy(end, getPtr(0), added);
    end[added] = 0;
  } else {
    memcpy(end, other.get(), added + 1);
  }
  return *this;
}

bool String::operator==(const String& other) const { return strcmp(get(), other.get()) == 0; }

int String::format(const char* formatText, ...) {
  if (formatText == nullptr) {
    setSize(0);
    return 0;
  }
  // Formatted into a scratch buffer first: the arguments may point into this string.
  char scratch[256];
  va_list args;
  va_start(args, formatText);
  va_list again;
  va_copy(again, args);
  const int count = ::vsnprintf(scratch, sizeof(scratch), formatText, args);
  va_end(args);
  if (count < 1) {
    setSize(0);
  } else if (count < static_cast<int>(sizeof(scratch))) {
    setSize(static_cast<unsigned int>(count) + 1);
    memcpy(getPtr(0), scratch, static_cast<unsigned int>(count) + 1);
  } else {
    // Too long for the scratch buffer: formatted again into a string of the exact size.
    String whole;
    whole.setSize(checkedTextSize(static_cast<unsigned long long>(count) + 1));
    ::vsnprintf(whole.getPtr(0), static_cast<size_t>(count) + 1, formatText, again);
    *this = whole;
  }
  va_end(again);
  return count;
}

}  // namespace torvane
