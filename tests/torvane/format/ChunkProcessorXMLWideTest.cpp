// ChunkProcessorXMLWideTest.cpp - the wide XML document: the writer keeps the original document,
// byte for byte as the writer before the wide document made it, for every database that fits it,
// and writes the wide document by itself exactly for one that does not (more objects or imports,
// a long beyond 32 bits); both read back equal; a program that allows only the original document
// gets one refusal; a 50,000-object graph goes through a file and back; a reader of the original
// document refuses a wide one; and a table of bad wide documents fails cleanly.
#include <torvane/ArrayMemberField.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ChunkProcessorXML.h>
#include <torvane/LibraryBase.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/Serializer.h>
#include <torvane/System.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "torvane/FormatTestSupport.h"
#include "torvane/GraphTestSupport.h"
#include "torvane/SystemTestSupport.h"

using namespace torvane;

namespace xmlwidetest {

class LibXmlWide : public LibraryBase {
  TORVANE_LIBRARY(LibXmlWide)
 public:
  const char* getLibraryName() const override { return "xmlwidetest"; }
  int getVersion() const override { return 1; }
  bool testVersion(int version) const override { return version == 1; }
};
TORVANE_IMPLEMENT_LIBRARY(LibXmlWide)

// The small object of the large databases: a number and a counted link.
class Tiny : public Object {
  TORVANE_CLASS(Tiny)
 public:
  int _n = 0;
  Tiny* _pNext = nullptr;
};
TORVANE_IMPLEMENT_CLASS(Tiny, Object, "xmlwidetest::Tiny", LibXmlWide)
TORVANE_FIELDS(Tiny) {
  TORVANE_PRIMITIVE(_n);
  TORVANE_LINK(_pNext);
}

// The holder and carrier of the values at the edges: long and unsigned long alone and in an
// array, a text, and the objects it holds.
class Node : public Tiny {
  TORVANE_CLASS(Node)
 public:
  long _sl = 0;
  unsigned long _ul = 0;
  String _text;
  Extensible<long, 2> _longs;
  Extensible<Tiny*, 2> _items;
};
TORVANE_IMPLEMENT_CLASS(Node, Tiny, "xmlwidetest::Node", LibXmlWide)
TORVANE_FIELDS(Node) {
  TORVANE_PRIMITIVE(_sl);
  TORVANE_PRIMITIVE(_ul);
  TORVANE_PRIMITIVE(_text);
  TORVANE_PRIMITIVE_ARRAY(_longs);
  TORVANE_LINK_ARRAY(_items);
}

}  // namespace xmlwidetest

namespace {

using xmlwidetest::Node;
using xmlwidetest::Tiny;

const ObjectFieldAbstract* nextField() {
  return static_cast<const ObjectFieldAbstract*>(Tiny::getFieldByName("_pNext"));
}

// A holder and `n - 1` objects in its link array (object i + 1 has _n == i); the holder is
// returned with the only link to everything.
Node* holderOf(int n) {
  Node* pHolder = Node::_create();
  pHolder->_items.setSize(static_cast<unsigned int>(n - 1));
  for (int i = 0; i + 1 < n; ++i) {
    Tiny* p = Tiny::_create();
    p->_n = i;
    pHolder->_items[static_cast<unsigned int>(i)] = p;  // the holder's link
  }
  return pHolder;
}

// Breaks every counted _pNext link of the database's objects (a graph may hold cycles).
void unlinkNext(const ObjectDatabase& db) {
  for (int i = 0; i < db.getNumObjects(); ++i) {
    if (Tiny* p = Tiny::dynamicCast(db.getObject(i))) nextField()->setObject(p, nullptr);
  }
}

// A document with the object library's own version taken out (it changes with the library, not
// with the document's form), for comparing against the documents of an earlier writer.
std::string withoutLibraryVersion(std::string doc) {
  const std::string mark = "<library name=\"torvane\" version=\"";
  const size_t at = doc.find(mark);
  if (at != std::string::npos) {
    const size_t start = at + mark.size();
    doc.erase(start, doc.find('"', start) - start);
  }
  return doc;
}

using torvane_test::diagnoses;
using torvane_test::Diagnosis;
using torvane_test::hasDiagnosis;

int errorCount() {
  int n = 0;
  for (const Diagnosis& d : diagnoses()) n += d.level == kesh::kERROR ? 1 : 0;
  return n;
}

unsigned int crcOf(const std::string& text) {
  return ChunkProcessorBinary::computeCRC(text.data(), static_cast<unsigned int>(text.size()));
}

// Whether `doc` is a wide document: its form, its wide body, and no "body" an original reader
// could take.
bool isWide(const std::string& doc) {
  return doc.find("<torvane form=\"wide\">") != std::string::npos &&
         doc.find("<wide-body count=\"") != std::string::npos &&
         doc.find("<body") == std::string::npos;
}

// `doc` with every `from` replaced by `to`.
std::string replaced(std::string doc, const std::string& from, const std::string& to) {
  for (size_t at = doc.find(from); at != std::string::npos; at = doc.find(from, at + to.size()))
    doc.replace(at, from.size(), to);
  return doc;
}

class ChunkProcessorXMLWideTest : public torvane_test::FormatTest {
 protected:
  void registerClasses() override {
    Tiny::registerClass();
    Node::registerClass();
  }
  void TearDown() override {
    ChunkProcessorXML::setWideDocumentAllowed(true);
    FormatTest::TearDown();
    EXPECT_EQ(0, ChunkProcessorXML::getXMLLibraryUsers()) << "the XML library left started";
  }
  // The document of `db`; empty when the write fails. `pWide` tells the form the writer chose.
  static std::string write(ObjectDatabase& db, bool* pWide = nullptr) {
    MemoryStream stream;
    stream.initializeWriteBuffer(0);
    ChunkProcessorXML processor;
    if (!processor.write(&stream, &db)) return std::string();
    if (pWide != nullptr) *pWide = processor.isWideDocument();
    const unsigned char* p = stream.getWriteBuffer();
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p), stream.getWriteSize())
                        : std::string();
  }
  static ObjectDatabase* read(const std::string& text, bool* pWide = nullptr) {
    MemoryStream stream;
    stream.initializeReadBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<unsigned int>(text.size()));
    ChunkProcessorXML processor;
    processor.hintStreamSize(static_cast<unsigned int>(text.size()));
    ObjectDatabase* pRead = processor.parse(&stream);
    if (pWide != nullptr) *pWide = processor.isWideDocument();
    return pRead;
  }
  // Releases a database read back (its counted cycles first).
  static void release(ObjectDatabase* pDb) {
    if (pDb == nullptr) return;
    unlinkNext(*pDb);
    delete pDb;
  }
};

// ---- which document ------------------------------------------------------------------------------

// The largest database of the original document (a holder and kMaxObjects - 1 objects) gives
// the same bytes as the writer before the wide document, whether the wide document is allowed or
// not; one object more gives the wide document (the last object's id 32,768), refused with one
// report when only the original document is allowed. Both read back equal; the wide one with its
// form taken away is refused by the original rules ("no <body>"), and with its body renamed as
// well by their object limit.
TEST_F(ChunkProcessorXMLWideTest, OriginalDocumentUpToItsLargestDatabase) {
  const int kMax = ObjectStreamFormat::kMaxObjects;
  for (const int n : {kMax, kMax + 1}) {
    SCOPED_TRACE(n);
    Node* pHolder = holderOf(n);
    ObjectDatabase db;
    db.addObjectRecursive(pHolder);
    ASSERT_EQ(n, db.getNumObjects());
    diagnoses().clear();
    bool bWide = false;
    const std::string doc = write(db, &bWide);
    ASSERT_FALSE(doc.empty());
    EXPECT_EQ(0, errorCount());
    EXPECT_EQ(n > kMax, bWide);
    EXPECT_EQ(n > kMax, isWide(doc));
    if (n == kMax) {
      // The size and checksum the writer before the wide document gave for this database.
      EXPECT_EQ(6091780u, withoutLibraryVersion(doc).size());
      EXPECT_EQ(0xdf25091du, crcOf(withoutLibraryVersion(doc)));
      ChunkProcessorXML::setWideDocumentAllowed(false);
      EXPECT_EQ(doc, write(db)) << "the original document does not depend on the switch";
      ChunkProcessorXML::setWideDocumentAllowed(true);
    } else {
      EXPECT_NE(std::string::npos, doc.find("<wide-body count=\"22768\">"));
      EXPECT_NE(std::string::npos, doc.find("id=\"32768\""));
      EXPECT_NE(std::string::npos, doc.find("<header database=\"\" version=\"2.0\">"));
    }
    bool bReadWide = !bWide;
    ObjectDatabase* pRead = read(doc, &bReadWide);
    ASSERT_NE(nullptr, pRead);
    EXPECT_EQ(bWide, bReadWide);
    EXPECT_TRUE(torvane_test::sameGraphs(db, *pRead));
    release(pRead);
    if (n > kMax) {
      diagnoses().clear();
      EXPECT_EQ(nullptr, read(replaced(doc, "<torvane form=\"wide\">", "<torvane>")));
      EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "no <body>"));
      diagnoses().clear();
      EXPECT_EQ(nullptr, read(replaced(replaced(doc, "<torvane form=\"wide\">", "<torvane>"),
                                       "wide-body", "body")));
      EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "22768 objects are more than a document can address"));

      diagnoses().clear();
      ChunkProcessorXML::setWideDocumentAllowed(false);
      EXPECT_TRUE(write(db).empty());
      ChunkProcessorXML::setWideDocumentAllowed(true);
      EXPECT_EQ(1, errorCount()) << "one report";
    }
    db.clear();
    pHolder->unlink();
  }
}

// Each value, name and import count at the edges of the original document: what it holds is
// written in it (the same bytes as the writer before the wide document gave, with the switch
// either way), what it does not in the wide document (whose long texts are 64-bit), and both read
// back equal. With only the original document allowed the others are refused with one report.
TEST_F(ChunkProcessorXMLWideTest, ValuesAtTheEdgesOfTheOriginalDocument) {
  struct Case {
    const char* what;
    std::function<void(ObjectDatabase&, Node*)> set;
    const char* text;     // a part of the document the value gives
    unsigned int nSize;   // the original document of the writer before: its size (0 for wide),
    unsigned int nCRC;    // and its checksum
  };
  const auto value = [](std::function<void(Node*)> set) {
    return [set](ObjectDatabase&, Node* p) { set(p); };
  };
  // `n` import symbols; the root links the last one.
  const auto imports = [](int n) {
    return [n](ObjectDatabase& db, Node* p) {
      for (int i = 0; i < n; ++i) {
        Tiny* pImport = Tiny::_create();
        db.setImportSymbol(pImport, ("s" + std::to_string(i)).c_str(), "other");
        if (i + 1 == n) nextField()->setObject(p, pImport);
        pImport->unlink();
      }
    };
  };
  const Case cases[] = {
      {"long INT_MAX", value([](Node* p) { p->_sl = INT_MAX; }), "<p type=\"int\">2147483647</p>",
       1830, 0x44f9c8db},
      {"long INT_MIN", value([](Node* p) { p->_sl = INT_MIN; }), "<p type=\"int\">-2147483648</p>",
       1831, 0x8fd024f1},
      {"unsigned long UINT_MAX", value([](Node* p) { p->_ul = UINT_MAX; }),
       "<p type=\"int\">-1</p>", 1822, 0xeac3d4ae},
      {"long array INT_MIN, INT_MAX",
       value([](Node* p) {
         p->_longs.append(INT_MIN);
         p->_longs.append(INT_MAX);
       }),
       "size=\"2\"", 1916, 0x8647cc44},
      {"text of 1 MiB", value([](Node* p) { p->_text.set(std::string(1u << 20, 'x').c_str()); }),
       "xxxxxxxx</p>", 1050397, 0xcccf7016},
      {"database name of 127 characters",
       [](ObjectDatabase& db, Node*) { db.setDatabaseName(std::string(127, 'd').c_str()); },
       "ddddddd\"", 1948, 0x0712e0a8},
      {"32,768 imports", imports(32768), "<link id=\"-32768\"/>", 1585032, 0x945075f0},
      {"long INT_MAX + 1", value([](Node* p) { p->_sl = static_cast<long>(INT_MAX) + 1; }),
       "<p type=\"long\">2147483648</p>", 0, 0},
      {"long INT_MIN - 1", value([](Node* p) { p->_sl = static_cast<long>(INT_MIN) - 1; }),
       "<p type=\"long\">-2147483649</p>", 0, 0},
      {"long LONG_MAX", value([](Node* p) { p->_sl = LONG_MAX; }),
       "<p type=\"long\">9223372036854775807</p>", 0, 0},
      {"long LONG_MIN", value([](Node* p) { p->_sl = LONG_MIN; }),
       "<p type=\"long\">-9223372036854775808</p>", 0, 0},
      {"unsigned long UINT_MAX + 1",
       value([](Node* p) { p->_ul = static_cast<unsigned long>(UINT_MAX) + 1; }),
       "<p type=\"long\">4294967296</p>", 0, 0},
      {"unsigned long ULONG_MAX", value([](Node* p) { p->_ul = ULONG_MAX; }),
       "<p type=\"long\">-1</p>", 0, 0},
      {"long array element LONG_MIN", value([](Node* p) { p->_longs.append(LONG_MIN); }),
       "<p type=\"long\">-9223372036854775808</p>", 0, 0},
      {"32,769 imports", imports(32769), "<link id=\"-32769\"/>", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool bWideCase = c.nSize == 0;
    Node* p = Node::_create();
    p->_n = 7;
    Tiny* pSecond = Tiny::_create();
    pSecond->_n = 8;
    nextField()->setObject(p, pSecond);
    pSecond->unlink();
    ObjectDatabase db;
    c.set(db, p);
    db.addObjectRecursive(p);
    diagnoses().clear();
    const std::string doc = write(db);
    ASSERT_FALSE(doc.empty());
    EXPECT_EQ(0, errorCount());
    EXPECT_EQ(bWideCase, isWide(doc));
    EXPECT_NE(std::string::npos, doc.find(c.text)) << c.text;
    if (!bWideCase) {
      EXPECT_EQ(c.nSize, withoutLibraryVersion(doc).size());
      EXPECT_EQ(c.nCRC, crcOf(withoutLibraryVersion(doc)));
    }
    ObjectDatabase* pRead = read(doc);
    ASSERT_NE(nullptr, pRead);
    if (db.getNumImportSymbols() == 0) {
      EXPECT_TRUE(torvane_test::sameGraphs(db, *pRead));
    } else {
      // The link to the last import is an unresolved symbol of the database read.
      ASSERT_EQ(1, pRead->getNumUnsolvedSymbols());
      EXPECT_STREQ(db.getImportSymbol(db.getNumImportSymbols() - 1),
                   pRead->getUnsolvedSymbol(0).symbol.get());
    }
    release(pRead);

    diagnoses().clear();
    ChunkProcessorXML::setWideDocumentAllowed(false);
    const std::string original = write(db);
    ChunkProcessorXML::setWideDocumentAllowed(true);
    if (bWideCase) {
      EXPECT_TRUE(original.empty()) << "refused";
      EXPECT_EQ(1, errorCount()) << "one report";
      EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "wide document is not allowed"));
    } else {
      EXPECT_EQ(doc, original);
    }
    unlinkNext(db);
    db.clear();
    p->unlink();
  }
}

// ---- reading -------------------------------------------------------------------------------------

// A document of `objects` in a "wide-body" of `count` objects below a form="wide" document
// element (the form and the body's tag replaceable), with the library header and `header`.
std::string wideDocument(const std::string& objects, const std::string& count,
                         const std::string& header = "",
                         const std::string& root = "<torvane form=\"wide\">",
                         const std::string& body = "wide-body") {
  return "<?xml version=\"1.0\"?>" + root +
         "<header version=\"2.0\" database=\"w\"><libraries><library name=\"xmlwidetest\" "
         "version=\"1\"/></libraries>" +
         header + "</header><" + body + (count.empty() ? "" : " count=\"" + count + "\"") + ">" +
         objects + "</" + body + "></torvane>";
}

// An object of class Tiny with its global id and the id of its link.
std::string tiny(const std::string& id, const std::string& next) {
  return "<object id=\"" + id + "\" class=\"xmlwidetest::Tiny\"><field "
         "name=\"xmlwidetest::Tiny::_pNext\"><link id=\"" + next + "\"/></field></object>";
}

// A Node whose _sl and _ul hold the texts.
std::string node(const std::string& id, const std::string& sl, const std::string& ul) {
  return "<object id=\"" + id + "\" class=\"xmlwidetest::Node\"><field "
         "name=\"xmlwidetest::Node::_sl\"><p type=\"long\">" + sl + "</p></field><field "
         "name=\"xmlwidetest::Node::_ul\"><p type=\"long\">" + ul + "</p></field></object>";
}

// Wide documents written by hand read: a cycle, long texts at the 64-bit edges (unsigned long
// printed signed), an import; a header-only read then the rest.
TEST_F(ChunkProcessorXMLWideTest, WideDocumentsRead) {
  const std::string doc = wideDocument(
      node("10001", "-9223372036854775808", "-1") + tiny("10002", "10003") +
          tiny("10003", "10002") + node("10004", " 9223372036854775807\n", "4294967296") +
          tiny("10005", "-1"),
      "5", "<imports><symbol label=\"other/x\" id=\"-1\"/></imports>");
  bool bWide = false;
  ObjectDatabase* pRead = read(doc, &bWide);
  ASSERT_NE(nullptr, pRead);
  EXPECT_TRUE(bWide);
  ASSERT_EQ(5, pRead->getNumObjects());
  const Node* a = Node::dynamicCast(pRead->getObject(0));
  const Node* d = Node::dynamicCast(pRead->getObject(3));
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(LONG_MIN, a->_sl);
  EXPECT_EQ(ULONG_MAX, a->_ul);
  EXPECT_EQ(LONG_MAX, d->_sl);
  EXPECT_EQ(4294967296ul, d->_ul);
  const Tiny* b = Tiny::dynamicCast(pRead->getObject(1));
  EXPECT_EQ(pRead->getObject(2), b->_pNext);
  EXPECT_EQ(b, b->_pNext->_pNext);
  EXPECT_EQ(1, pRead->getNumUnsolvedSymbols());
  release(pRead);

  MemoryStream stream;
  stream.initializeReadBuffer(reinterpret_cast<const unsigned char*>(doc.data()),
                              static_cast<unsigned int>(doc.size()));
  ChunkProcessorXML processor;
  ObjectDatabase* pHeader = processor.parseHeaderOnly(&stream);
  ASSERT_NE(nullptr, pHeader);
  EXPECT_STREQ("w", pHeader->getDatabaseName());
  ObjectDatabase* pAll = processor.parse(&stream);
  ASSERT_EQ(pHeader, pAll);
  EXPECT_EQ(5, pAll->getNumObjects());
  release(pAll);
}

// Every document here fails with an error-level diagnosis and leaves nothing behind (the fixture
// checks the tracker): documents of neither form, wide documents whose ids, counts, imports or
// long texts are out of range, and the rules of the original document kept for a "body".
TEST_F(ChunkProcessorXMLWideTest, BadWideDocumentsFailCleanly) {
  const std::string pair = tiny("10001", "10002") + tiny("10002", "10001");
  const std::string beyond = tiny("10001", "40000");
  const std::string import = "<imports><symbol label=\"other/x\" id=\"-1\"/></imports>";
  struct Case {
    const char* what;
    std::string doc;
    const char* diagnosis;
  };
  const Case cases[] = {
      {"form wide with a body of ids beyond 16 bits",
       wideDocument(beyond, "", "", "<torvane form=\"wide\">", "body"), "not in <body>"},
      {"original body with a link id beyond 16 bits",
       wideDocument(beyond, "", "", "<torvane>", "body"), "link without id"},
      {"wide-body without the form", wideDocument(pair, "2", "", "<torvane>"), "no <body>"},
      {"wide-body and body without the form",
       wideDocument(pair, "2", "", "<torvane><body/>"), "belongs only to a document"},
      {"form wide without a wide-body",
       wideDocument(pair, "", "", "<torvane form=\"wide\">", "objects"), "exactly one <wide-body>"},
      {"form wide with a wide-body and a body",
       wideDocument(pair, "2", "", "<torvane form=\"wide\"><body/>"), "not in <body>"},
      {"two wide-bodies", wideDocument(pair, "2", "", "<torvane form=\"wide\"><wide-body/>"),
       "exactly one <wide-body>"},
      {"unknown form", wideDocument(pair, "2", "", "<torvane form=\"narrow\">"), "is unknown"},
      {"count missing", wideDocument(pair, ""), "count says"},
      {"count larger", wideDocument(pair, "3"), "count says"},
      {"count smaller", wideDocument(pair, "1"), "count says"},
      {"count no number", wideDocument(pair, "2x"), "count says"},
      {"object id beyond the objects", wideDocument(tiny("40000", "0"), "1"), "no id"},
      {"object id beyond 32 bits", wideDocument(tiny("4294977297", "0"), "1"), "no id"},
      {"link id beyond the objects", wideDocument(beyond, "1"), ""},
      {"link id beyond 32 bits", wideDocument(tiny("10001", "2147483648"), "1"),
       "link without id"},
      {"import id below the limit",
       wideDocument(pair, "2", "<imports><symbol label=\"x\" id=\"-2147483648\"/></imports>"),
       "no import id"},
      {"import id beyond the imports listed",
       wideDocument(pair, "2", "<imports><symbol label=\"x\" id=\"-2\"/></imports>"),
       "no import id"},
      {"link to an import not listed", wideDocument(tiny("10001", "-2"), "1", import), ""},
      {"long beyond 64 bits", wideDocument(node("10001", "9223372036854775808", "0"), "1"),
       "cannot be read"},
      {"long below 64 bits", wideDocument(node("10001", "-9223372036854775809", "0"), "1"),
       "cannot be read"},
      {"unsigned long printed unsigned",
       wideDocument(node("10001", "0", "18446744073709551615"), "1"), "cannot be read"},
      {"long with a trailing character", wideDocument(node("10001", "12x", "0"), "1"),
       "cannot be read"},
      {"long beyond 32 bits in an original document",
       wideDocument(node("10001", "2147483648", "0"), "", "", "<torvane>", "body"),
       "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    diagnoses().clear();
    EXPECT_EQ(nullptr, read(c.doc)) << c.doc;
    EXPECT_TRUE(hasDiagnosis(kesh::kERROR, c.diagnosis)) << c.diagnosis;
  }
  // The document the bad ones vary reads.
  ObjectDatabase* pRead = read(wideDocument(pair, "2", import));
  ASSERT_NE(nullptr, pRead);
  EXPECT_EQ(2, pRead->getNumObjects());
  release(pRead);
}

// ---- through a file ------------------------------------------------------------------------------

class ChunkProcessorXMLWideFileTest : public torvane_test::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    System::initializeSystem();
    Tiny::registerClass();
    Node::registerClass();
  }
};

// A graph of 50,000 objects with a 1 MiB text, long values at both 32-bit edges and at their
// own, the largest unsigned long, a database name and an export of 127 characters, and links
// across the 16-bit ids (a cycle of two objects beyond them, every other object linking the one
// 25,000 places on): saved as an XML file, loaded back equal.
TEST_F(ChunkProcessorXMLWideFileTest, LargeGraphSaveAndLoad) {
  const int kObjects = 50000;
  const int kItems = kObjects - 1;
  Node* pHolder = Node::_create();
  pHolder->_items.setSize(kItems);
  for (int i = 0; i < kItems; ++i) {
    Tiny* p = i == 40000 || i == 45000 ? Node::_create() : Tiny::_create();
    p->_n = i;
    pHolder->_items[static_cast<unsigned int>(i)] = p;  // the holder's link
  }
  Node* a = static_cast<Node*>(pHolder->_items[40000]);
  Node* b = static_cast<Node*>(pHolder->_items[45000]);
  for (int i = 0; i < kItems; ++i) {
    Tiny* p = pHolder->_items[static_cast<unsigned int>(i)];
    if (p != a && p != b)
      nextField()->setObject(p, pHolder->_items[static_cast<unsigned int>((i + 25000) % kItems)]);
  }
  nextField()->setObject(a, b);
  nextField()->setObject(b, a);
  a->_text.set(std::string(1u << 20, 't').c_str());
  a->_sl = LONG_MIN;
  a->_ul = ULONG_MAX;
  b->_sl = LONG_MAX;
  b->_ul = UINT_MAX;
  for (long v : {static_cast<long>(INT_MIN), static_cast<long>(INT_MAX),
                 static_cast<long>(INT_MIN) - 1, static_cast<long>(INT_MAX) + 1, LONG_MIN,
                 LONG_MAX})
    a->_longs.append(v);
  const std::string name = std::string(127, 'n');
  const std::string label = std::string(127, 'e');
  const std::string path = file("large.tvx");
  {
    Serializer saver;
    saver.getDatabase()->addObjectRecursive(pHolder);
    ASSERT_EQ(kObjects, saver.getDatabase()->getNumObjects());
    ASSERT_GT(saver.getDatabase()->getObjectId(a), ObjectStreamFormat::kMaxLocalId);
    ASSERT_GT(saver.getDatabase()->getObjectId(b), ObjectStreamFormat::kMaxLocalId);
    saver.getDatabase()->setExportSymbol(a, label.c_str());
    ASSERT_TRUE(saver.serialize(pHolder, path.c_str(), name.c_str()));

    Serializer loader;
    Object* pLoaded = loader.deserialize(path.c_str());
    ASSERT_NE(nullptr, pLoaded);
    const ObjectDatabase& read = *loader.getDatabase();
    EXPECT_TRUE(torvane_test::sameGraphs(*saver.getDatabase(), read));
    EXPECT_STREQ(name.c_str(), read.getDatabaseName());
    const Node* pA = Node::dynamicCast(read.getExportObject(label.c_str()));
    ASSERT_NE(nullptr, pA);
    EXPECT_EQ(40000, pA->_n);
    EXPECT_GT(read.getObjectId(pA), ObjectStreamFormat::kMaxLocalId);
    const Node* pB = Node::dynamicCast(pA->_pNext);
    ASSERT_NE(nullptr, pB);
    EXPECT_EQ(45000, pB->_n);
    EXPECT_EQ(pA, pB->_pNext) << "the cycle beyond the 16-bit ids";
    EXPECT_EQ(1u << 20, pA->_text.getLength());
    unlinkNext(read);
    pLoaded->unlink();
    unlinkNext(*saver.getDatabase());
  }
  pHolder->unlink();
}

}  // namespace
