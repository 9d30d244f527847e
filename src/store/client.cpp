#include "store/client.hpp"

#include <algorithm>
#include <typeinfo>

#include <fmt/format.h>

#include "app/standard_error.hpp"
#include "store/driver.hpp"
#include "store/engine.hpp"
#include "store/text.hpp"

namespace vistrelle::store {

using detail::MutationAccess;

namespace {

// The position in schema::Entities(), matched by address, is the slot in the byEntity arrays, so
// that order has to agree with EntityIndex. An entity absent from the list would yield the list's
// size, one past its last position.
size_t indexOf(const schema::Entity& entity) {
  auto all = schema::Entities();
  return static_cast<size_t>(std::find(all.begin(), all.end(), &entity) - all.begin());
}

void logToStderr(std::string_view line) {
  app::WriteStandardError(std::string(line) + "\n");
}

}  // namespace

struct TxState {
  // Keeps only the address: the context must stay alive until Commit or Rollback has used it.
  explicit TxState(const app::Context& c) : ctx(&c) {}
  const app::Context* ctx;  // the context the transaction was begun with
  // Guards the two hook lists and the creation of client.
  std::mutex mutex;
  std::vector<CommitHook> onCommit;
  std::vector<RollbackHook> onRollback;
  std::unique_ptr<store::Client> client;
  // Set by the innermost committer of Commit and Rollback, not by the hooks around it.
  bool ended = false;
};

// ---- entity clients -----------------------------------------------------------------------------

template <class E>
void EntityClient<E>::Use(std::vector<Hook> hooks) {
  // The Config is const, but the lists behind its pointers are not, which is how an addition here
  // reaches clients built from copies of it.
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
  // This is the live shared list, not a snapshot: a later Use can reallocate it and invalidate
  // iterators.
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
  if (!MutationAccess::ConfigOf(m)) return std::unexpected(Error::Plain(detail::kNoConfiguration));
  // The builder runs the mutation on this client's configuration, whichever client made it, and
  // hands the outcome back to it.
  auto run = [&](auto builder) -> Result<std::any> {
    auto& own = *builder.Mutation();
    // Replaces the builder's fresh mutation with the caller's, operation, fields and predicates
    // included. The copy also brings the caller's configuration, so SetConfig must come after it.
    own = m;
    MutationAccess::SetConfig(own, config_);
    auto r = [&] {
      // Builders with a Save return what it saved; the delete builder has none and is run with
      // Exec.
      if constexpr (requires { builder.Save(ctx); }) {
        return builder.Save(ctx);
      } else {
        return builder.Exec(ctx);
      }
    }();
    // Copied back before the error check, so the caller's mutation reflects a failed run too.
    m = own;
    if (!r) return std::unexpected(r.error());
    return std::any(std::move(*r));
  };
  switch (m.Op()) {
    case Operation::Create:
      return run(Create());
    case Operation::Update:
      return run(Update());
    case Operation::UpdateOne:
      // An unset id becomes 0 just to construct the builder; the assignment in run then puts the
      // mutation's own id state in place.
      return run(UpdateOneID(m.ID().value_or(0)));
    case Operation::Delete:
    case Operation::DeleteOne:
      return run(Delete());
  }
  return std::unexpected(
      Error::Plain(fmt::format("store: unknown {} mutation op: {}", Traits<E>::Entity().name,
                               detail::QuoteText(OperationName(m.Op())))));
}

// The member templates are defined in this source file, so other files can link against them only
// for the entities instantiated here. A new entity needs its own line.
template class EntityClient<Book>;
template class EntityClient<Illust>;
template class EntityClient<Tag>;
template class EntityClient<TagAlias>;

// ---- client -------------------------------------------------------------------------------------

namespace {
std::shared_ptr<const Config> complete(Config config) {
  // Must precede the driver wrapping below, which hands this log function to LoggingDriver.
  if (!config.log) config.log = logToStderr;
  if (!config.hooks) config.hooks = std::make_shared<HookLists>();
  if (!config.interceptors) config.interceptors = std::make_shared<InterceptorLists>();
  // The LogsStatements test keeps a driver that already logs from being wrapped again and printing
  // each statement twice.
  if (config.debug && config.driver && !config.driver->LogsStatements()) {
    config.driver = LoggingDriver(config.driver, config.log);
  }
  return std::make_shared<const Config>(std::move(config));
}
}  // namespace

// Members initialise in declaration order: Schema copies the driver before config is moved from,
// and config_ comes after the entity clients. They therefore start with a null configuration and
// get the completed one in the body.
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
  if (auto r = Schema.CreatePerformanceIndexes(ctx); !r) return r;
  return Schema.CreateOwnTables(ctx);
}

Result<void> Client::Close() {
  if (!config_->driver) return {};
  return config_->driver->Close();
}

Client& Client::Debug() {
  if (config_->debug) return *this;
  std::lock_guard lock(debugMutex_);
  // Checked under the lock, so concurrent first calls create one debug client and receive the same
  // reference. Its constructor wraps the copied driver for logging.
  if (!debug_) {
    Config config = *config_;
    config.debug = true;
    debug_ = std::make_unique<Client>(std::move(config));
  }
  return *debug_;
}

void Client::Use(std::vector<Hook> hooks) {
  // Appending puts these hooks inside those an entity already has: with A on Tag and then B added
  // here, a Tag write runs A around B.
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
  return std::unexpected(Error::Plain(
      fmt::format("store: unknown mutation type {}", detail::TypeName(typeid(m), true))));
}

Result<std::unique_ptr<Tx>> Client::Tx(const app::Context& ctx) {
  return BeginTx(ctx, TxOptions{});
}

Result<std::unique_ptr<Tx>> Client::BeginTx(const app::Context& ctx, TxOptions options) {
  if (!config_->driver) return std::unexpected(Error::Plain("store: the client has no driver"));
  if (config_->driver->InTx()) {
    return std::unexpected(Error::Plain("store: cannot start a transaction within a transaction"));
  }
  auto driver = config_->driver->BeginTx(ctx, options);
  if (!driver) return std::unexpected(driver.error());
  auto state = std::make_shared<TxState>(ctx);
  auto config = std::make_shared<Config>(*config_);
  config->driver = std::move(*driver);
  config->tx = state;
  return std::unique_ptr<store::Tx>(new store::Tx(std::move(config), std::move(state), true));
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

Tx::Tx(std::shared_ptr<const Config> config, std::shared_ptr<TxState> state, bool owner)
    : Book(config),
      Illust(config),
      Tag(config),
      TagAlias(config),
      config_(std::move(config)),
      state_(std::move(state)),
      owner_(owner) {}

Tx::~Tx() {
  // A non-owning Tx, as Mutation::Tx returns, leaves the transaction open when it goes. This goes
  // straight to the driver, so rollback hooks do not run, and a destructor has no way to return
  // the result.
  if (owner_ && !state_->ended) (void)config_->driver->Rollback();
}

namespace {
Result<void> endWith(Tx& tx, const app::Context& ctx, std::vector<CommitHook> hooks,
                     Committer base) {
  Committer chain = std::move(base);
  // Wrapping from the last hook to the first leaves the first outermost: for hooks A, B the chain
  // becomes B(base), then A(B(base)).
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) chain = (*it)(std::move(chain));
  return chain(ctx, tx);
}
}  // namespace

Result<void> Tx::Commit() {
  std::vector<CommitHook> hooks;
  {
    std::lock_guard lock(state_->mutex);
    // Copied so that the hooks run without the lock; one that calls OnCommit or Client would
    // otherwise lock the same mutex twice. A hook added during the run does not join it.
    hooks = state_->onCommit;
  }
  return endWith(*this, *state_->ctx, std::move(hooks), [this](const app::Context&, Tx&) {
    // Reached only if the hooks call the committer they wrap. When one returns early, the
    // transaction stays open and the owner's destructor rolls it back.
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
  return endWith(*this, *state_->ctx, std::move(hooks), [this](const app::Context&, Tx&) {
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
  // Stored in the shared state, so the Tx objects holding that state get the same client. The
  // store:: prefix is needed because the member function Client hides the class name here.
  if (!state_->client) state_->client = std::make_unique<store::Client>(*config_);
  return *state_->client;
}

// ---- a mutation's client and transaction --------------------------------------------------------

std::unique_ptr<Client> Mutation::Client() const {
  // Makes a new client per call, owned by the caller. Without a configuration it has no driver,
  // and its BeginTx returns an error.
  return std::make_unique<store::Client>(config_ ? *config_ : Config{});
}

Result<std::unique_ptr<Tx>> Mutation::Tx() const {
  if (!config_ || !config_->driver || !config_->driver->InTx()) {
    return std::unexpected(Error::Plain("store: mutation is not running in a transaction"));
  }
  // A transaction the store began for one write (a bulk save) has no Tx of its own yet.
  auto state = config_->tx.lock();
  if (!state) state = std::make_shared<TxState>(app::Context::Background());
  // Not an owner, so a hook can drop this Tx without ending the write it runs in.
  return std::unique_ptr<store::Tx>(new store::Tx(config_, std::move(state), false));
}

}  // namespace vistrelle::store
