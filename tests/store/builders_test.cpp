/*
 * Runs the store's builders against a SQLite database and checks the outcome twice: in the record
 * or error the builder returns, and in the rows read back with raw SQL through Select. Rows are
 * set up with the fixture's helpers or, for the large tables, with one raw INSERT. The tests cover
 * creating, querying, eager loading, updating, deleting and walking edges, and that a failed write
 * leaves nothing behind. The later tests use 33000 rows to get past SQLite's limit on statement
 * arguments.
 */
#include <fmt/format.h>

#include <mutex>

#include "store/engine.hpp"
#include "store_fixture.hpp"

namespace vistrelle::store::testing {
namespace {

// Adds a statement counter to the store fixture. The counting client opens the same database as
// client(), so it sees rows the helpers wrote, while the helpers' own statements stay out of the
// count.
class BuilderTest : public StoreTest {
 protected:
  // A client on the same database whose every statement is counted.
  std::unique_ptr<Client> CountingClient() {
    auto opened = Open("sqlite3", DataSource(db()));
    EXPECT_TRUE(opened);
    // A copy of the opened client's configuration, so that turning on debug and replacing the log
    // leaves that client's own settings alone.
    Config config = *(*opened)->config();
    config.debug = true;
    // The callback holds the fixture's this pointer, so the counting client must not outlive the
    // fixture. A client kept in a local variable of the test body meets that.
    config.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      statements_.emplace_back(line);
    };
    return std::make_unique<Client>(std::move(config));
  }
  // The total grows over the whole test, so callers take it before and after a query and compare
  // the difference.
  size_t Statements() {
    std::lock_guard lock(mutex_);
    return statements_.size();
  }
  // Guards statements_, which the log callback appends to and Statements() reads.
  std::mutex mutex_;
  std::vector<std::string> statements_;
};

TEST_F(BuilderTest, createChecksRequiredFieldsAndAppliesDefaults) {
  // Each create leaves out exactly one required field, so the error can name just that one.
  auto noTime =
      client().Tag.Create().SetTagID("t").SetTagType("work").SetOfficialName("T").Save(Ctx());
  ASSERT_FALSE(noTime);
  EXPECT_TRUE(IsValidationError(noTime.error()));
  EXPECT_EQ(noTime.error().Message(), "store: missing required field \"Tag.created_at\"");
  auto noType = client()
                    .Tag.Create()
                    .SetTagID("t")
                    .SetCreatedAt(Time::Now())
                    .SetOfficialName("T")
                    .Save(Ctx());
  ASSERT_FALSE(noType);
  EXPECT_EQ(Find(noType.error(), ErrorKind::Validation)->Name(), "tag_type");
  // Neither failed create wrote a row.
  EXPECT_EQ(Select("SELECT count(*) FROM tags"), (Rows{{"0"}}));

  // Taken ahead of the create, so a default time filled in by the builder cannot lie before it.
  Time before = Time::Now();
  auto book = client().Book.Create().SetBookID("b").SetBookName("B").SaveX(Ctx());
  EXPECT_FALSE(book->CreatedAt.Before(before));
  auto stored = Select("SELECT created_at FROM books");
  // The stored text is parsed back and must be the same instant as in the returned record, so no
  // precision may be lost on the way to the database.
  auto parsed = ParseDriverTime(stored.at(0).at(0));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->Equal(book->CreatedAt));
}

TEST_F(BuilderTest, createLinksAliasesAndIllustrationsInOneTransaction) {
  auto a = NewAlias("a"), b = NewAlias("b"), c = NewAlias("c");
  auto t = client()
               .Tag.Create()
               .SetTagID("t")
               .SetCreatedAt(Time::Now())
               .SetTagType("work")
               .SetOfficialName("T")
               .AddAliasIDs({a->ID, b->ID, c->ID})
               .SaveX(Ctx());
  // DISTINCT folds the three alias rows into one value. An alias left unlinked would add a NULL
  // row and fail the comparison.
  EXPECT_EQ(Select("SELECT DISTINCT tag_aliases FROM tag_alias"), (Rows{{std::to_string(t->ID)}}));

  // The same tag added twice links once.
  auto i = client()
               .Illust.Create()
               .SetIllustID("i")
               .SetSha1Hash("h")
               .SetOriginalURL("u")
               .AddTagIDs({t->ID})
               .AddTagIDs({t->ID})
               .SaveX(Ctx());
  // The comparison covers the whole join table, so a second link row would show up here.
  EXPECT_EQ(Select("SELECT illust_id, tag_id FROM illust_tags"),
            (Rows{{std::to_string(i->ID), std::to_string(t->ID)}}));

  // An alias owned elsewhere fails the whole create: no tag row remains.
  auto taken = client()
                   .Tag.Create()
                   .SetTagID("u")
                   .SetCreatedAt(Time::Now())
                   .SetTagType("work")
                   .SetOfficialName("U")
                   .AddAliasIDs({a->ID})
                   .Save(Ctx());
  ASSERT_FALSE(taken);
  EXPECT_TRUE(IsConstraintError(taken.error()));
  // The message lists the ids that could not be linked, here the alias that tag "t" already owns.
  EXPECT_EQ(taken.error().Message(), "store: constraint failed: one of [" + std::to_string(a->ID) +
                                         "] is already connected to a different tag_aliases");
  EXPECT_EQ(Select("SELECT count(*) FROM tags WHERE tag_id = 'u'"), (Rows{{"0"}}));

  // A repeated official name is a constraint error and leaves no row.
  auto twice = client()
                   .Tag.Create()
                   .SetTagID("v")
                   .SetCreatedAt(Time::Now())
                   .SetTagType("work")
                   .SetOfficialName("T")
                   .Save(Ctx());
  ASSERT_FALSE(twice);
  EXPECT_TRUE(IsConstraintError(twice.error()));
  // rfind from position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(twice.error().Message().rfind("store: constraint failed: UNIQUE constraint failed", 0),
            0u);
  // Just "t" from the start of the test remains, after two failed creates.
  EXPECT_EQ(Select("SELECT count(*) FROM tags"), (Rows{{"1"}}));
}

TEST_F(BuilderTest, onlyFirstAndOffsetOverwriteOrUseLimits) {
  // Gives t0 to t24 in creation order, which the offsets below count on.
  for (int i = 0; i < 25; ++i) NewTag("t" + std::to_string(i), "T" + std::to_string(i));
  // Two tags match. If Only kept the caller's limit of 1 it would read one row and wrongly
  // succeed, so it has to read further to notice the second.
  auto two = client().Tag.Query().Where(tag::TagIDIn({"t1", "t2"})).Limit(1).Only(Ctx());
  ASSERT_FALSE(two);
  EXPECT_TRUE(IsNotSingular(two.error()));
  EXPECT_EQ(two.error().Message(), "store: tag not singular");
  EXPECT_EQ(client().Tag.Query().Where(tag::TagIDEQ("nope")).Only(Ctx()).error().Message(),
            "store: tag not found");
  // SQLite's grammar has no OFFSET without a LIMIT, so an offset alone is worth its own check.
  // Skipping 20 of 25 tags leaves t20 to t24.
  auto rest = client().Tag.Query().Order(Asc("id")).Offset(20).AllX(Ctx());
  ASSERT_EQ(rest.size(), 5u);
  EXPECT_EQ(rest[0]->TagID, "t20");
  // Newest first, the offset skips t24 down to t15, so the page starts at t14. This needs creation
  // times that rise from tag to tag.
  auto page = client().Tag.Query().Order(Desc("created_at")).Limit(10).Offset(10).AllX(Ctx());
  ASSERT_EQ(page.size(), 10u);
  EXPECT_EQ(page[0]->TagID, "t14");
  EXPECT_EQ(client().Tag.Query().Where(tag::TagIDIn({"t1", "t2", "zz"})).CountX(Ctx()), 2);
  EXPECT_TRUE(client().Tag.Query().Where(tag::TagIDEQ("t3")).ExistX(Ctx()));
  EXPECT_FALSE(client().Tag.Query().Where(tag::TagIDEQ("zz")).ExistX(Ctx()));
  // Without a match FirstX gives a null pointer, where Only above reports an error.
  EXPECT_EQ(client().Tag.Query().Where(tag::TagIDEQ("zz")).FirstX(Ctx()), nullptr);
  EXPECT_EQ(client().Tag.Query().Where(tag::TagIDEQ("t4")).Select("official_name").StringX(Ctx()),
            "T4");
  // "alias" is a column of tag_alias, not of tags, so the selection is refused by name.
  auto invalid = client().Tag.Query().Select("alias").Strings(Ctx());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Message(), "store: invalid field \"alias\" for query");
  // The parent key can be selected like any other column, and reading it as integers succeeds
  // although these tags were created without a parent.
  EXPECT_TRUE(client().Tag.Query().Select("tag_children").Ints(Ctx()));
}

TEST_F(BuilderTest, eagerLoadingSharesNeighboursWithOneStatementPerEdge) {
  auto shared = NewTag("s", "Shared");
  auto alias = NewAlias("al");
  // Gives the shared tag one alias, so the nested load below has something to find.
  ASSERT_TRUE(client().Tag.UpdateOne(*shared).AddAliasIDs({alias->ID}).Save(Ctx()));
  for (int i = 0; i < 10; ++i) NewIllust("i" + std::to_string(i), {shared->ID});
  auto counted = CountingClient();

  // Taken after the client is open, so anything logged earlier is not counted.
  size_t before = Statements();
  auto illusts = counted->Illust.Query().WithTags([](TagQuery& q) { q.WithAliases(); }).AllX(Ctx());
  EXPECT_EQ(Statements() - before, 3u);  // illusts, their tags, the tags' aliases
  ASSERT_EQ(illusts.size(), 10u);
  for (const auto& i : illusts) {
    ASSERT_EQ(i->Edges.Tags.size(), 1u);
    // Compares pointers, not contents: all ten illustrations refer to the same Tag, so a change
    // made through one would be seen through the others.
    EXPECT_EQ(i->Edges.Tags[0], illusts[0]->Edges.Tags[0]);  // one object
    ASSERT_EQ(i->Edges.Tags[0]->Edges.Aliases.size(), 1u);
  }

  // No tag has a parent: loading "parent" runs no second statement.
  before = Statements();
  // With no parent key in the rows there is nothing to look up, which is why a single statement is
  // enough.
  auto tags = counted->Tag.Query().WithParent().AllX(Ctx());
  EXPECT_EQ(Statements() - before, 1u);
  // An edge that was loaded but has no neighbour reports not found.
  EXPECT_TRUE(IsNotFound(tags[0]->Edges.ParentOrErr().error()));

  // Nothing matched: no edge statement at all.
  before = Statements();
  EXPECT_TRUE(counted->Tag.Query()
                  .Where(tag::TagIDEQ("none"))
                  .WithAliases()
                  .WithChildren()
                  .AllX(Ctx())
                  .empty());
  EXPECT_EQ(Statements() - before, 1u);

  // Tags without aliases get empty, loaded lists.
  NewTag("bare", "Bare");
  auto bare = client().Tag.Query().Where(tag::TagIDEQ("bare")).WithAliases().OnlyX(Ctx());
  // The accessor succeeds on an empty list, so "loaded and empty" is told apart from an error.
  EXPECT_TRUE(bare->Edges.AliasesOrErr());
}

// Two illustrations sharing tags linked in different orders: in link order each keeps its own,
// with only the selected fields read.
TEST_F(BuilderTest, eagerLoadingInLinkOrderKeepsEachOwnersOrder) {
  auto a = NewTag("a", "A");
  auto b = NewTag("b", "B");
  auto c = NewTag("c", "C");
  auto first = NewIllust("first");
  auto second = NewIllust("second");
  // One update per tag, so the links are written one after another in the listed order. The orders
  // differ from id order (a, b, c), so sorting by id could not pass.
  for (const auto& [illust, tags] : {std::pair{first, std::vector{c, a, b}}, {second, {b, c}}}) {
    for (const auto& t : tags) client().Illust.UpdateOne(*illust).AddTagIDs({t->ID}).SaveX(Ctx());
  }
  auto tagIDs = [](const Illust& i) {
    std::vector<std::string> ids;
    for (const auto& t : i.Edges.Tags) ids.push_back(t->TagID);
    return ids;
  };
  // The link order and the field selection are set on the nested tag query; the outer order only
  // fixes which illustration comes first.
  auto linked = client()
                    .Illust.Query()
                    .Order(Asc("id"))
                    .WithTags([](TagQuery& q) { q.InLinkOrder().SelectFields("tag_id"); })
                    .AllX(Ctx());
  ASSERT_EQ(linked.size(), 2u);
  EXPECT_EQ(tagIDs(*linked[0]), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(tagIDs(*linked[1]), (std::vector<std::string>{"b", "c"}));
  // Tag b comes third for the first illustration and first for the second, yet both lists hold the
  // same object.
  EXPECT_EQ(linked[1]->Edges.Tags[0], linked[0]->Edges.Tags[2]);  // still one object per tag
  EXPECT_EQ(linked[0]->Edges.Tags[0]->OfficialName, "");          // not read

  // The tags after a key, as a read in pages resumes.
  EXPECT_EQ(client().Tag.Query().Where(tag::IDGT(a->ID)).Order(Asc("id")).IDsX(Ctx()),
            (std::vector<int64_t>{b->ID, c->ID}));
}

TEST_F(BuilderTest, updateReplacesEdgesAndParents) {
  auto p1 = NewTag("p1", "P1"), p2 = NewTag("p2", "P2");
  auto t = NewTag("t", "T", p1->ID);
  // Clearing and setting the parent in one update must end with the new parent, not with NULL.
  auto moved = client().Tag.UpdateOne(*t).ClearParent().SetParentID(p2->ID).SaveX(Ctx());
  EXPECT_EQ(Select("SELECT tag_children FROM tags WHERE tag_id = 't'"),
            (Rows{{std::to_string(p2->ID)}}));
  // The name was not part of the update but is still filled in on the returned record.
  EXPECT_EQ(moved->OfficialName, "T");
  ASSERT_TRUE(client().Tag.UpdateOne(*t).ClearParent().Save(Ctx()));
  EXPECT_EQ(Select("SELECT tag_children FROM tags WHERE tag_id = 't'"), (Rows{{"NULL"}}));

  auto i = NewIllust("i", {p1->ID, p2->ID});
  // Clears the links and adds the same two again in one save. The old links must go before the new
  // ones are written; in the other order the clear would take the new ones too.
  ASSERT_TRUE(client()
                  .Illust.UpdateOne(*i)
                  .SetOriginalURL("new")
                  .ClearTags()
                  .AddTagIDs({p1->ID, p2->ID})
                  .Save(Ctx()));
  EXPECT_EQ(Select("SELECT tag_id FROM illust_tags ORDER BY tag_id"),
            (Rows{{std::to_string(p1->ID)}, {std::to_string(p2->ID)}}));
  EXPECT_EQ(Select("SELECT original_url FROM illusts"), (Rows{{"new"}}));

  auto oldA = NewAlias("old"), newA = NewAlias("new");
  // Links the old alias first, so the next update has an owner to clear.
  ASSERT_TRUE(client().Tag.UpdateOne(*t).AddAliasIDs({oldA->ID}).Save(Ctx()));
  ASSERT_TRUE(client()
                  .Tag.UpdateOne(*t)
                  .SetOfficialName("Renamed")
                  .ClearAliases()
                  .AddAliasIDs({newA->ID})
                  .Save(Ctx()));
  // Clearing the edge releases the old alias: its row stays, with NULL as owner, while the new one
  // points to the tag.
  EXPECT_EQ(Select("SELECT alias, tag_aliases FROM tag_alias ORDER BY id"),
            (Rows{{"old", "NULL"}, {"new", std::to_string(t->ID)}}));
}

TEST_F(BuilderTest, updateOneReturnsTheRecordAsSaved) {
  auto p = NewTag("p", "P");
  auto t = NewTag("t", "T");
  // Another writer changes the type after `t` was read: the saved record shows the row as it is.
  ASSERT_TRUE(client().Tag.UpdateOneID(t->ID).SetTagType("author").Save(Ctx()));
  // A hook that changes the mutation before passing it on, so the altered name is what gets saved.
  // It acts when the mutation is a TagMutation with a name set, and passes others through
  // untouched. The inner lambda copies next because it runs after the outer one has returned.
  client().Tag.Use({[](Mutator next) {
    return [next](const app::Context& c, Mutation& m) {
      if (auto* tm = dynamic_cast<TagMutation*>(&m); tm && tm->OfficialName()) {
        tm->SetOfficialName(*tm->OfficialName() + " (checked)");
      }
      return next(c, m);
    };
  }});
  auto saved = client().Tag.UpdateOne(*t).SetOfficialName("Renamed").SetParentID(p->ID).Save(Ctx());
  ASSERT_TRUE(saved) << saved.error().Message();
  // The save hands back a new object and does not refresh t.
  EXPECT_NE(saved->get(), t.get());
  EXPECT_EQ((*saved)->ID, t->ID);
  EXPECT_EQ((*saved)->TagID, "t");
  // The value the other writer stored. The record t was read before that write, so copying its
  // fields would give the older type.
  EXPECT_EQ((*saved)->TagType, "author");
  // The name as the hook changed it, not as the caller passed it.
  EXPECT_EQ((*saved)->OfficialName, "Renamed (checked)");
  EXPECT_TRUE((*saved)->CreatedAt.Equal(t->CreatedAt));
  EXPECT_EQ((*saved)->QueryParent().OnlyX(Ctx())->TagID, "p");
  EXPECT_EQ(t->OfficialName, "T");  // the record it started from is left as it was

  // Select narrows the returned record: the id and the chosen type are filled in, while the name
  // stays empty. This update sets no name, so the hook above leaves it alone.
  auto named = t->Update().SetTagType("work").Select("tag_type").SaveX(Ctx());
  EXPECT_EQ(named->ID, t->ID);
  EXPECT_EQ(named->TagType, "work");
  EXPECT_EQ(named->OfficialName, "");
}

TEST_F(BuilderTest, failedUpdatesLeaveEverythingAsItWas) {
  auto a = NewTag("a", "A"), b = NewTag("b", "B");
  auto alias = NewAlias("x");
  // The name clashes with the other tag while the alias link on its own would be fine. Both belong
  // to one save, so the link must not survive the failed rename.
  auto clash = client().Tag.UpdateOne(*a).SetOfficialName("B").AddAliasIDs({alias->ID}).Save(Ctx());
  ASSERT_FALSE(clash);
  EXPECT_TRUE(IsConstraintError(clash.error()));
  EXPECT_EQ(Select("SELECT official_name FROM tags ORDER BY id"), (Rows{{"A"}, {"B"}}));
  EXPECT_EQ(Select("SELECT tag_aliases FROM tag_alias"), (Rows{{"NULL"}}));

  // The illustration does not exist, so no join row may be left pointing to it.
  auto missing = client().Illust.UpdateOneID(12345).AddTagIDs({a->ID}).Save(Ctx());
  ASSERT_FALSE(missing);
  EXPECT_EQ(Select("SELECT count(*) FROM illust_tags"), (Rows{{"0"}}));
  // Even with no change to write, updating an id that does not exist is an error.
  auto nothing = client().Tag.UpdateOneID(12345).Save(Ctx());
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(IsNotFound(nothing.error()));
  EXPECT_EQ(nothing.error().Message(), "store: tag not found");
  (void)b;
}

TEST_F(BuilderTest, deleteReturnsItsOwnRowsAndCascades) {
  auto t = NewTag("t", "T");
  // A child of the tag to be deleted, to see what happens to its parent key.
  auto child = NewTag("c", "C", t->ID);
  auto a1 = NewAlias("1"), a2 = NewAlias("2");
  ASSERT_TRUE(client().Tag.UpdateOne(*t).AddAliasIDs({a1->ID, a2->ID}).Save(Ctx()));
  for (auto id : {"i1", "i2", "i3"}) NewIllust(id, {t->ID});
  // The result counts the deleted tag alone, although two aliases, three links and the child's
  // parent key change with it.
  EXPECT_EQ(client().Tag.Delete().Where(tag::TagIDEQ("t")).ExecX(Ctx()), 1);
  // Aliases go with their tag, unlike those released by an update, which keep their rows.
  EXPECT_EQ(Select("SELECT count(*) FROM tag_alias"), (Rows{{"0"}}));
  // The child itself survives and merely loses its parent.
  EXPECT_EQ(Select("SELECT tag_children FROM tags WHERE id = " + std::to_string(child->ID)),
            (Rows{{"NULL"}}));
  // The subquery puts both counts in one row: the three illustrations stay, their links are gone.
  EXPECT_EQ(Select("SELECT count(*), (SELECT count(*) FROM illust_tags) FROM illusts"),
            (Rows{{"3", "0"}}));

  // Deleting one id that does not exist is an error, not a count of zero.
  auto none = client().Tag.DeleteOneID(999).Exec(Ctx());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "store: tag not found");
  EXPECT_EQ(client().Illust.Delete().ExecX(Ctx()), 3);  // no predicates: every row
}

TEST_F(BuilderTest, traversalsReachNeighbours) {
  auto p = NewTag("p", "P");
  auto c = NewTag("c", "C", p->ID);
  NewIllust("i", {c->ID});
  // The step to the neighbours starts from whatever the query before it selects, here p, and leads
  // to its child.
  EXPECT_EQ(client().Tag.Query().Where(tag::TagIDEQ("p")).QueryChildren().OnlyX(Ctx())->TagID, "c");
  EXPECT_EQ(c->QueryParent().OnlyX(Ctx())->TagID, "p");
  EXPECT_EQ(client().Tag.Query().Where(tag::TagIDEQ("c")).QueryIllusts().CountX(Ctx()), 1);
  // Three steps in one query: from the illustration to its tag c, and from there to c's parent p.
  EXPECT_EQ(client().Illust.Query().QueryTags().QueryParent().OnlyX(Ctx())->TagID, "p");
}

}  // namespace
}  // namespace vistrelle::store::testing

namespace vistrelle::store::testing {
namespace {

// More owners than SQLite takes statement arguments (32766): the eager load still works.
TEST_F(StoreTest, eagerLoadingCoversAWholeLargeArchive) {
  constexpr int kTags = 33000;
  // One recursive statement makes all the rows. It relies on an empty table, so that the ids run
  // from 1 to kTags: every tag but the first names id 1 as its parent, and the checks below look
  // tags up by these ids.
  ExecRawSQL(
      db(),
      fmt::format("INSERT INTO tags (tag_id, created_at, tag_type, official_name, tag_children) "
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                  "SELECT 't' || i, '2026-01-01 00:00:00 +0000 UTC', 'work', 'name' || i, "
                  "CASE WHEN i > 1 THEN 1 END FROM n",
                  kTags));
  // The alias belongs to the last tag, beyond the 32766th owner, so a load that stopped at the
  // limit would miss it.
  ExecRawSQL(db(), "INSERT INTO tag_alias (alias, tag_aliases) VALUES ('last', " +
                       std::to_string(kTags) + ")");
  auto tags = client().Tag.Query().WithParent().WithAliases().All(Ctx());
  ASSERT_TRUE(tags) << tags.error().Message();
  ASSERT_EQ(tags->size(), static_cast<size_t>(kTags));
  // Picked out by id because the query asks for no order.
  std::shared_ptr<Tag> second, last;
  for (const auto& t : *tags) {
    if (t->ID == 2) second = t;
    if (t->ID == kTags) last = t;
  }
  // Checks the pointers before they are followed below.
  ASSERT_TRUE(second && last && last->Edges.Parent);
  EXPECT_EQ(last->Edges.Parent->ID, 1);
  EXPECT_EQ(last->Edges.Parent, second->Edges.Parent) << "one shared parent object";
  ASSERT_EQ(last->Edges.Aliases.size(), 1u);
  EXPECT_EQ(last->Edges.Aliases[0]->Alias, "last");

  // The same limit met from the caller's side: a predicate with 33000 ids of its own.
  std::vector<int64_t> ids;
  for (int i = 1; i <= kTags; ++i) ids.push_back(i);
  auto counted = client().Tag.Query().Where(tag::IDIn(ids)).Count(Ctx());
  ASSERT_TRUE(counted) << counted.error().Message();
  EXPECT_EQ(*counted, kTags);
}

}  // namespace
}  // namespace vistrelle::store::testing

namespace vistrelle::store::testing {
namespace {

// Links, unlinks and many-row updates over more ids than SQLite takes statement arguments.
TEST_F(StoreTest, edgeWritesTakeListsPastTheArgumentLimit) {
  constexpr int kRows = 33000;
  ExecRawSQL(
      db(),
      fmt::format("INSERT INTO illusts (illust_id, created_at, sha1_hash, original_url) "
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                  "SELECT 'i' || i, '2026-01-01 00:00:00 +0000 UTC', 'h' || i, 'u' FROM n;"
                  "INSERT INTO tag_alias (alias) "
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                  "SELECT 'a' || i FROM n",
                  kRows));
  std::vector<int64_t> ids;
  for (int i = 1; i <= kRows; ++i) ids.push_back(i);
  // Select returns cells as text; this turns the single cell of a count into a number.
  auto count = [&](const std::string& sql) { return std::stoi(Select(sql).at(0).at(0)); };

  auto book = client().Book.Create().SetBookID("b").SetBookName("B").AddIllustIDs(ids).Save(Ctx());
  ASSERT_TRUE(book) << book.error().Message();
  EXPECT_EQ(count("SELECT count(*) FROM book_illusts"), kRows);
  // Removes all links but the first, 32999 ids, which is still over the limit.
  auto removed = client()
                     .Book.UpdateOne(**book)
                     .RemoveIllustIDs(std::vector<int64_t>(ids.begin() + 1, ids.end()))
                     .Save(Ctx());
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_EQ(Select("SELECT illust_id FROM book_illusts"), (Rows{{"1"}}));

  auto other = client().Book.Create().SetBookID("o").SetBookName("O").SaveX(Ctx());
  // Changes a column and adds a link on every matched row, so both kinds of write get the long
  // list.
  auto updated = client()
                     .Illust.Update()
                     .Where(illust::IDIn(ids))
                     .SetOriginalURL("moved")
                     .AddBookIDs({other->ID})
                     .Save(Ctx());
  ASSERT_TRUE(updated) << updated.error().Message();
  // The result is the number of illustrations updated.
  EXPECT_EQ(*updated, kRows);
  EXPECT_EQ(count("SELECT count(*) FROM book_illusts WHERE book_id = " + std::to_string(other->ID)),
            kRows);
  EXPECT_EQ(count("SELECT count(*) FROM illusts WHERE original_url = 'moved'"), kRows);

  auto t = NewTag("t", "T");
  // Here the long list sets the owner column on the alias rows instead of filling a join table.
  auto owned = client().Tag.UpdateOne(*t).AddAliasIDs(ids).Save(Ctx());
  ASSERT_TRUE(owned) << owned.error().Message();
  EXPECT_EQ(count("SELECT count(*) FROM tag_alias WHERE tag_aliases = " + std::to_string(t->ID)),
            kRows);
  auto released = client().Tag.UpdateOne(*t).RemoveAliasIDs(ids).Save(Ctx());
  ASSERT_TRUE(released) << released.error().Message();
  EXPECT_EQ(count("SELECT count(*) FROM tag_alias WHERE tag_aliases IS NOT NULL"), 0);
}

TEST_F(StoreTest, onlyASuccessfulManyRowUpdateIsDone) {
  NewTag("a", "A");
  NewTag("b", "B");
  // One official name for two tags breaks the unique index, whether the update runs as one
  // statement or, changing an edge too, in a transaction.
  std::vector<TagUpdate> clashes;
  clashes.push_back(client().Tag.Update().SetOfficialName("Same"));
  clashes.push_back(client().Tag.Update().SetOfficialName("Same").ClearAliases());
  // The builders stay in the vector so their mutations can be looked at after the save has failed.
  for (auto& clash : clashes) {
    ASSERT_FALSE(clash.Save(Ctx()));
    EXPECT_FALSE(detail::MutationAccess::Done(*clash.Mutation()));
  }
  // Both tags keep their names, so neither way of running the update stops halfway.
  EXPECT_EQ(Select("SELECT official_name FROM tags ORDER BY id"), (Rows{{"A"}, {"B"}}));

  // The rename reaches a single tag, so the unique index holds and the mutation is marked done.
  auto renamed = client().Tag.Update().Where(tag::TagIDEQ("a")).SetOfficialName("New");
  ASSERT_EQ(renamed.SaveX(Ctx()), 1);
  EXPECT_TRUE(detail::MutationAccess::Done(*renamed.Mutation()));
}

}  // namespace
}  // namespace vistrelle::store::testing
