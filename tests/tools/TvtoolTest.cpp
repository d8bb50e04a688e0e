// TvtoolTest.cpp - tvtool run as a child process on files saved by the object library.
//
// The suite starts the object library once (which loads parts.tll beside this program), saves a
// small graph of a class of its own (unknown to the tool: the generic paths) and one of the
// plug-in's classes (known to the tool with --plugin: types, links, the full load), and runs
// each subcommand on them. Databases the original form cannot hold (a long text, a long beyond
// 32 bits, a long name, a long meta text, too many objects) are saved in the wide form, in both
// byte orders, and go through every command too; a wide stream of content that would fit the
// original form is made by hand from the parts file. Values of the 64-bit types come from a
// plug-in of these tests (numbers.tll, loaded here too and given to the tool), saved in both forms
// and byte orders. A part with texts beyond ASCII goes through dump --json and back through a
// JSON parser (python3). A table of broken inputs must give exit status 1 with one line on
// standard error, within a time limit, never a crash.
#include "ObjectStreamParser.h"
#include "ValueFormatter.h"

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ArrayMemberField.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ClassObject.h>
#include <torvane/Extensible.h>
#include <torvane/LibraryBase.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/ObjectSystem.h>
#include <torvane/PrimitiveField.h>
#include <torvane/PrimitiveFieldAbstract.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/PrimitiveOperatorLE.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/Serializer.h>
#include <torvane/String.h>
#include <torvane/System.h>

#include <gtest/gtest.h>

#include <keshbase/FileSystem.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tooltest {

// A class of this test only: the tool does not know it.
class Item : public torvane::Object {
  TORVANE_CLASS(Item)
 public:
  int _nNumber = 0;
  torvane::String _label;
  torvane::Extensible<int, 4> _values;
  Item* _pNext = nullptr;
};

class LibToolTest : public torvane::LibraryBase {
  TORVANE_LIBRARY(LibToolTest)
 public:
  const char* getLibraryName() const override { return "tooltest"; }
  int getVersion() const override { return 1; }
  bool testVersion(int version) const override { return version == 1; }
};

TORVANE_IMPLEMENT_LIBRARY(LibToolTest)
TORVANE_REGISTER_LIBRARY(LibToolTest)
TORVANE_IMPLEMENT_CLASS(Item, torvane::Object, "tooltest::Item", LibToolTest)
TORVANE_FIELDS(Item) {
  TORVANE_PRIMITIVE(_nNumber);
  TORVANE_PRIMITIVE(_label);
  TORVANE_PRIMITIVE_ARRAY(_values);
  TORVANE_LINK(_pNext);
}
TORVANE_REGISTER_CLASS(Item)

// A class whose qualified name takes 127 characters: only the wide form holds it.
class LongNamed : public torvane::Object {
  TORVANE_CLASS(LongNamed)
};
TORVANE_IMPLEMENT_CLASS(LongNamed, torvane::Object,
                        "tooltest::LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL",
                        LibToolTest)
TORVANE_NO_FIELDS(LongNamed)
TORVANE_REGISTER_CLASS(LongNamed)

}  // namespace tooltest

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

size_t lineCount(const std::string& text) { return countOf(text, "\n"); }

// The objects tvtool graph draws when --max is not given, and the most it suggests drawing
// (docs/tvtool.md).
const size_t kDefaultGraphObjects = 100;
const size_t kMostGraphObjects = 2000;

// Restores the little-endian `bytes` of one value into a field of `pObject` (or, with `index`,
// into that element of an array field) through the field's descriptor, as a reader of the
// original or (`wide`) the wide form would.
void restoreBytes(const torvane::FieldObject* pField, torvane::Object* pObject,
                  const std::vector<unsigned char>& bytes, bool wide, int index = -1) {
  torvane::PrimitiveOperatorLE decoder;
  decoder.setWide(wide);
  decoder.setReadMemory(bytes.data(), static_cast<unsigned int>(bytes.size()));
  if (index < 0) {
    ASSERT_TRUE(torvane::PrimitiveFieldAbstract::dynamicCast(pField)->restore(pObject, decoder));
  } else {
    ASSERT_TRUE(
        torvane::ArrayFieldAbstract::dynamicCast(pField)->restoreByIndex(pObject, index, decoder));
  }
}

// Restores `text` into a String field (or element) as restoreBytes does (of the wide form for a
// text the original form cannot hold).
void restoreText(const torvane::FieldObject* pField, torvane::Object* pObject,
                 const std::string& text, int index = -1) {
  const bool wide = text.size() > static_cast<size_t>(torvane::ObjectStreamFormat::kMaxLongText);
  std::vector<unsigned char> bytes;
  for (int i = 0; i < (wide ? 4 : 2); ++i) bytes.push_back(static_cast<unsigned char>((text.size() + 1) >> (8 * i)));
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  restoreBytes(pField, pObject, bytes, wide, index);
}

// Restores the 64 bits `bits` (of a double, long long, unsigned long long, or a long of the wide
// form) into a field (or element) as restoreBytes does.
void restoreBits(const torvane::FieldObject* pField, torvane::Object* pObject, uint64_t bits, int index = -1) {
  std::vector<unsigned char> bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
  restoreBytes(pField, pObject, bytes, true, index);
}

uint64_t bitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// 8 bytes as tvtool shows them without the class: a signed 64-bit number.
std::string signedText(uint64_t bits) { return std::to_string(static_cast<long long>(bits)); }

// The values of the 64-bit members of the objects saved in the numbers files, one object each,
// with the texts dump shows with the class.
struct NumberRow {
  double d;
  long long s;
  unsigned long long u;
  const char* dText;  // NaN and the infinities are strings in JSON
  const char* sText;
  const char* uText;
};
const double kInf = std::numeric_limits<double>::infinity();
const NumberRow kNumberRows[] = {
    {std::numeric_limits<double>::quiet_NaN(), LLONG_MIN, ULLONG_MAX, "nan", "-9223372036854775808",
     "18446744073709551615"},
    {-0.0, LLONG_MAX, 0, "-0", "9223372036854775807", "0"},
    {kInf, -1, 4294967296ULL, "inf", "-1", "4294967296"},
    {-kInf, 2147483648LL, 9223372036854775808ULL, "-inf", "2147483648", "9223372036854775808"},
    {std::numeric_limits<double>::denorm_min(), -2147483649LL, 1, "5e-324", "-2147483649", "1"},
    {0.1, 0, 42, "0.1", "0", "42"},
    {DBL_MAX, 7, 7, "1.7976931348623157e+308", "7", "7"},
};
// The arrays of the first object.
const double kDoubles[] = {std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0), -kInf, -0.0,
                           std::numeric_limits<double>::denorm_min(), 1.0 / 3};
const long long kSigned[] = {LLONG_MIN, LLONG_MAX};
const unsigned long long kUnsigned[] = {ULLONG_MAX, 0};

// The name saved in texts.tvo.
const std::string kUtf8Name = "Grüße, 5 € 😀 \"q\" \\ \x01 end";

// The part of dump's output about object #index: its text lines, or its JSON object.
std::string objectPart(const std::string& out, size_t index, bool json) {
  const std::string start = json ? "{\"id\":" + std::to_string(index) + "," : "\n#" + std::to_string(index) + " ";
  const size_t at = out.find(start);
  if (at == std::string::npos) return std::string();
  const size_t end = out.find(json ? "{\"id\":" : "\n#", at + start.size());
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class TvtoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    _directory = fs::temp_directory_path() / ("tvtool-test-" + std::to_string(::getpid()));
    fs::remove_all(_directory);
    fs::create_directories(_directory);
    kesh::Platform::setDebugLevel(0);
    torvane::System::initializeSystem();
    kesh::Platform::setDebugLevel(0);
    saveItems();
    saveParts();
    saveChain();
    saveWide();
    saveNumbers();
    saveTexts();
    torvane::System::terminateSystem();
  }
  static void TearDownTestSuite() { fs::remove_all(_directory); }

  // Three items in a ring; saved in little- and big-endian and LZW-compressed.
  static void saveItems() {
    tooltest::Item* items[3];
    for (int i = 0; i < 3; ++i) {
      items[i] = tooltest::Item::_create();
      items[i]->_nNumber = 100 + i;
      items[i]->_label.set(i == 0 ? "first \"quoted\"" : "other");
      items[i]->_values.append(i);
      items[i]->_values.append(7);
    }
    for (int i = 0; i < 3; ++i) {
      items[i]->_pNext = items[(i + 1) % 3];
      items[(i + 1) % 3]->link();
    }
    for (const char* extension : {"tvo", "tvb", "tvz", "tvx"}) {
      torvane::Serializer saver;
      ASSERT_TRUE(saver.serialize(items[0], path(std::string("items.") + extension).c_str(), "items"));
    }
    items[2]->_pNext = nullptr;  // break the ring so that the items are released
    items[0]->unlink();
    for (int i = 1; i < 3; ++i) items[i]->unlink();
  }

  // More items than graph draws by default, in a chain.
  static void saveChain() {
    const size_t count = kDefaultGraphObjects + 30;
    std::vector<tooltest::Item*> items;
    for (size_t i = 0; i < count; ++i) items.push_back(tooltest::Item::_create());
    // Each item's link field takes the creation link of the next one.
    for (size_t i = 0; i + 1 < count; ++i) items[i]->_pNext = items[i + 1];
    {
      torvane::Serializer saver;
      ASSERT_TRUE(saver.serialize(items[0], path("chain.tvo").c_str(), "chain"));
      torvane::Serializer xml;
      ASSERT_TRUE(xml.serialize(items[0], path("chain.tvx").c_str(), "chain"));
    }
    for (size_t i = 0; i + 1 < count; ++i) items[i]->_pNext = nullptr;
    for (tooltest::Item* item : items) item->unlink();
  }

  // An assembly of two parts from the plug-in: counted links in the array, a weak link between
  // the parts; the first part has a name and two tags.
  static void saveParts() {
    const torvane::ObjectSystem* pSystem = torvane::Object::getObjectSystem();
    const torvane::ClassObject* pAssemblyClass = pSystem->getClassByName("parts::Assembly");
    const torvane::ClassObject* pPartClass = pSystem->getClassByName("parts::Part");
    ASSERT_NE(pAssemblyClass, nullptr) << "parts.tll must lie beside the test program";
    torvane::Object* pAssembly = pAssemblyClass->_create();
    torvane::Object* pA = pPartClass->_create();
    torvane::Object* pB = pPartClass->_create();
    const auto* pParts =
        torvane::ObjectArrayFieldAbstract::dynamicCast(pAssemblyClass->getFieldByName("_parts"));
    const auto* pMate = torvane::ObjectFieldAbstract::dynamicCast(pPartClass->getFieldByName("_pMate"));
    ASSERT_NE(pParts, nullptr);
    ASSERT_NE(pMate, nullptr);
    pParts->setArraySize(pAssembly, 2);
    pParts->setObjectByIndex(pAssembly, 0, pA);
    pParts->setObjectByIndex(pAssembly, 1, pB);
    pMate->setObject(pA, pB);
    restoreText(pPartClass->getFieldByName("_name"), pA, "left wheel");
    const torvane::FieldObject* pTags = pPartClass->getFieldByName("_tags");
    torvane::ArrayFieldAbstract::dynamicCast(pTags)->setArraySize(pA, 2);
    restoreText(pTags, pA, "front", 0);
    restoreText(pTags, pA, "left", 1);
    pA->unlink();
    pB->unlink();
    for (const char* name : {"parts.tvo", "parts.tvx"}) {
      torvane::Serializer saver;
      ASSERT_TRUE(saver.serialize(pAssembly, path(name).c_str(), "parts"));
    }
    pAssembly->unlink();
  }

  // Saves `pRoot` to each file of `names` (the extension picks the byte order); `comment` a meta
  // text when given.
  static void saveAs(torvane::Object* pRoot, const std::vector<std::string>& names,
                     const std::string& comment = std::string()) {
    for (const std::string& name : names) {
      torvane::Serializer saver;
      if (!comment.empty()) saver.getDatabase()->setMetaInfo(torvane::ObjectDatabase::kMETA_COMMENT, comment.c_str());
      ASSERT_TRUE(saver.serialize(pRoot, path(name).c_str(), "wide")) << name;
    }
  }

  // Databases the original form cannot hold, one limit each: the library writes them wide.
  static void saveWide() {
    // A String of 40,000 characters (a class the tool does not know).
    tooltest::Item* pItem = tooltest::Item::_create();
    pItem->_nNumber = 5;
    pItem->_label.set(std::string(40000, 't').c_str());
    saveAs(pItem, {"wide-text.tvo", "wide-text.tvb"});
    // A meta text of 33,000 characters.
    pItem->_label.set("short");
    saveAs(pItem, {"wide-meta.tvo"}, std::string(33000, 'm'));
    pItem->unlink();

    // Long values beyond 32 bits in a class of the plug-in.
    const torvane::ClassObject* pPartClass = torvane::Object::getObjectSystem()->getClassByName("parts::Part");
    ASSERT_NE(pPartClass, nullptr);
    torvane::Object* pPart = pPartClass->_create();
    const auto* pLong = torvane::PrimitiveField<long>::dynamicCast(pPartClass->getFieldByName("_nLong"));
    const auto* pULong =
        torvane::PrimitiveField<unsigned long>::dynamicCast(pPartClass->getFieldByName("_nULong"));
    ASSERT_NE(pLong, nullptr);
    ASSERT_NE(pULong, nullptr);
    *pLong->getValuePtr(pPart) = -5000000000L;
    *pULong->getValuePtr(pPart) = 18000000000000000000UL;
    restoreText(pPartClass->getFieldByName("_name"), pPart, "big");
    saveAs(pPart, {"wide-long.tvo", "wide-long.tvb", "saved-wide-long.tvx"});
    // Large enough for a progress line (more than 4 MiB).
    restoreText(pPartClass->getFieldByName("_name"), pPart, std::string(5u << 20, 'n'));
    saveAs(pPart, {"wide-large.tvo"});
    pPart->unlink();

    // A class name of 127 characters.
    tooltest::LongNamed* pNamed = tooltest::LongNamed::_create();
    saveAs(pNamed, {"wide-name.tvo"});
    pNamed->unlink();

    // One object more than the original form holds, in a chain.
    std::vector<tooltest::Item*> items;
    for (int i = 0; i <= torvane::ObjectStreamFormat::kMaxObjects; ++i) items.push_back(tooltest::Item::_create());
    for (size_t i = 0; i + 1 < items.size(); ++i) items[i]->_pNext = items[i + 1];
    saveAs(items[0], {"wide-count.tvb"});
    for (size_t i = 0; i + 1 < items.size(); ++i) items[i]->_pNext = nullptr;
    for (tooltest::Item* item : items) item->unlink();

    // One import more than the original form holds, made by hand (no objects, no classes).
    writeBytes(path("wide-imports.tvo"), wideImports(torvane::ObjectStreamFormat::kMaxImports + 1));

    // The parts file in the wide form, made by hand: it would fit the original form.
    const std::string wide = widen(readText(path("parts.tvo")));
    ASSERT_FALSE(wide.empty());
    writeBytes(path("widened-parts.tvo"), wide);
  }

  // A part whose name has characters of two, three and four bytes, a quote, a backslash and a
  // control character, whose second tag is no UTF-8, and whose weight is 0.1.
  static void saveTexts() {
    const torvane::ClassObject* pPartClass =
        torvane::Object::getObjectSystem()->getClassByName("parts::Part");
    ASSERT_NE(pPartClass, nullptr);
    torvane::Object* pPart = pPartClass->_create();
    restoreText(pPartClass->getFieldByName("_name"), pPart, kUtf8Name);
    const torvane::FieldObject* pTags = pPartClass->getFieldByName("_tags");
    torvane::ArrayFieldAbstract::dynamicCast(pTags)->setArraySize(pPart, 2);
    restoreText(pTags, pPart, "ok", 0);
    restoreText(pTags, pPart, "Gr\xfcn", 1);  // Latin-1
    const std::vector<unsigned char> tenth = {0xcd, 0xcc, 0xcc, 0x3d};  // 0.1f
    restoreBytes(pPartClass->getFieldByName("_fWeight"), pPart, tenth, false);
    saveAs(pPart, {"texts.tvo"});
    pPart->unlink();
  }

  // The objects of kNumberRows, of the test plug-in's class (loaded here too), in a chain, the
  // first with the arrays: saved in both byte orders; with a long beyond 32 bits in the second
  // (the library writes it wide); widened by hand (wide, though it would fit the original form).
  static void saveNumbers() {
    const char* why = nullptr;
    ASSERT_NE(kesh::FileSystem::loadModule(NUMBERS_PLUGIN_PATH, &why), nullptr) << (why != nullptr ? why : "");
    const torvane::ClassObject* pClass = torvane::Object::getObjectSystem()->getClassByName("tvnum::Numbers");
    ASSERT_NE(pClass, nullptr);
    auto field = [&](const char* name) { return pClass->getFieldByName(name); };
    const auto* pNext = torvane::ObjectFieldAbstract::dynamicCast(field("_pNext"));
    ASSERT_NE(pNext, nullptr);
    std::vector<torvane::Object*> objects;
    for (const NumberRow& row : kNumberRows) {
      torvane::Object* pObject = pClass->_create();
      restoreBits(field("_d"), pObject, bitsOf(row.d));
      restoreBits(field("_s"), pObject, static_cast<uint64_t>(row.s));
      restoreBits(field("_u"), pObject, row.u);
      if (!objects.empty()) pNext->setObject(objects.back(), pObject);
      objects.push_back(pObject);
    }
    torvane::Object* pFirst = objects[0];
    auto fill = [&](const char* name, const std::vector<uint64_t>& elements) {
      torvane::ArrayFieldAbstract::dynamicCast(field(name))->setArraySize(pFirst, static_cast<int>(elements.size()));
      for (size_t i = 0; i < elements.size(); ++i) restoreBits(field(name), pFirst, elements[i], static_cast<int>(i));
    };
    std::vector<uint64_t> elements;
    for (double d : kDoubles) elements.push_back(bitsOf(d));
    fill("_ds", elements);
    fill("_ss", std::vector<uint64_t>(std::begin(kSigned), std::end(kSigned)));
    fill("_us", std::vector<uint64_t>(std::begin(kUnsigned), std::end(kUnsigned)));
    saveAs(pFirst, {"numbers.tvo", "numbers.tvb", "numbers.tvx"});
    restoreBits(field("_nLong"), objects[1], static_cast<uint64_t>(-5000000000LL));
    saveAs(pFirst, {"numbers-wide.tvo", "numbers-wide.tvb", "numbers-wide.tvx"});
    for (size_t i = 1; i < objects.size(); ++i) objects[i]->unlink();
    pFirst->unlink();

    const std::string wide = widen(readText(path("numbers.tvo")));
    ASSERT_FALSE(wide.empty());
    writeBytes(path("widened-numbers.tvo"), wide);
  }

  // A little-endian stream whose header and payload are written: padded to 32 bytes, with its
  // payload size and CRC filled in.
  static std::string sealed(std::string out) {
    while (out.size() % 32 != 0) out += '\0';
    const unsigned payload = static_cast<unsigned>(out.size() - 16);
    const unsigned crc = torvane::ChunkProcessorBinary::computeCRC(reinterpret_cast<const unsigned char*>(out.data()) + 16, payload);
    for (int i = 0; i < 4; ++i) {
      out[8 + static_cast<size_t>(i)] = static_cast<char>(payload >> (8 * i));
      out[12 + static_cast<size_t>(i)] = static_cast<char>(crc >> (8 * i));
    }
    return out;
  }

  // A little-endian wide stream with `count` imports and nothing else.
  static std::string wideImports(int count) {
    std::string out("TRVW\x04\x04\x08\x00\0\0\0\0\0\0\0\0", 16);
    auto u32 = [&](unsigned v) {
      for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    out += '\0';  // no meta texts
    u32(3);
    out.append("db", 3);
    u32(0);  // no libraries
    u32(0);  // no classes
    u32(0);  // no exports
    for (int i = 0; i < count; ++i) {
      u32(4);
      out.append("d/s", 4);
    }
    u32(0);
    u32(0);  // no objects
    return sealed(out);
  }

  // The little-endian stream `original` in the wide form, from what the tool's parser and
  // formatter read of it (its classes must be known: links and long values are widened): 32-bit
  // text counts, list ends, ids and object count, 8-byte long values. Empty when it cannot.
  static std::string widen(const std::string& original) {
    using Parser = tvtool::ObjectStreamParser;
    using Formatter = tvtool::ValueFormatter;
    Parser parser(reinterpret_cast<const unsigned char*>(original.data()), original.size());
    if (!parser.parseObjects() || parser.isBigEndian() || parser.isWide()) return std::string();
    Formatter formatter(parser);
    auto u8 = [](std::string& out, unsigned long long v) { out += static_cast<char>(v & 0xFF); };
    auto u32 = [&](std::string& out, unsigned long long v) {
      for (int i = 0; i < 4; ++i) u8(out, v >> (8 * i));
    };
    auto u16 = [&](std::string& out, unsigned long long v) {
      u8(out, v);
      u8(out, v >> 8);
    };
    auto text = [&](std::string& out, const std::string& t) {
      u32(out, t.size() + 1);
      out += t;
      u8(out, 0);
    };
    auto hintOf = [&](int classIndex, int fieldIndex) -> const Formatter::Hint& {
      Parser::Value probe;
      probe.classIndex = classIndex;
      probe.fieldIndex = fieldIndex;
      return formatter.hint(probe);
    };
    auto isLong = [](Formatter::Type type) { return type == Formatter::kT_LONG || type == Formatter::kT_ULONG; };
    // One element of a value: a String's count widened, a long's value extended; `at` moves on.
    auto element = [&](std::string& out, Formatter::Type type, size_t& at) {
      if (type == Formatter::kT_STRING) {
        const unsigned count = parser.u16At(at);
        u32(out, count);
        out.append(original, at + 2, count);
        at += 2 + count;
      } else if (isLong(type)) {
        const uint32_t word = parser.u32At(at);
        const uint64_t wide = type == Formatter::kT_LONG ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(word))) : word;
        u32(out, wide);
        u32(out, wide >> 32);
        at += 4;
      }
    };
    std::string out = "TRVW";
    for (unsigned width : {4, 4, 8, 0}) u8(out, width);
    u32(out, 0);  // payload size and CRC, filled in at the end
    u32(out, 0);
    for (const auto& entry : parser.meta()) {
      u8(out, static_cast<unsigned>(entry.first));
      text(out, entry.second);
    }
    u8(out, 0);
    text(out, parser.getName());
    for (const auto& library : parser.libraries()) {
      text(out, library.name);
      u32(out, static_cast<unsigned>(library.version));
    }
    u32(out, 0);
    for (size_t c = 0; c < parser.classes().size(); ++c) {
      const Parser::Class& entry = parser.classes()[c];
      text(out, entry.name);
      u8(out, static_cast<unsigned>(entry.flags));
      u16(out, static_cast<unsigned>(entry.superRef));
      for (size_t f = 0; f < entry.fields.size(); ++f) {
        const Formatter::Hint& hint = hintOf(static_cast<int>(c), static_cast<int>(f));
        if (hint.kind == torvane::FieldPlan::kFIELD_UNKNOWN) return std::string();
        text(out, entry.fields[f].name);
        u8(out, static_cast<unsigned>(entry.fields[f].flags));
        const int size = hint.kind == torvane::FieldPlan::kFIELD_OBJECT ? 4
                         : hint.kind == torvane::FieldPlan::kFIELD_PRIMITIVE && isLong(hint.type) ? 8
                                                                                                 : entry.fields[f].size;
        u16(out, static_cast<unsigned>(size));
      }
      u32(out, 0);
    }
    u32(out, 0);
    for (const auto& entry : parser.exports()) {
      text(out, entry.symbol);
      u32(out, static_cast<unsigned>(entry.id));
    }
    u32(out, 0);
    for (const std::string& symbol : parser.imports()) text(out, symbol);
    u32(out, 0);
    u32(out, static_cast<unsigned>(parser.getDeclaredObjectCount()));
    std::vector<int> ids;
    for (const Parser::Record& record : parser.records()) {
      u16(out, static_cast<unsigned>(record.classIndex + 1));
      std::string body;
      for (size_t v = 0; v < record.valueCount; ++v) {
        const Parser::Value& value = parser.values()[record.firstValue + v];
        const Formatter::Hint& hint = formatter.hint(value);
        const bool variable = parser.classes()[static_cast<size_t>(value.classIndex)].fields[static_cast<size_t>(value.fieldIndex)].size == 0;
        std::string bytes;
        size_t at = value.offset;
        if (hint.kind == torvane::FieldPlan::kFIELD_OBJECT || hint.kind == torvane::FieldPlan::kFIELD_OBJECT_ARRAY) {
          if (!formatter.links(value, ids)) return std::string();
          if (hint.kind == torvane::FieldPlan::kFIELD_OBJECT_ARRAY) u32(bytes, ids.size());
          for (int id : ids) u32(bytes, static_cast<unsigned>(id));
        } else if (hint.kind == torvane::FieldPlan::kFIELD_PRIMITIVE &&
                   (hint.type == Formatter::kT_STRING || isLong(hint.type))) {
          element(bytes, hint.type, at);
        } else if (hint.kind == torvane::FieldPlan::kFIELD_ARRAY &&
                   (hint.type == Formatter::kT_STRING || isLong(hint.type))) {
          const uint32_t count = parser.u32At(at);
          u32(bytes, count);
          at += 4;
          for (uint32_t i = 0; i < count; ++i) element(bytes, hint.type, at);
        } else {
          bytes.assign(original, value.offset, value.length);
        }
        if (variable) u32(body, bytes.size());
        body += bytes;
      }
      u32(out, body.size());
      out += body;
    }
    return sealed(out);
  }

  static std::string path(const std::string& name) { return (_directory / name).string(); }

  // Runs the tool with `arguments` (a shell command line tail; the test's own paths hold no
  // characters the shell treats specially). A hang ends after 60 seconds with status 124.
  static Result run(const std::string& arguments) {
    const fs::path out = _directory / "stdout.txt";
    const fs::path err = _directory / "stderr.txt";
    const std::string command = std::string("timeout 60 ") + TVTOOL_PATH + " " + arguments + " >" + out.string() +
                                " 2>" + err.string() + " </dev/null";
    const int raw = std::system(command.c_str());
    Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = readText(out);
    result.err = readText(err);
    return result;
  }

  static std::string plugin() { return std::string("--plugin ") + PARTS_PLUGIN_PATH; }

  static fs::path _directory;
};

fs::path TvtoolTest::_directory;

TEST_F(TvtoolTest, InfoShowsHeaderSchemaAndMeta) {
  Result r = run("info " + path("items.tvb"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("big-endian"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("matches"), std::string::npos);
  EXPECT_NE(r.out.find("rootclass tooltest::Item"), std::string::npos);
  EXPECT_NE(r.out.find("tooltest version 1"), std::string::npos);
  EXPECT_NE(r.out.find("_label"), std::string::npos);
  EXPECT_NE(r.out.find("objects:       3"), std::string::npos);

  r = run("info " + path("items.tvz"));  // decompressed on the way
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("compression:   LZW"), std::string::npos) << r.out;
}

// Without the classes every value is shown by its size; the String shape is recognised.
TEST_F(TvtoolTest, DumpWorksWithoutTheClasses) {
  Result r = run("dump " + path("items.tvo"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("#0 tooltest::Item"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("_nNumber = 100"), std::string::npos);
  EXPECT_NE(r.out.find("_label = \"first \\\"quoted\\\"\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("_nNumber = 102"), std::string::npos);
  // The first line says once that the unknown class's values are shown by size.
  const std::string note =
      "1 of 2 classes are not known here: the stream records the sizes of their fields, not the "
      "types";
  EXPECT_EQ(r.out.find("items: 3 objects; " + note), 0u) << r.out;
  EXPECT_EQ(countOf(r.out, "not known here"), 1u);
  r = run("dump --json " + path("items.tvo"));
  EXPECT_NE(r.out.find(",\"note\":\"" + note), std::string::npos) << r.out;
  // With every class known there is no note.
  EXPECT_EQ(run("dump " + plugin() + " " + path("parts.tvo")).out.find("not known"),
            std::string::npos);
  EXPECT_EQ(run("dump --json " + plugin() + " " + path("parts.tvo")).out.find("\"note\""),
            std::string::npos);

  // Big-endian gives the same numbers and texts (an array of an unknown type stays bytes).
  Result big = run("dump " + path("items.tvb"));
  ASSERT_EQ(big.status, 0) << big.err;
  EXPECT_NE(big.out.find("_nNumber = 102"), std::string::npos);
  EXPECT_NE(big.out.find("_label = \"other\""), std::string::npos);
}

TEST_F(TvtoolTest, DumpJsonNamesLinksOfKnownClasses) {
  Result r = run("dump --json " + plugin() + " " + path("parts.tvo"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"class\":\"parts::Assembly\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"_parts\":[{\"object\":1}, {\"object\":2}]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"_pMate\":{\"object\":2}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"_fWeight\":0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
}

// Texts of a known class are shown as texts, as they are without the plug-in (they were shown
// as blobs of bytes when the class was known: the descriptors name the type "String").
TEST_F(TvtoolTest, TextsOfKnownClassesAreText) {
  Result r = run("dump " + plugin() + " " + path("parts.tvo"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("_name = \"left wheel\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("_tags = [\"front\", \"left\"]"), std::string::npos) << r.out;

  r = run("dump --json " + plugin() + " " + path("parts.tvo"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"_name\":\"left wheel\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"_tags\":[\"front\", \"left\"]"), std::string::npos) << r.out;

  r = run("dump " + path("parts.tvo"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("_name = \"left wheel\""), std::string::npos) << r.out;
}

// A JSON parser reads the texts of dump --json back as they were saved (each byte beyond ASCII
// came back as a Latin-1 character), a text that is no UTF-8 as the object of its bytes, and
// the float 0.1 as 0.1 (it was 0.100000001); the whole output must parse as UTF-8 JSON. The text
// form prints the same characters.
TEST_F(TvtoolTest, DumpJsonReadsBackAsTheSavedTexts) {
  Result r = run("dump " + plugin() + " " + path("texts.tvo"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("_name = \"Grüße, 5 € 😀 \\\"q\\\" \\\\ \\x01 end\"\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("_tags = [\"ok\", \"Gr\\xfcn\"]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("_fWeight = 0.1\n"), std::string::npos) << r.out;

  if (std::system("command -v python3 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is not installed";
  r = run("dump --json " + plugin() + " " + path("texts.tvo"));
  ASSERT_EQ(r.status, 0) << r.err;
  writeBytes(path("texts.json"), r.out);
  // Writes the name's bytes, a line feed, then the tags and the weight as Python writes JSON.
  const std::string script =
      "import json, sys; "
      "f = json.load(open(sys.argv[1], encoding=\"utf-8\"))[\"objects\"][0][\"fields\"]; "
      "sys.stdout.buffer.write(f[\"_name\"].encode(\"utf-8\") + b\"\\n\" + "
      "json.dumps([f[\"_tags\"], f[\"_fWeight\"]]).encode())";
  const fs::path out = _directory / "texts.out";
  const int status = std::system(
      ("python3 -c '" + script + "' " + path("texts.json") + " >" + out.string() + " 2>&1")
          .c_str());
  EXPECT_EQ(status, 0) << readText(out) << "\n" << r.out;
  EXPECT_EQ(readText(out), kUtf8Name + "\n[[\"ok\", {\"invalidUtf8\": \"4772fc6e\"}], 0.1]");
}

TEST_F(TvtoolTest, VerifyGenericAndWithTheRealClasses) {
  Result r = run("verify " + path("items.tvz"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("sound"), std::string::npos);

  r = run("verify " + plugin() + " " + path("parts.tvo"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("loaded: 3 objects, root parts::Assembly"), std::string::npos) << r.out;

  // The items' classes exist only in this test: the full load fails, the generic parse not.
  r = run("verify " + plugin() + " " + path("items.tvo"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the load into the program's classes failed"), std::string::npos) << r.err;
}

TEST_F(TvtoolTest, VerifyFindsACorruptedLinkOfAKnownClass) {
  // The weak link of part #1 to part #2 is made to name object 9 of 3; the CRC is fixed so
  // that only the check of the ids can find it.
  std::string bytes = readText(path("parts.tvo"));
  Result dump = run("dump --json " + plugin() + " " + path("parts.tvo"));
  ASSERT_EQ(dump.status, 0);
  const std::string needle = "\"_pMate\":{\"object\":2}";
  ASSERT_NE(dump.out.find(needle), std::string::npos);
  // Find the id 10003 (object 2) stored as _pMate of object 1: little-endian 0x2713.
  size_t at = bytes.rfind(std::string("\x13\x27", 2));
  ASSERT_NE(at, std::string::npos);
  bytes[at] = static_cast<char>(0x1A);  // 10010: past the object list
  const unsigned int crc = torvane::ChunkProcessorBinary::computeCRC(
      reinterpret_cast<const unsigned char*>(bytes.data()) + 16, static_cast<unsigned int>(bytes.size() - 16));
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<char>(crc >> (8 * i));
  writeBytes(path("bad-link.tvo"), bytes);
  Result r = run("verify " + plugin() + " " + path("bad-link.tvo"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("names no object"), std::string::npos) << r.err;
  EXPECT_EQ(lineCount(r.err), 1u) << r.err;
}

TEST_F(TvtoolTest, ConvertBetweenFormats) {
  for (const char* extension : {"tvb", "tvz", "tvl"}) {
    const std::string out = path(std::string("converted.") + extension);
    Result r = run("convert " + plugin() + " " + path("parts.tvo") + " " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    Result check = run("verify " + plugin() + " " + out);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("loaded: 3 objects"), std::string::npos);
  }
  // Classes the tool does not have: refused before the load.
  Result r = run("convert " + path("items.tvo") + " " + path("items-copy.tvb"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tooltest::Item is not known"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("items-copy.tvb")));
  // An extension without handler is a usage error.
  EXPECT_EQ(run("convert " + path("parts.tvo") + " " + path("x.abcd")).status, 2);
}

// Every wide stream, in both byte orders, through info (the form and why), verify, dump (text and
// JSON: long values with all 64 bits), and graph.
TEST_F(TvtoolTest, WideStreamsThroughEveryCommand) {
  struct Case {
    const char* file;
    bool plugin;
    const char* form;    // info's line after "form:          wide"
    const char* reason;  // the reason info gives
    const char* text;    // in dump's text
    const char* json;    // in dump --json
  };
  const char* const kExceeds = ": the content exceeds the original form's limits";
  const std::string forty = std::string(40000, 't');
  const std::vector<Case> cases = {
      {"wide-text.tvo", false, kExceeds,
       "  a text longer than 32,766 characters: the field _label of object #0 (40,000 characters)\n",
       "_nNumber = 5", "\"_nNumber\":5"},
      {"wide-text.tvb", false, kExceeds,
       "  a text longer than 32,766 characters: the field _label of object #0 (40,000 characters)\n",
       "_nNumber = 5", "\"_nNumber\":5"},
      {"wide-meta.tvo", false, kExceeds,
       "  a text longer than 32,766 characters: the meta text comment (33,000 characters)\n",
       "_label = \"short\"", "\"_label\":\"short\""},
      {"wide-long.tvo", true, kExceeds, "  a long beyond 32 bits: the field _nLong of object #0 (-5000000000)\n",
       "_nULong = 18000000000000000000", "\"_nULong\":18000000000000000000"},
      {"wide-long.tvb", true, kExceeds, "  a long beyond 32 bits: the field _nLong of object #0 (-5000000000)\n",
       "_nLong = -5000000000", "\"_nLong\":-5000000000"},
      // Without the class an 8-byte value is shown signed; it fits neither 32-bit reading, but
      // may be a value of a 64-bit type as well as a long: info says so.
      {"wide-long.tvb", false, ": the content may exceed the original form's limits",
       "  an 8-byte value beyond 32 bits, a long or a 64-bit type (its class is not known here): the field _nLong "
       "of object #0 (-5000000000)\n",
       "_nULong = -446744073709551616", "\"_nLong\":-5000000000"},
      {"wide-name.tvo", false, kExceeds,
       "  a name longer than 126 characters: the class \"tooltest::LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL...\" (127 "
       "characters)\n",
       "#0 tooltest::LLL", "\"class\":\"tooltest::LLL"},
      {"wide-count.tvb", false, kExceeds, "  more than 22,767 objects (22,768)\n", "#22767 tooltest::Item",
       "{\"id\":22767,\"class\":\"tooltest::Item\""},
      {"wide-imports.tvo", false, kExceeds, "  more than 32,768 imports (32,769)\n", "db: 0 objects",
       "\"objects\":["},
      {"widened-parts.tvo", true, ", though the content would fit the original form\n", "",
       "_name = \"left wheel\"", "\"_pMate\":{\"object\":2}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.plugin ? " --plugin" : ""));
    const std::string options = (c.plugin ? plugin() + " " : std::string()) + path(c.file);
    Result r = run("info " + options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("form:          wide") + c.form), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wide binary object stream (ids 4, counts 4, long 8 bytes)"), std::string::npos) << r.out;
    // One line of reasons at most: each case exceeds one limit.
    const size_t form = r.out.find("form:");
    EXPECT_EQ(lineCount(r.out.substr(form, r.out.find("payload:") - form)), c.reason[0] != 0 ? 2u : 1u) << r.out;

    r = run("verify " + options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": sound: "), std::string::npos) << r.out;
    r = run("dump " + options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out.substr(0, 2000);
    r = run("dump --json " + options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.json), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(run("graph " + options).status, 0);
  }
  // The 40,000 characters are shown whole.
  EXPECT_NE(run("dump " + path("wide-text.tvb")).out.find("_label = \"" + forty + "\""), std::string::npos);
  // The same content in either form reads the same (with the classes: without them, four zero
  // bytes of the wide form are an empty text as well as an empty array).
  for (const char* command : {"dump ", "dump --json "}) {
    Result original = run(command + plugin() + " " + path("parts.tvo"));
    Result wide = run(command + plugin() + " " + path("widened-parts.tvo"));
    ASSERT_EQ(original.status, 0) << original.err;
    EXPECT_EQ(wide.out, original.out);
  }
  Result original = run("info " + path("parts.tvo"));
  EXPECT_NE(original.out.find("form:          original\n"), std::string::npos) << original.out;
}

// Values of the 64-bit types in both forms and byte orders. With the class: a double exact (the
// shortest text that reads back the same; NaN and the infinities strings in JSON), long long
// signed, unsigned long long unsigned, in fields and arrays. Without it: 8 bytes, in the original
// form as in the wide one, as a signed number (a double's bits, a large unsigned value negative).
TEST_F(TvtoolTest, SixtyFourBitValuesInEveryForm) {
  // A double's text in JSON: a number, or a string for NaN and the infinities.
  auto json = [](const char* text) {
    return std::isdigit(static_cast<unsigned char>(text[std::strlen(text) - 1])) ? std::string(text)
                                                                                  : "\"" + std::string(text) + "\"";
  };
  for (const char* file : {"numbers.tvo", "numbers.tvb", "numbers-wide.tvb", "widened-numbers.tvo"}) {
    for (const bool plugin : {true, false}) {
      SCOPED_TRACE(std::string(file) + (plugin ? " --plugin " NUMBERS_PLUGIN_PATH : ""));
      const std::string options = (plugin ? std::string("--plugin ") + NUMBERS_PLUGIN_PATH + " " : std::string()) + path(file);
      const Result text = run("dump " + options);
      const Result js = run("dump --json " + options);
      ASSERT_EQ(text.status, 0) << text.err;
      ASSERT_EQ(js.status, 0) << js.err;
      // Each value as "name = text" (text) and "name":value (JSON; fields follow it).
      auto expect = [&](size_t object, const std::string& name, const std::string& shown, const std::string& json) {
        EXPECT_NE(objectPart(text.out, object, false).find("  " + name + " = " + shown + "\n"), std::string::npos)
            << "#" << object << " " << name << " = " << shown << "\n" << objectPart(text.out, object, false);
        EXPECT_NE(objectPart(js.out, object, true).find("\"" + name + "\":" + json + ","), std::string::npos)
            << "#" << object << " " << name << ":" << json << "\n" << objectPart(js.out, object, true);
      };
      for (size_t r = 0; r < std::size(kNumberRows); ++r) {
        const NumberRow& row = kNumberRows[r];
        if (plugin) {
          expect(r, "_d", row.dText, json(row.dText));
          expect(r, "_s", row.sText, row.sText);
          expect(r, "_u", row.uText, row.uText);
        } else {
          expect(r, "_d", signedText(bitsOf(row.d)), signedText(bitsOf(row.d)));
          expect(r, "_s", row.sText, row.sText);
          expect(r, "_u", signedText(row.u), signedText(row.u));
        }
      }
      if (plugin) {
        expect(0, "_ds", "[-nan, -inf, -0, 5e-324, 0.3333333333333333]",
               "[\"-nan\", \"-inf\", -0, 5e-324, 0.3333333333333333]");
        expect(0, "_us", "[18446744073709551615, 0]", "[18446744073709551615, 0]");
      } else {
        std::string doubles;
        for (double d : kDoubles) doubles += (doubles.empty() ? "" : ", ") + signedText(bitsOf(d));
        expect(0, "_ds", "[" + doubles + "]", "[" + doubles + "]");
        expect(0, "_us", "[-1, 0]", "[-1, 0]");
      }
      expect(0, "_ss", "[-9223372036854775808, 9223372036854775807]", "[-9223372036854775808, 9223372036854775807]");
    }
  }
}

// info: a value of the 64-bit types, which either form holds whole, is never a reason for the
// wide form; a long beyond 32 bits stays one. Without the class 8 bytes beyond 32 bits may be
// either, and the reason says so.
TEST_F(TvtoolTest, SixtyFourBitValuesAreNoReasonForTheWideForm) {
  const std::string guessed =
      "  an 8-byte value beyond 32 bits, a long or a 64-bit type (its class is not known here): the field _d of "
      "object #0 (" + signedText(bitsOf(kNumberRows[0].d)) + ")\n";
  struct Case {
    const char* file;
    bool plugin;
    const char* form;    // info's form line
    std::string reason;  // the one reason given, if any
  };
  const std::vector<Case> cases = {
      {"numbers.tvo", true, "form:          original\n", ""},
      {"numbers.tvb", false, "form:          original\n", ""},
      {"numbers-wide.tvo", true, "form:          wide: the content exceeds the original form's limits\n",
       "  a long beyond 32 bits: the field _nLong of object #1 (-5000000000)\n"},
      {"numbers-wide.tvb", true, "form:          wide: the content exceeds the original form's limits\n",
       "  a long beyond 32 bits: the field _nLong of object #1 (-5000000000)\n"},
      {"numbers-wide.tvb", false, "form:          wide: the content may exceed the original form's limits\n", guessed},
      {"widened-numbers.tvo", true, "form:          wide, though the content would fit the original form\n", ""},
      {"widened-numbers.tvo", false, "form:          wide: the content may exceed the original form's limits\n",
       guessed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.plugin ? " --plugin" : ""));
    const Result r = run("info " + (c.plugin ? std::string("--plugin ") + NUMBERS_PLUGIN_PATH + " " : std::string()) +
                         path(c.file));
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t form = r.out.find("form:");
    ASSERT_NE(form, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(form, r.out.find("payload:") - form), c.form + c.reason) << r.out;
  }
}

// Converting a wide stream: the library picks the form of a binary target by itself (wide again
// for content beyond the original form, the original form for content that fits it).
TEST_F(TvtoolTest, ConvertWideStreams) {
  struct Case {
    const char* in;
    const char* out;
    const char* magic;
  };
  const Case cases[] = {
      {"wide-long.tvo", "wide-long-copy.tvb", "WVRT"},
      {"wide-long.tvb", "wide-long-copy.tvo", "TRVW"},
      {"wide-long.tvo", "wide-long-copy.tvz", nullptr},  // compressed: the magic is inside
      {"widened-parts.tvo", "narrowed-parts.tvo", "TRVX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    Result r = run("convert " + plugin() + " " + path(c.in) + " " + path(c.out));
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.magic != nullptr) {
      EXPECT_EQ(readText(path(c.out)).substr(0, 4), c.magic);
    }
    // The same objects and values, whatever the byte order.
    Result check = run("dump " + plugin() + " " + path(c.out));
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, run("dump " + plugin() + " " + path(c.in)).out);
  }
  EXPECT_NE(run("info " + path("wide-long-copy.tvz")).out.find("form:          wide: "), std::string::npos);
  // XML: the content that fits the original form converts; a long beyond 32 bits converts too
  // once XML documents hold it, and until then fails with one line that says why.
  Result r = run("convert " + plugin() + " " + path("widened-parts.tvo") + " " + path("widened-parts.tvx"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(run("verify " + plugin() + " " + path("widened-parts.tvx")).out.find("loaded: 3 objects"), std::string::npos);
  r = run("convert " + plugin() + " " + path("wide-long.tvo") + " " + path("wide-long.tvx"));
  if (r.status == 0) {
    EXPECT_NE(run("verify " + plugin() + " " + path("wide-long.tvx")).out.find("loaded: 1 objects"), std::string::npos);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("which XML documents keep: a long beyond 32 bits: the field _nLong of object #0"),
              std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("wide-long.tvx")));
  }
}

// A large load and save show progress lines driven by the serializer's callback, only when
// standard error is a terminal (script gives the tool one) and the work is large.
TEST_F(TvtoolTest, ProgressLinesOnATerminalOnly) {
  const std::string large =
      "convert " + plugin() + " " + path("wide-large.tvo") + " " + path("wide-large-copy.tvb");
  Result r = run(large);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script is not installed";
  auto onTerminal = [](const std::string& arguments) {
    const std::string command = "timeout 60 script -qec '" + std::string(TVTOOL_PATH) + " " + arguments +
                                "' /dev/null >" + path("terminal.txt") + " 2>&1 </dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << readText(path("terminal.txt"));
    return readText(path("terminal.txt"));
  };
  std::string terminal = onTerminal(large);
  EXPECT_NE(terminal.find("tvtool: loading " + path("wide-large.tvo") + " 100%"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("tvtool: saving " + path("wide-large-copy.tvb") + " 100%"), std::string::npos) << terminal;
  terminal = onTerminal("convert " + plugin() + " " + path("parts.tvo") + " " + path("small-copy.tvb"));
  EXPECT_EQ(terminal.find("tvtool:"), std::string::npos) << terminal;
}

TEST_F(TvtoolTest, CompressAndDecompressEveryAdapter) {
  std::string original;
  std::mt19937 random(5);
  for (int i = 0; i < 20000; ++i) original += static_cast<char>(i % 7 == 0 ? random() : 'a' + i % 3);
  writeBytes(path("plain.bin"), original);
  for (const char* kind : {"--rle", "--lzss", "--lzw"}) {
    Result r = run(std::string("compress ") + kind + " " + path("plain.bin") + " " + path("packed.bin"));
    ASSERT_EQ(r.status, 0) << kind << r.err;
    const std::string packed = readText(path("packed.bin"));
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(packed.substr(0, 2), "QS");
    r = run("decompress " + path("packed.bin") + " " + path("unpacked.bin"));
    ASSERT_EQ(r.status, 0) << kind << r.err;
    EXPECT_EQ(readText(path("unpacked.bin")), original) << kind;
  }
  // A stated kind must match the header.
  Result r = run("decompress --rle " + path("packed.bin") + " " + path("unpacked.bin"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(run("compress " + path("plain.bin") + " " + path("x.bin")).status, 2);  // no kind
}

TEST_F(TvtoolTest, GraphDrawsCountedAndWeakLinksApart) {
  Result r = run("graph " + plugin() + " " + path("parts.tvo"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("digraph \"parts\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("n0 -> n1 [xlabel=\"_parts\"]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("n0 -> n2 [xlabel=\"_parts\"]"), std::string::npos) << r.out;
  // Part #2 is reached from the assembly first: the link between the parts does not rank it.
  EXPECT_NE(
      r.out.find("n1 -> n2 [xlabel=\"_pMate\", style=dashed, arrowhead=empty, constraint=false]"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");

  r = run("graph --max 1 " + plugin() + " " + path("parts.tvo") + " " + path("parts.dot"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string cut = readText(path("parts.dot"));
  EXPECT_NE(cut.find("1 of 3 objects"), std::string::npos);
  EXPECT_EQ(cut.find("n1 ["), std::string::npos) << cut;

  // Without the classes there are nodes but no edges, and a note says why.
  r = run("graph " + path("parts.tvo"));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("->"), std::string::npos);
  EXPECT_NE(r.err.find("not known here"), std::string::npos);
}

// A large graph is drawn up to a bound by default, and standard error says what was left out and
// how to draw it all (dot took minutes on a graph of a hundred objects).
TEST_F(TvtoolTest, GraphBoundsLargeGraphsByDefault) {
  const size_t total = kDefaultGraphObjects + 30;
  Result r = run("graph " + path("chain.tvo"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(countOf(r.out, "[label=\"#"), kDefaultGraphObjects) << r.out;
  EXPECT_NE(r.err.find("drawing 100 of 130 objects (30 left out); --max 130 draws them all"),
            std::string::npos)
      << r.err;

  r = run("graph --max " + std::to_string(total) + " " + path("chain.tvo"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(countOf(r.out, "[label=\"#"), total);
  EXPECT_EQ(r.err.find("left out"), std::string::npos) << r.err;

  // A graph larger than dot lays out in seconds: the hint names that size, not the whole count,
  // and --max beyond it warns but draws.
  const std::string most = std::to_string(kMostGraphObjects);
  r = run("graph " + path("wide-count.tvb"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("(22668 left out); --max " + most +
                       " draws the most that dot lays out in seconds"),
            std::string::npos)
      << r.err;
  r = run("graph --max " + std::to_string(kMostGraphObjects + 1) + " " + path("wide-count.tvb"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(countOf(r.out, "[label=\"#"), kMostGraphObjects + 1);
  EXPECT_NE(r.err.find("warning: drawing " + std::to_string(kMostGraphObjects + 1) +
                       " objects, more than the " + most + " that dot lays out in seconds"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(run("graph --max " + most + " " + path("wide-count.tvb")).err.find("warning"),
            std::string::npos);
}

TEST_F(TvtoolTest, GraphRendersWithGraphviz) {
  if (std::system("command -v dot >/dev/null 2>&1") != 0) GTEST_SKIP() << "graphviz is not installed";
  Result r = run("graph " + plugin() + " " + path("parts.tvo") + " " + path("render.dot"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string command = "dot -Tsvg " + path("render.dot") + " -o " + path("render.svg") + " 2>" + path("dot.err");
  ASSERT_EQ(std::system(command.c_str()), 0) << readText(path("dot.err"));
  const std::string svg = readText(path("render.svg"));
  EXPECT_NE(svg.find("parts::Assembly"), std::string::npos);
  EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos);  // the weak link
}

// A stream larger than 1 GiB (below the largest the library writes): one object of a class the
// tool does not know, holding a blob of zeros, written sparse so that it costs next to no disk.
// info and verify read it (they refused every input above 1 GiB); the file is removed after.
TEST_F(TvtoolTest, StreamLargerThanOneGiB) {
  const uint32_t blob = (1u << 30) + 64;
  std::string head("TRVX\x01\x00\x00\x00\0\0\0\0\0\0\0\0", 16);
  head += '\0';                        // no meta texts
  head.append("\004big", 5);           // the database name, count 4
  head += '\0';                        // no libraries
  head.append("\012big::Blob", 11);    // the class
  head.append("\0\0\0", 3);            // flags, no super class
  head.append("\006_data", 7);         // its field
  head.append("\0\0\0", 3);            // flags, variable size
  head.append("\0\0\0\0", 4);          // end of fields, classes, exports, imports
  head.append("\001\000\001\000", 4);  // one object of class 1
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) head += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  u32(4 + blob);  // the record's size
  u32(blob);      // the value's length, then its zeros
  uint64_t size = head.size() + uint64_t(blob);
  size += (32 - size % 32) % 32;  // zero padding
  const uint32_t payload = static_cast<uint32_t>(size - 16);
  for (int i = 0; i < 4; ++i)
    head[8 + static_cast<size_t>(i)] = static_cast<char>((payload >> (8 * i)) & 0xFF);
  const std::string file = path("large.tvo");
  writeBytes(file, head);
  fs::resize_file(file, size);
  {
    const unsigned char* bytes = nullptr;
    size_t mapped = 0;
    kesh::FileSystem::Mapping* mapping = kesh::FileSystem::mapFile(file.c_str(), &bytes, &mapped);
    ASSERT_NE(mapping, nullptr);
    ASSERT_EQ(mapped, size);
    const uint32_t crc = torvane::ChunkProcessorBinary::computeCRC(bytes + 16, payload);
    kesh::FileSystem::unmapFile(mapping);
    std::fstream patch(file, std::ios::binary | std::ios::in | std::ios::out);
    patch.seekp(12);
    for (int i = 0; i < 4; ++i) patch.put(static_cast<char>((crc >> (8 * i)) & 0xFF));
  }

  Result r = run("info " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(" + std::to_string(size) + " bytes)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("matches"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("objects:       1"), std::string::npos) << r.out;
  r = run("verify " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("sound"), std::string::npos) << r.out;
  fs::remove(file);
}

TEST_F(TvtoolTest, UsageErrorsAndHelp) {
  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run("frobnicate x").status, 2);
  EXPECT_EQ(run("dump").status, 2);
  EXPECT_EQ(run("dump --bogus " + path("items.tvo")).status, 2);
  EXPECT_EQ(run("graph --max -3 " + path("items.tvo")).status, 2);
  EXPECT_EQ(run("info a b").status, 2);
  for (const char* command : {"info", "dump", "verify", "convert", "compress", "decompress", "graph"}) {
    Result r = run(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find(std::string("usage: tvtool ") + command), std::string::npos) << command;
  }
}

// ---- XML documents ---------------------------------------------------------------------------

// An XML document shows as the binary stream of the same graph: with the classes the dumps are
// the same text (JSON: but for the byte order, which a text has none of) and the graph the same
// drawing.
TEST_F(TvtoolTest, XMLDocumentsShowAsTheirBinaryStreams) {
  const std::string numbers = std::string("--plugin ") + NUMBERS_PLUGIN_PATH + " ";
  struct Case {
    const char* binary;
    const char* xml;
    std::string options;
  };
  const Case cases[] = {
      {"parts.tvo", "parts.tvx", plugin() + " "},
      {"numbers.tvo", "numbers.tvx", numbers},
      {"numbers-wide.tvo", "numbers-wide.tvx", numbers},
      {"wide-long.tvo", "saved-wide-long.tvx", plugin() + " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xml) + " " + c.options);
    for (const char* command : {"dump ", "dump --json "}) {
      const Result binary = run(command + c.options + path(c.binary));
      const Result xml = run(command + c.options + path(c.xml));
      ASSERT_EQ(binary.status, 0) << binary.err;
      ASSERT_EQ(xml.status, 0) << xml.err;
      std::string expected = binary.out;
      const std::string order = "\"byteOrder\":\"little\"";
      if (expected.find(order) != std::string::npos)
        expected.replace(expected.find(order), order.size(), "\"byteOrder\":null");
      EXPECT_EQ(xml.out, expected);
    }
    if (!c.options.empty()) {
      const Result binary = run("graph " + c.options + path(c.binary));
      const Result xml = run("graph " + c.options + path(c.xml));
      ASSERT_EQ(xml.status, 0) << xml.err;
      EXPECT_EQ(xml.out, binary.out);
      EXPECT_EQ(xml.err, binary.err);
    }
  }
}

TEST_F(TvtoolTest, XMLDocumentsThroughInfoVerifyAndGraph) {
  Result r = run("info " + path("parts.tvx"));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line :
       {"format:        XML object document, version 1.0\n", "form:          original\n",
        "CRC:           none (XML)\n", "name:          parts\n", "meta rootclass parts::Assembly\n",
        "  parts version 3\n", "  3 parts::Assembly : parts::Part  (unknown here)\n",
        "      _nU32                    u32\n", "objects:       3\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
  r = run("info " + plugin() + " " + path("parts.tvx"));
  EXPECT_NE(r.out.find("  3 parts::Assembly : parts::Part\n"), std::string::npos) << r.out;
  // The wide document says why it is wide, with the classes or from its classes section.
  for (const std::string& options : {plugin() + " ", std::string()}) {
    r = run("info " + options + path("saved-wide-long.tvx"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("format:        wide XML object document, version 2.0\n"
                         "form:          wide: the content exceeds the original document's limits\n"
                         "  a long beyond 32 bits: the field _nLong of object #0 (-5000000000)\n"),
              std::string::npos)
        << r.out;
  }

  // Without the classes values are shown by the document's type words, links as links.
  r = run("dump " + path("items.tvx"));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"#0 tooltest::Item\n", "  _label = \"first \\\"quoted\\\"\"\n",
                           "  _values = [0, 7]\n", "  _pNext = #1\n", "  _nNumber = 102\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }

  r = run("verify " + path("items.tvx"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(": sound: XML object document, 2 classes (1 known), 3 objects"),
            std::string::npos)
      << r.out;
  r = run("verify " + plugin() + " " + path("parts.tvx"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("loaded: 3 objects, root parts::Assembly"), std::string::npos) << r.out;
  // The document is sound, its classes are not known.
  r = run("verify " + plugin() + " " + path("items.tvx"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the load into the program's classes failed"), std::string::npos) << r.err;
  EXPECT_EQ(lineCount(r.err), 1u) << r.err;

  // Without the classes the links are drawn all the same, gray: whether they count is not known.
  r = run("graph " + path("parts.tvx"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("n0 -> n1 [xlabel=\"_parts\", color=gray50]"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("their links are drawn gray"), std::string::npos) << r.err;
  r = run("graph " + path("chain.tvx"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(countOf(r.out, "[label=\"#"), kDefaultGraphObjects);
  EXPECT_NE(r.err.find("drawing 100 of 130 objects (30 left out); --max 130 draws them all"),
            std::string::npos)
      << r.err;

  // An import listed alone with the id -3 is the third import node, drawn with its label.
  writeBytes(path("sparse-imports.tvx"),
             "<torvane><header database=\"s\"><imports><symbol label=\"far/x\" id=\"-3\"/></imports></header>"
             "<body><object id=\"10001\" class=\"a::B\"><field name=\"a::B::l\"><link id=\"-3\"/></field>"
             "</object></body></torvane>");
  r = run("graph " + path("sparse-imports.tvx"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("i2 [shape=note, style=dotted, label=\"import\\nfar/x\"];"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("n0 -> i2 [xlabel=\"l\", color=gray50]"), std::string::npos) << r.out;

  // A compressed document is read through its adapter.
  r = run("compress --lzw " + path("parts.tvx") + " " + path("parts-tvx.lzw"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("info " + path("parts-tvx.lzw"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("compression:   LZW, " + std::to_string(readText(path("parts.tvx")).size()) +
                       " bytes decompressed\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(run("dump " + plugin() + " " + path("parts-tvx.lzw")).out,
            run("dump " + plugin() + " " + path("parts.tvx")).out);
  EXPECT_NE(run("verify " + plugin() + " " + path("parts-tvx.lzw")).out.find("loaded: 3 objects"),
            std::string::npos);
}

// A damaged XML document: status 1 and one line naming the fault (and its line) from every
// inspecting command, with and without the classes.
TEST_F(TvtoolTest, BadXMLDocumentsAreRefusedWithOneLine) {
  const std::string good = readText(path("parts.tvx"));
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string bytes = good;
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
  };
  std::string packed;
  {
    writeBytes(path("cut-input.tvx"), good.substr(0, good.size() / 2));
    ASSERT_EQ(run("compress --rle " + path("cut-input.tvx") + " " + path("cut-packed")).status, 0);
    packed = readText(path("cut-packed"));
  }
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // in the line
  };
  const std::vector<Case> cases = {
      {"cut", good.substr(0, good.size() / 2), "not a well-formed document (line "},
      {"bad-id",
       replaced("class=\"parts::Part\" id=\"10002\"", "class=\"parts::Part\" id=\"10009\""),
       "has no id of the document (10009, 3 objects) (line "},
      {"bad-link", replaced("<link id=\"10003\"/>", "<link id=\"10007\"/>"),
       "names no object (id 10007, 3 objects) (line "},
      {"bad-int", replaced("<p type=\"int\">0</p>", "<p type=\"int\">0x</p>"),
       "is no int: \"0x\" (line "},
      {"doctype",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE torvane>\n" + good.substr(good.find("<torvane>")),
       "a document type declaration (DOCTYPE) is not accepted"},
      {"compressed-cut", packed, "not a well-formed document (line "},
  };
  for (const Case& c : cases) {
    const std::string file = path(std::string("bad-") + c.name + ".tvx");
    writeBytes(file, c.bytes);
    for (const std::string command :
         {"info ", "verify ", "dump ", "dump --json ", "graph ", "graph --plugin "}) {
      SCOPED_TRACE(command + c.name);
      const std::string options =
          command == "graph --plugin " ? "graph " + plugin() + " " : command;
      const Result r = run(options + file);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(lineCount(r.err), 1u) << r.err;
      EXPECT_EQ(r.err.rfind("tvtool: " + file + ": ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
  }
}

// Every inspecting command on every broken input: status 1, one line, no crash, no hang.
TEST_F(TvtoolTest, BadInputIsRefusedWithOneLine) {
  const std::string good = readText(path("items.tvo"));
  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x10);
  std::string random(4096, 0);
  std::mt19937 generator(11);
  for (char& c : random) c = static_cast<char>(generator());
  const std::string wide = readText(path("wide-long.tvb"));
  std::string wideFlipped = wide;
  wideFlipped[wide.size() / 2] = static_cast<char>(wideFlipped[wide.size() / 2] ^ 0x10);
  std::string hugeHeader = good.substr(0, 16);  // claims a 4 GiB payload
  for (int i = 8; i < 12; ++i) hugeHeader[i] = static_cast<char>(0xFF);

  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() - 40)},
      {"header-only", good.substr(0, 10)},
      {"random", random},
      {"bit-flipped", flipped},
      {"huge-header", hugeHeader},
      {"foreign-magic", "PK\x03\x04 not an object stream at all"},
      {"xml-doctype", "<?xml version=\"1.0\"?>\n<!DOCTYPE torvane [<!ENTITY a \"aaaa\">]>\n<torvane/>\n"},
      {"bad-compressed", std::string("QS\x02\x00", 4) + random},
      {"wide-form", std::string("TRVW\x04\x04\x08\x00", 8) + good.substr(8)},  // original payload
      {"wide-widths", std::string("TRVW\x04\x04\x04\x00", 8) + good.substr(8)},
      {"wide-truncated", wide.substr(0, wide.size() - 40)},
      {"wide-bit-flipped", wideFlipped},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    files.push_back(path(std::string("bad-") + c.name));
    writeBytes(files.back(), c.bytes);
  }
  // A large file of zeros (64 MiB, sparse): refused from its first bytes, without a hang.
  files.push_back(path("bad-huge"));
  {
    std::ofstream(files.back()).close();
    fs::resize_file(files.back(), 64u << 20);
  }
  files.push_back(_directory.string());           // a directory
  files.push_back(path("does-not-exist.tvo"));    // no file
  files.push_back(path("unreadable.tvo"));        // no read permission
  writeBytes(files.back(), good);
  fs::permissions(files.back(), fs::perms::none);
  const bool canReadAnyway = std::ifstream(files.back()).good();  // root reads it anyway

  // info and verify take every input; dump and graph share verify's reading and run on the
  // inputs that get furthest into it (each run is a process start: the suite stays quick).
  const std::vector<std::string> deep = {path("bad-truncated"), path("bad-bit-flipped"), path("bad-xml-doctype"),
                                         path("bad-bad-compressed"), path("bad-wide-truncated"),
                                         path("bad-wide-bit-flipped")};
  for (const std::string& file : files) {
    if (canReadAnyway && file == path("unreadable.tvo")) continue;
    const bool all = std::find(deep.begin(), deep.end(), file) != deep.end();
    for (const char* command : {"info", "verify", "dump", "graph"}) {
      if (!all && (std::strcmp(command, "dump") == 0 || std::strcmp(command, "graph") == 0)) continue;
      Result r = run(std::string(command) + " " + file);
      EXPECT_EQ(r.status, 1) << command << " " << file << ": " << r.err;
      EXPECT_EQ(lineCount(r.err), 1u) << command << " " << file << ": " << r.err;
      EXPECT_EQ(r.err.rfind("tvtool: ", 0), 0u) << r.err;
    }
  }
  // A wide header that states other widths is named as such.
  EXPECT_NE(run("info " + path("bad-wide-widths")).err.find("the widths 4, 4, 4, 0 (this tool reads 4, 4, 8, 0) in the header"),
            std::string::npos);
  // The damaged stream is still refused with the classes at hand, through the real loader too.
  Result r = run("verify " + plugin() + " " + path("bad-truncated"));
  EXPECT_EQ(r.status, 1);
  r = run("decompress " + path("bad-random") + " " + path("out.bin"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lineCount(r.err), 1u) << r.err;
}

}  // namespace
