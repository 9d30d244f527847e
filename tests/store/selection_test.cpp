/*
 * Checks reads that ask for chosen columns, groups or aggregates instead of whole records. The
 * fixture saves three tags, and the tests select from them and take the result through Scan,
 * through the typed readers such as Ints and StringX, or row by row through Each. Scan fills the
 * structs below by matching column names to the members that Boost.Describe lists. Reads that do
 * not fit, such as an unknown column, a wrong type or too many columns or rows, must come back as
 * errors with fixed messages.
 */
#include <boost/describe.hpp>

#include "store_fixture.hpp"

namespace vistrelle::store::testing {

// Records of the caller's shape, described once; members are named after the columns.
struct TypeCount {
  std::string tag_type;
  int64_t count = 0;
};
// Scan finds members through this list. The macro must stand in the same namespace as the struct,
// and a new member has to be added to it as well.
BOOST_DESCRIBE_STRUCT(TypeCount, (), (tag_type, count))

struct NameAndTime {
  std::string official_name;
  Time created_at;
  // Optional because the column is NULL for a tag without a parent.
  std::optional<int64_t> tag_children;
};
BOOST_DESCRIBE_STRUCT(NameAndTime, (), (official_name, created_at, tag_children))

struct TagLinks {
  std::string tag_id;
  // Named after the column that tag::IllustCount() produces.
  int64_t illusts = 0;
};
BOOST_DESCRIBE_STRUCT(TagLinks, (), (tag_id, illusts))

struct Spread {
  int64_t Count = 0;  // matched ignoring letter case
  std::string min;
  std::string max;
  int64_t sum = 0;
  double mean = 0;
};
BOOST_DESCRIBE_STRUCT(Spread, (), (Count, min, max, sum, mean))

namespace {

class SelectionTest : public StoreTest {
 protected:
  // The base SetUp comes first because it provides the client. The tags get ids 1, 2 and 3: a and
  // b keep the type work, b is a child of a, and c becomes author. The counts and sums in the
  // tests rest on exactly these rows.
  void SetUp() override {
    StoreTest::SetUp();
    a_ = NewTag("a", "Alpha");
    NewTag("b", "Beta", a_->ID);
    NewTag("c", "Gamma");
    ASSERT_TRUE(client().Tag.Update().Where(tag::TagIDEQ("c")).SetTagType("author").Save(Ctx()));
  }
  std::shared_ptr<Tag> a_;
};

TEST_F(SelectionTest, aggregatesAndGroupings) {
  std::vector<Spread> spread;
  ASSERT_TRUE(
      client()
          .Tag.Query()
          .Aggregate(Count(), Min("official_name"), Max("official_name"), Sum("id"), Mean("id"))
          .Scan(Ctx(), spread));
  // Aggregates without a grouping give one row for the whole table. The ids 1, 2 and 3 make the
  // sum 6 and the mean 2.0.
  ASSERT_EQ(spread.size(), 1u);
  EXPECT_EQ(spread[0].Count, 3);
  EXPECT_EQ(spread[0].min, "Alpha");
  EXPECT_EQ(spread[0].max, "Gamma");
  EXPECT_EQ(spread[0].sum, 6);
  EXPECT_DOUBLE_EQ(spread[0].mean, 2.0);

  // Predicates narrow the aggregated rows; a single aggregate reads as one value.
  EXPECT_EQ(client().Tag.Query().Where(tag::TagTypeEQ("work")).Aggregate(Count()).IntX(Ctx()), 2);
  EXPECT_DOUBLE_EQ(client().Tag.Query().Aggregate(Mean("id")).Float64X(Ctx()), 2.0);

  // The order set on the query before GroupBy still applies to the groups, which is why author,
  // with c alone, comes before work, with a and b.
  std::vector<TypeCount> groups;
  ASSERT_TRUE(client()
                  .Tag.Query()
                  .Order(Asc("tag_type"))
                  .GroupBy("tag_type")
                  .Aggregate(Count())
                  .Scan(Ctx(), groups));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].tag_type, "author");
  EXPECT_EQ(groups[0].count, 1);
  EXPECT_EQ(groups[1].tag_type, "work");
  EXPECT_EQ(groups[1].count, 2);
  // Grouping without an aggregate gives each distinct value once.
  EXPECT_EQ(client().Tag.Query().Order(Asc("tag_type")).GroupBy("tag_type").StringsX(Ctx()),
            (std::vector<std::string>{"author", "work"}));

  // The alias column belongs to tag_alias and not to tags, so it is refused as a validation error
  // that carries the field's name.
  auto unknown = client().Tag.Query().Aggregate(Max("alias")).Int(Ctx());
  ASSERT_FALSE(unknown);
  ASSERT_TRUE(IsValidationError(unknown.error()));
  EXPECT_EQ(Find(unknown.error(), ErrorKind::Validation)->Name(), "alias");
  auto grouped = client().Tag.Query().GroupBy("alias").Aggregate(Count()).Ints(Ctx());
  ASSERT_FALSE(grouped);
  EXPECT_EQ(grouped.error().Message(), "store: invalid field \"alias\" for query");
}

// Each tag's own links, counted beside its columns in one statement; a tag without links counts 0
// (its child's links are not its own), and the count on another entity's statement is refused.
TEST_F(SelectionTest, linkCountsEachRowsOwnLinks) {
  auto b = client().Tag.Query().Where(tag::TagIDEQ("b")).OnlyX(Ctx());
  // Illust one is linked to a and b, and two to b alone, so the counts are 1 for a, 2 for b and 0
  // for c. As b is a child of a, counting its links for the parent too would raise the 1.
  NewIllust("one", {a_->ID, b->ID});
  NewIllust("two", {b->ID});
  std::vector<TagLinks> rows;
  ASSERT_TRUE(client()
                  .Tag.Query()
                  .Where(tag::TagIDIn({"a", "b", "c"}))
                  .Order(Asc("tag_id"))
                  .Select("tag_id")
                  .Aggregate(tag::IllustCount())
                  .Scan(Ctx(), rows));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].tag_id, "a");
  EXPECT_EQ(rows[0].illusts, 1);
  EXPECT_EQ(rows[1].tag_id, "b");
  EXPECT_EQ(rows[1].illusts, 2);
  EXPECT_EQ(rows[2].tag_id, "c");
  EXPECT_EQ(rows[2].illusts, 0);

  // The count is tied to the tags table and has no meaning in a query over illusts.
  auto wrong = client().Illust.Query().Aggregate(tag::IllustCount()).Ints(Ctx());
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(IsValidationError(wrong.error()));
}

TEST_F(SelectionTest, scanFillsDescribedRecordsByColumnName) {
  std::vector<NameAndTime> rows;
  ASSERT_TRUE(client()
                  .Tag.Query()
                  .Select("official_name", "created_at", "tag_children")
                  .Order(Asc("id"))
                  .Scan(Ctx(), rows));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].official_name, "Alpha");
  EXPECT_TRUE(rows[0].created_at.Equal(a_->CreatedAt));
  EXPECT_FALSE(rows[0].tag_children);
  // Compares the optional with a plain id, which fails if the optional is empty.
  EXPECT_EQ(rows[1].tag_children, a_->ID);

  // Plain values take the only column.
  std::vector<std::string> ids;
  ASSERT_TRUE(client().Tag.Query().Select("tag_id").Order(Desc("tag_id")).Scan(Ctx(), ids));
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a"}));

  // A column without its member, and two columns for a plain value, are refused.
  std::vector<TypeCount> wrong;
  // The column tag_type has a member in TypeCount but official_name has none, and Scan reports
  // that instead of dropping the column.
  auto missing = client().Tag.Query().Select("tag_type", "official_name").Scan(Ctx(), wrong);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "store: missing struct field for column: official_name");
  // Grouping plus a count gives two columns, while a string takes one, hence 1 != 2.
  auto two = client().Tag.Query().GroupBy("tag_type").Aggregate(Count()).Scan(Ctx(), ids);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Message(), "mismatch number of scan values: 1 != 2");
  std::vector<int64_t> numbers;
  auto text = client().Tag.Query().Select("official_name").Scan(Ctx(), numbers);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "unexpected type string for field official_name");
}

TEST_F(SelectionTest, aSelectionIsAlsoItsQuery) {
  auto names = client().Tag.Query().Select("official_name");
  // The calls change names itself and not a copy. Alpha and Beta match the type, and descending
  // order with a limit of 1 leaves Beta; the reads below still run with this filter and limit.
  EXPECT_EQ(
      names.Where(tag::TagTypeEQ("work")).Order(Desc("official_name")).Limit(1).StringsX(Ctx()),
      (std::vector<std::string>{"Beta"}));
  // The builder operations kept the selection: its records carry only the selected field.
  auto records = names.AllX(Ctx());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->OfficialName, "Beta");
  // A field that was not selected keeps its default value, so an empty string here does not mean
  // that the stored one is empty.
  EXPECT_EQ(records[0]->TagID, "");
  EXPECT_EQ(names.CountX(Ctx()), 2);  // Count ignores the limit
  EXPECT_EQ(client().Tag.Query().Select("tag_type").Unique(true).StringsX(Ctx()).size(), 2u);
}

TEST_F(SelectionTest, singleAndListReadsOfEveryType) {
  // Each lambda builds a fresh query, so one read cannot carry its settings into the next.
  auto ids = [this] { return client().Tag.Query().Select("id").Order(Asc("id")); };
  auto one = [this] { return client().Tag.Query().Where(tag::TagIDEQ("a")).Select("id"); };
  auto none = [this] { return client().Tag.Query().Where(tag::TagIDEQ("none")).Select("id"); };
  auto two = [this] { return client().Tag.Query().Select("id", "tag_id"); };
  EXPECT_EQ(ids().Float64sX(Ctx()), (std::vector<double>{1, 2, 3}));
  // Numbers read as bools are true when they are not zero.
  EXPECT_EQ(ids().BoolsX(Ctx()), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(ids().IntsX(Ctx()), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(one().Float64X(Ctx()), 1.0);
  EXPECT_TRUE(one().BoolX(Ctx()));
  EXPECT_EQ(one().StringX(Ctx()), "1");

  struct Case {
    std::string got;
    std::string expected;
  };
  auto message = [](const auto& r) { return r ? std::string("no error") : r.error().Message(); };
  // The single readers name the list form in their messages, so Float64 complains about Float64s.
  // Too many columns, too many rows and no row at all are three different errors.
  const std::vector<Case> cases = {
      {message(two().Float64s(Ctx())),
       "store: Float64s is not achievable when selecting more than 1 field"},
      {message(two().Bools(Ctx())),
       "store: Bools is not achievable when selecting more than 1 field"},
      {message(ids().Float64(Ctx())), "store: Float64s returned 3 results when one was expected"},
      {message(ids().Bool(Ctx())), "store: Bools returned 3 results when one was expected"},
      {message(none().Float64(Ctx())), "store: tag not found"},
      {message(none().Bool(Ctx())), "store: tag not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  // The X forms throw the same failures instead of returning them.
  EXPECT_THROW(two().Float64sX(Ctx()), Exception);
  EXPECT_THROW(none().BoolX(Ctx()), Exception);
}

// Each hands the rows over while they are current, columns in selection order and aggregates
// last; an error from the caller stops the read and is the read's error; behind an interceptor the
// rows are the ones it answered, read the same way.
TEST_F(SelectionTest, eachHandsOverTheRowsAsTheyAreRead) {
  // "text|number|NULL" per column, read as a caller of Each reads them.
  auto lines = [this](auto&& selection) {
    std::vector<std::string> out;
    auto r = selection.Each(Ctx(), [&](const Row& row) -> Result<void> {
      std::string line;
      for (int i = 0; i < row.Count(); ++i) {
        if (i > 0) line += " ";
        // Null is tested first so that a missing value is not read as a number or text. An integer
        // is read both ways, so id 2 gives "2#2" and shows that number and text agree.
        line += row.Type(i) == ColumnType::Null ? "NULL"
                : row.Type(i) == ColumnType::Integer
                    ? std::to_string(row.Int(i)) + "#" + std::string(row.Text(i))
                    : std::string(row.Text(i));
      }
      // The line owns copies of the texts, because a row is valid only during its call.
      out.push_back(line);
      return {};
    });
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    return out;
  };
  EXPECT_EQ(
      lines(client().Tag.Query().Order(Asc("id")).Select("official_name", "id", "tag_children")),
      (std::vector<std::string>{"Alpha 1#1 NULL", "Beta 2#2 1#1", "Gamma 3#3 NULL"}));
  EXPECT_EQ(
      lines(client().Tag.Query().Order(Asc("tag_type")).GroupBy("tag_type").Aggregate(Count())),
      (std::vector<std::string>{"author 1#1", "work 2#2"}));

  int calls = 0;
  auto stopped = client().Tag.Query().Select("tag_id").Each(Ctx(), [&](const Row&) -> Result<void> {
    ++calls;
    return std::unexpected(Error::Plain("enough"));
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Message(), "enough");
  // Three rows match, so a single call shows that the error ended the read at once.
  EXPECT_EQ(calls, 1);

  // Stays installed on the client, so it is added last, after the reads that expect the stored
  // rows alone.
  client().Tag.Intercept(
      {Interceptor{[](Querier next) {
                     return [next](const app::Context& c, QueryNode& q) -> Result<std::any> {
                       auto read = next(c, q);
                       if (!read) return read;
                       // any_cast throws std::bad_any_cast if the answer holds another type, so
                       // this interceptor suits only reads that answer with ScanRows.
                       auto rows = std::any_cast<ScanRows>(*read);
                       // The values follow the order of the selection: name, id, parent. monostate
                       // stands for NULL, so Each shows the row as "Delta 4#4 NULL" although it is
                       // not in the database.
                       rows.rows.push_back({std::string("Delta"), int64_t{4}, std::monostate{}});
                       return std::any(std::move(rows));
                     };
                   },
                   {}}});
  EXPECT_EQ(
      lines(client().Tag.Query().Order(Asc("id")).Select("official_name", "id", "tag_children")),
      (std::vector<std::string>{"Alpha 1#1 NULL", "Beta 2#2 1#1", "Gamma 3#3 NULL",
                                "Delta 4#4 NULL"}));
}

}  // namespace
}  // namespace vistrelle::store::testing
