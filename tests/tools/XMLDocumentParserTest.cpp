// XMLDocumentParserTest.cpp - the tool's streaming reader of the XML object document, in-process.
//
// Documents written by the library (a class of this test with every kind of field, a graph with
// a cycle; the original document and, for a long beyond 32 bits, the wide one) are read back:
// header, objects and fields as written, and the text the formatter shows of them with and
// without the class (the class is registered here, so the formatter knows it when asked). The
// element and text limits keep only what a caller asks for while the counts stay whole. A header
// after the body and links to imports met before it are settled when it comes. Every prefix of a
// document fails (except those that end after it); a table of damaged documents must each fail
// with the fault named and its line.
#include "XMLDocumentParser.h"
#include "XMLValueFormatter.h"

#include <torvane/ArrayMemberField.h>
#include <torvane/Extensible.h>
#include <torvane/LibraryBase.h>
#include <torvane/MemoryStream.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/Serializer.h>
#include <torvane/String.h>
#include <torvane/System.h>

#include <gtest/gtest.h>

#include "format/XMLLibrary.h"

#include <climits>
#include <string>
#include <vector>

namespace xmltest {

// Registers the library "xmltest" at version 4 and accepts only that version when testing one. The
// header test looks for exactly this name and number among the document's libraries.
class LibXmlTest : public torvane::LibraryBase {
  TORVANE_LIBRARY(LibXmlTest)
 public:
  const char* getLibraryName() const override { return "xmltest"; }
  int getVersion() const override { return 4; }
  bool testVersion(int version) const override { return version == 4; }
};

// A reflected class with one field of each kind the document writes: signed and unsigned integers,
// a long, reals, a bool, a String, an int array, a counted link and a weak link array. Its eleven
// fields, in the order TORVANE_FIELDS lists them, are what the header's schema must list.
class Node : public torvane::Object {
  TORVANE_CLASS(Node)
 public:
  // Set to -7 in the first node; the header test expects this field first, as type word "int" with
  // the text "-7".
  int _nCount = 0;
  // Holds 4294967295 in the first node. Read by the type word alone it shows as -1, and with the
  // class (listed as "u32") as 4294967295.
  unsigned int _nFlags = 0;
  // Holds 200, which does not fit a signed byte; both forms still show 200.
  unsigned char _nSmall = 0;
  // Stays 0 for the original document. A value beyond 32 bits makes the serializer write the wide
  // form.
  long _nLong = 0;
  double _d = 0;
  float _f = 0;
  bool _b = false;
  torvane::String _name;
  torvane::Extensible<int, 4> _values;
  // Counted link: the suite's setup calls link() on each target it stores here, and the nodes form
  // a ring 0→1→2→0.
  Node* _pNext = nullptr;
  // Weak link array: its elements get no link() call, and a null element is kept as a null entry.
  torvane::Extensible<Node*, 4> _kids;
};

TORVANE_IMPLEMENT_LIBRARY(LibXmlTest)
TORVANE_REGISTER_LIBRARY(LibXmlTest)
TORVANE_IMPLEMENT_CLASS(Node, torvane::Object, "xmltest::Node", LibXmlTest)
TORVANE_FIELDS(Node) {
  // Registration order is the schema's field order: index 1 must be _nFlags for the header test.
  TORVANE_PRIMITIVE(_nCount);
  TORVANE_PRIMITIVE(_nFlags);
  TORVANE_PRIMITIVE(_nSmall);
  TORVANE_PRIMITIVE(_nLong);
  TORVANE_PRIMITIVE(_d);
  TORVANE_PRIMITIVE(_f);
  TORVANE_PRIMITIVE(_b);
  TORVANE_PRIMITIVE(_name);
  TORVANE_PRIMITIVE_ARRAY(_values);
  TORVANE_LINK(_pNext);
  TORVANE_WEAK_LINK_ARRAY(_kids);
}
TORVANE_REGISTER_CLASS(Node)

}  // namespace xmltest

namespace {

using tvtool::XMLDocumentParser;
using tvtool::XMLValueFormatter;
using Field = XMLDocumentParser::Field;

// What a parse delivered: the objects in document order and their fields, shown by the
// formatter without the classes ("generic") and with them ("known"), as text.
struct Recorder : XMLDocumentParser::Handler {
  // Everything delivered for one object: the object itself, the raw fields, and three formatted
  // views per field, each a list of field name and text pairs in arrival order.
  struct Seen {
    XMLDocumentParser::Object object;
    // Formatted with a default Hint, so only the type words in the document decide the text.
    std::vector<std::pair<std::string, std::string>> generic;  // field name, text
    // Formatted with the hint the formatter derives from the object's class name and the field, as
    // text.
    std::vector<std::pair<std::string, std::string>> known;
    // Same hint as the known view, but formatted as JSON.
    std::vector<std::pair<std::string, std::string>> json;
    // Copies of the parser's fields, so tests can check kept element counts, totals and text
    // lengths directly.
    std::vector<Field> fields;
  };
  std::vector<Seen> objects;
  // Non-null only while parse() runs with formatting on; it points at a formatter on parse()'s
  // stack.
  XMLValueFormatter* pFormatter = nullptr;
  bool bBodySeen = false;

  bool onBody(XMLDocumentParser&) override {
    // Set when the parser reports the start of the body.
    bBodySeen = true;
    return true;
  }
  bool onObject(XMLDocumentParser&, const XMLDocumentParser::Object& object) override {
    // Starts an empty record; onField finds it again by the object's id.
    objects.push_back(Seen{object, {}, {}, {}, {}});
    return true;
  }
  bool onField(XMLDocumentParser&, const XMLDocumentParser::Object& object,
               const Field& field) override {
    // Linear search by id over every object seen so far; the last match wins. Duplicate ids are
    // refused by the parser, so at most one can match.
    Seen* pSeen = nullptr;
    for (Seen& seen : objects) {
      if (seen.object.id == object.id) pSeen = &seen;
    }
    // A field for an object never announced by onObject fails the test here.
    EXPECT_NE(pSeen, nullptr);
    pSeen->fields.push_back(field);
    if (pFormatter != nullptr) {
      // Computed once, then shared by the known text and the JSON view.
      const XMLValueFormatter::Hint& hint = pFormatter->hint(object.className, field);
      pSeen->generic.emplace_back(field.fieldName(),
                                  pFormatter->format(field, XMLValueFormatter::Hint(), false));
      pSeen->known.emplace_back(field.fieldName(), pFormatter->format(field, hint, false));
      pSeen->json.emplace_back(field.fieldName(), pFormatter->format(field, hint, true));
    }
    return true;
  }
  // The text of field `name` of object #index (in document order).
  std::string text(size_t index, const std::string& name, bool known = false) const {
    for (const auto& entry : known ? objects.at(index).known : objects.at(index).generic) {
      if (entry.first == name) return entry.second;
    }
    return "(missing)";
  }
  // The JSON counterpart of text(), with the same "(missing)" result and index rule.
  std::string json(size_t index, const std::string& name) const {
    for (const auto& entry : objects.at(index).json) {
      if (entry.first == name) return entry.second;
    }
    return "(missing)";
  }
};

// Parses `document`; the recorder formats every field when `format`.
bool parse(const std::string& document, XMLDocumentParser& parser, Recorder& recorder,
           bool format = true) {
  // The parser reads the document's bytes through a memory stream; document is held by reference
  // for the whole call.
  torvane::MemoryStream stream;
  stream.initializeReadBuffer(reinterpret_cast<const unsigned char*>(document.data()),
                              static_cast<unsigned int>(document.size()));
  // The formatter is built on the same parser, so it can see the header and schema the parse
  // collects.
  XMLValueFormatter formatter(parser);
  recorder.pFormatter = format ? &formatter : nullptr;
  const bool sound = parser.parse(&stream, recorder);
  // Cleared before the formatter goes out of scope, so the recorder never keeps a pointer to it.
  recorder.pFormatter = nullptr;
  return sound;
}

// A hand-made original document: `header` inside "header", `body` inside "body".
std::string document(const std::string& body, const std::string& header = std::string(),
                     const std::string& root = "<torvane>") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root +
         "\n<header version=\"1.0\" database=\"hand\">" + header + "</header>\n<body>\n" + body +
         "\n</body>\n</torvane>\n";
}

// Saves two documents once per suite, the original and the wide one, from the same three-node
// graph. Each test then parses one of them or a hand-made document with a fresh parser and
// Recorder.
class XMLDocumentParserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kesh::Platform::setDebugLevel(0);
    torvane::System::initializeSystem();
    kesh::Platform::setDebugLevel(0);
    // Held for the suite, so that each parse's start of the XML library is a cheap one.
    torvane::XMLLibrary::initialize();
    // Three nodes: values of every kind, a ring of counted links, a weak link array of three
    // elements (one empty); the second one with a long beyond 32 bits for the wide document.
    xmltest::Node* nodes[3];
    // Node creation gives each node one reference, which the unlink() calls at the end give back.
    for (int i = 0; i < 3; ++i) nodes[i] = xmltest::Node::_create();
    nodes[0]->_nCount = -7;
    nodes[0]->_nFlags = 4294967295u;
    nodes[0]->_nSmall = 200;
    nodes[0]->_d = 0.1;
    nodes[0]->_f = 1e-7f;
    nodes[0]->_b = true;
    // A UTF-8 é, quotes, the XML specials <&> and a newline test escaping both in the XML and in
    // the formatter's output.
    nodes[0]->_name.set("caf\xC3\xA9 \"q\" <&>\n");
    for (int v : {1, 2, 3}) nodes[0]->_values.append(v);
    // Order [2, null, 1] gives "[#2, null, #1]", since a link shows the target's index in document
    // order.
    nodes[0]->_kids.append(nodes[2]);
    nodes[0]->_kids.append(nullptr);
    nodes[0]->_kids.append(nodes[1]);
    for (int i = 0; i < 3; ++i) {
      // Ring 0→1, 1→2, 2→0: object 2's _pNext shows "#0", and object 1's shows "#2".
      nodes[i]->_pNext = nodes[(i + 1) % 3];
      nodes[(i + 1) % 3]->link();
    }
    // Saved before _nLong is set, so this is the original form with header version 1.0.
    _original = save(nodes[0]);
    // -5000000000 needs more than 32 bits, so the next save writes form="wide" with version 2.0.
    nodes[1]->_nLong = -5000000000L;
    _wide = save(nodes[0]);
    nodes[2]->_pNext = nullptr;  // break the ring so that the nodes are released
    nodes[0]->unlink();
    // Gives back the creation reference of the other two nodes; nodes[0] was released just above.
    for (int i = 1; i < 3; ++i) nodes[i]->unlink();
  }
  static void TearDownTestSuite() {
    // Shut down in the reverse order of SetUpTestSuite.
    torvane::XMLLibrary::terminate();
    torvane::System::terminateSystem();
  }
  // The parser's failures are its error texts; the XML parser's own diagnosis is not shown.
  void SetUp() override { _previous = kesh::Platform::setDiagnosisHandler(ignore); }
  // Restores whatever handler was there before, so later suites get their own diagnosis output
  // again.
  void TearDown() override { kesh::Platform::setDiagnosisHandler(_previous); }
  static void ignore(kesh::ErrorLevel, const char*) {}
  kesh::DiagnosisHandler _previous = nullptr;

  // Serializes the graph under the name "nodes", which the header test reads back as the header's
  // name, and returns the written bytes. A failed save is recorded as a test failure, and whatever
  // was written is still returned.
  static std::string save(torvane::Object* pRoot) {
    torvane::MemoryStream stream;
    stream.initializeWriteBuffer(4096);
    torvane::Serializer saver;
    EXPECT_TRUE(saver.serialize(pRoot, "nodes.tvx", "nodes", &stream));
    return std::string(reinterpret_cast<const char*>(stream.getWriteBuffer()),
                       stream.getWriteSize());
  }

  // Filled once by SetUpTestSuite and read by every test; never changed afterwards.
  static std::string _original;
  static std::string _wide;
};

std::string XMLDocumentParserTest::_original;
std::string XMLDocumentParserTest::_wide;

TEST_F(XMLDocumentParserTest, ReadsTheHeaderAndObjectsOfTheLibrarysDocument) {
  XMLDocumentParser parser;
  Recorder recorder;
  // On failure the parser's error text is printed with the assertion.
  ASSERT_TRUE(parse(_original, parser, recorder)) << parser.getError();
  EXPECT_FALSE(parser.isWide());
  const XMLDocumentParser::Header& header = parser.header();
  EXPECT_TRUE(header.seen);
  EXPECT_EQ(header.name, "nodes");
  EXPECT_EQ(header.version, "1.0");
  ASSERT_FALSE(header.meta.empty());
  EXPECT_EQ(header.meta.back().second, "xmltest::Node");  // rootclass
  bool library = false;
  // True if any listed library matches both the name and version 4.
  for (const auto& entry : header.libraries)
    library = library || (entry.name == "xmltest" && entry.version == 4);
  EXPECT_TRUE(library);
  ASSERT_TRUE(header.classesListed);
  const XMLDocumentParser::SchemaClass* pNode = nullptr;
  for (const auto& entry : header.classes) {
    if (entry.name == "xmltest::Node") pNode = &entry;
  }
  ASSERT_NE(pNode, nullptr);
  EXPECT_EQ(pNode->super, "torvane::Object");
  // Eleven fields, one per TORVANE_FIELDS entry of Node.
  ASSERT_EQ(pNode->fields.size(), 11u);
  EXPECT_EQ(pNode->fields[1].name, "_nFlags");
  EXPECT_EQ(pNode->fields[1].type, "u32");

  ASSERT_EQ(parser.getObjectCount(), 3u);
  ASSERT_EQ(recorder.objects.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The serializer writes objects in id order, so here the index derived from the id equals the
    // document position.
    EXPECT_EQ(recorder.objects[i].object.index(), i);
    EXPECT_EQ(recorder.objects[i].object.className, "xmltest::Node");
    EXPECT_GT(recorder.objects[i].object.line, 1);
  }
  const Field& count = recorder.objects[0].fields[0];
  // name keeps the class-qualified form; fieldName() gives the part after the class, which the
  // recorder uses as its key.
  EXPECT_EQ(count.name, "xmltest::Node::_nCount");
  EXPECT_STREQ(count.fieldName(), "_nCount");
  ASSERT_EQ(count.values.size(), 1u);
  EXPECT_EQ(count.values[0].type, "int");
  EXPECT_EQ(count.values[0].text, "-7");

  // By the type words alone, and as the class holds the values.
  struct Case {
    const char* field;
    const char* generic;
    const char* known;
    const char* json;
  };
  // Only _nFlags differs between the generic and known texts; links become {"object":n} in JSON.
  const Case cases[] = {
      {"_nCount", "-7", "-7", "-7"},
      {"_nFlags", "-1", "4294967295", "4294967295"},
      {"_nSmall", "200", "200", "200"},
      {"_d", "0.1", "0.1", "0.1"},
      {"_f", "1e-07", "1e-07", "1e-07"},
      {"_b", "true", "true", "true"},
      {"_name", "\"caf\xC3\xA9 \\\"q\\\" <&>\\n\"", "\"caf\xC3\xA9 \\\"q\\\" <&>\\n\"",
       "\"caf\xC3\xA9 \\\"q\\\" <&>\\n\""},
      {"_values", "[1, 2, 3]", "[1, 2, 3]", "[1, 2, 3]"},
      {"_pNext", "#1", "#1", "{\"object\":1}"},
      {"_kids", "[#2, null, #1]", "[#2, null, #1]", "[{\"object\":2}, null, {\"object\":1}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(recorder.text(0, c.field), c.generic);
    EXPECT_EQ(recorder.text(0, c.field, true), c.known);
    EXPECT_EQ(recorder.json(0, c.field), c.json);
  }
  EXPECT_EQ(recorder.text(2, "_pNext"), "#0");
}

TEST_F(XMLDocumentParserTest, ReadsTheWideDocument) {
  XMLDocumentParser parser;
  Recorder recorder;
  // Guards that the save really chose the wide form, or this test would re-check the original.
  ASSERT_NE(_wide.find("form=\"wide\""), std::string::npos);
  ASSERT_TRUE(parse(_wide, parser, recorder)) << parser.getError();
  EXPECT_TRUE(parser.isWide());
  EXPECT_EQ(parser.header().version, "2.0");
  ASSERT_EQ(recorder.objects.size(), 3u);
  // The value beyond 32 bits reads back whole, even without the class.
  EXPECT_EQ(recorder.text(1, "_nLong"), "-5000000000");
  EXPECT_EQ(recorder.text(0, "_nFlags", true), "4294967295");
  EXPECT_EQ(recorder.text(1, "_pNext"), "#2");
}

// The limits keep what a caller shows; the counts stay whole and the parse still checks it all.
TEST_F(XMLDocumentParserTest, LimitsKeepOnlyWhatIsAskedFor) {
  std::string values;
  // 100 int elements, 0 to 99, to compare against an element limit of 3.
  for (int i = 0; i < 100; ++i) values += "<p type=\"int\">" + std::to_string(i) + "</p>";
  std::string links;
  // 100 links to the only object, while the array's size says 102, so two links are missing.
  for (int i = 0; i < 100; ++i) links += "<link id=\"10001\"/>";
  // Four fields: v (ints), l (links), t (a 1000-byte String) and n (a 202-byte int text of 200
  // zeros then 42).
  const std::string body =
      "<object id=\"10001\" class=\"a::B\">"
      "<field name=\"a::B::v\"><array size=\"100\" type=\"s32\">" +
      values +
      "</array></field>"
      "<field name=\"a::B::l\"><array size=\"102\" type=\"a::B\">" +
      links +
      "</array></field>"
      "<field name=\"a::B::t\"><p type=\"String\">" +
      std::string(1000, 'x') +
      "</p></field>"
      "<field name=\"a::B::n\"><p type=\"int\">" +
      std::string(200, '0') +
      "42</p></field>"
      "</object>";
  XMLDocumentParser parser;
  // Keeps at most 3 array elements and 10 bytes of a text, while counts and lengths stay whole.
  parser.setElementLimit(3);
  parser.setTextLimit(10);
  Recorder recorder;
  ASSERT_TRUE(parse(document(body), parser, recorder)) << parser.getError();
  const std::vector<Field>& fields = recorder.objects.at(0).fields;
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].array.values.size(), 3u);
  EXPECT_EQ(fields[0].array.valueCount, 100u);
  EXPECT_EQ(fields[1].array.links.size(), 3u);
  EXPECT_EQ(fields[1].array.linkCount, 100u);
  EXPECT_EQ(fields[2].values.at(0).text, std::string(10, 'x'));
  EXPECT_EQ(fields[2].values.at(0).length, 1000u);
  // Number texts are kept whole despite the text limit, because they are checked.
  EXPECT_EQ(fields[3].values.at(0).text, std::string(200, '0') + "42");  // checked texts whole
  // Three kept elements, then "..." and the full count (100).
  EXPECT_EQ(recorder.text(0, "v"), "[0, 1, 2, ... (100)]");
  // The kept 10 bytes are quoted, and "..." follows outside the quotes.
  EXPECT_EQ(recorder.text(0, "t"), "\"xxxxxxxxxx\"...");
  // The leading zeros go: 200 zeros then 42 reads as the number 42.
  EXPECT_EQ(recorder.json(0, "n"), "42");

  // Unlimited: text shows 64 elements, JSON all, a link array its size with the missing links
  // empty.
  XMLDocumentParser whole;
  Recorder all;
  ASSERT_TRUE(parse(document(body), whole, all)) << whole.getError();
  const std::string shown = all.text(0, "v");
  // Unlimited, the text form stops after element 63 (64 elements) and adds the count.
  EXPECT_NE(shown.find(", 63, ... (100)]"), std::string::npos) << shown;
  EXPECT_NE(all.json(0, "v").find(", 98, 99]"), std::string::npos);
  // Id 10001 is object 0; the array's size of 102 exceeds the 100 links given, so the last two
  // show as null.
  EXPECT_NE(all.json(0, "l").find("{\"object\":0}, null, null]"), std::string::npos);
}

// Values by their words: JSON numbers when finite (a decimal of another form in its shortest
// form), strings otherwise; raw data and images as byte counts; links to imports by label.
TEST_F(XMLDocumentParserTest, ValuesByTheirTypeWords) {
  // An import with id -1 labelled "far/x" lets the field imp resolve its link.
  const std::string header = "<imports><symbol label=\"far/x\" id=\"-1\"/></imports>";
  const std::string body =
      "<object id=\"10001\" class=\"a::B\">"
      "<field name=\"a::B::nan\"><p type=\"double\">-nan</p></field>"
      "<field name=\"a::B::inf\"><p type=\"float\">inf</p></field>"
      "<field name=\"a::B::plus\"><p type=\"double\"> +1.50 </p></field>"
      "<field name=\"a::B::big\"><p type=\"long\">-9223372036854775808</p></field>"
      "<field name=\"a::B::e\"><p type=\"enum\">kRED</p></field>"
      "<field name=\"a::B::raw\"><p type=\"rawdata\">00000003  1 ab 10 </p></field>"
      "<field name=\"a::B::img\"><p type=\"Image\">\n <p type=\"rawdata\">00000000 "
      "</p>\n</p></field>"
      "<field name=\"a::B::imp\"><link id=\"-1\"/></field>"
      "<field name=\"a::B::none\"></field>"
      "<field name=\"a::B::two\"><p type=\"int\">1</p><p type=\"String\">x</p></field>"
      "<field name=\"a::B::odd\"><p type=\"vector3\">1 2 3</p></field>"
      "</object>";
  XMLDocumentParser parser;
  Recorder recorder;
  ASSERT_TRUE(parse(document(body, header), parser, recorder)) << parser.getError();
  struct Case {
    const char* field;
    const char* text;
    const char* json;
  };
  // Each case pairs the text form with the JSON form. For example, " +1.50 " is trimmed to "+1.50"
  // as text and becomes 1.5 in JSON. "00000003  1 ab 10 " is a byte count of 3 followed by the
  // bytes 1, ab and 10, shown as 01ab10. A field with no value is "(no value)" or null; several
  // values make an array; an unknown type word stays a string.
  const Case cases[] = {
      {"nan", "-nan", "\"-nan\""},
      {"inf", "inf", "\"inf\""},
      {"plus", "+1.50", "1.5"},
      {"big", "-9223372036854775808", "-9223372036854775808"},
      {"e", "kRED", "\"kRED\""},
      {"raw", "<3 bytes 01ab10>", "{\"bytes\":3,\"hex\":\"01ab10\"}"},
      {"img", "<0 bytes>", "{\"bytes\":0,\"hex\":\"\"}"},
      {"imp", "import \"far/x\"", "{\"import\":\"far/x\"}"},
      {"none", "(no value)", "null"},
      {"two", "[1, \"x\"]", "[1, \"x\"]"},
      {"odd", "\"1 2 3\"", "\"1 2 3\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(recorder.text(0, c.field), c.text);
    EXPECT_EQ(recorder.json(0, c.field), c.json);
  }
}

// A header may follow the body (the library reads it there): links to imports met before it
// are checked when it comes, and the objects' ids need not follow document order.
TEST_F(XMLDocumentParserTest, HeaderAfterTheBodyAndIdsOutOfOrder) {
  // The first object in the document has id 10002 and links to import -2; the second has id 10001
  // and links to the first.
  const std::string body =
      "<object id=\"10002\" class=\"a::B\"><field name=\"a::B::l\"><link "
      "id=\"-2\"/></field></object>"
      "<object id=\"10001\" class=\"a::B\"><field name=\"a::B::l\"><link "
      "id=\"10002\"/></field></object>";
  const std::string imports =
      "<imports><symbol label=\"x/a\" id=\"-1\"/><symbol label=\"x/b\" id=\"-2\"/></imports>";
  // The header, with both imports, comes after the body, and its database attribute gives the
  // header's name.
  const std::string late = "<torvane><body>" + body + "</body><header database=\"late\">" +
                           imports + "</header></torvane>";
  XMLDocumentParser parser;
  Recorder recorder;
  ASSERT_TRUE(parse(late, parser, recorder)) << parser.getError();
  EXPECT_EQ(parser.header().name, "late");
  ASSERT_EQ(recorder.objects.size(), 2u);
  // The index comes from the id (10002 is index 1), while position counts document order (0).
  EXPECT_EQ(recorder.objects[0].object.index(), 1u);
  EXPECT_EQ(recorder.objects[0].object.position, 0u);

  const std::string missing =
      "<torvane><body>" + body + "</body><header database=\"late\"></header></torvane>";
  XMLDocumentParser refusing;
  Recorder ignored;
  EXPECT_FALSE(parse(missing, refusing, ignored));
  EXPECT_EQ(refusing.getError(),
            "the link of field a::B::l of object #1 names no import (id -2) (line 1)");
}

// Every prefix of a document fails, with one reason; those that end after it are sound.
TEST_F(XMLDocumentParserTest, EveryPrefixFails) {
  // The offset just past "</torvane>", which is 10 characters. If the find fails, npos + 10 wraps,
  // which the next line catches.
  const size_t end = _original.find("</torvane>") + 10;
  ASSERT_NE(end, std::string::npos + 10);
  for (size_t n = 0; n < _original.size(); ++n) {
    XMLDocumentParser parser;
    Recorder recorder;
    // Formatting is off here, since only the verdict and the error text are checked for each
    // prefix.
    const bool sound = parse(_original.substr(0, n), parser, recorder, false);
    EXPECT_EQ(sound, n >= end) << n;
    // The error text is empty exactly when the parse succeeds.
    EXPECT_EQ(parser.getError().empty(), sound) << n;
  }
}

// Damaged documents, each refused with the fault and, where it lies in one element, its line.
TEST_F(XMLDocumentParserTest, DamagedDocumentsAreRefused) {
  // Builds one object of class a::B with the given id and field elements.
  auto object = [](const std::string& id, const std::string& fields) {
    return "<object id=\"" + id + "\" class=\"a::B\">" + fields + "</object>";
  };
  // Wraps content in a field named a::B::f unless another name is given.
  auto field = [](const std::string& content, const std::string& name = "a::B::f") {
    return "<field name=\"" + name + "\">" + content + "</field>";
  };
  const std::string wideStart = "<torvane form=\"wide\">\n<header/><wide-body count=\"1\">";
  struct Case {
    const char* name;
    std::string document;
    std::string error;  // the whole error text
  };
  // Ids in the original form start at 10001, so "10000", "40000" and text are refused as ids;
  // "10002" is refused only because there is a single object. Duplicate ids report the second
  // object's line, 6, because of the "\n" between the two objects.
  const std::vector<Case> cases = {
      {"empty", "", "the stream is empty"},
      {"doctype", "<!DOCTYPE torvane [<!ENTITY a \"b\">]>\n<torvane/>",
       "a document type declaration (DOCTYPE) is not accepted"},
      {"not well-formed", "<torvane><body></torvane>",
       "not a well-formed document (line 1, column "},
      {"no body", "<torvane><header/></torvane>", "the document has no <body>"},
      {"unknown form", "<torvane form=\"narrow\"><body/></torvane>",
       "the document's form \"narrow\" is unknown (line 1)"},
      {"wide with body", "<torvane form=\"wide\"><body/></torvane>",
       "a wide document (form=\"wide\") holds its objects in <wide-body>, not in <body> (line 1)"},
      {"wide count", wideStart + "</wide-body></torvane>",
       "the <wide-body> holds 0 objects; its count says \"1\" (line 2)"},
      {"wide-body in an original document", "<torvane><wide-body count=\"0\"/></torvane>",
       "the document has no <body>; its <wide-body> is read only in a document whose <torvane> "
       "says form=\"wide\""},
      {"id no number", document(object("x1", "")),
       "object #0 in document order has no id of the document (\"x1\") (line 5)"},
      {"id below", document(object("10000", "")),
       "object #0 in document order has no id of the document (\"10000\") (line 5)"},
      {"id beyond the original document", document(object("40000", "")),
       "object #0 in document order has no id of the document (\"40000\") (line 5)"},
      {"duplicate id", document(object("10001", "") + "\n" + object("10001", "")),
       "two objects have the id 10001 (line 6)"},
      {"id beyond the objects", document(object("10002", "")),
       "object #0 in document order has no id of the document (10002, 1 objects) (line 5)"},
      {"link beyond the objects", document(object("10001", "\n" + field("<link id=\"10003\"/>"))),
       "the link of field a::B::f of object #0 names no object (id 10003, 1 objects) (line 6)"},
      {"link to no import", document(object("10001", field("<link id=\"-1\"/>"))),
       "the link of field a::B::f of object #0 names no import (id -1) (line 5)"},
      {"link id beyond 16 bits",
       document(object("10001", field("<array size=\"1\"><link id=\"40000\"/></array>"))),
       "the link #0 of field a::B::f of object #0 has no id (\"40000\") (line 5)"},
      {"link without id", document(object("10001", field("<link/>"))),
       "the link of field a::B::f of object #0 has no id (\"\") (line 5)"},
      {"int text", document(object("10001", field("<p type=\"int\">12x</p>"))),
       "the value of field a::B::f of object #0 is no int: \"12x\" (line 5)"},
      {"int beyond 32 bits", document(object("10001", field("<p type=\"int\">2147483648</p>"))),
       "the value of field a::B::f of object #0 is no int: \"2147483648\" (line 5)"},
      {"bool text", document(object("10001", field("<p type=\"bool\">True</p>"))),
       "the value of field a::B::f of object #0 is no bool: \"True\" (line 5)"},
      {"float text", document(object("10001", field("<p type=\"float\">1.5f</p>"))),
       "the value of field a::B::f of object #0 is no float: \"1.5f\" (line 5)"},
      {"raw data short", document(object("10001", field("<p type=\"rawdata\">00000003  1 ab</p>"))),
       "the value of field a::B::f of object #0 is no rawdata: \"00000003  1 ab\" (line 5)"},
      {"raw data not hex", document(object("10001", field("<p type=\"rawdata\">00000001 zz </p>"))),
       "the value of field a::B::f of object #0 is no rawdata: \"00000001 zz \" (line 5)"},
      {"raw data separator",
       document(object("10001", field("<p type=\"rawdata\">00000002  1-ab </p>"))),
       "the value of field a::B::f of object #0 is no rawdata: \"00000002  1-ab \" (line 5)"},
      {"image without raw data", document(object("10001", field("<p type=\"Image\"/>"))),
       "the value of field a::B::f of object #0 is an Image without raw data (line 5)"},
      {"number text too long",
       document(object("10001", field("<p type=\"int\">" + std::string(5000, '1') + "</p>"))),
       "the value of field a::B::f of object #0 is no int: a text of 5000 bytes (line 5)"},
      {"array without size", document(object("10001", field("<array type=\"s32\"/>"))),
       "the array of field a::B::f of object #0 has no size (\"\") (line 5)"},
      {"array short of values",
       document(
           object("10001", field("<array size=\"2\" type=\"s32\"><p type=\"int\">1</p></array>"))),
       "the array of field a::B::f of object #0 of 2 elements holds 1 values (line 5)"},
      {"link array far beyond",
       document(object("10001", field("<array size=\"100000000\" type=\"a::B\"/>"))),
       "the array of field a::B::f of object #0 of 100000000 links is out of range (line 5)"},
      {"field name without namespace",
       document(object("10001", field("<p type=\"int\">1</p>", "B::f"))),
       "the field name \"B::f\" of object #0 has no class with its namespace (error in class "
       "syntax) (line 5)"},
      {"object inside a field", document(object("10001", field(object("10002", "")))),
       "an <object> lies inside field a::B::f of object #0 (line 5)"},
      {"export beyond the objects",
       document(object("10001", ""), "<exports><symbol label=\"r\" id=\"10002\"/></exports>"),
       "export #0 \"r\" names no object of the document"},
      {"import id positive", document("", "<imports><symbol label=\"x/y\" id=\"1\"/></imports>"),
       "import #0 \"x/y\" has no import id (line 3)"},
      {"library without version", document("", "<libraries><library name=\"lib\"/></libraries>"),
       "the library \"lib\" has no version number (line 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XMLDocumentParser parser;
    Recorder recorder;
    // Formatting is off because only the error text matters.
    EXPECT_FALSE(parse(c.document, parser, recorder, false));
    // An expected error ending in a space is a prefix, because the column that follows varies;
    // rfind at 0 tests whether the actual error starts with it.
    if (c.error.back() == ' ') {
      EXPECT_EQ(parser.getError().rfind(c.error, 0), 0u) << parser.getError();
    } else {
      EXPECT_EQ(parser.getError(), c.error);
    }
  }
}

}  // namespace
