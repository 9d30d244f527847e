#pragma once

// A writing client of the stress suites: random tag registrations and updates, illustration
// registrations and deletes, book creation, updates and deletes, each checked against a model of
// what the server has acknowledged.

#include <gtest/gtest.h>
#include <png.h>

#include <array>

#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "stress/running_archive.hpp"
#include "support/images.hpp"

namespace vistrelle::testing {

// One client's part of the archive, as the client believes it to be. Every name a client makes
// begins with its own prefix, so clients never touch each other's records.
struct World {
  struct Tag {
    std::string parent;  // official name, or empty
    std::set<std::string> aliases;
  };
  std::map<std::string, Tag> tags;                       // official name -> tag
  std::map<std::string, std::set<std::string>> illusts;  // original URL -> tag names
  std::map<std::string, std::set<std::string>> books;    // name -> original URLs

  std::set<std::string> Lines() const {
    std::set<std::string> lines;
    auto join = [](const std::set<std::string>& items) {
      std::string out;
      for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
      return out;
    };
    for (const auto& [name, tag] : tags) {
      lines.insert("tag " + name + " parent=" + tag.parent + " aliases=" + join(tag.aliases));
    }
    for (const auto& [url, tagNames] : illusts)
      lines.insert("illust " + url + " " + join(tagNames));
    for (const auto& [name, urls] : books) lines.insert("book " + name + " " + join(urls));
    return lines;
  }
};

// What the database holds for one client's prefix, in World's line form.
inline World Observe(const RunningArchive& archive, const std::string& prefix) {
  World world;
  const std::string like = " LIKE '" + prefix + "%'";
  for (const auto& row :
       archive.Query("SELECT t.official_name, COALESCE(p.official_name, '') FROM tags t "
                     "LEFT JOIN tags p ON p.id = t.tag_children WHERE t.official_name" +
                     like)) {
    world.tags[row[0]].parent = row[1];
  }
  for (const auto& row : archive.Query("SELECT t.official_name, a.alias FROM tag_alias a "
                                       "JOIN tags t ON t.id = a.tag_aliases "
                                       "WHERE t.official_name" +
                                       like)) {
    world.tags[row[0]].aliases.insert(row[1]);
  }
  for (const auto& row :
       archive.Query("SELECT original_url FROM illusts WHERE original_url" + like)) {
    world.illusts[row[0]];
  }
  for (const auto& row : archive.Query("SELECT i.original_url, t.official_name FROM illust_tags x "
                                       "JOIN illusts i ON i.id = x.illust_id "
                                       "JOIN tags t ON t.id = x.tag_id "
                                       "WHERE i.original_url" +
                                       like)) {
    world.illusts[row[0]].insert(row[1]);
  }
  for (const auto& row : archive.Query("SELECT book_name FROM books WHERE book_name" + like)) {
    world.books[row[0]];
  }
  for (const auto& row : archive.Query("SELECT b.book_name, i.original_url FROM book_illusts x "
                                       "JOIN books b ON b.id = x.book_id "
                                       "JOIN illusts i ON i.id = x.illust_id "
                                       "WHERE b.book_name" +
                                       like)) {
    world.books[row[0]].insert(row[1]);
  }
  return world;
}

// Public identifiers by name, as read at the start of a round.
struct Ids {
  std::map<std::string, std::string> tags, illusts, books;
};

inline Ids ReadIds(const RunningArchive& archive, const std::string& prefix) {
  Ids ids;
  const std::string like = " LIKE '" + prefix + "%'";
  for (const auto& row :
       archive.Query("SELECT official_name, tag_id FROM tags WHERE official_name" + like)) {
    ids.tags[row[0]] = row[1];
  }
  for (const auto& row :
       archive.Query("SELECT original_url, illust_id FROM illusts WHERE original_url" + like)) {
    ids.illusts[row[0]] = row[1];
  }
  for (const auto& row :
       archive.Query("SELECT book_name, book_id FROM books WHERE book_name" + like)) {
    ids.books[row[0]] = row[1];
  }
  return ids;
}

// A small PNG whose first pixels spell `n`, so every registration sends a different data URL. Its
// width is 2, 400 or 700 pixels, so a registration makes no thumbnail, one or two.
inline std::string UniqueImage(uint32_t n) {
  const int width = std::array{2, 400, 700}[n % 3];
  std::vector<uint8_t> pixels(width * 2 * 4, 0x80);
  for (int i = 0; i < 16; ++i) pixels[i] = static_cast<uint8_t>(n >> (i % 4 * 8));
  return DataURL(WritePng(width, 2, PNG_FORMAT_RGBA, pixels.data()));
}

template <class Map>
std::optional<std::string> pick(const Map& map, std::mt19937& random) {
  if (map.empty()) return std::nullopt;
  auto it = map.begin();
  std::advance(it, random() % map.size());
  return it->first;
}

// One client: random writes until `limit` are acknowledged or the server goes away. `world` is what
// it was told; the write in flight when the server died is left in `pending` (the world it would
// have made).
class Client {
 public:
  Client(const RunningArchive& archive, int number, World world, uint32_t seed)
      : archive_(archive),
        prefix_("c" + std::to_string(number) + "-"),
        world_(std::move(world)),
        ids_(ReadIds(archive, prefix_)),
        random_(seed) {}

  void Run(std::atomic<bool>& failed, int limit = -1) {
    while (limit < 0 || acknowledged_ < limit) {
      World next = world_;
      auto [method, target, body] = nextWrite(next);
      if (target.empty()) continue;
      HttpReply reply = Send(method, target, body);
      if (reply.status == 0) {  // killed while the write was in flight
        pending_ = std::move(next);
        return;
      }
      if (reply.status != 200) {
        ++refused_;
        ADD_FAILURE() << method << ' ' << target << ' ' << body.substr(0, 200) << " -> "
                      << reply.status << ' ' << reply.body;
        failed = true;
        return;
      }
      world_ = std::move(next);
      ++acknowledged_;
      // Learns the identifiers of what was just made; a database caught mid-kill is read again
      // at the next acknowledged write.
      try {
        ids_ = ReadIds(archive_, prefix_);
      } catch (const std::runtime_error&) {
      }
    }
  }

  const std::string& prefix() const { return prefix_; }
  const World& world() const { return world_; }
  const std::optional<World>& pending() const { return pending_; }
  int acknowledged() const { return acknowledged_; }
  int refused() const { return refused_; }

 private:
  struct Write {
    std::string method, target, body;
  };

  std::string fresh(const char* kind) {
    return prefix_ + kind + std::to_string(random_() % 1000000) + "-" + std::to_string(++count_);
  }

  // Renames a tag in every place the world names it.
  static void renameTag(World& w, const std::string& from, const std::string& to) {
    auto node = w.tags.extract(from);
    node.key() = to;
    w.tags.insert(std::move(node));
    for (auto& [name, tag] : w.tags) {
      if (tag.parent == from) tag.parent = to;
    }
    for (auto& [url, tagNames] : w.illusts) {
      if (tagNames.erase(from)) tagNames.insert(to);
    }
  }

  Write nextWrite(World& w) {
    switch (random_() % 8) {
      case 0: {  // register a tag, maybe under a parent
        const std::string name = fresh("tag"), alias = fresh("alias");
        std::string parentID, parentName;
        if (auto parent = pick(ids_.tags, random_); parent && random_() % 2) {
          parentName = *parent;
          parentID = ids_.tags[*parent];
        }
        w.tags[name] = {parentName, {alias}};
        return {"POST", "/api/tags/register",
                "{\"tagType\":\"character\",\"officialName\":" + Quoted(name) + ",\"aliases\":" +
                    QuotedList({alias}) + ",\"parentTagID\":" + Quoted(parentID) + "}"};
      }
      case 1: {  // rename a tag and replace its aliases; its parent stays when it can be named
        auto name = pick(ids_.tags, random_);
        if (!name) return {};
        const std::string id = ids_.tags[*name];
        const std::string parent = w.tags[*name].parent;
        const bool keepParent = ids_.tags.contains(parent);
        const std::string renamed = fresh("tag"), alias = fresh("alias");
        renameTag(w, *name, renamed);
        w.tags[renamed] = {keepParent ? parent : "", {alias}};
        ids_.tags.erase(*name);
        ids_.tags[renamed] = id;
        return {"PATCH", "/api/tags/update",
                "{\"tagID\":" + Quoted(id) + ",\"officialName\":" + Quoted(renamed) +
                    ",\"aliases\":" + QuotedList({alias}) +
                    ",\"parentTagID\":" + Quoted(keepParent ? ids_.tags[parent] : "") + "}"};
      }
      case 2:
      case 3: {  // register an illustration with some of the tags
        const std::string url = fresh("site") + ".example/";
        std::vector<std::string> tagIDs;
        std::set<std::string> tagNames;
        for (const auto& [name, id] : ids_.tags) {
          if (random_() % 3 == 0) tagIDs.push_back(id), tagNames.insert(name);
        }
        w.illusts[url] = tagNames;
        return {"POST", "/api/illusts/register",
                "{\"base64\":" + Quoted(UniqueImage(random_())) +
                    ",\"originalURL\":" + Quoted(url) + ",\"tags\":" + QuotedList(tagIDs) + "}"};
      }
      case 4: {  // delete an illustration
        auto url = pick(ids_.illusts, random_);
        if (!url) return {};
        const std::string id = ids_.illusts[*url];
        w.illusts.erase(*url);
        for (auto& [name, urls] : w.books) urls.erase(*url);
        ids_.illusts.erase(*url);
        return {"DELETE", "/api/illusts/delete", "{\"illustID\":" + Quoted(id) + "}"};
      }
      case 5: {  // create a book
        const std::string name = fresh("book");
        w.books[name];
        return {"POST", "/api/books/create", "{\"name\":" + Quoted(name) + "}"};
      }
      case 6: {  // rename a book, add one illustration and remove another
        auto name = pick(ids_.books, random_);
        if (!name) return {};
        const std::string id = ids_.books[*name];
        const std::string renamed = fresh("book");
        auto urls = w.books[*name];
        std::vector<std::string> added, removed;
        if (auto url = pick(ids_.illusts, random_)) {
          added.push_back(ids_.illusts[*url]);
          urls.insert(*url);
        }
        if (auto url = pick(ids_.illusts, random_);
            url && (added.empty() || ids_.illusts[*url] != added[0]) && urls.erase(*url)) {
          removed.push_back(ids_.illusts[*url]);
        }
        w.books.erase(*name);
        w.books[renamed] = urls;
        ids_.books.erase(*name);
        ids_.books[renamed] = id;
        return {"PATCH", "/api/books/update",
                "{\"bookID\":" + Quoted(id) + ",\"name\":" + Quoted(renamed) +
                    ",\"addedIllusts\":" + QuotedList(added) +
                    ",\"removedIllusts\":" + QuotedList(removed) + "}"};
      }
      default: {  // delete a book
        auto name = pick(ids_.books, random_);
        if (!name) return {};
        const std::string id = ids_.books[*name];
        w.books.erase(*name);
        ids_.books.erase(*name);
        return {"DELETE", "/api/books/delete", "{\"bookID\":" + Quoted(id) + "}"};
      }
    }
  }

  const RunningArchive& archive_;
  std::string prefix_;
  World world_;
  Ids ids_;
  std::mt19937 random_;
  std::optional<World> pending_;
  int acknowledged_ = 0;
  int refused_ = 0;
  int count_ = 0;
};

}  // namespace vistrelle::testing
