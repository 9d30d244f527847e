/*
 * Turns a C++ type into the name that the store's messages show. TypeName looks the type up in a
 * table built once and, when it is not there, falls back to the demangled ABI name. A type added
 * to the store therefore still gets a name without an entry, only a less readable one.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <typeindex>

#include <fmt/format.h>

#include "store/engine.hpp"
#include "store/text.hpp"

namespace vistrelle::store::detail {

namespace {

using Names = std::map<std::type_index, std::string>;

template <class E, class Q, class M>
void addEntity(Names& names, std::string_view entity) {
  names.emplace(typeid(E), fmt::format("store.{}", entity));
  names.emplace(typeid(std::shared_ptr<E>), fmt::format("*store.{}", entity));
  names.emplace(typeid(std::vector<std::shared_ptr<E>>), fmt::format("[]*store.{}", entity));
  names.emplace(typeid(Q), fmt::format("store.{}Query", entity));
  names.emplace(typeid(Selection<Q>), fmt::format("store.{}Select", entity));
  names.emplace(typeid(Grouping<Q>), fmt::format("store.{}GroupBy", entity));
  names.emplace(typeid(M), fmt::format("store.{}Mutation", entity));
}

// The table is a function-local static, so it is built on the first call, under the language's
// thread-safe initialisation, and is not changed afterwards.
const Names& knownNames() {
  static const Names names = [] {
    // An empty std::any reports typeid(void), so a hook that returns no value shows up as "<nil>".
    Names n{
        {typeid(void), "<nil>"},
        {typeid(std::string), "string"},
        {typeid(std::string_view), "string"},
        {typeid(const char*), "const char*"},
        {typeid(bool), "bool"},
        {typeid(int), "int"},
        {typeid(int64_t), "int64"},
        {typeid(double), "float64"},
        {typeid(float), "float32"},
        {typeid(Time), "store.Time"},
        {typeid(std::vector<std::string>), "[]string"},
        {typeid(std::vector<int64_t>), "[]int64"},
        {typeid(std::vector<double>), "[]float64"},
        {typeid(std::vector<bool>), "[]bool"},
        {typeid(ScanRows), "store.ScanRows"},
    };
    addEntity<Book, BookQuery, BookMutation>(n, "Book");
    addEntity<Illust, IllustQuery, IllustMutation>(n, "Illust");
    addEntity<Tag, TagQuery, TagMutation>(n, "Tag");
    addEntity<TagAlias, TagAliasQuery, TagAliasMutation>(n, "TagAlias");
    return n;
  }();
  return names;
}

// __cxa_demangle allocates its result with malloc, hence std::free as the deleter. On failure the
// mangled name is returned instead.
std::string demangled(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : type.name();
}

}  // namespace

// With `referenced`, TagMutation gives "*store.TagMutation"; the table holds it without the star.
std::string TypeName(const std::type_info& type, bool referenced) {
  const auto& names = knownNames();
  auto it = names.find(type);
  std::string name = it != names.end() ? it->second : demangled(type);
  return referenced ? "*" + name : name;
}

}  // namespace vistrelle::store::detail
