#pragma once

// The generic write builders: create (one row, or many in bulk), update (many rows, or one record
// by id) and delete (many rows, or one record). Each holds a mutation and the entity's hooks as
// they were when it was made; Save/Exec run the mutation through the hooks and then the SQL step.
// The typed builders (TagCreate, TagUpdateOne...) derive from these and add the setters.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "store/config.hpp"
#include "store/error.hpp"
#include "store/mutation.hpp"
#include "store/predicate.hpp"

namespace vistrelle::store {

namespace detail {
struct WriteAccess;
}

template <class E, class M, class Self>
class WriteBuilder {
 public:
  M* Mutation() { return mutation_.get(); }

 protected:
  WriteBuilder(std::shared_ptr<const Config> config, Operation op);
  M& m() { return *mutation_; }
  Self& self() { return static_cast<Self&>(*this); }

  std::shared_ptr<const Config> config_;
  std::shared_ptr<M> mutation_;
  std::vector<Hook> hooks_;

 private:
  friend struct detail::WriteAccess;
};

// The base of the updates and deletes: conditions on the rows (or the one record) they change.
template <class E, class M, class Self>
class FilteredWriteBuilder : public WriteBuilder<E, M, Self> {
 public:
  template <class... Ps>
  Self& Where(Ps... ps) {
    static_assert((std::is_same_v<Ps, store::Predicate<E>> && ...));
    this->m().WhereP({std::move(ps.apply)...});
    return this->self();
  }

 protected:
  using WriteBuilder<E, M, Self>::WriteBuilder;
};

template <class E, class M, class Self>
class CreateBuilder : public WriteBuilder<E, M, Self> {
 public:
  // Applies the defaults, checks the required fields, inserts the row with its links and returns
  // the new record.
  Result<std::shared_ptr<E>> Save(const app::Context& ctx);
  std::shared_ptr<E> SaveX(const app::Context& ctx);
  Result<void> Exec(const app::Context& ctx);
  void ExecX(const app::Context& ctx);

 protected:
  explicit CreateBuilder(std::shared_ptr<const Config> config);
};

template <class E, class C>
class CreateBulkBuilder {
 public:
  CreateBulkBuilder(std::shared_ptr<const Config> config, std::vector<C> builders);
  // The new records in the order of the builders, all inserted in one transaction.
  Result<std::vector<std::shared_ptr<E>>> Save(const app::Context& ctx);
  std::vector<std::shared_ptr<E>> SaveX(const app::Context& ctx);
  Result<void> Exec(const app::Context& ctx);
  void ExecX(const app::Context& ctx);

 private:
  std::shared_ptr<const Config> config_;
  std::vector<C> builders_;
};

template <class E, class M, class Self>
class UpdateBuilder : public FilteredWriteBuilder<E, M, Self> {
 public:
  // Applies the changes to every matching row; the number of rows.
  Result<int64_t> Save(const app::Context& ctx);
  int64_t SaveX(const app::Context& ctx);
  Result<void> Exec(const app::Context& ctx);
  void ExecX(const app::Context& ctx);

 protected:
  explicit UpdateBuilder(std::shared_ptr<const Config> config);
};

template <class E, class M, class Self>
class UpdateOneBuilder : public FilteredWriteBuilder<E, M, Self> {
 public:
  // The columns read back after the update (default: all).
  template <class... S>
  Self& Select(std::string field, S... more) {
    select_.push_back(std::move(field));
    (select_.push_back(std::string(more)), ...);
    return this->self();
  }
  // Applies the changes in one transaction and returns the record as it is afterwards.
  Result<std::shared_ptr<E>> Save(const app::Context& ctx);
  std::shared_ptr<E> SaveX(const app::Context& ctx);
  Result<void> Exec(const app::Context& ctx);
  void ExecX(const app::Context& ctx);

 protected:
  // `old` is the record itself for UpdateOne, empty for UpdateOneID (read on first request).
  UpdateOneBuilder(std::shared_ptr<const Config> config, int64_t id, std::shared_ptr<E> old);

 private:
  friend struct detail::WriteAccess;
  std::vector<std::string> select_;
};

template <class E, class M, class Self>
class DeleteBuilder : public FilteredWriteBuilder<E, M, Self> {
 public:
  // Deletes every matching row (every row without predicates); the number of rows deleted.
  Result<int64_t> Exec(const app::Context& ctx);
  int64_t ExecX(const app::Context& ctx);

 protected:
  explicit DeleteBuilder(std::shared_ptr<const Config> config);
};

template <class E, class M, class Self>
class DeleteOneBuilder : public FilteredWriteBuilder<E, M, Self> {
 public:
  // Deletes the record; NotFoundError(label) when there was none.
  Result<void> Exec(const app::Context& ctx);
  void ExecX(const app::Context& ctx);

 protected:
  DeleteOneBuilder(std::shared_ptr<const Config> config, int64_t id);
};

}  // namespace vistrelle::store
