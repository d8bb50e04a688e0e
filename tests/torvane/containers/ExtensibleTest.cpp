// ExtensibleTest.cpp - growth, element life cycle and copying of Extensible<T, N>.
#include <torvane/Extensible.h>
#include <torvane/String.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

using torvane::Extensible;
using torvane::String;

namespace {

// Fails a test that leaves tracked blocks behind (the count is 0 in builds without tracker).
class ExtensibleTest : public ::testing::Test {
 protected:
  void SetUp() override { _nBlocks = kesh::Platform::getAllocCount(); }
  void TearDown() override { EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks leaked"; }
  unsigned int _nBlocks = 0;
};

// An element that counts its live instances; copied by assignment, not by memcpy.
struct Counted {
  static int alive;
  int value;
  Counted() : value(-1) { ++alive; }
  Counted(const Counted& other) : value(other.value) { ++alive; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --alive; }
};
int Counted::alive = 0;

template <unsigned int N>
unsigned int reserveAfter(unsigned int reserveFirst, unsigned int size) {
  Extensible<int, N> array;
  if (reserveFirst != 0) array.setReserve(reserveFirst);
  array.setSize(size);
  return array.getReserve();
}

// The first reserve is N, then it doubles; an explicit reserve below N jumps to N on growth.
TEST_F(ExtensibleTest, GrowthFollowsFirstReserveAndDoubling) {
  struct Case {
    unsigned int (*reserveAfter)(unsigned int, unsigned int);
    unsigned int reserveFirst, size, expected;
  } const cases[] = {
      {reserveAfter<4>, 0, 1, 4},     {reserveAfter<4>, 0, 4, 4},    {reserveAfter<4>, 0, 5, 8},
      {reserveAfter<4>, 0, 9, 16},    {reserveAfter<64>, 0, 1, 64},  {reserveAfter<64>, 0, 65, 128},
      {reserveAfter<4>, 10, 11, 20},  {reserveAfter<64>, 10, 11, 64}, {reserveAfter<4>, 10, 10, 10},
      {reserveAfter<64>, 100, 3, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.reserveAfter(c.reserveFirst, c.size))
        << "reserve " << c.reserveFirst << " then size " << c.size;
  }
}

TEST_F(ExtensibleTest, SetReserveOnlyGrowsAndConstructsNothing) {
  Extensible<Counted, 4> array;
  array.setReserve(10);
  EXPECT_EQ(10u, array.getReserve());
  EXPECT_EQ(0u, array.getSize());
  EXPECT_EQ(0, Counted::alive);
  array.setReserve(3);
  EXPECT_EQ(10u, array.getReserve());
}

TEST_F(ExtensibleTest, EmptyArrayHasNoStorageAndNullPointers) {
  Extensible<int, 64> array;
  EXPECT_EQ(nullptr, array.getPtr(7));
  EXPECT_EQ(0u, array.getReserve());
  array.setSize(3);
  array.setSize(0);
  EXPECT_EQ(nullptr, array.getPtr(7)) << "an emptied array with its block kept is still empty";
}

TEST_F(ExtensibleTest, IndexBeyondSizeGrowsTheArray) {
  Extensible<int, 4> array;
  array.setSize(3);
  array[9] = 42;
  EXPECT_EQ(10u, array.getSize());
  EXPECT_EQ(42, *array.getPtr(9));
}

// Emptying keeps the block, so refilling reallocates nothing.
TEST_F(ExtensibleTest, ShrinkingKeepsTheBlock) {
  Extensible<Counted, 64> array;
  array.setSize(64);
  const Counted* block = array.getPtr(0);
  EXPECT_EQ(64, Counted::alive);
  array.setSize(0);
  EXPECT_EQ(0, Counted::alive);
  array.setSize(5);
  EXPECT_EQ(block, array.getPtr(0));
  EXPECT_EQ(64u, array.getReserve());
  EXPECT_EQ(5, Counted::alive);
}

// Slots are constructed exactly once and destroyed exactly once, through growth, shrinking,
// trunc and destruction.
TEST_F(ExtensibleTest, ElementsAreConstructedAndDestroyedOnce) {
  {
    Extensible<Counted, 4> array;
    array.setSize(3);
    EXPECT_EQ(3, Counted::alive);
    array.setSize(20);  // grows the block: the live elements move, new slots are constructed
    EXPECT_EQ(20, Counted::alive);
    array.setSize(7);
    EXPECT_EQ(7, Counted::alive);
    array.trunc();
    EXPECT_EQ(0, Counted::alive) << "trunc must not abandon elements that own something";
    array.setSize(2);
  }
  EXPECT_EQ(0, Counted::alive);
}

TEST_F(ExtensibleTest, AppendReturnsTheNewSize) {
  Extensible<int, 64> array;
  EXPECT_EQ(1u, array.append(5));
  EXPECT_EQ(64u, array.getReserve());
  const int run[] = {6, 7, 8};
  EXPECT_EQ(1u, array.append(run, 0));
  EXPECT_EQ(4u, array.append(run, 3));
  const int expected[] = {5, 6, 7, 8};
  EXPECT_EQ(0, memcmp(expected, array.getPtr(0), sizeof(expected)));
  for (int i = 0; i < 100; ++i) array.append(i);
  EXPECT_EQ(104u, array.getSize());
  EXPECT_EQ(128u, array.getReserve());
  EXPECT_EQ(99, *array.getPtr(103));
}

// Appending or copying the array's own elements while the block moves reads them after the move
// (a fault here is a use after free, which the sanitizer build reports).
TEST_F(ExtensibleTest, OwnElementsSurviveGrowth) {
  Extensible<String, 4> strings;
  strings.setSize(4);
  for (unsigned int i = 0; i < 4; ++i) strings[i].set(i % 2 ? "odd" : "even");
  strings.append(*strings.getPtr(1));  // grows from reserve 4 to 8
  EXPECT_STREQ("odd", strings.getPtr(4)->get());

  Extensible<int, 4> numbers;
  const int start[] = {1, 2, 3, 4};
  numbers.copy(start, 4);
  numbers.append(numbers.getPtr(0), 4);  // grows while reading its own run
  numbers.append(*numbers.getPtr(7));
  const int expected[] = {1, 2, 3, 4, 1, 2, 3, 4, 4};
  ASSERT_EQ(9u, numbers.getSize());
  EXPECT_EQ(0, memcmp(expected, numbers.getPtr(0), sizeof(expected)));
  numbers.copy(numbers.getPtr(2), 3);  // overlapping source
  const int copied[] = {3, 4, 1};
  ASSERT_EQ(3u, numbers.getSize());
  EXPECT_EQ(0, memcmp(copied, numbers.getPtr(0), sizeof(copied)));
}

// Copies of String elements own their own character blocks.
TEST_F(ExtensibleTest, CopiesOfStringsOwnTheirText) {
  Extensible<String, 64>* source = new Extensible<String, 64>;
  source->append(String("alpha"));
  source->append(String("beta"));
  Extensible<String, 64> constructed(*source);
  Extensible<String, 64> assigned;
  assigned.append(String("to be replaced"));
  assigned.append(String("by assignment"));
  assigned.append(String("and destroyed"));
  assigned = *source;
  Extensible<String, 64> copied;
  copied.copy(source->getPtr(0), 2);
  delete source;
  for (const Extensible<String, 64>* copy : {&constructed, &assigned, &copied}) {
    ASSERT_EQ(2u, copy->getSize());
    EXPECT_STREQ("alpha", (*copy)[0].get());
    EXPECT_STREQ("beta", (*copy)[1].get());
  }
}

// Assigning an empty array empties an array and keeps its block; this is how maps are cleared.
TEST_F(ExtensibleTest, AssigningAnEmptyArrayEmpties) {
  Extensible<String, 64> array;
  for (int i = 0; i < 70; ++i) array.append(String("text"));
  array = Extensible<String, 64>();
  EXPECT_EQ(0u, array.getSize());
  EXPECT_EQ(128u, array.getReserve());
}

TEST_F(ExtensibleTest, MoveTakesTheBlock) {
  Extensible<String, 4> source;
  source.append(String("moved"));
  Extensible<String, 4> target(std::move(source));
  EXPECT_EQ(0u, source.getSize());
  EXPECT_EQ(0u, source.getReserve());
  ASSERT_EQ(1u, target.getSize());
  EXPECT_STREQ("moved", target[0].get());
  source.append(String("again"));
  target = std::move(source);
  EXPECT_STREQ("again", target[0].get());
  EXPECT_EQ(0u, source.getSize());
}

// A size whose block the platform cannot hand out ends in a fatal diagnosis in every build, never
// in a wrapped size or an endless doubling.
TEST_F(ExtensibleTest, OversizedArraysAreFatal) {
  typedef Extensible<int, 4> Ints;
  typedef Extensible<char, 4> Chars;
  const char* const kMessage = "Extensible : no block for";
  EXPECT_EXIT({ Ints a; a.setSize(0x40000000u); }, ::testing::KilledBySignal(SIGTRAP), kMessage);
  EXPECT_EXIT({ Ints a; a.setReserve(0x80000000u); }, ::testing::KilledBySignal(SIGTRAP), kMessage);
  EXPECT_EXIT({ Chars a; a[0xFFFFFFFFu] = 1; }, ::testing::KilledBySignal(SIGTRAP), kMessage);
  const char run[16] = {};
  EXPECT_EXIT(
      {
        Chars a;
        a.setSize(16);
        a.append(run, 0xFFFFFFF8u);  // 16 + n does not fit 32 bits
      },
      ::testing::KilledBySignal(SIGTRAP), kMessage);
}

#if KESH_DEBUG
TEST_F(ExtensibleTest, IndexPreconditionsAreAsserted) {
  const char* const kMessage = "assert failed : .*Extensible.h, line [0-9]+ : index >= 0 && index < _used";
  Extensible<int, 4> array;
  array.setSize(3);
  const Extensible<int, 4>& constant = array;
  EXPECT_EXIT(constant[3], ::testing::KilledBySignal(SIGTRAP), kMessage);
  EXPECT_EXIT(array.getPtr(3), ::testing::KilledBySignal(SIGTRAP), kMessage);
  EXPECT_EXIT(constant.getPtr(4), ::testing::KilledBySignal(SIGTRAP), kMessage);
}
#endif

}  // namespace
