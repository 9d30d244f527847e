#include "store/client.hpp"

#include <algorithm>
#include <cstdio>
#include <typeinfo>

#include <fmt/format.h>

#include "store/driver.hpp"
#include "store/engine.hpp"
#include "store/text.hpp"

namespace vistrelle::store {

using detail::MutationAccess;

namespace {

size_t indexOf(const schema::Entity& entity) {
  auto all = schema::Entities();
  return static_cast<size_t>(std::find(all.begin(), all.end(), &entity) - all.begin());
}

void logToStderr(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

std::shared_ptr<const Config> withDriver(const std::shared_ptr<const Config>& config,
                                         std::shared_ptr<Driver> driver) {
  auto next = std::make_shared<Config>(*config);
  next->driver = std::move(driver);
  return next;
}

}  // namespace

// ---- entity clients -----------------------------------------------------------------------------

template <class E>
void EntityClient<E>::Use(std::vector<Hook> hooks) {
  auto& list = config_->hooks->byEntity[indexOf(Traits<E>::Entity())];
  list.insert(list.end(), hooks.begin(), hooks.end());
}

template <class E>
void EntityClient<E>::Intercept(std::vector<Interceptor> interceptors) {
  auto& list = config_->interceptors->byEntity[indexOf(Traits<E>::Entity())];
  list.insert(list.end(), interceptors.begin(), interceptors.end());
}

template <class E>
const std::vector<Hook>& EntityClient<E>::Hooks() const {
  return config_->hooks->byEntity[indexOf(Traits<E>::Entity())];
}

template <class E>
const std::vector<Interceptor>& EntityClient<E>::Interceptors() const {
  return config_->interceptors->byEntity[indexOf(Traits<E>::Entity())];
}

template <class E>
Result<std::shared_ptr<E>> EntityClient<E>::Get(const app::Context& ctx, int64_t id) const {
  auto q = Query();
  detail::QueryAccess::Predicates(q).push_back(predicate::FieldEQ("id", id));
  return q.Only(ctx);
}

template <class E>
std::shared_ptr<E> EntityClient<E>::GetX(const app::Context& ctx, int64_t id) const {
  return ValueOrThrow(Get(ctx, id));
}

template <class E>
Result<std::any> EntityClient<E>::Mutate(const app::Context& ctx, typename B::Mutation& m) const {
  auto wrap = [](auto r) -> Result<std::any> {
    if (!r) return std::unexpected(r.error());
    return std::any(std::move(*r));
  };
  switch (m.Op()) {
    case Operation::Create: {
      auto b = Create();
      *b.Mutation() = m;
      return wrap(b.Save(ctx));
    }
    case Operation::Update: {
      auto b = Update();
      *b.Mutation() = m;
      return wrap(b.Save(ctx));
    }
    case Operation::UpdateOne: {
      auto b = UpdateOneID(m.ID().value_or(0));
      *b.Mutation() = m;
      return wrap(b.Save(ctx));
    }
    case Operation::Delete:
    case Operation::DeleteOne: {
      auto b = Delete();
      *b.Mutation() = m;
      return wrap(b.Exec(ctx));
    }
  }
  return std::unexpected(
      Error::Plain(fmt::format("store: unknown {} mutation op: {}", Traits<E>::Entity().name,
                               detail::QuoteText(OperationName(m.Op())))));
}

template class EntityClient<Book>;
template class EntityClient<Illust>;
template class EntityClient<Tag>;
template class EntityClient<TagAlias>;

// ---- client -------------------------------------------------------------------------------------

namespace {
std::shared_ptr<const Config> complete(Config config) {
  if (!config.log) config.log = logToStderr;
  if (!config.hooks) config.hooks = std::make_shared<HookLists>();
  if (!config.interceptors) config.interceptors = std::make_shared<InterceptorLists>();
  if (config.debug && config.driver) {
    config.driver = LoggingDriver(config.driver, config.log);
  }
  return std::make_shared<const Config>(std::move(config));
}
}  // namespace

Client::Client(Config config)
    : Schema(config.driver),
      Book(nullptr),
      Illust(nullptr),
      Tag(nullptr),
      TagAlias(nullptr),
      config_(complete(std::move(config))) {
  Book = BookClient(config_);
  Illust = IllustClient(config_);
  Tag = TagClient(config_);
  TagAlias = TagAliasClient(config_);
}

Client::~Client() = default;

Result<void> Client::Migrate(const app::Context& ctx) {
  if (auto r = Schema.Create(ctx); !r) return r;
  return Schema.CreatePerformanceIndexes(ctx);
}

Result<void> Client::Close() {
  if (!config_->driver) return {};
  return config_->driver->Close();
}

std::unique_ptr<Client> Client::Debug() const {
  Config config = *config_;
  if (!config.debug) {
    config.debug = true;
  } else {
    config.debug = false;  // the driver already logs
  }
  auto client = std::make_unique<store::Client>(std::move(config));
  return client;
}

void Client::Use(std::vector<Hook> hooks) {
  for (auto& list : config_->hooks->byEntity) list.insert(list.end(), hooks.begin(), hooks.end());
}

void Client::Intercept(std::vector<Interceptor> interceptors) {
  for (auto& list : config_->interceptors->byEntity) {
    list.insert(list.end(), interceptors.begin(), interceptors.end());
  }
}

Result<std::any> Client::Mutate(const app::Context& ctx, Mutation& m) {
  if (auto* b = dynamic_cast<BookMutation*>(&m)) return Book.Mutate(ctx, *b);
  if (auto* i = dynamic_cast<IllustMutation*>(&m)) return Illust.Mutate(ctx, *i);
  if (auto* t = dynamic_cast<TagMutation*>(&m)) return Tag.Mutate(ctx, *t);
  if (auto* a = dynamic_cast<TagAliasMutation*>(&m)) return TagAlias.Mutate(ctx, *a);
  return std::unexpected(
      Error::Plain(fmt::format("store: unknown mutation type {}", typeid(m).name())));
}

Result<std::unique_ptr<Tx>> Client::Tx(const app::Context& ctx) {
  return BeginTx(ctx, TxOptions{});
}

Result<std::unique_ptr<Tx>> Client::BeginTx(const app::Context& ctx, TxOptions options) {
  if (!config_->driver) return std::unexpected(Error::Plain("store: the client has no driver"));
  if (config_->driver->InTx()) {
    return std::unexpected(Error::Plain("store: cannot start a transaction within a transaction"));
  }
  auto driver = config_->driver->BeginTx(ctx, options.readOnly);
  if (!driver) return std::unexpected(driver.error());
  return std::unique_ptr<store::Tx>(new store::Tx(withDriver(config_, std::move(*driver)), ctx));
}

Result<std::unique_ptr<Client>> Open(std::string_view driverName, std::string_view dataSource) {
  if (driverName == "mysql" || driverName == "postgres") {
    return std::unexpected(Error::Plain(fmt::format(
        "store: driver {} is not built into this program", detail::QuoteText(driverName))));
  }
  if (driverName != "sqlite3") {
    return std::unexpected(
        Error::Plain(fmt::format("unsupported driver: {}", detail::QuoteText(driverName))));
  }
  Config config;
  config.driver = OpenSQLite(std::string(dataSource));
  return std::make_unique<Client>(std::move(config));
}

// ---- transactions -------------------------------------------------------------------------------

struct Tx::State {
  std::mutex mutex;
  std::vector<CommitHook> onCommit;
  std::vector<RollbackHook> onRollback;
  std::unique_ptr<store::Client> client;
  bool ended = false;
};

Tx::Tx(std::shared_ptr<const Config> config, const app::Context& ctx)
    : Book(config),
      Illust(config),
      Tag(config),
      TagAlias(config),
      config_(std::move(config)),
      ctx_(&ctx),
      state_(std::make_shared<State>()) {}

Tx::~Tx() {
  if (!state_->ended) (void)config_->driver->Rollback();
}

namespace {
Result<void> endWith(Tx& tx, const app::Context& ctx, std::vector<CommitHook> hooks,
                     Committer base) {
  Committer chain = std::move(base);
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) chain = (*it)(std::move(chain));
  return chain(ctx, tx);
}
}  // namespace

Result<void> Tx::Commit() {
  std::vector<CommitHook> hooks;
  {
    std::lock_guard lock(state_->mutex);
    hooks = state_->onCommit;
  }
  return endWith(*this, *ctx_, std::move(hooks), [this](const app::Context&, Tx&) {
    state_->ended = true;
    return config_->driver->Commit();
  });
}

Result<void> Tx::Rollback() {
  std::vector<RollbackHook> hooks;
  {
    std::lock_guard lock(state_->mutex);
    hooks = state_->onRollback;
  }
  return endWith(*this, *ctx_, std::move(hooks), [this](const app::Context&, Tx&) {
    state_->ended = true;
    return config_->driver->Rollback();
  });
}

void Tx::OnCommit(CommitHook hook) {
  std::lock_guard lock(state_->mutex);
  state_->onCommit.push_back(std::move(hook));
}

void Tx::OnRollback(RollbackHook hook) {
  std::lock_guard lock(state_->mutex);
  state_->onRollback.push_back(std::move(hook));
}

store::Client& Tx::Client() {
  std::lock_guard lock(state_->mutex);
  if (!state_->client) {
    Config config = *config_;
    config.debug = false;
    state_->client = std::make_unique<store::Client>(std::move(config));
  }
  return *state_->client;
}

}  // namespace vistrelle::store
