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

// Texts XML 1.0 cannot carry are refused, as attribute, text or value, and nothing of them stays.
TEST(XMLTextWriterTest, RefusesWhatXMLCannotCarry) {
  const char* const bad[] = {
      "bell \a",           "nul-free but \x1f",     "\xc0\xaf overlong /",
      "\xe0\x80\xaf",      "\xed\xa0\x80 surrogate", "\xef\xbf\xbe U+FFFE",
      "\xef\xbf\xbf",      "\xf4\x90\x80\x80 beyond", "\xf8\x88\x80\x80\x80",
      "cut \xe2\x82",      "lone \x80",              "\xc3",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_FALSE(XMLTextWriter::isCarried(text, strlen(text)));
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
  EXPECT_TRUE(XMLTextWriter::isCarried("\t\n\r \xef\xbf\xbd \xf4\x8f\xbf\xbf", 12));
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
