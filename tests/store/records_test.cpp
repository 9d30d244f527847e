/*
 * Checks the text and JSON forms of stored records and of the times inside them. The TimeText
 * cases need no database: they format fixed instants, parse the text back and compare offset, zone
 * and instant. The RecordTest cases save rows through the fixture's client, read them back with or
 * without their edges, and compare the resulting strings, errors and edge answers. Expected dates
 * rest on the fixture's clock, which starts at 2024-05-01 12:00:00 +0900 in each test.
 */
#include "store_fixture.hpp"

namespace vistrelle::store::testing {
namespace {

TEST(TimeText, driverFormRfc3339AndTextForms) {
  struct Case {
    Time t;
    std::string driver, rfc3339, ansic;
  };
  // 1714532400 is 2024-05-01 03:00:00 UTC, so nine hours east gives 12:00. With the offset -5 *
  // 3600 - 1800 = -19800 seconds, the same instant falls at 21:30 on the day before, which changes
  // the weekday too. Fractions lose their trailing zeros (500000000 ns prints as .5), and the
  // ANSIC form drops both fraction and zone. A default Time is the first second of year 1 in UTC.
  const std::vector<Case> cases = {
      {Time::FromUnix(1714532400, 0, 9 * 3600, "JST"), "2024-05-01 12:00:00 +0900 JST",
       "2024-05-01T12:00:00+09:00", "Wed May  1 12:00:00 2024"},
      {Time::FromUnix(1714532400, 500000000, 9 * 3600, "JST"), "2024-05-01 12:00:00.5 +0900 JST",
       "2024-05-01T12:00:00.5+09:00", "Wed May  1 12:00:00 2024"},
      {Time::FromUnix(1714532400, 123400000, 0, "UTC"), "2024-05-01 03:00:00.1234 +0000 UTC",
       "2024-05-01T03:00:00.1234Z", "Wed May  1 03:00:00 2024"},
      {Time::FromUnix(1714532400, 1, -5 * 3600 - 1800, "X"),
       "2024-04-30 21:30:00.000000001 -0530 X", "2024-04-30T21:30:00.000000001-05:30",
       "Tue Apr 30 21:30:00 2024"},
      {Time(), "0001-01-01 00:00:00 +0000 UTC", "0001-01-01T00:00:00Z", "Mon Jan  1 00:00:00 0001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDriverTime(c.t), c.driver);
    EXPECT_EQ(FormatRFC3339(c.t), c.rfc3339);
    EXPECT_EQ(FormatANSIC(c.t), c.ansic);
    auto back = ParseDriverTime(c.driver);
    // Stops here on a failed parse, since the next line dereferences the result.
    ASSERT_TRUE(back) << c.driver;
    EXPECT_EQ(*back, c.t) << c.driver;
  }
}

TEST(TimeText, clockReadingsCarryTheMonotonicSuffixWhichReadingIgnores) {
  Time now = Time::Now();
  std::string text = FormatDriverTime(now);
  EXPECT_NE(text.find(" m=+"), std::string::npos) << text;
  auto back = ParseDriverTime(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Equal(now));
  EXPECT_FALSE(back->HasMonotonic());
  // A text with an offset but no zone name gets the offset, written without its colon, as its
  // zone.
  EXPECT_EQ(*ParseDriverTime("2024-05-01 12:00:00.25+09:00"),
            Time::FromUnix(1714532400, 250000000, 9 * 3600, "+0900"));
  EXPECT_FALSE(ParseDriverTime("yesterday"));
}

TEST(TimeText, readingNamesTheZoneByItsTextElseByItsOffset) {
  struct Case {
    std::string text;
    int32_t offset;
    std::string zone;
  };
  // An offset of zero without a name reads as "UTC", not "+0000", and so does a text with no
  // offset at all. A name that is written wins even at offset zero, as with GMT.
  const std::vector<Case> cases = {
      {"2024-05-01 12:00:00 +0900 JST", 9 * 3600, "JST"},
      {"2024-05-01 12:00:00 +0000 GMT", 0, "GMT"},
      {"2024-05-01 12:00:00 +0900 ", 9 * 3600, ""},  // a name may be empty
      {"2024-05-01 12:00:00-05:30", -5 * 3600 - 1800, "-0530"},
      {"2024-05-01 12:00:00+00:00", 0, "UTC"},
      {"2024-05-01T12:00:00Z", 0, "UTC"},
      {"2024-05-01 12:00:00", 0, "UTC"},
      {"2024-05-01", 0, "UTC"},
  };
  for (const auto& c : cases) {
    auto t = ParseDriverTime(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->OffsetSeconds(), c.offset) << c.text;
    EXPECT_EQ(t->Zone(), c.zone) << c.text;
  }
  // Refused in turn: an offset of 99 hours, a zone name with no offset before it, a thirteenth
  // month, and a name joined to its offset without a space.
  for (std::string_view bad : {"2024-05-01 12:00:00 +9900 X", "2024-05-01 12:00:00 JST",
                               "2024-13-01 12:00:00", "2024-05-01 12:00:00 +0900JST"}) {
    EXPECT_FALSE(ParseDriverTime(bad)) << bad;
  }
}

// The program's own form is read at fixed places; texts near it must read as the general forms do.
TEST(TimeText, textsCloseToTheWrittenFormReadAsEveryOtherForm) {
  struct Case {
    std::string text;
    Time want;
  };
  // Second 60 is accepted and rolls over: 23:59:60 on 29 February becomes 1 March 00:00:00 +0900.
  // An offset of +2400 puts local noon at 12:00 UTC the day before, hence 1714532400 - 15 * 3600 =
  // 1714478400. A tenth fraction digit is dropped, and text after the zone name becomes part of
  // the name.
  const std::vector<Case> cases = {
      {"2024-05-01 12:00:00 +0900 JST m=+0.5", Time::FromUnix(1714532400, 0, 9 * 3600, "JST")},
      // the clock suffix is no zone name
      {"2024-05-01 12:00:00 +0900 m=+0.5", Time::FromUnix(1714532400, 0, 9 * 3600, "+0900")},
      {"2024-05-01 12:00:00 +0900 JST extra", Time::FromUnix(1714532400, 0, 9 * 3600, "JST extra")},
      {"2024-05-01 12:00:00.1234567891 +0900 J",
       Time::FromUnix(1714532400, 123456789, 9 * 3600, "J")},
      {"2024-02-29 23:59:60 +0900 JST", Time::FromUnix(1709218800, 0, 9 * 3600, "JST")},
      {"2024-05-01 12:00:00 +2400 X", Time::FromUnix(1714478400, 0, 24 * 3600, "X")},
      {"2024-05-01 12:00:00 -0000 X", Time::FromUnix(1714564800, 0, 0, "X")},
      {"2024-05-01 12:00:00 +09:00 JST", Time::FromUnix(1714532400, 0, 9 * 3600, "JST")},
  };
  for (const auto& c : cases) {
    auto t = ParseDriverTime(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(*t, c.want) << c.text;
  }
  // The limits next to the accepted cases: second 60 passes but minute 60 and hour 24 do not, and
  // an offset may have 24 hours but not 60 minutes. 2023 has no 29 February, and a decimal point
  // needs at least one digit after it.
  for (std::string_view bad : {"2023-02-29 12:00:00 +0900 JST", "2024-05-01 24:00:00 +0900 JST",
                               "2024-05-01 12:60:00 +0900 JST", "2024-05-01 12:00:00. +0900 JST",
                               "2024-05-01 12:00:00 +0960 JST", "2024-05-01 12:00:00 +09a0 JST",
                               "2024-05-01 12:00:00 +0900JST", "2024-05-01 12:00:0x +0900 JST"}) {
    EXPECT_FALSE(ParseDriverTime(bad)) << bad;
  }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class RecordTest : public StoreTest {};

TEST_F(RecordTest, textFormWritesFieldsUnquoted) {
  Tag t;
  t.ID = 3;
  t.TagID = "abc";
  t.CreatedAt = Time::FromUnix(1714532400, 0, 9 * 3600, "JST");
  t.TagType = "work";
  t.OfficialName = "Two Words";
  EXPECT_EQ(t.String(),
            "Tag(id=3, tag_id=abc, created_at=Wed May  1 12:00:00 2024, tag_type=work, "
            "official_name=Two Words)");
  TagAlias a;
  a.Alias = "x";
  EXPECT_EQ(a.String(), "TagAlias(id=0, alias=x)");
}

// An unsaved record leaves out its id, and angle brackets are escaped. Among the edges, a loaded
// but empty alias list is [] while one not loaded is null; an empty children list is left out even
// when loaded, and a missing parent is null either way.
TEST_F(RecordTest, jsonFormFollowsTheLoadedEdges) {
  Book unsaved;
  unsaved.BookID = "b";
  unsaved.BookName = "<B>";
  EXPECT_EQ(json::Encode(unsaved),
            "{\"bookID\":\"b\",\"createdAt\":\"0001-01-01T00:00:00Z\",\"bookName\":"
            "\"\\u003cB\\u003e\",\"edges\":{}}");

  auto tag = NewTag("t", "T");
  auto loaded = client().Tag.Query().WithAliases().WithChildren().WithParent().OnlyX(Ctx());
  auto bare = client().Tag.Query().OnlyX(Ctx());
  // The date is exact because this tag is the first record the test makes, so the fixture's
  // counter is still 0.
  std::string head = "{\"id\":" + std::to_string(tag->ID) +
                     ",\"tagID\":\"t\",\"createdAt\":\"2024-05-01T12:00:00+09:00\",\"tagType\":"
                     "\"work\",\"officialName\":\"T\",";
  EXPECT_EQ(json::Encode(*loaded),
            head + "\"edges\":{\"illusts\":null,\"parent\":null,\"aliases\":[]}}");
  EXPECT_EQ(json::Encode(*bare),
            head + "\"edges\":{\"illusts\":null,\"parent\":null,\"aliases\":null}}");
}

// An edge to one record has three answers: not loaded, found, or loaded without a row, which is a
// not-found error naming the target type. An edge to many has no such third case: loaded without
// rows is an empty list, not an error.
TEST_F(RecordTest, orErrAnswersForLoadedNotLoadedAndEmptyEdges) {
  auto parent = NewTag("p", "P");
  NewTag("c", "C", parent->ID);
  auto bare = client().Tag.Query().Where(tag::TagIDEQ("c")).OnlyX(Ctx());
  auto notLoaded = bare->Edges.ParentOrErr();
  ASSERT_FALSE(notLoaded);
  EXPECT_TRUE(IsNotLoaded(notLoaded.error()));
  EXPECT_EQ(notLoaded.error().Message(), "store: parent edge was not loaded");
  EXPECT_EQ(bare->Edges.AliasesOrErr().error().Message(), "store: aliases edge was not loaded");

  auto child =
      client().Tag.Query().Where(tag::TagIDEQ("c")).WithParent().WithAliases().OnlyX(Ctx());
  ASSERT_TRUE(child->Edges.ParentOrErr());
  EXPECT_EQ((*child->Edges.ParentOrErr())->TagID, "p");
  ASSERT_TRUE(child->Edges.AliasesOrErr());
  EXPECT_TRUE(child->Edges.AliasesOrErr()->empty());

  auto top = client().Tag.Query().Where(tag::TagIDEQ("p")).WithParent().OnlyX(Ctx());
  auto none = top->Edges.ParentOrErr();
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsNotFound(none.error()));
  EXPECT_EQ(none.error().Message(), "store: tag not found");
}

TEST_F(RecordTest, extraValuesAndUnwrap) {
  auto t = NewTag("t", "T");
  EXPECT_EQ(t->Value("score").error().Message(), "score value was not selected");
  // This tag was not read through a transaction, so there is nothing to unwrap and the call
  // throws.
  EXPECT_THROW(t->Unwrap(), Exception);
  auto tx = client().Tx(Ctx());
  ASSERT_TRUE(tx);
  auto inTx = (*tx)->Tag.Query().OnlyX(Ctx());
  // Unwrapping comes before the commit, while the record still belongs to an open transaction.
  inTx->Unwrap();
  ASSERT_TRUE((*tx)->Commit());
  // Usable after the transaction ended.
  EXPECT_EQ(inTx->QueryChildren().CountX(Ctx()), 0);
}

}  // namespace
}  // namespace vistrelle::store::testing
