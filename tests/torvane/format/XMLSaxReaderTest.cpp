// XMLSaxReaderTest.cpp - the SAX reader: the events of a document with attributes, entities and
// multi-byte characters, the same events whatever block size the stream reads in, the UTF-8
// conversion at its edges, pauses that resume where they stopped, a stream read only as far as
// the parser asks, the kept prolog bounded, a handler that refuses, the deepest nesting taken, a
// document type refused before its subset is read, and a table of bad inputs that must each fail
// with exactly one error diagnosis of the expected text and never open a file.
#include <torvane/Stream.h>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/XMLSaxReader.h"
#include "torvane/FormatTestSupport.h"

using namespace torvane;
using torvane_test::diagnoses;

namespace {

// The bytes of a string, at most `chunk` bytes a read; from byte `limit` on every read gives 0
// (a stream that fails half way).
class ChunkStream : public Stream {
 public:
  ChunkStream(const std::string& bytes, unsigned int chunk, size_t limit = std::string::npos)
      : _bytes(bytes), _chunk(chunk), _limit(limit < bytes.size() ? limit : bytes.size()) {
    setStreamMode(kREAD);
    setStreamState(kREADY);
  }
  bool isTerminated() const override { return _pos >= _limit; }

  unsigned int nMostHeld = 0;  // the most tracked bytes in use seen by a read

 private:
  unsigned int _read(unsigned char* buffer, unsigned int n) override {
    size_t count = n < _chunk ? n : _chunk;
    if (count > _limit - _pos) count = _limit - _pos;
    std::memcpy(buffer, _bytes.data() + _pos, count);
    _pos += count;
    const unsigned int held = kesh::Platform::getAllocSize();
    if (held > nMostHeld) nMostHeld = held;
    return static_cast<unsigned int>(count);
  }
  unsigned int _write(const unsigned char*, unsigned int) override { return 0; }
  void _flush() override {}

  std::string _bytes;
  size_t _chunk;
  size_t _limit;
  size_t _pos = 0;
};

// Writes the events as lines ("<name a=v>depth", "[text]", "</name>depth"), the characters of
// one text joined; can pause the reader in every event, or refuse at one (and then checks that
// no event follows).
class Recorder : public XMLSaxHandler {
 public:
  bool startElement(const char* name, const Attribute* attributes, unsigned int n,
                    int depth) override {
    flushText();
    log += "<" + std::string(name);
    for (unsigned int i = 0; i < n; ++i)
      log += " " + std::string(attributes[i].name) + "=" + attributes[i].value;
    log += ">" + std::to_string(depth) + "\n";
    return event("<" + std::string(name));
  }
  bool characters(const char* chars, size_t length) override {
    EXPECT_EQ(0, chars[length]) << "a text is zero-terminated";
    text.append(chars, length);
    return event("text");
  }
  bool endElement(const char* name, int depth) override {
    flushText();
    log += "</" + std::string(name) + ">" + std::to_string(depth) + "\n";
    return event("</" + std::string(name));
  }
  void flushText() {
    if (!text.empty()) log += "[" + text + "]\n";
    text.clear();
  }

  XMLSaxReader* pPausing = nullptr;  // paused in every event when set
  std::string refuseAt;              // the event that answers false: "<name", "</name" or "text"
  bool bRefused = false;
  std::string log;
  std::string text;

 private:
  bool event(const std::string& key) {
    EXPECT_FALSE(bRefused) << key << " came after the refusal";
    if (pPausing != nullptr) pPausing->pause();
    bRefused = key == refuseAt;
    return !bRefused;
  }
};

const char kVoice[] = "SaxTest";

// Attributes in document order, the predefined entities and character references, and texts in
// one, two, three and four UTF-8 bytes a character (é, €, U+1D11E).
const std::string kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- before the document element -->\n"
    "<root b=\"2\" a=\"x &amp; &lt;y&gt;\">\n"
    "  <item name=\"caf\xC3\xA9\" sign=\"&#x20AC;\">t&lt;e&gt;xt &#233; \xE2\x82\xAC "
    "\xF0\x9D\x84\x9E &quot;&apos;</item>\n"
    "  <empty/><![CDATA[<raw>]]>\n"
    "</root>\n";

const std::string kEvents =
    "<root b=2 a=x & <y>>1\n"
    "[\n  ]\n"
    "<item name=caf\xC3\xA9 sign=\xE2\x82\xAC>2\n"
    "[t<e>xt \xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \"']\n"
    "</item>2\n"
    "[\n  ]\n"
    "<empty>2\n"
    "</empty>2\n"
    "[<raw>\n]\n"
    "</root>1\n";

class XMLSaxReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xercesc::XMLPlatformUtils::Initialize(); }
  static void TearDownTestSuite() { xercesc::XMLPlatformUtils::Terminate(); }
  void SetUp() override {
    _nBlocks = kesh::Platform::getAllocCount();
    _previous = kesh::Platform::setDiagnosisHandler(torvane_test::recordDiagnosis);
    diagnoses().clear();
  }
  void TearDown() override {
    kesh::Platform::setDiagnosisHandler(_previous);
    EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks left behind";
  }

  // Reads `bytes` in blocks of `chunk` to its end; the result of the last `next`.
  static XMLSaxReader::Result readAll(const std::string& bytes, unsigned int chunk,
                                      Recorder& recorder) {
    ChunkStream stream(bytes, chunk);
    XMLSaxReader reader(&stream, kVoice);
    XMLSaxReader::Result result = reader.next(recorder);
    recorder.flushText();
    if (result == XMLSaxReader::kEND) {
      EXPECT_EQ(bytes.size(), reader.getBytesRead());
    }
    return result;
  }

  unsigned int _nBlocks = 0;
  kesh::DiagnosisHandler _previous = nullptr;
};

// Names, attributes (in document order), entity-decoded and multi-byte texts, empty elements,
// CDATA and depths come out as written, whatever the block size of the stream: a fault in the
// conversion, in the joining of blocks or in reading more than the parser asks would change them.
TEST_F(XMLSaxReaderTest, EventsAreTheSameForEveryBlockSize) {
  for (unsigned int chunk : {1u, 2u, 3u, 7u, 64u, 1u << 20}) {
    SCOPED_TRACE(chunk);
    Recorder recorder;
    EXPECT_EQ(XMLSaxReader::kEND, readAll(kDocument, chunk, recorder));
    EXPECT_EQ(kEvents, recorder.log);
  }
  EXPECT_TRUE(diagnoses().empty());
}

// The conversion at the edges of each UTF-8 length, and every surrogate without its partner
// refused (the parser checks pairs itself, so only this table reaches the refusal).
TEST_F(XMLSaxReaderTest, ConversionToUTF8) {
  struct Case {
    std::u16string text;
    const char* utf8;  // null: refused
  };
  const Case cases[] = {
      {u"", ""},
      {{u'A', 0x7F}, "A\x7F"},
      {{0x80, 0x7FF}, "\xC2\x80\xDF\xBF"},
      {{0x800, 0xFFFF}, "\xE0\xA0\x80\xEF\xBF\xBF"},
      {{0xD800, 0xDC00, u'z', 0xDBFF, 0xDFFF}, "\xF0\x90\x80\x80z\xF4\x8F\xBF\xBF"},
      {{0xD800}, nullptr},
      {{u'a', 0xD800, u'b'}, nullptr},
      {{0xDC00, u'a'}, nullptr},
      {{0xDC00, 0xD800}, nullptr},
      {{0xDC00, 0xDC00}, nullptr},
      {{0xD800, 0xD800, 0xDC00}, nullptr},
  };
  for (const Case& c : cases) {
    std::string out(3 * c.text.size() + 1, '#');
    const size_t n = XMLSaxReader::toUTF8(c.text.data(), c.text.size(), &out[0]);
    if (c.utf8 == nullptr) {
      EXPECT_EQ(XMLSaxReader::kUNPAIRED, n) << c.text.size();
    } else {
      ASSERT_EQ(std::strlen(c.utf8), n) << c.utf8;
      EXPECT_EQ(std::string(c.utf8), out.substr(0, n));
      EXPECT_EQ(0, out[n]);
    }
  }
  // A pair cut by the count is refused: nothing beyond `n` units is read.
  const char16_t cut[] = {0xD800, 0xDC00};
  char out[8];
  EXPECT_EQ(XMLSaxReader::kUNPAIRED, XMLSaxReader::toUTF8(cut, 1, out));
}

// A long text of four-byte characters (at odd and even offsets) comes whole: the scratch buffer
// grows to the longest form and keeps every pair.
TEST_F(XMLSaxReaderTest, LongTextOfFourByteCharactersComesWhole) {
  std::string text;
  for (int i = 0; i < 150000; ++i) text += (i % 3 == 0) ? "\xF0\x9D\x84\x9E" : "a\xF0\x9F\x98\x80";
  Recorder recorder;
  EXPECT_EQ(XMLSaxReader::kEND, readAll("<t>" + text + "</t>", 4093, recorder));
  EXPECT_EQ("<t>1\n[" + text + "]\n</t>1\n", recorder.log);
  EXPECT_TRUE(diagnoses().empty());
}

// A pause asked in every event stops `next` with kPAUSED, and the next call goes on from there:
// the events of all calls together are those of one uninterrupted read.
TEST_F(XMLSaxReaderTest, PauseResumesWhereItStopped) {
  ChunkStream stream(kDocument, 5);
  XMLSaxReader reader(&stream, kVoice);
  Recorder recorder;
  recorder.pPausing = &reader;
  ASSERT_EQ(XMLSaxReader::kPAUSED, reader.next(recorder));
  EXPECT_EQ("<root b=2 a=x & <y>>1\n", recorder.log)
      << "the first pause comes after the first event";
  int nPauses = 1;
  XMLSaxReader::Result result;
  while ((result = reader.next(recorder)) == XMLSaxReader::kPAUSED) ++nPauses;
  EXPECT_EQ(XMLSaxReader::kEND, result);
  EXPECT_EQ(XMLSaxReader::kEND, reader.next(recorder)) << "an ended document stays ended";
  recorder.flushText();
  EXPECT_EQ(kEvents, recorder.log);
  EXPECT_GE(nPauses, 8);
  EXPECT_EQ(kDocument.size(), reader.getBytesRead());
  EXPECT_TRUE(diagnoses().empty());
}

// The stream is read in the blocks the parser asks for, not whole: after the first event of a
// document of 1 MB, far less than all of it has been taken.
TEST_F(XMLSaxReaderTest, StreamIsReadAsTheParserAsks) {
  std::string document = "<root>";
  while (document.size() < (1u << 20)) document += "<e a=\"1\">text</e>";
  document += "</root>";
  ChunkStream stream(document, 1u << 30);
  XMLSaxReader reader(&stream, kVoice);
  Recorder recorder;
  recorder.pPausing = &reader;
  ASSERT_EQ(XMLSaxReader::kPAUSED, reader.next(recorder));
  EXPECT_LT(reader.getBytesRead(), 256u * 1024);
  recorder.pPausing = nullptr;
  EXPECT_EQ(XMLSaxReader::kEND, reader.next(recorder));
  EXPECT_EQ(document.size(), reader.getBytesRead());
}

// While no element has started the reader keeps what it read, but never more than 1 MiB: a prolog
// of 3 MB (a comment) holds no more than that at any read, and the document still reads.
TEST_F(XMLSaxReaderTest, KeptPrologIsBounded) {
  const std::string document = "<!--" + std::string(3u << 20, 'x') + "--><r/>";
  const unsigned int before = kesh::Platform::getAllocSize();
  ChunkStream stream(document, 1u << 16);
  XMLSaxReader reader(&stream, kVoice);
  Recorder recorder;
  EXPECT_EQ(XMLSaxReader::kEND, reader.next(recorder));
  EXPECT_EQ("<r>1\n</r>1\n", recorder.log);
  EXPECT_LT(stream.nMostHeld - before, (3u << 20) / 2);
  EXPECT_TRUE(diagnoses().empty());
}

// A handler that answers false ends the parse as failed: no further handler call (not even the end
// of an empty element that comes in the same step as its refused start), no diagnosis of
// the reader's own (the handler reports), and kFAILED from then on.
TEST_F(XMLSaxReaderTest, HandlerRefusalEndsTheParse) {
  for (const char* refuseAt : {"<root", "text", "</item", "<empty"}) {
    SCOPED_TRACE(refuseAt);
    ChunkStream stream(kDocument, 1 << 20);
    XMLSaxReader reader(&stream, kVoice);
    Recorder recorder;
    recorder.refuseAt = refuseAt;
    EXPECT_EQ(XMLSaxReader::kFAILED, reader.next(recorder));
    EXPECT_TRUE(recorder.bRefused);
    EXPECT_EQ(XMLSaxReader::kFAILED, reader.next(recorder));
    EXPECT_TRUE(diagnoses().empty());
  }
}

// Exactly kMaxDepth levels are read (the limit itself is allowed).
TEST_F(XMLSaxReaderTest, DeepestNestingIsRead) {
  std::string document;
  for (int i = 0; i < XMLSaxReader::kMaxDepth; ++i) document += "<e>";
  for (int i = 0; i < XMLSaxReader::kMaxDepth; ++i) document += "</e>";
  Recorder recorder;
  EXPECT_EQ(XMLSaxReader::kEND, readAll(document, 3, recorder));
  EXPECT_NE(std::string::npos, recorder.log.find("<e>32\n</e>32\n"));
  EXPECT_TRUE(diagnoses().empty());
}

// A document type with a subset is refused the moment it opens: the parser reads no declaration
// of the subset (with one byte a read, the bytes taken stop near the declaration's start).
TEST_F(XMLSaxReaderTest, DocumentTypeIsRefusedBeforeItsSubset) {
  const std::string document = "<!DOCTYPE r [\n<!--" + std::string(100000, 'x') + "-->\n]><r/>";
  ChunkStream stream(document, 1);
  XMLSaxReader reader(&stream, kVoice);
  Recorder recorder;
  EXPECT_EQ(XMLSaxReader::kFAILED, reader.next(recorder));
  EXPECT_LT(reader.getBytesRead(), 1000u);
  ASSERT_EQ(1u, diagnoses().size());
  EXPECT_EQ(std::string(kVoice) + " : a document type declaration (DOCTYPE) is not accepted.\n",
            diagnoses()[0].text);
}

// The line a handler asks for is the one of the event; a handler's refusal leaves no failure
// text (the handler said why).
TEST_F(XMLSaxReaderTest, LineOfEachEventAndNoFailureTextAfterARefusal) {
  class Lines : public XMLSaxHandler {
   public:
    bool startElement(const char* name, const Attribute*, unsigned int, int) override {
      lines += std::string(name) + std::to_string(pReader->getLine()) + " ";
      return std::strcmp(name, refuse) != 0;
    }
    bool characters(const char*, size_t) override { return true; }
    bool endElement(const char*, int) override { return true; }
    XMLSaxReader* pReader = nullptr;
    const char* refuse = "";
    std::string lines;
  };
  const std::string document = "<a>\n<b/>\n\n  <c>\n</c><d/></a>";
  ChunkStream stream(document, 3);
  XMLSaxReader reader(&stream, kVoice);
  EXPECT_EQ(0, reader.getLine());
  Lines lines;
  lines.pReader = &reader;
  lines.refuse = "d";
  EXPECT_EQ(XMLSaxReader::kFAILED, reader.next(lines));
  EXPECT_EQ("a1 b2 c4 d5 ", lines.lines);
  EXPECT_STREQ("", reader.getFailure());
  EXPECT_TRUE(diagnoses().empty());
}

// ---- bad input --------------------------------------------------------------------------------

// A file outside the stream, watched for being opened while the bad documents are read.
class WatchedFile {
 public:
  WatchedFile() {
    char dir[] = "/tmp/saxtestXXXXXX";
    if (mkdtemp(dir) != nullptr) _dir = dir;
    path = _dir + "/outside.txt";
    FILE* file = std::fopen(path.c_str(), "w");
    if (file != nullptr) {
      std::fputs("outside", file);
      std::fclose(file);
    }
    _fd = inotify_init1(IN_NONBLOCK);
    if (_fd >= 0 && inotify_add_watch(_fd, path.c_str(), IN_OPEN | IN_ACCESS) < 0) {
      close(_fd);
      _fd = -1;
    }
  }
  ~WatchedFile() {
    if (_fd >= 0) close(_fd);
    std::remove(path.c_str());
    rmdir(_dir.c_str());
  }
  bool watching() const { return _fd >= 0; }
  // Whether the file was opened or read since the last call.
  bool touched() {
    char events[4096];
    bool bTouched = false;
    while (read(_fd, events, sizeof(events)) > 0) bTouched = true;
    return bTouched;
  }
  std::string path;

 private:
  std::string _dir;
  int _fd = -1;
};

// Each bad input fails with exactly one error diagnosis (the whole text, or its start where the
// library's message follows), answers kFAILED again without a second diagnosis, and opens no
// file.
TEST_F(XMLSaxReaderTest, BadInputFailsWithOneDiagnosis) {
  WatchedFile outside;
  ASSERT_TRUE(outside.watching());
  const std::string wellFormed = std::string(kVoice) + " : not a well-formed document (line ";
  const std::string doctype =
      std::string(kVoice) + " : a document type declaration (DOCTYPE) is not accepted.\n";
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    laughs += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&lol" + (i > 1 ? std::to_string(i - 1) : "") + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<lolz>&lol9;</lolz>\n";
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<n>";
  for (int i = 0; i < 100000; ++i) nested += "</n>";
  struct Case {
    const char* name;
    std::string bytes;
    size_t limit;  // the stream gives 0 from here on
    std::string expected;
    bool bWhole;  // the diagnosis is exactly `expected` (else it starts with it)
  };
  const Case cases[] = {
      {"cut document", kDocument.substr(0, 120), std::string::npos, wellFormed, false},
      {"stream fails half way", kDocument, kDocument.size() / 2, wellFormed, false},
      {"billion laughs", laughs, std::string::npos, doctype, true},
      {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + outside.path + "\">]><r>&x;</r>",
       std::string::npos, doctype, true},
      {"external subset", "<!DOCTYPE r SYSTEM \"" + outside.path + "\"><r/>", std::string::npos,
       doctype, true},
      {"document type after a comment", "<!-- c --><?pi x?>\n<!DOCTYPE r><r/>", std::string::npos,
       doctype, true},
      {"undeclared entity", "<r>&x;</r>", std::string::npos, wellFormed, false},
      {"not XML", "plain text", std::string::npos, wellFormed, false},
      {"empty stream", "", std::string::npos, std::string(kVoice) + " : the stream is empty.\n",
       true},
      {"100000 nested elements", nested, std::string::npos,
       std::string(kVoice) + " : the document nests deeper than 32 levels.\n", true},
  };
  for (const Case& c : cases) {
    for (unsigned int chunk : {1u << 20, 1u}) {
      SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(chunk));
      diagnoses().clear();
      ChunkStream stream(c.bytes, chunk, c.limit);
      XMLSaxReader reader(&stream, kVoice);
      Recorder recorder;
      EXPECT_EQ(XMLSaxReader::kFAILED, reader.next(recorder));
      EXPECT_EQ(XMLSaxReader::kFAILED, reader.next(recorder));
      EXPECT_FALSE(outside.touched()) << "a file outside the stream was opened";
      ASSERT_EQ(1u, diagnoses().size()) << (diagnoses().empty() ? "" : diagnoses()[0].text);
      EXPECT_EQ(kesh::kERROR, diagnoses()[0].level);
      // The reader keeps the diagnosis for its caller (a tool that says it in a line of its own).
      EXPECT_EQ(std::string(kVoice) + " : " + reader.getFailure() + "\n", diagnoses()[0].text);
      if (c.bWhole) {
        EXPECT_EQ(c.expected, diagnoses()[0].text);
      } else {
        EXPECT_EQ(0u, diagnoses()[0].text.rfind(c.expected, 0)) << diagnoses()[0].text;
      }
    }
  }
}

}  // namespace
