// ObjectStreamFormat.cpp - recognising an object stream by its first bytes.
#include <torvane/ObjectStreamFormat.h>

#include <cstring>

namespace torvane {

// The definitions of the constants, for a caller that binds one to a reference.
const int ObjectStreamFormat::kNullId;
const int ObjectStreamFormat::kFirstObjectId;
const int ObjectStreamFormat::kMaxGlobalId;
const int ObjectStreamFormat::kMaxLocalId;
const int ObjectStreamFormat::kMaxObjects;
const int ObjectStreamFormat::kMaxImports;
const int ObjectStreamFormat::kMaxClasses;
const int ObjectStreamFormat::kMaxShortText;
const int ObjectStreamFormat::kMaxLongText;
const unsigned int ObjectStreamFormat::kHeaderSize;
const unsigned int ObjectStreamFormat::kPaddingUnit;
const unsigned int ObjectStreamFormat::kMaxStreamSize;
const unsigned int ObjectStreamFormat::kMagicLE;
const int ObjectStreamFormat::kMaxWideGlobalId;
const int ObjectStreamFormat::kMaxWideLocalId;
const int ObjectStreamFormat::kMaxWideObjects;
const int ObjectStreamFormat::kMaxWideImports;
const int ObjectStreamFormat::kMaxWideText;
const unsigned int ObjectStreamFormat::kMagicWideLE;
const unsigned char ObjectStreamFormat::kWideIdWidth;
const unsigned char ObjectStreamFormat::kWideCountWidth;
const unsigned char ObjectStreamFormat::kWideLongWidth;

// True only when the first four bytes are "TRVX" or the same four bytes reversed; a null pointer
// or fewer than four bytes gives false.
bool ObjectStreamFormat::hasBinaryMagic(const void* bytes, size_t size) {
  return bytes != nullptr && size >= 4 &&
         (std::memcmp(bytes, "TRVX", 4) == 0 || std::memcmp(bytes, "XVRT", 4) == 0);
}

// The same test as hasBinaryMagic() with the tag "TRVW" and its reversal.
bool ObjectStreamFormat::hasWideBinaryMagic(const void* bytes, size_t size) {
  return bytes != nullptr && size >= 4 &&
         (std::memcmp(bytes, "TRVW", 4) == 0 || std::memcmp(bytes, "WVRT", 4) == 0);
}

// Skips a UTF-8 byte order mark and leading whitespace, then requires '<' followed by '!', "?xm"
// or "tor". For example, "\n  <!DOCTYPE" passes once the three whitespace bytes are skipped.
bool ObjectStreamFormat::looksLikeXML(const void* bytes, size_t size) {
  if (bytes == nullptr) return false;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  size_t i = 0;
  if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
  while (i < size && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
  // i never exceeds size, so the subtraction cannot wrap. The check that two bytes remain also
  // keeps the read of p[i + 1] in bounds.
  if (size - i < 2 || p[i] != '<') return false;
  if (p[i + 1] == '!') return true;
  return size - i >= 4 && (std::memcmp(p + i, "<?xm", 4) == 0 || std::memcmp(p + i, "<tor", 4) == 0);
}

// Walks the prolog, skipping whitespace, processing instructions and comments, and is true only
// when the first other construct begins with "<!DOCTYPE".
bool ObjectStreamFormat::declaresDocumentType(const void* bytes, size_t size) {
  if (bytes == nullptr) return false;
  const char* p = static_cast<const char*>(bytes);
  const char* const end = p + size;
  const auto startsWith = [&](const char* at, const char* text) {
    const size_t n = std::strlen(text);
    return static_cast<size_t>(end - at) >= n && std::memcmp(at, text, n) == 0;
  };
  // The end of the construct opened at `at`, closed by `close`; null when it is not closed.
  const auto skipPast = [&](const char* at, const char* close) -> const char* {
    const size_t n = std::strlen(close);
    for (; static_cast<size_t>(end - at) >= n; ++at) {
      if (std::memcmp(at, close, n) == 0) return at + n;
    }
    return nullptr;
  };
  if (startsWith(p, "\xEF\xBB\xBF")) p += 3;
  // When skipPast() finds no closing text it returns null, which ends the loop with false.
  while (p != nullptr && p < end) {
    if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
      ++p;
    } else if (startsWith(p, "<?")) {
      p = skipPast(p + 2, "?>");
    } else if (startsWith(p, "<!--")) {
      p = skipPast(p + 4, "-->");
    } else {
      // Any other byte ends the scan, so "<root>" gives false.
      return startsWith(p, "<!DOCTYPE");
    }
  }
  return false;
}

}  // namespace torvane
