/*
 * Turns ordering, aggregate and filter requests into closures that write their SQL when applied to
 * a sql::Selector. Schema lookups happen when a closure is built; the text is made later, against
 * whichever selector it is given, so one predicate can serve a top-level statement or an aliased
 * sub-select. Combinators gather the conditions of their inner predicates and add them back as
 * one, while edge predicates apply theirs to a second selector on the target table and embed its
 * clause in a sub-select. Compared values travel as arguments beside the text, so placeholders and
 * arguments must stay in the same order throughout.
 */
#include "store/predicate.hpp"

#include <fmt/format.h>

#include "store/schema.hpp"
#include "store/text.hpp"

namespace vistrelle::store {

namespace {

// Records a ValidationError on the statement when `column` is not one of its table's.
void checkColumn(sql::Selector& s, const std::string& column) {
  // Looked up by table rather than by the selector's name, which may be an alias. A failure is
  // only recorded on the selector: control returns normally and the caller still writes its term.
  const schema::Entity* entity = schema::FindByTable(s.Table());
  if (entity == nullptr) {
    s.AddError(ValidationError(
        column,
        Error::Wrap("store", Error::Plain("unknown table " + detail::QuoteText(s.Table())))));
  } else if (!schema::ValidColumn(*entity, column)) {
    s.AddError(ValidationError(
        column, Error::Wrap("store", Error::Plain(fmt::format("unknown column {} for table {}",
                                                              detail::QuoteText(column),
                                                              detail::QuoteText(s.Table()))))));
  }
}

// The closure keeps `direction` as a view, so callers must pass text that outlives it; Desc and
// Asc pass string literals.
OrderTerm orderBy(std::vector<std::string> columns, std::string_view direction) {
  return OrderTerm{[columns = std::move(columns), direction](sql::Selector& s) {
    for (const std::string& column : columns) {
      checkColumn(s, column);
      s.OrderBy(fmt::format("{} {}", s.C(column), direction));
    }
  }};
}

// `function` of `field`, named `name`.
AggregateFunc aggregate(std::string_view function, std::string field, std::string name) {
  // `function` is held as a view and must outlive the closure, as the literals passed below do.
  // `name` is used twice, as the label of the AggregateFunc and as the quoted SQL alias, so the
  // two always agree.
  return AggregateFunc{name, [function, field = std::move(field), name](sql::Selector& s) {
                         checkColumn(s, field);
                         return fmt::format("{}({}) AS {}", function, s.C(field), sql::Quote(name));
                       }};
}

// Joins collected conditions with `op`, each in parentheses.
sql::Expr join(std::vector<sql::Expr> parts, std::string_view op) {
  sql::Expr out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.text += fmt::format(" {} ", op);
    out.text += "(" + parts[i].text + ")";
    // Appended in the same pass as the text, so the n-th placeholder still meets the n-th
    // argument.
    out.args.insert(out.args.end(), std::make_move_iterator(parts[i].args.begin()),
                    std::make_move_iterator(parts[i].args.end()));
  }
  return out;
}

// The result can be shorter than `inner`, because a predicate may add no condition, as an Or over
// nothing does. Callers therefore test the collected parts, not the list they were given.
std::vector<sql::Expr> collect(sql::Selector& s, const std::vector<predicate::Apply>& inner) {
  return s.Collect([&](sql::Selector& c) {
    for (const auto& p : inner) p(c);
  });
}

// An alias for a sub-select reading the same table as the outer statement.
std::string edgeAlias(const sql::Selector& outer, std::string_view table) {
  // Only a sub-select on the table name the outer statement goes by needs an alias; without one, a
  // reference to the outer row would resolve to the inner table. For an outer `t` the sub-select
  // becomes `t_edge`, and one nested in that can read plain `t` again, since each level refers
  // only to the level directly around it.
  if (outer.Name() != table) return {};
  std::string alias = fmt::format("{}_edge", table);
  if (alias != outer.Name()) return alias;
  for (int i = 1; i <= 5; ++i) {
    alias = fmt::format("{}_edge_{}", table, i);
    if (alias != outer.Name()) break;
  }
  return alias;
}

}  // namespace

OrderTerm Desc(std::vector<std::string> columns) {
  return orderBy(std::move(columns), "DESC");
}
OrderTerm Asc(std::vector<std::string> columns) {
  return orderBy(std::move(columns), "ASC");
}

AggregateFunc Count() {
  return AggregateFunc{"count", [](sql::Selector&) { return std::string("COUNT(*) AS `count`"); }};
}
AggregateFunc Max(std::string field) {
  return aggregate("MAX", std::move(field), "max");
}
AggregateFunc Min(std::string field) {
  return aggregate("MIN", std::move(field), "min");
}
AggregateFunc Sum(std::string field) {
  return aggregate("SUM", std::move(field), "sum");
}
AggregateFunc Mean(std::string field) {
  return aggregate("AVG", std::move(field), "mean");
}

AggregateFunc LinkCount(std::string_view entityName, std::string_view edgeName) {
  // The names must be declared in the schema, as the entity is dereferenced at once. The closure
  // keeps only the pointers, which must outlive it.
  const schema::Entity* entity = schema::FindByName(entityName);
  const schema::Edge* edge = schema::FindEdge(*entity, edgeName, schema::EdgeKind::ManyToMany);
  return AggregateFunc{
      std::string(edgeName), [entity, edge](sql::Selector& s) {
        if (s.Table() != entity->table) {
          s.AddError(ValidationError(
              std::string(edge->name),
              Error::Wrap("store", Error::Plain(fmt::format("no edge {} for table {}",
                                                            detail::QuoteText(edge->name),
                                                            detail::QuoteText(s.Table()))))));
        }
        // The count is a correlated sub-select on the join table, not a join, so it neither
        // multiplies nor drops outer rows; a row without links gets 0. Seen from the inverse side,
        // this entity's id sits in column1 instead of column0.
        const std::string join = sql::Quote(edge->table);
        return fmt::format("(SELECT COUNT(*) FROM {} WHERE {}.{} = {}) AS {}", join, join,
                           sql::Quote(edge->inverse ? edge->column1 : edge->column0), s.C("id"),
                           sql::Quote(edge->name));
      }};
}

namespace predicate {

Apply FieldEQ(std::string column, sql::Value value) {
  return [column = std::move(column), value = std::move(value)](sql::Selector& s) {
    s.Where({s.C(column) + " = ?", {value}});
  };
}

// Under SQL's null rules a row whose column is NULL does not match, whatever the value; combine
// with FieldIsNull to include such rows.
Apply FieldNEQ(std::string column, sql::Value value) {
  return [column = std::move(column), value = std::move(value)](sql::Selector& s) {
    s.Where({s.C(column) + " <> ?", {value}});
  };
}

Apply FieldGT(std::string column, sql::Value value) {
  return [column = std::move(column), value = std::move(value)](sql::Selector& s) {
    s.Where({s.C(column) + " > ?", {value}});
  };
}

// `column` goes into the text as given, so it must already be a finished SQL reference. Three
// values give `column IN (?, ?, ?)`, up to kMaxInlineValues of them. FieldIn handles the empty
// list before calling.
sql::Expr InList(const std::string& column, const std::vector<sql::Value>& values) {
  if (values.size() <= kMaxInlineValues) {
    std::string text = column + " IN (";
    for (size_t i = 0; i < values.size(); ++i) text += i == 0 ? "?" : ", ?";
    return {text + ")", values};
  }
  // SQLite takes at most 32766 arguments per statement; a longer list (an eager load over a whole
  // archive) travels as one JSON array argument instead.
  return {column + " IN (SELECT value FROM json_each(?))", {sql::JSONArray(values)}};
}

Apply FieldIn(std::string column, std::vector<sql::Value> values) {
  return [column = std::move(column), values = std::move(values)](sql::Selector& s) {
    // A condition must be added even here: returning without one would leave the statement
    // unfiltered and match every row.
    if (values.empty()) {
      s.Where({"FALSE", {}});  // an empty list matches nothing
      return;
    }
    s.Where(InList(s.C(column), values));
  };
}

// The pattern is built once, up front: the value `50%_a` becomes `%50\%\_a%`. An empty value gives
// `%%`, which matches any text but not NULL. Scanning by byte suits UTF-8, where these ASCII
// characters never occur inside a longer sequence.
Apply FieldContains(std::string column, std::string value) {
  // "%", "_" and the escape character itself in the value must match literally.
  std::string pattern = "%";
  bool escaped = false;
  for (char c : value) {
    if (c == '%' || c == '_' || c == '\\') {
      pattern += '\\';
      escaped = true;
    }
    pattern += c;
  }
  pattern += '%';
  return [column = std::move(column), pattern = std::move(pattern), escaped](sql::Selector& s) {
    // LIKE in SQLite has no escape character unless ESCAPE names one, so the clause is needed
    // exactly when a backslash was inserted.
    if (escaped) {
      s.Where({s.C(column) + " LIKE ? ESCAPE ?", {pattern, std::string("\\")}});
    } else {
      s.Where({s.C(column) + " LIKE ?", {pattern}});
    }
  };
}

// A separate predicate because `= NULL` is never true in SQL, so FieldEQ cannot find these rows.
Apply FieldIsNull(std::string column) {
  return [column = std::move(column)](sql::Selector& s) {
    s.Where({s.C(column) + " IS NULL", {}});
  };
}

Apply FieldNotNull(std::string column) {
  return [column = std::move(column)](sql::Selector& s) {
    s.Where({s.C(column) + " IS NOT NULL", {}});
  };
}

// Negates the conjunction: for a and b it writes `NOT ((a) AND (b))`, which also matches rows
// where just one of them fails. With nothing collected it adds no condition.
Apply Not(std::vector<Apply> inner) {
  return [inner = std::move(inner)](sql::Selector& s) {
    auto parts = collect(s, inner);
    if (parts.empty()) return;
    sql::Expr c = join(std::move(parts), "AND");
    s.Where({"NOT (" + c.text + ")", std::move(c.args)});
  };
}

Apply Or(std::vector<Apply> inner) {
  return [inner = std::move(inner)](sql::Selector& s) {
    auto parts = collect(s, inner);
    // An Or over nothing leaves the statement unrestricted rather than matching no rows. A single
    // part is passed on unchanged, as there is nothing to group.
    if (parts.empty()) return;
    if (parts.size() == 1) return s.Where(std::move(parts[0]));
    sql::Expr c = join(std::move(parts), "OR");
    // Parenthesised as a whole, so that it stays one condition when ANDed with others.
    s.Where({"(" + c.text + ")", std::move(c.args)});
  };
}

Apply And(std::vector<Apply> inner) {
  return [inner = std::move(inner)](sql::Selector& s) {
    auto parts = collect(s, inner);
    if (parts.empty()) return;
    if (parts.size() == 1) return s.Where(std::move(parts[0]));
    sql::Expr c = join(std::move(parts), "AND");
    s.Where({"(" + c.text + ")", std::move(c.args)});
  };
}

// Matches rows having at least one neighbour over the edge that satisfies all of `inner`; an empty
// `inner` asks only for a neighbour. The form of the sub-select depends on where the link is
// stored: in a join table, in the target's rows or in the outer row itself.
Apply HasEdgeWith(std::string_view entityName, std::string_view edgeName,
                  std::vector<Apply> inner) {
  const schema::Entity* entity = schema::FindByName(entityName);
  const schema::Edge* edge = schema::FindEdge(*entity, edgeName);
  const schema::Entity* target = schema::FindByName(edge->target);
  return [edge, target, inner = std::move(inner)](sql::Selector& s) {
    const std::string outerID = s.C("id");
    switch (edge->kind) {
      case schema::EdgeKind::ManyToMany: {
        // `owner` is the join-table column holding the outer row's id and `other` the neighbour's;
        // an inverse edge swaps them.
        std::string_view owner = edge->inverse ? edge->column1 : edge->column0;
        std::string_view other = edge->inverse ? edge->column0 : edge->column1;
        std::string join = sql::Quote(edge->table);
        sql::Selector t(std::string(target->table), edgeAlias(s, target->table));
        std::string text =
            fmt::format("{} IN (SELECT {}.{} FROM {}", outerID, join, sql::Quote(owner), join);
        std::vector<sql::Value> args;
        // Without inner predicates the join table alone answers the question, so the target table
        // is left out.
        if (!inner.empty()) {
          std::string from = sql::Quote(target->table);
          if (t.Name() != target->table) from += " AS " + sql::Quote(t.Name());
          // The predicates must run on `t` before its clause is read, and they write their columns
          // under its alias, which the FROM text has to declare.
          for (const auto& p : inner) p(t);
          sql::Expr w = t.WhereClause();
          text += fmt::format(" JOIN {} ON {}.{} = {}", from, join, sql::Quote(other), t.C("id"));
          if (!w.text.empty()) text += " WHERE " + w.text;
          args = std::move(w.args);
        }
        s.Where({text + ")", std::move(args)});
        return;
      }
      case schema::EdgeKind::OneToMany: {
        sql::Selector t(std::string(target->table), edgeAlias(s, target->table));
        for (const auto& p : inner) p(t);
        sql::Expr w = t.WhereClause();
        std::string from = sql::Quote(target->table);
        if (t.Name() != target->table) from += " AS " + sql::Quote(t.Name());
        // Here column0 belongs to the target table and points back at the outer row. That link
        // already occupies the WHERE, so the inner conditions follow with AND; Or parenthesises
        // itself, which keeps it from splitting this clause.
        std::string text = fmt::format("EXISTS (SELECT {} FROM {} WHERE {} = {}",
                                       t.C(edge->column0), from, outerID, t.C(edge->column0));
        if (!w.text.empty()) text += " AND " + w.text;
        s.Where({text + ")", std::move(w.args)});
        return;
      }
      case schema::EdgeKind::ManyToOne: {
        sql::Selector t(std::string(target->table), edgeAlias(s, target->table));
        for (const auto& p : inner) p(t);
        sql::Expr w = t.WhereClause();
        std::string from = sql::Quote(target->table);
        if (t.Name() != target->table) from += " AS " + sql::Quote(t.Name());
        // Here column0 is in the outer table, so no correlation is needed. A row whose column0 is
        // NULL has no neighbour and does not match.
        std::string text =
            fmt::format("{} IN (SELECT {} FROM {}", s.C(edge->column0), t.C("id"), from);
        if (!w.text.empty()) text += " WHERE " + w.text;
        s.Where({text + ")", std::move(w.args)});
        return;
      }
    }
  };
}

Apply HasEdgeWithExists(std::string_view entityName, std::string_view edgeName,
                        std::vector<Apply> inner) {
  const schema::Entity* entity = schema::FindByName(entityName);
  const schema::Edge* edge = schema::FindEdge(*entity, edgeName);
  // Only the join-table case has a second form; the other kinds give the same SQL as HasEdgeWith.
  if (edge->kind != schema::EdgeKind::ManyToMany) {
    return HasEdgeWith(entityName, edgeName, std::move(inner));
  }
  const schema::Entity* target = schema::FindByName(edge->target);
  return [edge, target, inner = std::move(inner)](sql::Selector& s) {
    const std::string join = sql::Quote(edge->table);
    const std::string owner =
        join + "." + sql::Quote(edge->inverse ? edge->column1 : edge->column0);
    const std::string other =
        join + "." + sql::Quote(edge->inverse ? edge->column0 : edge->column1);
    // The neighbours are selected once (a constant sub-select); each outer row then costs one
    // probe of the join table's primary key for its own links, each tested against them. The
    // unary + keeps SQLite from probing the key once per neighbour instead: with a hundred
    // neighbours (a tag's subtree) that is a hundred probes for each row walked.
    std::string text =
        fmt::format("EXISTS (SELECT 1 FROM {} WHERE {} = {}", join, owner, s.C("id"));
    std::vector<sql::Value> args;
    // With no inner predicates a single link row is enough and the neighbours are not read.
    if (!inner.empty()) {
      sql::Selector t(std::string(target->table), edgeAlias(s, target->table));
      for (const auto& p : inner) p(t);
      sql::Expr w = t.WhereClause();
      std::string from = sql::Quote(target->table);
      if (t.Name() != target->table) from += " AS " + sql::Quote(t.Name());
      text += fmt::format(" AND +{} IN (SELECT {} FROM {}", other, t.C("id"), from);
      if (!w.text.empty()) text += " WHERE " + w.text;
      text += ")";
      args = std::move(w.args);
    }
    s.Where({text + ")", std::move(args)});
  };
}

// Matches the rows `roots` select and all their descendants, the roots included. If row 2 has
// parent 1 and row 3 has parent 2, a root condition selecting 1 yields 1, 2 and 3. Empty `roots`
// makes every row a root, so nothing is filtered out.
Apply InSubtree(std::string_view entityName, std::string_view childrenEdge,
                std::vector<Apply> roots) {
  const schema::Entity* entity = schema::FindByName(entityName);
  const schema::Edge* edge = schema::FindEdge(*entity, childrenEdge, schema::EdgeKind::OneToMany);
  return [entity, edge, roots = std::move(roots)](sql::Selector& s) {
    const std::string table = sql::Quote(entity->table);
    // This alias must stay equal to the `subtree_root` written in the text below, since the root
    // conditions are rendered under it. Their arguments are the only ones in the statement
    // fragment.
    sql::Selector root(std::string(entity->table), "subtree_root");
    for (const auto& p : roots) p(root);
    sql::Expr w = root.WhereClause();
    // UNION, not UNION ALL: a row already reached is not walked again.
    std::string text = fmt::format(
        "{} IN (WITH RECURSIVE `subtree`(`id`) AS (SELECT {} FROM {} AS `subtree_root`{} UNION "
        "SELECT `subtree_child`.`id` FROM {} AS `subtree_child` JOIN `subtree` ON "
        "`subtree_child`.{} = `subtree`.`id`) SELECT `id` FROM `subtree`)",
        s.C("id"), root.C("id"), table, w.text.empty() ? "" : " WHERE " + w.text, table,
        sql::Quote(edge->column0));
    // column0 is the parent reference of a child row in this same table. As UNION drops ids
    // already found, the walk also ends when the parent links form a cycle.
    s.Where({std::move(text), std::move(w.args)});
  };
}

Apply HasEdge(std::string_view entity, std::string_view edge) {
  return HasEdgeWith(entity, edge, {});
}

std::vector<sql::Value> Values(const std::vector<std::string>& values) {
  return {values.begin(), values.end()};
}

std::vector<sql::Value> Values(const std::vector<int64_t>& values) {
  return {values.begin(), values.end()};
}

}  // namespace predicate

}  // namespace vistrelle::store
