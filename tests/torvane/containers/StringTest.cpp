// StringTest.cpp - text semantics, storage and byte order of String.
#include <torvane/String.h>

#include <gtest/gtest.h>

#include <string>

using torvane::String;

namespace {

// Fails a test that leaves tracked blocks behind (the count is 0 in builds without tracker).
class StringTest : public ::testing::Test {
 protected:
  void SetUp() override { _nBlocks = kesh::Platform::getAllocCount(); }
  void TearDown() override { EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks leaked"; }
  unsigned int _nBlocks = 0;
};

// The empty text has no storage and hands out the shared NUL, never null.
TEST_F(StringTest, EmptyTextHasNoStorage) {
  const unsigned int blocks = kesh::Platform::getAllocCount();
  String fromNull(nullptr);
  String fromEmpty("");
  String byDefault;
  for (const String* s : {&fromNull, &fromEmpty, &byDefault}) {
    EXPECT_EQ(0u, s->getLength());
    EXPECT_TRUE(s->isTruncated());
    EXPECT_EQ(0u, s->getSize());
    EXPECT_EQ(0u, s->getReserve());
    EXPECT_EQ(String::_ZLSL, s->get());
    EXPECT_EQ(0, (*s)[5]);
  }
  EXPECT_EQ(blocks, kesh::Platform::getAllocCount());
  String text("abc");
  text.set(nullptr);
  EXPECT_TRUE(text.isTruncated());
  EXPECT_EQ(String::_ZLSL, text.get());
}

// A text of length L occupies L + 1 characters, with the array's growth from a reserve of 4.
TEST_F(StringTest, StorageHoldsTextAndTerminator) {
  String text;
  text.set("abc");
  EXPECT_EQ(4u, text.getSize());
  EXPECT_EQ(4u, text.getReserve());
  text += String("d");
  EXPECT_STREQ("abcd", text.get());
  EXPECT_EQ(5u, text.getSize());
  EXPECT_EQ(8u, text.getReserve());
  text.truncate();
  EXPECT_TRUE(text.isTruncated());
  EXPECT_EQ(String::_ZLSL, text.get());
  EXPECT_EQ(8u, text.getReserve()) << "truncate keeps the storage";
}

TEST_F(StringTest, Concatenation) {
  struct Case {
    const char* left;
    const char* right;
    const char* expected;
  } const cases[] = {
      {"", "abc", "abc"}, {"abc", "", "abc"}, {"", "", ""}, {"abc", "defgh", "abcdefgh"},
  };
  for (const Case& c : cases) {
    String text(c.left);
    text += String(c.right);
    EXPECT_STREQ(c.expected, text.get()) << c.left << " += " << c.right;
    EXPECT_EQ(strlen(c.expected), text.getLength());
  }
  String self("abc");
  self += self;  // grows while reading its own text
  EXPECT_STREQ("abcabc", self.get());
  EXPECT_EQ(6u, self.getLength());
}

TEST_F(StringTest, SetAndCopyOwnTheirText) {
  String original("original");
  String copy(original);
  String assigned("something longer than the original");
  assigned = original;
  original.set("changed");
  EXPECT_STREQ("original", copy.get());
  EXPECT_STREQ("original", assigned.get());
  assigned = String();
  EXPECT_TRUE(assigned.isTruncated());
  // A text taken from the string itself.
  original.set(original.get() + 2);
  EXPECT_STREQ("anged", original.get());
  String moved(std::move(copy));
  EXPECT_STREQ("original", moved.get());
  EXPECT_TRUE(copy.isTruncated());
}

TEST_F(StringTest, Format) {
  String text("old");
  EXPECT_EQ(2, text.format("%d", 42));
  EXPECT_STREQ("42", text.get());
  EXPECT_EQ(3u, text.getSize());
  const char* empty = "";
  EXPECT_EQ(0, text.format(empty));
  EXPECT_TRUE(text.isTruncated());
  // Arguments may be the string's own text.
  text.set("ab");
  EXPECT_EQ(5, text.format("%s-%s", text.get(), text.get()));
  EXPECT_STREQ("ab-ab", text.get());
  // Results longer than the 255 characters of the scratch buffer are kept whole.
  const std::string longText(300, 'x');
  EXPECT_EQ(302, text.format("<%s>", longText.c_str()));
  EXPECT_EQ(302u, text.getLength());
  EXPECT_EQ("<" + longText + ">", text.get());
  for (int width : {255, 256}) {  // the last result that fits the scratch buffer, the first that does not
    EXPECT_EQ(width, text.format("%*s", width, "y"));
    EXPECT_EQ(static_cast<unsigned int>(width), text.getLength());
    EXPECT_EQ('y', text[width - 1]);
    EXPECT_EQ(' ', text[0]);
  }
}

TEST_F(StringTest, Equality) {
  EXPECT_TRUE(String() == String(""));
  EXPECT_TRUE(String("abc") == String("abc"));
  EXPECT_FALSE(String("abc") == String("abd"));
  EXPECT_FALSE(String("abc") == String("ab"));
  EXPECT_FALSE(String("") == String("a"));
}

// Byte order as strcmp gives it: unsigned bytes, upper case before lower case, prefixes first.
TEST_F(StringTest, ByteOrder) {
  struct Case {
    const char* before;
    const char* after;
  } const cases[] = {
      {"B", "a"}, {"a", "ab"}, {"", "a"}, {"abc", "abd"}, {"z", "\xe9"}, {"\x7f", "\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(String(c.before) < String(c.after)) << c.before << " < " << c.after;
    EXPECT_FALSE(String(c.after) < String(c.before)) << c.after << " < " << c.before;
  }
  EXPECT_FALSE(String("same") < String("same"));
}

// Indexing reads the text and its terminator; beyond the text it yields a NUL and never grows
// the string.
TEST_F(StringTest, Indexing) {
  String text("abc");
  EXPECT_EQ('a', text[0]);
  EXPECT_EQ('c', text[2]);
  EXPECT_EQ(0, text[3]);
  EXPECT_EQ(0, text[9]);
  EXPECT_EQ(&String::_ZLSL[0], &text[9]);
  EXPECT_EQ(3u, text.getLength());
  EXPECT_EQ(4u, text.getSize());
}

}  // namespace
