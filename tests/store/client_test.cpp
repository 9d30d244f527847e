#include <atomic>
#include <chrono>
#include <thread>

#include "store_fixture.hpp"

namespace vistrelle::store::testing {
namespace {

TEST(OpenTest, refusesUnknownDrivers) {
  auto r = Open("sqlite", "file:x.sqlite");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "unsupported driver: \"sqlite\"");
}

class ClientTest : public StoreTest {};

TEST_F(ClientTest, transactionsRollBackAndRefuseNesting) {
  {
    auto tx = client().Tx(Ctx());
    ASSERT_TRUE(tx) << tx.error().Message();
    // A create with links opens "its own" transaction: inside a Tx it joins it instead.
    auto alias = (*tx)->TagAlias.Create().SetAlias("a").SaveX(Ctx());
    ASSERT_TRUE((*tx)
                    ->Tag.Create()
                    .SetTagID("t")
                    .SetCreatedAt(Time::Now())
                    .SetTagType("work")
                    .SetOfficialName("T")
                    .AddAliasIDs({alias->ID})
                    .Save(Ctx()));
    auto nested = (*tx)->Client().Tx(Ctx());
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().Message(), "store: cannot start a transaction within a transaction");
    ASSERT_TRUE((*tx)->Rollback());
  }
  EXPECT_EQ(Select("SELECT count(*), (SELECT count(*) FROM tag_alias) FROM tags"),
            (Rows{{"0", "0"}}));

  bool committed = false;
  auto tx = client().Tx(Ctx());
  ASSERT_TRUE(tx);
  (*tx)->OnCommit([&](Committer next) {
    return [&, next](const app::Context& c, Tx& t) {
      committed = true;
      return next(c, t);
    };
  });
  (*tx)->TagAlias.Create().SetAlias("kept").ExecX(Ctx());
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_TRUE(committed);
  EXPECT_EQ(Select("SELECT alias FROM tag_alias"), (Rows{{"kept"}}));
}

TEST_F(ClientTest, hooksSeeAndChangeTheMutation) {
  std::vector<std::string> order;
  client().Tag.Use({[&](Mutator next) {
                      return [&, next](const app::Context& c, Mutation& m) {
                        order.push_back("outer");
                        auto* tm = dynamic_cast<TagMutation*>(&m);
                        if (auto name = tm->OfficialName()) tm->SetOfficialName(*name + "!");
                        return next(c, m);
                      };
                    },
                    [&](Mutator next) {
                      return [&, next](const app::Context& c, Mutation& m) {
                        order.push_back("inner");
                        EXPECT_EQ(m.Fields(),
                                  (std::vector<std::string>{"tag_id", "created_at", "tag_type",
                                                            "official_name"}));
                        return next(c, m);
                      };
                    }});
  auto t = NewTag("t", "Name");
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
  EXPECT_EQ(t->OfficialName, "Name!");
  EXPECT_EQ(Select("SELECT official_name FROM tags"), (Rows{{"Name!"}}));

  client().Book.Use({Hook{}});
  auto broken = client().Book.Create().SetBookID("b").SetBookName("B").Save(Ctx());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "store: uninitialized hook (missing runtime registration?)");
}

TEST_F(ClientTest, twoWritersAtOnceBothSucceed) {
  std::atomic<int> failures{0};
  auto write = [&](const std::string& prefix) {
    for (int i = 0; i < 20; ++i) {
      auto a = client().TagAlias.Create().SetAlias(prefix).Save(Ctx());
      auto t = client()
                   .Tag.Create()
                   .SetTagID(prefix + std::to_string(i))
                   .SetCreatedAt(Time::Now())
                   .SetTagType("work")
                   .SetOfficialName(prefix + std::to_string(i));
      if (a) t.AddAliasIDs({(*a)->ID});
      if (!a || !t.Save(Ctx())) ++failures;
    }
  };
  std::thread one(write, "x"), two(write, "y");
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Select("SELECT count(*) FROM tags WHERE tag_id IN (SELECT tag_id FROM tags)"),
            (Rows{{"40"}}));
}

TEST_F(ClientTest, cancellingTheContextInterruptsARunningStatement) {
  NewTag("t", "T");  // the condition is evaluated for each row: there must be one
  app::Context ctx;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  auto started = std::chrono::steady_clock::now();
  // Counts a billion rows through a recursive CTE: far longer than the test waits.
  auto r = client()
               .Tag.Query()
               .Where(tag::Predicate{[](sql::Selector& s) {
                 s.Where(
                     {"(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                      "WHERE x < 1000000000) SELECT count(*) FROM c) > 0",
                      {}});
               }})
               .Count(ctx);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("interrupted"), std::string::npos) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // The pool's connection is fine afterwards.
  EXPECT_TRUE(client().Tag.Query().Count(Ctx()));
}

TEST_F(ClientTest, mutateRunsAMutationOfAnyEntity) {
  TagAliasMutation m(client().config(), Operation::Create);
  m.SetAlias("generic");
  auto r = client().Mutate(Ctx(), m);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(std::any_cast<std::shared_ptr<TagAlias>>(*r)->Alias, "generic");
}

TEST_F(ClientTest, mutationsKeepOldValuesAndGenericAccess) {
  auto t = NewTag("t", "Old");
  auto one = client().Tag.UpdateOne(*t);
  EXPECT_EQ(*one.Mutation()->OldOfficialName(Ctx()), "Old");
  auto byID = client().Tag.UpdateOneID(t->ID);
  EXPECT_EQ(*byID.Mutation()->OldOfficialName(Ctx()), "Old");
  auto many = client().Tag.Update();
  EXPECT_EQ(many.Mutation()->OldOfficialName(Ctx()).error().Message(),
            "OldOfficialName is only allowed on UpdateOne operations");
  byID.SetOfficialName("New").SaveX(Ctx());
  auto fresh = client().Tag.UpdateOneID(t->ID);
  fresh.SaveX(Ctx());
  EXPECT_EQ(fresh.Mutation()->OldOfficialName(Ctx()).error().Message(),
            "querying old value for OldOfficialName: querying old values post mutation is not "
            "allowed");

  auto update = client().Tag.Update();
  TagMutation& m = *update.Mutation();
  m.AddChildIDs({1, 2});
  m.RemoveChildIDs({1});
  EXPECT_EQ(m.ChildrenIDs(), (std::vector<int64_t>{2}));
  EXPECT_EQ(m.RemovedChildrenIDs(), (std::vector<int64_t>{1}));
  auto wrong = m.SetField("created_at", std::any(std::string("now")));
  EXPECT_EQ(wrong.error().Message(), "unexpected type std::string for field created_at");
  EXPECT_TRUE(m.SetField("created_at", std::any(Time::Now())));
  EXPECT_EQ(m.ClearEdge("aliases").error().Message(), "unknown Tag unique edge aliases");
  EXPECT_TRUE(m.ClearEdge("parent"));
  EXPECT_EQ(m.ClearedEdges(), (std::vector<std::string>{"parent"}));

  auto bookCreate = client().Book.Create().AddIllustIDs({});
  EXPECT_EQ(bookCreate.Mutation()->AddedEdges(), (std::vector<std::string>{"illusts"}));
  EXPECT_EQ(bookCreate.Mutation()->IDs(Ctx()).error().Message(),
            "IDs is not allowed on OpCreate operations");
}

}  // namespace
}  // namespace vistrelle::store::testing
