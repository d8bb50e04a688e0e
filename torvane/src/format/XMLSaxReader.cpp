// XMLSaxReader.cpp - XMLSaxReader: the XML library's SAX2 parser driven one step at a time
// (parseFirst, then parseNext) over an input source of our own that takes the Stream's bytes in
// the blocks the parser asks for. Names, attribute values and character data are converted from
// the library's 16-bit characters to UTF-8 into scratch buffers that are reused from event to
// event, so that once they have grown an event costs no allocation.
//
// A failure found inside a callback (the library's complaint, a handler's refusal, nesting too
// deep, a text that has no UTF-8 form) is noted and silences every later callback; `next` sees it
// when the parser's step returns, abandons the parse and reports it once.
#include "format/XMLSaxReader.h"

#include <torvane/ObjectStreamFormat.h>
#include <torvane/Stream.h>

#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace torvane {

namespace {

// The most entity references a document may expand; documents of this format use none.
const XMLSize_t kEntityExpansionLimit = 100;

// The most bytes kept while no element has started: the prolog, to tell a refused document type
// from other faults. A longer prolog is judged on its first bytes.
const unsigned int kMaxProlog = 1u << 20;

// The largest UTF-8 text a scratch buffer holds (with its terminator); a text that might need more
// fails the parse instead of growing a buffer beyond what the platform's sizes can hold.
const unsigned int kMaxScratch = 1u << 30;

// The name the parser gives the document in its own messages.
const XMLCh kInputName[] = {'s', 't', 'r', 'e', 'a', 'm', 0};

static_assert(sizeof(XMLCh) == sizeof(char16_t), "XMLCh is a 16-bit character");

enum Conversion { kTEXT_CONVERTED, kTEXT_UNPAIRED, kTEXT_TOO_LONG };

// Writes the UTF-8 form of the `n` units at `text` into `out` from index `at` on and a zero after
// it; `length` becomes the index of that zero. The buffer first grows to hold the longest form.
// kTEXT_TOO_LONG when the text might not fit kMaxScratch.
template <unsigned int N>
Conversion appendUTF8(const XMLCh* text, XMLSize_t n, Extensible<char, N>& out, unsigned int at,
                      unsigned int& length) {
  if (at >= kMaxScratch || n > (kMaxScratch - at - 1) / 3) return kTEXT_TOO_LONG;
  const unsigned int need = at + static_cast<unsigned int>(n) * 3 + 1;
  if (out.getSize() < need) out.setSize(need);
  const size_t written = XMLSaxReader::toUTF8(text, n, out.getPtr(0) + at);
  if (written == XMLSaxReader::kUNPAIRED) return kTEXT_UNPAIRED;
  length = at + static_cast<unsigned int>(written);
  return kTEXT_CONVERTED;
}

// What the stream has given so far: the count, whether it has ended (its first read of 0 ends
// the document for good, whatever it would give later), and, while no element has started, the
// bytes read (at most kMaxProlog).
struct Intake {
  Stream* pStream = nullptr;
  unsigned long long nRead = 0;
  bool bEnded = false;
  bool bKeeping = true;
  Extensible<unsigned char, 4096>* pProlog = nullptr;  // owned; null when nothing is kept

  ~Intake() { delete pProlog; }

  // Up to `n` bytes of the stream into `buffer`; 0 at its end.
  unsigned int take(unsigned char* buffer, unsigned int n) {
    if (bEnded || n == 0 || pStream == nullptr) return 0;
    const unsigned int got = pStream->read(buffer, n);
    if (got == 0) {
      bEnded = true;
      return 0;
    }
    nRead += got;
    if (bKeeping) keep(buffer, got);
    return got;
  }

  void keep(const unsigned char* bytes, unsigned int n) {
    if (pProlog == nullptr) pProlog = new Extensible<unsigned char, 4096>;
    const unsigned int at = pProlog->getSize();
    if (n > kMaxProlog - at) n = kMaxProlog - at;
    if (n == 0) {
      bKeeping = false;  // full: judged on what it holds
      return;
    }
    pProlog->setSize(at + n);
    std::memcpy(pProlog->getPtr(at), bytes, n);
  }

  // The document element started: the prolog is no longer needed.
  void stopKeeping() {
    bKeeping = false;
    delete pProlog;
    pProlog = nullptr;
  }

  bool prologDeclaresDocumentType() const {
    return pProlog != nullptr &&
           ObjectStreamFormat::declaresDocumentType(pProlog->getPtr(0), pProlog->getSize());
  }
};

// The parser's view of the stream: the blocks it asks for, counted.
class StreamBytes : public xercesc::BinInputStream {
 public:
  explicit StreamBytes(Intake& intake) : _intake(intake), _nPos(0) {}
  XMLFilePos curPos() const override { return _nPos; }
  XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
    const unsigned int n = maxToRead > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(maxToRead);
    const unsigned int got = _intake.take(toFill, n);
    _nPos += got;
    return got;
  }
  const XMLCh* getContentType() const override { return nullptr; }

 private:
  Intake& _intake;
  XMLFilePos _nPos;
};

// The document as the parser opens it: a StreamBytes over the reader's intake (the parser owns
// and deletes what makeStream returns).
class StreamSource : public xercesc::InputSource {
 public:
  explicit StreamSource(Intake& intake) : xercesc::InputSource(kInputName), _intake(intake) {}
  xercesc::BinInputStream* makeStream() const override { return new StreamBytes(_intake); }

 private:
  Intake& _intake;
};

// Thrown from the document-type callback to leave the parser before it reads the declaration's
// internal subset.
struct DocumentTypeRefused {};

}  // namespace

// The parser, its settings and helpers, the state of the parse and the scratch buffers. It is
// the parser's content, error, lexical and entity handler at once.
struct XMLSaxReader::Impl : public xercesc::DefaultHandler {
  // Why the parse failed: the handler said so (and reported it), a check of ours reported it
  // already, or the library complained (reported by `next` from what was noted).
  enum Failure { kNONE, kBY_HANDLER, kREPORTED, kBY_LIBRARY };
  enum State { kOPEN, kENDED, kBROKEN };

  const char* voice;
  Intake intake;
  StreamSource source;
  xercesc::SecurityManager security;
  xercesc::SAX2XMLReader* pParser = nullptr;  // owned
  xercesc::XMLPScanToken token;
  const xercesc::Locator* pLocator = nullptr;
  XMLSaxHandler* pHandler = nullptr;  // during `next` only

  State state = kOPEN;
  Failure failure = kNONE;
  bool bStarted = false;      // parseFirst was called
  bool bEndDocument = false;  // the document ended well-formed
  bool bPause = false;
  bool bTextWanted = true;  // see setTextWanted
  bool bOnRequest = false;  // see setAttributesOnRequest
  bool bEndNames = true;    // see setEndNamesWanted
  const xercesc::Attributes* pAttributes = nullptr;  // the element starting, while on request
  Extensible<char, 256> requested[4];                // values asked, in turn
  unsigned int nRequested = 0;
  bool bElementSeen = false;
  bool bDocumentType = false;  // a document type declaration opened
  int depth = 0;

  // The library's first complaint.
  bool bComplaint = false;
  long long line = 0;
  long long column = 0;
  char message[160] = {};
  // The text of the one diagnosis of a failure (getFailure).
  char failureText[320] = {};

  Extensible<char, 4096> text;           // character data
  Extensible<char, 1024> names;          // an element's name, then its attribute names and values
  Extensible<unsigned int, 32> offsets;  // where each attribute's name and value start in names
  Extensible<XMLSaxHandler::Attribute, 16> attributes;

  Impl(Stream* pStream, const char* voiceName) : voice(voiceName), source(intake) {
    intake.pStream = pStream;
  }
  ~Impl() override {
    abandon();
    delete pParser;
  }

  // Creates the parser with the reader's safety settings: plain, well-formed XML only (no
  // validation, no namespaces, no schema), nothing loaded from outside, a document type refused
  // as soon as it opens (startDTD; the SAX2 parser has no feature that disallows it), and the
  // security manager bounding what is left.
  void createParser() {
    pParser = xercesc::XMLReaderFactory::createXMLReader();
    pParser->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
    pParser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
    pParser->setFeature(xercesc::XMLUni::fgXercesSchema, false);
    pParser->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    pParser->setFeature(xercesc::XMLUni::fgXercesSkipDTDValidation, true);
    pParser->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    pParser->setExitOnFirstFatalError(true);
    security.setEntityExpansionLimit(kEntityExpansionLimit);
    pParser->setProperty(xercesc::XMLUni::fgXercesSecurityManager, &security);
    pParser->setEntityResolver(this);
    pParser->setErrorHandler(this);
    pParser->setLexicalHandler(this);
    pParser->setContentHandler(this);
  }

  // Ends a parse that was started and not finished; the parser may be used again after it.
  void abandon() {
    if (pParser == nullptr || !bStarted || state != kOPEN) return;
    try {
      pParser->parseReset(token);
    } catch (...) {
      // A parse the library ended itself has nothing left to reset.
    }
  }

  // ---- failures ---------------------------------------------------------------------------------

  long long currentLine() const {
    return pLocator != nullptr ? static_cast<long long>(pLocator->getLineNumber()) : 0;
  }
  long long currentColumn() const {
    return pLocator != nullptr ? static_cast<long long>(pLocator->getColumnNumber()) : 0;
  }

  // The one diagnosis of a failure: kept (getFailure) and reported with the voice.
  KESH_PRINTF_FORMAT(2, 3) void report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(failureText, sizeof(failureText), format, args);
    va_end(args);
    kesh::Platform::diagnosis(kesh::kERROR, "%s : %s\n", voice, failureText);
  }

  // A fault of the document found by our own checks, reported where the parser stands.
  void failAt(const char* what) {
    failure = kREPORTED;
    report("not a well-formed document (line %lld, column %lld): %s", currentLine(),
           currentColumn(), what);
  }

  void failConversion(Conversion result) {
    failAt(result == kTEXT_UNPAIRED ? "a character is an unpaired surrogate"
                                    : "a text is too long to be converted");
  }

  void note(const xercesc::SAXParseException& exception) {
    if (failure != kNONE) return;
    failure = kBY_LIBRARY;
    bComplaint = true;
    line = static_cast<long long>(exception.getLineNumber());
    column = static_cast<long long>(exception.getColumnNumber());
    const XMLCh* text = exception.getMessage();
    unsigned int k = 0;
    for (; text != nullptr && text[k] != 0 && k + 1 < sizeof(message); ++k)
      message[k] = text[k] < 0x80 ? static_cast<char>(text[k]) : '?';
    message[k] = 0;
  }

  // The one diagnosis of a parse the library ended (with `exception` naming an exception it
  // threw, if any).
  void reportLibraryFailure(const char* exception) {
    if (intake.nRead == 0 && intake.bEnded) {
      report("the stream is empty.");
    } else if (bDocumentType || (!bElementSeen && intake.prologDeclaresDocumentType())) {
      report("a document type declaration (DOCTYPE) is not accepted.");
    } else if (exception == nullptr && bComplaint) {
      report("not a well-formed document (line %lld, column %lld): %s", line, column, message);
    } else {
      report("the document could not be parsed (%s).",
             exception != nullptr ? exception : "XML library error");
    }
  }

  // ---- content ----------------------------------------------------------------------------------

  void setDocumentLocator(const xercesc::Locator* const pLocation) override {
    pLocator = pLocation;
  }

  // Appends `name` (zero-terminated) to `names` at `used`; false after a report.
  bool appendName(const XMLCh* name, unsigned int& used) {
    // Names and attribute values are mostly short ASCII: copied in one pass while they fit the
    // buffer, otherwise measured and converted.
    if (name != nullptr && names.getSize() > used) {
      const unsigned int room = names.getSize() - used;
      char* out = names.getPtr(used);
      unsigned int i = 0;
      for (; i < room; ++i) {
        const XMLCh c = name[i];
        if (c >= 0x80) break;
        out[i] = static_cast<char>(c);
        if (c == 0) {
          used += i + 1;
          return true;
        }
      }
    }
    const Conversion result = appendUTF8(
        name, name != nullptr ? xercesc::XMLString::stringLen(name) : 0, names, used, used);
    if (result == kTEXT_CONVERTED) {
      ++used;  // past the zero
      return true;
    }
    failConversion(result);
    return false;
  }

  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                    const xercesc::Attributes& attrs) override {
    if (failure != kNONE) return;
    if (!bElementSeen) {
      // A document type without subsets declares nothing and is not shown to the handlers of
      // the parser: the kept prolog tells it.
      bElementSeen = true;
      bDocumentType = intake.prologDeclaresDocumentType();
      intake.stopKeeping();
      if (bDocumentType) {
        failure = kBY_LIBRARY;
        return;
      }
    }
    if (depth >= kMaxDepth) {
      failure = kREPORTED;
      report("the document nests deeper than %d levels.", static_cast<int>(kMaxDepth));
      return;
    }
    ++depth;
    unsigned int used = 0;
    if (!appendName(qname, used)) return;
    if (bOnRequest) {
      // The handler asks for the attributes it reads (attribute): nothing else is converted.
      pAttributes = &attrs;
      nRequested = 0;
      if (!pHandler->startElement(names.getPtr(0), nullptr, 0, depth)) failure = kBY_HANDLER;
      pAttributes = nullptr;
      return;
    }
    const XMLSize_t nAttributes = attrs.getLength();
    const unsigned int n = static_cast<unsigned int>(nAttributes);
    if (n != 0) {
      if (nAttributes > kMaxScratch / 4) return failConversion(kTEXT_TOO_LONG);
      offsets.setSize(2 * n);
      for (unsigned int i = 0; i < n; ++i) {
        offsets[2 * i] = used;
        if (!appendName(attrs.getQName(i), used)) return;
        offsets[2 * i + 1] = used;
        if (!appendName(attrs.getValue(i), used)) return;
      }
      attributes.setSize(n);
      const char* base = names.getPtr(0);
      XMLSaxHandler::Attribute* pAttributes = attributes.getPtr(0);
      const unsigned int* pOffsets = offsets.getPtr(0);
      for (unsigned int i = 0; i < n; ++i) {
        pAttributes[i].name = base + pOffsets[2 * i];
        pAttributes[i].value = base + pOffsets[2 * i + 1];
      }
    }
    if (!pHandler->startElement(names.getPtr(0), n != 0 ? attributes.getPtr(0) : nullptr, n, depth))
      failure = kBY_HANDLER;
  }

  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname) override {
    if (failure != kNONE) return;
    unsigned int used = 0;
    if (bEndNames && !appendName(qname, used)) return;
    if (!pHandler->endElement(bEndNames ? names.getPtr(0) : "", depth)) failure = kBY_HANDLER;
    --depth;
  }

  // The parser gives a text of the document in one call, or in several cut at entity
  // references; a surrogate pair is never cut (it checks pairs itself), so a half is refused.
  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    if (failure != kNONE || length == 0 || !bTextWanted) return;
    unsigned int used = 0;
    const Conversion result = appendUTF8(chars, length, text, 0, used);
    if (result != kTEXT_CONVERTED) return failConversion(result);
    if (!pHandler->characters(text.getPtr(0), used)) failure = kBY_HANDLER;
  }

  // The value of the attribute `name` (ASCII) of the element starting, converted now; null when
  // it has none (or its value cannot be converted: the parse then fails).
  const char* attribute(const char* name) {
    if (pAttributes == nullptr || failure != kNONE) return nullptr;
    const XMLSize_t n = pAttributes->getLength();
    for (XMLSize_t i = 0; i < n; ++i) {
      const XMLCh* qname = pAttributes->getQName(i);
      size_t k = 0;
      while (name[k] != 0 && qname[k] == static_cast<unsigned char>(name[k])) ++k;
      if (name[k] != 0 || qname[k] != 0) continue;
      const XMLCh* value = pAttributes->getValue(i);
      Extensible<char, 256>& out = requested[nRequested++ % 4];
      unsigned int length = 0;
      const Conversion result =
          appendUTF8(value, xercesc::XMLString::stringLen(value), out, 0, length);
      if (result != kTEXT_CONVERTED) {
        failConversion(result);
        return nullptr;
      }
      return out.getPtr(0);
    }
    return nullptr;
  }

  void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) override {
    characters(chars, length);
  }

  void endDocument() override {
    if (failure == kNONE) bEndDocument = true;
  }

  // ---- errors, document type, entities ----------------------------------------------------------

  void warning(const xercesc::SAXParseException&) override {}
  void error(const xercesc::SAXParseException& exception) override { note(exception); }
  void fatalError(const xercesc::SAXParseException& exception) override { note(exception); }

  // A document type with an internal or external subset opens: the parse is left at once, before
  // the parser reads a declaration of the subset.
  void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    bDocumentType = true;
    if (failure == kNONE) failure = kBY_LIBRARY;
    throw DocumentTypeRefused();
  }

  // Every outside resource (the external subset, an external entity) is answered with nothing;
  // the default resolution is disabled, so nothing is opened at all.
  xercesc::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override {
    return nullptr;
  }
};

XMLSaxReader::XMLSaxReader(Stream* pStream, const char* voice)
    : _pImpl(new Impl(pStream, voice != nullptr ? voice : "XMLSaxReader")) {}

XMLSaxReader::~XMLSaxReader() { delete _pImpl; }

XMLSaxReader::Result XMLSaxReader::next(XMLSaxHandler& handler) {
  Impl& m = *_pImpl;
  if (m.state == Impl::kBROKEN) return kFAILED;
  if (m.state == Impl::kENDED) return kEND;
  m.pHandler = &handler;
  m.bPause = false;
  const char* exception = nullptr;
  bool bMore = true;
  try {
    if (m.pParser == nullptr) m.createParser();
    do {
      if (!m.bStarted) {
        m.bStarted = true;
        bMore = m.pParser->parseFirst(m.source, m.token);
      } else {
        bMore = m.pParser->parseNext(m.token);
      }
    } while (bMore && m.failure == Impl::kNONE && !m.bPause);
  } catch (const DocumentTypeRefused&) {
  } catch (const xercesc::OutOfMemoryException&) {
    exception = "out of memory";
  } catch (const xercesc::XMLException&) {
    exception = "XML library error";
  } catch (const xercesc::SAXException&) {
    exception = "XML library error";
  } catch (...) {
    exception = "XML library error";
  }
  m.pHandler = nullptr;
  // The parser stopped without a complaint before the document ended: the library's failure.
  if (m.failure == Impl::kNONE && (exception != nullptr || (!bMore && !m.bEndDocument)))
    m.failure = Impl::kBY_LIBRARY;
  if (m.failure != Impl::kNONE) {
    m.abandon();
    m.state = Impl::kBROKEN;
    if (m.failure == Impl::kBY_LIBRARY) m.reportLibraryFailure(exception);
    return kFAILED;
  }
  if (!bMore) {
    m.state = Impl::kENDED;
    return m.bPause ? kPAUSED : kEND;
  }
  return kPAUSED;
}

void XMLSaxReader::pause() { _pImpl->bPause = true; }

void XMLSaxReader::setTextWanted(bool on) { _pImpl->bTextWanted = on; }

void XMLSaxReader::setAttributesOnRequest(bool on) { _pImpl->bOnRequest = on; }

void XMLSaxReader::setEndNamesWanted(bool on) { _pImpl->bEndNames = on; }

const char* XMLSaxReader::attribute(const char* name) { return _pImpl->attribute(name); }

size_t XMLSaxReader::toUTF8(const char16_t* text, size_t n, char* out) {
  unsigned char* p = reinterpret_cast<unsigned char*>(out);
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII four characters at a time.
    while (i + 4 <= n) {
      unsigned long long four;
      memcpy(&four, text + i, sizeof(four));
      if ((four & 0xFF80FF80FF80FF80ull) != 0) break;
      p[0] = static_cast<unsigned char>(four);
      p[1] = static_cast<unsigned char>(four >> 16);
      p[2] = static_cast<unsigned char>(four >> 32);
      p[3] = static_cast<unsigned char>(four >> 48);
      p += 4;
      i += 4;
    }
    if (i >= n) break;
    const unsigned int c = text[i];
    if (c < 0x80) {
      *p++ = static_cast<unsigned char>(c);
      ++i;
    } else if (c < 0x800) {
      *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      ++i;
    } else if (c < 0xD800 || c > 0xDFFF) {
      *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      ++i;
    } else {
      if (c > 0xDBFF || i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
        return kUNPAIRED;
      const unsigned int code = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      *p++ = static_cast<unsigned char>(0xF0 | (code >> 18));
      *p++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
      i += 2;
    }
  }
  *p = 0;
  return static_cast<size_t>(p - reinterpret_cast<unsigned char*>(out));
}

unsigned long long XMLSaxReader::getBytesRead() const { return _pImpl->intake.nRead; }

long long XMLSaxReader::getLine() const { return _pImpl->currentLine(); }

const char* XMLSaxReader::getFailure() const { return _pImpl->failureText; }

}  // namespace torvane
