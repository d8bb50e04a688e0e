// ChunkProcessorXMLGoldenTest.cpp - documents of the XML writer kept as files: every element and
// value kind of the document (header, meta texts, libraries, classes, exports, imports, objects
// with inherited fields, every value type, arrays, links and link arrays, texts to escape, the
// wide document) must come out byte for byte as stored in tests/data/xml, and read back to the
// same graph. A writer built another way (streaming instead of a tree) is held to these bytes.
//
// KESH_WRITE_GOLDEN=1 in the environment writes the files anew instead of comparing (the test then
// fails, so that a run that rewrote them never passes unnoticed).
#include <torvane/ArrayMemberField.h>
#include <torvane/ChunkProcessorXML.h>
#include <torvane/LibraryBase.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "torvane/FormatTestSupport.h"

namespace xmlgold {

class LibGold : public torvane::LibraryBase {
  TORVANE_LIBRARY(LibGold)
 public:
  const char* getLibraryName() const override { return "xmlgold"; }
  int getVersion() const override { return 3; }
  bool testVersion(int version) const override { return version == 3; }
};
TORVANE_IMPLEMENT_LIBRARY(LibGold)

// A value of every type, arrays of values and links of every kind.
class Every : public torvane::Object {
  TORVANE_CLASS(Every)
 public:
  signed char _s8 = 0;
  unsigned char _u8 = 0;
  short _s16 = 0;
  unsigned short _u16 = 0;
  int _s32 = 0;
  unsigned int _u32 = 0;
  long _sl = 0;
  unsigned long _ul = 0;
  float _f = 0;
  double _d = 0;
  long long _s64 = 0;
  unsigned long long _u64 = 0;
  bool _b = false;
  torvane::String _text;
  std::string _stdText;
  torvane::Image _image;
  torvane::Extensible<int, 2> _ints;
  std::vector<float> _floats;
  std::vector<double> _doubles;
  torvane::Extensible<torvane::String, 2> _names;
  std::vector<bool> _bools;
  Every* _pNext = nullptr;
  Every* _pPeer = nullptr;
  torvane::Extensible<Every*, 2> _kids;
  std::vector<Every*> _weak;
};
TORVANE_IMPLEMENT_CLASS(Every, torvane::Object, "xmlgold::Every", LibGold)
TORVANE_FIELDS(Every) {
  TORVANE_PRIMITIVE(_s8);
  TORVANE_PRIMITIVE(_u8);
  TORVANE_PRIMITIVE(_s16);
  TORVANE_PRIMITIVE(_u16);
  TORVANE_PRIMITIVE(_s32);
  TORVANE_PRIMITIVE(_u32);
  TORVANE_PRIMITIVE(_sl);
  TORVANE_PRIMITIVE(_ul);
  TORVANE_PRIMITIVE(_f);
  TORVANE_PRIMITIVE(_d);
  TORVANE_PRIMITIVE(_s64);
  TORVANE_OPTIONAL_PRIMITIVE(_u64);
  TORVANE_PRIMITIVE(_b);
  TORVANE_PRIMITIVE(_text);
  TORVANE_PRIMITIVE(_stdText);
  TORVANE_PRIMITIVE(_image);
  TORVANE_PRIMITIVE_ARRAY(_ints);
  TORVANE_PRIMITIVE_ARRAY(_floats);
  TORVANE_OPTIONAL_PRIMITIVE_ARRAY(_doubles);
  TORVANE_PRIMITIVE_ARRAY(_names);
  TORVANE_PRIMITIVE_ARRAY(_bools);
  TORVANE_LINK(_pNext);
  TORVANE_WEAK_LINK(_pPeer);
  TORVANE_LINK_ARRAY(_kids);
  TORVANE_WEAK_LINK_ARRAY(_weak);
}

// A sub class: its own fields come first, then the inherited ones under their declaring class.
class Special : public Every {
  TORVANE_CLASS(Special)
 public:
  float _fExtra = 0;
  torvane::String _note;
};
TORVANE_IMPLEMENT_CLASS(Special, Every, "xmlgold::Special", LibGold)
TORVANE_FIELDS(Special) {
  TORVANE_PRIMITIVE(_fExtra);
  TORVANE_OPTIONAL_PRIMITIVE(_note);
}

}  // namespace xmlgold

namespace {

using namespace xmlgold;
using torvane::ObjectDatabase;

const torvane::ObjectFieldAbstract* linkField(const char* name) {
  return static_cast<const torvane::ObjectFieldAbstract*>(Every::getFieldByName(name));
}
const torvane::ObjectArrayFieldAbstract* arrayField(const char* name) {
  return static_cast<const torvane::ObjectArrayFieldAbstract*>(Every::getFieldByName(name));
}

// Values at the edges of their types, different for each seed; floats and doubles whose texts
// the writer rounds (0.1, 1e-7) and does not (1.5, -0.25).
void fill(Every* p, int seed) {
  p->_s8 = static_cast<signed char>(seed == 0 ? SCHAR_MIN : seed);
  p->_u8 = static_cast<unsigned char>(seed == 0 ? UCHAR_MAX : seed);
  p->_s16 = static_cast<short>(seed == 0 ? SHRT_MIN : -seed);
  p->_u16 = static_cast<unsigned short>(seed == 0 ? USHRT_MAX : seed);
  p->_s32 = seed == 0 ? INT_MIN : INT_MAX - seed;
  p->_u32 = seed == 0 ? UINT_MAX : static_cast<unsigned int>(seed);
  p->_sl = seed == 0 ? INT_MIN : -seed;
  p->_ul = seed == 0 ? UINT_MAX : static_cast<unsigned long>(seed);
  const float floats[] = {0.1f, 1e-7f, -0.25f, 1.5f, FLT_MAX};
  const double doubles[] = {0.1, -0.0, 1e300, std::numeric_limits<double>::denorm_min(), 1.0 / 3};
  p->_f = floats[seed % 5];
  p->_d = doubles[seed % 5];
  p->_s64 = seed == 0 ? LLONG_MIN : LLONG_MAX - seed;
  p->_u64 = seed == 0 ? ULLONG_MAX : static_cast<unsigned long long>(seed);
  p->_b = seed % 2 == 1;
  p->_text.format("text <&> \"%d\" 'q'\n\r\t \xc3\xa9 \xe2\x82\xac", seed);
  p->_stdText = seed == 1 ? "" : "std ]]> --> <!-- text";
  const unsigned char blob[4] = {0, static_cast<unsigned char>(seed), 0x7F, 0xFF};
  p->_image.set(blob, seed == 2 ? 0 : 4);
  for (int i = 0; i < seed; ++i) p->_ints.append(i * 1000 - 7);
  p->_floats = {floats[(seed + 1) % 5], -0.0f};
  p->_doubles = {doubles[(seed + 2) % 5]};
  p->_names.append(torvane::String("first"));
  p->_names.append(torvane::String());
  p->_bools = {true, false, seed % 2 == 0};
}

// Three objects: a Special root with two Every kids (one twice), a counted cycle through `_pNext`,
// weak links, a null in a link array, an export and an import.
void everyKind(ObjectDatabase& db) {
  Special* root = Special::_create();
  Every* a = Every::_create();
  Every* b = Every::_create();
  fill(root, 0);
  fill(a, 1);
  fill(b, 2);
  root->_fExtra = 2.5f;
  root->_note.set("note");
  linkField("_pNext")->setObject(root, a);
  linkField("_pNext")->setObject(a, b);
  linkField("_pNext")->setObject(b, root);
  root->_pPeer = b;
  const torvane::ObjectArrayFieldAbstract* pKids = arrayField("_kids");
  pKids->setArraySize(root, 3);
  pKids->setObjectByIndex(root, 0, a);
  pKids->setObjectByIndex(root, 2, a);
  root->_weak = {b, nullptr, root};
  Every* pImported = Every::_create();
  db.setImportSymbol(pImported, "far", "elsewhere");
  linkField("_pNext")->setObject(pImported, nullptr);
  pKids->setArraySize(b, 1);
  pKids->setObjectByIndex(b, 0, pImported);
  pImported->unlink();
  db.setDatabaseName("golden & <name>");
  db.setMetaInfo(ObjectDatabase::kMETA_AUTHOR, "ann & bob");
  db.setMetaInfo(ObjectDatabase::kMETA_ROOTCLASS, "xmlgold::Special");
  db.addObjectRecursive(root);
  db.setExportSymbol(root, "root");
  db.setExportSymbol(b, "second <b>");
  a->unlink();
  b->unlink();
  root->unlink();
}

// One object with a long beyond 32 bits: the wide document.
void wideLong(ObjectDatabase& db) {
  Every* p = Every::_create();
  fill(p, 3);
  p->_sl = -(1l << 40);
  db.setDatabaseName("wide");
  db.addObjectRecursive(p);
  p->unlink();
}

void emptyDatabase(ObjectDatabase& db) { db.setDatabaseName(""); }

// Breaks the counted links of the objects of a database, so that releasing it releases them.
void release(ObjectDatabase* pDb) {
  if (pDb == nullptr) return;
  for (int i = 0; i < pDb->getNumObjects(); ++i) {
    if (Every* p = Every::dynamicCast(pDb->getObject(i))) {
      linkField("_pNext")->setObject(p, nullptr);
      arrayField("_kids")->setArraySize(p, 0);
    }
  }
  delete pDb;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ChunkProcessorXMLGoldenTest : public torvane_test::FormatTest {
 protected:
  void registerClasses() override { Special::registerClass(); }
};

TEST_F(ChunkProcessorXMLGoldenTest, DocumentsComeOutAsStored) {
  const struct {
    const char* file;
    std::function<void(ObjectDatabase&)> make;
    int objects;
    bool bImports;  // the reader leaves an import unresolved: the link reads as null
  } cases[] = {
      {"every-kind.tvx", everyKind, 3, true},
      {"wide-long.tvx", wideLong, 1, false},
      {"empty.tvx", emptyDatabase, 0, false},
  };
  const bool bRewrite = std::getenv("KESH_WRITE_GOLDEN") != nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(KESH_TEST_DATA_DIR) + "/xml/" + c.file;
    ObjectDatabase db;
    c.make(db);
    torvane::MemoryStream stream;
    stream.initializeWriteBuffer(0);
    torvane::ChunkProcessorXML writer;
    ASSERT_TRUE(writer.write(&stream, &db));
    const std::string text(reinterpret_cast<const char*>(stream.getWriteBuffer()),
                           stream.getWriteSize());
    // The graph written has a counted cycle: held, the database let go, the links broken.
    std::vector<torvane::Object*> held;
    for (int i = 0; i < db.getNumObjects(); ++i) {
      held.push_back(db.getObject(i));
      held.back()->link();
    }
    db.clear();
    for (torvane::Object* p : held) {
      if (Every* e = Every::dynamicCast(p)) {
        linkField("_pNext")->setObject(e, nullptr);
        arrayField("_kids")->setArraySize(e, 0);
      }
    }
    for (torvane::Object* p : held) p->unlink();
    if (bRewrite) {
      std::ofstream(path, std::ios::binary) << text;
      ADD_FAILURE() << "rewrote " << path;
      continue;
    }
    const std::string stored = readFile(path);
    ASSERT_FALSE(stored.empty()) << "missing " << path;
    EXPECT_TRUE(text == stored) << "the writer's document differs from " << path << ":\n" << text;

    // The stored document reads back with all its objects and, without imports, writes itself
    // again: every value was read.
    torvane::MemoryStream in;
    in.initializeReadBuffer(reinterpret_cast<const unsigned char*>(stored.data()),
                            static_cast<unsigned int>(stored.size()));
    torvane::ChunkProcessorXML reader;
    ObjectDatabase* pRead = reader.parse(&in);
    ASSERT_NE(pRead, nullptr);
    EXPECT_EQ(pRead->getNumObjects(), c.objects);
    torvane::MemoryStream again;
    again.initializeWriteBuffer(0);
    torvane::ChunkProcessorXML rewriter;
    EXPECT_TRUE(rewriter.write(&again, pRead));
    const std::string rewritten(reinterpret_cast<const char*>(again.getWriteBuffer()),
                                again.getWriteSize());
    if (!c.bImports) {
      EXPECT_TRUE(rewritten == stored) << rewritten;
    }
    release(pRead);
  }
}

}  // namespace
