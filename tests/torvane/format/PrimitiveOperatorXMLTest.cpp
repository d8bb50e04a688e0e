// PrimitiveOperatorXMLTest.cpp - the XML value encoding: the number texts and their strict
// parsers, and enumerations by name (through a value type whose shift operators use writeEnum and
// readEnum), written into and read from documents.
#include <torvane/ChunkProcessorXML.h>
#include <torvane/Libtorvane.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/PrimitiveOperatorXML.h>
#include <torvane/SelfRegister.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "torvane/FormatTestSupport.h"

using namespace torvane;

namespace xmlvalues {

// An enumeration stored by name.
struct Colour {
  int value = 0;
};
const EnumTag kColours[] = {{1, "red"}, {2, "green"}, {7, "blue"}, {0, nullptr}};
inline PrimitiveOperator& operator<<(PrimitiveOperator& op, const Colour& colour) {
  op.writeEnum(kColours, colour.value);
  return op;
}
inline PrimitiveOperator& operator>>(PrimitiveOperator& op, Colour& colour) {
  op.readEnum(kColours, colour.value);
  return op;
}

}  // namespace xmlvalues

namespace torvane {
template <>
struct PrimitiveTypeTraits<xmlvalues::Colour> {
  static const char* name() { return "xmlvalues::Colour"; }
  static constexpr unsigned int kStorageSize = 4;
  static constexpr unsigned int kElementWidth = 4;
};
}  // namespace torvane

namespace xmlvalues {

class Paint : public Object {
  TORVANE_CLASS(Paint)
 public:
  Colour colour;
  int after = 0;
};
TORVANE_IMPLEMENT_CLASS(Paint, Object, "xmlvalues::Paint", Libtorvane)
TORVANE_FIELDS(Paint) {
  TORVANE_PRIMITIVE(colour);
  TORVANE_PRIMITIVE(after);
}

}  // namespace xmlvalues

namespace {

using xmlvalues::Paint;

class PrimitiveOperatorXMLTest : public torvane_test::FormatTest {
 protected:
  void registerClasses() override { Paint::registerClass(); }
  static std::string writePaint(int colour) {
    Paint* p = Paint::_create();
    p->colour.value = colour;
    p->after = 5;
    ObjectDatabase db;
    db.addObjectOne(p);
    p->unlink();
    MemoryStream stream;
    stream.initializeWriteBuffer(0);
    ChunkProcessorXML processor;
    EXPECT_TRUE(processor.write(&stream, &db));
    return std::string(reinterpret_cast<const char*>(stream.getWriteBuffer()),
                       stream.getWriteSize());
  }
  static ObjectDatabase* read(const std::string& text) {
    MemoryStream stream;
    stream.initializeReadBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<unsigned int>(text.size()));
    ChunkProcessorXML processor;
    return processor.parse(&stream);
  }
};

// Integer and float texts as the encoding prints them.
TEST_F(PrimitiveOperatorXMLTest, NumberTexts) {
  char text[64];
  const struct {
    int value;
    const char* text;
  } ints[] = {{0, "0"}, {42, "42"}, {-1, "-1"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& c : ints) {
    PrimitiveOperatorXML::formatInt(c.value, text);
    EXPECT_STREQ(c.text, text);
  }
  const struct {
    float value;
    const char* text;
  } floats[] = {{1.5f, "1.5"},      {-0.25f, "-0.25"},  {0.1f, "0.1"},
                {1e-7f, "1e-07"},    {INFINITY, "inf"},  {-INFINITY, "-inf"},
                {NAN, "nan"},        {-0.0f, "-0"},      {FLT_MAX, "3.4028235e+38"},
                {FLT_TRUE_MIN, "1e-45"}, {16777216.0f, "16777216"}};
  for (const auto& c : floats) {
    PrimitiveOperatorXML::formatFloat(c.value, text);
    EXPECT_STREQ(c.text, text);
  }
}

// Every float comes back with its bits, not-a-number with its sign and payload included; the
// six-decimal texts of older documents still read.
TEST_F(PrimitiveOperatorXMLTest, FloatTextsKeepTheBits) {
  const unsigned int bits[] = {0x00000000u, 0x80000000u, 0x3DCCCCCDu /* 0.1 */, 0x00000001u,
                               0x007FFFFFu, 0x7F7FFFFFu, 0x33D6BF95u /* 1e-7 */, 0x7F800000u,
                               0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFBFFFFFu,
                               0x3EAAAAABu /* 1/3 */};
  for (const unsigned int b : bits) {
    float value;
    std::memcpy(&value, &b, 4);
    char text[64];
    PrimitiveOperatorXML::formatFloat(value, text);
    float back = 0;
    ASSERT_TRUE(PrimitiveOperatorXML::parseFloat(text, back)) << text;
    unsigned int backBits;
    std::memcpy(&backBits, &back, 4);
    EXPECT_EQ(b, backBits) << text;
  }
  char text[64];
  PrimitiveOperatorXML::formatFloat(-std::nanf(""), text);
  EXPECT_STREQ("-nan", text);
  const unsigned int payload = 0x7F800001u;
  float signalling;
  std::memcpy(&signalling, &payload, 4);
  PrimitiveOperatorXML::formatFloat(signalling, text);
  EXPECT_STREQ("nan(0x1)", text);
  float value = 0;
  EXPECT_FALSE(PrimitiveOperatorXML::parseFloat("nan(0x800000)", value));  // 24 bits
}

// The strict parsers take one number with white space around it and nothing else.
TEST_F(PrimitiveOperatorXMLTest, StrictParsers) {
  const struct {
    const char* text;
    bool bValid;
    int value;
  } ints[] = {{"0", true, 0},          {" -12\n", true, -12},      {"+7", true, 7},
              {"2147483647", true, INT_MAX}, {"-2147483648", true, INT_MIN},
              {"2147483648", false, 0}, {"-2147483649", false, 0}, {"99999999999999999999", false, 0},
              {"12abc", false, 0},     {"", false, 0},             {" ", false, 0},
              {"-", false, 0},         {"1 2", false, 0},          {"0x10", false, 0}};
  for (const auto& c : ints) {
    int value = 12345;
    EXPECT_EQ(c.bValid, PrimitiveOperatorXML::parseInt(c.text, value)) << c.text;
    EXPECT_EQ(c.bValid ? c.value : 12345, value) << c.text;
  }
  const struct {
    const char* text;
    bool bValid;
  } floats[] = {{"1.500000", true}, {"-0.000000", true}, {" 3 ", true}, {"nan", true},
                {"-inf", true},     {"1e999", false},    {"1.5x", false}, {"", false},
                {"abc", false},     {"1e-07", true},     {"nan(0x0)", false}, {"nan(0x", false}};
  for (const auto& c : floats) {
    float value = 0;
    EXPECT_EQ(c.bValid, PrimitiveOperatorXML::parseFloat(c.text, value)) << c.text;
  }
  float value = 0;
  ASSERT_TRUE(PrimitiveOperatorXML::parseFloat("0.100000", value));
  EXPECT_EQ(0.1f, value);
}

// An enumeration is written by its name and read back by it; a value missing from the table
// leaves the field without value element (the write goes on, the reader keeps the default); a
// name missing from the table fails the read.
TEST_F(PrimitiveOperatorXMLTest, EnumerationsByName) {
  const std::string text = writePaint(7);
  EXPECT_NE(std::string::npos, text.find("<p type=\"enum\">blue</p>")) << text;
  ObjectDatabase* pRead = read(text);
  ASSERT_NE(nullptr, pRead);
  EXPECT_EQ(7, Paint::dynamicCast(pRead->getObject(0))->colour.value);
  EXPECT_EQ(5, Paint::dynamicCast(pRead->getObject(0))->after);
  delete pRead;

  const std::string unknown = writePaint(3);
  EXPECT_EQ(std::string::npos, unknown.find("type=\"enum\"")) << unknown;
  pRead = read(unknown);
  ASSERT_NE(nullptr, pRead);
  EXPECT_EQ(0, Paint::dynamicCast(pRead->getObject(0))->colour.value);
  EXPECT_EQ(5, Paint::dynamicCast(pRead->getObject(0))->after);
  delete pRead;

  std::string renamed = text;
  renamed.replace(renamed.find(">blue<"), 6, ">Blue<");
  EXPECT_EQ(nullptr, read(renamed));
}

}  // namespace
