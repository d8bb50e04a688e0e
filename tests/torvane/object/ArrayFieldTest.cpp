// ArrayFieldTest.cpp - the typed primitive-array fields: names, registration order, element
// transfer, and the checks on counts and indices that come from stored graphs.
#include <torvane/ArrayMemberField.h>
#include <torvane/Libtorvane.h>
#include <torvane/Object.h>
#include <torvane/PrimitiveOperatorBE.h>
#include <torvane/SelfRegister.h>

#include <gtest/gtest.h>

using namespace torvane;

namespace aftest {

// A test object with one extensible array for each element kind checked below (float, String,
// Image, unsigned long); the field lookups in the tests go by these member names.
class Arrays : public Object {
  TORVANE_CLASS(Arrays)
 public:
  Extensible<float, 4> _weights;
  Extensible<String, 2> _names;
  Extensible<Image, 1> _blobs;
  Extensible<unsigned long, 8> _counts;
};

// Registered under the name "aftest::Arrays"; the tests expect this exact text inside the concrete
// field class names.
TORVANE_IMPLEMENT_CLASS(Arrays, Object, "aftest::Arrays", Libtorvane)
TORVANE_FIELDS(Arrays) {
  TORVANE_PRIMITIVE_ARRAY(_weights);
  TORVANE_PRIMITIVE_ARRAY(_names);
  TORVANE_PRIMITIVE_ARRAY(_blobs);
  TORVANE_PRIMITIVE_ARRAY(_counts);
}

}  // namespace aftest

namespace {

using aftest::Arrays;

// The tracked block count is taken before the object system starts and compared only after it
// terminates, so any object or array a test leaves behind shows up as a mismatch.
class ArrayFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _nBlocks = kesh::Platform::getAllocCount();
    Object::initializeObjectSystem();
  }
  void TearDown() override {
    Object::terminateObjectSystem();
    EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks leaked";
  }
  // The cast assumes the name belongs to one of the four registered array fields.
  const ArrayFieldAbstract* field(const char* name) {
    return static_cast<const ArrayFieldAbstract*>(Arrays::getFieldByName(name));
  }
  unsigned int _nBlocks = 0;
};

// The kind, its super classes and the template instance register before the concrete field
// class, and the owner after its fields; each once.
TEST_F(ArrayFieldTest, RegistrationOrderAndNames) {
  // Registering twice must still register each class once, or the strictly rising ids below could
  // not hold.
  Arrays::registerClass();
  Arrays::registerClass();
  const ClassObject* pConcrete = Arrays::getFieldByName("_weights")->getRTTI();
  const ClassObject* pTemplate = pConcrete->getSuperClass();
  EXPECT_STREQ("torvane::ArrayField<float>", pTemplate->getClassName());
  EXPECT_STREQ("torvane::ArrayMemberField<aftest::Arrays::_weights>", pConcrete->getClassName());
  EXPECT_EQ(ArrayField<float>::getClassObject(), pTemplate);
  // Class ids follow registration order, so this list runs from the base classes through the
  // template instance and concrete field class to the owner.
  const int ids[] = {Object::getClassObject()->getClassId(),
                     FieldObject::getClassObject()->getClassId(),
                     ArrayFieldAbstract::getClassObject()->getClassId(),
                     pTemplate->getClassId(),
                     pConcrete->getClassId(),
                     Arrays::getClassObject()->getClassId()};
  // Strict inequality also fails if two classes share an id.
  for (int i = 1; i < 6; ++i) EXPECT_LT(ids[i - 1], ids[i]) << i;
  EXPECT_STREQ("torvane::ArrayField<torvane::String>",
               Arrays::getFieldByName("_names")->getRTTI()->getSuperClass()->getClassName());
  EXPECT_STREQ("torvane::ArrayField<unsigned long>",
               Arrays::getFieldByName("_counts")->getRTTI()->getSuperClass()->getClassName());
  // The storage size is 0 while the primitive size is the 4 bytes of one float.
  EXPECT_EQ(0u, field("_weights")->getStorageSize());
  EXPECT_EQ(4u, field("_weights")->getPrimitiveSize());
  EXPECT_EQ(sizeof(String), field("_names")->getPrimitiveSize());
  EXPECT_EQ(sizeof(Image), field("_blobs")->getPrimitiveSize());
  EXPECT_STREQ("float", field("_weights")->getArgTypeName());
  EXPECT_STREQ("String", field("_names")->getArgTypeName());
}

// Elements go out and come back by index, in both byte orders' sense of element encoding.
TEST_F(ArrayFieldTest, ElementsRoundTrip) {
  Arrays::registerClass();
  Arrays* pSource = Arrays::_create();
  pSource->_weights.append(1.5f);
  pSource->_weights.append(-2.0f);
  pSource->_names.append(String("a"));
  pSource->_names.append(String());
  pSource->_names.append(String("ccc"));
  pSource->_blobs.setSize(1);
  pSource->_blobs[0].set("blob", 4);
  pSource->_counts.append(4000000000ul);
  // Every element is dumped into one buffer in field order: 2 floats, 3 strings, 1 image and 1
  // count, 7 in all; the restore loop must read them back in that same order.
  PrimitiveOperatorBE out;
  const char* names[] = {"_weights", "_names", "_blobs", "_counts"};
  for (const char* name : names) {
    const int n = field(name)->getArraySize(pSource);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(field(name)->dumpByIndex(pSource, i, out));
  }
  Arrays* pTarget = Arrays::_create();
  PrimitiveOperatorBE in;
  in.setReadMemory(out.getWriteBuffer(), out.getWriteSize());
  for (const char* name : names) {
    const int n = field(name)->getArraySize(pSource);
    // The target is sized first, because restoreByIndex refuses indices outside the current array.
    field(name)->setArraySize(pTarget, n);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(field(name)->restoreByIndex(pTarget, i, in));
  }
  // Nothing left over means the restores took exactly the bytes the dumps wrote.
  EXPECT_EQ(0u, in.getReadLeft());
  ASSERT_EQ(2u, pTarget->_weights.getSize());
  EXPECT_EQ(-2.0f, pTarget->_weights[1]);
  ASSERT_EQ(3u, pTarget->_names.getSize());
  EXPECT_STREQ("ccc", pTarget->_names[2].get());
  EXPECT_TRUE(pTarget->_names[1].isTruncated());
  EXPECT_TRUE(pTarget->_blobs[0] == pSource->_blobs[0]);
  EXPECT_EQ(4000000000ul, pTarget->_counts[0]);
  // Both objects are unlinked here so that the block count check in TearDown balances.
  pSource->unlink();
  pTarget->unlink();
}

// Negative and oversized counts change nothing; indices outside the array reach no element.
TEST_F(ArrayFieldTest, BadCountsAndIndicesAreRefused) {
  Arrays::registerClass();
  Arrays* pObject = Arrays::_create();
  pObject->_weights.append(3.0f);
  const ArrayFieldAbstract* pField = field("_weights");
  // Both the negative count and the huge one must leave the single element in place.
  pField->setArraySize(pObject, -1);
  pField->setArraySize(pObject, 0x7FFFFFFF);
  EXPECT_EQ(1, pField->getArraySize(pObject));
  PrimitiveOperatorBE op;
  // Index 1 is one past the end of a one-element array. A write size of 0 afterwards shows that
  // the refused dumps wrote nothing.
  EXPECT_FALSE(pField->dumpByIndex(pObject, 1, op));
  EXPECT_FALSE(pField->dumpByIndex(pObject, -1, op));
  EXPECT_FALSE(pField->restoreByIndex(pObject, 5, op));
  EXPECT_EQ(0u, op.getWriteSize());
  pObject->unlink();
}

}  // namespace
