/*
 * Tests predicates on two levels. The first test applies them to a bare selector and compares the
 * SQL text and the bound arguments, with no database involved. The others run queries on a fixture
 * with five tags and check which rows come back, in which order and how often. They also cover the
 * two SQL forms of an edge predicate, link and row counts around writes and transactions, and
 * ordering by an unknown column.
 */
#include <set>

#include "store_fixture.hpp"

namespace vistrelle::store::testing {
namespace {

// One expected translation: the condition's text with its placeholders, and the arguments in the
// order of those placeholders.
struct SqlCase {
  const char* name;
  predicate::Apply apply;
  std::string sql;
  std::vector<sql::Value> args;
};

TEST(PredicateSql, eachPredicateAddsItsConditionWithBoundArguments) {
  // In the escaped case the wildcard characters and the backslash in the search text each get a
  // backslash in front, and the escape character is itself bound as a second argument. Plain text
  // such as "ab" needs no ESCAPE part.
  const std::vector<SqlCase> cases = {
      {"eq", tag::TagIDEQ("x").apply, "`tags`.`tag_id` = ?", {std::string("x")}},
      {"in",
       tag::TagIDIn({"a", "b"}).apply,
       "`tags`.`tag_id` IN (?, ?)",
       {std::string("a"), std::string("b")}},
      {"in empty", tag::TagIDIn({}).apply, "FALSE", {}},
      {"not in empty", tag::Not(tag::TagIDIn({})).apply, "NOT ((FALSE))", {}},
      {"contains",
       tag::OfficialNameContains("ab").apply,
       "`tags`.`official_name` LIKE ?",
       {std::string("%ab%")}},
      {"contains escaped",
       tag::OfficialNameContains("5%_\\").apply,
       "`tags`.`official_name` LIKE ? ESCAPE ?",
       {std::string("%5\\%\\_\\\\%"), std::string("\\")}},
      {"or",
       tag::Or(tag::TagIDEQ("a"), tag::TagIDEQ("b")).apply,
       "((`tags`.`tag_id` = ?) OR (`tags`.`tag_id` = ?))",
       {std::string("a"), std::string("b")}},
      {"has aliases with",
       tag::HasAliasesWith(tagalias::AliasEQ("z")).apply,
       "EXISTS (SELECT `tag_alias`.`tag_aliases` FROM `tag_alias` WHERE `tags`.`id` = "
       "`tag_alias`.`tag_aliases` AND `tag_alias`.`alias` = ?)",
       {std::string("z")}},
      {"has children with (same table gets an alias)",
       tag::HasChildrenWith(tag::TagIDEQ("c")).apply,
       "EXISTS (SELECT `tags_edge`.`tag_children` FROM `tags` AS `tags_edge` WHERE `tags`.`id` = "
       "`tags_edge`.`tag_children` AND `tags_edge`.`tag_id` = ?)",
       {std::string("c")}},
  };
  for (const auto& c : cases) {
    // Applying a predicate adds to the selector, so each case starts with a fresh one.
    sql::Selector s("tags");
    c.apply(s);
    sql::Expr w = s.WhereClause();
    EXPECT_EQ(w.text, c.sql) << c.name;
    // The values are compared apart from the text, which shows that they are bound and not written
    // into the SQL.
    EXPECT_EQ(w.args, c.args) << c.name;
  }
  // Tags are linked through a join table, so this edge becomes an IN over a join, where the alias
  // and child edges above use EXISTS.
  sql::Selector s("illusts");
  illust::HasTagsWith(tag::TagIDEQ("t")).apply(s);
  EXPECT_EQ(s.WhereClause().text,
            "`illusts`.`id` IN (SELECT `illust_tags`.`illust_id` FROM `illust_tags` JOIN `tags` ON "
            "`illust_tags`.`tag_id` = `tags`.`id` WHERE `tags`.`tag_id` = ?)");
}

class PredicateTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the helpers below need its client.
    StoreTest::SetUp();
    // The names hold a percent sign, an underscore and non-ASCII letters, so that literal matching
    // and case folding can be told apart.
    for (auto [id, name] :
         std::vector<std::pair<std::string, std::string>>{{"t1", "Blue Sky"},
                                                          {"t2", "100% Cotton"},
                                                          {"t3", "snake_case"},
                                                          {"t4", "Ünïcode Éclair"},
                                                          {"t5", "plain"}}) {
      NewTag(id, name);
    }
    // Both aliases contain "blue", as does the name of t1, so a query that joined the aliases
    // could return that tag more than once.
    auto a = NewAlias("sky blue");
    auto b = NewAlias("azure blue");
    ASSERT_TRUE(
        client().Tag.Update().Where(tag::TagIDEQ("t1")).AddAliasIDs({a->ID, b->ID}).Save(Ctx()));
  }
  std::set<std::string> TagIDs(tag::Predicate p) {
    std::set<std::string> out;
    for (const auto& t : client().Tag.Query().Where(std::move(p)).AllX(Ctx())) {
      // A set would hide a row returned twice, so the result of the insert is checked.
      EXPECT_TRUE(out.insert(t->TagID).second) << "returned twice: " << t->TagID;
    }
    return out;
  }
};

TEST_F(PredicateTest, selectsWhatTheConditionSays) {
  using S = std::set<std::string>;
  // An empty id list matches nothing, and its negation matches all five tags.
  const std::vector<std::pair<tag::Predicate, S>> cases = {
      {tag::TagIDIn({}), S{}},
      {tag::Not(tag::TagIDIn({})), S{"t1", "t2", "t3", "t4", "t5"}},
      {tag::Not(tag::TagIDIn({"t1", "t2"})), S{"t3", "t4", "t5"}},
      {tag::OfficialNameContains("blue"), S{"t1"}},  // ASCII letters fold
      {tag::OfficialNameContains("%"), S{"t2"}},     // matched literally
      {tag::OfficialNameContains("e_c"), S{"t3"}},   // "_" is not a wildcard
      {tag::OfficialNameContains("_"), S{"t3"}},
      {tag::OfficialNameContains("ünïcode"), S{}},  // no folding beyond ASCII
      {tag::OfficialNameContains("Ünïcode"), S{"t4"}},
      {tag::Or(tag::OfficialNameContains("blue"),
               tag::HasAliasesWith(tagalias::AliasContains("blue"))),
       S{"t1"}},  // the name and both aliases match: once
      {tag::HasAliasesWith(tagalias::AliasContains("azure")), S{"t1"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(TagIDs(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST_F(PredicateTest, hasTagsWithFindsEachLinkedIllustrationOnce) {
  auto t1 = client().Tag.Query().Where(tag::TagIDEQ("t1")).OnlyX(Ctx());
  auto t2 = client().Tag.Query().Where(tag::TagIDEQ("t2")).OnlyX(Ctx());
  NewIllust("both", {t1->ID, t2->ID});
  NewIllust("one", {t1->ID});
  NewIllust("other", {t2->ID});
  auto found = client()
                   .Illust.Query()
                   .Where(illust::HasTagsWith(tag::TagIDEQ("t1")))
                   .Order(Desc("created_at"))
                   .AllX(Ctx());
  // "both" also carries t2 but appears once. The newest comes first, so "one" is ahead of it.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->IllustID, "one");
  EXPECT_EQ(found[1]->IllustID, "both");
}

// The EXISTS form of an edge predicate selects exactly the rows of the IN form, in the same order,
// whatever the neighbours' condition matches: one tag, several, none, or any neighbour at all.
TEST_F(PredicateTest, existsFormOfAnEdgePredicateSelectsTheSameRows) {
  std::vector<int64_t> keys;
  // In id order, which is creation order here: keys[0] is t1 and keys[1] is t2.
  for (const auto& t : client().Tag.Query().Order(Asc("id")).AllX(Ctx())) keys.push_back(t->ID);
  NewIllust("both", {keys[0], keys[1]});
  NewIllust("first", {keys[0]});
  NewIllust("second", {keys[1]});
  // Has no tags, so no tag predicate may select it; the book below does contain it.
  NewIllust("none");
  auto book = client().Book.Create().SetBookID("b").SetCreatedAt(Time::Now()).SetBookName("B");
  book.AddIllustIDs(
      client().Illust.Query().Where(illust::IllustIDIn({"both", "none"})).IDsX(Ctx()));
  book.SaveX(Ctx());
  // The id settles the order when two creation times are equal, so the lists can be compared
  // exactly.
  auto ids = [&](illust::Predicate p) {
    std::vector<std::string> out;
    for (const auto& i :
         client().Illust.Query().Where(std::move(p)).Order(Desc("created_at", "id")).AllX(Ctx())) {
      out.push_back(i->IllustID);
    }
    return out;
  };
  using V = std::vector<std::string>;
  // Each case holds the IN form, the EXISTS form and the expected ids, newest first.
  // HasTagsWithExists without a condition stands beside HasTags.
  const std::vector<std::tuple<illust::Predicate, illust::Predicate, V>> cases = {
      {illust::HasTagsWith(tag::TagIDEQ("t1")), illust::HasTagsWithExists(tag::TagIDEQ("t1")),
       V{"first", "both"}},
      {illust::HasTagsWith(tag::TagIDIn({"t1", "t2"})),
       illust::HasTagsWithExists(tag::TagIDIn({"t1", "t2"})), V{"second", "first", "both"}},
      {illust::HasTagsWith(tag::TagIDEQ("t5")), illust::HasTagsWithExists(tag::TagIDEQ("t5")), V{}},
      {illust::HasTagsWith(tag::TagIDEQ("unknown")),
       illust::HasTagsWithExists(tag::TagIDEQ("unknown")), V{}},
      {illust::HasTags(), illust::HasTagsWithExists(), V{"second", "first", "both"}},
      {illust::HasBooksWith(book::BookIDEQ("b")), illust::HasBooksWithExists(book::BookIDEQ("b")),
       V{"none", "both"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [in, exists, expected] = cases[i];
    // Both forms are held against the written-out list, not just against each other, so a mistake
    // they share would still show.
    EXPECT_EQ(ids(in), expected);
    EXPECT_EQ(ids(exists), expected);
  }
}

// Counts are answered from memory between writes: every committed write, by any builder, makes
// the next count read the database again; a transaction counts its own writes.
TEST_F(PredicateTest, countsFollowEveryCommittedWrite) {
  auto t1 = client().Tag.Query().Where(tag::TagIDEQ("t1")).OnlyX(Ctx());
  // Counts the illustration links of t1, while the next helper counts all illustrations. Both go
  // through the outer client, not the transaction.
  auto links = [&] {
    return client().Tag.Query().Where(tag::TagIDEQ("t1")).CountLinks("illusts", Ctx());
  };
  auto all = [&] { return client().Illust.Query().Count(Ctx()); };
  EXPECT_EQ(all(), 0);
  EXPECT_EQ(links(), 0);
  NewIllust("a", {t1->ID});
  EXPECT_EQ(all(), 1);
  EXPECT_EQ(links(), 1);
  EXPECT_EQ(all(), 1);  // from memory, the same
  {
    auto tx = client().Tx(Ctx());
    ASSERT_TRUE(tx);
    (*tx)
        ->Illust.Create()
        .SetIllustID("b")
        .SetCreatedAt(Time::Now())
        .SetSha1Hash("b")
        .SetOriginalURL("")
        .AddTagIDs({t1->ID})
        .SaveX(Ctx());
    // The transaction sees the committed row and its own new one.
    EXPECT_EQ((*tx)->Illust.Query().Count(Ctx()), 2);
    EXPECT_EQ(all(), 1);  // not committed yet
    ASSERT_TRUE((*tx)->Rollback());
  }
  // The rollback drops the second illustration, so the count stays at 1.
  EXPECT_EQ(all(), 1);
  // Removes links but no illustrations, so the link count has to notice a write that leaves the
  // row count unchanged.
  client().Illust.Update().Where(illust::IllustIDEQ("a")).ClearTags().SaveX(Ctx());
  EXPECT_EQ(links(), 0);
  client().Illust.Delete().Where(illust::IllustIDEQ("a")).ExecX(Ctx());
  EXPECT_EQ(all(), 0);
  // A limit applies to the counted rows' links, and an edge without a join table is refused.
  NewIllust("c", {t1->ID});
  // Tag t2 matches too but has no links, so the sum is 1.
  EXPECT_EQ(client().Tag.Query().Where(tag::TagIDIn({"t1", "t2"})).CountLinks("illusts", Ctx()), 1);
  EXPECT_EQ(all(), 1);
  // Aliases point to their tag through a column of their own table, so there are no join rows to
  // count.
  EXPECT_FALSE(client().Tag.Query().CountLinks("aliases", Ctx()));
}

TEST_F(PredicateTest, descOfAnUnknownColumnFailsTheQueryNamingIt) {
  // Order itself reports nothing; the error comes out when the query runs.
  auto r = client().Tag.Query().Order(Desc("alias")).All(Ctx());
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsValidationError(r.error()));
  EXPECT_EQ(Find(r.error(), ErrorKind::Validation)->Name(), "alias");
  EXPECT_EQ(r.error().Message(), "store: unknown column \"alias\" for table \"tags\"");
  // The hidden foreign key is a column of the table.
  EXPECT_TRUE(client().Tag.Query().Order(Desc("tag_children")).All(Ctx()));
}

}  // namespace
}  // namespace vistrelle::store::testing
