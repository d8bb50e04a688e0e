// XMLTextWriter.h - XMLTextWriter, the text of an XML document written as it is produced.
//
// The object-document writer describes the document element by element; this class turns that
// into UTF-8 text and hands it to a Stream in blocks, never holding the whole document (unless
// told to, see holdAll). The layout is the pretty printed one every document of the format has
// always had:
// - the declaration line `<?xml version="1.0" encoding="UTF-8" standalone="no" ?>`;
// - each element on a line of its own, indented two spaces a level, the children of the document
//   element separated by an empty line;
// - an element without content as `<name/>`, an element with text content on one line with its
//   text (`<p type="int">5</p>`, an empty text as `<p type="String"></p>`), an element with
//   element children closed on a line of its own;
// - text escapes `&amp;`, `&lt;`, `&gt;` and carriage return as `&#xD;`; attribute escapes
//   `&amp;`, `&lt;`, `&quot;` and tab, line feed, carriage return as `&#x9;`, `&#xA;`, `&#xD;`;
//   everything else, UTF-8 included, as it is;
// - attributes in the order the caller gives them (the format gives them in name order).
//
// Texts must be valid UTF-8 without characters XML 1.0 cannot carry (control characters other
// than tab, line feed and carriage return; U+FFFE, U+FFFF): attribute and text refuse anything
// else (false, nothing written) and the caller fails its write.
//
// Blocks: the text is kept until kFirstBlock bytes are pending, so a write that fails early
// leaves the stream untouched; after that every kBlock bytes go to the stream. holdAll(true)
// keeps everything until finish (for a write that may yet have to start again), up to
// kMaxPending bytes. A stream that takes less than it is given, or text held back beyond
// kMaxPending, fails the writer: nothing more is written, and isFailed() answers true.
//
// Private to the object library: only the format sources include it.
#pragma once

#include <torvane/Core.h>

#include <cstddef>

namespace torvane {

class Stream;

class XMLTextWriter : public Core {
 public:
  enum : unsigned int { kFirstBlock = 1u << 20, kBlock = 1u << 16, kPiece = 1u << 13 };
  // The most text held at once: the largest block the platform allocates, rounded down.
  static constexpr size_t kMaxPending = 0xF0000000u;
  enum { kMaxDepth = 32 };

  // Writes to `pStream` (not owned), starting with the declaration line.
  explicit XMLTextWriter(Stream* pStream);
  ~XMLTextWriter();

  // Keeps every byte until finish (true) or lets blocks go again (false).
  void holdAll(bool on) { _bHoldAll = on; }

  // Opens element `tag` (a name of the format: no escaping) below the current one.
  void startElement(const char* tag);
  // An attribute of the element just opened (before any content of it).
  bool attribute(const char* name, const char* value);
  void intAttribute(const char* name, int value);
  // Text content of the current element.
  bool text(const char* value);
  bool text(const char* value, size_t length);
  // Closes the current element.
  void endElement();
  // One value element on its line: `<tag name="attrValue">text</tag>`, with `attrValue` a name
  // of the format (not escaped) and `text` checked and escaped.
  bool valueElement(const char* tag, const char* attrName, const char* attrValue,
                    const char* value, size_t length);

  // Writes what is pending; false when the stream did not take everything, now or before.
  bool finish();
  // Bytes handed to the stream so far.
  unsigned long long getBytesWritten() const { return _nWritten; }
  // Bytes produced so far (written or pending).
  unsigned long long getBytesProduced() const { return _nWritten + _nUsed; }
  bool isFailed() const { return _bFailed; }
  // The text held back outgrew kMaxPending (the write failed; isFailed() is true too).
  bool isTooLarge() const { return _bTooLarge; }

  // True when `text` (`length` bytes) is valid UTF-8 of characters XML 1.0 carries.
  static bool isCarried(const char* text, size_t length);
  // The first character of `text` (`length` bytes) that isCarried refuses, for a report: false
  // when there is none. Otherwise true, with its byte offset (from 0) in `offset` and in `what`
  // the character, "U+0001 (a control character)", "U+0000 (a zero byte)", "U+FFFE (a
  // noncharacter)", or the bytes that are no UTF-8 and why: "0xFF (not UTF-8: it starts no
  // sequence)", "0xE2 0x82 (not UTF-8: its sequence is cut short)", "0xC0 0xAF (not UTF-8: an
  // overlong form of U+002F)", "0xED 0xA0 0x80 (not UTF-8: the surrogate U+D800)",
  // "0xF4 0x90 0x80 0x80 (not UTF-8: U+110000 is beyond U+10FFFF)".
  enum { kWhatSize = 80 };
  static bool findUncarried(const char* text, size_t length, size_t& offset,
                            char (&what)[kWhatSize]);

 private:
  enum Content : unsigned char { kNONE, kTEXT, kELEMENTS };

  // Room for `n` more bytes at the end of the pending text.
  char* _reserve(size_t n);
  void _put(const char* bytes, size_t n);
  // Closes a start tag still open ("<tag attrs") with ">" before content.
  void _closeStartTag();
  // The line break and indentation before an element tag at `depth` (1: the document element),
  // after an empty line when `bEmptyLine`.
  void _newLine(int depth, bool bEmptyLine);
  // Drops what was produced since `start` (when no block went out since _nWritten was
  // `written`; otherwise everything pending).
  void _rollBack(size_t start, unsigned long long written);
  // Writes "</tag>" (`n`: the tag's length).
  void _putEndTag(const char* tag, size_t n);
  // True when pending text is to go to the stream now.
  bool _isBlockDue() const;
  // Escapes `text` into the pending text; false (nothing kept) when it is not carried.
  bool _escaped(const char* text, size_t length, bool bAttribute);
  // Hands pending text to the stream when a block is due.
  void _maybeFlush();
  bool _flush();

  Stream* _pStream;
  char* _pBuffer;  // pending text (platform allocator)
  size_t _nUsed;
  size_t _nCapacity;
  unsigned long long _nWritten;
  bool _bHoldAll;
  bool _bFailed;
  bool _bTooLarge;
  bool _bTagOpen;  // "<tag attrs" written, ">" not yet
  int _depth;      // open elements
  const char* _tags[kMaxDepth];
  Content _content[kMaxDepth];
};

}  // namespace torvane
