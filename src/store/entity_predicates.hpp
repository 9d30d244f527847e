#pragma once

// The pieces every entity namespace shares: the combinators Not, Or and And, written once for any
// entity E and brought into each namespace with a using-declaration of its own typed version.

#include <utility>
#include <vector>

#include "store/predicate.hpp"

namespace vistrelle::store::detail {

template <class E>
struct Combinators {
  using P = store::Predicate<E>;
  static P Not(P p) { return P{predicate::Not({std::move(p.apply)})}; }
  template <class... Ps>
  static P Or(Ps... ps) {
    return P{predicate::Or({std::move(ps.apply)...})};
  }
  template <class... Ps>
  static P And(Ps... ps) {
    return P{predicate::And({std::move(ps.apply)...})};
  }
};

template <class T, class... Ps>
std::vector<predicate::Apply> Applies(Ps... ps) {
  static_assert((std::is_same_v<Ps, store::Predicate<T>> && ...),
                "an edge predicate takes predicates of the neighbour entity");
  return {std::move(ps.apply)...};
}

}  // namespace vistrelle::store::detail
