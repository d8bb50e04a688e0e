// XMLTextWriterTest.cpp - the text of an XML document as the writer lays it out: the escapes of
// texts and attributes, the texts XML 1.0 cannot carry (refused, nothing kept), and the layout of
// empty, text and nested elements.
#include "format/XMLTextWriter.h"

#include <torvane/MemoryStream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using torvane::MemoryStream;
using torvane::XMLTextWriter;

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";

// The document `build` describes below a document element "r", as written.
template <class Build>
std::string document(Build build) {
  MemoryStream stream;
  stream.initializeWriteBuffer(0);
  {
    XMLTextWriter writer(&stream);
    writer.startElement("r");
    build(writer);
    writer.endElement();
    EXPECT_TRUE(writer.finish());
  }
  const std::string all(reinterpret_cast<const char*>(stream.getWriteBuffer()),
                        stream.getWriteSize());
  EXPECT_EQ(0u, all.find(kDeclaration));
  return all.substr(kDeclaration.size());
}

// Each text as an attribute value and as text content.
TEST(XMLTextWriterTest, EscapesOfTextsAndAttributes) {
  struct Case {
    const char* value;
    const char* attribute;
    const char* text;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a&b<c>d", "a&amp;b&lt;c>d", "a&amp;b&lt;c&gt;d"},
      {"\"q\" 'a'", "&quot;q&quot; 'a'", "\"q\" 'a'"},
      {"t\tl\nr\r", "t&#x9;l&#xA;r&#xD;", "t\tl\nr&#xD;"},
      {"]]> \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \x7f \xc2\x85",
       "]]> \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \x7f \xc2\x85",
       "]]&gt; \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \x7f \xc2\x85"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(std::string("<r>\n\n  <e a=\"") + c.attribute + "\">" + c.text + "</e>\n\n</r>\n",
              document([&](XMLTextWriter& w) {
                w.startElement("e");
                EXPECT_TRUE(w.attribute("a", c.value));
                EXPECT_TRUE(w.text(c.value));
                w.endElement();
              }));
  }
  // A long text crosses the pieces it is escaped in.
  const std::string longText = std::string(20000, 'x') + "&" + std::string(20000, 'y');
  const std::string written = document([&](XMLTextWriter& w) { w.text(longText.c_str()); });
  EXPECT_EQ("<r>" + std::string(20000, 'x') + "&amp;" + std::string(20000, 'y') + "</r>\n", written);
}

// Texts XML 1.0 cannot carry are refused, as attribute, text or value, and nothing of them stays;
// findUncarried names the first refused character and its byte offset, as a report says them.
TEST(XMLTextWriterTest, RefusesWhatXMLCannotCarry) {
  struct Case {
    const char* text;
    size_t offset;
    const char* what;
  };
  const Case cases[] = {
      {"bell \a", 5, "U+0007 (a control character)"},
      {"nul-free but \x1f", 13, "U+001F (a control character)"},
      {"\xc3\xa9 ok \x01", 6, "U+0001 (a control character)"},
      {"\xc0\xaf overlong /", 0, "0xC0 0xAF (not UTF-8: an overlong form of U+002F)"},
      {"\xe0\x80\xaf", 0, "0xE0 0x80 0xAF (not UTF-8: an overlong form of U+002F)"},
      {"\xf0\x80\x80\x80", 0, "0xF0 0x80 0x80 0x80 (not UTF-8: an overlong form of U+0000)"},
      {"\xed\xa0\x80 surrogate", 0, "0xED 0xA0 0x80 (not UTF-8: the surrogate U+D800)"},
      {"\xef\xbf\xbe U+FFFE", 0, "U+FFFE (a noncharacter)"},
      {"\xef\xbf\xbf", 0, "U+FFFF (a noncharacter)"},
      {"\xf4\x90\x80\x80 beyond", 0,
       "0xF4 0x90 0x80 0x80 (not UTF-8: U+110000 is beyond U+10FFFF)"},
      {"\xf5\x80\x80\x80", 0, "0xF5 0x80 0x80 0x80 (not UTF-8: U+140000 is beyond U+10FFFF)"},
      {"\xf8\x88\x80\x80\x80", 0, "0xF8 (not UTF-8: it starts no sequence)"},
      {"cut \xe2\x82", 4, "0xE2 0x82 (not UTF-8: its sequence is cut short)"},
      {"cut \xe2\x82x", 4, "0xE2 0x82 (not UTF-8: its sequence is cut short)"},
      {"lone \x80", 5, "0x80 (not UTF-8: it starts no sequence)"},
      {"\xc3", 0, "0xC3 (not UTF-8: its sequence is cut short)"},
  };
  for (const Case& c : cases) {
    const char* text = c.text;
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_FALSE(XMLTextWriter::isCarried(text, strlen(text)));
    size_t offset = 99;
    char what[XMLTextWriter::kWhatSize] = "";
    EXPECT_TRUE(XMLTextWriter::findUncarried(text, strlen(text), offset, what));
    EXPECT_EQ(c.offset, offset);
    EXPECT_STREQ(c.what, what);
    EXPECT_EQ("<r>\n\n  <e/>\n\n  <p type=\"String\">ok</p>\n\n</r>\n",
              document([&](XMLTextWriter& w) {
                w.startElement("e");
                EXPECT_FALSE(w.attribute("a", text));
                EXPECT_FALSE(w.text(text));
                w.endElement();
                EXPECT_FALSE(w.valueElement("p", "type", "String", text, strlen(text)));
                EXPECT_TRUE(w.valueElement("p", "type", "String", "ok", 2));
              }));
  }
  // A zero byte inside a text (of a length given).
  size_t offset = 0;
  char what[XMLTextWriter::kWhatSize] = "";
  EXPECT_TRUE(XMLTextWriter::findUncarried("ab\0c", 4, offset, what));
  EXPECT_EQ(2u, offset);
  EXPECT_STREQ("U+0000 (a zero byte)", what);
  const char carried[] = "\t\n\r \xef\xbf\xbd \xf4\x8f\xbf\xbf";
  EXPECT_TRUE(XMLTextWriter::isCarried(carried, 12));
  EXPECT_FALSE(XMLTextWriter::findUncarried(carried, 12, offset, what));
}

// Empty elements close themselves, an empty text keeps both tags, children indent by two.
TEST(XMLTextWriterTest, Layout) {
  EXPECT_EQ("<r>\n\n  <a x=\"1\" y=\"-2147483648\"/>\n\n  <b>\n    <p t=\"s\"></p>\n"
            "    <c>\n      <d/>\n    </c>\n  </b>\n\n</r>\n",
            document([](XMLTextWriter& w) {
              w.startElement("a");
              w.intAttribute("x", 1);
              w.intAttribute("y", -2147483647 - 1);
              w.endElement();
              w.startElement("b");
              w.valueElement("p", "t", "s", "", 0);
              w.startElement("c");
              w.startElement("d");
              w.endElement();
              w.endElement();
              w.endElement();
            }));
}

}  // namespace
