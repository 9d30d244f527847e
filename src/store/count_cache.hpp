#pragma once

// Answers of counting statements kept between writes, so that the gallery's counts over a large
// archive are read once and then answered from memory. An answer is kept under the driver's
// commit count read before its statement ran, and only while that count has not moved: any
// committed write makes every kept answer stale at once.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/sql.hpp"

namespace vistrelle::store {

class CountCache {
 public:
  // The key of a statement with its arguments.
  static std::string Key(std::string_view sql, std::span<const sql::Value> args);

  // The count kept for `key` while `commits` is still the current commit count.
  std::optional<int64_t> Find(uint64_t commits, const std::string& key);
  // Keeps `count`, read by a statement that started when the commit count was `commits`; the
  // caller passes the count read again after the statement (`commitsNow`), and nothing is kept
  // when a write committed in between.
  void Keep(uint64_t commits, uint64_t commitsNow, std::string key, int64_t count);

 private:
  // Bounds the memory: the gallery needs one entry per tag and book at most.
  static constexpr size_t kMaxEntries = 100000;

  std::mutex mutex_;
  uint64_t commits_ = 0;
  std::unordered_map<std::string, int64_t> counts_;
};

}  // namespace vistrelle::store
