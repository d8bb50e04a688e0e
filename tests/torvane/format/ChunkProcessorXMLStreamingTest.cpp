// ChunkProcessorXMLStreamingTest.cpp - the XML object document written and read as a stream: the
// writer hands the stream blocks (and holds everything back when a long may yet send the write to
// the wide document), a write that fails after blocks went out says so, the reader takes the
// document in pieces of any size, value texts around markup read as the whole text below the
// value element, and a link array given twice keeps only what the later one holds.
#include <torvane/ArrayMemberField.h>
#include <torvane/ChunkProcessorXML.h>
#include <torvane/LibraryBase.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/SelfRegister.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "torvane/FormatTestSupport.h"

using namespace torvane;

namespace xmlstream {

class LibStream : public LibraryBase {
  TORVANE_LIBRARY(LibStream)
 public:
  const char* getLibraryName() const override { return "xmlstream"; }
  int getVersion() const override { return 1; }
  bool testVersion(int version) const override { return version == 1; }
};
TORVANE_IMPLEMENT_LIBRARY(LibStream)

// A text and links: documents of any size without a long.
class Page : public Object {
  TORVANE_CLASS(Page)
 public:
  String text;
  Page* next = nullptr;
  Extensible<Page*, 4> refs;
};
TORVANE_IMPLEMENT_CLASS(Page, Object, "xmlstream::Page", LibStream)
TORVANE_FIELDS(Page) {
  TORVANE_PRIMITIVE(text);
  TORVANE_LINK(next);
  TORVANE_LINK_ARRAY(refs);
}

// A long: in the original document it may not fit, found only when it is written.
class Counter : public Object {
  TORVANE_CLASS(Counter)
 public:
  long value = 0;
};
TORVANE_IMPLEMENT_CLASS(Counter, Object, "xmlstream::Counter", LibStream)
TORVANE_FIELDS(Counter) { TORVANE_PRIMITIVE(value); }

}  // namespace xmlstream

namespace {

using namespace xmlstream;
using torvane_test::diagnoses;
using torvane_test::hasDiagnosis;

// A stream that records every write and reads back in pieces of at most `piece` bytes.
class PieceStream : public Stream {
 public:
  explicit PieceStream(unsigned int piece = 0, const std::string& data = std::string())
      : _piece(piece), _data(data) {
    setStreamMode(data.empty() ? kWRITE : kREAD);
    setStreamState(kREADY);
  }
  bool isTerminated() const override { return !isAvailable() || _pos >= _data.size(); }
  std::vector<size_t> writes;
  std::string written;

 private:
  unsigned int _read(unsigned char* buffer, unsigned int n) override {
    const size_t count = std::min<size_t>({n, _piece, _data.size() - _pos});
    memcpy(buffer, _data.data() + _pos, count);
    _pos += count;
    return static_cast<unsigned int>(count);
  }
  unsigned int _write(const unsigned char* buffer, unsigned int n) override {
    writes.push_back(n);
    written.append(reinterpret_cast<const char*>(buffer), n);
    return n;
  }
  void _flush() override {}

  unsigned int _piece;
  std::string _data;
  size_t _pos = 0;
};

class ChunkProcessorXMLStreamingTest : public torvane_test::FormatTest {
 protected:
  void registerClasses() override {
    Page::registerClass();
    Counter::registerClass();
  }
  void TearDown() override {
    FormatTest::TearDown();
    EXPECT_EQ(0, ChunkProcessorXML::getXMLLibraryUsers());
  }

  // `n` pages of `size` characters each, in a chain; page 0 is the root.
  static void pages(ObjectDatabase& db, int n, size_t size) {
    Page* pFirst = nullptr;
    Page* pLast = nullptr;
    for (int i = 0; i < n; ++i) {
      Page* p = Page::_create();
      p->text.set(std::string(size, static_cast<char>('a' + i % 26)).c_str());
      // The link a page is created with becomes the link of the page before it.
      if (pLast != nullptr) {
        pLast->next = p;
      } else {
        pFirst = p;
      }
      pLast = p;
    }
    db.addObjectRecursive(pFirst);
    pFirst->unlink();
  }
  static std::string inMemory(ObjectDatabase& db) {
    MemoryStream stream;
    stream.initializeWriteBuffer(0);
    ChunkProcessorXML processor;
    EXPECT_TRUE(processor.write(&stream, &db));
    return std::string(reinterpret_cast<const char*>(stream.getWriteBuffer()),
                       stream.getWriteSize());
  }
  static ObjectDatabase* read(const std::string& text, unsigned int piece) {
    PieceStream stream(piece, text);
    ChunkProcessorXML processor;
    return processor.parse(&stream);
  }
  static std::string document(const std::string& objects) {
    return "<?xml version=\"1.0\"?><torvane><header database=\"d\"><libraries>"
           "<library name=\"xmlstream\" version=\"1\"/></libraries></header><body>" +
           objects + "</body></torvane>";
  }
};

// A 4 MiB document goes out in blocks once the first megabyte is reached, never whole; with a
// class holding a long in the database, it is held back and written in one piece at the end. Both
// are the bytes of a write to memory.
TEST_F(ChunkProcessorXMLStreamingTest, WritesInBlocksUnlessALongMayNeedTheWideDocument) {
  ObjectDatabase db;
  pages(db, 2000, 2000);
  const std::string whole = inMemory(db);
  ASSERT_GT(whole.size(), 4000000u);
  {
    PieceStream stream;
    ChunkProcessorXML processor;
    ASSERT_TRUE(processor.write(&stream, &db));
    EXPECT_EQ(whole, stream.written);
    EXPECT_GE(stream.writes.size(), 20u);
    EXPECT_LT(*std::max_element(stream.writes.begin(), stream.writes.end()), 1200000u);
  }
  Counter* pCounter = Counter::_create();
  db.addObjectOne(pCounter);
  pCounter->unlink();
  const std::string withCounter = inMemory(db);
  PieceStream stream;
  ChunkProcessorXML processor;
  ASSERT_TRUE(processor.write(&stream, &db));
  EXPECT_EQ(withCounter, stream.written);
  EXPECT_EQ(1u, stream.writes.size()) << "held back whole while a long may need the wide document";
}

// A String XML cannot carry, met after blocks reached the stream, fails the write with a report
// that says the stream holds an incomplete document; met before, nothing is written.
TEST_F(ChunkProcessorXMLStreamingTest, FailureAfterTheFirstBlockSaysTheDocumentIsIncomplete) {
  for (const bool bLate : {false, true}) {
    SCOPED_TRACE(bLate);
    ObjectDatabase db;
    pages(db, 2000, 2000);
    Page* pBad = Page::dynamicCast(db.getObject(bLate ? 1999 : 1));
    pBad->text.set("bell \a");
    diagnoses().clear();
    PieceStream stream;
    ChunkProcessorXML processor;
    EXPECT_FALSE(processor.write(&stream, &db));
    EXPECT_EQ(bLate, !stream.written.empty());
    EXPECT_TRUE(hasDiagnosis(kesh::kERROR, bLate ? "the stream holds an incomplete document"
                                                 : "nothing written"));
    ObjectDatabase* pRead = read(stream.written, 1 << 16);
    EXPECT_EQ(nullptr, pRead) << "a cut document is refused";
  }
}

// Read in pieces of 1, 7 and 4096 bytes, a document gives the same database as read whole.
TEST_F(ChunkProcessorXMLStreamingTest, ReadsTheDocumentInPiecesOfAnySize) {
  ObjectDatabase db;
  pages(db, 30, 50);
  Page::dynamicCast(db.getObject(3))->text.set("markup <&> \"q\" and \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  const std::string text = inMemory(db);
  for (const unsigned int piece : {1u, 7u, 4096u}) {
    SCOPED_TRACE(piece);
    ObjectDatabase* pRead = read(text, piece);
    ASSERT_NE(nullptr, pRead);
    EXPECT_EQ(text, inMemory(*pRead));
    delete pRead;
  }
}

// A value is the whole text below its element: pieces around comments, character references,
// CDATA and elements the format does not know join up.
TEST_F(ChunkProcessorXMLStreamingTest, ValueTextIsEverythingBelowTheValueElement) {
  struct Case {
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {"<p type=\"String\">plain</p>", "plain"},
      {"<p type=\"String\"></p>", ""},
      {"<p type=\"String\">a<!-- note -->b</p>", "ab"},
      {"<p type=\"String\">&lt;&#x41;&#66;&amp;</p>", "<AB&"},
      {"<p type=\"String\">x<![CDATA[<y>]]>z</p>", "x<y>z"},
      {"<p type=\"String\">ab<em>cd<b>e</b></em>fg</p>", "abcdefg"},
      {"<p type=\"String\"><em>only</em></p>", "only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ObjectDatabase* pRead = read(
        document(std::string("<object id=\"10001\" class=\"xmlstream::Page\">"
                             "<field name=\"xmlstream::Page::text\">") +
                 c.value + "</field></object>"),
        3);
    ASSERT_NE(nullptr, pRead);
    EXPECT_STREQ(c.text, Page::dynamicCast(pRead->getObject(0))->text.get());
    delete pRead;
  }
}

// A link array given twice: the later field element decides its size and links; links of the
// earlier one beyond that size are gone, nothing is bound outside the array.
TEST_F(ChunkProcessorXMLStreamingTest, LinkArrayGivenTwiceKeepsTheLaterOne) {
  const std::string refs = "<field name=\"xmlstream::Page::refs\">";
  ObjectDatabase* pRead = read(
      document("<object id=\"10001\" class=\"xmlstream::Page\">" + refs +
               "<array size=\"3\"><link id=\"10002\"/><link id=\"10002\"/><link id=\"10002\"/>"
               "</array></field>" + refs + "<array size=\"1\"><link id=\"10001\"/></array></field>"
               "</object><object id=\"10002\" class=\"xmlstream::Page\"/>"),
      64);
  ASSERT_NE(nullptr, pRead);
  Page* pRoot = Page::dynamicCast(pRead->getObject(0));
  ASSERT_EQ(1u, pRoot->refs.getSize());
  EXPECT_EQ(pRoot, pRoot->refs[0]);
  // The root links itself: the cycle goes before the database.
  static_cast<const ObjectArrayFieldAbstract*>(Page::getFieldByName("refs"))->setArraySize(pRoot, 0);
  delete pRead;
}

}  // namespace
