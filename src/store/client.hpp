#pragma once

// The entity store: the client, its entity clients and transactions.
//
//   auto opened = store::Open("sqlite3", "file:data/database.sqlite?cache=shared&_fk=1");
//   if (!opened) return fail(opened.error().Message());
//   store::Client& client = **opened;
//   if (auto r = client.Migrate(ctx); !r) ...;  // schema step, then the program's own indexes
//
//   // Reads: predicates of the entity's namespace, terminal operations take the context first.
//   auto tag = client.Tag.Query().Where(store::tag::TagIDEQ(id)).WithAliases().Only(ctx);
//   if (!tag) { if (store::IsNotFound(tag.error())) ...; }
//   for (const auto& alias : (*tag)->Edges.Aliases) use(alias->Alias);
//   auto page = client.Illust.Query()
//                   .Where(store::illust::HasTagsWith(store::tag::TagIDEQ(tagID)))
//                   .Order(store::Desc("created_at"))
//                   .Limit(10).Offset(20)
//                   .WithTags()
//                   .All(ctx);  // Result<std::vector<std::shared_ptr<store::Illust>>>
//   auto n = client.Illust.Query().Count(ctx);  // Result<int64_t>
//
//   // Writes.
//   auto created = client.Tag.Create()
//                      .SetTagID(id).SetCreatedAt(store::Time::Now())
//                      .SetTagType("work").SetOfficialName(name)
//                      .AddAliasIDs(aliasIDs)
//                      .Save(ctx);  // Result<std::shared_ptr<store::Tag>>
//   auto updated = client.Illust.UpdateOne(*illust).SetOriginalURL(url).ClearTags()
//                      .AddTagIDs(ids).Save(ctx);
//   auto deleted = client.Book.Delete().Where(store::book::BookIDEQ(id)).Exec(ctx);  // count
//
//   // Transactions: builders of a Tx run inside it; a Tx not committed rolls back when destroyed.
//   auto tx = client.Tx(ctx);
//   if (!tx) ...;
//   auto t = tx->Tag.Create()...Save(ctx);
//   if (!t) return tx->Rollback(), ...;
//   if (auto r = tx->Commit(); !r) ...;
//
// Records' creation times are store::Time; FormatRFC3339(t) gives the text replies carry.

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "store/book.hpp"
#include "store/builders.hpp"
#include "store/config.hpp"
#include "store/error.hpp"
#include "store/illust.hpp"
#include "store/migrate.hpp"
#include "store/mutation.hpp"
#include "store/predicate.hpp"
#include "store/records.hpp"
#include "store/tag.hpp"
#include "store/tagalias.hpp"
#include "store/time.hpp"

namespace vistrelle::store {

class Client;
class Tx;

// The builder types of entity E, each named after it.
template <class E>
struct BuildersOf;
#define VISTRELLE_STORE_BUILDERS_OF(E) \
  template <>                          \
  struct BuildersOf<E> {               \
    using Query = E##Query;            \
    using Create = E##Create;          \
    using Update = E##Update;          \
    using UpdateOne = E##UpdateOne;    \
    using Delete = E##Delete;          \
    using DeleteOne = E##DeleteOne;    \
    using Mutation = E##Mutation;      \
  };
VISTRELLE_STORE_BUILDERS_OF(Book)
VISTRELLE_STORE_BUILDERS_OF(Illust)
VISTRELLE_STORE_BUILDERS_OF(Tag)
VISTRELLE_STORE_BUILDERS_OF(TagAlias)
#undef VISTRELLE_STORE_BUILDERS_OF

// The factory of one entity's builders.
template <class E>
class EntityClient {
 public:
  using B = BuildersOf<E>;

  explicit EntityClient(std::shared_ptr<const Config> config) : config_(std::move(config)) {}

  // Appends hooks (interceptors) to this entity's list, shared by every client of the store.
  // Not while requests are served.
  void Use(std::vector<Hook> hooks);
  void Intercept(std::vector<Interceptor> interceptors);
  const std::vector<Hook>& Hooks() const;
  const std::vector<Interceptor>& Interceptors() const;

  typename B::Create Create() const { return typename B::Create(config_); }
  CreateBulkBuilder<E, typename B::Create> CreateBulk(std::vector<typename B::Create> bs) const {
    return {config_, std::move(bs)};
  }
  // One fresh create builder per element of `items`, each passed to `fn` with its index.
  template <class Range, class F>
  CreateBulkBuilder<E, typename B::Create> MapCreateBulk(const Range& items, F fn) const {
    std::vector<typename B::Create> bs;
    size_t i = 0;
    for (const auto& item : items) {
      bs.push_back(Create());
      fn(bs.back(), i++, item);
    }
    return CreateBulk(std::move(bs));
  }
  typename B::Update Update() const { return typename B::Update(config_); }
  typename B::UpdateOne UpdateOne(const E& record) const {
    return typename B::UpdateOne(config_, record.ID, std::make_shared<E>(record));
  }
  typename B::UpdateOne UpdateOneID(int64_t id) const {
    return typename B::UpdateOne(config_, id, nullptr);
  }
  typename B::Delete Delete() const { return typename B::Delete(config_); }
  typename B::DeleteOne DeleteOne(const E& record) const { return DeleteOneID(record.ID); }
  typename B::DeleteOne DeleteOneID(int64_t id) const { return typename B::DeleteOne(config_, id); }
  typename B::Query Query() const { return typename B::Query(config_); }
  // The record with this id, or NotFoundError(label).
  Result<std::shared_ptr<E>> Get(const app::Context& ctx, int64_t id) const;
  std::shared_ptr<E> GetX(const app::Context& ctx, int64_t id) const;

  // Runs a mutation of this entity, on this client's configuration, with the builder its operation
  // calls for: the saved record for a create or update-one, the count (int64_t) for update and
  // delete. A mutation made without a configuration is refused.
  Result<std::any> Mutate(const app::Context& ctx, typename B::Mutation& m) const;

 protected:
  std::shared_ptr<const Config> config_;
};

class BookClient : public EntityClient<Book> {
 public:
  using EntityClient::EntityClient;
  IllustQuery QueryIllusts(const Book& b) const { return b.QueryIllusts(); }
};

class IllustClient : public EntityClient<Illust> {
 public:
  using EntityClient::EntityClient;
  BookQuery QueryBooks(const Illust& i) const { return i.QueryBooks(); }
  TagQuery QueryTags(const Illust& i) const { return i.QueryTags(); }
};

class TagClient : public EntityClient<Tag> {
 public:
  using EntityClient::EntityClient;
  IllustQuery QueryIllusts(const store::Tag& t) const { return t.QueryIllusts(); }
  TagQuery QueryParent(const store::Tag& t) const { return t.QueryParent(); }
  TagQuery QueryChildren(const store::Tag& t) const { return t.QueryChildren(); }
  TagAliasQuery QueryAliases(const store::Tag& t) const { return t.QueryAliases(); }
};

class TagAliasClient : public EntityClient<TagAlias> {
 public:
  using EntityClient::EntityClient;
};

// A committer ends a transaction; commit and rollback hooks wrap it (the first added outermost).
using Committer = std::function<Result<void>(const app::Context&, Tx&)>;
using CommitHook = std::function<Committer(Committer)>;
using RollbackHook = std::function<Committer(Committer)>;

class Client {
 public:
  explicit Client(Config config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  migrate::Schema Schema;
  BookClient Book;
  IllustClient Illust;
  TagClient Tag;
  TagAliasClient TagAlias;

  // The schema step, then the program's own performance indexes. Start-up runs this once.
  Result<void> Migrate(const app::Context& ctx);
  // Closes the connection pool. Later operations fail.
  Result<void> Close();
  // A client logging every statement with its arguments to the configured log: this client when
  // it does already, else one made on first request (sharing the driver, hooks and interceptors)
  // that lives as long as this one.
  Client& Debug();
  void Use(std::vector<Hook> hooks);
  void Intercept(std::vector<Interceptor> interceptors);
  // Runs a mutation of any entity (the typed mutations of this store only) on this client's
  // configuration; afterwards the mutation holds the outcome (the new id, done).
  Result<std::any> Mutate(const app::Context& ctx, Mutation& m);

  // Begins a write transaction (BEGIN IMMEDIATE); refused on a transaction's own client.
  Result<std::unique_ptr<store::Tx>> Tx(const app::Context& ctx);
  Result<std::unique_ptr<store::Tx>> BeginTx(const app::Context& ctx, TxOptions options);

  const std::shared_ptr<const Config>& config() const { return config_; }

 private:
  std::shared_ptr<const Config> config_;
  std::mutex debugMutex_;
  std::unique_ptr<Client> debug_;
};

// Opens the store on the named driver ("sqlite3"; "mysql" and "postgres" are refused as not built
// in, any other name with "unsupported driver: %q"). Does not connect: the first failure of a
// missing or locked file shows at the schema step.
Result<std::unique_ptr<Client>> Open(std::string_view driverName, std::string_view dataSource);

// What every Tx object of one transaction shares: its commit and rollback hooks and whether it has
// ended.
struct TxState;

class Tx {
 public:
  ~Tx();  // the Tx that began the transaction rolls it back when it was not ended
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  BookClient Book;
  IllustClient Illust;
  TagClient Tag;
  TagAliasClient TagAlias;

  Result<void> Commit();
  Result<void> Rollback();
  void OnCommit(CommitHook hook);
  void OnRollback(RollbackHook hook);
  // A client running on this transaction, made on first request.
  store::Client& Client();

 private:
  friend class store::Client;
  friend class store::Mutation;
  // `owner`: this object began the transaction (a mutation's Tx is another face of it).
  Tx(std::shared_ptr<const Config> config, std::shared_ptr<TxState> state, bool owner);
  std::shared_ptr<const Config> config_;
  std::shared_ptr<TxState> state_;
  bool owner_;
};

}  // namespace vistrelle::store
