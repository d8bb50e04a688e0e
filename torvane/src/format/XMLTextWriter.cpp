// XMLTextWriter.cpp - escaping, layout and block-wise output of an XML document's text.
#include "format/XMLTextWriter.h"

#include <torvane/Stream.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace torvane {

namespace {

// What a byte needs: copied as it is, escaped (in text or in attributes), refused, or the lead of
// a multi-byte character that is checked first.
enum ByteKind : unsigned char { kPLAIN, kSPECIAL, kFORBIDDEN, kMULTI };

// Each byte value maps to one kind, so the escaping loops test a byte with a single lookup: values
// below 0x20 start as refused, values from 0x80 lead a multi-byte check, and the rest are copied
// unless listed below.
struct ByteTable {
  unsigned char kind[256];
  ByteTable() {
    for (int c = 0; c < 256; ++c) {
      kind[c] = c < 0x20 ? kFORBIDDEN : c >= 0x80 ? kMULTI : kPLAIN;
    }
    // Tab, line feed and carriage return move from refused to special: XML allows them, but
    // escapeOf rewrites carriage return everywhere and tab and line feed inside attribute values.
    kind[static_cast<unsigned char>('\t')] = kSPECIAL;
    kind[static_cast<unsigned char>('\n')] = kSPECIAL;
    kind[static_cast<unsigned char>('\r')] = kSPECIAL;
    kind[static_cast<unsigned char>('&')] = kSPECIAL;
    kind[static_cast<unsigned char>('<')] = kSPECIAL;
    kind[static_cast<unsigned char>('>')] = kSPECIAL;
    // The double quote is special in text too, where escapeOf leaves it as it is; attribute values
    // are written between double quotes, so only there is it escaped. The single quote stays
    // plain.
    kind[static_cast<unsigned char>('"')] = kSPECIAL;
  }
};

// Filled once by its constructor during static initialisation and only read afterwards.
const ByteTable kBytes;

// A continuation byte has the bit pattern 10xxxxxx.
inline bool isTail(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at `p` (at most `left` bytes) that XML 1.0
// carries, or 0: no overlong forms, no surrogates, nothing beyond U+10FFFF, no U+FFFE / U+FFFF.
size_t multiByteLength(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  // Leads 0xC0 and 0xC1 are left out because they can only form overlong two-byte forms; for
  // example, C0 AF would be U+002F in two bytes.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && isTail(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !isTail(p[1]) || !isTail(p[2])) return 0;
    // For example, E0 9F BF would encode U+07FF, which fits in two bytes.
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogates
    if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !isTail(p[1]) || !isTail(p[2]) || !isTail(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    // Leads F5 to FF fall through to the final return 0.
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// The escape of a special byte, or null when it stays as it is.
inline const char* escapeOf(unsigned char c, bool bAttribute, size_t& n) {
  // `n` is set only when an escape is returned. Carriage return is always escaped so that a
  // reader's line-end handling keeps it. Tab and line feed are escaped in attributes, where a
  // reader's value normalisation would otherwise turn them into spaces.
  switch (c) {
    case '&': n = 5; return "&amp;";
    case '<': n = 4; return "&lt;";
    case '>': if (bAttribute) return nullptr; n = 4; return "&gt;";
    case '"': if (!bAttribute) return nullptr; n = 6; return "&quot;";
    case '\r': n = 5; return "&#xD;";
    case '\t': if (!bAttribute) return nullptr; n = 5; return "&#x9;";
    case '\n': if (!bAttribute) return nullptr; n = 5; return "&#xA;";
    default: return nullptr;
  }
}

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";

}  // namespace

XMLTextWriter::XMLTextWriter(Stream* pStream)
    : _pStream(pStream),
      _pBuffer(nullptr),
      _nUsed(0),
      _nCapacity(0),
      _nWritten(0),
      _bHoldAll(false),
      _bFailed(false),
      _bTooLarge(false),
      _bTagOpen(false),
      _depth(0) {
  // The declaration only enters the buffer; like all output, it reaches the stream when a block is
  // due or at finish.
  _put(kDeclaration, sizeof(kDeclaration) - 1);
}

XMLTextWriter::~XMLTextWriter() { free(_pBuffer); }

// Returns room for `n` more bytes at the end of the pending text. The caller writes there and then
// adds `n` to _nUsed itself. The pointer is only good until the next reservation, since growth
// moves the buffer.
char* XMLTextWriter::_reserve(size_t n) {
  if (_nCapacity - _nUsed >= n) return _pBuffer + _nUsed;
  // A block that is due goes out before the text grows (a long text of one value included).
  if (_isBlockDue()) {
    _flush();
    if (_nCapacity - _nUsed >= n) return _pBuffer + _nUsed;
  }
  // The first buffer is kBlock + 4096 bytes, and capacity doubles from there until the request
  // fits after the pending bytes.
  size_t capacity = _nCapacity != 0 ? _nCapacity : kBlock + 4096;
  while (capacity - _nUsed < n) capacity *= 2;
  if (capacity > kMaxPending) {
    // The platform allocates no larger block: the write fails, and what follows is dropped into
    // the buffer there is (every request fits it: texts go in pieces of at most kPiece bytes).
    KESH_ASSERT(_nCapacity >= n);
    _bFailed = true;
    _bTooLarge = true;
    // Later writes overwrite the start of the buffer, and because _bFailed stops every flush, none
    // of them reaches the stream.
    _nUsed = 0;
    return _pBuffer;
  }
  char* pGrown = static_cast<char*>(KESH_MALLOC(static_cast<unsigned int>(capacity),
                                                "(XMLTextWriter text)"));
  // The pending bytes move to the new buffer so the text stays whole.
  if (_nUsed != 0) memcpy(pGrown, _pBuffer, _nUsed);
  free(_pBuffer);
  _pBuffer = pGrown;
  _nCapacity = capacity;
  return _pBuffer + _nUsed;
}

void XMLTextWriter::_put(const char* bytes, size_t n) {
  memcpy(_reserve(n), bytes, n);
  _nUsed += n;
}

// Writes `</tag>` in one reservation of n + 3 bytes for the two-byte "</", the name and ">".
void XMLTextWriter::_putEndTag(const char* tag, size_t n) {
  char* p = _reserve(n + 3);
  p[0] = '<';
  p[1] = '/';
  memcpy(p + 2, tag, n);
  p[n + 2] = '>';
  _nUsed += n + 3;
}

// A start tag stays open after its name so that attributes can still be added; the first content,
// child or end closes it.
void XMLTextWriter::_closeStartTag() {
  if (_bTagOpen) {
    _put(">", 1);
    _bTagOpen = false;
  }
}

void XMLTextWriter::_newLine(int depth, bool bEmptyLine) {
  // Depth d indents by 2 * (d - 1) spaces; for example, depth 3 gives a line feed and four spaces.
  // An empty line adds a second line feed before the spaces, so the blank line holds none.
  const size_t indent = depth > 1 ? 2u * static_cast<size_t>(depth - 1) : 0;
  const size_t extra = bEmptyLine ? 1 : 0;
  char* p = _reserve(1 + extra + indent);
  *p++ = '\n';
  if (extra != 0) *p++ = '\n';
  memset(p, ' ', indent);
  _nUsed += 1 + extra + indent;
}

void XMLTextWriter::startElement(const char* tag) {
  KESH_ASSERT(_depth < kMaxDepth);
  // Beyond kMaxDepth the element is dropped silently, and its endElement is then unbalanced.
  if (_depth >= kMaxDepth) return;
  _closeStartTag();
  if (_depth > 0) {
    // Marking the parent as holding elements makes its endElement put the end tag on a line of its
    // own.
    _content[_depth - 1] = kELEMENTS;
    // The document element's children have an empty line before them.
    _newLine(_depth + 1, _depth == 1);
  }
  const size_t n = strlen(tag);
  char* p = _reserve(n + 1);
  p[0] = '<';
  memcpy(p + 1, tag, n);
  _nUsed += n + 1;
  // Only the pointer is kept, so the tag text must stay valid until the matching endElement.
  _tags[_depth] = tag;
  _content[_depth] = kNONE;
  ++_depth;
  _bTagOpen = true;
}

bool XMLTextWriter::_escaped(const char* text, size_t length, bool bAttribute) {
  // The position and the count written are taken first so that a refused byte removes everything
  // this call appended.
  const size_t start = _nUsed;
  const unsigned long long written = _nWritten;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + length;
  while (p < end) {
    // Plain runs are copied in pieces of at most kPiece bytes; every special byte grows to at
    // most six.
    const unsigned char* run = p;
    // A plain run longer than kPiece is put in several pieces: the loop comes back through the
    // kPLAIN check below and goes on from the piece end.
    const unsigned char* const pieceEnd = end - p > kPiece ? p + kPiece : end;
    while (p < pieceEnd && kBytes.kind[*p] == kPLAIN) ++p;
    if (p != run) _put(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p == end) break;
    const unsigned char kind = kBytes.kind[*p];
    if (kind == kPLAIN) continue;  // the piece ended, the run goes on
    if (kind == kSPECIAL) {
      size_t n = 0;
      const char* escape = escapeOf(*p, bAttribute, n);
      if (escape != nullptr) {
        _put(escape, n);
      } else {
        _put(reinterpret_cast<const char*>(p), 1);
      }
      ++p;
    } else if (kind == kMULTI) {
      // A valid sequence is copied unchanged; a malformed one, or one naming a character XML 1.0
      // does not allow, refuses the whole text.
      const size_t n = multiByteLength(p, static_cast<size_t>(end - p));
      if (n == 0) {
        _rollBack(start, written);
        return false;
      }
      _put(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      _rollBack(start, written);
      return false;
    }
  }
  return true;
}

void XMLTextWriter::_rollBack(size_t start, unsigned long long written) {
  // Text that went out with a block cannot be taken back: the write fails anyway (the caller
  // fails it on the refused text), so what is pending is dropped.
  _nUsed = written == _nWritten ? start : 0;
}

// Runs the same checks as _escaped without writing anything; special bytes count as carried
// because they can be escaped.
bool XMLTextWriter::isCarried(const char* text, size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + length;
  while (p < end) {
    const unsigned char kind = kBytes.kind[*p];
    if (kind == kFORBIDDEN) return false;
    if (kind != kMULTI) {
      ++p;
      continue;
    }
    const size_t n = multiByteLength(p, static_cast<size_t>(end - p));
    if (n == 0) return false;
    p += n;
  }
  return true;
}

namespace {

// The bytes of one sequence as "0xE2 0x82", then " (not UTF-8: `why`)".
void describeBytes(const unsigned char* p, size_t n, const char* why,
                   char (&what)[XMLTextWriter::kWhatSize]) {
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    // Each call appends at `used`, the count of characters written so far.
    used += static_cast<size_t>(
        snprintf(what + used, sizeof(what) - used, i == 0 ? "0x%02X" : " 0x%02X", p[i]));
  }
  snprintf(what + used, sizeof(what) - used, " (not UTF-8: %s)", why);
}

// What is wrong with the character at `p` (`left` bytes to the end), which isCarried refused.
void describeRefused(const unsigned char* p, size_t left, char (&what)[XMLTextWriter::kWhatSize]) {
  const unsigned char c = p[0];
  if (c < 0x80) {
    snprintf(what, sizeof(what), c == 0 ? "U+0000 (a zero byte)" : "U+%04X (a control character)",
             static_cast<unsigned int>(c));
    return;
  }
  // Lead detection here is looser than in multiByteLength (C0, C1 and F5 to F7 are taken as leads)
  // so that the reason can name an overlong form or a value beyond U+10FFFF.
  const size_t n = c >= 0xC0 && c <= 0xDF   ? 2
                   : c >= 0xE0 && c <= 0xEF ? 3
                   : c >= 0xF0 && c <= 0xF7 ? 4
                                            : 0;
  if (n == 0) {
    describeBytes(p, 1, "it starts no sequence", what);
    return;
  }
  size_t tails = 1;
  while (tails < n && tails < left && isTail(p[tails])) ++tails;
  if (tails < n) {
    describeBytes(p, tails, "its sequence is cut short", what);
    return;
  }
  static const unsigned int kLeadBits[5] = {0, 0, 0x1F, 0x0F, 0x07};
  static const unsigned int kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  unsigned int value = c & kLeadBits[n];
  // For example, C0 AF gives 0 << 6 | 0x2F = 0x2F, below 0x80, so the reason is "an overlong form
  // of U+002F".
  for (size_t i = 1; i < n; ++i) value = value << 6 | (p[i] & 0x3Fu);
  char why[48];
  if (value < kSmallest[n]) {
    snprintf(why, sizeof(why), "an overlong form of U+%04X", value);
  } else if (value >= 0xD800 && value <= 0xDFFF) {
    snprintf(why, sizeof(why), "the surrogate U+%04X", value);
  } else if (value > 0x10FFFF) {
    snprintf(why, sizeof(why), "U+%X is beyond U+10FFFF", value);
  } else {
    // A well-formed character XML 1.0 does not allow (U+FFFE, U+FFFF).
    snprintf(what, sizeof(what), "U+%04X (a noncharacter)", value);
    return;
  }
  describeBytes(p, n, why, what);
}

}  // namespace

// Walks the text like isCarried. On the first refused character it gives that character's byte
// offset and a description in `what`, and returns true; otherwise it returns false.
bool XMLTextWriter::findUncarried(const char* text, size_t length, size_t& offset,
                                  char (&what)[kWhatSize]) {
  const unsigned char* const start = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* p = start;
  const unsigned char* const end = p + length;
  while (p < end) {
    const unsigned char kind = kBytes.kind[*p];
    size_t n = 1;
    if (kind == kMULTI) n = multiByteLength(p, static_cast<size_t>(end - p));
    if (kind == kFORBIDDEN || n == 0) {
      offset = static_cast<size_t>(p - start);
      describeRefused(p, static_cast<size_t>(end - p), what);
      return true;
    }
    p += n;
  }
  return false;
}

bool XMLTextWriter::attribute(const char* name, const char* value) {
  KESH_ASSERT(_bTagOpen);
  // A null value is written as an empty one, and the name is copied without escaping.
  if (value == nullptr) value = "";
  // Taken before the name so that a refused value also removes ` name="`.
  const size_t start = _nUsed;
  const size_t n = strlen(name);
  char* p = _reserve(n + 3);
  p[0] = ' ';
  memcpy(p + 1, name, n);
  p[n + 1] = '=';
  p[n + 2] = '"';
  _nUsed += n + 3;
  const unsigned long long written = _nWritten;
  if (!_escaped(value, strlen(value), true)) {
    _rollBack(start, written);
    return false;
  }
  _put("\"", 1);
  return true;
}

void XMLTextWriter::intAttribute(const char* name, int value) {
  char digits[16];
  char* p = digits + sizeof(digits);
  // Negating as unsigned covers INT_MIN too. The digits are built backwards from the end of
  // `digits`; for example, -42 gives magnitude 42, then "42", then "-42".
  unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value)
                                     : static_cast<unsigned int>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  const size_t nName = strlen(name);
  const size_t nDigits = static_cast<size_t>(digits + sizeof(digits) - p);
  char* out = _reserve(nName + nDigits + 4);
  out[0] = ' ';
  memcpy(out + 1, name, nName);
  out[nName + 1] = '=';
  out[nName + 2] = '"';
  memcpy(out + nName + 3, p, nDigits);
  out[nName + 3 + nDigits] = '"';
  _nUsed += nName + nDigits + 4;
}

bool XMLTextWriter::text(const char* value) {
  // A null value writes no characters, but it still closes the start tag and counts as text.
  return text(value, value != nullptr ? strlen(value) : 0);
}

bool XMLTextWriter::text(const char* value, size_t length) {
  KESH_ASSERT(_depth > 0);
  if (_depth <= 0) return false;
  // A refused text also rolls back the ">" written by _closeStartTag, so the tag is marked open
  // again and can still take attributes or close as "/>".
  const bool bTagOpen = _bTagOpen;
  const size_t start = _nUsed;
  const unsigned long long written = _nWritten;
  _closeStartTag();
  if (length != 0 && !_escaped(value, length, false)) {
    _rollBack(start, written);
    _bTagOpen = bTagOpen;
    return false;
  }
  // An element that already holds elements stays kELEMENTS, so its end tag keeps its own line.
  if (_content[_depth - 1] == kNONE) _content[_depth - 1] = kTEXT;
  return true;
}

void XMLTextWriter::endElement() {
  KESH_ASSERT(_depth > 0);
  if (_depth <= 0) return;
  --_depth;
  const Content content = _content[_depth];
  // An element with nothing written since its start tag closes as "/>". Text content ends on the
  // same line. Element content puts the end tag on a new line at the element's own indent; for
  // example, a second-level element gets _newLine(2, false), that is, two spaces.
  if (content == kNONE && _bTagOpen) {
    _put("/>", 2);
    _bTagOpen = false;
  } else {
    _closeStartTag();
    // The document element closes after an empty line.
    if (content == kELEMENTS) _newLine(_depth + 1, _depth == 0);
    _putEndTag(_tags[_depth], strlen(_tags[_depth]));
  }
  if (_depth == 0) _put("\n", 1);
  // Blocks are sent only after an element or value element ends, so a block that goes out never
  // holds a partly written tag.
  _maybeFlush();
}

// Writes `<tag attrName="attrValue">value</tag>` as a child on its own line. Only `value` is
// escaped; the tag, the attribute name and the attribute value are copied as they are.
bool XMLTextWriter::valueElement(const char* tag, const char* attrName, const char* attrValue,
                                 const char* value, size_t length) {
  KESH_ASSERT(_depth > 0 && _depth < kMaxDepth);
  if (_depth <= 0 || _depth >= kMaxDepth) return false;
  const size_t start = _nUsed;
  const unsigned long long written = _nWritten;
  const bool bTagOpen = _bTagOpen;
  const Content parent = _content[_depth - 1];
  _closeStartTag();
  _newLine(_depth + 1, _depth == 1);
  const size_t nTag = strlen(tag);
  const size_t nName = strlen(attrName);
  const size_t nValue = strlen(attrValue);
  // The six bytes are "<", the space, "=", two quotes and ">".
  char* p = _reserve(nTag + nName + nValue + 6);
  *p++ = '<';
  memcpy(p, tag, nTag);
  p += nTag;
  *p++ = ' ';
  memcpy(p, attrName, nName);
  p += nName;
  *p++ = '=';
  *p++ = '"';
  memcpy(p, attrValue, nValue);
  p += nValue;
  *p++ = '"';
  *p++ = '>';
  _nUsed += nTag + nName + nValue + 6;
  if (length != 0 && !_escaped(value, length, false)) {
    _rollBack(start, written);
    _bTagOpen = bTagOpen;
    // The parent's content is restored along with the text, so a refused value leaves the element
    // exactly as it was.
    _content[_depth - 1] = parent;
    return false;
  }
  _putEndTag(tag, nTag);
  _content[_depth - 1] = kELEMENTS;
  _maybeFlush();
  return true;
}

bool XMLTextWriter::_isBlockDue() const {
  if (_bHoldAll || _bFailed) return false;
  // While nothing has gone out, the first block is due at kFirstBlock bytes; after that, every
  // block is due at kBlock. Holding everything, or having failed, sends nothing.
  return _nWritten == 0 ? _nUsed >= kFirstBlock : _nUsed >= kBlock;
}

void XMLTextWriter::_maybeFlush() {
  if (_isBlockDue()) _flush();
}

// Sends the pending text in calls of at most 0x40000000 bytes. A short write marks the writer
// failed and drops what is left. The buffer is emptied either way.
bool XMLTextWriter::_flush() {
  if (_bFailed) return false;
  size_t done = 0;
  while (done < _nUsed) {
    // The stream takes at most 4 GiB - 1 in one call.
    const size_t left = _nUsed - done;
    const unsigned int n = left > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(left);
    const unsigned int taken =
        _pStream->write(reinterpret_cast<const unsigned char*>(_pBuffer + done), n);
    _nWritten += taken;
    done += taken;
    if (taken != n) {
      _bFailed = true;
      break;
    }
  }
  _nUsed = 0;
  return !_bFailed;
}

// Sends whatever is pending, even while everything is held. It returns false if any write fell
// short or the text outgrew kMaxPending.
bool XMLTextWriter::finish() {
  KESH_ASSERT(_depth == 0);
  return _flush();
}

}  // namespace torvane
