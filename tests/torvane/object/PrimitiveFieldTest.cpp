// PrimitiveFieldTest.cpp - the typed primitive fields: names, sizes, registration, and the value
// transfer of all twelve value types through one-line member descriptions.
#include <torvane/Libtorvane.h>
#include <torvane/Object.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/PrimitiveOperatorLE.h>
#include <torvane/SelfRegister.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "torvane/FieldKindsTestSupport.h"

using namespace torvane;

namespace pftest {

// One member of each of the twelve value types; the tests walk them in this order, _s8 first and
// _image last. The defaults differ from the values DumpAndRestoreEveryType sets, so a restored
// value cannot pass by being the default.
class AllTypes : public Object {
  TORVANE_CLASS(AllTypes)
 public:
  signed char _s8 = -8;
  unsigned char _u8 = 8;
  short _s16 = -16;
  unsigned short _u16 = 16;
  int _s32 = -32;
  unsigned int _u32 = 32;
  // Described with a storage size of 4, like _s32. A value that needs more than 32 bits cannot be
  // dumped; LongBeyondThirtyTwoBitsFailsTheDump checks this.
  long _sl = -64;
  unsigned long _ul = 64;
  float _f = 0.5f;
  bool _b = true;
  String _text = "text";
  Image _image;
};

TORVANE_IMPLEMENT_CLASS(AllTypes, Object, "pftest::AllTypes", Libtorvane)
TORVANE_FIELDS(AllTypes) { TORVANE_TEST_PRIMITIVE_FIELDS; }

}  // namespace pftest

namespace {

using pftest::AllTypes;

// A fresh registry per test, with the object library's own classes and AllTypes.
class PrimitiveFieldTest : public ::testing::Test {
 protected:
  // The allocation count is taken before the object system starts, so every tracked block the test
  // makes must be gone by TearDown. The registry must exist before registerAll and registerClass
  // run.
  void SetUp() override {
    _nBlocks = kesh::Platform::getAllocCount();
    Object::initializeObjectSystem();
    SelfRegister::registerAll();
    AllTypes::registerClass();
  }
  // Terminating first releases the registry's own blocks, so the count can match the one taken in
  // SetUp.
  void TearDown() override {
    Object::terminateObjectSystem();
    EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks leaked";
  }
  // Tracked allocation count before the object system starts.
  unsigned int _nBlocks = 0;
};

// Class names, super class, storage size and type name of each of the twelve fields.
TEST_F(PrimitiveFieldTest, NamesAndSizesOfTheTwelveTypes) {
  struct Expected {
    const char* field;
    const char* templateClass;
    unsigned int storage;
    const char* typeName;
  };
  const Expected expected[] = {
      {"_s8", "torvane::PrimitiveField<s8>", 1, "s8"},
      {"_u8", "torvane::PrimitiveField<u8>", 1, "u8"},
      {"_s16", "torvane::PrimitiveField<s16>", 2, "s16"},
      {"_u16", "torvane::PrimitiveField<u16>", 2, "u16"},
      {"_s32", "torvane::PrimitiveField<s32>", 4, "s32"},
      {"_u32", "torvane::PrimitiveField<u32>", 4, "u32"},
      {"_sl", "torvane::PrimitiveField<signed long>", 4, "signed long"},
      {"_ul", "torvane::PrimitiveField<unsigned long>", 4, "unsigned long"},
      {"_f", "torvane::PrimitiveField<float>", 4, "float"},
      {"_b", "torvane::PrimitiveField<bool>", 1, "bool"},
      {"_text", "torvane::PrimitiveField<torvane::String>", 0, "String"},
      {"_image", "torvane::PrimitiveField<torvane::Image>", 0, "Image"},
  };
  // Fields come back in declaration order. The ASSERT in the loop stops the test if there are
  // fewer than twelve.
  const FieldObject* pField = AllTypes::getFirstField();
  for (const Expected& e : expected) {
    ASSERT_NE(nullptr, pField);
    EXPECT_STREQ(e.field, pField->getFieldName());
    // Each field's class is a PrimitiveMemberField whose super class is the abstract
    // PrimitiveField<T>, and that class's super is PrimitiveFieldAbstract.
    const ClassObject* pTemplate = pField->getRTTI()->getSuperClass();
    EXPECT_STREQ(e.templateClass, pTemplate->getClassName());
    EXPECT_FALSE(pTemplate->isConcrete());
    EXPECT_EQ(PrimitiveFieldAbstract::getClassObject(), pTemplate->getSuperClass());
    // String and Image report 0 because their length varies per value.
    EXPECT_EQ(e.storage, pField->getStorageSize()) << e.field;
    EXPECT_STREQ(e.typeName, pField->getTypeName());
    EXPECT_EQ(Core::kREQUIRED, pField->getFieldRequirement());
    EXPECT_EQ(AllTypes::getClassObject()->getLibrary(), pField->getRTTI()->getLibrary());
    pField = pField->getNextField();
  }
  // After the twelfth field the chain ends.
  EXPECT_EQ(nullptr, pField);
  EXPECT_STREQ("torvane::PrimitiveMemberField<pftest::AllTypes::_s32>",
               AllTypes::getFieldByName("_s32")->getClassName());
  EXPECT_EQ(Libtorvane::getLibrary(), PrimitiveField<int>::getClassObject()->getLibrary());
  // The kinds of different value types do not cast into each other.
  EXPECT_NE(nullptr, PrimitiveField<int>::dynamicCast(AllTypes::getFieldByName("_s32")));
  // Casts go by value type, not by width: _s32 is not a u32 field, and _sl is not an int field
  // even though both store 4 bytes.
  EXPECT_EQ(nullptr, PrimitiveField<unsigned int>::dynamicCast(AllTypes::getFieldByName("_s32")));
  EXPECT_EQ(nullptr, PrimitiveField<int>::dynamicCast(AllTypes::getFieldByName("_sl")));
}

// Every value comes back; long and int (and their unsigned forms) write the same bytes.
TEST_F(PrimitiveFieldTest, DumpAndRestoreEveryType) {
  AllTypes* pSource = AllTypes::_create();
  pSource->_s8 = -100;
  pSource->_u8 = 200;
  pSource->_s16 = -30000;
  pSource->_u16 = 60000;
  pSource->_s32 = -2000000000;
  pSource->_u32 = 4000000000u;
  pSource->_sl = -2000000000;
  pSource->_ul = 4000000000u;
  pSource->_f = -1.25f;
  pSource->_b = false;
  pSource->_text.set("hello");
  pSource->_image.set("\x00\x01\x02", 3);
  PrimitiveOperatorLE out;
  // Every field dumps into one encoder in field order, so the buffer holds the values back to
  // back.
  for (const FieldObject* p = AllTypes::getFirstField(); p != nullptr; p = p->getNextField()) {
    EXPECT_TRUE(static_cast<const PrimitiveFieldAbstract*>(p)->dump(pSource, out))
        << p->getFieldName();
  }
  const unsigned char* bytes = out.getWriteBuffer();
  // _s32 starts at 1 + 1 + 2 + 2 = 6, _sl 4 bytes later: the same encoding.
  EXPECT_EQ(0, memcmp(bytes + 6, bytes + 14, 4));
  EXPECT_EQ(0, memcmp(bytes + 10, bytes + 18, 4));

  AllTypes* pTarget = AllTypes::_create();
  PrimitiveOperatorLE in;
  // The restore reads the dump's own bytes in the same field order, so each field takes exactly
  // the bytes it wrote.
  in.setReadMemory(bytes, out.getWriteSize());
  for (const FieldObject* p = AllTypes::getFirstField(); p != nullptr; p = p->getNextField()) {
    EXPECT_TRUE(static_cast<const PrimitiveFieldAbstract*>(p)->restore(pTarget, in))
        << p->getFieldName();
  }
  // Nothing is left unread, which includes the length data of the String and the Image.
  EXPECT_EQ(0u, in.getReadLeft());
  EXPECT_EQ(-100, pTarget->_s8);
  EXPECT_EQ(200, pTarget->_u8);
  EXPECT_EQ(-30000, pTarget->_s16);
  EXPECT_EQ(60000, pTarget->_u16);
  EXPECT_EQ(-2000000000, pTarget->_s32);
  EXPECT_EQ(4000000000u, pTarget->_u32);
  EXPECT_EQ(-2000000000L, pTarget->_sl);
  EXPECT_EQ(4000000000ul, pTarget->_ul);
  EXPECT_EQ(-1.25f, pTarget->_f);
  EXPECT_FALSE(pTarget->_b);
  EXPECT_STREQ("hello", pTarget->_text.get());
  EXPECT_TRUE(pTarget->_image == pSource->_image);
  // Unlinking releases both objects before the leak check in TearDown.
  pSource->unlink();
  pTarget->unlink();
}

// A 64-bit long beyond 32 bits makes its dump fail, and every dump after it on that encoder.
TEST_F(PrimitiveFieldTest, LongBeyondThirtyTwoBitsFailsTheDump) {
  AllTypes* pObject = AllTypes::_create();
  // 2147483648 needs 33 bits as a signed value.
  pObject->_sl = static_cast<long>(INT_MAX) + 1;
  PrimitiveOperatorLE out;
  const PrimitiveFieldAbstract* pLong =
      static_cast<const PrimitiveFieldAbstract*>(AllTypes::getFieldByName("_sl"));
  const PrimitiveFieldAbstract* pInt =
      static_cast<const PrimitiveFieldAbstract*>(AllTypes::getFieldByName("_s32"));
  EXPECT_FALSE(pLong->dump(pObject, out));
  // The dump fails as a whole: no partial bytes reach the buffer.
  EXPECT_EQ(0u, out.getWriteSize()) << "the value is not cut";
  // The failure stays on the encoder, so even an int that fits fails after it.
  EXPECT_FALSE(pInt->dump(pObject, out)) << "the error stays";
  pObject->_ul = static_cast<unsigned long>(UINT_MAX) + 1;
  // A fresh encoder keeps this failure apart from the earlier one. 4294967296 is one past the
  // largest 32-bit unsigned value.
  PrimitiveOperatorLE other;
  EXPECT_FALSE(static_cast<const PrimitiveFieldAbstract*>(AllTypes::getFieldByName("_ul"))
                   ->dump(pObject, other));
  pObject->unlink();
}

// Copies assign the value; a String or Image copy owns its own block.
TEST_F(PrimitiveFieldTest, CopiesAssignValues) {
  AllTypes* pSource = AllTypes::_create();
  pSource->_s32 = 77;
  pSource->_image.set("xy", 2);
  pSource->_text.set("copied");
  // A deep clone, returned as Object*; dynamicCast checks that its class is AllTypes.
  Object* pCopy = pSource->clone(true);
  AllTypes* pTyped = AllTypes::dynamicCast(pCopy);
  ASSERT_NE(nullptr, pTyped);
  EXPECT_EQ(77, pTyped->_s32);
  EXPECT_STREQ("copied", pTyped->_text.get());
  EXPECT_TRUE(pTyped->_image == pSource->_image);
  // The image data compares equal but lives at a different address, so the copy owns its own
  // block.
  EXPECT_NE(pTyped->_image.getData(), pSource->_image.getData());
  pCopy->unlink();
  pSource->unlink();
}

}  // namespace
