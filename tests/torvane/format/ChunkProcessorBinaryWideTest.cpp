// ChunkProcessorBinaryWideTest.cpp - the wide binary object stream: the writer picks it by itself
// exactly for a database the original form cannot hold (one object, text, long value or name
// beyond it), both forms read back equal, a program that asks for the original form only gets one
// refusal, and every cut and byte change of a small wide stream fails cleanly.
#include <torvane/ArrayMemberField.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/LibraryBase.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/SelfRegister.h>
#include <torvane/Serializer.h>
#include <torvane/System.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "torvane/BinaryStreamTestSupport.h"
#include "torvane/FormatTestSupport.h"
#include "torvane/SystemTestSupport.h"

using namespace torvane;

namespace widetest {

class LibWide : public LibraryBase {
  TORVANE_LIBRARY(LibWide)
 public:
  const char* getLibraryName() const override { return "widetest"; }
  int getVersion() const override { return 1; }
  bool testVersion(int version) const override { return version == 1; }
};
TORVANE_IMPLEMENT_LIBRARY(LibWide)

class Node : public Object {
  TORVANE_CLASS(Node)
 public:
  int _n = 0;
  long _sl = 0;
  unsigned long _ul = 0;
  String _text;
  Node* _pNext = nullptr;
  Extensible<Node*, 2> _kids;
  Extensible<long, 2> _longs;
};
TORVANE_IMPLEMENT_CLASS(Node, Object, "widetest::Node", LibWide)
TORVANE_FIELDS(Node) {
  TORVANE_PRIMITIVE(_n);
  TORVANE_PRIMITIVE(_sl);
  TORVANE_PRIMITIVE(_ul);
  TORVANE_PRIMITIVE(_text);
  TORVANE_LINK(_pNext);
  TORVANE_LINK_ARRAY(_kids);
  TORVANE_PRIMITIVE_ARRAY(_longs);
}

// Classes whose qualified names take 126 and 127 characters.
class Name126 : public Node {
  TORVANE_CLASS(Name126)
};
TORVANE_IMPLEMENT_CLASS(Name126, Node, "widetest::NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", LibWide)
TORVANE_NO_FIELDS(Name126)

class Name127 : public Node {
  TORVANE_CLASS(Name127)
};
TORVANE_IMPLEMENT_CLASS(Name127, Node, "widetest::MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", LibWide)
TORVANE_NO_FIELDS(Name127)

}  // namespace widetest

namespace {

using widetest::Node;
using torvane_test::diagnoses;
using torvane_test::Diagnosis;
using torvane_test::hasDiagnosis;
using torvane_test::Bytes;

int errorCount() {
  int n = 0;
  for (const Diagnosis& d : diagnoses()) n += d.level == kesh::kERROR ? 1 : 0;
  return n;
}

std::string magicOf(const Bytes& bytes) {
  return bytes.size() >= 4 ? std::string(bytes.begin(), bytes.begin() + 4) : std::string();
}

// Releases a database read back, breaking the counted links first (a stream may describe a
// cycle).
const ObjectFieldAbstract* nextField() {
  return static_cast<const ObjectFieldAbstract*>(Node::getFieldByName("_pNext"));
}
const ObjectArrayFieldAbstract* kidsField() {
  return static_cast<const ObjectArrayFieldAbstract*>(Node::getFieldByName("_kids"));
}

void release(ObjectDatabase* pDatabase) {
  if (pDatabase == nullptr) return;
  for (int i = 0; i < pDatabase->getNumObjects(); ++i) {
    if (Node* p = Node::dynamicCast(pDatabase->getObject(i))) {
      nextField()->setObject(p, nullptr);
      kidsField()->setArraySize(p, 0);
    }
  }
  delete pDatabase;
}

class ChunkProcessorBinaryWideTest : public torvane_test::FormatTest {
 protected:
  void registerClasses() override {
    Node::registerClass();
    widetest::Name126::registerClass();
    widetest::Name127::registerClass();
  }
  void TearDown() override {
    ChunkProcessorBinary::setWideFormAllowed(true);
    ChunkProcessorBinary::setCRCTestState(false);
    FormatTest::TearDown();
  }
  // The stream of `db` in the byte order; empty when the write fails.
  static Bytes write(ObjectDatabase& db, ChunkProcessorBinary::ENDIAN endian) {
    return torvane_test::writeBinary(db, endian);
  }
  static ObjectDatabase* read(const Bytes& bytes, bool hint = false) {
    return torvane_test::readBinary(bytes, hint);
  }
};

// The largest database of the original form (a holder and kMaxObjects - 1 linked objects) is
// written in the original form, the same bytes whether the wide form is allowed or not; one
// object more switches to the wide form, and so does a database whose ids pass 16 bits (the
// object table's index keeps their high halves apart). All read back whole, in both byte orders.
TEST_F(ChunkProcessorBinaryWideTest, ObjectCountBoundary) {
  const int kMax = ObjectStreamFormat::kMaxObjects;
  for (const int n : {kMax, kMax + 1, 70000}) {
    SCOPED_TRACE(n);
    Node* pHolder = Node::_create();
    pHolder->_kids.setSize(static_cast<unsigned int>(n - 1));
    for (int i = 0; i + 1 < n; ++i) {
      Node* p = Node::_create();
      p->_n = i;
      pHolder->_kids[static_cast<unsigned int>(i)] = p;  // the holder's link
    }
    ObjectDatabase db;
    db.addObjectRecursive(pHolder);
    bool bIds = db.getObjectId(pHolder) == 0;
    for (int i = 0; i + 1 < n; ++i) {
      bIds = bIds && db.getObjectId(pHolder->_kids[static_cast<unsigned int>(i)]) == i + 1;
    }
    EXPECT_TRUE(bIds) << "every object finds its id";
    for (auto endian : {ChunkProcessorBinary::kENDIAN_LITTLE, ChunkProcessorBinary::kENDIAN_BIG}) {
      const bool big = endian == ChunkProcessorBinary::kENDIAN_BIG;
      const Bytes bytes = write(db, endian);
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(n == kMax ? (big ? "XVRT" : "TRVX") : (big ? "WVRT" : "TRVW"), magicOf(bytes));
      if (n == kMax) {
        ChunkProcessorBinary::setWideFormAllowed(false);
        EXPECT_EQ(bytes, write(db, endian)) << "the original form does not depend on the switch";
        ChunkProcessorBinary::setWideFormAllowed(true);
      }
      ObjectDatabase* pRead = read(bytes);
      ASSERT_NE(nullptr, pRead);
      ASSERT_EQ(n, pRead->getNumObjects());
      const Node* pRoot = Node::dynamicCast(pRead->getObject(0));
      ASSERT_NE(nullptr, pRoot);
      ASSERT_EQ(static_cast<unsigned int>(n - 1), pRoot->_kids.getSize());
      bool bSame = true;
      for (int i = 0; i + 1 < n; ++i) {
        const Node* pKid = pRoot->_kids[static_cast<unsigned int>(i)];
        bSame = bSame && pKid != nullptr && pKid->_n == i &&
                pKid == pRead->getObject(i + 1);
      }
      EXPECT_TRUE(bSame) << "every link and value read back";
      release(pRead);
    }
    // Refused with one report when the program asks for the original form only.
    if (n > kMax) {
      diagnoses().clear();
      ChunkProcessorBinary::setWideFormAllowed(false);
      EXPECT_TRUE(write(db, ChunkProcessorBinary::kENDIAN_LITTLE).empty());
      EXPECT_EQ(1, errorCount());
      ChunkProcessorBinary::setWideFormAllowed(true);
    }
    db.clear();
    pHolder->unlink();
  }
}

// Each value at the edges of the original form: what fits is written in the original form, what
// does not in the wide form, and both read back equal in both byte orders. With the wide form not
// allowed the original cases give the same bytes and the others one refusal, nothing written.
TEST_F(ChunkProcessorBinaryWideTest, ValuesAtTheEdgesOfTheOriginalForm) {
  struct Case {
    const char* what;
    std::function<Node*(ObjectDatabase&)> make;  // the object to add, with its value
    bool bWide;
  };
  const auto node = [](std::function<void(Node*)> set) {
    return [set](ObjectDatabase&) {
      Node* p = Node::_create();
      set(p);
      return p;
    };
  };
  const auto text = [&](size_t length) {
    return node([length](Node* p) { p->_text.set(std::string(length, 'x').c_str()); });
  };
  const Case cases[] = {
      {"text of 32,766 characters", text(32766), false},
      {"text of 32,767 characters", text(32767), true},
      {"text of 1 MiB", text(1u << 20), true},
      {"long INT_MAX", node([](Node* p) { p->_sl = INT_MAX; }), false},
      {"long INT_MIN", node([](Node* p) { p->_sl = INT_MIN; }), false},
      {"long INT_MAX + 1", node([](Node* p) { p->_sl = static_cast<long>(INT_MAX) + 1; }), true},
      {"long INT_MIN - 1", node([](Node* p) { p->_sl = static_cast<long>(INT_MIN) - 1; }), true},
      {"long LONG_MAX", node([](Node* p) { p->_sl = LONG_MAX; }), true},
      {"long LONG_MIN", node([](Node* p) { p->_sl = LONG_MIN; }), true},
      {"unsigned long UINT_MAX", node([](Node* p) { p->_ul = UINT_MAX; }), false},
      {"unsigned long UINT_MAX + 1",
       node([](Node* p) { p->_ul = static_cast<unsigned long>(UINT_MAX) + 1; }), true},
      {"unsigned long ULONG_MAX", node([](Node* p) { p->_ul = ULONG_MAX; }), true},
      {"long array element LONG_MIN", node([](Node* p) { p->_longs.append(LONG_MIN); }), true},
      {"class name of 126 characters",
       [](ObjectDatabase&) -> Node* { return widetest::Name126::_create(); }, false},
      {"class name of 127 characters",
       [](ObjectDatabase&) -> Node* { return widetest::Name127::_create(); }, true},
      {"database name of 127 characters",
       [](ObjectDatabase& db) -> Node* {
         db.setDatabaseName(std::string(127, 'd').c_str());
         return Node::_create();
       },
       true},
      {"meta text of 32,767 characters",
       [](ObjectDatabase& db) -> Node* {
         db.setMetaInfo(ObjectDatabase::kMETA_COMMENT, std::string(32767, 'c').c_str());
         return Node::_create();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectDatabase db;
    Node* p = c.make(db);
    p->_n = 7;
    Node* pNext = Node::_create();
    pNext->_n = 8;
    p->_pNext = pNext;  // a link, to see ids of the form
    db.addObjectRecursive(p);
    for (auto endian : {ChunkProcessorBinary::kENDIAN_LITTLE, ChunkProcessorBinary::kENDIAN_BIG}) {
      const bool big = endian == ChunkProcessorBinary::kENDIAN_BIG;
      diagnoses().clear();
      const Bytes bytes = write(db, endian);
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(0, errorCount());
      EXPECT_EQ(c.bWide ? (big ? "WVRT" : "TRVW") : (big ? "XVRT" : "TRVX"), magicOf(bytes));
      ObjectDatabase* pRead = read(bytes);
      ASSERT_NE(nullptr, pRead);
      const Node* q = Node::dynamicCast(pRead->getObject(0));
      ASSERT_NE(nullptr, q);
      EXPECT_EQ(p->getRTTI(), q->getRTTI());
      EXPECT_EQ(7, q->_n);
      EXPECT_EQ(p->_sl, q->_sl);
      EXPECT_EQ(p->_ul, q->_ul);
      EXPECT_EQ(std::string(p->_text.get()), std::string(q->_text.get()));
      ASSERT_EQ(p->_longs.getSize(), q->_longs.getSize());
      for (unsigned int i = 0; i < p->_longs.getSize(); ++i) EXPECT_EQ(p->_longs[i], q->_longs[i]);
      ASSERT_NE(nullptr, q->_pNext);
      EXPECT_EQ(8, q->_pNext->_n);
      EXPECT_STREQ(db.getDatabaseName(), pRead->getDatabaseName());
      const char* comment = db.getMetaInfo(ObjectDatabase::kMETA_COMMENT);
      const char* readComment = pRead->getMetaInfo(ObjectDatabase::kMETA_COMMENT);
      EXPECT_EQ(std::string(comment != nullptr ? comment : ""),
                std::string(readComment != nullptr ? readComment : ""));
      release(pRead);

      ChunkProcessorBinary::setWideFormAllowed(false);
      diagnoses().clear();
      const Bytes original = write(db, endian);
      ChunkProcessorBinary::setWideFormAllowed(true);
      if (c.bWide) {
        EXPECT_TRUE(original.empty()) << "refused";
        EXPECT_EQ(1, errorCount()) << "one report";
        EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "wide form is not allowed"));
      } else {
        EXPECT_EQ(bytes, original);
      }
    }
    db.clear();
    p->unlink();
  }
}

// A small wide stream (a long beyond 32 bits, a cycle of counted links, a link array and a text):
// every cut and every single-byte change of it, with the CRC test off and on, fails cleanly with
// an error-level report (a cut) or reads; no crash, nothing leaked.
TEST_F(ChunkProcessorBinaryWideTest, EveryTruncationAndByteFlipOfAWideStream) {
  Node* a = Node::_create();
  Node* b = Node::_create();
  a->_sl = LONG_MIN;
  a->_text.set("wide");
  nextField()->setObject(a, b);
  nextField()->setObject(b, a);
  kidsField()->setArraySize(b, 2);
  kidsField()->setObjectByIndex(b, 0, a);
  kidsField()->setObjectByIndex(b, 1, b);
  b->_longs.append(-1);
  ObjectDatabase db;
  db.setDatabaseName("wide db");
  db.addObjectRecursive(a);
  db.setExportSymbol(a, "first");
  Bytes streams[2];
  streams[0] = write(db, ChunkProcessorBinary::kENDIAN_LITTLE);
  streams[1] = write(db, ChunkProcessorBinary::kENDIAN_BIG);
  nextField()->setObject(a, nullptr);
  nextField()->setObject(b, nullptr);
  kidsField()->setArraySize(b, 0);
  db.clear();
  a->unlink();
  b->unlink();
  for (const Bytes& bytes : streams) {
    const std::string magic = magicOf(bytes);
    ASSERT_TRUE(magic == "TRVW" || magic == "WVRT") << magic;
    {
      ObjectDatabase* pRead = read(bytes);
      ASSERT_NE(nullptr, pRead) << "the stream itself reads";
      ASSERT_EQ(2, pRead->getNumObjects());
      EXPECT_EQ(LONG_MIN, Node::dynamicCast(pRead->getObject(0))->_sl);
      release(pRead);
    }
    {
      // A header-only read takes the name from the stream, and parse continues it.
      MemoryStream stream;
      stream.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
      ChunkProcessorBinary processor;
      ObjectDatabase* pHeader = processor.parseHeaderOnly(&stream);
      ASSERT_NE(nullptr, pHeader);
      EXPECT_STREQ("wide db", pHeader->getDatabaseName());
      EXPECT_EQ(0, pHeader->getNumObjects());
      ObjectDatabase* pRead = processor.parse(&stream);
      ASSERT_EQ(pHeader, pRead);
      EXPECT_EQ(2, pRead->getNumObjects());
      release(pRead);
    }
    for (bool crc : {false, true}) {
      ChunkProcessorBinary::setCRCTestState(crc);
      for (size_t cut = 0; cut < bytes.size(); ++cut) {
        const Bytes part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        for (bool hint : {false, true}) {
          diagnoses().clear();
          const unsigned int blocks = kesh::Platform::getAllocCount();
          ObjectDatabase* pRead = read(part, hint);
          EXPECT_EQ(nullptr, pRead) << cut;
          release(pRead);
          EXPECT_GE(errorCount(), 1) << cut;
          EXPECT_EQ(blocks, kesh::Platform::getAllocCount()) << "cut " << cut;
        }
      }
      for (size_t at = 0; at < bytes.size(); ++at) {
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
          Bytes changed = bytes;
          changed[at] ^= flip;
          diagnoses().clear();
          const unsigned int blocks = kesh::Platform::getAllocCount();
          ObjectDatabase* pRead = read(changed);
          if (pRead == nullptr) {
            EXPECT_GE(errorCount(), 1) << "byte " << at;
          }
          release(pRead);
          EXPECT_EQ(blocks, kesh::Platform::getAllocCount()) << "byte " << at << " ^ " << int(flip);
        }
      }
    }
  }
}

// A stream larger than the processor's limit (at most 4 GiB - 8 KiB, what a payload size and one
// block can hold) is refused with one report and nothing written, whether the limit falls in a
// value, in a text, in the padding or after the original form gave way to the wide one; a stream
// that fits exactly is written whole.
TEST_F(ChunkProcessorBinaryWideTest, StreamSizeLimit) {
  for (const int textLength : {10, 20000, 40000}) {
    SCOPED_TRACE(textLength);
    Node* p = Node::_create();
    p->_text.set(std::string(static_cast<size_t>(textLength), 'q').c_str());
    p->_sl = 5;
    ObjectDatabase db;
    db.addObjectRecursive(p);
    const Bytes whole = write(db, ChunkProcessorBinary::kENDIAN_LITTLE);
    ASSERT_FALSE(whole.empty());
    const unsigned int size = static_cast<unsigned int>(whole.size());
    for (const unsigned int limit : {size, size - 1, size - 20, size / 2, 40u, 0u}) {
      SCOPED_TRACE(limit);
      diagnoses().clear();
      const unsigned int blocks = kesh::Platform::getAllocCount();
      {
        MemoryStream stream;
        stream.initializeWriteBuffer(0);
        {
          ChunkProcessorBinary processor;
          processor.setEndian(ChunkProcessorBinary::kENDIAN_LITTLE);
          processor.setMaxStreamSize(limit);
          const bool ok = processor.write(&stream, &db);
          EXPECT_EQ(limit == size, ok);
        }
        if (limit == size) {
          ASSERT_EQ(size, stream.getWriteSize());
          EXPECT_EQ(whole, Bytes(stream.getWriteBuffer(), stream.getWriteBuffer() + size));
          EXPECT_EQ(0, errorCount());
        } else {
          EXPECT_EQ(0u, stream.getWriteSize()) << "nothing written";
          EXPECT_EQ(1, errorCount());
          EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "would be larger than"));
        }
      }
      EXPECT_EQ(blocks, kesh::Platform::getAllocCount());
    }
    db.clear();
    p->unlink();
  }
}

// The serializer with the whole object library started, for a save to a file.
class ChunkProcessorBinaryWideFileTest : public torvane_test::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    System::initializeSystem();
    Node::registerClass();
  }
};

// A wide database through the serializer into an LZW-compressed file and back, and from a memory
// buffer recognised by its first bytes.
TEST_F(ChunkProcessorBinaryWideFileTest, WideStreamThroughLZWAndFromMemory) {
  Node* p = Node::_create();
  p->_sl = LONG_MAX;
  p->_text.set(std::string(40000, 'z').c_str());
  const std::string name = (directory() / "wide.tvz").string();
  {
    Serializer saver;
    ASSERT_TRUE(saver.serialize(p, name.c_str()));
  }
  Bytes bytes;
  {
    ObjectDatabase db;
    db.addObjectRecursive(p);
    bytes = torvane_test::writeBinary(db, ChunkProcessorBinary::kENDIAN_NATIVE);
    ASSERT_FALSE(bytes.empty());
  }
  p->unlink();
  {
    Serializer loader;
    Object* pLoaded = loader.deserializeFromMemory(bytes.data(), static_cast<unsigned int>(bytes.size()));
    ASSERT_NE(nullptr, pLoaded);
    EXPECT_EQ(LONG_MAX, Node::dynamicCast(pLoaded)->_sl);
    pLoaded->unlink();
  }
  {
    Serializer loader;
    Object* pLoaded = loader.deserialize(name.c_str());
    ASSERT_NE(nullptr, pLoaded);
    const Node* q = Node::dynamicCast(pLoaded);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(LONG_MAX, q->_sl);
    EXPECT_EQ(40000u, q->_text.getLength());
    pLoaded->unlink();
  }
}

}  // namespace
