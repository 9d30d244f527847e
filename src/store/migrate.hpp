#pragma once

// The table definitions and the schema step. `Create` brings a database to the declared schema:
// on an empty database it runs exactly the creation statements below, one by one; on a database
// that has the schema it changes nothing; on an older or partial one it adds the missing tables,
// columns, indexes and foreign keys, keeping every row, and never drops anything. All in one
// transaction with a foreign-key check before the commit.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "store/error.hpp"

namespace vistrelle::store {
class Driver;
}

namespace vistrelle::store::migrate {

// The statements that create the schema in an empty database, in order.
const std::vector<std::string>& CreateStatements();
// The program's own indexes for its frequent reads, created after the schema step.
const std::vector<std::string>& PerformanceIndexStatements();
// The program's own tables (data the schema has no place for), created after the indexes. Their
// rows about an illustration go with its record.
const std::vector<std::string>& OwnTableStatements();

class Schema {
 public:
  explicit Schema(std::shared_ptr<Driver> driver);

  // Brings the database to the declared schema (see above).
  Result<void> Create(const app::Context& ctx) const;
  // The same planning; the statements are written to `out`, one per line ending in ";", instead
  // of being run.
  Result<void> WriteTo(const app::Context& ctx, std::ostream& out) const;
  // CREATE INDEX IF NOT EXISTS for the indexes of PerformanceIndexStatements().
  Result<void> CreatePerformanceIndexes(const app::Context& ctx) const;
  // CREATE ... IF NOT EXISTS for the tables of OwnTableStatements().
  Result<void> CreateOwnTables(const app::Context& ctx) const;

 private:
  std::shared_ptr<Driver> driver_;
};

}  // namespace vistrelle::store::migrate
