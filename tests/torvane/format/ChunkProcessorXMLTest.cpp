// ChunkProcessorXMLTest.cpp - the XML object document: the document the writer makes, round trips
// of a graph with every field kind (also against the binary format), the value texts of the
// encoding read back, schema drift, header-only reads, the XML library's start and end counted
// across processors, the longest chain, and a table of bad documents that must each fail cleanly
// (no crash, no leak, an error-level diagnosis).
#include <torvane/ArrayMemberField.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ChunkProcessorXML.h>
#include <torvane/LibraryBase.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/SelfRegister.h>

#include <gtest/gtest.h>

#include "keshbase/PlatformTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "torvane/FormatTestSupport.h"
#include "torvane/GraphTestSupport.h"

using namespace torvane;

namespace xmltest {

class LibXml : public LibraryBase {
  TORVANE_LIBRARY(LibXml)
 public:
  const char* getLibraryName() const override { return "xmltest"; }
  int getVersion() const override { return 2; }
  bool testVersion(int version) const override { return version >= 1 && version <= 2; }
};
TORVANE_IMPLEMENT_LIBRARY(LibXml)

// The class of the format's worked example: an int and a link.
class Node : public Object {
  TORVANE_CLASS(Node)
 public:
  int count = 0;
  Node* next = nullptr;
};
TORVANE_IMPLEMENT_CLASS(Node, Object, "xmltest::Node", LibXml)
TORVANE_FIELDS(Node) {
  TORVANE_PRIMITIVE(count);
  TORVANE_LINK(next);
}

// Every field kind; postDeserialize records its version.
class Item : public Object {
  TORVANE_CLASS(Item)
  TORVANE_TEST_EVERY_KIND_MEMBERS(Item)
  int _nVersion = -1;
  bool postDeserialize(int version) override {
    _nVersion = version;
    return _s32 != -999;
  }
};
TORVANE_IMPLEMENT_CLASS(Item, Object, "xmltest::Item", LibXml)
TORVANE_FIELDS(Item) { TORVANE_TEST_EVERY_KIND_FIELDS; }

// Own fields are written before Item's.
class Special : public Item {
  TORVANE_CLASS(Special)
 public:
  int _nExtra = 0;
  Item* _pOther = nullptr;
};
TORVANE_IMPLEMENT_CLASS(Special, Item, "xmltest::Special", LibXml)
TORVANE_FIELDS(Special) {
  TORVANE_PRIMITIVE(_nExtra);
  TORVANE_LINK(_pOther);
}

// Two versions of one class "xmltest::Evo" for schema drift, registered one at a time.
class EvoOld : public Object {
  TORVANE_CLASS(EvoOld)
 public:
  int _a = 0;
  int _gone = 0;
  int _kind = 0;  // becomes a String
  int _num = 0;   // becomes a link
};
TORVANE_IMPLEMENT_CLASS(EvoOld, Object, "xmltest::Evo", LibXml)
TORVANE_FIELDS(EvoOld) {
  TORVANE_PRIMITIVE(_a);
  TORVANE_PRIMITIVE(_gone);
  TORVANE_PRIMITIVE(_kind);
  TORVANE_PRIMITIVE(_num);
}

class EvoNew : public Object {
  TORVANE_CLASS(EvoNew)
 public:
  int _a = -1;
  String _kind = "default";
  EvoNew* _num = nullptr;
  int _added = 42;
};
TORVANE_IMPLEMENT_CLASS(EvoNew, Object, "xmltest::Evo", LibXml)
TORVANE_FIELDS(EvoNew) {
  TORVANE_PRIMITIVE(_a);
  TORVANE_PRIMITIVE(_kind);
  TORVANE_LINK(_num);
  TORVANE_PRIMITIVE(_added);
}

}  // namespace xmltest

namespace {

using namespace xmltest;

using torvane_test::diagnoses;
using torvane_test::fillEveryKind;
using torvane_test::hasDiagnosis;

class ChunkProcessorXMLTest : public torvane_test::FormatTest {
 protected:
  void registerClasses() override {
    Node::registerClass();
    Item::registerClass();
    Special::registerClass();
  }
  void TearDown() override {
    FormatTest::TearDown();
    EXPECT_EQ(0, ChunkProcessorXML::getXMLLibraryUsers()) << "the XML library left started";
  }

  static std::string write(ObjectDatabase& db) {
    MemoryStream stream;
    stream.initializeWriteBuffer(0);
    ChunkProcessorXML processor;
    EXPECT_TRUE(processor.write(&stream, &db));
    const unsigned char* p = stream.getWriteBuffer();
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p), stream.getWriteSize())
                        : std::string();
  }
  static ObjectDatabase* read(const std::string& text, bool hint = false) {
    MemoryStream stream;
    stream.initializeReadBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<unsigned int>(text.size()));
    ChunkProcessorXML processor;
    if (hint) processor.hintStreamSize(static_cast<unsigned int>(text.size()));
    return processor.parse(&stream);
  }
  // A document of one object of `cls` whose body is `fields`, with the library header.
  static std::string document(const std::string& objects, const std::string& header = "") {
    return "<?xml version=\"1.0\"?><torvane><header version=\"1.0\" database=\"d\">"
           "<libraries><library name=\"xmltest\" version=\"2\"/></libraries>" +
           header + "</header><body>" + objects + "</body></torvane>";
  }
  static std::string itemWith(const std::string& fields) {
    return "<object id=\"10001\" class=\"xmltest::Item\">" + fields + "</object>";
  }
  static std::string intField(const std::string& name, const std::string& text) {
    return "<field name=\"xmltest::Item::" + name + "\"><p type=\"int\">" + text + "</p></field>";
  }
};

// Releases the links of the objects read (counted cycles), then the database.
void release(ObjectDatabase* pDb) {
  if (pDb == nullptr) return;
  for (int i = 0; i < pDb->getNumObjects(); ++i) {
    Item* p = Item::dynamicCast(pDb->getObject(i));
    if (p == nullptr) continue;
    static_cast<const ObjectFieldAbstract*>(Item::getFieldByName("_pNext"))->setObject(p, nullptr);
    static_cast<const ObjectArrayFieldAbstract*>(Item::getFieldByName("_kids"))->setArraySize(p, 0);
  }
  delete pDb;
}

// The text of the first value element after the field named `field` in a written document.
std::string valueAfter(const std::string& text, const std::string& field) {
  const size_t at = text.find("name=\"" + field + "\"");
  if (at == std::string::npos) return "(no field)";
  const size_t open = text.find("<p type=", at);
  const size_t start = text.find('>', open) + 1;
  if (text[start - 2] == '/') return "";
  return text.substr(start, text.find('<', start) - start);
}

// ---- the document -------------------------------------------------------------------------------

// The worked example of the format: two nodes, the first exported, an author; then the empty
// database: an empty libraries, classes and body, no exports, no imports.
TEST_F(ChunkProcessorXMLTest, WorkedExampleDocument) {
  Node* a = Node::_create();
  Node* b = Node::_create();
  a->count = 3;
  b->count = 4;
  static_cast<const ObjectFieldAbstract*>(Node::getFieldByName("next"))->setObject(a, b);
  ObjectDatabase db;
  db.setDatabaseName("scene");
  db.setMetaInfo(ObjectDatabase::kMETA_AUTHOR, "ann");
  db.addObjectRecursive(a);
  db.setExportSymbol(a, "root");
  a->unlink();
  b->unlink();
  const std::string text = write(db);
  for (const char* part :
       {"<torvane>", "database=\"scene\"", "version=\"1.0\"", "<meta type=\"author\">ann</meta>",
        "name=\"xmltest\"", "version=\"2\"", "name=\"xmltest::Node\"",
        "super=\"torvane::Object\"", "label=\"root\"", "name=\"xmltest::Node::count\"",
        "<p type=\"int\">3</p>", "<link id=\"10002\"/>", "<p type=\"int\">4</p>",
        "<link id=\"0\"/>", "id=\"10001\"", "class=\"xmltest::Node\""}) {
    EXPECT_NE(std::string::npos, text.find(part)) << part << "\n" << text;
  }
  // Header before body, meta before libraries before classes before exports.
  EXPECT_LT(text.find("<meta"), text.find("<libraries"));
  EXPECT_LT(text.find("<libraries"), text.find("<classes"));
  EXPECT_LT(text.find("<classes"), text.find("<exports"));
  EXPECT_LT(text.find("<exports"), text.find("<body"));
  EXPECT_EQ(std::string::npos, text.find("<imports"));

  ObjectDatabase* pRead = read(text);
  ASSERT_NE(nullptr, pRead);
  EXPECT_TRUE(torvane_test::sameGraphs(db, *pRead));
  EXPECT_EQ(2, Node::dynamicCast(pRead->getObject(0))->next->getLinkCount());
  delete pRead;

  ObjectDatabase empty;
  const std::string emptyText = write(empty);
  EXPECT_NE(std::string::npos, emptyText.find("<libraries/>")) << emptyText;
  EXPECT_NE(std::string::npos, emptyText.find("<classes/>"));
  EXPECT_NE(std::string::npos, emptyText.find("<body/>"));
  EXPECT_EQ(std::string::npos, emptyText.find("<exports"));
  ObjectDatabase* pEmpty = read(emptyText);
  ASSERT_NE(nullptr, pEmpty);
  EXPECT_EQ(0, pEmpty->getNumObjects());
  delete pEmpty;
}

// The texts of the value encoding, as written: integers of every width widened to 32 bits
// (unsigned wrap to negative), six decimals, bool words, the rawdata dump, Image nested, arrays
// of value elements, own fields before inherited ones with the declaring class in their names.
TEST_F(ChunkProcessorXMLTest, ValueTexts) {
  Special* p = Special::_create();
  p->_s8 = -1;
  p->_u8 = 255;
  p->_u32 = 4294967295u;
  p->_f = 0.1f;
  p->_b = true;
  const unsigned char bytes[3] = {0x0A, 0x00, 0xFF};
  p->_image.set(bytes, 3);
  p->_ints.append(1);
  p->_ints.append(2);
  p->_ints.append(3);
  ObjectDatabase db;
  db.addObjectOne(p);
  p->unlink();
  const std::string text = write(db);
  EXPECT_EQ("-1", valueAfter(text, "xmltest::Item::_s8"));
  EXPECT_EQ("255", valueAfter(text, "xmltest::Item::_u8"));
  EXPECT_EQ("-1", valueAfter(text, "xmltest::Item::_u32"));
  EXPECT_EQ("0.1", valueAfter(text, "xmltest::Item::_f"));
  EXPECT_EQ("true", valueAfter(text, "xmltest::Item::_b"));
  EXPECT_EQ("", valueAfter(text, "xmltest::Item::_text"));
  EXPECT_EQ("1", valueAfter(text, "xmltest::Item::_ints"));
  for (const char* part : {"<p type=\"rawdata\">00000003  a  0 ff </p>", "<p type=\"Image\">",
                           "size=\"3\"", "<p type=\"int\">3</p>",
                           "name=\"xmltest::Special::_nExtra\""}) {
    EXPECT_NE(std::string::npos, text.find(part)) << part << "\n" << text;
  }
  EXPECT_LT(text.find("xmltest::Special::_pOther"), text.find("xmltest::Item::_s8"));
}

// ---- round trips --------------------------------------------------------------------------------

// A graph with every field kind, cycles, forward links, a self link, an export, an import and
// meta texts: XML and binary of the same database read back to equal graphs, with links counted,
// imports unresolved and postDeserialize given the recorded version.
TEST_F(ChunkProcessorXMLTest, RoundTripGraphAgainstBinary) {
  Item* pOutside = Item::_create();
  Special* pRoot = Special::_create();
  Item* a = Item::_create();
  Item* b = Item::_create();
  Item* c = Item::_create();
  fillEveryKind(pRoot, 1);
  fillEveryKind(a, 2);
  fillEveryKind(b, 3);
  fillEveryKind(c, 4);
  pRoot->_nExtra = 77;
  const auto* pOther = static_cast<const ObjectFieldAbstract*>(Special::getFieldByName("_pOther"));
  const auto* pNext = static_cast<const ObjectFieldAbstract*>(Item::getFieldByName("_pNext"));
  const auto* pPeer = static_cast<const ObjectFieldAbstract*>(Item::getFieldByName("_pPeer"));
  const auto* pKids = static_cast<const ObjectArrayFieldAbstract*>(Item::getFieldByName("_kids"));
  pOther->setObject(pRoot, c);
  pNext->setObject(pRoot, a);
  pPeer->setObject(pRoot, pRoot);
  pKids->setArraySize(pRoot, 3);
  pKids->setObjectByIndex(pRoot, 0, b);
  pKids->setObjectByIndex(pRoot, 2, pOutside);
  pKids->setArraySize(c, 1);
  pKids->setObjectByIndex(c, 0, a);  // c is written before a: a forward link
  pNext->setObject(a, b);
  pNext->setObject(b, pRoot);  // a counted cycle
  pPeer->setObject(a, c);

  ObjectDatabase db;
  db.setDatabaseName("scene");
  db.setMetaInfo(ObjectDatabase::kMETA_AUTHOR, "tester");
  db.setMetaInfo(ObjectDatabase::kMETA_COMMENT, "round trip");
  db.setImportSymbol(pOutside, "x", "lib");
  db.addObjectRecursive(pRoot);
  db.setExportSymbol(a, "a-export");
  for (Item* p : {pOutside, a, b, c, static_cast<Item*>(pRoot)}) p->unlink();
  ASSERT_EQ(4, db.getNumObjects());

  const std::string text = write(db);
  MemoryStream binary;
  binary.initializeWriteBuffer(0);
  ChunkProcessorBinary binaryWriter;
  ASSERT_TRUE(binaryWriter.write(&binary, &db));
  MemoryStream binaryIn;
  binaryIn.initializeReadBuffer(binary.getWriteBuffer(), binary.getWriteSize());
  ChunkProcessorBinary binaryReader;
  ObjectDatabase* pBinary = binaryReader.parse(&binaryIn);
  ASSERT_NE(nullptr, pBinary);

  for (bool hint : {false, true}) {
    ObjectDatabase* pRead = read(text, hint);
    ASSERT_NE(nullptr, pRead);
    EXPECT_TRUE(torvane_test::sameGraphs(*pBinary, *pRead));
    EXPECT_EQ(2, pRead->getNumLibraries());  // torvane and xmltest
    EXPECT_EQ(1, pRead->getNumUnsolvedSymbols());
    EXPECT_STREQ("lib/x", pRead->getUnsolvedSymbol(0).symbol.get());
    EXPECT_FALSE(pRead->isComplete());
    const Item* pReadRoot = Item::dynamicCast(pRead->getObject(0));
    EXPECT_EQ(2, pReadRoot->_nVersion);
    EXPECT_EQ(nullptr, pReadRoot->_kids[2]) << "a link to an import comes back empty";
    // Root: the database and b's _pNext; a: the database, root's _pNext and c's _kids.
    EXPECT_EQ(2, pReadRoot->getLinkCount());
    EXPECT_EQ(3, pReadRoot->_pNext->getLinkCount());
    EXPECT_EQ(0.25f - 1.0f, pReadRoot->_f);
    release(pRead);
  }
  // The values themselves against the originals, texts with markup and line ends included.
  ObjectDatabase* pRead = read(text);
  ASSERT_NE(nullptr, pRead);
  for (int i = 0; i < 4; ++i) {
    const Item* pA = Item::dynamicCast(db.getObject(i));
    const Item* pB = Item::dynamicCast(pRead->getObject(i));
    EXPECT_STREQ(pA->_text.get(), pB->_text.get());
    EXPECT_TRUE(pA->_image == pB->_image);
    EXPECT_EQ(pA->_u32, pB->_u32);
    EXPECT_EQ(pA->_ul, pB->_ul);
  }
  release(pRead);
  release(pBinary);
  pNext->setObject(b, nullptr);  // ends the cycle; the database releases the rest
}

// The longest chain a document can hold (ObjectStreamFormat::kMaxObjects objects) is written,
// read and bound on the default stack: no walk recurses along the links.
TEST_F(ChunkProcessorXMLTest, LongestChainRoundTrip) {
  const int n = ObjectStreamFormat::kMaxObjects;
  Node* pFirst = Node::_create();
  Node* pLast = pFirst;
  for (int i = 1; i < n; ++i) {
    Node* pNode = Node::_create();
    pNode->count = i;
    pLast->next = pNode;  // the chain's counted link takes over the creation link
    pLast = pNode;
  }
  ObjectDatabase db;
  db.addObjectRecursive(pFirst);
  pFirst->unlink();
  ASSERT_EQ(n, db.getNumObjects());
  const std::string text = write(db);
  ObjectDatabase* pRead = read(text);
  ASSERT_NE(nullptr, pRead);
  ASSERT_EQ(n, pRead->getNumObjects());
  EXPECT_EQ(n - 1, Node::dynamicCast(pRead->getObject(n - 1))->count);
  EXPECT_EQ(pRead->getObject(n - 1), Node::dynamicCast(pRead->getObject(n - 2))->next);
  delete pRead;
}

// ---- reading the value texts ----------------------------------------------------------------------

// Texts of hand-written documents: the low bits of a 32-bit value go into smaller fields,
// unsigned values wrap, and anything that is no value of its type fails the read.
TEST_F(ChunkProcessorXMLTest, ValueTextsRead) {
  struct Case {
    const char* field;
    const char* text;
    bool bReads;
    long long expected;  // the field's value afterwards, read as a number
  };
  const Case cases[] = {
      {"_u32", "-1", true, 4294967295ll},       {"_u8", "300", true, 44},
      {"_s8", "-1", true, -1},                  {"_s16", " 70000 ", true, 4464},
      {"_s32", "2147483647", true, INT_MAX},    {"_s32", "-2147483648", true, INT_MIN},
      {"_s32", "2147483648", false, 0},         {"_u32", "4294967295", false, 0},
      {"_s32", "12abc", false, 0},              {"_s32", "", false, 0},
      {"_s32", "abc", false, 0},                {"_s32", "1.5", false, 0},
      {"_ul", "-1", true, 4294967295ll},        {"_sl", "-5", true, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- '" + c.text + "'");
    diagnoses().clear();
    ObjectDatabase* pRead = read(document(itemWith(intField(c.field, c.text))));
    EXPECT_EQ(c.bReads, pRead != nullptr);
    if (pRead == nullptr) {
      EXPECT_TRUE(hasDiagnosis(kesh::kWARNING, "failed restoring from text"));
      EXPECT_TRUE(hasDiagnosis(kesh::kERROR, std::string("ChunkProcessorXML : field "
                                                         "<xmltest::Item::") +
                                                 c.field +
                                                 "> of object 10001 <xmltest::Item> "
                                                 "cannot be read: a value cannot be read as its "
                                                 "type"));
      continue;
    }
    const Item* p = Item::dynamicCast(pRead->getObject(0));
    const std::string name = c.field;
    const long long value = name == "_u32"  ? p->_u32
                            : name == "_u8" ? p->_u8
                            : name == "_s8" ? p->_s8
                            : name == "_s16" ? p->_s16
                            : name == "_s32" ? p->_s32
                            : name == "_ul" ? static_cast<long long>(p->_ul)
                                            : p->_sl;
    EXPECT_EQ(c.expected, value);
    delete pRead;
  }

  // Bool words exactly; floats with their six decimals; raw data in both digit forms; a missing
  // value keeps the default; an empty String element is the empty string.
  ObjectDatabase* pRead = read(document(itemWith(
      "<field name=\"xmltest::Item::_b\"><p type=\"bool\">true</p></field>"
      "<field name=\"xmltest::Item::_f\"><p type=\"float\">-0.250000</p></field>"
      "<field name=\"xmltest::Item::_image\"><p type=\"Image\"><p type=\"rawdata\">"
      "00000003  a 0a ff </p></p></field>"
      "<field name=\"xmltest::Item::_text\"><p type=\"String\"/></field>"
      "<field name=\"xmltest::Item::_s32\"></field>"
      "<field name=\"xmltest::Item::_ints\"><array size=\"2\"><p>5</p><p type=\"bool\">6</p>"
      "</array></field>")));
  ASSERT_NE(nullptr, pRead);
  const Item* p = Item::dynamicCast(pRead->getObject(0));
  EXPECT_TRUE(p->_b);
  EXPECT_EQ(-0.25f, p->_f);
  ASSERT_EQ(3u, p->_image.getSize());
  const unsigned char* image = static_cast<const unsigned char*>(p->_image.getData());
  EXPECT_EQ(0x0A, image[0]);
  EXPECT_EQ(0x0A, image[1]);
  EXPECT_EQ(0xFF, image[2]);
  EXPECT_STREQ("", p->_text.get());
  EXPECT_EQ(0, p->_s32);
  ASSERT_EQ(2u, p->_ints.getSize());
  EXPECT_EQ(6, p->_ints[1]) << "values match by position, whatever their type word";
  delete pRead;

  for (const char* bad :
       {"<field name=\"xmltest::Item::_b\"><p type=\"bool\">True</p></field>",
        "<field name=\"xmltest::Item::_b\"><p type=\"bool\"> true</p></field>",
        "<field name=\"xmltest::Item::_f\"><p type=\"float\">1.5x</p></field>",
        "<field name=\"xmltest::Item::_f\"><p type=\"float\">1e999</p></field>",
        "<field name=\"xmltest::Item::_image\"><p type=\"Image\"><p type=\"rawdata\">"
        "00000004  a 0a ff </p></p></field>",
        "<field name=\"xmltest::Item::_image\"><p type=\"Image\"><p type=\"rawdata\">"
        "ffffffff  a</p></p></field>",
        "<field name=\"xmltest::Item::_image\"><p type=\"Image\"><p type=\"rawdata\">"
        "00000001 zz </p></p></field>",
        "<field name=\"xmltest::Item::_image\"><p type=\"Image\"/></field>"}) {
    SCOPED_TRACE(bad);
    diagnoses().clear();
    EXPECT_EQ(nullptr, read(document(itemWith(bad))));
    EXPECT_TRUE(hasDiagnosis(kesh::kWARNING, "failed restoring from text"));
  }
}

// ---- schema drift -------------------------------------------------------------------------------

// A document written with the old class is read with the new one: a field gone is reported and
// skipped, a field of a different type is read by position (int text into a String) or skipped
// (a value where a link belongs), a field gained keeps its default; an object of an unknown
// class is left out and links to it end empty.
TEST_F(ChunkProcessorXMLTest, SchemaDrift) {
  EvoOld::registerClass();
  EvoOld* pOld = EvoOld::_create();
  pOld->_a = 5;
  pOld->_gone = 6;
  pOld->_kind = 7;
  pOld->_num = 8;
  ObjectDatabase db;
  db.addObjectOne(pOld);
  pOld->unlink();
  const std::string text = write(db);
  db.clear();
  Object::terminateObjectSystem();
  Object::initializeObjectSystem();
  SelfRegister::registerAll();
  EvoNew::registerClass();
  Node::registerClass();
  Item::registerClass();
  diagnoses().clear();
  ObjectDatabase* pRead = read(text);
  ASSERT_NE(nullptr, pRead);
  const EvoNew* pNew = EvoNew::dynamicCast(pRead->getObject(0));
  ASSERT_NE(nullptr, pNew);
  EXPECT_EQ(5, pNew->_a);
  EXPECT_STREQ("7", pNew->_kind.get());
  EXPECT_EQ(nullptr, pNew->_num);
  EXPECT_EQ(42, pNew->_added);
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "no such field <_gone> in class <xmltest::Evo>"));
  EXPECT_TRUE(hasDiagnosis(kesh::kWARNING,
                           "ChunkProcessorXML : field <xmltest::Evo::_gone> is skipped wherever "
                           "it appears (first in object 10001); the objects keep its initial "
                           "value"));
  EXPECT_TRUE(hasDiagnosis(kesh::kWARNING, "field <xmltest::Evo::_num> holds no link"));
  delete pRead;

  // Unknown class: the object is left out; the link to it ends empty; the rest loads.
  diagnoses().clear();
  pRead = read(document(
      "<object id=\"10001\" class=\"xmltest::Node\"><field name=\"xmltest::Node::next\">"
      "<link id=\"10002\"/></field><field name=\"xmltest::Node::count\"><p>9</p></field></object>"
      "<object id=\"10002\" class=\"xmltest::Gone\"/>"
      "<object id=\"10003\" class=\"xmltest::Node\"><field name=\"other::Class::x\"><p>1</p>"
      "</field><field name=\"xmltest::Item::_s32\"><p>1</p></field></object>"));
  ASSERT_NE(nullptr, pRead);
  ASSERT_EQ(2, pRead->getNumObjects());
  EXPECT_EQ(nullptr, Node::dynamicCast(pRead->getObject(0))->next);
  EXPECT_EQ(9, Node::dynamicCast(pRead->getObject(0))->count);
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "no such class <xmltest::Gone>"));
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "skipped id in local objects"));
  EXPECT_TRUE(hasDiagnosis(kesh::kWARNING,
                           "ChunkProcessorXML : object 10002 <xmltest::Gone> is left out, no class "
                           "of that name being registered (is the plug-in or library that "
                           "registers it loaded?); links to it stay empty"));
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "no such class <other::Class> while reading field <x>"));
  EXPECT_TRUE(hasDiagnosis(kesh::kWARNING,
                           "field <other::Class::x> is skipped wherever it "
                           "appears (first in object 10003)"));
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "<xmltest::Node> has no field <xmltest::Item::_s32>"));
  delete pRead;
}

// A link array whose size differs from its links warns, naming the array and the object: the
// elements beyond the links stay empty, links beyond the size are dropped.
TEST_F(ChunkProcessorXMLTest, LinkArraySizeMismatchNamesTheArray) {
  for (const bool bLonger : {true, false}) {
    SCOPED_TRACE(bLonger);
    diagnoses().clear();
    ObjectDatabase* pRead = read(document(
        std::string("<object id=\"10001\" class=\"xmltest::Node\"/><object id=\"10002\" "
                    "class=\"xmltest::Item\"><field name=\"xmltest::Item::_kids\"><array size=\"") +
        (bLonger ? "3" : "1") + "\"><link id=\"0\"/><link id=\"0\"/></array></field></object>"));
    ASSERT_NE(nullptr, pRead);
    EXPECT_EQ(bLonger ? 3u : 1u, Item::dynamicCast(pRead->getObject(1))->_kids.getSize());
    EXPECT_TRUE(hasDiagnosis(kesh::kWARNING, "array size mismatch"));
    EXPECT_TRUE(hasDiagnosis(
        kesh::kWARNING,
        bLonger ? "ChunkProcessorXML : array <xmltest::Item::_kids> of object 10002 "
                  "<xmltest::Item> says size 3 and holds 2 links; the elements beyond them stay "
                  "empty"
                : "ChunkProcessorXML : array <xmltest::Item::_kids> of object 10002 "
                  "<xmltest::Item> says size 1 and holds 2 links; the links beyond it are "
                  "dropped"));
    release(pRead);
  }
}

// The root is the object the writer saved first (id 10001), whatever the order of the elements;
// a document that lost it to an unknown class has no root, rather than another object as root.
// A document of 5,000 objects of which 1,001 are of a class the program no longer has: each of
// those gives two errors and a warning, 3,003 in all. With the kit's console handler the parse
// (one operation) prints each of the three at most ten times and then how many more there were, one line each;
// the rest of the document still loads. A program's own handler still sees all of them.
TEST_F(ChunkProcessorXMLTest, MissingClassesDoNotFloodTheConsole) {
  std::string objects;
  int gone = 0;
  for (int i = 1; i <= 5000; ++i) {
    const bool bGone = i % 5 == 2 || i == 5000;
    gone += bGone ? 1 : 0;
    objects += "<object id=\"" + std::to_string(10000 + i) + "\" class=\"" +
               (bGone ? "xmltest::Gone" : "xmltest::Node") + "\"/>";
  }
  ASSERT_EQ(1001, gone);
  const std::string text = document(objects);
  std::string printed;
  {
    kesh::DiagnosisHandler previous = kesh::Platform::setDiagnosisHandler(kesh::diagnosisHandlerWin32CUI);
    kesh_test::FdCapture capture(2);
    ObjectDatabase* pRead = read(text);
    printed = capture.text();
    kesh::Platform::setDiagnosisHandler(previous);
    ASSERT_NE(nullptr, pRead);
    EXPECT_EQ(3999, pRead->getNumObjects());
    delete pRead;
  }
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < printed.size(); at = end + 1) {
    end = printed.find('\n', at);
    if (end == std::string::npos) end = printed.size();
    lines.push_back(printed.substr(at, end - at));
  }
  // Three lines per object left out (the two errors and the warning naming its id) and the
  // database's warning for each of the 3,998 objects (the root aside) no link holds: each
  // pattern ten times, then the four counts.
  ASSERT_EQ(44u, lines.size()) << printed;
  EXPECT_EQ("keshPlatform : ERROR : no such class <xmltest::Gone>", lines[0]);
  EXPECT_EQ("keshPlatform : ERROR : skipped id in local objects. it cause unexpected crash", lines[1]);
  EXPECT_EQ(0u, lines[2].find("keshPlatform : WARNING : ChunkProcessorXML : object 10002 <xmltest::Gone> is left out"))
      << lines[2];
  EXPECT_EQ("keshPlatform : ERROR : ... and 991 more like it: no such class <xmltest::Gone>", lines[40]);
  EXPECT_EQ("keshPlatform : ERROR : ... and 991 more like it: skipped id in local objects. it cause "
            "unexpected crash",
            lines[41]);
  EXPECT_EQ(0u, lines[42].find("keshPlatform : WARNING : ... and 991 more like it: ChunkProcessorXML : object 10002"))
      << lines[42];
  EXPECT_EQ(0u, lines[43].find("keshPlatform : WARNING : ... and 3,988 more like it: ")) << lines[43];

  diagnoses().clear();
  delete read(text);
  EXPECT_EQ(3003u + 3998u, diagnoses().size());
}

TEST_F(ChunkProcessorXMLTest, RootIsTheFirstObjectOfTheStream) {
  const std::string node2 = "<object id=\"10002\" class=\"xmltest::Node\"><field "
                            "name=\"xmltest::Node::count\"><p>2</p></field></object>";
  ObjectDatabase* pRead = read(document(node2 + "<object id=\"10001\" class=\"xmltest::Node\">"
                                        "<field name=\"xmltest::Node::count\"><p>1</p></field></object>"));
  ASSERT_NE(nullptr, pRead);
  const Node* pRoot = Node::dynamicCast(pRead->getRootObject());
  ASSERT_NE(nullptr, pRoot);
  EXPECT_EQ(1, pRoot->count);
  delete pRead;

  diagnoses().clear();
  pRead = read(document("<object id=\"10001\" class=\"xmltest::Gone\"/>" + node2));
  ASSERT_NE(nullptr, pRead);
  EXPECT_EQ(1, pRead->getNumObjects());  // the other objects load
  EXPECT_EQ(nullptr, pRead->getRootObject());
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "first object was left out"));
  delete pRead;
}

// ---- header-only reads and the XML library ------------------------------------------------------

// parseHeaderOnly returns the whole database and keeps the XML library started; while it is
// pending another processor writes and reads (starting and ending the library itself); the
// continued parse returns the same database; the library ends with the last user.
TEST_F(ChunkProcessorXMLTest, HeaderOnlyThenParseWithNestedUsers) {
  Node* a = Node::_create();
  a->count = 11;
  ObjectDatabase db;
  db.setDatabaseName("h");
  db.addObjectOne(a);
  a->unlink();
  const std::string text = write(db);
  EXPECT_EQ(0, ChunkProcessorXML::getXMLLibraryUsers());

  MemoryStream stream;
  stream.initializeReadBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<unsigned int>(text.size()));
  ChunkProcessorXML processor;
  ObjectDatabase* pHeader = processor.parseHeaderOnly(&stream);
  ASSERT_NE(nullptr, pHeader);
  EXPECT_STREQ("h", pHeader->getDatabaseName());
  EXPECT_EQ(0, pHeader->getNumObjects()) << "the header only: the objects come with the parse";
  EXPECT_EQ(1, ChunkProcessorXML::getXMLLibraryUsers());

  const std::string again = write(db);
  EXPECT_EQ(text, again);
  ObjectDatabase* pOther = read(again);
  ASSERT_NE(nullptr, pOther);
  delete pOther;
  EXPECT_EQ(1, ChunkProcessorXML::getXMLLibraryUsers());

  ObjectDatabase* pFull = processor.parse(&stream);
  EXPECT_EQ(pHeader, pFull);
  ASSERT_NE(nullptr, pFull);
  EXPECT_EQ(11, Node::dynamicCast(pFull->getObject(0))->count);
  EXPECT_EQ(0, ChunkProcessorXML::getXMLLibraryUsers());
  delete pFull;

  // A header-only read that is never continued is finished by the destructor.
  {
    MemoryStream s2;
    s2.initializeReadBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<unsigned int>(text.size()));
    ChunkProcessorXML pending;
    delete pending.parseHeaderOnly(&s2);
  }
  EXPECT_EQ(0, ChunkProcessorXML::getXMLLibraryUsers());
}

// ---- what the writer refuses ----------------------------------------------------------------------

// Nothing is written for a value XML cannot carry, a long beyond 32 bits while only the original
// document is allowed (ChunkProcessorXMLWideTest: the wide document holds it), or a link out of
// the database.
TEST_F(ChunkProcessorXMLTest, WritesNothingForWhatTheFormatCannotHold) {
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    Item* p = Item::_create();
    Item* pStranger = Item::_create();
    if (k == 0) p->_text.set("bell\x07");
    if (k == 1) p->_text.set("bad \xff utf-8");
    if (k == 2) p->_sl = 1L << 40;
    if (k == 3) p->_pPeer = pStranger;
    ObjectDatabase db;
    db.addObjectOne(p);
    p->unlink();
    MemoryStream stream;
    stream.initializeWriteBuffer(0);
    ChunkProcessorXML processor;
    diagnoses().clear();
    ChunkProcessorXML::setWideDocumentAllowed(k != 2);
    EXPECT_FALSE(processor.write(&stream, &db));
    ChunkProcessorXML::setWideDocumentAllowed(true);
    EXPECT_EQ(0u, stream.getWriteSize());
    EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "nothing written"));
    db.clear();
    pStranger->unlink();
  }
}

// A text XML cannot carry is refused with one report that names the object (class and id), the
// field, the array element, the character (U+XXXX, or the bytes that are no UTF-8) and its byte
// offset: each kind of character at the start, in the middle and at the end of a String field
// and of an element of a String array, in the second object of the database.
TEST_F(ChunkProcessorXMLTest, RefusedTextIsNamedWithObjectFieldCharacterAndPlace) {
  struct Kind {
    const char* bytes;
    const char* what;
  };
  const Kind kinds[] = {
      {"\x01", "U+0001 (a control character)"},
      {"\xff", "0xFF (not UTF-8: it starts no sequence)"},
      {"\xc1\xbf", "0xC1 0xBF (not UTF-8: an overlong form of U+007F)"},
      {"\xed\xbf\xbf", "0xED 0xBF 0xBF (not UTF-8: the surrogate U+DFFF)"},
      {"\xf4\x90\x80\x80", "0xF4 0x90 0x80 0x80 (not UTF-8: U+110000 is beyond U+10FFFF)"},
      {"\xef\xbf\xbe", "U+FFFE (a noncharacter)"},
  };
  struct Place {
    const char* before;
    const char* after;
  };
  const Place places[] = {{"", "abc"}, {"ab", "cd"}, {"abcd", ""}};
  for (const Kind& kind : kinds) {
    for (const Place& place : places) {
      for (const bool bElement : {false, true}) {
        const std::string text = std::string(place.before) + kind.bytes + place.after;
        SCOPED_TRACE(testing::PrintToString(text) + (bElement ? " in _names[1]" : " in _text"));
        Item* pFirst = Item::_create();
        Item* pBad = Item::_create();
        if (bElement) {
          pBad->_names.append(String("fine"));
          pBad->_names.append(String(text.c_str()));
        } else {
          pBad->_text.set(text.c_str());
        }
        ObjectDatabase db;
        db.addObjectOne(pFirst);
        db.addObjectOne(pBad);
        pFirst->unlink();
        pBad->unlink();
        MemoryStream stream;
        stream.initializeWriteBuffer(0);
        ChunkProcessorXML processor;
        diagnoses().clear();
        EXPECT_FALSE(processor.write(&stream, &db));
        EXPECT_EQ(0u, stream.getWriteSize());
        ASSERT_EQ(1u, diagnoses().size());
        EXPECT_EQ(kesh::kERROR, diagnoses()[0].level);
        EXPECT_EQ(std::string("ChunkProcessorXML : ") +
                      (bElement ? "element 1 of field [_names]" : "field [_text]") +
                      " of object 10002 <xmltest::Item> cannot be written: XML 1.0 cannot carry " +
                      kind.what + " at byte offset " + std::to_string(strlen(place.before)) +
                      " of its text (the binary formats carry every byte); nothing written.",
                  diagnoses()[0].text);
      }
    }
  }
}

// A name or meta text XML cannot carry is refused with the character, its offset and what comes
// before it.
TEST_F(ChunkProcessorXMLTest, RefusedNameIsNamedWithCharacterAndPlace) {
  ObjectDatabase db;
  db.setDatabaseName("scene\x02x");
  db.setMetaInfo(ObjectDatabase::kMETA_AUTHOR, "ann \xc3");
  for (int k = 0; k < 2; ++k) {
    if (k == 1) db.setDatabaseName("scene");
    MemoryStream stream;
    stream.initializeWriteBuffer(0);
    ChunkProcessorXML processor;
    diagnoses().clear();
    EXPECT_FALSE(processor.write(&stream, &db));
    ASSERT_EQ(1u, diagnoses().size());
    EXPECT_EQ(k == 0 ? "ChunkProcessorXML : the database name cannot be written: XML 1.0 cannot "
                       "carry U+0002 (a control character) at byte offset 5 of it (after "
                       "\"scene\"); nothing written."
                     : "ChunkProcessorXML : the meta text <author> cannot be written: XML 1.0 "
                       "cannot carry 0xC3 (not UTF-8: its sequence is cut short) at byte offset 4 "
                       "of it (after \"ann \"); nothing written.",
              diagnoses()[0].text);
  }
}

// ---- bad documents ------------------------------------------------------------------------------

// Every document here fails with an error-level diagnosis, leaves nothing behind (the fixture
// checks the tracker) and reaches no file and no network.
TEST_F(ChunkProcessorXMLTest, BadDocumentsFailCleanly) {
  const std::string node1 =
      "<object id=\"10001\" class=\"xmltest::Node\"><field name=\"xmltest::Node::next\">"
      "<link id=\"10001\"/></field></object>";
  std::string deep = "<torvane><body>";
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  for (int i = 0; i < 100000; ++i) deep += "</x>";
  deep += "</body></torvane>";
  std::string deepValue = document(itemWith("<field name=\"xmltest::Item::_text\"><p>"));
  deepValue.resize(deepValue.find("<p>") + 3);
  for (int i = 0; i < 100000; ++i) deepValue += "<q>";
  for (int i = 0; i < 100000; ++i) deepValue += "</q>";
  deepValue += "</p></field></object></body></torvane>";
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE torvane [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "]><torvane><header database=\"&g;\"/><body/></torvane>";
  const std::string fileEntity =
      "<?xml version=\"1.0\"?><!DOCTYPE torvane [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<torvane><header database=\"&x;\"/><body/></torvane>";
  const std::string netEntity =
      "<?xml version=\"1.0\"?><!DOCTYPE torvane SYSTEM \"http://127.0.0.1:9/t.dtd\">"
      "<torvane><body/></torvane>";
  // Name, document, and part of the error diagnosis it must give (or null).
  const char* const cases[][3] = {
      {"empty", ""},
      {"not xml", "hello"},
      {"no body", "<torvane><header/></torvane>"},
      {"billion laughs", laughs.c_str()},
      {"external file entity", fileEntity.c_str()},
      {"external network document type", netEntity.c_str()},
      {"deep nesting", deep.c_str()},
      {"deep nesting in a value", deepValue.c_str()},
      {"object without id", "<torvane><body><object class=\"xmltest::Node\"/></body></torvane>"},
      {"object id not a number",
       "<torvane><body><object id=\"x\" class=\"xmltest::Node\"/></body></torvane>"},
      {"object id outside",
       "<torvane><body><object id=\"10002\" class=\"xmltest::Node\"/></body></torvane>"},
      {"object id repeated",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Node\"/>"
       "<object id=\"10001\" class=\"xmltest::Node\"/></body></torvane>"},
      {"repeated attribute",
       "<torvane><body><object id=\"10001\" id=\"10001\" class=\"xmltest::Node\"/></body>"
       "</torvane>"},
      {"link outside",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Node\"><field "
       "name=\"xmltest::Node::next\"><link id=\"10005\"/></field></object></body></torvane>"},
      {"link without id",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Node\"><field "
       "name=\"xmltest::Node::next\"><link/></field></object></body></torvane>"},
      {"import id outside",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Node\"><field "
       "name=\"xmltest::Node::next\"><link id=\"-1\"/></field></object></body></torvane>"},
      {"link to a foreign class",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Node\"><field "
       "name=\"xmltest::Node::next\"><link id=\"10002\"/></field></object>"
       "<object id=\"10002\" class=\"xmltest::Item\"/></body></torvane>"},
      {"export outside",
       "<torvane><header><exports><symbol label=\"s\" id=\"10002\"/></exports></header>"
       "<body/></torvane>"},
      {"import id positive",
       "<torvane><header><imports><symbol label=\"s\" id=\"3\"/></imports></header>"
       "<body/></torvane>"},
      {"library unknown",
       "<torvane><header><libraries><library name=\"nope\" version=\"1\"/></libraries>"
       "</header><body/></torvane>",
       "ChunkProcessorXML : library <nope> (version 1 when written) is not registered in this "
       "program; load the plug-in or link the code that registers it before reading"},
      {"library version refused",
       "<torvane><header><libraries><library name=\"xmltest\" version=\"3\"/></libraries>"
       "</header><body/></torvane>",
       "ChunkProcessorXML : this program has library <xmltest> version 2, which does not read "
       "what its version 3 wrote"},
      {"library without version",
       "<torvane><header><libraries><library name=\"xmltest\"/></libraries></header><body/>"
       "</torvane>"},
      {"field name without namespace",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Node\"><field "
       "name=\"Node::count\"><p>1</p></field></object></body></torvane>",
       "ChunkProcessorXML : field name <Node::count> in object 10001 is not of the form "
       "namespace::class::field"},
      {"primitive array element unreadable",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Node\"/><object id=\"10002\" "
       "class=\"xmltest::Item\"><field name=\"xmltest::Item::_ints\"><array size=\"3\"><p>1</p>"
       "<p>x</p><p>3</p></array></field></object></body></torvane>",
       "ChunkProcessorXML : element 1 of array <xmltest::Item::_ints> of object 10002 "
       "<xmltest::Item> cannot be read: a value cannot be read as its type"},
      {"primitive array with fewer values than its size",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Item\"><field "
       "name=\"xmltest::Item::_ints\"><array size=\"3\"><p>1</p><p>2</p></array></field>"
       "</object></body></torvane>",
       "ChunkProcessorXML : array <xmltest::Item::_ints> of object 10001 <xmltest::Item> says "
       "size 3 and holds 2 values"},
      {"huge primitive array",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Item\"><field "
       "name=\"xmltest::Item::_ints\"><array size=\"2147483647\"><p>1</p></array></field>"
       "</object></body></torvane>"},
      // The size text is longer than the field name: reading it must not invalidate the name
      // the diagnosis then prints (found by the fuzzer).
      {"huge primitive array with a long size text",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Item\"><field "
       "name=\"xmltest::Item::_ints\"><array size=\"2147483647                                    "
       "                                                                  \"><p>1</p></array>"
       "</field></object></body></torvane>"},
      {"negative array size",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Item\"><field "
       "name=\"xmltest::Item::_ints\"><array size=\"-1\"/></field></object></body></torvane>"},
      {"huge link array",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Item\"><field "
       "name=\"xmltest::Item::_kids\"><array size=\"2000000000\"/></field></object></body>"
       "</torvane>"},
      {"abstract class",
       "<torvane><body><object id=\"10001\" class=\"torvane::FieldObject\"/></body></torvane>"},
      {"rejected by postDeserialize",
       "<torvane><body><object id=\"10001\" class=\"xmltest::Item\"><field "
       "name=\"xmltest::Item::_s32\"><p>-999</p></field><field name=\"xmltest::Item::_pNext\">"
       "<link id=\"10001\"/></field></object></body></torvane>",
       "ChunkProcessorXML : object 10001 <xmltest::Item> refused the values read (its "
       "postDeserialize(2) answered false); the read fails"},
  };
  // A pending header-only read keeps the XML library started across the cases.
  const std::string keepText = document("");
  MemoryStream keepStream;
  keepStream.initializeReadBuffer(reinterpret_cast<const unsigned char*>(keepText.data()),
                                  static_cast<unsigned int>(keepText.size()));
  ChunkProcessorXML keep;
  delete keep.parseHeaderOnly(&keepStream);
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    diagnoses().clear();
    EXPECT_EQ(nullptr, read(c[1]));
    EXPECT_TRUE(hasDiagnosis(kesh::kERROR, c[2] != nullptr ? c[2] : ""))
        << "an error-level diagnosis";
  }
  // The valid document the prefixes come from reads.
  const std::string valid = document(node1, "<exports><symbol label=\"s\" id=\"10001\"/></exports>");
  ObjectDatabase* pValid = read(valid);
  ASSERT_NE(nullptr, pValid);
  static_cast<const ObjectFieldAbstract*>(Node::getFieldByName("next"))
      ->setObject(pValid->getObject(0), nullptr);  // its counted self link
  delete pValid;
}

// A document that names outside resources on a loopback listener (an external document type, an
// external entity, an external parameter entity) fails, and the listener never sees a connection.
TEST_F(ChunkProcessorXMLTest, ExternalResourcesReachNoListener) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, ::listen(listener, 16));
  ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
  const std::string cases[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE torvane SYSTEM \"" + url + "\"><torvane><body/></torvane>",
      "<?xml version=\"1.0\"?><!DOCTYPE torvane [<!ENTITY x SYSTEM \"" + url +
          "\">]><torvane><header database=\"x\"/><body>&x;</body></torvane>",
      "<?xml version=\"1.0\"?><!DOCTYPE torvane [<!ENTITY % p SYSTEM \"" + url +
          "\"> %p;]><torvane><body/></torvane>",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    diagnoses().clear();
    EXPECT_EQ(nullptr, read(text));
    EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "")) << "an error-level diagnosis";
    pollfd pending = {listener, POLLIN, 0};
    EXPECT_EQ(0, ::poll(&pending, 1, 0)) << "the document made a connection";
  }
  ::close(listener);
}

// A document with a document type declaration is refused, and the refusal names the DOCTYPE
// (the parser's own complaint was "invalid document structure"): wherever the declaration
// stands in the prolog, with or without an internal subset. A "<!DOCTYPE" that is only text in a
// comment is no declaration and is not named.
TEST_F(ChunkProcessorXMLTest, DocumentTypeIsRefusedByName) {
  const char* const cases[] = {
      "<!DOCTYPE torvane><torvane><body/></torvane>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE torvane [<!ENTITY a \"aaaa\">]>\n"
      "<torvane><header database=\"&a;\"/><body/></torvane>",
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- a comment --><?pi data?>\n"
      "<!DOCTYPE torvane SYSTEM \"t.dtd\"><torvane><body/></torvane>",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    diagnoses().clear();
    EXPECT_EQ(nullptr, read(text));
    EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "document type declaration (DOCTYPE) is not accepted"));
    EXPECT_FALSE(hasDiagnosis(kesh::kERROR, "invalid document structure"));
  }
  diagnoses().clear();
  EXPECT_EQ(nullptr, read("<!-- <!DOCTYPE torvane> --><torvane><body></torvane>"));
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "not a well-formed document"));
  EXPECT_FALSE(hasDiagnosis(kesh::kERROR, "DOCTYPE"));
}

// Every proper prefix of a valid document fails with an error diagnosis.
TEST_F(ChunkProcessorXMLTest, EveryPrefixFails) {
  Node* a = Node::_create();
  Node* b = Node::_create();
  a->next = b;
  ObjectDatabase db;
  db.setMetaInfo(ObjectDatabase::kMETA_TOOL, "t");
  db.addObjectRecursive(a);
  db.setExportSymbol(b, "b");
  a->unlink();
  const std::string text = write(db);
  // A pending header-only read keeps the XML library started, so that the reads below do not
  // start and end it each time.
  MemoryStream keepStream;
  keepStream.initializeReadBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<unsigned int>(text.size()));
  ChunkProcessorXML keep;
  ObjectDatabase* pKept = keep.parseHeaderOnly(&keepStream);
  ASSERT_NE(nullptr, pKept);
  const size_t end = text.rfind('>') + 1;  // trailing white space completes nothing
  for (size_t n = 0; n < end; ++n) {
    diagnoses().clear();
    ObjectDatabase* pRead = read(text.substr(0, n));
    EXPECT_EQ(nullptr, pRead) << n;
    delete pRead;
    if (!hasDiagnosis(kesh::kERROR, "")) {
      ADD_FAILURE() << "no error diagnosis at " << n;
      break;
    }
  }
  delete keep.parse(&keepStream);
}

}  // namespace
