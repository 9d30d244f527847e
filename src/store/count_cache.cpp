#include "store/count_cache.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace vistrelle::store {

std::string CountCache::Key(std::string_view sql, std::span<const sql::Value> args) {
  // Each argument after a separator that SQL text never holds, tagged with its type and, for
  // text, its length, so no two statements with their arguments share a key.
  constexpr char kSeparator = '\x1f';
  std::string key(sql);
  for (const auto& arg : args) {
    key += kSeparator;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            key += 'n';
          } else if constexpr (std::is_same_v<T, std::string>) {
            key += fmt::format("s{}:", v.size());
            key += v;
          } else if constexpr (std::is_same_v<T, int64_t>) {
            key += fmt::format("i{}", v);
          } else {
            key += fmt::format("d{}", v);
          }
        },
        arg);
  }
  return key;
}

std::optional<int64_t> CountCache::Find(uint64_t commits, const std::string& key) {
  std::lock_guard lock(mutex_);
  if (commits != commits_) return std::nullopt;
  auto it = counts_.find(key);
  if (it == counts_.end()) return std::nullopt;
  return it->second;
}

void CountCache::Keep(uint64_t commits, uint64_t commitsNow, std::string key, int64_t count) {
  if (commits != commitsNow) return;
  std::lock_guard lock(mutex_);
  if (commits != commits_ || counts_.size() >= kMaxEntries) {
    counts_.clear();
    commits_ = commits;
  }
  counts_.insert_or_assign(std::move(key), count);
}

}  // namespace vistrelle::store
