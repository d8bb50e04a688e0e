// XMLSaxReader.h - XMLSaxReader, the XML library's SAX2 parser fed from a Stream in blocks.
//
// The object-document reader sees a document as a sequence of events (an element starts with
// its attributes, characters, an element ends), all texts in UTF-8. The parser pulls the
// document from the Stream through an input source of our own, one block at a time, so the
// document is never held whole; parsing is progressive: `next` advances until the handler asks
// for a pause (a header-only read) or the document ends, and a later `next` goes on from there.
//
// Safety contract: the document is untrusted. The parser never validates, never loads or
// resolves anything outside the stream (no file, no network: every entity and DTD request is
// answered with nothing), refuses any document with a document type declaration (one with an
// internal or external subset the moment it opens, before a declaration of the subset is read,
// so no entity is declared or expands; one without, which declares nothing, when the document
// element starts) and runs under the library's security manager. Elements nest at most kMaxDepth
// deep. The stream is read in the blocks the parser asks for, never ahead of it; while no element
// has started, the bytes read (at most 1 MiB) are kept to tell a refused document type from other
// faults. Any complaint of the library, and a stream that ends or fails before the document is
// complete (the first read that returns 0 ends the document), ends the parse as failed with one
// diagnosis at error level (`voice` names the reader in it): "<voice> : not a well-formed
// document (line L, column C): <message>", "<voice> : a document type declaration (DOCTYPE) is
// not accepted.", "<voice> : the stream is empty.", "<voice> : the document nests deeper than 32
// levels.", "<voice> : the document could not be parsed (<reason>)." for an exception of the
// library. A text that cannot be converted to UTF-8 (an unpaired surrogate) is reported as not
// well-formed.
//
// Private to the object library and its tools: the header is not installed, and the format
// sources and tvtool (which reads documents without the program's classes) include it from the
// library's source folder. The classes carry TORVANE_API so that the tool links them from the
// shared library instead of building a second copy with a second setup of the XML library.
#pragma once

#include <torvane/Core.h>
#include <torvane/Extensible.h>

#include <cstddef>

namespace torvane {

class Stream;

// One attribute of an element: its name and value (UTF-8, zero-terminated).
struct XMLAttribute {
  const char* name;
  const char* value;
};

// What the parser reports. Texts are UTF-8, zero-terminated and valid during the call only.
class TORVANE_API XMLSaxHandler {
 public:
  typedef XMLAttribute Attribute;
  virtual ~XMLSaxHandler() {}
  // An element starts with its `n` attributes in document order. `depth` is 1 for the document
  // element. False ends the parse as failed (the handler has reported why).
  virtual bool startElement(const char* name, const Attribute* attributes, unsigned int n,
                            int depth) = 0;
  // Character data directly inside the element last started and not yet ended (white space
  // between elements included); one text may come in several calls.
  virtual bool characters(const char* text, size_t length) = 0;
  virtual bool endElement(const char* name, int depth) = 0;
};

class TORVANE_API XMLSaxReader : public Core {
 public:
  enum { kMaxDepth = 32 };
  enum Result { kPAUSED, kEND, kFAILED };

  // Reads `pStream` (not owned) with `voice` (not copied: it must outlive the reader) as the
  // name in diagnoses. The XML library must be initialised while the reader exists. Nothing is
  // read and no parser is made before the first `next`.
  XMLSaxReader(Stream* pStream, const char* voice);
  ~XMLSaxReader();

  // Parses on, calling `handler`, until the handler called pause() (kPAUSED), the document
  // ended well-formed (kEND) or the parse failed (kFAILED, reported at error level; every later
  // call answers kFAILED at once). After a handler returned false no further handler call is
  // made and nothing more is reported. After kEND every later call answers kEND.
  Result next(XMLSaxHandler& handler);
  // Asked from a handler call: `next` returns kPAUSED once the parser's current step is done. A
  // step is one piece of markup or text, so the events it still holds come first (the end of an
  // empty element `<a/>` follows its start in the same step).
  void pause();
  // Whether the handler wants character data from here on (initially true). Off, texts are
  // neither converted nor reported: a handler that reads texts only in some places (the values
  // of a document, not the white space between its elements) saves their conversion elsewhere.
  void setTextWanted(bool on);
  // On request (initially off), startElement gets no attributes; the handler asks for those it
  // reads with attribute() during the call, and only those are converted. The value stays valid
  // during the call, until the fourth request after it.
  void setAttributesOnRequest(bool on);
  const char* attribute(const char* name);
  // Whether endElement gets the element's name (initially true; off, it gets "").
  void setEndNamesWanted(bool on);
  // Bytes taken from the stream so far.
  unsigned long long getBytesRead() const;
  // The line of the document the parser stands on (1 for the first), asked from a handler call;
  // 0 before the parse has begun.
  long long getLine() const;
  // After kFAILED, the text of the one diagnosis without the voice and the line end ("the stream
  // is empty.", "not a well-formed document (line 3, column 7): ..."); empty when the handler
  // refused (it reported why) and before any failure.
  const char* getFailure() const;

  // The UTF-8 form of the `n` UTF-16 units at `text`, written to `out` with a zero after it;
  // `out` must hold 3 * n + 1 bytes (a unit gives at most three bytes, a surrogate pair four for
  // its two units). Returns the length without the zero, or kUNPAIRED (what was written is then
  // meaningless) when a surrogate lacks its partner. Every text of the events goes through it.
  static constexpr size_t kUNPAIRED = ~static_cast<size_t>(0);
  static size_t toUTF8(const char16_t* text, size_t n, char* out);

 private:
  struct Impl;
  Impl* _pImpl;  // owned
};

}  // namespace torvane
