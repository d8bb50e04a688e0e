// StdMemberTypesTest.cpp - members of the C++ types beyond the kit's own: double, long long and
// unsigned long long keep every bit in every format; a std::string member writes exactly the
// bytes of a String member, so files move between the two kinds of class; the documented drift
// between float and double, and between long and long long, of one field name.
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/LibraryBase.h>
#include <torvane/Object.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/PrimitiveOperatorXML.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/Serializer.h>
#include <torvane/String.h>
#include <torvane/System.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "torvane/FormatTestSupport.h"
#include "torvane/SystemTestSupport.h"

namespace stdtypes {

class LibStd : public torvane::LibraryBase {
  TORVANE_LIBRARY(LibStd)
 public:
  const char* getLibraryName() const override { return "stdtypes"; }
  int getVersion() const override { return 1; }
  bool testVersion(int version) const override { return version == 1; }
};
TORVANE_IMPLEMENT_LIBRARY(LibStd)

// The new value types side by side.
class Wide : public torvane::Object {
  TORVANE_CLASS(Wide)
 public:
  double _d = 0;
  long long _s = 0;
  unsigned long long _u = 0;
  std::string _text;
};
TORVANE_IMPLEMENT_CLASS(Wide, torvane::Object, "stdtypes::Wide", LibStd)
TORVANE_FIELDS(Wide) {
  TORVANE_PRIMITIVE(_d);
  TORVANE_PRIMITIVE(_s);
  TORVANE_OPTIONAL_PRIMITIVE(_u);
  TORVANE_PRIMITIVE(_text);
}

// Texts in a std::vector.
class Lines : public torvane::Object {
  TORVANE_CLASS(Lines)
 public:
  std::vector<std::string> _lines;
};
TORVANE_IMPLEMENT_CLASS(Lines, torvane::Object, "stdtypes::Lines", LibStd)
TORVANE_FIELDS(Lines) { TORVANE_PRIMITIVE_ARRAY(_lines); }

// Two versions of "stdtypes::Text", registered one at a time: a String member and a std::string
// member of the same name.
class KitText : public torvane::Object {
  TORVANE_CLASS(KitText)
 public:
  int _n = 0;
  torvane::String _text;
};
TORVANE_IMPLEMENT_CLASS(KitText, torvane::Object, "stdtypes::Text", LibStd)
TORVANE_FIELDS(KitText) {
  TORVANE_PRIMITIVE(_n);
  TORVANE_OPTIONAL_PRIMITIVE(_text);
}

class StdText : public torvane::Object {
  TORVANE_CLASS(StdText)
 public:
  int _n = 0;
  std::string _text = "initial";
};
TORVANE_IMPLEMENT_CLASS(StdText, torvane::Object, "stdtypes::Text", LibStd)
TORVANE_FIELDS(StdText) {
  TORVANE_PRIMITIVE(_n);
  TORVANE_OPTIONAL_PRIMITIVE(_text);
}

// "stdtypes::Real" as float, then as double; "stdtypes::Int64" as long, then as long long.
class Real32 : public torvane::Object {
  TORVANE_CLASS(Real32)
 public:
  float _v = 0;
};
TORVANE_IMPLEMENT_CLASS(Real32, torvane::Object, "stdtypes::Real", LibStd)
TORVANE_FIELDS(Real32) { TORVANE_PRIMITIVE(_v); }

class Real64 : public torvane::Object {
  TORVANE_CLASS(Real64)
 public:
  double _v = -7;
};
TORVANE_IMPLEMENT_CLASS(Real64, torvane::Object, "stdtypes::Real", LibStd)
TORVANE_FIELDS(Real64) { TORVANE_PRIMITIVE(_v); }

class Long : public torvane::Object {
  TORVANE_CLASS(Long)
 public:
  long _v = 0;
};
TORVANE_IMPLEMENT_CLASS(Long, torvane::Object, "stdtypes::Int64", LibStd)
TORVANE_FIELDS(Long) { TORVANE_PRIMITIVE(_v); }

class LongLong : public torvane::Object {
  TORVANE_CLASS(LongLong)
 public:
  long long _v = -7;
};
TORVANE_IMPLEMENT_CLASS(LongLong, torvane::Object, "stdtypes::Int64", LibStd)
TORVANE_FIELDS(LongLong) { TORVANE_PRIMITIVE(_v); }

}  // namespace stdtypes

namespace {

using namespace stdtypes;
using torvane::Serializer;
using torvane_test::diagnoses;
using torvane_test::hasDiagnosis;

const char* const kExtensions[] = {"tvo", "tvl", "tvb", "tvz", "tvx"};

double bitsToDouble(unsigned long long bits) {
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}
unsigned long long doubleBits(double value) {
  unsigned long long bits;
  std::memcpy(&bits, &value, 8);
  return bits;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every byte value 1 to 255, once.
std::string everyByte() {
  std::string text;
  for (int c = 1; c < 256; ++c) text += static_cast<char>(c);
  return text;
}

class StdMemberTypesTest : public torvane_test::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    torvane::System::initializeSystem();
    kesh::Platform::setDiagnosisHandler(torvane_test::recordDiagnosis);
    diagnoses().clear();
  }

  // Starts the library again with only `Class` of the test's classes registered (the versions of
  // one class name take turns).
  template <class Class>
  void restartWith() {
    while (torvane::System::isAvailable()) torvane::System::terminateSystem();
    torvane::System::initializeSystem();
    kesh::Platform::setDiagnosisHandler(torvane_test::recordDiagnosis);
    Class::registerClass();
  }

  // Saves one new object of `Class`, set by `fill`, as `path`; false when the save fails.
  template <class Class>
  bool save(const std::string& path, const std::function<void(Class*)>& fill) {
    Class* p = Class::_create();
    fill(p);
    bool saved;
    {
      Serializer saver;
      saved = saver.serialize(p, path.c_str());
    }
    p->unlink();
    return saved;
  }

  // Loads `path` and hands its root, as `Class`, to `check` (null when the load fails); then lets
  // the root go.
  template <class Class>
  void load(const std::string& path, const std::function<void(const Class*)>& check) {
    Serializer loader;
    torvane::Object* pRoot = loader.deserialize(path.c_str());
    check(Class::dynamicCast(pRoot));
    if (pRoot != nullptr) pRoot->unlink();
  }
};

// double, long long, unsigned long long and std::string members at their extremes come back bit
// for bit through every binary handler and XML: not-a-number with its sign and payload, both
// infinities, negative zero, subnormals; a text of every byte value 1-255 in binary (XML cannot
// carry control characters and refuses it, as for a String), and one beyond the original form's
// 32,766 characters (the binary writer goes wide).
TEST_F(StdMemberTypesTest, NewTypesKeepEveryBitInEveryFormat) {
  Wide::registerClass();
  struct Case {
    unsigned long long dBits;
    long long s;
    unsigned long long u;
    std::string text;
    bool bXmlCarriesText;
  } cases[] = {
      {doubleBits(0.0), 0, 0, "", true},
      {doubleBits(-0.0), LLONG_MIN, ULLONG_MAX, "x", true},
      {doubleBits(std::numeric_limits<double>::denorm_min()), LLONG_MAX, 1ull << 63,
       "text <&> \"q\" \xc3\xa9\n\t", true},
      {doubleBits(DBL_MIN / 3), -1, 1, everyByte(), false},
      {doubleBits(DBL_MAX), 1ll << 32, 0xFFFFFFFFull, std::string(40000, 'w'), true},
      {doubleBits(-std::numeric_limits<double>::infinity()), 2, 3, "a", true},
      {doubleBits(std::numeric_limits<double>::infinity()), 2, 3, "a", true},
      {doubleBits(std::numeric_limits<double>::quiet_NaN()), 2, 3, "a", true},
      {0xFFF0000000000001ull, 2, 3, "a", true},  // negative, signalling, payload 1
      {0x7FF8DEADBEEF0123ull, 2, 3, "a", true},
      {doubleBits(0.1), 2, 3, "a", true},
      {doubleBits(1.0 / 3), 2, 3, "a", true},
  };
  int row = 0;
  for (const Case& c : cases) {
    for (const char* extension : kExtensions) {
      const bool bXml = std::strcmp(extension, "tvx") == 0;
      const std::string path = file((std::string("wide.") + extension).c_str());
      const bool saved = save<Wide>(path, [&](Wide* p) {
        p->_d = bitsToDouble(c.dBits);
        p->_s = c.s;
        p->_u = c.u;
        p->_text = c.text;
      });
      SCOPED_TRACE(testing::Message() << "row " << row << " ." << extension);
      if (bXml && !c.bXmlCarriesText) {
        EXPECT_FALSE(saved);
        continue;
      }
      ASSERT_TRUE(saved);
      load<Wide>(path, [&](const Wide* p) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(doubleBits(p->_d), c.dBits);
        EXPECT_EQ(p->_s, c.s);
        EXPECT_EQ(p->_u, c.u);
        EXPECT_EQ(p->_text, c.text);
      });
    }
    ++row;
  }
}

// A text holding a zero byte is no String: the save fails with an error instead of cutting it,
// one report naming the object, the field (and the element of an array) and the byte's offset,
// in every format (no format carries it); the binary writer's last report says the text, not the
// database, was not written.
TEST_F(StdMemberTypesTest, TextWithAZeroByteIsRefused) {
  Wide::registerClass();
  Lines::registerClass();
  for (const char* extension : kExtensions) {
    for (const bool bElement : {false, true}) {
      SCOPED_TRACE(std::string(extension) + (bElement ? " element" : " field"));
      const bool bXml = std::strcmp(extension, "tvx") == 0;
      diagnoses().clear();
      const std::string path = file((std::string("zero.") + extension).c_str());
      const std::string text("ab\0cd", 5);
      if (bElement) {
        EXPECT_FALSE(save<Lines>(path, [&](Lines* p) { p->_lines = {"first", "", text}; }));
      } else {
        EXPECT_FALSE(save<Wide>(path, [&](Wide* p) { p->_text = text; }));
      }
      const std::string where =
          bElement ? "element 2 of field [_lines] of object 10001 <stdtypes::Lines>"
                   : "field [_text] of object 10001 <stdtypes::Wide>";
      const std::string refusal =
          where +
          " cannot be written: no format carries U+0000 (a zero byte) at byte offset 2 "
          "of its text (a stored text ends at its first zero byte)";
      std::vector<std::string> expected;
      if (bXml) {
        expected = {"ChunkProcessorXML : " + refusal + "; nothing written."};
      } else {
        expected = {"ChunkProcessorBinary : " + refusal,
                    "ChunkProcessorBinary : the text of " + where +
                        " could not be written; nothing written."};
      }
      // The format's reports (the serializer's own report of the failed save follows them).
      std::vector<std::string> errors;
      for (const torvane_test::Diagnosis& d : diagnoses()) {
        if (d.level == kesh::kERROR && d.text.rfind("ChunkProcessor", 0) == 0) {
          errors.push_back(d.text);
        }
      }
      EXPECT_EQ(expected, errors);
      EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "Serializer : cannot save"));
    }
  }
}

// A class with a std::string member writes the very bytes of its twin with a String member, in
// every format, and each loads the other's file. An empty text is stored as empty (the member's
// initial "initial" is overwritten); a document without the value keeps the initial text.
TEST_F(StdMemberTypesTest, StdStringWritesTheBytesOfString) {
  const std::string texts[] = {"", "plain", "<&>\"' \xc3\xa9\r\n", std::string(33000, 'l')};
  for (const std::string& text : texts) {
    for (const char* extension : kExtensions) {
      SCOPED_TRACE(testing::Message() << text.size() << " characters ." << extension);
      const std::string path = file((std::string("text.") + extension).c_str());
      restartWith<KitText>();
      ASSERT_TRUE(save<KitText>(path, [&](KitText* p) {
        p->_n = 7;
        p->_text.set(text.c_str());
      }));
      const std::string kitBytes = readFile(path);
      restartWith<StdText>();
      load<StdText>(path, [&](const StdText* p) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->_n, 7);
        EXPECT_EQ(p->_text, text);
      });
      ASSERT_TRUE(save<StdText>(path, [&](StdText* p) {
        p->_n = 7;
        p->_text = text;
      }));
      EXPECT_TRUE(readFile(path) == kitBytes);
    }
  }

  // The document without the field's value: the member keeps its initial text.
  restartWith<StdText>();
  const std::string path = file("missing.tvx");
  ASSERT_TRUE(save<StdText>(path, [](StdText* p) { p->_text = "gone"; }));
  std::string document = readFile(path);
  const size_t begin = document.find("<field name=\"stdtypes::Text::_text\"");
  const size_t end = document.find("</field>", begin);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  document.erase(begin, end + 8 - begin);
  std::ofstream(path, std::ios::binary) << document;
  load<StdText>(path, [](const StdText* p) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->_text, "initial");
  });
}

// A field that changed between float and double, or between long and long long: the binary
// formats refuse the other storage size ("storage size not match"), except long and long long in
// the wide form, where both take 8 bytes and the bits carry over. XML converts the text: a float
// read as double is the number its shortest text says, a double read as float is rounded to the
// nearest float, and
// the 64-bit decimal of a long long loads into a long.
TEST_F(StdMemberTypesTest, DriftBetweenFloatAndDoubleAndBetweenLongAndLongLong) {
  struct Case {
    const char* extension;
    bool bLoads;
  } cases[] = {{"tvo", false}, {"tvz", false}, {"tvx", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string path = file((std::string("real.") + c.extension).c_str());
    restartWith<Real32>();
    ASSERT_TRUE(save<Real32>(path, [](Real32* p) { p->_v = 0.1f; }));
    restartWith<Real64>();
    diagnoses().clear();
    load<Real64>(path, [&](const Real64* p) {
      EXPECT_EQ(p != nullptr, c.bLoads);
      if (p != nullptr) {
        EXPECT_EQ(p->_v, 0.1);  // the float's text "0.1"
      }
    });
    if (!c.bLoads) {
      EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "storage size not match"));
    }
    ASSERT_TRUE(save<Real64>(path, [](Real64* p) { p->_v = 0.1; }));
    restartWith<Real32>();
    load<Real32>(path, [&](const Real32* p) {
      EXPECT_EQ(p != nullptr, c.bLoads);
      if (p != nullptr) {
        EXPECT_EQ(p->_v, 0.1f);
      }
    });

    // long to long long: 4 bytes in the original form, 8 in the wide one (a value beyond 32 bits).
    const long values[] = {-5, 1l << 40};
    for (const long value : values) {
      restartWith<Long>();
      ASSERT_TRUE(save<Long>(path, [&](Long* p) { p->_v = value; }));
      restartWith<LongLong>();
      const bool bLoads = c.bLoads || value != -5;
      load<LongLong>(path, [&](const LongLong* p) {
        EXPECT_EQ(p != nullptr, bLoads) << value;
        if (p != nullptr) {
          EXPECT_EQ(p->_v, value);
        }
      });
    }
  }
}

// The double texts of XML: the fewest digits that read back to the same bits, not-a-number with
// its sign and payload; the reader takes what it writes and the six-decimal texts, and refuses
// numbers beyond the range, malformed payloads and trailing characters.
TEST(PrimitiveOperatorXMLDoubleTest, TextsAndTheirBits) {
  using torvane::PrimitiveOperatorXML;
  struct Case {
    unsigned long long bits;
    const char* text;
  } written[] = {
      {doubleBits(0.1), "0.1"},
      {doubleBits(-0.0), "-0"},
      {doubleBits(1.5), "1.5"},
      {doubleBits(1e300), "1e+300"},
      {doubleBits(std::numeric_limits<double>::denorm_min()), "5e-324"},
      {doubleBits(DBL_MAX), "1.7976931348623157e+308"},
      {doubleBits(std::numeric_limits<double>::infinity()), "inf"},
      {doubleBits(-std::numeric_limits<double>::infinity()), "-inf"},
      {0x7FF8000000000000ull, "nan"},
      {0xFFF8000000000000ull, "-nan"},
      {0x7FF0000000000001ull, "nan(0x1)"},
      {0xFFFFFFFFFFFFFFFFull, "-nan(0xfffffffffffff)"},
  };
  for (const Case& c : written) {
    char text[64];
    PrimitiveOperatorXML::formatDouble(bitsToDouble(c.bits), text);
    EXPECT_STREQ(text, c.text);
    double back = 0;
    EXPECT_TRUE(PrimitiveOperatorXML::parseDouble(text, back)) << text;
    EXPECT_EQ(doubleBits(back), c.bits) << text;
  }
  struct Read {
    const char* text;
    bool bRead;
    double value;
  } read[] = {
      {" 1.500000 ", true, 1.5},  {"-0.250000", true, -0.25}, {"1e-400", true, 0.0},
      {"1e400", false, 0},        {"-1e400", false, 0},       {"1.5x", false, 0},
      {"", false, 0},             {"nan(0x0)", false, 0},     {"nan(0x10000000000000)", false, 0},
      {"nan(1)", false, 0},       {"nan(0x)", false, 0},      {"nan(0x1", false, 0},
      {"nanx", false, 0},         {"- 1", false, 0},
  };
  for (const Read& r : read) {
    double value = 99;
    EXPECT_EQ(PrimitiveOperatorXML::parseDouble(r.text, value), r.bRead) << r.text;
    if (r.bRead) {
      EXPECT_EQ(value, r.value) << r.text;
    }
  }
}

}  // namespace
