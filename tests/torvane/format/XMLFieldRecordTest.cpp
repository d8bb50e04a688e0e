// XMLFieldRecordTest.cpp - the record of one field element: what a node's text is (kept in place,
// or everything below it in document order), the attribute each tag keeps, white space outside
// values dropped, the value cursor taking "p" children in turn, and a record started again.
#include "format/XMLFieldRecord.h"

#include <gtest/gtest.h>

#include <cstring>

using torvane::XMLFieldRecord;

namespace {

void text(XMLFieldRecord& record, const char* value) {
  EXPECT_TRUE(record.characters(value, strlen(value)));
}

// <field> <p>1</p> <p>a<x>b<y>c</y></x>d</p> <array size="2"> <p>e</p> <link id="7"/> </array>
// <p>f</p><p>g</p> </field>, the texts of the second value in pieces.
void build(XMLFieldRecord& record) {
  record.reset();
  text(record, "\n  ");
  record.startElement(XMLFieldRecord::kTAG_P, nullptr);
  text(record, "1");
  record.endElement();
  text(record, "\n  ");
  record.startElement(XMLFieldRecord::kTAG_P, nullptr);
  text(record, "a");
  record.startElement(XMLFieldRecord::kTAG_OTHER, nullptr);
  text(record, "b");
  record.startElement(XMLFieldRecord::kTAG_OTHER, nullptr);
  text(record, "c");
  record.endElement();
  record.endElement();
  text(record, "d");
  record.endElement();
  record.startElement(XMLFieldRecord::kTAG_ARRAY, "2");
  text(record, " ");
  record.startElement(XMLFieldRecord::kTAG_P, nullptr);
  text(record, "e");
  record.endElement();
  record.startElement(XMLFieldRecord::kTAG_LINK, "7");
  record.endElement();
  record.endElement();
  record.startElement(XMLFieldRecord::kTAG_P, nullptr);
  text(record, "f");
  text(record, "g");
  record.endElement();
}

TEST(XMLFieldRecordTest, TextsAttributesAndTheValueCursor) {
  XMLFieldRecord record;
  for (int round = 0; round < 2; ++round) {  // the second on a record started again
    SCOPED_TRACE(round);
    build(record);
    // The values below the field, in turn; the array's value is not one of them.
    const char* const expected[] = {"1", "abcd", "fg"};
    record.beginValues(0);
    for (const char* value : expected) {
      ASSERT_TRUE(record.pushLevel());
      ASSERT_TRUE(record.findNextValue());
      EXPECT_STREQ(value, record.textOf(record.getLevelNode()));
      record.popLevel();
    }
    ASSERT_TRUE(record.pushLevel());
    EXPECT_FALSE(record.findNextValue());
    EXPECT_EQ(XMLFieldRecord::kNONE, record.getLevelNode());
    record.popLevel();
    // White space outside values is not kept: the field's text is its values' texts joined.
    EXPECT_STREQ("1abcdefg", record.textOf(0));
    const unsigned int array = record.firstChild(0, XMLFieldRecord::kTAG_ARRAY);
    ASSERT_NE(XMLFieldRecord::kNONE, array);
    EXPECT_STREQ("2", record.attributeOf(array));
    EXPECT_EQ(1u, record.countChildren(array, XMLFieldRecord::kTAG_P));
    EXPECT_EQ(3u, record.countChildren(0, XMLFieldRecord::kTAG_P));
    EXPECT_EQ(XMLFieldRecord::kNONE, record.firstChild(0, XMLFieldRecord::kTAG_LINK));
    const unsigned int link = record.firstBelow(0, XMLFieldRecord::kTAG_LINK);
    ASSERT_NE(XMLFieldRecord::kNONE, link);
    EXPECT_STREQ("7", record.attributeOf(link));
    EXPECT_EQ(nullptr, record.attributeOf(record.firstChild(0, XMLFieldRecord::kTAG_P)));
  }
}

// The stack of value levels is bounded: the sixteenth level is refused.
TEST(XMLFieldRecordTest, ValueLevelsAreBounded) {
  XMLFieldRecord record;
  record.beginValues(0);
  for (int i = 1; i < XMLFieldRecord::kN_STACK; ++i) EXPECT_TRUE(record.pushLevel());
  EXPECT_FALSE(record.pushLevel());
  EXPECT_EQ(XMLFieldRecord::kN_STACK - 1, record.getLevel());
}

}  // namespace
