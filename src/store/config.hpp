#pragma once

// The store configuration shared by the client, its entity clients, every builder and every
// record made from them: the driver statements run on, debug logging, and the hook and
// interceptor lists (held by reference, so a hook added through one client is seen by all).

#include <any>
#include <array>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "store/count_cache.hpp"
#include "store/error.hpp"

namespace vistrelle::store {

class Driver;
class Mutation;
class QueryNode;
struct TxState;

// A mutator performs a write described by a mutation and returns the saved record (a
// std::shared_ptr<Tag> and so on) or the number of rows (int64_t).
using Mutator = std::function<Result<std::any>(const app::Context&, Mutation&)>;
// A hook wraps a mutator; the first hook added runs outermost.
using Hook = std::function<Mutator(Mutator)>;

// A querier runs a query and returns its value (a std::vector<std::shared_ptr<Tag>>, an int64_t
// count, a std::vector<int64_t> of ids...).
using Querier = std::function<Result<std::any>(const app::Context&, QueryNode&)>;
struct Interceptor {
  std::function<Querier(Querier)> Intercept;  // may be empty when only Traverse is wanted
  std::function<Result<void>(const app::Context&, QueryNode&)> Traverse;  // optional
};

// Index of an entity in the hook and interceptor lists.
enum class EntityIndex { Book = 0, Illust = 1, Tag = 2, TagAlias = 3 };

struct HookLists {
  std::array<std::vector<Hook>, 4> byEntity;
};
struct InterceptorLists {
  std::array<std::vector<Interceptor>, 4> byEntity;
};

struct Config {
  std::shared_ptr<Driver> driver;
  bool debug = false;
  std::function<void(std::string_view)> log;  // where debug lines go (standard error by default)
  std::shared_ptr<HookLists> hooks = std::make_shared<HookLists>();
  std::shared_ptr<InterceptorLists> interceptors = std::make_shared<InterceptorLists>();
  // Counts answered between writes (shared, like the lists above, by every client of the store).
  std::shared_ptr<CountCache> counts = std::make_shared<CountCache>();
  // The Tx whose transaction the driver runs (its commit hooks), when the driver is one.
  std::weak_ptr<TxState> tx;
};

}  // namespace vistrelle::store
