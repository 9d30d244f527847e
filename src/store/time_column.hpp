#pragma once

#include <string_view>

#include "store/driver.hpp"
#include "store/error.hpp"
#include "store/time.hpp"

namespace vistrelle::store {

// A time field read from column `col` of a row, as a record reads it: NULL is the zero time, and
// so is text that is not a time of a known form; a column of another type is an error naming
// `field`.
Result<Time> ReadTimeColumn(const Row& row, int col, std::string_view field);

}  // namespace vistrelle::store
