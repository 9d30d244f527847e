#pragma once

// Interceptors around a query's operations: the running operation's name while it runs, and the
// chain an operation's base read is passed through.

#include <algorithm>
#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>

#include <fmt/format.h>

#include "app/context.hpp"
#include "store/engine.hpp"
#include "store/text.hpp"

namespace vistrelle::store::detail {

// Names the running operation for interceptors while it runs. An inner operation (the All of an
// Only) keeps the outer name, and the builder keeps no name once the operation has returned, so
// the next operation on it reports its own.
class OpScope {
 public:
  OpScope(QueryNode& q, std::string_view op)
      : name_(QueryAccess::OpName(q)), outer_(name_.empty()) {
    if (outer_) name_ = op;
  }
  ~OpScope() {
    if (outer_) name_.clear();
  }
  OpScope(const OpScope&) = delete;
  OpScope& operator=(const OpScope&) = delete;

 private:
  std::string& name_;
  bool outer_;
};

// Whether an interceptor wraps the query's operations.
inline bool intercepts(QueryState& q) {
  const auto& interceptors = QueryAccess::Interceptors(q);
  return std::any_of(interceptors.begin(), interceptors.end(),
                     [](const Interceptor& i) { return static_cast<bool>(i.Intercept); });
}

// Runs `base` through the query's interceptors (the first added outermost).
template <class R>
Result<R> intercepted(const app::Context& ctx, QueryState& q, std::string_view op,
                      const std::function<Result<R>(const app::Context&, QueryState&)>& base) {
  OpScope scope(q, op);
  if (!intercepts(q)) return base(ctx, q);
  const auto& interceptors = QueryAccess::Interceptors(q);
  const schema::Entity& entity = QueryAccess::Entity(q);
  Querier chain = [&](const app::Context& c, QueryNode& node) -> Result<std::any> {
    if (&QueryAccess::Entity(node) != &entity) {
      return std::unexpected(Error::Plain(
          fmt::format("unexpected query type {}", detail::TypeName(typeid(node), true))));
    }
    auto r = base(c, static_cast<QueryState&>(node));
    if (!r) return std::unexpected(r.error());
    return std::any(std::move(*r));
  };
  for (auto it = interceptors.rbegin(); it != interceptors.rend(); ++it) {
    if (it->Intercept) chain = it->Intercept(std::move(chain));
  }
  auto r = chain(ctx, q);
  if (!r) return std::unexpected(r.error());
  if (auto* v = std::any_cast<R>(&*r)) return std::move(*v);
  return std::unexpected(Error::Plain(fmt::format(
      "unexpected type {} returned from {}. expected type: {}", detail::TypeName(r->type()),
      detail::TypeName(typeid(q), true), detail::TypeName(typeid(R)))));
}

}  // namespace vistrelle::store::detail
