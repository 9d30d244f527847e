/*
 * Runs a store client end to end: opening, transactions, hooks, interceptors, cancellation, debug
 * logging and error texts. Tests write through builders taken from client() or from a transaction,
 * and many then read the tables back with Select, which gives each value as text, so a zero count
 * compares as "0". Hooks and interceptors wrap the next function of a chain and either pass
 * control on or answer in its place. They must be registered before the operation they are to see.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "store/driver.hpp"
#include "store_fixture.hpp"

namespace vistrelle::store::testing {
namespace {

// The driver name has to match exactly: "sqlite" is refused, while "sqlite3" is accepted further
// down. The refusal comes back as a result, so no fixture is needed.
TEST(OpenTest, refusesUnknownDrivers) {
  auto r = Open("sqlite", "file:x.sqlite");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "unsupported driver: \"sqlite\"");
}

class ClientTest : public StoreTest {};

// Covers both ends of a transaction: a rollback must undo every write made through it, and a
// commit must run its registered hook and keep the rows.
TEST_F(ClientTest, transactionsRollBackAndRefuseNesting) {
  {
    // The braces end this handle before the tables are counted through client() and before the
    // second transaction opens.
    auto tx = client().Tx(Ctx());
    ASSERT_TRUE(tx) << tx.error().Message();
    // A create with links opens "its own" transaction: inside a Tx it joins it instead.
    auto alias = (*tx)->TagAlias.Create().SetAlias("a").SaveX(Ctx());
    // The link is kept in the tag_aliases column of tag_alias, so this save touches both tables.
    // It works only if it sees the alias inserted just above, which is not committed yet.
    ASSERT_TRUE((*tx)
                    ->Tag.Create()
                    .SetTagID("t")
                    .SetCreatedAt(Time::Now())
                    .SetTagType("work")
                    .SetOfficialName("T")
                    .AddAliasIDs({alias->ID})
                    .Save(Ctx()));
    // The refusal is an ordinary error and leaves the outer transaction usable: the Rollback below
    // still succeeds.
    auto nested = (*tx)->Client().Tx(Ctx());
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().Message(), "store: cannot start a transaction within a transaction");
    ASSERT_TRUE((*tx)->Rollback());
  }
  // One row with two columns, tags first and aliases second. Both must be "0", since a rollback
  // that kept the alias but dropped the tag would give {"0", "1"}.
  EXPECT_EQ(Select("SELECT count(*), (SELECT count(*) FROM tag_alias) FROM tags"),
            (Rows{{"0", "0"}}));

  bool committed = false;
  auto tx = client().Tx(Ctx());
  ASSERT_TRUE(tx);
  (*tx)->OnCommit([&](Committer next) {
    // next is captured by value because this function runs at Commit, long after the parameter of
    // the enclosing function is gone.
    return [&, next](const app::Context& c, Tx& t) {
      // Set before next runs, so the flag proves only that the hook was called. The Select below
      // proves that the commit went through.
      committed = true;
      return next(c, t);
    };
  });
  (*tx)->TagAlias.Create().SetAlias("kept").ExecX(Ctx());
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_TRUE(committed);
  EXPECT_EQ(Select("SELECT alias FROM tag_alias"), (Rows{{"kept"}}));
}

// Hooks given together nest in the order of the list: the first one is called first and its next
// leads to the second. A change made by the outer hook is thus in the mutation when the inner one
// and the insert see it.
TEST_F(ClientTest, hooksSeeAndChangeTheMutation) {
  std::vector<std::string> order;
  client().Tag.Use({[&](Mutator next) {
                      return [&, next](const app::Context& c, Mutation& m) {
                        order.push_back("outer");
                        // Hooks receive the general Mutation. The cast gives access to the typed
                        // getters and setters and holds here because the hook is registered on Tag
                        // alone.
                        auto* tm = dynamic_cast<TagMutation*>(&m);
                        // OfficialName() is empty when the field was not set, so the mark is added
                        // only to a name the builder gave: "Name" becomes "Name!".
                        if (auto name = tm->OfficialName()) tm->SetOfficialName(*name + "!");
                        return next(c, m);
                      };
                    },
                    [&](Mutator next) {
                      return [&, next](const app::Context& c, Mutation& m) {
                        order.push_back("inner");
                        // The comparison covers order as well as content. official_name is listed
                        // once, although the outer hook has set it a second time.
                        EXPECT_EQ(m.Fields(),
                                  (std::vector<std::string>{"tag_id", "created_at", "tag_type",
                                                            "official_name"}));
                        return next(c, m);
                      };
                    }});
  auto t = NewTag("t", "Name");
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
  // The returned entity and the stored row are checked separately, as either could still hold the
  // name from before the hook.
  EXPECT_EQ(t->OfficialName, "Name!");
  EXPECT_EQ(Select("SELECT official_name FROM tags"), (Rows{{"Name!"}}));

  // An empty hook is accepted by Use. The error appears when a mutation runs through the chain,
  // here at Save.
  client().Book.Use({Hook{}});
  auto broken = client().Book.Create().SetBookID("b").SetBookName("B").Save(Ctx());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "store: uninitialized hook (missing runtime registration?)");
}

// Two threads share one client, each making 20 rounds of an alias and a tag linked to it. Lock
// conflicts between them must not surface as errors.
TEST_F(ClientTest, twoWritersAtOnceBothSucceed) {
  // Both threads count their failures here, hence the atomic. The total is checked once, after
  // they have ended.
  std::atomic<int> failures{0};
  auto write = [&](const std::string& prefix) {
    for (int i = 0; i < 20; ++i) {
      // The alias text is the same in all 20 rounds, so this also needs alias texts to be allowed
      // to repeat. The tag IDs differ: "x0" to "x19" and "y0" to "y19".
      auto a = client().TagAlias.Create().SetAlias(prefix).Save(Ctx());
      auto t = client()
                   .Tag.Create()
                   .SetTagID(prefix + std::to_string(i))
                   .SetCreatedAt(Time::Now())
                   .SetTagType("work")
                   .SetOfficialName(prefix + std::to_string(i));
      if (a) t.AddAliasIDs({(*a)->ID});
      // A missing alias skips the tag's Save, so a round adds at most one to the count.
      if (!a || !t.Save(Ctx())) ++failures;
    }
  };
  std::thread one(write, "x"), two(write, "y");
  // Both joins must come before the checks: the threads use write's captured locals, and the
  // totals are final only once they have ended.
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);
  // The condition holds for each row with a tag_id, so the count is 2 * 20 = 40.
  EXPECT_EQ(Select("SELECT count(*) FROM tags WHERE tag_id IN (SELECT tag_id FROM tags)"),
            (Rows{{"40"}}));
}

TEST_F(ClientTest, cancellingTheContextInterruptsARunningStatement) {
  NewTag("t", "T");  // the condition is evaluated for each row: there must be one
  app::Context ctx;
  // Count blocks the test's own thread, so the cancellation has to come from another one. The
  // delay gives the statement time to start.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  auto started = std::chrono::steady_clock::now();
  // Counts a billion rows through a recursive CTE: far longer than the test waits.
  auto r = client()
               .Tag.Query()
               .Where(tag::Predicate{[](sql::Selector& s) {
                 // A condition is a pair of SQL text and bound arguments. This one has no
                 // placeholders, so the argument list is empty.
                 s.Where(
                     {"(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                      "WHERE x < 1000000000) SELECT count(*) FROM c) > 0",
                      {}});
               }})
               .Count(ctx);
  // Joined before the first ASSERT, because a failing ASSERT returns at once and destroying a
  // thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r);
  // Checking the text tells an interrupted statement from one that failed for another reason, such
  // as bad SQL.
  EXPECT_NE(r.error().Message().find("interrupted"), std::string::npos) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // The pool's connection is fine afterwards.
  EXPECT_TRUE(client().Tag.Query().Count(Ctx()));
}

TEST_F(ClientTest, mutateRunsOnTheClientsConfigurationAndRefusesAMutationWithoutOne) {
  // A mutation made by a client of another database runs where it is handed over.
  auto elsewhere = Open("sqlite3", DataSource(sandbox_.path() / "elsewhere.sqlite"));
  ASSERT_TRUE(elsewhere);
  // The new database has no tables until this call. Without them the count on it below would fail
  // instead of giving 0.
  ASSERT_TRUE((*elsewhere)->Migrate(Ctx()));
  TagAliasMutation m((*elsewhere)->config(), Operation::Create);
  m.SetAlias("generic");
  auto r = client().Mutate(Ctx(), m);
  ASSERT_TRUE(r) << r.error().Message();
  // The answer is type-erased. any_cast needs exactly this shared_ptr type and throws for any
  // other.
  EXPECT_EQ(std::any_cast<std::shared_ptr<TagAlias>>(*r)->Alias, "generic");
  ASSERT_TRUE(m.ID());  // the mutation records the write it described
  EXPECT_EQ(Select("SELECT id, alias FROM tag_alias"),
            (Rows{{std::to_string(*m.ID()), "generic"}}));
  // Nothing was written to the database whose configuration the mutation carries, so the row went
  // to client() alone.
  EXPECT_EQ((*elsewhere)->TagAlias.Query().CountX(Ctx()), 0);
  (void)(*elsewhere)->Close();

  // Made by hand without a configuration: refused, not run on nothing.
  TagAliasMutation bare(nullptr, Operation::Create);
  bare.SetAlias("x");
  auto refused = client().Mutate(Ctx(), bare);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "store: mutation has no configuration");
  // For an update, IDs has to look up the matching rows, which takes a configuration. Its absence
  // is reported as an error here too.
  TagAliasMutation update(nullptr, Operation::Update);
  EXPECT_EQ(update.IDs(Ctx()).error().Message(), "store: mutation has no configuration");
  // The one row is "generic", so the refused "x" left nothing behind.
  EXPECT_EQ(Select("SELECT count(*) FROM tag_alias"), (Rows{{"1"}}));
}

TEST_F(ClientTest, aMutationReachesItsClientAndItsTransaction) {
  // Each hook run adds one entry before its own insert. "outside" adds the error text, "first"
  // counts 1 row, and "second" counts 2, which includes the uncommitted "first".
  std::vector<std::string> answers;
  bool committed = false;
  client().TagAlias.Use({[&](Mutator next) {
    return [&, next](const app::Context& c, Mutation& m) {
      auto tx = m.Tx();
      // Running outside a transaction is a normal case for the hook: it notes the error and lets
      // the insert proceed.
      if (!tx) {
        answers.push_back(tx.error().Message());
        return next(c, m);
      }
      (*tx)->OnCommit([&](Committer inner) {
        // Registered through the mutation's handle, yet it must run when the test commits through
        // its own handle. Both therefore have to lead to the same transaction.
        return [&, inner](const app::Context& cc, Tx& t) {
          committed = true;
          return inner(cc, t);
        };
      });
      // The mutation's client runs in the same transaction.
      answers.push_back(std::to_string(m.Client()->TagAlias.Query().CountX(c)));
      return next(c, m);
    };  // the mutation's Tx goes away here; the transaction stays open
  }});
  NewAlias("outside");
  auto tx = client().Tx(Ctx());
  ASSERT_TRUE(tx);
  (*tx)->TagAlias.Create().SetAlias("first").ExecX(Ctx());
  (*tx)->TagAlias.Create().SetAlias("second").ExecX(Ctx());
  EXPECT_FALSE(committed);
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_TRUE(committed);
  EXPECT_EQ(answers, (std::vector<std::string>{"store: mutation is not running in a transaction",
                                               "1", "2"}));
  EXPECT_EQ(Select("SELECT alias FROM tag_alias ORDER BY id"),
            (Rows{{"outside"}, {"first"}, {"second"}}));
}

// An interceptor on the whole client records type and operation for each read, so the expected
// lists also show how many reads an operation makes and in what order.
TEST_F(ClientTest, everyReadPassesTheInterceptorsUnderItsOwnName) {
  auto t = NewTag("t", "T");
  auto alias = NewAlias("a");
  // The chain illustration, tag, alias must exist, so that the eager load below has rows to follow
  // at each level.
  ASSERT_TRUE(client().Tag.UpdateOne(*t).AddAliasIDs({alias->ID}).Save(Ctx()));
  NewIllust("i", {t->ID});
  std::vector<std::string> seen;
  client().Intercept({Interceptor{[&](Querier next) {
                                    return [&, next](const app::Context& c, QueryNode& q) {
                                      seen.push_back(std::string(q.Type()) + "." + q.OpName());
                                      return next(c, q);
                                    };
                                  },
                                  {}}});
  // One builder serves several cases. The name must follow the operation called, not stick from an
  // earlier call.
  auto tags = client().Tag.Query();
  auto update = client().Tag.Update().Where(tag::TagIDEQ("t"));
  struct Case {
    std::string name;
    // Stored as a function so that the reads happen inside the loop, after seen has been cleared,
    // and not while the table is built.
    std::function<void()> run;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"two operations on one builder",
       [&] {
         tags.CountX(Ctx());
         tags.AllX(Ctx());
       },
       {"Tag.Count", "Tag.All"}},
      {"an inner operation keeps the outer name", [&] { tags.OnlyX(Ctx()); }, {"Tag.Only"}},
      {"existence", [&] { tags.ExistX(Ctx()); }, {"Tag.Exist"}},
      {"eager loads, each level",
       [&] { client().Illust.Query().WithTags([](TagQuery& q) { q.WithAliases(); }).AllX(Ctx()); },
       {"Illust.All", "Tag.All", "TagAlias.All"}},
      {"a selection's records and its values",
       [&] {
         auto names = client().Tag.Query().Select("official_name");
         names.AllX(Ctx());
         names.StringsX(Ctx());
       },
       {"Tag.All", "Tag.Select"}},
      {"a grouping",
       [&] { client().Tag.Query().GroupBy("tag_type").StringsX(Ctx()); },
       {"Tag.GroupBy"}},
      {"the rows a many-row update targets",
       [&] { (void)update.Mutation()->IDs(Ctx()); },
       {"Tag.IDs"}},
  };
  for (const auto& c : cases) {
    seen.clear();
    c.run();
    EXPECT_EQ(seen, c.expected) << c.name;
  }

  // What an interceptor answers is what the edge load gets.
  client().Tag.Intercept({Interceptor{[](Querier) {
                                        return [](const app::Context&,
                                                  QueryNode&) -> Result<std::any> {
                                          // This interceptor does not call next, so its answer
                                          // stands in for the database read. It has to hold the
                                          // list type that the load expects.
                                          return std::any(std::vector<std::shared_ptr<Tag>>{});
                                        };
                                      },
                                      {}}});
  // The illustration is linked to a tag in the database. An empty edge therefore shows that the
  // interceptor's answer was used.
  auto illust = client().Illust.Query().WithTags().OnlyX(Ctx());
  EXPECT_TRUE(illust->Edges.Tags.empty());
}

// Starts a second statement, under its own context, from the row callback of a first one. When the
// inner statement ends, it must not take the outer one's cancellation with it.
TEST_F(ClientTest, aNestedStatementKeepsTheOuterStatementCancellable) {
  auto tx = client().Tx(Ctx());
  ASSERT_TRUE(tx);
  Driver& d = *(*tx)->Client().config()->driver;
  app::Context outer;
  bool nested = false;
  // Ten million rows: the outer statement must stop soon after the cancellation, not run to the
  // end.
  auto r = d.Query(outer,
                   "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
                   "10000000) SELECT x FROM c",
                   {}, [&](const Row&) -> Result<void> {
                     // Only the first row does any work; later rows return at once. If the
                     // cancellation were lost, the outer query would read to its end and succeed,
                     // failing the check below.
                     if (nested) return {};
                     nested = true;
                     // The inner query runs under Ctx(), not outer, and passes no row callback.
                     // Its failure would be returned as the callback's error.
                     if (auto inner = d.Query(Ctx(), "SELECT 1", {}, nullptr); !inner) return inner;
                     outer.Cancel();
                     return {};
                   });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("interrupted"), std::string::npos) << r.error().Message();
  // The interrupted statement must leave the transaction in a state that can still be rolled back.
  EXPECT_TRUE((*tx)->Rollback());
}

TEST_F(ClientTest, debugGivesALoggingClientAndKeepsItOn) {
  std::vector<std::string> lines;
  Config config = *client().config();
  // Set on a copy, so the fixture client's own configuration keeps its log function. The lambda
  // refers to lines, which is declared first and so outlives both clients.
  config.log = [&](std::string_view line) { lines.emplace_back(line); };
  Client quiet(std::move(config));
  Client& loud = quiet.Debug();
  EXPECT_NE(&loud, &quiet);
  // A repeated call gives the same object, not a further layer of logging. The single line
  // expected below depends on that.
  EXPECT_EQ(&quiet.Debug(), &loud);
  EXPECT_EQ(&loud.Debug(), &loud);  // already on: the client itself
  EXPECT_TRUE(loud.config()->debug);
  // IDs, not Count: a count may be answered from memory without a statement.
  quiet.Tag.Query().IDsX(Ctx());
  EXPECT_TRUE(lines.empty());
  loud.Tag.Query().IDsX(Ctx());
  ASSERT_EQ(lines.size(), 1u);  // logged once, however often Debug was asked
  EXPECT_NE(lines[0].find("SELECT `tags`.`id`"), std::string::npos) << lines[0];
}

// Error texts spell types as int64 or []*store.Illust, not as C++ names. Each entity gets a
// different fault, so that one cannot mask another.
TEST_F(ClientTest, messagesNameTypesReadably) {
  auto mutation = client().Tag.Update();
  TagMutation& m = *mutation.Mutation();
  // Each entity gets one misbehaving hook or interceptor.
  client().Tag.Use({[](Mutator next) {
    return [next](const app::Context& c, Mutation&) {
      // The mutation has no configuration, yet the expected error is about its type: the type is
      // checked first.
      BookMutation other(nullptr, Operation::Create);
      return next(c, other);
    };
  }});
  client().Book.Use({[](Mutator) {
    // Answers without calling next, so no book is inserted and the builder receives an int64 where
    // it expects a book.
    return [](const app::Context&, Mutation&) -> Result<std::any> { return std::any(int64_t{1}); };
  }});
  client().Illust.Intercept({Interceptor{[](Querier) {
                                           return [](const app::Context&,
                                                     QueryNode&) -> Result<std::any> {
                                             return std::any(int64_t{1});
                                           };
                                         },
                                         {}}});
  client().TagAlias.Intercept({Interceptor{[this](Querier next) {
                                             return
                                                 [this, next](const app::Context& c, QueryNode&) {
                                                   auto other = client().Illust.Query();
                                                   return next(c, other);
                                                 };
                                           },
                                           {}}});
  struct Case {
    std::string message;
    std::string expected;
  };
  // Generic because the results hold different value types. Each is reduced to its text so that
  // all fit one table, and a call that wrongly succeeds shows up as "no error".
  auto message = [](const auto& r) { return r ? std::string("no error") : r.error().Message(); };
  const std::vector<Case> cases = {
      {message(m.SetField("tag_id", std::any(int64_t{7}))),
       "unexpected type int64 for field tag_id"},
      {message(m.SetField("created_at", std::any(std::string("now")))),
       "unexpected type string for field created_at"},
      {message(m.SetField("official_name", std::any(Time::Now()))),
       "unexpected type store.Time for field official_name"},
      {message(client().Tag.Create().SetTagID("t").Save(Ctx())),
       "unexpected mutation type *store.BookMutation"},
      {message(client().Book.Create().SetBookID("b").SetBookName("B").Save(Ctx())),
       "unexpected node type int64 returned from *store.BookMutation"},
      {message(client().Illust.Query().All(Ctx())),
       "unexpected type int64 returned from *store.IllustQuery. expected type: []*store.Illust"},
      {message(client().TagAlias.Query().All(Ctx())), "unexpected query type *store.IllustQuery"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
}

// Goes through a mutation's state without relying on hooks: old values, added and removed edges,
// and access to fields and edges by name.
TEST_F(ClientTest, mutationsKeepOldValuesAndGenericAccess) {
  auto t = NewTag("t", "Old");
  auto one = client().Tag.UpdateOne(*t);
  EXPECT_EQ(*one.Mutation()->OldOfficialName(Ctx()), "Old");
  // Only the ID is known here, so the old name has to come from the database, whereas UpdateOne
  // was given the loaded tag.
  auto byID = client().Tag.UpdateOneID(t->ID);
  EXPECT_EQ(*byID.Mutation()->OldOfficialName(Ctx()), "Old");
  auto many = client().Tag.Update();
  EXPECT_EQ(many.Mutation()->OldOfficialName(Ctx()).error().Message(),
            "OldOfficialName is only allowed on UpdateOne operations");
  byID.SetOfficialName("New").SaveX(Ctx());
  auto fresh = client().Tag.UpdateOneID(t->ID);
  // Old values can be asked for only before the save. The mutation refuses afterwards, even though
  // no field was changed.
  fresh.SaveX(Ctx());
  EXPECT_EQ(fresh.Mutation()->OldOfficialName(Ctx()).error().Message(),
            "querying old value for OldOfficialName: querying old values post mutation is not "
            "allowed");

  auto update = client().Tag.Update();
  TagMutation& m = *update.Mutation();
  m.AddChildIDs({1, 2});
  // Removing an ID also takes it out of the added ones: adding {1, 2} and removing {1} leaves 2 as
  // added and 1 as removed. The update is not saved, so the IDs need not exist.
  m.RemoveChildIDs({1});
  EXPECT_EQ(m.ChildrenIDs(), (std::vector<int64_t>{2}));
  EXPECT_EQ(m.RemovedChildrenIDs(), (std::vector<int64_t>{1}));
  auto wrong = m.SetField("created_at", std::any(std::string("now")));
  EXPECT_EQ(wrong.error().Message(), "unexpected type string for field created_at");
  EXPECT_TRUE(m.SetField("created_at", std::any(Time::Now())));
  // Clearing by name is for edges to a single entity: parent qualifies, aliases does not.
  EXPECT_EQ(m.ClearEdge("aliases").error().Message(), "unknown Tag unique edge aliases");
  EXPECT_TRUE(m.ClearEdge("parent"));
  EXPECT_EQ(m.ClearedEdges(), (std::vector<std::string>{"parent"}));

  // Even an empty list marks the edge as added, so AddedEdges reports "illusts" with no ID behind
  // it.
  auto bookCreate = client().Book.Create().AddIllustIDs({});
  EXPECT_EQ(bookCreate.Mutation()->AddedEdges(), (std::vector<std::string>{"illusts"}));
  EXPECT_EQ(bookCreate.Mutation()->IDs(Ctx()).error().Message(),
            "IDs is not allowed on OpCreate operations");
}

}  // namespace
}  // namespace vistrelle::store::testing
