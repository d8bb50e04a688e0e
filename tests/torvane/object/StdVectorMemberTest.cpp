// StdVectorMemberTest.cpp - std::vector members as primitive arrays and link arrays: the same
// descriptors, the same stream bytes in every format and the same link counting as Extensible
// members.
//
// Two classes share the qualified name "svtest::Holder" and one layout: ext::Holder keeps its
// arrays in Extensible members, vec::Holder in std::vector members of the same names. They are
// never registered together: a test starts the object library with one of them, saves or loads,
// and starts it again with the other, so that a file written by one is read by the other.
#include <torvane/ArrayMemberField.h>
#include <torvane/ArrayStorage.h>
#include <torvane/Extensible.h>
#include <torvane/Libtorvane.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/PrimitiveOperatorBE.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/SerializeHandlerBinaryLZSS.h>
#include <torvane/Serializer.h>
#include <torvane/String.h>
#include <torvane/System.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "keshbase/PlatformTestSupport.h"
#include "torvane/SystemTestSupport.h"

// The members of both holders: one array of each element type (Text is torvane::String in one,
// std::string in the other), counted links and weak links.
#define SVTEST_HOLDER_MEMBERS(T)   \
 public:                           \
  Array<int> _ints;                \
  Array<float> _floats;            \
  Array<bool> _bools;              \
  Array<unsigned char> _bytes;     \
  Array<::torvane::String> _texts; \
  Array<double> _doubles;          \
  Array<long long> _longs;         \
  Array<Text> _strings;            \
  Array<T*> _links;                \
  Array<T*> _peers;

#define SVTEST_HOLDER_FIELDS                \
  TORVANE_PRIMITIVE_ARRAY(_ints);           \
  TORVANE_PRIMITIVE_ARRAY(_floats);         \
  TORVANE_PRIMITIVE_ARRAY(_bools);          \
  TORVANE_OPTIONAL_PRIMITIVE_ARRAY(_bytes); \
  TORVANE_PRIMITIVE_ARRAY(_texts);          \
  TORVANE_PRIMITIVE_ARRAY(_doubles);        \
  TORVANE_PRIMITIVE_ARRAY(_longs);          \
  TORVANE_PRIMITIVE_ARRAY(_strings);        \
  TORVANE_LINK_ARRAY(_links);               \
  TORVANE_WEAK_LINK_ARRAY(_peers)

namespace svtest {
namespace ext {
template <class T>
using Array = torvane::Extensible<T, 4>;
typedef torvane::String Text;
class Holder : public torvane::Object {
  TORVANE_CLASS(Holder)
  SVTEST_HOLDER_MEMBERS(Holder)
};
TORVANE_IMPLEMENT_CLASS(Holder, torvane::Object, "svtest::Holder", torvane::Libtorvane)
TORVANE_FIELDS(Holder) { SVTEST_HOLDER_FIELDS; }
}  // namespace ext

namespace vec {
template <class T>
using Array = std::vector<T>;
typedef std::string Text;
class Holder : public torvane::Object {
  TORVANE_CLASS(Holder)
  SVTEST_HOLDER_MEMBERS(Holder)
};
TORVANE_IMPLEMENT_CLASS(Holder, torvane::Object, "svtest::Holder", torvane::Libtorvane)
TORVANE_FIELDS(Holder) { SVTEST_HOLDER_FIELDS; }
}  // namespace vec
}  // namespace svtest

namespace {

using torvane::ArrayFieldAbstract;
using torvane::ArrayStorage;
using torvane::Object;
using torvane::ObjectArrayFieldAbstract;
using torvane::Serializer;
using torvane::String;
typedef svtest::ext::Holder ExtHolder;
typedef svtest::vec::Holder VecHolder;

// ---- values -------------------------------------------------------------------------------------

// Element i of every array of a sample: both signs, fractions, both truth values, every byte.
template <class T>
T valueAt(unsigned int i);
template <>
int valueAt<int>(unsigned int i) {
  return static_cast<int>(i * 2654435761u);
}
template <>
float valueAt<float>(unsigned int i) {
  return static_cast<float>(i) * 0.25f - 1000.0f;
}
template <>
bool valueAt<bool>(unsigned int i) {
  return i % 3 == 0;
}
template <>
unsigned char valueAt<unsigned char>(unsigned int i) {
  return static_cast<unsigned char>(i * 37u);
}
template <>
double valueAt<double>(unsigned int i) {
  return static_cast<double>(i) * 1e-3 - 1e300 * (i % 2);
}
template <>
long long valueAt<long long>(unsigned int i) {
  return static_cast<long long>(i * 0x9E3779B97F4A7C15ull);
}
template <>
String valueAt<String>(unsigned int i) {
  String text;
  if (i % 5 != 1) text.format("t<%u>", i);  // every fifth one empty
  return text;
}
template <>
std::string valueAt<std::string>(unsigned int i) {
  const String text = valueAt<String>(i);
  return text.isTruncated() ? std::string() : std::string(text.get());
}

template <class A>
unsigned int sizeOf(const A& array) {
  return ArrayStorage<A>::size(array);
}

template <class A>
void fill(A& array, unsigned int n) {
  typedef typename ArrayStorage<A>::Element Element;
  ArrayStorage<A>::resize(array, n);
  for (unsigned int i = 0; i < n; ++i) array[i] = valueAt<Element>(i);
}

// The array holds exactly the `n` values of fill.
template <class A>
::testing::AssertionResult holds(const A& array, unsigned int n) {
  typedef typename ArrayStorage<A>::Element Element;
  if (sizeOf(array) != n)
    return ::testing::AssertionFailure() << "size " << sizeOf(array) << " != " << n;
  for (unsigned int i = 0; i < n; ++i) {
    if (!(Element(array[i]) == valueAt<Element>(i)))
      return ::testing::AssertionFailure() << "element " << i;
  }
  return ::testing::AssertionSuccess();
}

template <class H>
const ObjectArrayFieldAbstract* linkField(const char* name) {
  return static_cast<const ObjectArrayFieldAbstract*>(H::getFieldByName(name));
}
template <class H>
const ArrayFieldAbstract* arrayField(const char* name) {
  return static_cast<const ArrayFieldAbstract*>(H::getFieldByName(name));
}

// A root r with arrays of `n` values and two more holders a and b, linked through the fields:
//   r._links = {a, null, a, b}   (a repeated, and a counted cycle through a._links)
//   a._links = {r}
//   r._peers = {b, b, null, r}   (uncounted, one to itself)
// Counts: r 2 (the caller's and a's), a 2, b 1.
template <class H>
H* makeGraph(unsigned int n) {
  H* r = H::_create();
  H* a = H::_create();
  H* b = H::_create();
  fill(r->_ints, n);
  fill(r->_floats, n);
  fill(r->_bools, n);
  fill(r->_bytes, n);
  fill(r->_texts, n);
  fill(r->_doubles, n);
  fill(r->_longs, n);
  fill(r->_strings, n);
  const ObjectArrayFieldAbstract* links = linkField<H>("_links");
  const ObjectArrayFieldAbstract* peers = linkField<H>("_peers");
  links->setArraySize(r, 4);
  links->setObjectByIndex(r, 0, a);
  links->setObjectByIndex(r, 2, a);
  links->setObjectByIndex(r, 3, b);
  links->setArraySize(a, 1);
  links->setObjectByIndex(a, 0, r);
  peers->setArraySize(r, 4);
  peers->setObjectByIndex(r, 0, b);
  peers->setObjectByIndex(r, 1, b);
  peers->setObjectByIndex(r, 3, r);
  a->unlink();
  b->unlink();
  return r;
}

// `r` (with the caller's link) is a graph of makeGraph(n).
template <class H>
void expectGraph(const H* r, unsigned int n) {
  EXPECT_TRUE(holds(r->_ints, n));
  EXPECT_TRUE(holds(r->_floats, n));
  EXPECT_TRUE(holds(r->_bools, n));
  EXPECT_TRUE(holds(r->_bytes, n));
  EXPECT_TRUE(holds(r->_texts, n));
  EXPECT_TRUE(holds(r->_doubles, n));
  EXPECT_TRUE(holds(r->_longs, n));
  EXPECT_TRUE(holds(r->_strings, n));
  ASSERT_EQ(sizeOf(r->_links), 4u);
  const H* a = r->_links[0];
  const H* b = r->_links[3];
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(r->_links[1], nullptr);
  EXPECT_EQ(r->_links[2], a);
  ASSERT_EQ(sizeOf(a->_links), 1u);
  EXPECT_EQ(a->_links[0], r);
  EXPECT_EQ(sizeOf(b->_links), 0u);
  ASSERT_EQ(sizeOf(r->_peers), 4u);
  EXPECT_EQ(r->_peers[0], b);
  EXPECT_EQ(r->_peers[1], b);
  EXPECT_EQ(r->_peers[2], nullptr);
  EXPECT_EQ(r->_peers[3], r);
  EXPECT_EQ(r->getLinkCount(), 2);
  EXPECT_EQ(a->getLinkCount(), 2);
  EXPECT_EQ(b->getLinkCount(), 1);
  for (const H* p : {a, b}) {
    EXPECT_TRUE(holds(p->_ints, 0));
    EXPECT_TRUE(holds(p->_texts, 0));
    EXPECT_EQ(sizeOf(p->_peers), 0u);
  }
}

// Releases a graph of makeGraph (the caller's link of r), checking the counts on the way: a
// shrinking setArraySize unlinks what it removes, the owner's destruction the rest. The leak
// check of the fixture sees that every holder went.
template <class H>
void releaseGraph(H* r) {
  H* a = r->_links[0];
  H* b = r->_links[3];
  a->link();
  b->link();
  linkField<H>("_links")->setArraySize(r, 2);  // drops {a, b}
  EXPECT_EQ(a->getLinkCount(), 2);
  EXPECT_EQ(b->getLinkCount(), 1);
  linkField<H>("_links")->setArraySize(a, 0);  // breaks the cycle
  EXPECT_EQ(r->getLinkCount(), 1);
  r->unlink();  // r goes and lets go of a
  EXPECT_EQ(a->getLinkCount(), 1);
  EXPECT_EQ(b->getLinkCount(), 1);
  a->unlink();
  b->unlink();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- fixture ------------------------------------------------------------------------------------

class StdVectorMemberTest : public torvane_test::SystemTest {
 protected:
  // Starts the object library anew with the default handlers, LZSS as "tvs", and class H.
  template <class H>
  void use() {
    while (torvane::System::isAvailable()) torvane::System::terminateSystem();
    torvane::System::initializeSystem();
    Serializer::registerHandler(new torvane::SerializeHandlerBinaryLZSS, "tvs");
    H::registerClass();
  }
};

// The facts of every field of H that a stream or a reader sees (not the C++ side: a
// std::string element's template class and size are its own).
template <class H>
std::vector<std::string> describe() {
  std::vector<std::string> facts;
  for (const torvane::FieldObject* pField = H::getClassObject()->getFirstField(); pField != nullptr;
       pField = pField->getNextField()) {
    std::string fact = std::string(pField->getFieldName()) + " " + pField->getClassName() + " " +
                       pField->getTypeName() + " " + std::to_string(pField->getStorageSize()) +
                       " " + std::to_string(pField->getFieldRequirement()) + " ";
    if (const ArrayFieldAbstract* pArray = ArrayFieldAbstract::dynamicCast(pField)) {
      fact +=
          std::string(pArray->getArgTypeName()) + " " + std::to_string(pArray->getElementWidth());
    } else if (const ObjectArrayFieldAbstract* pLinks =
                   ObjectArrayFieldAbstract::dynamicCast(pField)) {
      fact += std::string(pLinks->getArgTypeName()) + " " + std::to_string(pLinks->isStrongLink());
    }
    facts.push_back(fact);
  }
  return facts;
}

// A vector member gets the descriptor of the Extensible member it stands for: class names, type
// name "Extensible", argument type names, sizes, requirement and kind.
TEST_F(StdVectorMemberTest, DescriptorsMatchTheExtensibleMembers) {
  use<ExtHolder>();
  const std::vector<std::string> extensible = describe<ExtHolder>();
  use<VecHolder>();
  const std::vector<std::string> vector = describe<VecHolder>();
  ASSERT_EQ(extensible.size(), 10u);
  EXPECT_EQ(extensible, vector);
  EXPECT_EQ(extensible[2],
            "_bools torvane::ArrayMemberField<svtest::Holder::_bools> Extensible 0 1 bool 1");
  EXPECT_EQ(extensible[7],
            "_strings torvane::ArrayMemberField<svtest::Holder::_strings> Extensible 0 1 String 2");
}

// One format and the largest count its round trips take.
struct FormatCase {
  const char* file;
  unsigned int nLarge;
};
std::ostream& operator<<(std::ostream& out, const FormatCase& c) { return out << c.file; }

class StdVectorFormatTest : public StdVectorMemberTest,
                            public ::testing::WithParamInterface<FormatCase> {};

// Every format writes a vector holder's graph byte for byte as the Extensible holder's, and the
// vector holder reads what the Extensible one wrote: the same values and links, the same counts
// (repeats counted twice, weak links not at all), and saving it again gives the same bytes.
// Arrays of 0, 1 and many elements (not a whole number of the vector<bool> chunks).
TEST_P(StdVectorFormatTest, SameBytesBothWays) {
  const char* format = GetParam().file;
  const std::string theirs = file(format);
  const std::string mine = file((std::string("mine-") + format).c_str());
  for (unsigned int n : {0u, 1u, GetParam().nLarge}) {
    SCOPED_TRACE(n);
    use<ExtHolder>();
    ExtHolder* pSaved = makeGraph<ExtHolder>(n);
    {
      Serializer saver;
      ASSERT_TRUE(saver.serialize(pSaved, theirs.c_str()));
    }
    releaseGraph(pSaved);
    const std::string written = readFile(theirs);
    use<VecHolder>();
    VecHolder* root = makeGraph<VecHolder>(n);
    {
      Serializer saver;
      ASSERT_TRUE(saver.serialize(root, mine.c_str(), "g"));
    }
    EXPECT_TRUE(readFile(mine) == written) << "the vector holder's bytes differ";
    releaseGraph(root);
    VecHolder* loaded = nullptr;
    {
      Serializer loader;
      loaded = VecHolder::dynamicCast(loader.deserialize(theirs.c_str()));
      ASSERT_NE(loaded, nullptr);
    }
    expectGraph(loaded, n);
    {
      Serializer saver;
      ASSERT_TRUE(saver.serialize(loaded, mine.c_str(), "g"));
    }
    EXPECT_TRUE(readFile(mine) == written) << "the loaded vector holder's bytes differ";
    releaseGraph(loaded);
  }
}

// The binary forms (little- and big-endian, LZW, LZSS) and XML. LZSS and XML take 10,000 elements
// where the others take a million: their debug-build writers need most of a minute for a million
// of each type, and the paths a large array takes through the fields are the same for every
// format.
INSTANTIATE_TEST_SUITE_P(Formats, StdVectorFormatTest,
                         ::testing::Values(FormatCase{"g.tvl", 1000000},
                                           FormatCase{"g.tvb", 1000000},
                                           FormatCase{"g.tvz", 1000000}, FormatCase{"g.tvs", 10000},
                                           FormatCase{"g.tvx", 10000}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.file + 2);
                         });

// ---- the fields on either holder ----------------------------------------------------------------

template <class H>
class HolderFieldTest : public StdVectorMemberTest {
 protected:
  void SetUp() override {
    StdVectorMemberTest::SetUp();
    use<H>();
  }
};
typedef ::testing::Types<ExtHolder, VecHolder> Holders;
class HolderNames {
 public:
  template <class H>
  static std::string GetName(int) {
    return std::is_same<H, VecHolder>::value ? "vector" : "Extensible";
  }
};
TYPED_TEST_SUITE(HolderFieldTest, Holders, HolderNames);

// Element addresses are the member's own, except for a vector<bool>, which has none: its
// getElementPtr answers null for every index, while its elements still move by index and as a
// run (through temporary bools) with the bytes of the Extensible<bool>.
TYPED_TEST(HolderFieldTest, ElementAddressesAndTransfers) {
  typedef TypeParam H;
  H* p = H::_create();
  fill(p->_ints, 3);
  fill(p->_bools, 600);
  const auto* ints = static_cast<const torvane::ArrayField<int>*>(arrayField<H>("_ints"));
  const auto* bools = static_cast<const torvane::ArrayField<bool>*>(arrayField<H>("_bools"));
  EXPECT_EQ(ints->getElementPtr(p, 2), &p->_ints[2]);
  EXPECT_EQ(ints->getElementPtr(p, 3), nullptr);
  EXPECT_EQ(bools->getElementPtr(p, 0) != nullptr, (std::is_same<H, ExtHolder>::value));
  EXPECT_EQ(bools->getElementPtr(p, 600), nullptr);

  // Element 7 by index, then the whole run, then element 5 again: back into a second holder.
  torvane::PrimitiveOperatorBE out;
  EXPECT_TRUE(bools->dumpByIndex(p, 7, out));
  EXPECT_TRUE(bools->dumpElements(p, 600, out));
  EXPECT_TRUE(bools->dumpByIndex(p, 5, out));
  EXPECT_FALSE(bools->dumpByIndex(p, 600, out));
  EXPECT_FALSE(bools->dumpElements(p, 601, out));
  // The bytes of 602 single shifts.
  torvane::PrimitiveOperatorBE shifts;
  shifts << valueAt<bool>(7);
  for (unsigned int i = 0; i < 600; ++i) shifts << valueAt<bool>(i);
  shifts << valueAt<bool>(5);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(out.getWriteBuffer()), out.getWriteSize()),
      std::string(reinterpret_cast<const char*>(shifts.getWriteBuffer()), shifts.getWriteSize()));
  H* q = H::_create();
  bools->setArraySize(q, 600);
  torvane::PrimitiveOperatorBE in;
  in.setReadMemory(out.getWriteBuffer(), out.getWriteSize());
  EXPECT_TRUE(bools->restoreByIndex(q, 0, in));
  EXPECT_EQ(bool(q->_bools[0]), valueAt<bool>(7));
  EXPECT_TRUE(bools->restoreElements(q, 600, in));
  EXPECT_TRUE(holds(q->_bools, 600));
  EXPECT_TRUE(bools->restoreByIndex(q, 599, in));
  EXPECT_EQ(bool(q->_bools[599]), valueAt<bool>(5));
  EXPECT_EQ(in.getReadLeft(), 0u);
  // A short read fails; an index outside the array reads nothing.
  EXPECT_FALSE(bools->restoreByIndex(q, 600, in));
  EXPECT_FALSE(bools->restoreElements(q, 1, in));
  p->unlink();
  q->unlink();
}

// Counts from stored graphs: negative and oversized ones are refused with a diagnosis and change
// nothing, for primitive and link arrays alike.
TYPED_TEST(HolderFieldTest, BadCountsChangeNothing) {
  typedef TypeParam H;
  H* p = H::_create();
  fill(p->_floats, 2);
  linkField<H>("_links")->setArraySize(p, 1);
  kesh_test::DiagnosisRecorder recorder;
  for (int count : {-1, 0x7FFFFFFF}) {
    arrayField<H>("_floats")->setArraySize(p, count);
    linkField<H>("_links")->setArraySize(p, count);
  }
  EXPECT_EQ(recorder.entries().size(), 4u);
  for (const auto& entry : recorder.entries()) EXPECT_EQ(entry.level, kesh::kERROR);
  EXPECT_TRUE(holds(p->_floats, 2));
  EXPECT_EQ(sizeOf(p->_links), 1u);
  EXPECT_EQ(p->_links[0], nullptr);
  p->unlink();
}

// The counting rules of a link array: a link per counted element bound through the field (two
// for an element held twice), none for weak elements; growing adds nulls, shrinking unlinks what
// it removes; the run and the storage slots are the member's own; a shallow copy links the same
// targets, a deep one clones them; the owner's destruction releases the rest.
TYPED_TEST(HolderFieldTest, LinkArraysCountThroughTheField) {
  typedef TypeParam H;
  const ObjectArrayFieldAbstract* links = linkField<H>("_links");
  const ObjectArrayFieldAbstract* peers = linkField<H>("_peers");
  H* owner = H::_create();
  H* x = H::_create();
  H* y = H::_create();
  links->setArraySize(owner, 3);
  EXPECT_EQ(links->getObjectByIndex(owner, 2), nullptr);
  links->setObjectByIndex(owner, 0, x);
  links->setObjectByIndex(owner, 1, x);
  links->setObjectByIndex(owner, 2, y);
  peers->setArraySize(owner, 2);
  peers->setObjectByIndex(owner, 0, y);
  EXPECT_EQ(x->getLinkCount(), 3);
  EXPECT_EQ(y->getLinkCount(), 2);

  Object* const* pRun = nullptr;
  int count = 0;
  ASSERT_TRUE(links->getObjectRun(owner, pRun, count));
  ASSERT_EQ(count, 3);
  EXPECT_EQ(static_cast<const void*>(pRun), static_cast<const void*>(&owner->_links[0]));
  EXPECT_EQ(pRun[2], y);
  void** slot = const_cast<ObjectArrayFieldAbstract*>(links)->getObjectStorageByIndex(owner, 1);
  EXPECT_EQ(static_cast<void*>(slot), static_cast<void*>(&owner->_links[1]));

  links->setObjectByIndex(owner, 1, y);  // x loses one, y gains one
  EXPECT_EQ(x->getLinkCount(), 2);
  EXPECT_EQ(y->getLinkCount(), 3);
  links->setArraySize(owner, 5);
  EXPECT_EQ(links->getObjectByIndex(owner, 4), nullptr);
  links->setArraySize(owner, 1);  // drops {y, y, null, null}
  EXPECT_EQ(y->getLinkCount(), 1);

  H* copy = static_cast<H*>(owner->clone(false));
  EXPECT_EQ(links->getObjectByIndex(copy, 0), x);
  EXPECT_EQ(x->getLinkCount(), 3);
  EXPECT_EQ(peers->getObjectByIndex(copy, 0), y);
  EXPECT_EQ(y->getLinkCount(), 1);
  H* deep = static_cast<H*>(owner->clone(true));  // counted elements cloned, weak ones shared
  H* xClone = static_cast<H*>(links->getObjectByIndex(deep, 0));
  EXPECT_NE(xClone, x);
  EXPECT_EQ(xClone->getLinkCount(), 1);
  EXPECT_EQ(x->getLinkCount(), 3);
  EXPECT_EQ(peers->getObjectByIndex(deep, 0), y);
  EXPECT_EQ(y->getLinkCount(), 1);
  deep->unlink();
  copy->unlink();
  owner->unlink();
  EXPECT_EQ(x->getLinkCount(), 1);
  EXPECT_EQ(y->getLinkCount(), 1);
  x->unlink();
  y->unlink();
}

}  // namespace
