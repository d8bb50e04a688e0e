// ChunkProcessorBinaryTest.cpp - the binary object stream: golden bytes, round trips of graphs
// with every field kind in both byte orders, schema evolution, header-only reads, library checks,
// and a table of broken streams that must each fail cleanly (no crash, no leak, an error-level
// diagnosis).
#include <torvane/ArrayMemberField.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/FileStream.h>
#include <torvane/LibraryBase.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/PrimitiveOperatorBE.h>
#include <torvane/PrimitiveOperatorLE.h>
#include <torvane/SelfRegister.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "torvane/BinaryStreamTestSupport.h"
#include "torvane/FormatTestSupport.h"

using namespace torvane;

namespace bintest {

// Tests a binary object stream by writing object databases to bytes and parsing them back. It
// checks exact header and record bytes, round trips of linked graphs in both byte orders, schema
// changes between the writing and the reading class, header-only reads, library version checks,
// and hand-built broken streams. The test classes are registered under the library "bintest", and
// the fixture resets Item's static counters before each test. Builder, together with the prologue,
// linkClasses and linkObject helpers, assembles streams value by value and gives each one a
// correct size and CRC. Tests turn the processor's static switches for CRC check, verification,
// strict field size and wide form, and TearDown restores the first three.
class LibBin : public LibraryBase {
  TORVANE_LIBRARY(LibBin)
 public:
  // The stream records this name followed by a NUL and an s32 version; versionOffset finds the
  // version through that pattern.
  const char* getLibraryName() const override { return "bintest"; }
  // A stream written here records 5 for this library. It is also the version postDeserialize
  // receives when the stream names an unknown library and verification is off.
  int getVersion() const override { return 5; }
  // Versions 3 to 5 pass. LibraryChecksAndVersions patches the recorded version to 4, which
  // passes, and to 9, which fails unless verification is off.
  bool testVersion(int version) const override { return version >= 3 && version <= 5; }
};
TORVANE_IMPLEMENT_LIBRARY(LibBin)

// Every field kind; postDeserialize records what it saw.
class Item : public Object {
  TORVANE_CLASS(Item)
  TORVANE_TEST_EVERY_KIND_MEMBERS(Item)

  int _nVersion = -1;    // postDeserialize's argument
  int _nOrder = -1;      // its call number
  int _nNextValue = -1;  // _pNext->_s32 as postDeserialize saw it
  // Counts postDeserialize calls over all Items. It is reset to 0 before a read so that each
  // object's _nOrder equals its id.
  static int s_nCalls;
  static int s_nReject;      // postDeserialize refuses an object with this _s32
  static Item* s_pRedirect;  // preSerialize points this object's _pPeer at its _pNext

  // Runs during the write, after the graph has been collected; LinkChangedByPreSerialize depends
  // on that timing.
  void preSerialize() override {
    if (this == s_pRedirect) _pPeer = _pNext;
  }

  // A false return fails the whole read. PostDeserializeRejection sets s_nReject to 2 so that the
  // second object refuses.
  bool postDeserialize(int version) override {
    _nVersion = version;
    _nOrder = s_nCalls++;
    // Reading _pNext here is how the round trip proves that links are already bound when
    // postDeserialize runs.
    _nNextValue = _pNext != nullptr ? _pNext->_s32 : -1;
    return _s32 != s_nReject;
  }
};
int Item::s_nCalls = 0;
// INT_MIN is the setting for no rejection, and registerClasses restores it before each test.
int Item::s_nReject = INT_MIN;
// Null means that preSerialize redirects no object.
Item* Item::s_pRedirect = nullptr;
TORVANE_IMPLEMENT_CLASS(Item, Object, "bintest::Item", LibBin)
TORVANE_FIELDS(Item) { TORVANE_TEST_EVERY_KIND_FIELDS; }

// Own fields are written before Item's.
class Special : public Item {
  TORVANE_CLASS(Special)
 public:
  int _nExtra = 0;
  // Because own fields come first, the round trip collects _pOther before Item's links, so c gets
  // id 1.
  Item* _pOther = nullptr;
};
TORVANE_IMPLEMENT_CLASS(Special, Item, "bintest::Special", LibBin)
TORVANE_FIELDS(Special) {
  TORVANE_PRIMITIVE(_nExtra);
  TORVANE_LINK(_pOther);
}

// A class without fields; ClassAndFieldLayout checks its class record byte for byte.
class Empty : public Object {
  TORVANE_CLASS(Empty)
};
TORVANE_IMPLEMENT_CLASS(Empty, Object, "bintest::Empty", LibBin)
TORVANE_NO_FIELDS(Empty)

// The class of the hand-built streams: _n (4 bytes), _pNext (2), _kids (variable), _name
// (variable).
class Link : public Object {
  TORVANE_CLASS(Link)
 public:
  int _n = 0;
  Link* _pNext = nullptr;
  Extensible<Link*, 2> _kids;
  String _name;
};
TORVANE_IMPLEMENT_CLASS(Link, Object, "bintest::Link", LibBin)
TORVANE_FIELDS(Link) {
  // This field order is also the order in which hand-built Link records must give their fields:
  // _n, _pNext, _kids, then _name.
  TORVANE_PRIMITIVE(_n);
  TORVANE_LINK(_pNext);
  TORVANE_LINK_ARRAY(_kids);
  TORVANE_PRIMITIVE(_name);
}

// Unrelated to Link. Broken streams use it to claim a wrong super chain, or to put a non-Link
// object where a Link is linked.
class Stranger : public Object {
  TORVANE_CLASS(Stranger)
};
TORVANE_IMPLEMENT_CLASS(Stranger, Object, "bintest::Stranger", LibBin)
TORVANE_NO_FIELDS(Stranger)

// Five versions of one class "bintest::Evo", registered one at a time.
class EvoV1 : public Object {
  TORVANE_CLASS(EvoV1)
 public:
  int _a = 0;
  short _b = 0;
  String _c;
  int _gone = 0;  // optional: readers may lack it
};
// All five Evo classes register under the same name "bintest::Evo", so writeV1ReadAs restarts the
// registry between writing and reading.
TORVANE_IMPLEMENT_CLASS(EvoV1, Object, "bintest::Evo", LibBin)
TORVANE_FIELDS(EvoV1) {
  TORVANE_PRIMITIVE(_a);
  TORVANE_PRIMITIVE(_b);
  TORVANE_PRIMITIVE(_c);
  // Written like the other fields but flagged optional, so a reading class without _gone skips its
  // bytes.
  TORVANE_OPTIONAL_PRIMITIVE(_gone);
}

class EvoGained : public Object {
  TORVANE_CLASS(EvoGained)
 public:
  int _a = -1;
  short _b = -1;
  String _c = "default";
  // The -1 and "default" values show whether a read overwrote them. _d is absent from the V1
  // stream and must keep 42.
  int _d = 42;
};
TORVANE_IMPLEMENT_CLASS(EvoGained, Object, "bintest::Evo", LibBin)
TORVANE_FIELDS(EvoGained) {
  TORVANE_PRIMITIVE(_a);
  TORVANE_PRIMITIVE(_b);
  TORVANE_PRIMITIVE(_c);
  TORVANE_PRIMITIVE(_d);
}

class EvoReordered : public Object {
  TORVANE_CLASS(EvoReordered)
 public:
  // The same names as EvoV1 in another order. _gone is required here and is filled from the V1
  // bytes.
  String _c;
  int _gone = 0;
  short _b = 0;
  int _a = 0;
};
TORVANE_IMPLEMENT_CLASS(EvoReordered, Object, "bintest::Evo", LibBin)
TORVANE_FIELDS(EvoReordered) {
  TORVANE_PRIMITIVE(_c);
  TORVANE_PRIMITIVE(_gone);
  TORVANE_PRIMITIVE(_b);
  TORVANE_PRIMITIVE(_a);
}

class EvoResized : public Object {
  TORVANE_CLASS(EvoResized)
 public:
  int _a = 0;
  int _b = 7;  // was short
  String _c;
};
TORVANE_IMPLEMENT_CLASS(EvoResized, Object, "bintest::Evo", LibBin)
TORVANE_FIELDS(EvoResized) {
  TORVANE_PRIMITIVE(_a);
  // The V1 stream records _b with 2 bytes while this class expects 4. Strict mode fails on this,
  // and lenient mode skips the field.
  TORVANE_PRIMITIVE(_b);
  TORVANE_PRIMITIVE(_c);
}

class EvoLostRequired : public Object {
  TORVANE_CLASS(EvoLostRequired)
 public:
  // There is no _a here, yet the V1 stream flags _a as required, so the read fails.
  short _b = 0;
  String _c;
};
TORVANE_IMPLEMENT_CLASS(EvoLostRequired, Object, "bintest::Evo", LibBin)
TORVANE_FIELDS(EvoLostRequired) {
  TORVANE_PRIMITIVE(_b);
  TORVANE_PRIMITIVE(_c);
}

}  // namespace bintest

namespace {

using namespace bintest;
using torvane_test::Bytes;

using torvane_test::Diagnosis;
using torvane_test::diagnoses;
using torvane_test::fillEveryKind;
using torvane_test::hasDiagnosis;

// Registers every non-Evo test class. The fixture calls it; restartRegistry does not.
void registerAllClasses() {
  Item::registerClass();
  Special::registerClass();
  Empty::registerClass();
  Link::registerClass();
  Stranger::registerClass();
}

class ChunkProcessorBinaryTest : public torvane_test::FormatTest {
 protected:
  // Resetting the counters makes _nOrder and s_nCalls start from zero in each test.
  void registerClasses() override {
    registerAllClasses();
    Item::s_nCalls = 0;
    Item::s_nReject = INT_MIN;
  }
  // Restores the static switches that tests change so that a setting never carries into the next
  // test. The wide-form switch is restored by its own test.
  void TearDown() override {
    FormatTest::TearDown();
    ChunkProcessorBinary::setCRCTestState(false);
    ChunkProcessorBinary::setVerificationState(true);
    ChunkProcessorBinary::setStrictFieldSizeState(true);
  }
  // A fresh registry with the object library's classes only.
  static void restartRegistry() {
    // Drops every registration, the bintest classes included; only the self-registered classes
    // come back.
    Object::terminateObjectSystem();
    Object::initializeObjectSystem();
    SelfRegister::registerAll();
  }

  // The stream of `db` in the byte order (the write must succeed).
  static Bytes write(ObjectDatabase& db, ChunkProcessorBinary::ENDIAN endian) {
    // The helper writes in the given order; an empty result means the write failed.
    Bytes bytes = torvane_test::writeBinary(db, endian);
    EXPECT_FALSE(bytes.empty());
    return bytes;
  }
  // Reads from memory; `hint`: pass the size as the stream size hint.
  static ObjectDatabase* read(const Bytes& bytes, bool hint = false) {
    return torvane_test::readBinary(bytes, hint);
  }
};

// ---- golden bytes -------------------------------------------------------------------------------

// The check value, and the fast CRC (tables, carry-less folding of 16-byte blocks) against a
// bit-by-bit one at every length up to 300 bytes and from every alignment; the CRC extended
// piece by piece (split at every point) equals the CRC of the whole.
TEST_F(ChunkProcessorBinaryTest, CRCCheckValue) {
  // This is the check value of the input "123456789" for this CRC.
  EXPECT_EQ(0xFC891918u, ChunkProcessorBinary::computeCRC("123456789", 9));
  // With no bytes, the all-ones start is inverted straight back, giving 0.
  EXPECT_EQ(0u, ChunkProcessorBinary::computeCRC("", 0));
  unsigned char data[300];
  // A fixed linear-congruential sequence makes the data repeatable; bits 16 to 23 of each state
  // become one byte.
  unsigned int seed = 12345;
  for (unsigned char& c : data)
    c = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
  // n runs from 0 to 300 inclusive, so the empty input and the full buffer are both covered.
  for (unsigned int n = 0; n <= sizeof(data); ++n) {
    // Reference CRC: most significant bit first, polynomial 0x04C11DB7, start all ones, result
    // inverted. computeCRC must match it at every length.
    unsigned int crc = 0xFFFFFFFFu;
    for (unsigned int i = 0; i < n; ++i) {
      crc ^= static_cast<unsigned int>(data[i]) << 24;
      for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    EXPECT_EQ(crc ^ 0xFFFFFFFFu, ChunkProcessorBinary::computeCRC(data, n)) << n;
    // For start offsets 1 to 15, the suffix from n to the end is also checked, so the block path
    // sees every misalignment of a 16-byte block.
    if (n > 0 && n < 16) {
      unsigned int tail = 0xFFFFFFFFu;
      for (unsigned int i = n; i < sizeof(data); ++i) {
        tail ^= static_cast<unsigned int>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
          tail = (tail & 0x80000000u) != 0 ? (tail << 1) ^ 0x04C11DB7u : tail << 1;
      }
      EXPECT_EQ(tail ^ 0xFFFFFFFFu, ChunkProcessorBinary::computeCRC(data + n, sizeof(data) - n))
          << n;
    }
  }
  const unsigned int whole = ChunkProcessorBinary::computeCRC(data, sizeof(data));
  // The split runs from 0 (empty head) to 300 (empty tail). In each case, extending the head's CRC
  // over the rest must give the CRC of the whole buffer.
  for (unsigned int n = 0; n <= sizeof(data); ++n) {
    const unsigned int head = ChunkProcessorBinary::computeCRC(data, n);
    EXPECT_EQ(whole, ChunkProcessorBinary::extendCRC(head, data + n, sizeof(data) - n)) << n;
  }
}

// The empty database, exactly 32 bytes, in both orders; and the magic test.
TEST_F(ChunkProcessorBinaryTest, EmptyDatabaseGoldenBytes) {
  const Bytes payload = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Header: the magic in the chosen order, s16 1, s16 0, payload size 0x10 = 16, then the payload
  // CRC. Its 16 bytes plus the 16-byte payload make the 32.
  Bytes little = {'T',  'R',  'V',  'X',  0x01, 0x00, 0x00, 0x00,
                  0x10, 0x00, 0x00, 0x00, 0x45, 0x3C, 0xDD, 0x77};
  // The same values big-endian, which is why the magic characters appear reversed.
  Bytes big = {'X',  'V',  'R',  'T',  0x00, 0x01, 0x00, 0x00,
               0x00, 0x00, 0x00, 0x10, 0x77, 0xDD, 0x3C, 0x45};
  little.insert(little.end(), payload.begin(), payload.end());
  big.insert(big.end(), payload.begin(), payload.end());
  ObjectDatabase db;
  // The native order is expected to produce the little-endian bytes.
  EXPECT_EQ(little, write(db, ChunkProcessorBinary::kENDIAN_NATIVE));
  EXPECT_EQ(little, write(db, ChunkProcessorBinary::kENDIAN_LITTLE));
  EXPECT_EQ(big, write(db, ChunkProcessorBinary::kENDIAN_BIG));
  // Both byte orders read back as an empty, unnamed database; the reader takes the order from the
  // stream itself.
  for (const Bytes* bytes : {&little, &big}) {
    ObjectDatabase* pRead = read(*bytes);
    ASSERT_NE(nullptr, pRead);
    EXPECT_EQ(0, pRead->getNumObjects());
    EXPECT_STREQ("", pRead->getDatabaseName());
    delete pRead;
    unsigned int magic = 0;
    // The magic is loaded in host order. Both arrays must pass, so isMagicNumber accepts the magic
    // in either byte order.
    memcpy(&magic, bytes->data(), 4);
    EXPECT_TRUE(ChunkProcessorBinary::isMagicNumber(magic));
  }
  // An arbitrary value is refused.
  EXPECT_FALSE(ChunkProcessorBinary::isMagicNumber(0x12345678u));
}

// A class without own fields is its name, flags 1, its super reference and a single 0; a String
// field is a u32 size, the s16 count and the bytes.
TEST_F(ChunkProcessorBinaryTest, ClassAndFieldLayout) {
  Empty* pEmpty = Empty::_create();
  ObjectDatabase db;
  db.addObjectRecursive(pEmpty);
  // The database holds its own link, so dropping the creation reference leaves the database as the
  // owner.
  pEmpty->unlink();
  const Bytes bytes = write(db, ChunkProcessorBinary::kENDIAN_LITTLE);
  const std::string text(bytes.begin(), bytes.end());
  // 0x10 = 16 counts the 15 characters of "torvane::Object" plus the NUL. Then come flags 1, super
  // reference 0 (none) and the 0 that ends its field list.
  const std::string objectClass = std::string("\x10torvane::Object\0\x01\x00\x00\x00", 21);
  // 0x0f = 14 characters plus the NUL. Super reference 1 names torvane::Object, the first class
  // listed.
  const std::string emptyClass = std::string(
      "\x0f"
      "bintest::Empty\0\x01\x01\x00\x00",
      20);
  // The single 0 after both records ends the class list.
  EXPECT_NE(std::string::npos, text.find(objectClass + emptyClass + std::string("\0", 1)));
  // The payload is padded so that the whole stream is a multiple of 32 bytes.
  EXPECT_EQ(0u, bytes.size() % 32);
  // Bytes 8 to 11 hold the little-endian payload size, which is everything after the 16-byte
  // header.
  EXPECT_EQ(bytes.size() - 16,
            bytes[8] | bytes[9] << 8 | bytes[10] << 16 | static_cast<unsigned>(bytes[11]) << 24);

  Link* pLink = Link::_create();
  ObjectDatabase one;
  one.addObjectOne(pLink);
  pLink->unlink();
  const Bytes linkBytes = write(one, ChunkProcessorBinary::kENDIAN_BIG);
  // The record: class 2, size 4 + 2 + (4 + 4) + (4 + 2) = 20, _n, _pNext, _kids, _name (empty).
  const Bytes record = {0x00, 0x02, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0,
                        0,    0,    4, 0, 0, 0,  0, 0, 0, 0, 2, 0, 0};
  // The empty _kids writes only its 4-byte count, and the empty _name writes only its s16 count of
  // 0; hence their sizes of 4 and 2.
  EXPECT_NE(linkBytes.end(),
            std::search(linkBytes.begin(), linkBytes.end(), record.begin(), record.end()));
}

// ---- round trips --------------------------------------------------------------------------------

void expectSameValues(const Item* a, const Item* b) {
  // Compares every non-link field kind; the test compares links separately, by id.
  EXPECT_EQ(a->_s8, b->_s8);
  EXPECT_EQ(a->_u8, b->_u8);
  EXPECT_EQ(a->_s16, b->_s16);
  EXPECT_EQ(a->_u16, b->_u16);
  EXPECT_EQ(a->_s32, b->_s32);
  EXPECT_EQ(a->_u32, b->_u32);
  EXPECT_EQ(a->_sl, b->_sl);
  EXPECT_EQ(a->_ul, b->_ul);
  EXPECT_EQ(a->_f, b->_f);
  EXPECT_EQ(a->_b, b->_b);
  EXPECT_STREQ(a->_text.get(), b->_text.get());
  EXPECT_TRUE(a->_image == b->_image);
  // The sizes are asserted before indexing so that a mismatch stops before reading past the
  // shorter array.
  ASSERT_EQ(a->_ints.getSize(), b->_ints.getSize());
  for (unsigned int i = 0; i < a->_ints.getSize(); ++i) EXPECT_EQ(a->_ints[i], b->_ints[i]);
  ASSERT_EQ(a->_names.getSize(), b->_names.getSize());
  for (unsigned int i = 0; i < a->_names.getSize(); ++i)
    EXPECT_STREQ(a->_names[i].get(), b->_names[i].get());
}

// Null maps to -1 so that two absent links compare equal. Objects are compared by id because the
// read objects are new instances.
int idIn(const ObjectDatabase& db, const Object* p) {
  return p != nullptr ? db.getObjectId(p) : -1;
}

// A graph with every field kind, a weak cycle, forward and backward links, a self link, an
// export and an import, through both byte orders; every value, link and link count comes back.
TEST_F(ChunkProcessorBinaryTest, RoundTripGraphInBothOrders) {
  // pOutside is never added to db. Its import symbol lets the writer emit it as an import instead
  // of failing.
  Item* pOutside = Item::_create();  // belongs to another database
  fillEveryKind(pOutside, 9);
  Special* pRoot = Special::_create();
  Item* a = Item::_create();
  Item* b = Item::_create();
  Item* c = Item::_create();
  fillEveryKind(pRoot, 1);
  fillEveryKind(a, 2);
  fillEveryKind(b, 3);
  fillEveryKind(c, 4);
  pRoot->_nExtra = 77;
  // The fields are looked up by name and set through their accessors. Special's own field _pOther
  // is found on Special, and the inherited ones on Item.
  const ObjectFieldAbstract* pOther =
      static_cast<const ObjectFieldAbstract*>(Special::getFieldByName("_pOther"));
  const ObjectFieldAbstract* pNext =
      static_cast<const ObjectFieldAbstract*>(Item::getFieldByName("_pNext"));
  const ObjectFieldAbstract* pPeer =
      static_cast<const ObjectFieldAbstract*>(Item::getFieldByName("_pPeer"));
  const ObjectArrayFieldAbstract* pKids =
      static_cast<const ObjectArrayFieldAbstract*>(Item::getFieldByName("_kids"));
  pOther->setObject(pRoot, c);
  pNext->setObject(pRoot, a);
  pPeer->setObject(pRoot, pRoot);
  // Five kid slots hold b, null, a, the outside object, and c through _pOther; slot 1 stays null.
  pKids->setArraySize(pRoot, 5);
  pKids->setObjectByIndex(pRoot, 0, b);
  pKids->setObjectByIndex(pRoot, 2, a);
  pKids->setObjectByIndex(pRoot, 3, pOutside);
  pKids->setObjectByIndex(pRoot, 4, pRoot->_pOther);
  pKids->setArraySize(c, 1);
  pKids->setObjectByIndex(c, 0, a);
  // With the root's self peer, these make a loop through _pPeer, the link kind the counts below
  // show to be uncounted.
  pNext->setObject(a, b);
  pPeer->setObject(a, c);
  pPeer->setObject(b, a);

  ObjectDatabase db;
  db.setDatabaseName("scene");
  db.setMetaInfo(ObjectDatabase::kMETA_AUTHOR, "tester");
  db.setMetaInfo(ObjectDatabase::kMETA_COMMENT, "round trip");
  // Names pOutside as symbol "x" of database "lib", so the link in kids[3] is written as an
  // import.
  db.setImportSymbol(pOutside, "x", "lib");
  db.addObjectRecursive(pRoot);
  ASSERT_EQ(4, db.getNumObjects());
  // Ids 0 to 3 are pRoot, c, a and b. Every expectation below indexes by this order, so it is
  // asserted before writing.
  const Item* original[] = {pRoot, c, a, b};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(original[i], db.getObject(i));
  db.setExportSymbol(a, "a-export");

  ObjectDatabase lib;
  lib.setDatabaseName("lib");
  lib.addObjectOne(pOutside);
  // lib exports pOutside as "x" so that resolve can bind the import.
  lib.setExportSymbol(pOutside, "x");

  for (ChunkProcessorBinary::ENDIAN endian :
       {ChunkProcessorBinary::kENDIAN_LITTLE, ChunkProcessorBinary::kENDIAN_BIG}) {
    SCOPED_TRACE(endian);
    const Bytes bytes = write(db, endian);
    ASSERT_EQ(0u, bytes.size() % 32);
    // Each stream is read with and without the CRC check, and both reads must give the same graph.
    for (bool crc : {false, true}) {
      ChunkProcessorBinary::setCRCTestState(crc);
      // Reset before each read so that _nOrder counts from 0 again.
      Item::s_nCalls = 0;
      ObjectDatabase* pRead = read(bytes);
      ASSERT_NE(nullptr, pRead);
      ASSERT_EQ(4, pRead->getNumObjects());
      EXPECT_STREQ("scene", pRead->getDatabaseName());
      EXPECT_STREQ("tester", pRead->getMetaInfo(ObjectDatabase::kMETA_AUTHOR));
      EXPECT_STREQ("round trip", pRead->getMetaInfo(ObjectDatabase::kMETA_COMMENT));
      // A meta text that was never set reads back as an empty string.
      EXPECT_STREQ("", pRead->getMetaInfo(ObjectDatabase::kMETA_DATE));
      const Item* read[4];
      for (int i = 0; i < 4; ++i) {
        read[i] = Item::dynamicCast(pRead->getObject(i));
        ASSERT_NE(nullptr, read[i]);
        // Matching RTTI means the root comes back as a Special, not as a plain Item.
        EXPECT_EQ(original[i]->getRTTI(), read[i]->getRTTI());
        expectSameValues(original[i], read[i]);
        EXPECT_EQ(idIn(db, original[i]->_pNext), idIn(*pRead, read[i]->_pNext)) << i;
        EXPECT_EQ(idIn(db, original[i]->_pPeer), idIn(*pRead, read[i]->_pPeer)) << i;
        EXPECT_EQ(i, read[i]->_nOrder) << "postDeserialize once, in id order";
        EXPECT_EQ(5, read[i]->_nVersion);
        EXPECT_EQ(original[i]->_pNext != nullptr ? original[i]->_pNext->_s32 : -1,
                  read[i]->_nNextValue)
            << "links are bound before postDeserialize";
      }
      const Special* pReadRoot = Special::dynamicCast(pRead->getObject(0));
      ASSERT_NE(nullptr, pReadRoot);
      EXPECT_EQ(77, pReadRoot->_nExtra);
      EXPECT_EQ(read[1], pReadRoot->_pOther);
      ASSERT_EQ(5u, pReadRoot->_kids.getSize());
      EXPECT_EQ(read[3], pReadRoot->_kids[0]);
      EXPECT_EQ(nullptr, pReadRoot->_kids[1]);
      EXPECT_EQ(read[2], pReadRoot->_kids[2]);
      EXPECT_EQ(nullptr, pReadRoot->_kids[3]) << "an import stays unbound until resolved";
      EXPECT_EQ(read[1], pReadRoot->_kids[4]);
      EXPECT_EQ(read[2], read[1]->_kids[0]);
      // Link counts: the database's link plus one per counted link.
      EXPECT_EQ(1, read[0]->getLinkCount());
      EXPECT_EQ(3, read[1]->getLinkCount());
      EXPECT_EQ(4, read[2]->getLinkCount());
      EXPECT_EQ(3, read[3]->getLinkCount());
      // Exports and imports.
      EXPECT_EQ(read[2], pRead->getExportObject("a-export"));
      // The unresolved import leaves the database incomplete and without a root object.
      EXPECT_FALSE(pRead->isComplete());
      EXPECT_EQ(nullptr, pRead->getRootObject());
      ASSERT_EQ(1, pRead->getNumUnsolvedSymbols());
      // An unsolved symbol is reported as the library name, a slash, then the symbol.
      EXPECT_STREQ("lib/x", pRead->getUnsolvedSymbol(0).symbol.get());
      const ObjectDatabase* refs[] = {&lib};
      // resolve binds kids[3] to lib's own object and makes object 0 the root.
      EXPECT_TRUE(pRead->resolve(refs, 1));
      EXPECT_EQ(pOutside, pReadRoot->_kids[3]);
      EXPECT_EQ(read[0], pRead->getRootObject());
      delete pRead;
    }
  }
  // Clearing releases the databases' links; unlink then drops the creation references the test
  // still holds.
  db.clear();
  lib.clear();
  for (Object* p : std::vector<Object*>{pRoot, a, b, c, pOutside}) p->unlink();
}

// The largest legal graph, a chain of kMaxObjects objects, written and read in both directions of
// its links (all forward links, then all backward links), and released: nothing recurses along
// the chain.
TEST_F(ChunkProcessorBinaryTest, LongestChainRoundTrip) {
  // The chain is exactly as long as the format's object limit allows.
  const int n = ObjectStreamFormat::kMaxObjects;
  for (int backward = 0; backward < 2; ++backward) {
    std::vector<Link*> links(n);
    for (int i = 0; i < n; ++i) {
      links[i] = Link::_create();
      links[i]->_n = i;
    }
    ObjectDatabase* pDb = KESH_NEW("(test database)") ObjectDatabase;
    for (int i = 0; i < n; ++i) {
      // Backward: each object points to the one before it. Forward: each points to the one after
      // it. The end of the chain stays null.
      Link* pTarget =
          backward ? (i > 0 ? links[i - 1] : nullptr) : (i + 1 < n ? links[i + 1] : nullptr);
      if (pTarget != nullptr) {
        // The raw member assignment does not count, so link() gives the target the reference that
        // the link will hold.
        pTarget->link();
        links[i]->_pNext = pTarget;
      }
      pDb->addObjectOne(links[i]);
    }
    // Dropping the creation references leaves each object held by the database and by its
    // neighbour.
    for (Link* p : links) p->unlink();
    const Bytes bytes = write(*pDb, ChunkProcessorBinary::kENDIAN_LITTLE);
    // The written database is released before reading, which also frees the whole chain.
    delete pDb;
    ObjectDatabase* pRead = read(bytes);
    ASSERT_NE(nullptr, pRead);
    ASSERT_EQ(n, pRead->getNumObjects());
    // Every 1013th object is sampled, not all n.
    for (int i = 0; i < n; i += 1013) {
      const Link* p = Link::dynamicCast(pRead->getObject(i));
      ASSERT_NE(nullptr, p);
      EXPECT_EQ(i, p->_n);
      const int next = backward ? i - 1 : (i + 1 < n ? i + 1 : -1);
      EXPECT_EQ(next >= 0 ? pRead->getObject(next) : nullptr, p->_pNext);
    }
    delete pRead;
  }
}

// A link changed by preSerialize after the graph was collected is written as it is then, not
// as it was when collected.
TEST_F(ChunkProcessorBinaryTest, LinkChangedByPreSerialize) {
  Item* a = Item::_create();
  Item* b = Item::_create();
  Item* c = Item::_create();
  a->_s32 = 1;
  b->_s32 = 2;
  c->_s32 = 3;
  a->_pNext = b;  // the test's links move into the graph
  b->_pNext = c;
  // The peer starts as c, and preSerialize moves it to b during the write.
  a->_pPeer = c;
  ObjectDatabase db;
  db.addObjectRecursive(a);
  a->unlink();
  // The redirect is set only around the write, so the read and later tests see no redirect.
  Item::s_pRedirect = a;
  const Bytes bytes = write(db, ChunkProcessorBinary::kENDIAN_LITTLE);
  Item::s_pRedirect = nullptr;
  db.clear();
  ObjectDatabase* pRead = read(bytes);
  ASSERT_NE(nullptr, pRead);
  const Item* pA = Item::dynamicCast(pRead->getObject(0));
  ASSERT_NE(nullptr, pA);
  // The peer came back as b (value 2), not as the c it was when the graph was collected.
  EXPECT_EQ(2, pA->_pPeer->_s32);
  // The _pNext chain a, b, c is written unchanged.
  EXPECT_EQ(3, pA->_pNext->_pNext->_s32);
  delete pRead;
}

// ---- write failures -----------------------------------------------------------------------------

// (The first three fit the wide form, which this program does not allow here.)
TEST_F(ChunkProcessorBinaryTest, WritesNothingForWhatTheFormatCannotHold) {
  // With the wide form off, the two long values have no form they fit.
  ChunkProcessorBinary::setWideFormAllowed(false);
  struct Case {
    const char* what;
    std::function<void(Item*, Item*, ObjectDatabase&)> spoil;
    const char* message;
  };
  // Each case builds a fresh database of one Item and spoils exactly one thing.
  const Case cases[] = {
      {"64-bit long beyond 32 bits",
       [](Item* p, Item*, ObjectDatabase&) { p->_sl = static_cast<long>(INT_MAX) + 1; },
       "cannot be written"},
      {"unsigned long beyond 32 bits", [](Item* p, Item*, ObjectDatabase&) { p->_ul = 1ul << 40; },
       "cannot be written"},
      {"database name of 127 characters",
       [](Item*, Item*, ObjectDatabase& db) { db.setDatabaseName(std::string(127, 'n').c_str()); },
       "longer than"},
      {"link out of the database",
       [](Item* p, Item* pOutside, ObjectDatabase&) { p->_pPeer = pOutside; },
       "neither in the database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that hasDiagnosis sees only this case's messages.
    diagnoses().clear();
    Item* pItem = Item::_create();
    Item* pOutside = Item::_create();
    ObjectDatabase db;
    db.addObjectOne(pItem);
    c.spoil(pItem, pOutside, db);
    MemoryStream stream;
    stream.initializeWriteBuffer(0);
    ChunkProcessorBinary processor;
    EXPECT_FALSE(processor.write(&stream, &db));
    // A failed write leaves no bytes in the stream.
    EXPECT_EQ(0u, stream.getWriteSize());
    EXPECT_TRUE(hasDiagnosis(kesh::kERROR, c.message));
    // Drops the raw pointer to pOutside that the last case stores, before the objects are
    // released.
    pItem->_pPeer = nullptr;
    db.clear();
    pItem->unlink();
    pOutside->unlink();
  }
  // Restored here because TearDown does not touch this switch.
  ChunkProcessorBinary::setWideFormAllowed(true);
  ChunkProcessorBinary processor;
  MemoryStream stream;
  ObjectDatabase db;
  // A null stream or a null database fails the write.
  EXPECT_FALSE(processor.write(nullptr, &db));
  EXPECT_FALSE(processor.write(&stream, nullptr));
}

// ---- reading: switches, libraries, header-only ------------------------------------------------

// Offset of the s32 version that follows the library name `name` in a stream.
size_t versionOffset(const Bytes& bytes, const char* name) {
  const std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find(std::string(name) + std::string("\0", 1));
  // 0 means the name was not found; a found name gives an offset of at least 2, so 0 cannot be a
  // real result.
  return at == std::string::npos ? 0 : at + strlen(name) + 1;
}

TEST_F(ChunkProcessorBinaryTest, CRCSwitchAndByteOrderIndependence) {
  Link* pLink = Link::_create();
  pLink->_name.set("payload");
  ObjectDatabase db;
  db.setDatabaseName("crc");
  db.addObjectOne(pLink);
  pLink->unlink();
  for (ChunkProcessorBinary::ENDIAN endian :
       {ChunkProcessorBinary::kENDIAN_LITTLE, ChunkProcessorBinary::kENDIAN_BIG}) {
    Bytes bytes = write(db, endian);
    const std::string text(bytes.begin(), bytes.end());
    // XOR with 0x20 turns 'p' into 'P'. The CRC check fails on this change, while a read without
    // the check accepts it.
    bytes[text.find("payload")] ^= 0x20;  // a text byte: the structure stays intact
    ChunkProcessorBinary::setCRCTestState(true);
    diagnoses().clear();
    EXPECT_EQ(nullptr, read(bytes));
    EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "Broken CRC"));
    // With the check off, the changed text reads back as "Payload".
    ChunkProcessorBinary::setCRCTestState(false);
    MemoryStream stream;
    stream.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
    ChunkProcessorBinary processor;
    processor.setEndian(ChunkProcessorBinary::kENDIAN_LITTLE);  // the magic decides, not this
    ObjectDatabase* pRead = processor.parse(&stream);
    ASSERT_NE(nullptr, pRead);
    EXPECT_STREQ("Payload", Link::dynamicCast(pRead->getObject(0))->_name.get());
    delete pRead;
  }
}

TEST_F(ChunkProcessorBinaryTest, LibraryChecksAndVersions) {
  Item* pItem = Item::_create();
  ObjectDatabase db;
  db.addObjectOne(pItem);
  pItem->unlink();
  const Bytes bytes = write(db, ChunkProcessorBinary::kENDIAN_LITTLE);
  // Asserted nonzero because versionOffset returns 0 when "bintest" is not found.
  const size_t at = versionOffset(bytes, "bintest");
  ASSERT_NE(0u, at);
  struct Case {
    int version;
    const char* rename;  // replaces "bintest" by a name of the same length
    bool verify;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {4, nullptr, true, true, nullptr},
      {9, nullptr, true, false, "library <bintest> rejects version 9"},
      {9, nullptr, false, true, nullptr},
      {5, "nottest", true, false, "library not found <nottest>"},
      {5, "nottest", false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Bytes changed = bytes;
    // The stream is little-endian, so this patches the low byte of the s32 version.
    changed[at] = static_cast<unsigned char>(c.version);
    // The 8 bytes before the version are "bintest" and its NUL; only the 7 characters are
    // replaced.
    if (c.rename != nullptr) memcpy(changed.data() + at - 8, c.rename, 7);
    // With verification off, both the rejected version and the unknown library are read anyway.
    ChunkProcessorBinary::setVerificationState(c.verify);
    diagnoses().clear();
    Item::s_nCalls = 0;
    ObjectDatabase* pRead = read(changed);
    EXPECT_EQ(c.ok, pRead != nullptr);
    if (c.message != nullptr) {
      EXPECT_TRUE(hasDiagnosis(kesh::kERROR, c.message));
    }
    if (pRead != nullptr) {
      // The stream's version when the library is known, the running one otherwise.
      EXPECT_EQ(c.rename == nullptr ? c.version : 5,
                Item::dynamicCast(pRead->getObject(0))->_nVersion);
      delete pRead;
    }
  }
}

// postDeserialize refusing one object fails the whole read and releases every object.
TEST_F(ChunkProcessorBinaryTest, PostDeserializeRejection) {
  Item* a = Item::_create();
  Item* b = Item::_create();
  a->_s32 = 1;
  b->_s32 = 2;
  a->_pNext = b;  // the test's link moves to a
  ObjectDatabase db;
  db.addObjectRecursive(a);
  a->unlink();
  const Bytes bytes = write(db, ChunkProcessorBinary::kENDIAN_BIG);
  db.clear();
  // a (_s32 1) is accepted first, then b (_s32 2) is refused.
  Item::s_nReject = 2;
  EXPECT_EQ(nullptr, read(bytes));
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "postDeserialize rejected by bintest::Item"));
  EXPECT_EQ(2, Item::s_nCalls) << "the first object accepted, the second refused";
}

// A header-only read gives name and meta texts and no objects; the following parse of the same
// stream yields the objects. From memory (size unknown), from a file (size known), with and
// without CRC check.
// A memory stream's payload is parsed where it lies: the stream may start elsewhere in the
// caller's buffer, its CRC is checked there, and the stream is left right after the payload.
TEST_F(ChunkProcessorBinaryTest, MemoryStreamIsReadInPlace) {
  Link* pFirst = Link::_create();
  pFirst->_n = 5;
  ObjectDatabase db;
  db.addObjectRecursive(pFirst);
  pFirst->unlink();
  const Bytes bytes = write(db, ChunkProcessorBinary::kENDIAN_LITTLE);
  db.clear();
  // Two leading bytes and a trailing 0xCC show that parsing starts at the stream's position and
  // stops at the payload's end.
  Bytes buffer = {0xAA, 0xBB};
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  buffer.push_back(0xCC);
  for (bool crc : {false, true}) {
    ChunkProcessorBinary::setCRCTestState(crc);
    MemoryStream stream;
    stream.initializeReadBuffer(buffer.data(), static_cast<unsigned int>(buffer.size()));
    // The stream starts at offset 2 of the caller's buffer.
    stream.setPos(2);
    ChunkProcessorBinary processor;
    ObjectDatabase* pRead = processor.parse(&stream);
    ASSERT_NE(nullptr, pRead) << crc;
    ASSERT_EQ(1, pRead->getNumObjects());
    EXPECT_EQ(5, static_cast<Link*>(pRead->getObject(0))->_n);
    delete pRead;
    // After the parse, the position sits right after the stream: 2 leading bytes plus its size.
    EXPECT_EQ(2 + bytes.size(), stream.getPos());
    unsigned char next = 0;
    EXPECT_EQ(1u, stream.read(&next, 1));
    EXPECT_EQ(0xCC, next);
  }
  // A damaged payload in place fails the CRC check as a copied one does.
  buffer[2 + 20] ^= 0x01;
  // The CRC check is still on from the loop's last pass. Byte 20 of the stream lies inside the
  // payload, past the 16-byte header.
  MemoryStream stream;
  stream.initializeReadBuffer(buffer.data(), static_cast<unsigned int>(buffer.size()));
  stream.setPos(2);
  ChunkProcessorBinary processor;
  EXPECT_EQ(nullptr, processor.parse(&stream));
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "Broken CRC"));
}

TEST_F(ChunkProcessorBinaryTest, HeaderOnlyThenFullParse) {
  Link* pFirst = Link::_create();
  Link* pSecond = Link::_create();
  pFirst->_n = 11;
  pSecond->_n = 22;
  // The raw assignment moves the creation reference into the link, so only pFirst needs unlink.
  pFirst->_pNext = pSecond;
  ObjectDatabase db;
  db.setDatabaseName("level");
  db.setMetaInfo(ObjectDatabase::kMETA_TOOL, "editor");
  db.addObjectRecursive(pFirst);
  pFirst->unlink();
  const Bytes bytes = write(db, ChunkProcessorBinary::kENDIAN_BIG);
  db.clear();
  // The same bytes go to a file so that the second source is a FileStream.
  const std::string path = ::testing::TempDir() + "ChunkProcessorBinaryTest.tvb";
  {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
  // Source 0 reads from memory and source 1 from the file.
  for (int source = 0; source < 2; ++source) {
    for (bool crc : {false, true}) {
      SCOPED_TRACE(testing::Message() << "source " << source << " crc " << crc);
      ChunkProcessorBinary::setCRCTestState(crc);
      MemoryStream memory;
      memory.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
      FileStream file;
      Stream* pStream = &memory;
      if (source == 1) {
        ASSERT_TRUE(file.open(path.c_str(), Stream::kREAD));
        pStream = &file;
      }
      ChunkProcessorBinary processor;
      // Only the database name and meta texts are read here; the objects come with the next parse.
      ObjectDatabase* pHeader = processor.parseHeaderOnly(pStream);
      ASSERT_NE(nullptr, pHeader);
      EXPECT_STREQ("level", pHeader->getDatabaseName());
      EXPECT_STREQ("editor", pHeader->getMetaInfo(ObjectDatabase::kMETA_TOOL));
      EXPECT_EQ(0, pHeader->getNumObjects());
      // parse on the same processor and stream continues after the header and fills the same
      // database.
      ObjectDatabase* pFull = processor.parse(pStream);
      ASSERT_EQ(pHeader, pFull);
      ASSERT_EQ(2, pFull->getNumObjects());
      // Object 0 is pFirst, and its _pNext is pSecond with _n 22.
      EXPECT_EQ(22, Link::dynamicCast(pFull->getObject(0))->_pNext->_n);
      delete pFull;
    }
  }
  // A processor destroyed with a header pending leaves the database to the caller.
  MemoryStream memory;
  memory.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
  ObjectDatabase* pHeader = nullptr;
  {
    ChunkProcessorBinary processor;
    // The processor leaves scope right after the header-only read, so the database it returned
    // must be deleted by the test.
    pHeader = processor.parseHeaderOnly(&memory);
  }
  ASSERT_NE(nullptr, pHeader);
  delete pHeader;
  // After a failed header-only read, parse reads nothing.
  const Bytes junk(32, 'j');
  MemoryStream bad;
  bad.initializeReadBuffer(junk.data(), 32);
  ChunkProcessorBinary processor;
  EXPECT_EQ(nullptr, processor.parseHeaderOnly(&bad));
  EXPECT_EQ(nullptr, processor.parse(&bad));
  // Deletes the temporary file once both sources have been read.
  remove(path.c_str());
}

// ---- schema evolution -----------------------------------------------------------------------

// Writes one "bintest::Evo" object with the first version of the class, then reads it back in a
// registry that holds another version.
template <class Reader>
ObjectDatabase* writeV1ReadAs(Bytes* pBytes = nullptr) {
  // EvoV1 is registered into the fixture's registry, next to the other bintest classes.
  EvoV1::registerClass();
  EvoV1* pOld = EvoV1::_create();
  pOld->_a = 1000;
  pOld->_b = -300;
  pOld->_c.set("kept");
  pOld->_gone = 55;
  ObjectDatabase db;
  db.addObjectOne(pOld);
  pOld->unlink();
  MemoryStream out;
  out.initializeWriteBuffer(0);
  ChunkProcessorBinary writer;
  writer.write(&out, &db);
  // The bytes are copied out because the objects and the registry are torn down next.
  const Bytes bytes(out.getWriteBuffer(), out.getWriteBuffer() + out.getWriteSize());
  if (pBytes != nullptr) *pBytes = bytes;
  db.clear();
  // The same steps as restartRegistry, then only Reader is added, so Reader is the one class
  // registered as "bintest::Evo".
  Object::terminateObjectSystem();
  Object::initializeObjectSystem();
  SelfRegister::registerAll();
  Reader::registerClass();
  MemoryStream in;
  in.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
  ChunkProcessorBinary reader;
  // The caller owns the database this returns; on failure it returns null.
  return reader.parse(&in);
}

// Gained a field (it keeps its default) and lost an optional one (its bytes are skipped).
TEST_F(ChunkProcessorBinaryTest, SchemaFieldGainedAndLost) {
  ObjectDatabase* pRead = writeV1ReadAs<EvoGained>();
  ASSERT_NE(nullptr, pRead);
  const EvoGained* p = EvoGained::dynamicCast(pRead->getObject(0));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1000, p->_a);
  EXPECT_EQ(-300, p->_b);
  EXPECT_STREQ("kept", p->_c.get());
  // _d is absent from the stream and keeps its default; _gone's bytes are skipped.
  EXPECT_EQ(42, p->_d);
  delete pRead;
}

TEST_F(ChunkProcessorBinaryTest, SchemaFieldsReordered) {
  ObjectDatabase* pRead = writeV1ReadAs<EvoReordered>();
  ASSERT_NE(nullptr, pRead);
  const EvoReordered* p = EvoReordered::dynamicCast(pRead->getObject(0));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1000, p->_a);
  EXPECT_EQ(-300, p->_b);
  EXPECT_STREQ("kept", p->_c.get());
  // _gone is matched by name and read even though it moved to second place.
  EXPECT_EQ(55, p->_gone);
  delete pRead;
}

TEST_F(ChunkProcessorBinaryTest, SchemaFieldResizedStrictAndLenient) {
  EXPECT_EQ(nullptr, writeV1ReadAs<EvoResized>());
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "storage size not match"));
  // Removes EvoResized before writeV1ReadAs registers EvoV1 again under the shared name.
  restartRegistry();
  // In lenient mode the size mismatch is only a warning, and the field is skipped.
  ChunkProcessorBinary::setStrictFieldSizeState(false);
  diagnoses().clear();
  ObjectDatabase* pRead = writeV1ReadAs<EvoResized>();
  ASSERT_NE(nullptr, pRead);
  EXPECT_TRUE(hasDiagnosis(kesh::kWARNING, "storage size not match"));
  const EvoResized* p = EvoResized::dynamicCast(pRead->getObject(0));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1000, p->_a);
  EXPECT_EQ(7, p->_b) << "the resized field is skipped and keeps its default";
  EXPECT_STREQ("kept", p->_c.get());
  delete pRead;
}

TEST_F(ChunkProcessorBinaryTest, SchemaRequiredFieldLost) {
  EXPECT_EQ(nullptr, writeV1ReadAs<EvoLostRequired>());
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "in class [bintest::Evo] : required field [_a] missing."));
}

// ---- hand-built streams ---------------------------------------------------------------------

// Writes stream bytes value by value in one byte order and finishes the header.
class Builder {
 public:
  // 0x58565254 written little-endian gives 'T','R','V','X'. Then come s16 1, s16 0 and two zero
  // u32 placeholders for size and CRC, which finish fills in.
  explicit Builder(bool big = false) : _bBig(big) {
    op() << 0x58565254u << static_cast<short>(1) << static_cast<short>(0) << 0u << 0u;
  }
  // Both operators exist, but only the one for the chosen order receives bytes.
  PrimitiveOperatorBinary& op() { return _bBig ? static_cast<PrimitiveOperatorBinary&>(_be) : _le; }
  Builder& s8(int v) {
    op() << static_cast<signed char>(v);
    return *this;
  }
  Builder& s16(int v) {
    op() << static_cast<short>(v);
    return *this;
  }
  Builder& s32(int v) {
    op() << v;
    return *this;
  }
  Builder& u32(unsigned int v) {
    op() << v;
    return *this;
  }
  // The 8-bit count form used for names; class, field, library and export names all use it.
  Builder& str8(const char* text) {
    op().writeRawString(text, true);
    return *this;
  }
  // The 16-bit count form of a String field's body, which linkObject counts as 2 bytes plus the
  // characters and the NUL.
  Builder& str16(const char* text) {
    op().writeRawString(text, false);
    return *this;
  }
  Builder& bytes(const Bytes& b) {
    for (unsigned char c : b) op() << c;
    return *this;
  }
  // Pads to 32 bytes and fills in payload size and CRC.
  Bytes finish(bool pad = true) {
    while (pad && op().getWriteSize() % 32 != 0) s8(0);
    Bytes out(op().getWriteBuffer(), op().getWriteBuffer() + op().getWriteSize());
    // The size excludes the 16-byte header.
    const unsigned int size = static_cast<unsigned int>(out.size() - 16);
    // The CRC covers only the payload, padding included.
    const unsigned int crc = ChunkProcessorBinary::computeCRC(out.data() + 16, size);
    for (int i = 0; i < 4; ++i) {
      // Big-endian puts the most significant byte first, at offset 8 and at offset 12.
      const int shift = _bBig ? 24 - 8 * i : 8 * i;
      out[8 + i] = static_cast<unsigned char>(size >> shift);
      out[12 + i] = static_cast<unsigned char>(crc >> shift);
    }
    return out;
  }

 private:
  bool _bBig;
  PrimitiveOperatorLE _le;
  PrimitiveOperatorBE _be;
};

// Meta end, empty name, the two libraries.
Builder& prologue(Builder& b) {
  // Each library is a name and an s32 version; the final 0 ends the library list.
  return b.s8(0).str8("").str8("torvane").s32(1005).str8("bintest").s32(5).s8(0);
}
// Class 1 torvane::Object, class 2 bintest::Link with its four fields; `extra` adds records
// before the end of the list.
Builder& linkClasses(Builder& b, const std::function<void(Builder&)>& extra = nullptr) {
  // A class record is a name, flags 1, an s16 super reference (0 for none), then fields until a 0.
  // torvane::Object has no fields.
  b.str8("torvane::Object").s8(1).s16(0).s8(0);
  // Super reference 1 is torvane::Object. Field sizes 4 and 2 are fixed; size 0 marks _kids and
  // _name, whose records carry their own u32 size.
  b.str8("bintest::Link").s8(1).s16(1);
  b.str8("_n")
      .s8(1)
      .s16(4)
      .str8("_pNext")
      .s8(1)
      .s16(2)
      .str8("_kids")
      .s8(1)
      .s16(0)
      .str8("_name")
      .s8(1)
      .s16(0)
      .s8(0);
  // Extra class records get class numbers from 3 up, and they come before the 0 that ends the
  // class list.
  if (extra) extra(b);
  return b.s8(0);
}
// One Link record: class reference, size (adjusted by `sizeDelta`), then the fields.
Builder& linkObject(Builder& b, int n, int next, const std::vector<int>& kids, const char* name,
                    int sizeDelta = 0, int classRef = 2) {
  // The String body is an s16 count, the characters and a NUL, so "one" takes 2 + 4 = 6 bytes.
  const unsigned int nameSize = 2 + static_cast<unsigned int>(strlen(name) + 1);
  const unsigned int kidsSize = 4 + 2 * static_cast<unsigned int>(kids.size());
  // Example: validStream's first object has kids {10002, 0} and name "one", so kidsSize is 4 + 4 =
  // 8 and the size is 4 + 2 + 4 + 8 + 4 + 6 = 28.
  b.s16(classRef).u32(4 + 2 + 4 + kidsSize + 4 + nameSize + sizeDelta);
  // The u32 kidsSize comes first, then the s32 count, then one s16 id per kid.
  b.s32(n).s16(next).u32(kidsSize).s32(static_cast<int>(kids.size()));
  for (int kid : kids) b.s16(kid);
  return b.u32(nameSize).str16(name);
}
// A valid stream: two Links, the first with a forward link and a kid link to the second, the
// second with a backward link; an export of each.
Bytes validStream(bool big) {
  Builder b(big);
  prologue(b);
  linkClasses(b);
  // Exports "first" with 10001 (object 0) and "second" with 10002 (object 1); then one 0 ends the
  // exports and another ends the imports.
  b.str8("first").s16(10001).str8("second").s16(10002).s8(0).s8(0);
  // The object count is 2.
  b.s16(2);
  // 10002 is a forward link to object 1; its kids are object 1 and null (0).
  linkObject(b, 1, 10002, {10002, 0}, "one");
  // 10001 is a backward link to object 0.
  linkObject(b, 2, 10001, {}, "two");
  return b.finish();
}

TEST_F(ChunkProcessorBinaryTest, HandBuiltStreamReads) {
  for (bool big : {false, true}) {
    ObjectDatabase* pRead = read(validStream(big));
    ASSERT_NE(nullptr, pRead);
    const Link* p0 = Link::dynamicCast(pRead->getObject(0));
    const Link* p1 = Link::dynamicCast(pRead->getObject(1));
    ASSERT_TRUE(p0 != nullptr && p1 != nullptr);
    EXPECT_EQ(p1, p0->_pNext);
    EXPECT_EQ(p0, p1->_pNext);
    EXPECT_EQ(p1, p0->_kids[0]);
    EXPECT_STREQ("two", p1->_name.get());
    EXPECT_EQ(p1, pRead->getExportObject("second"));
    // p1: the database, p0's _pNext and p0's kids[0] = 3. p0: the database and p1's _pNext = 2.
    EXPECT_EQ(3, p1->getLinkCount());
    EXPECT_EQ(2, p0->getLinkCount());
    // A counted cycle: break it so that the database can release both.
    static_cast<const ObjectFieldAbstract*>(Link::getFieldByName("_pNext"))
        ->setObject(pRead->getObject(1), nullptr);
    delete pRead;
  }
}

// A stream class whose super chain passes through a class the program does not know (and that
// the stream does not require): that class's fields are skipped by their recorded sizes, the
// known ancestors above it are read.
TEST_F(ChunkProcessorBinaryTest, UnknownClassInTheSuperChainIsSkipped) {
  Builder b;
  prologue(b);
  b.str8("torvane::Object").s8(1).s16(0).s8(0);
  // Class 2, bintest::Gone, has flags 0 (not required) and super 1. Its fields are _g, 4 bytes,
  // and _h, of variable size.
  b.str8("bintest::Gone").s8(0).s16(1).str8("_g").s8(1).s16(4).str8("_h").s8(0).s16(0).s8(0);
  // Class 3, Link, lists only _n and has Gone as its super; the program's other Link fields keep
  // their defaults.
  b.str8("bintest::Link").s8(1).s16(2).str8("_n").s8(1).s16(4).s8(0);
  // These bytes end the class list, the exports and the imports, then announce one object.
  b.s8(0).s8(0).s8(0).s16(1);
  // The size 15 is Link's _n (4) first, then Gone's _g (4), then _h's u32 size (4) and its 3
  // bytes.
  b.s16(3).u32(4 + 4 + 4 + 3).s32(99).s32(-1).u32(3).bytes({1, 2, 3});
  ObjectDatabase* pRead = read(b.finish());
  ASSERT_NE(nullptr, pRead);
  EXPECT_EQ(99, Link::dynamicCast(pRead->getObject(0))->_n);
  delete pRead;
}

// Every damage a stream from a file or socket may carry fails the read cleanly: null, an error
// diagnosis, every created object destroyed, no chain left in a link, nothing leaked.
TEST_F(ChunkProcessorBinaryTest, BrokenStreamsFailCleanly) {
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    const char* message;  // part of the expected error diagnosis, or null
  };
  // The size and CRC are filled in correctly, so the reader can fail only on the damage the body
  // carries.
  const auto stream = [](const std::function<void(Builder&)>& body) {
    Builder b;
    body(b);
    return b.finish();
  };
  // Prologue, Link classes, no exports or imports, then `objects`.
  const auto objects = [&](int count, const std::function<void(Builder&)>& body) {
    // Every object case shares these header bytes and differs only in the records that follow the
    // count.
    return stream([&](Builder& b) {
      prologue(b);
      linkClasses(b);
      b.s8(0).s8(0).s16(count);
      body(b);
    });
  };
  const std::vector<Case> cases = {
      {"empty stream", [] { return Bytes(); }, "Invalid magic-number"},
      {"three bytes",
       [] {
         return Bytes{'T', 'R', 'V'};
       },
       "Invalid magic-number"},
      {"wrong magic", [] { return Bytes(32, 'A'); }, "Invalid magic-number 0x41414141"},
      {"header cut", [] { return Bytes{'T', 'R', 'V', 'X', 1, 0}; },
       "broken in the header at byte 6: the stream ends inside a value."},
      {"negative meta text count", [&] { return stream([](Builder& b) { b.s8(1).s16(-5); }); },
       "meta information"},
      {"meta text without terminator",
       [&] { return stream([](Builder& b) { b.s8(1).s16(2).s8('a').s8('b'); }); },
       "meta information"},
      {"negative name count", [&] { return stream([](Builder& b) { b.s8(0).s8(-3); }); },
       "database name"},
      {"unknown library",
       [&] { return stream([](Builder& b) { b.s8(0).str8("").str8("nolib").s32(1).s8(0); }); },
       "library not found <nolib>"},
      {"super reference to itself",
       [&] { return stream([](Builder& b) { prologue(b).str8("torvane::Object").s8(1).s16(1); }); },
       "class dependency has a probrem."},
      {"negative super reference",
       [&] {
         return stream([](Builder& b) { prologue(b).str8("torvane::Object").s8(1).s16(-2); });
       },
       "class dependency has a probrem."},
      {"missing required class",
       [&] {
         return stream([](Builder& b) { prologue(b).str8("bintest::Nowhere").s8(1).s16(0); });
       },
       "missing required class [bintest::Nowhere]"},
      {"class listed twice",
       [&] {
         return stream([](Builder& b) {
           // A second record named bintest::Link follows the one linkClasses writes.
           linkClasses(prologue(b), [](Builder& c) { c.str8("bintest::Link").s8(1).s16(1).s8(0); });
         });
       },
       "listed twice"},
      {"field listed twice",
       [&] {
         return stream([](Builder& b) {
           prologue(b)
               .str8("bintest::Link")
               .s8(1)
               .s16(0)
               .str8("_n")
               .s8(1)
               .s16(4)
               .str8("_n")
               .s8(1)
               .s16(4)
               .s8(0);
         });
       },
       "field [_n] is listed twice"},
      {"class hierarchy of the program differs",
       [&] {
         // In the stream, Link's super is Stranger, while the program's Link derives from
         // torvane::Object.
         return stream([](Builder& b) {
           prologue(b)
               .str8("bintest::Stranger")
               .s8(1)
               .s16(0)
               .s8(0)
               .str8("bintest::Link")
               .s8(1)
               .s16(1)
               .s8(0);
         });
       },
       "class hierarchy not match between [bintest::Link] and [bintest::Stranger]"},
      {"negative field size",
       [&] {
         return stream([](Builder& b) {
           // A field with flags 0 claiming size -4.
           prologue(b).str8("bintest::Link").s8(1).s16(0).str8("_x").s8(0).s16(-4);
         });
       },
       "has size -4"},
      {"required field missing",
       [&] {
         return stream([](Builder& b) {
           // A required field that the program's Link does not have.
           prologue(b).str8("bintest::Link").s8(1).s16(0).str8("_x").s8(1).s16(4);
         });
       },
       "required field [_x] missing"},
      {"negative object count", [&] { return objects(-1, [](Builder&) {}); }, "object count -1"},
      {"object count beyond the id range", [&] { return objects(22768, [](Builder&) {}); },
       "object count 22768"},
      {"object count beyond the bytes", [&] { return objects(500, [](Builder&) {}); },
       "object count 500"},
      {"class reference 0",
       [&] { return objects(1, [](Builder& b) { linkObject(b, 1, 0, {}, "", 0, 0); }); },
       "refers to class 0"},
      {"class reference past the list",
       [&] { return objects(1, [](Builder& b) { linkObject(b, 1, 0, {}, "", 0, 3); }); },
       "refers to class 3"},
      {"object size beyond the payload",
       [&] { return objects(1, [](Builder& b) { linkObject(b, 1, 0, {}, "", 100000); }); },
       "claims"},
      {"object size too small",
       [&] { return objects(1, [](Builder& b) { linkObject(b, 1, 0, {}, "", -1); }); },
       "its record"},
      {"field size too large",
       [&] {
         return objects(1, [](Builder& b) {
           // _kids claims 9 bytes where its count of 0 fills only 4.
           b.s16(2).u32(30).s32(1).s16(0).u32(9).s32(0).u32(3).str16("").bytes({0, 0, 0, 0, 0});
         });
       },
       "its record"},
      {"field size beyond the payload",
       [&] {
         return objects(1,
                        [](Builder& b) { b.s16(2).u32(14).s32(1).s16(0).u32(0x7FFFFFFF).s32(0); });
       },
       "claims"},
      {"negative array count",
       [&] {
         return objects(
             1, [](Builder& b) { b.s16(2).u32(20).s32(1).s16(0).u32(4).s32(-1).u32(2).s16(0); });
       },
       "of -1 links"},
      {"array count beyond its bytes",
       [&] {
         return objects(1, [](Builder& b) {
           // A million s16 ids cannot fit the 4 bytes the field claims.
           b.s16(2).u32(20).s32(1).s16(0).u32(4).s32(1000000).u32(2).s16(0);
         });
       },
       "of 1000000 links"},
      {"negative String count",
       [&] {
         return objects(
             1, [](Builder& b) { b.s16(2).u32(20).s32(1).s16(0).u32(4).s32(0).u32(2).s16(-7); });
       },
       "a primitive field"},
      {"link to a local id past the list",
       [&] { return objects(1, [](Builder& b) { linkObject(b, 1, 10001 + 5, {}, ""); }); },
       "get-id(5) is out of range"},
      {"link id in the unused range",
       [&] { return objects(1, [](Builder& b) { linkObject(b, 1, 5, {}, ""); }); },
       "is out of range"},
      {"link to an import past the list",
       [&] { return objects(1, [](Builder& b) { linkObject(b, 1, -1, {}, ""); }); },
       "import id(0) is out of range"},
      {"kid link past the list",
       [&] {
         return objects(2, [](Builder& b) {
           linkObject(b, 1, 10002, {}, "");
           // 10009 is local index 8, past the two objects.
           linkObject(b, 2, 0, {0, 10009}, "");
         });
       },
       "out of range"},
      {"forward link to an object of a foreign class",
       [&] {
         return stream([](Builder& b) {
           // Class 3 is Stranger. Object 0 links forward to object 1, which then turns out to be a
           // Stranger with an empty record.
           linkClasses(prologue(b),
                       [](Builder& c) { c.str8("bintest::Stranger").s8(1).s16(1).s8(0); });
           b.s8(0).s8(0).s16(2);
           linkObject(b, 1, 10002, {10002}, "");
           b.s16(3).u32(0);
         });
       },
       "is linked as <bintest::Link>"},
      {"backward link to an object of a foreign class",
       [&] {
         return stream([](Builder& b) {
           linkClasses(prologue(b),
                       [](Builder& c) { c.str8("bintest::Stranger").s8(1).s16(1).s8(0); });
           b.s8(0).s8(0).s16(2);
           // Object 0 is a Stranger, and object 1 links back to it as a Link.
           b.s16(3).u32(0);
           linkObject(b, 1, 10001, {}, "");
         });
       },
       "cannot link object #0"},
      {"object of an abstract class",
       [&] {
         return stream([](Builder& b) {
           // Class 2 is torvane::FieldObject under torvane::Object, and the single object of class
           // 2 has an empty record.
           prologue(b)
               .str8("torvane::Object")
               .s8(1)
               .s16(0)
               .s8(0)
               .str8("torvane::FieldObject")
               .s8(1)
               .s16(1)
               .s8(0)
               .s8(0);
           b.s8(0).s8(0).s16(1).s16(2).u32(0);
         });
       },
       "abstract class [torvane::FieldObject]"},
      {"object of an unknown class",
       [&] {
         return stream([](Builder& b) {
           // The class is not required (flags 0), so the class list passes, but its object cannot
           // be created.
           prologue(b).str8("bintest::Unknown").s8(0).s16(0).str8("_z").s8(1).s16(4).s8(0).s8(0);
           b.s8(0).s8(0).s16(1).s16(1).u32(4).s32(0);
         });
       },
       "local object #0 missing"},
      {"export naming a missing object",
       [&] {
         return stream([](Builder& b) {
           linkClasses(prologue(b));
           // 10004 is local index 3, but there is only one object.
           b.str8("lost").s16(10004).s8(0).s8(0).s16(1);
           linkObject(b, 1, 0, {}, "");
         });
       },
       "export [lost] names no object"},
      {"export with id 0",
       [&] {
         return stream([](Builder& b) {
           linkClasses(prologue(b));
           // Id 0 is the null id, so the export names no object.
           b.str8("null").s16(0).s8(0).s8(0).s16(1);
           linkObject(b, 1, 0, {}, "");
         });
       },
       "export [null] names no object"},
      {"second object missing after forward links into it",
       [&] { return objects(2, [](Builder& b) {
               // Two objects are announced but only one is written, leaving forward links into the
               // missing object pending; any error message will do.
               linkObject(b, 1, 10002, {10002, 10002}, "");
             }); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each stream is read once without and once with the size hint.
    for (bool hint : {false, true}) {
      diagnoses().clear();
      // Counted before the bytes are made; the vector's buffer is freed before the compare, so
      // only the reader's allocations are measured.
      const unsigned int blocks = kesh::Platform::getAllocCount();
      Bytes bytes = c.make();
      ObjectDatabase* pRead = read(bytes, hint);
      EXPECT_EQ(nullptr, pRead);
      delete pRead;
      bool bError = false;
      for (const Diagnosis& d : diagnoses()) bError = bError || d.level == kesh::kERROR;
      EXPECT_TRUE(bError) << "an error-level diagnosis";
      if (c.message != nullptr) {
        EXPECT_TRUE(hasDiagnosis(kesh::kERROR, c.message));
      }
      // clear and shrink_to_fit release the test's own buffer before the allocation count is
      // compared.
      bytes.clear();
      bytes.shrink_to_fit();
      EXPECT_EQ(blocks, kesh::Platform::getAllocCount()) << "nothing leaked";
    }
  }
}

// A payload that claims more bytes than a sized stream holds is refused before it is read.
TEST_F(ChunkProcessorBinaryTest, PayloadBeyondTheStreamSize) {
  Bytes bytes = validStream(false);
  bytes[11] = 0x40;  // payload size ~1 GiB
  // With the size hint, the oversized payload is refused from the header alone.
  EXPECT_EQ(nullptr, read(bytes, true));
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "does not fit a stream of"));
  diagnoses().clear();
  EXPECT_EQ(nullptr, read(bytes, false)) << "unsized: the stream ends inside the payload";
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "the stream ends inside the payload"));
}

// Every cut of a valid stream, and every single-byte change of it, fails cleanly or reads; no
// crash, no leak, no object left with a chain in a link.
TEST_F(ChunkProcessorBinaryTest, EveryTruncationAndByteFlip) {
  for (bool big : {false, true}) {
    const Bytes bytes = validStream(big);
    // cut stays below the size, so every proper prefix, the empty one included, must fail.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      const Bytes part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
      for (bool hint : {false, true}) {
        diagnoses().clear();
        EXPECT_EQ(nullptr, read(part, hint)) << cut;
        // An empty text matches any error-level diagnosis.
        EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "")) << cut;
      }
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
      // Flips the lowest bit, the highest bit and all bits of each byte.
      for (unsigned char flip : {0x01, 0x80, 0xFF}) {
        Bytes changed = bytes;
        changed[at] ^= flip;
        // Counted after the copy, so only the read's own allocations are compared.
        const unsigned int blocks = kesh::Platform::getAllocCount();
        ObjectDatabase* pRead = read(changed);
        // A changed byte may still leave a stream that reads; its objects are then released after
        // their links are cut.
        if (pRead != nullptr) {
          // Break a counted cycle the stream may carry before releasing.
          for (int i = 0; i < pRead->getNumObjects(); ++i) {
            if (Link* p = Link::dynamicCast(pRead->getObject(i))) {
              static_cast<const ObjectFieldAbstract*>(Link::getFieldByName("_pNext"))
                  ->setObject(p, nullptr);
              static_cast<const ObjectArrayFieldAbstract*>(Link::getFieldByName("_kids"))
                  ->setArraySize(p, 0);
            }
          }
          delete pRead;
        }
        EXPECT_EQ(blocks, kesh::Platform::getAllocCount()) << "byte " << at << " ^ " << int(flip);
        diagnoses().clear();
      }
    }
  }
}

}  // namespace
