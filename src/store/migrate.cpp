#include "store/migrate.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "store/driver.hpp"
#include "store/schema.hpp"
#include "store/sql.hpp"
#include "store/text.hpp"
#include "store/time.hpp"

namespace vistrelle::store::migrate {

namespace {

using sql::Quote;

// One declared column. Leaving out the flags means NOT NULL and no key, so {"book_id", "text"} is
// a required text column.
struct Column {
  std::string_view name;
  std::string_view type;  // "integer", "text", "datetime"
  bool nullable = false;
  bool autoIncrement = false;  // the table's own key
};

struct ForeignKey {
  std::string name;
  std::string_view column;
  std::string_view refTable;
  std::string_view onDelete;  // "CASCADE", "SET NULL"
};

// The declared shape of one table, the target of the comparison in Plan. An auto-increment column
// writes its own PRIMARY KEY clause, so a primaryKey list beside it would give the statement two
// keys.
struct Table {
  std::string_view name;
  std::vector<Column> columns;
  std::vector<std::string_view> primaryKey;  // a composite key; empty with an auto-increment key
  std::vector<ForeignKey> foreignKeys;
  std::vector<std::string_view> uniqueColumns;  // each gets "<table>_<column>_key"
};

// The tables of the declaration, in the order they are created: each entity's (its key, its
// fields, and the foreign key its owner's one-to-many edge keeps in it), then the join table of
// each owned many-to-many edge, whose first column is the owner's and whose links go with either
// end.
std::vector<Table> DeclaredTables() {
  using schema::EdgeKind;
  std::vector<Table> tables;
  for (const schema::Entity* entity : schema::Entities()) {
    Table t{entity->table, {{"id", "integer", false, true}}, {}, {}, {}};
    for (const schema::Field& f : entity->fields) {
      t.columns.push_back({f.column, f.type == schema::FieldType::Time ? "datetime" : "text"});
      if (f.unique) t.uniqueColumns.push_back(f.column);
    }
    for (const schema::Entity* owner : schema::Entities()) {
      for (const schema::Edge& e : owner->edges) {
        if (e.kind != EdgeKind::OneToMany || e.inverse || e.table != entity->table) continue;
        t.columns.push_back({e.column0, "integer", true});
        t.foreignKeys.push_back({fmt::format("{}_{}_{}", entity->table, owner->table, e.name),
                                 e.column0, owner->table, e.onDelete});
      }
    }
    tables.push_back(std::move(t));
  }
  for (const schema::Entity* owner : schema::Entities()) {
    for (const schema::Edge& e : owner->edges) {
      if (e.kind != EdgeKind::ManyToMany || e.inverse) continue;
      std::string_view target = schema::FindByName(e.target)->table;
      tables.push_back(
          {e.table,
           {{e.column0, "integer"}, {e.column1, "integer"}},
           {e.column0, e.column1},
           {{fmt::format("{}_{}", e.table, e.column0), e.column0, owner->table, "CASCADE"},
            {fmt::format("{}_{}", e.table, e.column1), e.column1, target, "CASCADE"}},
           {}});
    }
  }
  return tables;
}

const std::vector<Table>& Tables() {
  static const std::vector<Table> kTables = DeclaredTables();
  return kTables;
}

// Quoting aside, the key of books becomes "id integer NOT NULL PRIMARY KEY AUTOINCREMENT" and
// tag_children becomes "tag_children integer NULL".
std::string ColumnDefinition(const Column& c) {
  std::string out =
      fmt::format("{} {} {}", Quote(c.name), c.type, c.nullable ? "NULL" : "NOT NULL");
  if (c.autoIncrement) out += " PRIMARY KEY AUTOINCREMENT";
  return out;
}

// CREATE TABLE for `t` under the name `as`, with `extra` column definitions after the declared
// ones (columns an older database has that the declaration does not).
std::string CreateTable(const Table& t, std::string_view as,
                        const std::vector<std::string>& extra) {
  // Column definitions, the extra ones included, must all come before the table constraints, since
  // SQLite's grammar accepts no column after a constraint.
  std::vector<std::string> parts;
  for (const Column& c : t.columns) parts.push_back(ColumnDefinition(c));
  for (const std::string& e : extra) parts.push_back(e);
  if (!t.primaryKey.empty()) {
    std::vector<std::string> keys;
    for (auto k : t.primaryKey) keys.push_back(Quote(k));
    parts.push_back(fmt::format("PRIMARY KEY ({})", fmt::join(keys, ", ")));
  }
  for (const ForeignKey& fk : t.foreignKeys) {
    parts.push_back(fmt::format("CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {} ({}) ON DELETE {}",
                                Quote(fk.name), Quote(fk.column), Quote(fk.refTable), Quote("id"),
                                fk.onDelete));
  }
  return fmt::format("CREATE TABLE {} ({})", Quote(as), fmt::join(parts, ", "));
}

// For column tag_id of tags the name is "tags_tag_id_key". Plan also searches for this name in
// existing index texts to tell declared indexes from handmade ones.
std::string IndexName(const Table& t, std::string_view column) {
  return fmt::format("{}_{}_key", t.name, column);
}

std::string CreateIndex(const Table& t, std::string_view column) {
  return fmt::format("CREATE UNIQUE INDEX {} ON {} ({})", Quote(IndexName(t, column)),
                     Quote(t.name), Quote(column));
}

// One statement of a plan and how a failure of it is described. Statements carry no arguments,
// so that WriteTo prints them as they run.
struct Step {
  std::string sql;
  std::string description;
};

// `s` as an SQL string literal.
std::string Literal(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // A quote inside the text is doubled, so it's becomes 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

struct ExistingColumn {
  std::string name, type;
  bool notNull = false;
  std::optional<std::string> defaultValue;
};

// What Inspect found in the database for one table, the other side of the comparison in Plan.
struct Existing {
  std::vector<ExistingColumn> columns;
  // Unique single-column indexes by column, and every index name.
  std::set<std::string> uniqueColumns;
  std::set<std::string> indexNames;
  // (column, referenced table, on delete) of each foreign key.
  std::set<std::tuple<std::string, std::string, std::string>> foreignKeys;
  // The CREATE INDEX text of indexes made by hand.
  std::vector<std::string> customIndexes;
};

// Reads the present shape of `t`. There are three outcomes: an error when a query fails, nullopt
// when the table does not exist, and otherwise a filled Existing.
Result<std::optional<Existing>> Inspect(const app::Context& ctx, Driver& d, const Table& t) {
  bool exists = false;
  auto r = d.Query(ctx, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                   std::vector<sql::Value>{std::string(t.name)}, [&](const Row&) -> Result<void> {
                     exists = true;
                     return {};
                   });
  if (!r) return std::unexpected(r.error());
  if (!exists) return std::nullopt;
  Existing e;
  // The columns of table_info used here are 1 name, 2 type, 3 not-null flag and 4 default value.
  r = d.Query(ctx, fmt::format("PRAGMA table_info({})", Quote(t.name)), {},
              [&](const Row& row) -> Result<void> {
                ExistingColumn c{std::string(row.Text(1)), std::string(row.Text(2)),
                                 row.Int(3) != 0, std::nullopt};
                // SQLite reports the default as SQL text, so a rebuild can place it after DEFAULT
                // unchanged. NULL here means that no default was declared.
                if (row.Type(4) != ColumnType::Null) c.defaultValue = std::string(row.Text(4));
                e.columns.push_back(std::move(c));
                return {};
              });
  if (!r) return std::unexpected(r.error());
  // The index list is read to its end first, so that the index_info queries below do not run
  // inside the callback of another query.
  std::vector<std::pair<std::string, bool>> indexes;
  r = d.Query(ctx, fmt::format("PRAGMA index_list({})", Quote(t.name)), {},
              [&](const Row& row) -> Result<void> {
                indexes.emplace_back(std::string(row.Text(1)), row.Int(2) != 0);
                return {};
              });
  if (!r) return std::unexpected(r.error());
  for (const auto& [name, unique] : indexes) {
    e.indexNames.insert(name);
    std::vector<std::string> columns;
    r = d.Query(ctx, fmt::format("PRAGMA index_info({})", Quote(name)), {},
                [&](const Row& row) -> Result<void> {
                  columns.emplace_back(row.Text(2));
                  return {};
                });
    if (!r) return std::unexpected(r.error());
    // Only a unique index over exactly one column makes that column unique. One over (a, b) still
    // allows repeated values of a, so it does not count.
    if (unique && columns.size() == 1) e.uniqueColumns.insert(columns[0]);
  }
  // The indexes SQLite makes itself for UNIQUE and PRIMARY KEY clauses have a NULL sql text. They
  // are left out, as there is no statement with which to create them again.
  r = d.Query(ctx,
              "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT "
              "NULL",
              std::vector<sql::Value>{std::string(t.name)}, [&](const Row& row) -> Result<void> {
                e.customIndexes.emplace_back(row.Text(0));
                return {};
              });
  if (!r) return std::unexpected(r.error());
  // Fields 3, 2 and 6 are the column, the referenced table and the delete action, stored in the
  // order in which Plan looks them up.
  r = d.Query(ctx, fmt::format("PRAGMA foreign_key_list({})", Quote(t.name)), {},
              [&](const Row& row) -> Result<void> {
                e.foreignKeys.emplace(std::string(row.Text(3)), std::string(row.Text(2)),
                                      std::string(row.Text(6)));
                return {};
              });
  if (!r) return std::unexpected(r.error());
  return e;
}

// The value a rebuilt table puts into a declared NOT NULL column that the old table lacked, so
// that its rows can be kept.
std::string ZeroValue(const Column& c) {
  // The results are SQL expressions for a SELECT list, which is why the text values carry their
  // own quotes.
  if (c.nullable) return "NULL";
  if (c.type == "integer") return "0";
  if (c.type == "datetime") return "'" + FormatDriverTime(Time()) + "'";
  return "''";
}

// Compares each declared table with the database and returns the statements to run, in order,
// without running them. An up-to-date database gives an empty list, and tables that are not
// declared are not looked at. `rebuilds` becomes true when at least one table must be copied,
// which tells the caller that foreign keys have to be off.
Result<std::vector<Step>> Plan(const app::Context& ctx, Driver& d, bool& rebuilds) {
  std::vector<Step> steps;
  rebuilds = false;
  for (const Table& t : Tables()) {
    auto inspected = Inspect(ctx, d, t);
    if (!inspected) return std::unexpected(inspected.error());
    // The outer layer of `inspected` is success or error, the inner one whether the table exists.
    if (!*inspected) {
      steps.push_back(
          {CreateTable(t, t.name, {}), fmt::format("create {} table", detail::QuoteText(t.name))});
      for (auto column : t.uniqueColumns) {
        steps.push_back(
            {CreateIndex(t, column),
             fmt::format("create index {} to table: {}", detail::QuoteText(IndexName(t, column)),
                         detail::QuoteText(t.name))});
      }
      continue;
    }
    const Existing& e = **inspected;
    auto has = [&](std::string_view column) {
      return std::any_of(e.columns.begin(), e.columns.end(),
                         [&](const ExistingColumn& c) { return c.name == column; });
    };
    std::vector<const Column*> missing;
    for (const Column& c : t.columns) {
      // Columns are matched by name alone; type and nullability are not compared.
      if (!has(c.name)) missing.push_back(&c);
    }
    bool foreignKeysMissing = false;
    for (const ForeignKey& fk : t.foreignKeys) {
      if (!e.foreignKeys.contains(
              {std::string(fk.column), std::string(fk.refTable), std::string(fk.onDelete)})) {
        foreignKeysMissing = true;
      }
    }
    // A column can be added in place only when it may hold NULL and has no foreign key; SQLite
    // refuses to add a NOT NULL column without a default, and cannot add a constraint later.
    bool inPlace =
        !foreignKeysMissing && std::all_of(missing.begin(), missing.end(), [&](const Column* c) {
          return c->nullable &&
                 std::none_of(t.foreignKeys.begin(), t.foreignKeys.end(),
                              [&](const ForeignKey& fk) { return fk.column == c->name; });
        });
    // With nothing missing, all_of over the empty list is true, so an up-to-date table also comes
    // this way and gains only the indexes it lacks. A tags table without tag_children does not:
    // the column may be NULL but has a foreign key, so the table is rebuilt.
    if (inPlace) {
      for (const Column* c : missing) {
        steps.push_back(
            {fmt::format("ALTER TABLE {} ADD COLUMN {}", Quote(t.name), ColumnDefinition(*c)),
             fmt::format("modify {} table", detail::QuoteText(t.name))});
      }
      for (auto column : t.uniqueColumns) {
        // Any unique index on the column will do, whatever its name.
        if (e.uniqueColumns.contains(std::string(column))) continue;
        steps.push_back(
            {CreateIndex(t, column),
             fmt::format("create index {} to table: {}", detail::QuoteText(IndexName(t, column)),
                         detail::QuoteText(t.name))});
      }
      continue;
    }
    // Rebuild: a table in the declared shape (keeping undeclared columns), the rows copied in.
    rebuilds = true;
    std::string description = fmt::format("modify {} table", detail::QuoteText(t.name));
    // `into` and `from` grow in step, since the value for each target column is found by position.
    // A books table without book_name is copied into (id, book_id, created_at, book_name) from id,
    // book_id, created_at and ''.
    std::vector<std::string> extra, into, from;
    for (const Column& c : t.columns) {
      into.push_back(Quote(c.name));
      from.push_back(has(c.name) ? Quote(c.name) : ZeroValue(c));
    }
    for (const ExistingColumn& c : e.columns) {
      bool declared = std::any_of(t.columns.begin(), t.columns.end(),
                                  [&](const Column& dc) { return dc.name == c.name; });
      if (declared) continue;
      // An undeclared column keeps its type, NOT NULL and default, and its values are copied like
      // the others.
      std::string def = fmt::format("{} {}", Quote(c.name), c.type);
      if (c.notNull) def += " NOT NULL";
      if (c.defaultValue) def += " DEFAULT " + *c.defaultValue;
      extra.push_back(std::move(def));
      into.push_back(Quote(c.name));
      from.push_back(Quote(c.name));
    }
    std::string newName = fmt::format("new_{}", t.name);
    // Only the table's own name is temporary. The foreign keys in the new tags table already refer
    // to "tags", so after the rename they point at the table itself.
    steps.push_back({CreateTable(t, newName, extra), description});
    steps.push_back({fmt::format("INSERT INTO {} ({}) SELECT {} FROM {}", Quote(newName),
                                 fmt::join(into, ", "), fmt::join(from, ", "), Quote(t.name)),
                     description});
    // Dropping the table drops its AUTOINCREMENT counter too: remember it, so that ids of rows
    // deleted earlier are still never handed out again.
    bool autoIncrement = std::any_of(t.columns.begin(), t.columns.end(),
                                     [](const Column& c) { return c.autoIncrement; });
    const std::string name = Literal(t.name);
    if (autoIncrement) {
      // Placed after the CREATE TABLE step on purpose: SQLite makes sqlite_sequence along with the
      // first AUTOINCREMENT table, so by now it is there to be read.
      steps.push_back(
          {"CREATE TEMP TABLE IF NOT EXISTS vistrelle_sequence (name TEXT PRIMARY KEY, seq "
           "INTEGER)",
           description});
      // Replacing by name lets several rebuilds on one connection share the temporary table, with
      // one row per table.
      steps.push_back({fmt::format("INSERT OR REPLACE INTO vistrelle_sequence SELECT name, seq "
                                   "FROM sqlite_sequence WHERE name = {}",
                                   name),
                       description});
    }
    // The drop also removes the old table's indexes. Index names are unique within a database, so
    // the steps that create them again have to follow it.
    steps.push_back({fmt::format("DROP TABLE {}", Quote(t.name)), description});
    // SQLite renames the counter's row along with the table, so the steps below can look it up
    // under the final name.
    steps.push_back(
        {fmt::format("ALTER TABLE {} RENAME TO {}", Quote(newName), Quote(t.name)), description});
    if (autoIncrement) {
      // Raises the counter but does not lower it. If the old counter was 9 and the highest copied
      // id is 5, the new counter starts at 5, is lifted to 9, and the next id is 10.
      steps.push_back(
          {fmt::format("UPDATE sqlite_sequence SET seq = (SELECT seq FROM vistrelle_sequence "
                       "WHERE name = {0}) WHERE name = {0} AND seq < (SELECT seq FROM "
                       "vistrelle_sequence WHERE name = {0})",
                       name),
           description});
      // Covers the case in which the new table has no counter row, so that the UPDATE had nothing
      // to change.
      steps.push_back({fmt::format("INSERT INTO sqlite_sequence (name, seq) SELECT name, seq FROM "
                                   "vistrelle_sequence WHERE name = {0} AND NOT EXISTS (SELECT 1 "
                                   "FROM sqlite_sequence WHERE name = {0})",
                                   name),
                       description});
    }
    for (auto column : t.uniqueColumns) {
      steps.push_back({CreateIndex(t, column), fmt::format("create index {} to table: {}",
                                                           detail::QuoteText(IndexName(t, column)),
                                                           detail::QuoteText(t.name))});
    }
    // Handmade indexes went with the old table too, so their original text is run again once the
    // table has its final name. A text that contains a declared index name is skipped, because the
    // loop above has just created that index.
    for (const std::string& index : e.customIndexes) {
      bool declared = std::any_of(t.uniqueColumns.begin(), t.uniqueColumns.end(), [&](auto column) {
        return index.find(IndexName(t, column)) != std::string::npos;
      });
      if (!declared) steps.push_back({index, description});
    }
  }
  return steps;
}

// Each violation becomes one line of text, such as {Table:tags Row:3 Parent:tags FK:0}, so two
// checks can be compared as sets. Doubled braces in the format string print as single ones.
Result<std::set<std::string>> ForeignKeyViolations(const app::Context& ctx, Driver& d) {
  std::set<std::string> out;
  auto r = d.Query(ctx, "PRAGMA foreign_key_check", {}, [&](const Row& row) -> Result<void> {
    out.insert(fmt::format("{{Table:{} Row:{} Parent:{} FK:{}}}", row.Text(0), row.Int(1),
                           row.Text(2), row.Int(3)));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Runs the plan on `d`, which is inside a transaction, and refuses foreign-key violations that
// were not there before. A plan that rebuilds a table needs foreign keys switched off, which
// SQLite allows only outside a transaction: `canRebuild` says whether they are.
Result<void> RunPlan(const app::Context& ctx, Driver& d, bool canRebuild) {
  // Taken before any step, so that violations already in the database do not block the migration.
  auto before = ForeignKeyViolations(ctx, d);
  if (!before) return std::unexpected(before.error());
  bool rebuilds = false;
  auto steps = Plan(ctx, d, rebuilds);
  if (!steps) return std::unexpected(steps.error());
  if (rebuilds && !canRebuild) {
    // With foreign keys on, dropping the old table would run its ON DELETE actions on the rows
    // that refer to it.
    return std::unexpected(
        Error::Plain("store/migrate: a table must be rebuilt, which cannot run inside a "
                     "transaction"));
  }
  for (const Step& step : *steps) {
    if (auto e = d.Exec(ctx, step.sql, {}); !e) {
      // The message reads "sql/schema: <description>: <cause>", and the driver's error stays in
      // the chain with its kind.
      return std::unexpected(Error::Wrap("sql/schema", Error::Wrap(step.description, e.error())));
    }
  }
  // The steps have run by now, so an error from here on relies on the caller to roll them back.
  auto after = ForeignKeyViolations(ctx, d);
  if (!after) return std::unexpected(after.error());
  std::vector<std::string> added;
  // set_difference needs both ranges sorted, which std::set ensures. With {A} before and {A, B}
  // after, only B is reported.
  std::set_difference(after->begin(), after->end(), before->begin(), before->end(),
                      std::back_inserter(added));
  if (!added.empty()) {
    return std::unexpected(
        Error::Plain(fmt::format("sql/sqlite: foreign key mismatch: [{}]", fmt::join(added, " "))));
  }
  return {};
}

// Inside the caller's transaction the step joins it: a savepoint undoes the step alone when it
// fails, and only the caller commits or rolls back.
Result<void> ApplyInTx(const app::Context& ctx, Driver& d) {
  if (auto r = d.Exec(ctx, "SAVEPOINT schema_step", {}); !r) return std::unexpected(r.error());
  auto result = RunPlan(ctx, d, false);
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE below is needed
  // after a failure as well.
  if (!result) (void)d.Exec(ctx, "ROLLBACK TO schema_step", {});
  auto released = d.Exec(ctx, "RELEASE schema_step", {});
  // The plan's own error takes precedence over a failed release.
  if (!result) return result;
  if (!released) return std::unexpected(released.error());
  return {};
}

Result<void> Apply(const app::Context& ctx, Driver& d) {
  bool enforced = false;
  auto r = d.Query(ctx, "PRAGMA foreign_keys", {}, [&](const Row& row) -> Result<void> {
    enforced = row.Int(0) != 0;
    return {};
  });
  if (!r) return std::unexpected(Error::Wrap("sqlite: check foreign_keys pragma", r.error()));
  if (!enforced) {
    return std::unexpected(
        Error::Plain("sqlite: foreign_keys pragma is off: missing \"_fk=1\" in the connection "
                     "string"));
  }
  if (d.InTx()) return ApplyInTx(ctx, d);
  if (auto off = d.Exec(ctx, "PRAGMA foreign_keys = off", {}); !off) {
    return std::unexpected(Error::Wrap("sqlite: set 'foreign_keys = off'", off.error()));
  }
  auto result = [&]() -> Result<void> {
    auto tx = d.BeginTx(ctx, {});
    if (!tx) return std::unexpected(tx.error());
    Driver& t = **tx;
    if (auto ran = RunPlan(ctx, t, true); !ran) {
      (void)t.Rollback();
      return ran;
    }
    return t.Commit();
  }();
  auto on = d.Exec(ctx, "PRAGMA foreign_keys = on", {});
  if (!result) return result;
  if (!on) return std::unexpected(on.error());
  return {};
}

}  // namespace

// The statements for an empty database, each table followed by its unique indexes. They come from
// the same helpers as Plan's, so both give the same text. The list is built on the first call and
// then reused.
const std::vector<std::string>& CreateStatements() {
  static const std::vector<std::string> kStatements = [] {
    std::vector<std::string> out;
    for (const Table& t : Tables()) {
      out.push_back(CreateTable(t, t.name, {}));
      for (auto column : t.uniqueColumns) out.push_back(CreateIndex(t, column));
    }
    return out;
  }();
  return kStatements;
}

// None of these indexes is part of the declared tables, so Plan does not create them. If they
// exist when a table is rebuilt, Inspect has collected their text and the rebuild creates them
// again.
const std::vector<std::string>& PerformanceIndexStatements() {
  // The reads the program makes most: aliases and children of a tag, every tag newest first, the
  // newest illustrations, the illustrations of a tag or a book.
  static const std::vector<std::string> kStatements = {
      "CREATE INDEX IF NOT EXISTS `tag_alias_tag_aliases` ON `tag_alias` (`tag_aliases`)",
      "CREATE INDEX IF NOT EXISTS `tags_tag_children` ON `tags` (`tag_children`)",
      // Descending: read forwards it gives tags made at the same time in key order, as sorting
      // the table did before the index existed.
      "CREATE INDEX IF NOT EXISTS `tags_created_at` ON `tags` (`created_at` DESC)",
      "CREATE INDEX IF NOT EXISTS `illusts_created_at` ON `illusts` (`created_at`)",
      "CREATE INDEX IF NOT EXISTS `illust_tags_tag_id` ON `illust_tags` (`tag_id`)",
      "CREATE INDEX IF NOT EXISTS `book_illusts_illust_id` ON `book_illusts` (`illust_id`)",
  };
  return kStatements;
}

const std::vector<std::string>& OwnTableStatements() {
  static const std::vector<std::string> kStatements = {
      // What each stored picture and thumbnail file was when it was written, so that a later read
      // can tell a damaged or replaced file from a good one. `file` is relative to the data folder.
      "CREATE TABLE IF NOT EXISTS `file_checksums` (`file` text NOT NULL PRIMARY KEY, "
      "`illust_id` text NOT NULL, `size` integer NOT NULL, `sha1` text NOT NULL)",
      "CREATE INDEX IF NOT EXISTS `file_checksums_illust_id` ON `file_checksums` (`illust_id`)",
      // Whatever deletes an illustration's record, its files' rows go in the same transaction.
      "CREATE TRIGGER IF NOT EXISTS `file_checksums_of_deleted_illusts` AFTER DELETE ON `illusts` "
      "BEGIN DELETE FROM `file_checksums` WHERE `illust_id` = OLD.`illust_id`; END",
      // The perceptual signature of each picture (similar/signature_index.hpp), made from the
      // pixels when the picture is stored; a picture without a row gets one in the background.
      "CREATE TABLE IF NOT EXISTS `illust_signatures` (`illust_id` text NOT NULL PRIMARY KEY, "
      "`signature` integer NOT NULL)",
      "CREATE TRIGGER IF NOT EXISTS `illust_signatures_of_deleted_illusts` AFTER DELETE ON "
      "`illusts` BEGIN DELETE FROM `illust_signatures` WHERE `illust_id` = OLD.`illust_id`; END",
      // Pairs of similar pictures that the user said are not the same, never proposed again; the
      // smaller identifier first, so each pair has one row.
      "CREATE TABLE IF NOT EXISTS `not_duplicate_pairs` (`first_id` text NOT NULL, "
      "`second_id` text NOT NULL, PRIMARY KEY (`first_id`, `second_id`))",
      "CREATE INDEX IF NOT EXISTS `not_duplicate_pairs_second_id` ON `not_duplicate_pairs` "
      "(`second_id`)",
      "CREATE TRIGGER IF NOT EXISTS `not_duplicate_pairs_of_deleted_illusts` AFTER DELETE ON "
      "`illusts` BEGIN DELETE FROM `not_duplicate_pairs` WHERE `first_id` = OLD.`illust_id` OR "
      "`second_id` = OLD.`illust_id`; END",
      // What a bulk action on illustrations changed, so that it can be undone: the links it added
      // (`added` 1) or removed (0) in `link_table`, as text "<target key>:<illust key>,...;...".
      // Row keys are never reused, so a key names the same row or none; `made_at` is in Unix
      // seconds, so old records can be dropped by a plain comparison.
      "CREATE TABLE IF NOT EXISTS `bulk_undo` (`token` text NOT NULL PRIMARY KEY, "
      "`made_at` integer NOT NULL, `link_table` text NOT NULL, `added` integer NOT NULL, "
      "`links` text NOT NULL)",
      // Illustrations whose records a bulk deletion has committed and whose files it has still to
      // remove; the next start removes what a stop left of them.
      "CREATE TABLE IF NOT EXISTS `pending_file_removals` (`illust_id` text NOT NULL PRIMARY KEY)",
  };
  return kStatements;
}

Schema::Schema(std::shared_ptr<Driver> driver) : driver_(std::move(driver)) {}

Result<void> Schema::Create(const app::Context& ctx) const {
  if (!driver_) return std::unexpected(Error::Plain("store/migrate: no driver"));
  return driver_->WithConnection(ctx, [&](Driver& d) { return Apply(ctx, d); });
}

Result<void> Schema::WriteTo(const app::Context& ctx, std::ostream& out) const {
  if (!driver_) return std::unexpected(Error::Plain("store/migrate: no driver"));
  return driver_->WithConnection(ctx, [&](Driver& d) -> Result<void> {
    bool rebuilds = false;
    auto steps = Plan(ctx, d, rebuilds);
    if (!steps) return std::unexpected(steps.error());
    if (rebuilds) out << "PRAGMA foreign_keys = off;\n";
    for (const Step& step : *steps) {
      // A semicolon is added only where the statement does not already end with one.
      out << step.sql << (step.sql.ends_with(";") ? "" : ";") << '\n';
    }
    if (rebuilds) out << "PRAGMA foreign_keys = on;\n";
    return {};
  });
}

// Opens no transaction of its own and stops at the first failure. Indexes already made are passed
// over by IF NOT EXISTS when the call is repeated.
Result<void> Schema::CreatePerformanceIndexes(const app::Context& ctx) const {
  if (!driver_) return std::unexpected(Error::Plain("store/migrate: no driver"));
  for (const std::string& statement : PerformanceIndexStatements()) {
    if (auto r = driver_->Exec(ctx, statement, {}); !r) {
      return std::unexpected(Error::Wrap("store/migrate: create performance index", r.error()));
    }
  }
  return {};
}

Result<void> Schema::CreateOwnTables(const app::Context& ctx) const {
  if (!driver_) return std::unexpected(Error::Plain("store/migrate: no driver"));
  for (const std::string& statement : OwnTableStatements()) {
    if (auto r = driver_->Exec(ctx, statement, {}); !r) {
      return std::unexpected(Error::Wrap("store/migrate: create own table", r.error()));
    }
  }
  return {};
}

}  // namespace vistrelle::store::migrate
