// ValueFormatterTest.cpp - the texts of field values: UTF-8 texts and floating-point numbers.
//
// A class of this test, known to the formatter because this program registers it, holds a float,
// a double, a String and an array of each. Each case saves one object with one value set into
// memory, reads the stream back with the tool's reader and compares what format() shows in the
// text form and in JSON, for the value alone and as the element of an array. The tables guard:
// texts keep their UTF-8 characters (they were escaped byte by byte, as if Latin-1); a byte that
// is not UTF-8 stays visible in the text form and gives valid JSON that keeps it; control
// characters, quote and backslash are escaped; a float shows the shortest text that reads back
// to its bits (it showed nine digits) and a not-a-number its payload (every one was "nan");
// JSON gets strings for the values it has no number for.
#include "ObjectStreamParser.h"
#include "ValueFormatter.h"

#include <torvane/ArrayMemberField.h>
#include <torvane/Extensible.h>
#include <torvane/LibraryBase.h>
#include <torvane/MemoryStream.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/Serializer.h>
#include <torvane/String.h>
#include <torvane/System.h>

#include <gtest/gtest.h>

#include <keshbase/Platform.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace vftest {

class LibValues : public torvane::LibraryBase {
  TORVANE_LIBRARY(LibValues)
 public:
  const char* getLibraryName() const override { return "vftest"; }
  int getVersion() const override { return 1; }
  bool testVersion(int version) const override { return version == 1; }
};

class Values : public torvane::Object {
  TORVANE_CLASS(Values)
 public:
  float _f = 0;
  double _d = 0;
  torvane::String _s;
  torvane::Extensible<float, 4> _fs;
  torvane::Extensible<double, 4> _ds;
  torvane::Extensible<torvane::String, 4> _ss;
};

TORVANE_IMPLEMENT_LIBRARY(LibValues)
TORVANE_REGISTER_LIBRARY(LibValues)
TORVANE_IMPLEMENT_CLASS(Values, torvane::Object, "vftest::Values", LibValues)
TORVANE_FIELDS(Values) {
  TORVANE_PRIMITIVE(_f);
  TORVANE_PRIMITIVE(_d);
  TORVANE_PRIMITIVE(_s);
  TORVANE_PRIMITIVE_ARRAY(_fs);
  TORVANE_PRIMITIVE_ARRAY(_ds);
  TORVANE_PRIMITIVE_ARRAY(_ss);
}
TORVANE_REGISTER_CLASS(Values)

}  // namespace vftest

namespace {

using tvtool::ObjectStreamParser;
using tvtool::ValueFormatter;

struct Shown {
  std::string text;
  std::string json;
};

class ValueFormatterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kesh::Platform::setDebugLevel(0);
    torvane::System::initializeSystem();
    kesh::Platform::setDebugLevel(0);
  }
  static void TearDownTestSuite() { torvane::System::terminateSystem(); }

  // What format() shows of the field `name` of a Values object that `set` filled, saved into
  // memory and read back by the tool's reader.
  static Shown shown(const char* name, const std::function<void(vftest::Values&)>& set) {
    vftest::Values* pValues = vftest::Values::_create();
    set(*pValues);
    torvane::MemoryStream stream;
    stream.initializeWriteBuffer(256);
    torvane::Serializer saver;
    const bool saved = saver.serialize(pValues, "values.tvo", "values", &stream);
    pValues->unlink();
    if (!saved) {
      ADD_FAILURE() << "the save failed";
      return Shown();
    }
    ObjectStreamParser parser(stream.getWriteBuffer(), stream.getWriteSize());
    if (!parser.parseObjects()) {
      ADD_FAILURE() << parser.getError();
      return Shown();
    }
    const ValueFormatter formatter(parser);
    for (const ObjectStreamParser::Value& value : parser.values()) {
      const auto& entry = parser.classes()[static_cast<size_t>(value.classIndex)];
      if (entry.name == "vftest::Values" &&
          entry.fields[static_cast<size_t>(value.fieldIndex)].name == name) {
        EXPECT_NE(formatter.hint(value).kind, torvane::FieldPlan::kFIELD_UNKNOWN) << name;
        return Shown{formatter.format(value, false), formatter.format(value, true)};
      }
    }
    ADD_FAILURE() << "no field " << name;
    return Shown();
  }
};

// A text, and what the text form and JSON show of it.
struct TextCase {
  const char* what;
  std::string text;
  std::string shown;
  std::string json;
};
const TextCase kTexts[] = {
    {"ASCII", "plain", "\"plain\"", "\"plain\""},
    {"2-byte characters", "Grüße", "\"Grüße\"", "\"Grüße\""},
    {"3-byte character", "5 \xe2\x82\xac", "\"5 \xe2\x82\xac\"", "\"5 \xe2\x82\xac\""},
    {"4-byte character", "\xf0\x9f\x98\x80!", "\"\xf0\x9f\x98\x80!\"", "\"\xf0\x9f\x98\x80!\""},
    {"highest character", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x8f\xbf\xbf\""},
    {"quote and backslash", "say \"hi\" \\ ok", "\"say \\\"hi\\\" \\\\ ok\"",
     "\"say \\\"hi\\\" \\\\ ok\""},
    {"control characters", "a\x01\tb\nc\r\x1f", "\"a\\x01\\tb\\nc\\r\\x1f\"",
     "\"a\\u0001\\tb\\nc\\r\\u001f\""},
    {"JSON's short escapes", "\b\f", "\"\\x08\\x0c\"", "\"\\b\\f\""},
    // JSON carries DEL and the C1 controls as they are; the text form keeps them off the terminal.
    {"DEL and a C1 control", "\x7f\xc2\x85", "\"\\x7f\\xc2\\x85\"", "\"\x7f\xc2\x85\""},
    // Not UTF-8: every byte stays visible, and JSON keeps them all in an object, not a string.
    {"Latin-1 byte", "Gr\xfcn", "\"Gr\\xfcn\"", "{\"invalidUtf8\":\"4772fc6e\"}"},
    {"cut sequence", "ok\xe2\x82", "\"ok\\xe2\\x82\"", "{\"invalidUtf8\":\"6f6be282\"}"},
    {"overlong slash", "\xc0\xaf", "\"\\xc0\\xaf\"", "{\"invalidUtf8\":\"c0af\"}"},
    {"surrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\"", "{\"invalidUtf8\":\"eda080\"}"},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\"",
     "{\"invalidUtf8\":\"f4908080\"}"},
    {"lone continuation before a character", "\x80\xc3\xa9", "\"\\x80\xc3\xa9\"",
     "{\"invalidUtf8\":\"80c3a9\"}"},
};

TEST_F(ValueFormatterTest, TextsAreUtf8InBothForms) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.what);
    const Shown single = shown("_s", [&](vftest::Values& v) { v._s.set(c.text.c_str()); });
    EXPECT_EQ(single.text, c.shown);
    EXPECT_EQ(single.json, c.json);
    const Shown array = shown("_ss", [&](vftest::Values& v) {
      v._ss.setSize(2);
      v._ss[0].set("x");
      v._ss[1].set(c.text.c_str());
    });
    EXPECT_EQ(array.text, "[\"x\", " + c.shown + "]");
    EXPECT_EQ(array.json, "[\"x\", " + c.json + "]");
  }
}

// The bits of a float or a double, and what the text form and JSON show of them.
struct RealCase {
  const char* what;
  bool isDouble;
  uint64_t bits;
  const char* shown;
  const char* json;
};
const RealCase kReals[] = {
    {"float 0.1", false, 0x3dcccccd, "0.1", "0.1"},
    {"float -0", false, 0x80000000, "-0", "-0"},
    {"float 1.5", false, 0x3fc00000, "1.5", "1.5"},
    {"smallest float denormal", false, 0x00000001, "1e-45", "1e-45"},
    {"largest float", false, 0x7f7fffff, "3.4028235e+38", "3.4028235e+38"},
    {"float inf", false, 0x7f800000, "inf", "\"inf\""},
    {"float -inf", false, 0xff800000, "-inf", "\"-inf\""},
    {"float quiet nan", false, 0x7fc00000, "nan", "\"nan\""},
    {"float nan with payload", false, 0x7fc00001, "nan(0x400001)", "\"nan(0x400001)\""},
    {"float signalling nan", false, 0xff800001, "-nan(0x1)", "\"-nan(0x1)\""},
    {"double 0.1", true, 0x3fb999999999999aULL, "0.1", "0.1"},
    {"double -0", true, 0x8000000000000000ULL, "-0", "-0"},
    {"double 1e300", true, 0x7e37e43c8800759cULL, "1e+300", "1e+300"},
    {"smallest double denormal", true, 0x0000000000000001ULL, "5e-324", "5e-324"},
    {"double -inf", true, 0xfff0000000000000ULL, "-inf", "\"-inf\""},
    {"double quiet nan", true, 0x7ff8000000000000ULL, "nan", "\"nan\""},
    {"double nan with payload", true, 0x7ff0000000000001ULL, "nan(0x1)", "\"nan(0x1)\""},
};

TEST_F(ValueFormatterTest, FloatsAreShownAsTheXmlFormatWritesThem) {
  for (const RealCase& c : kReals) {
    SCOPED_TRACE(c.what);
    auto set = [&](float& f, double& d) {
      if (c.isDouble) {
        std::memcpy(&d, &c.bits, sizeof d);
      } else {
        const uint32_t bits = static_cast<uint32_t>(c.bits);
        std::memcpy(&f, &bits, sizeof f);
      }
    };
    const Shown single =
        shown(c.isDouble ? "_d" : "_f", [&](vftest::Values& v) { set(v._f, v._d); });
    EXPECT_EQ(single.text, c.shown);
    EXPECT_EQ(single.json, c.json);
    const Shown array = shown(c.isDouble ? "_ds" : "_fs", [&](vftest::Values& v) {
      v._fs.setSize(2);
      v._ds.setSize(2);
      v._fs[0] = 2;
      v._ds[0] = 2;
      set(v._fs[1], v._ds[1]);
    });
    EXPECT_EQ(array.text, std::string("[2, ") + c.shown + "]");
    EXPECT_EQ(array.json, std::string("[2, ") + c.json + "]");
  }
}

// Names become JSON keys, which must be strings: there a byte that is not UTF-8 becomes U+FFFD
// (a value keeps it, above). A label cut short ends between characters: a cut after a count of
// bytes could split one and leave the graph with invalid UTF-8.
TEST_F(ValueFormatterTest, NamesStayStringsAndLabelsEndBetweenCharacters) {
  EXPECT_EQ(ValueFormatter::jsonString("a\xff\"\xc3\xa9"), "\"a\xef\xbf\xbd\\\"\xc3\xa9\"");

  std::string umlauts;
  for (int i = 0; i < 10; ++i) umlauts += "\xc3\xbc";
  EXPECT_EQ(ValueFormatter::clipText(umlauts, 10), umlauts);
  EXPECT_EQ(ValueFormatter::clipText(umlauts, 8), umlauts.substr(0, 10) + "...");
  EXPECT_EQ(ValueFormatter::clipText("a\xf0\x9f\x98\x80\xf0\x9f\x98\x80z!", 4), "a...");
}

}  // namespace
