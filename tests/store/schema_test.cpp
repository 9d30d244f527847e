/*
 * Checks the SQL that brings a database up to the store's schema, and the foreign key behaviour
 * that schema gives. The SchemaTest cases start from an empty or hand-made database, run the step
 * through Schema.Create, Migrate or the printed plan, and compare sqlite_master and the rows
 * before and after. Schema.Create covers the entity tables and their unique indexes; Migrate also
 * adds the performance indexes and the program's own tables. The StoreTest cases at the end use an
 * already migrated store and look at id reuse and at what deletes do to linked rows.
 */
#include <sstream>
#include <thread>

#include "store/driver.hpp"
#include "store/migrate.hpp"
#include "store_fixture.hpp"
#include "support/archive.hpp"

namespace vistrelle::store::testing {
namespace {

using vistrelle::testing::ExecRawSQL;

// Both the wording and the order matter: the tests compare these strings with the plan and with
// the text SQLite keeps in sqlite_master, character by character. Tables come before those that
// refer to them, so tags precedes tag_alias, and the two link tables come last. Each unique index
// follows its own table.
const std::vector<std::string> kExpected = {
    "CREATE TABLE `books` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `book_id` text NOT "
    "NULL, `created_at` datetime NOT NULL, `book_name` text NOT NULL)",
    "CREATE UNIQUE INDEX `books_book_id_key` ON `books` (`book_id`)",
    "CREATE TABLE `illusts` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `illust_id` text "
    "NOT NULL, `created_at` datetime NOT NULL, `sha1_hash` text NOT NULL, `original_url` text NOT "
    "NULL)",
    "CREATE UNIQUE INDEX `illusts_illust_id_key` ON `illusts` (`illust_id`)",
    "CREATE UNIQUE INDEX `illusts_sha1_hash_key` ON `illusts` (`sha1_hash`)",
    "CREATE TABLE `tags` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `tag_id` text NOT "
    "NULL, `created_at` datetime NOT NULL, `tag_type` text NOT NULL, `official_name` text NOT "
    "NULL, `tag_children` integer NULL, CONSTRAINT `tags_tags_children` FOREIGN KEY "
    "(`tag_children`) REFERENCES `tags` (`id`) ON DELETE SET NULL)",
    "CREATE UNIQUE INDEX `tags_tag_id_key` ON `tags` (`tag_id`)",
    "CREATE UNIQUE INDEX `tags_official_name_key` ON `tags` (`official_name`)",
    "CREATE TABLE `tag_alias` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `alias` text NOT "
    "NULL, `tag_aliases` integer NULL, CONSTRAINT `tag_alias_tags_aliases` FOREIGN KEY "
    "(`tag_aliases`) REFERENCES `tags` (`id`) ON DELETE CASCADE)",
    "CREATE TABLE `book_illusts` (`book_id` integer NOT NULL, `illust_id` integer NOT NULL, "
    "PRIMARY KEY (`book_id`, `illust_id`), CONSTRAINT `book_illusts_book_id` FOREIGN KEY "
    "(`book_id`) REFERENCES `books` (`id`) ON DELETE CASCADE, CONSTRAINT "
    "`book_illusts_illust_id` FOREIGN KEY (`illust_id`) REFERENCES `illusts` (`id`) ON DELETE "
    "CASCADE)",
    "CREATE TABLE `illust_tags` (`illust_id` integer NOT NULL, `tag_id` integer NOT NULL, "
    "PRIMARY KEY (`illust_id`, `tag_id`), CONSTRAINT `illust_tags_illust_id` FOREIGN KEY "
    "(`illust_id`) REFERENCES `illusts` (`id`) ON DELETE CASCADE, CONSTRAINT "
    "`illust_tags_tag_id` FOREIGN KEY (`tag_id`) REFERENCES `tags` (`id`) ON DELETE CASCADE)",
};

std::vector<std::string> Column(const Rows& rows, size_t i = 0) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(i));
  return out;
}

// The store opened but without the schema step, to look at what the step does.
class SchemaTest : public StoreTest {
 protected:
  // Set in the constructor because GoogleTest runs it before SetUp, which reads the flag.
  SchemaTest() { migrate_ = false; }
  // Returns the statements the schema step would run, each ended by a semicolon and a newline,
  // without running them. An empty string means the database is up to date.
  std::string Plan() {
    std::ostringstream out;
    auto r = client().Schema.WriteTo(Ctx(), out);
    // The message is evaluated only when the check fails, so error() is not called on a successful
    // result.
    EXPECT_TRUE(r) << r.error().Message();
    return out.str();
  }
  // An older layout: no books tables, tags without the parent column and the name index, an alias
  // table without its owner, and a table that is not ours. The tags table must be rebuilt.
  void MakeOlderDatabase() {
    // Tag 5 is inserted and deleted again so that the AUTOINCREMENT counter stands at 5 while the
    // highest id left is 1; later checks tell from the next id whether the counter was kept. The
    // `note` column and its index `my_note` are unknown to the schema and must survive the
    // rebuild. The illusts table has the right columns but lacks its unique indexes.
    ExecRawSQL(
        db(),
        "CREATE TABLE `tags` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `tag_id` text "
        "NOT NULL, `created_at` datetime NOT NULL, `tag_type` text NOT NULL, `official_name` "
        "text NOT NULL, `note` text);"
        "CREATE UNIQUE INDEX `tags_tag_id_key` ON `tags` (`tag_id`);"
        "CREATE INDEX `my_note` ON `tags` (`note`);"
        "INSERT INTO tags VALUES (1, 'a', '2024-05-01 12:00:00 +0900 JST', 'work', 'A', "
        "'n1'), (5, 'b', '2024-05-01 12:00:00 +0900 JST', 'work', 'B', NULL);"
        "DELETE FROM tags WHERE id = 5;"
        "CREATE TABLE `illusts` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
        "`illust_id` text NOT NULL, `created_at` datetime NOT NULL, `sha1_hash` text NOT "
        "NULL, `original_url` text NOT NULL);"
        "INSERT INTO illusts VALUES (3, 'i', '2024-05-01 12:00:00 +0900 JST', 'h', 'u');"
        "CREATE TABLE `tag_alias` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `alias` "
        "text NOT NULL);"
        "INSERT INTO tag_alias VALUES (7, 'x');"
        "CREATE TABLE notes (body text); INSERT INTO notes VALUES ('keep me');");
  }
  // A snapshot of the schema in creation order. SQLite's own entries, such as sqlite_sequence and
  // the automatic key indexes, are left out by name, so an untouched database gives an empty
  // result.
  Rows Master() {
    return Select(
        "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
        "ORDER BY rowid");
  }
};

// The same list is checked three ways: as built without a database, as printed for an empty one,
// and as stored after it has run. The plan is taken before Create, since afterwards it would be
// empty.
TEST_F(SchemaTest, emptyDatabaseGetsExactlyTheElevenStatementsInOrder) {
  EXPECT_EQ(migrate::CreateStatements(), kExpected);
  std::string expectedPlan;
  for (const auto& s : kExpected) expectedPlan += s + ";\n";
  EXPECT_EQ(Plan(), expectedPlan);

  ASSERT_TRUE(client().Schema.Create(Ctx()));
  // The automatic indexes behind the two link tables' composite keys have no SQL text, so the NULL
  // test drops them.
  auto rows = Select("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid");
  auto stored = Column(rows);
  // sqlite_sequence is SQLite's own, made with the first AUTOINCREMENT table.
  stored.erase(std::remove_if(stored.begin(), stored.end(),
                              [](const std::string& s) {
                                return s.find("sqlite_sequence") != std::string::npos;
                              }),
               stored.end());
  EXPECT_EQ(stored, kExpected);
}

// The rest of what a fresh database got when the tables were still written out beside the entity
// declaration (store/migrate.cpp at that time), after the eleven statements above: the
// performance indexes, then the program's own tables.
const char* const kIndexesAndOwnTables =
    "CREATE INDEX IF NOT EXISTS `tag_alias_tag_aliases` ON `tag_alias` (`tag_aliases`);"
    "CREATE INDEX IF NOT EXISTS `tags_tag_children` ON `tags` (`tag_children`);"
    "CREATE INDEX IF NOT EXISTS `tags_created_at` ON `tags` (`created_at` DESC);"
    "CREATE INDEX IF NOT EXISTS `illusts_created_at` ON `illusts` (`created_at`);"
    "CREATE INDEX IF NOT EXISTS `illust_tags_tag_id` ON `illust_tags` (`tag_id`);"
    "CREATE INDEX IF NOT EXISTS `book_illusts_illust_id` ON `book_illusts` (`illust_id`);"
    "CREATE TABLE IF NOT EXISTS `file_checksums` (`file` text NOT NULL PRIMARY KEY, "
    "`illust_id` text NOT NULL, `size` integer NOT NULL, `sha1` text NOT NULL);"
    "CREATE INDEX IF NOT EXISTS `file_checksums_illust_id` ON `file_checksums` (`illust_id`);"
    "CREATE TRIGGER IF NOT EXISTS `file_checksums_of_deleted_illusts` AFTER DELETE ON `illusts` "
    "BEGIN DELETE FROM `file_checksums` WHERE `illust_id` = OLD.`illust_id`; END;"
    "CREATE TABLE IF NOT EXISTS `illust_signatures` (`illust_id` text NOT NULL PRIMARY KEY, "
    "`signature` integer NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS `illust_signatures_of_deleted_illusts` AFTER DELETE ON "
    "`illusts` BEGIN DELETE FROM `illust_signatures` WHERE `illust_id` = OLD.`illust_id`; END;"
    "CREATE TABLE IF NOT EXISTS `not_duplicate_pairs` (`first_id` text NOT NULL, "
    "`second_id` text NOT NULL, PRIMARY KEY (`first_id`, `second_id`));"
    "CREATE INDEX IF NOT EXISTS `not_duplicate_pairs_second_id` ON `not_duplicate_pairs` "
    "(`second_id`);"
    "CREATE TRIGGER IF NOT EXISTS `not_duplicate_pairs_of_deleted_illusts` AFTER DELETE ON "
    "`illusts` BEGIN DELETE FROM `not_duplicate_pairs` WHERE `first_id` = OLD.`illust_id` OR "
    "`second_id` = OLD.`illust_id`; END;"
    "CREATE TABLE IF NOT EXISTS `bulk_undo` (`token` text NOT NULL PRIMARY KEY, "
    "`made_at` integer NOT NULL, `link_table` text NOT NULL, `added` integer NOT NULL, "
    "`links` text NOT NULL);"
    "CREATE TABLE IF NOT EXISTS `pending_file_removals` (`illust_id` text NOT NULL PRIMARY KEY);";

// Guards databases made by either route against drifting apart: the step's result must equal that
// of the fixed statements, entry by entry.
TEST_F(SchemaTest, freshDatabaseGetsTheSameWholeSchemaAsTheWrittenOutTables) {
  ASSERT_TRUE(client().Migrate(Ctx()));
  // The same statements run by hand on another fresh file: SQLite's own entries (the automatic
  // indexes of the keys, sqlite_sequence) and their order must agree too.
  auto expected = db().parent_path() / "expected.sqlite";
  std::string statements;
  for (const auto& s : kExpected) statements += s + ";";
  ExecRawSQL(expected, statements + kIndexesAndOwnTables);
  const std::string schema = "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid";
  auto got = Select(schema);
  // The 11 entity statements and the 16 that follow make 27 entries. SQLite adds sqlite_sequence
  // and seven automatic indexes, one for each of the two link tables and the five own tables,
  // giving 35. The integer primary keys add none, as they are the rowid itself.
  EXPECT_EQ(got.size(), 35u);
  EXPECT_EQ(got, QueryRows(expected, schema));
}

// The step runs at each start, so a second run must neither plan a statement nor change an entry
// or its order.
TEST_F(SchemaTest, secondStartChangesNothing) {
  ASSERT_TRUE(client().Migrate(Ctx()));
  auto before = Master();
  EXPECT_EQ(Plan(), "");
  ASSERT_TRUE(client().Migrate(Ctx()));
  EXPECT_EQ(Master(), before);
}

TEST_F(SchemaTest, performanceIndexesComeAfterTheSchemaStep) {
  ASSERT_TRUE(client().Migrate(Ctx()));
  // Leaves out the automatic indexes, which have no SQL, and the unique ones, whose names end in
  // _key. Eight remain: six on the entity and link tables, two on the program's own tables.
  auto names =
      Column(Select("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                    "NULL AND name NOT LIKE '%_key' ORDER BY name"));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "book_illusts_illust_id", "file_checksums_illust_id", "illust_tags_tag_id",
                       "illusts_created_at", "not_duplicate_pairs_second_id",
                       "tag_alias_tag_aliases", "tags_created_at", "tags_tag_children"}));
}

TEST_F(SchemaTest, olderDatabaseIsBroughtUpToDateKeepingRowsAndForeignTables) {
  MakeOlderDatabase();
  // Kept to show below that the unknown table's definition stays the same, not just its row.
  auto foreign = Select("SELECT sql FROM sqlite_master WHERE name = 'notes'");

  auto r = client().Migrate(Ctx());
  ASSERT_TRUE(r) << r.error().Message();

  // The new parent column is NULL for an old row, while the unknown `note` column keeps its value.
  // The test helper gives SQL NULL as the text "NULL".
  EXPECT_EQ(Select("SELECT id, tag_id, official_name, tag_children, note FROM tags"),
            (Rows{{"1", "a", "A", "NULL", "n1"}}));
  EXPECT_EQ(Select("SELECT id, alias, tag_aliases FROM tag_alias"), (Rows{{"7", "x", "NULL"}}));
  EXPECT_EQ(Select("SELECT id, illust_id FROM illusts"), (Rows{{"3", "i"}}));
  EXPECT_EQ(Select("SELECT * FROM notes"), (Rows{{"keep me"}}));
  EXPECT_EQ(Select("SELECT sql FROM sqlite_master WHERE name = 'notes'"), foreign);
  // Dropping a table drops its indexes, so `my_note` must be made again after the rebuild along
  // with the indexes the schema asks for.
  auto indexes = Column(Select("SELECT name FROM sqlite_master WHERE type = 'index'"));
  for (const char* name : {"tags_tag_id_key", "tags_official_name_key", "my_note",
                           "illusts_sha1_hash_key", "books_book_id_key"}) {
    EXPECT_NE(std::find(indexes.begin(), indexes.end(), name), indexes.end()) << name;
  }
  // The owner column added to the alias table must bring its foreign key and delete action with
  // it; a plain integer column would leave aliases behind when their tag is deleted.
  EXPECT_EQ(Select("SELECT \"table\", \"on_delete\" FROM pragma_foreign_key_list('tag_alias')"),
            (Rows{{"tags", "CASCADE"}}));
  // The deleted row's id 5 stays used: the counter survived the rebuild.
  auto t = client()
               .Tag.Create()
               .SetTagID("c")
               .SetCreatedAt(Time::Now())
               .SetTagType("work")
               .SetOfficialName("C")
               .Save(Ctx());
  ASSERT_TRUE(t) << t.error().Message();
  // Had the rebuild lost the counter, the next id would follow the highest remaining one and be 2.
  EXPECT_EQ((*t)->ID, 6);
  // A further start finds nothing left to do.
  EXPECT_EQ(Plan(), "");
}

// Runs the plan as a plain script instead of through the client, so it must hold all it needs in
// its text.
TEST_F(SchemaTest, writeToPrintsAPlanThatRunsAsPrinted) {
  MakeOlderDatabase();
  std::string plan = Plan();
  // A placeholder would need a bound value, which a printed script cannot carry.
  EXPECT_EQ(plan.find('?'), std::string::npos) << plan;
  ExecRawSQL(db(), plan);
  EXPECT_EQ(Plan(), "");
  // The printed plan keeps the id counter across the rebuild too.
  EXPECT_EQ(NewTag("c", "C")->ID, 6);
}

// Two halves: a rollback must undo the whole step, and a commit must keep both the tables and the
// row written after them. The step may not commit or roll back by itself, or the caller's later
// calls would fail.
TEST_F(SchemaTest, insideATransactionTheStepJoinsIt) {
  {
    // The inner scope ends this transaction's lifetime before the second one begins.
    auto tx = client().Tx(Ctx());
    ASSERT_TRUE(tx);
    auto r = (*tx)->Client().Migrate(Ctx());
    ASSERT_TRUE(r) << r.error().Message();
    // The caller's transaction is still open, and its rollback takes the new tables with it.
    ASSERT_TRUE((*tx)->TagAlias.Create().SetAlias("a").Save(Ctx()));
    ASSERT_TRUE((*tx)->Rollback());
  }
  EXPECT_EQ(Master(), Rows{});

  auto tx = client().Tx(Ctx());
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->Client().Schema.Create(Ctx()));
  (*tx)->TagAlias.Create().SetAlias("kept").ExecX(Ctx());
  // Select opens the database by its path and not through this transaction, so the row has to be
  // committed before it can be seen.
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_EQ(Select("SELECT alias FROM tag_alias"), (Rows{{"kept"}}));
}

TEST_F(SchemaTest, aRebuildIsRefusedInsideATransaction) {
  // Foreign keys cannot be switched off inside a transaction, and dropping the old table with
  // them on would run its ON DELETE actions.
  MakeOlderDatabase();
  auto before = Master();
  auto tx = client().Tx(Ctx());
  ASSERT_TRUE(tx);
  auto r = (*tx)->Client().Schema.Create(Ctx());
  ASSERT_FALSE(r);
  // The refusal must come before any change, and must leave the caller's transaction usable: the
  // alias saved next goes into the old table, which has no owner column yet, and the commit leaves
  // the schema as it was.
  EXPECT_EQ(r.error().Message(),
            "store/migrate: a table must be rebuilt, which cannot run inside a transaction");
  ASSERT_TRUE((*tx)->TagAlias.Create().SetAlias("y").Save(Ctx()));
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_EQ(Master(), before);
  EXPECT_EQ(Select("SELECT alias FROM tag_alias ORDER BY id"), (Rows{{"x"}, {"y"}}));
}

// The tags table already has its full set of columns, so the failure comes from the data and not
// from the layout. The new tables the step would make must not remain either, which the comparison
// of snapshots shows.
TEST_F(SchemaTest, failingStepLeavesTheDatabaseAsItWas) {
  // Two tags with one official name: the unique index the step must add cannot be built.
  ExecRawSQL(db(),
             "CREATE TABLE `tags` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `tag_id` text "
             "NOT NULL, `created_at` datetime NOT NULL, `tag_type` text NOT NULL, `official_name` "
             "text NOT NULL, `tag_children` integer NULL, CONSTRAINT `tags_tags_children` FOREIGN "
             "KEY (`tag_children`) REFERENCES `tags` (`id`) ON DELETE SET NULL);"
             "INSERT INTO tags VALUES (1, 'a', 't', 'work', 'Same', NULL), "
             "(2, 'b', 't', 'work', 'Same', NULL);");
  auto before = Master();
  auto r = client().Schema.Create(Ctx());
  ASSERT_FALSE(r);
  // rfind with position 0 matches at the start only, so this tests for a prefix.
  EXPECT_EQ(r.error().Message().rfind("sql/schema: ", 0), 0u) << r.error().Message();
  EXPECT_NE(r.error().Message().find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_EQ(Master(), before);
  // Foreign keys are enforced again afterwards.
  EXPECT_EQ(Select("SELECT count(*) FROM tags"), (Rows{{"2"}}));
}

// The deleted row had the highest id, which is the case where SQLite would hand out the same id
// again without AUTOINCREMENT.
TEST_F(StoreTest, idsAreNeverReusedAfterADelete) {
  auto a = NewIllust("a");
  auto b = NewIllust("b");
  ASSERT_TRUE(client().Illust.DeleteOneID(b->ID).Exec(Ctx()));
  (void)a;
  EXPECT_GT(NewIllust("c")->ID, b->ID);
}

// Deleting the parent tag sets the child's parent to NULL but removes its alias and its link to
// the illustration. Deleting the illustration then removes its remaining tag link and its book
// link, while the book stays.
TEST_F(StoreTest, foreignKeyActionsCascadeAndSetNull) {
  auto parent = NewTag("p", "Parent");
  auto child = NewTag("c", "Child", parent->ID);
  auto other = NewTag("o", "Other");
  auto alias = NewAlias("alias");
  ASSERT_TRUE(client().Tag.UpdateOne(*parent).AddAliasIDs({alias->ID}).Save(Ctx()));
  auto illust = NewIllust("i", {parent->ID, other->ID});
  auto book = client()
                  .Book.Create()
                  .SetBookID("b")
                  .SetBookName("B")
                  .AddIllustIDs({illust->ID})
                  .SaveX(Ctx());

  // The count covers the rows matched by the delete itself, not the alias and link rows removed by
  // cascade.
  ASSERT_EQ(*client().Tag.Delete().Where(tag::ID(parent->ID)).Exec(Ctx()), 1);
  EXPECT_EQ(Select("SELECT tag_children FROM tags WHERE tag_id = 'c'"), (Rows{{"NULL"}}));
  EXPECT_EQ(Select("SELECT count(*) FROM tag_alias"), (Rows{{"0"}}));
  EXPECT_EQ(Select("SELECT tag_id FROM illust_tags"), (Rows{{std::to_string(other->ID)}}));

  ASSERT_EQ(*client().Illust.Delete().Where(illust::IllustIDEQ("i")).Exec(Ctx()), 1);
  EXPECT_EQ(Select("SELECT count(*) FROM illust_tags"), (Rows{{"0"}}));
  EXPECT_EQ(Select("SELECT count(*) FROM book_illusts"), (Rows{{"0"}}));
  EXPECT_EQ(Select("SELECT book_id FROM books"), (Rows{{"b"}}));
  (void)child;
  (void)book;
}

// SQLite keeps foreign key enforcement as a setting of each connection, off unless switched on, so
// one that the pool opens later needs it as well.
TEST_F(StoreTest, everyPooledConnectionEnforcesForeignKeys) {
  // A reading transaction holds the idle connection, so the write below runs on a new one.
  auto tx = client().BeginTx(Ctx(), TxOptions{.readOnly = true});
  ASSERT_TRUE(tx) << tx.error().Message();
  // No tag has id 999, so the link row breaks its foreign key. The illustration belongs to the
  // same save and must be undone with it, as the final count of 0 shows.
  auto saved = client()
                   .Illust.Create()
                   .SetIllustID("i")
                   .SetSha1Hash("h")
                   .SetOriginalURL("u")
                   .AddTagIDs({999})
                   .Save(Ctx());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(IsConstraintError(saved.error())) << saved.error().Message();
  EXPECT_NE(saved.error().Message().find("FOREIGN KEY constraint failed"), std::string::npos);
  ASSERT_TRUE((*tx)->Rollback());
  EXPECT_EQ(Select("SELECT count(*) FROM illusts"), (Rows{{"0"}}));
}

}  // namespace
}  // namespace vistrelle::store::testing
