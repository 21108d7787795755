/*
 * Reduces a library, its pending archive queue and its database location to three texts, so that
 * the defaulted equality of LibraryDigest can compare two states. digest_of writes the library and
 * the queue as JSON through json::Writer, replaces record ids with the URLs or names they point
 * to, and sorts each list by that key. to_line and from_line join and split the three texts in the
 * order path, library, queue, so that a digest can travel as a single line of text.
 */
#pragma once
// What must survive a crash, in a form two runs of the same change sequence
// agree on: records keyed by their unique URL or name instead of their random
// ids, without time stamps, in a fixed order. Three parts, since the
// database, the pending queue and the storage preference are separate files.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "store/records.hpp"
#include "store/records_json.hpp"

namespace orvik::testing {

struct LibraryDigest {
  std::string library;
  std::string pending;
  std::string data_path;
  friend bool operator==(const LibraryDigest&, const LibraryDigest&) = default;
};

inline LibraryDigest digest_of(const Library& library, const std::vector<PendingArchive>& pending,
                               const std::filesystem::path& database, const std::filesystem::path& root) {
  // These map each record id to its collection name or bookmark URL and are used below to replace
  // references with keys that both runs share.
  std::map<std::string, std::string> collection_names, bookmark_urls;
  for (const auto& c : library.collections) collection_names[c->id] = c->name;
  for (const auto& b : library.bookmarks) bookmark_urls[b->id] = b->url;
  // An unset reference stays unset. One whose id matches no record becomes "?dangling", so a
  // broken reference still shows in the digest.
  auto name_of = [](const std::map<std::string, std::string>& names, const OptionalText& id) -> OptionalText {
    if (!id) return std::nullopt;
    auto it = names.find(*id);
    return it == names.end() ? std::string("?dangling") : it->second;
  };

  std::vector<const Bookmark*> bookmarks;
  for (const auto& b : library.bookmarks) bookmarks.push_back(b.get());
  // Sorting by URL or name rather than by id gives the same order in both runs, whatever ids were
  // drawn.
  std::sort(bookmarks.begin(), bookmarks.end(), [](auto* a, auto* b) { return a->url < b->url; });
  std::vector<const Collection*> collections;
  for (const auto& c : library.collections) collections.push_back(c.get());
  std::sort(collections.begin(), collections.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::vector<const SavedQuery*> queries;
  for (const auto& q : library.saved_queries) queries.push_back(q.get());
  std::sort(queries.begin(), queries.end(), [](auto* a, auto* b) { return a->name < b->name; });

  LibraryDigest d;
  json::Writer w(d.library);
  w.begin_object();
  w.key("bookmarks");
  w.begin_array();
  for (const auto* b : bookmarks) {
    w.begin_object();
    w.member("url", b->url);
    w.member("title", b->title);
    w.member("description", b->description);
    w.member("imageUrl", b->image_url);
    w.member("faviconUrl", b->favicon_url);
    w.member("siteName", b->site_name);
    w.member("author", b->author);
    w.member("domain", b->domain);
    w.key("tags");
    w.begin_array();
    for (const auto& t : b->tags) w.string(t);
    w.end_array();
    w.member("collection", name_of(collection_names, b->collection_id));
    w.member("favorite", b->favorite);
    w.member("archived", b->archived);
    w.member("notes", b->notes);
    // Only whether the bookmark was opened counts, since its time stamp would differ between runs.
    w.member("opened", b->last_opened_at.has_value());
    w.member("openCount", b->open_count);
    w.member("archiveMode", to_text(b->archive.mode));
    w.member("archiveFolder", b->archive.folder);
    w.end_object();
  }
  w.end_array();
  w.key("collections");
  w.begin_array();
  for (const auto* c : collections) {
    w.begin_object();
    w.member("name", c->name);
    w.member("color", c->color);
    w.end_object();
  }
  w.end_array();
  w.key("savedQueries");
  w.begin_array();
  for (const auto* q : queries) {
    w.begin_object();
    w.member("name", q->name);
    w.member("query", q->query);
    w.end_object();
  }
  w.end_array();
  w.end_object();

  json::Writer p(d.pending);
  p.begin_array();
  for (const auto& entry : pending) {
    p.begin_object();
    // Pending entries name their bookmark by URL, through the same dangling rule.
    p.member("bookmark", name_of(bookmark_urls, entry.id));
    p.member("mode", to_text(entry.mode));
    p.end_object();
  }
  p.end_array();

  // The path is made relative to root with forward slashes so that runs in different folders
  // agree. For example, database root/data/orvik.sqlite3 gives "data/orvik.sqlite3".
  d.data_path = database.lexically_relative(root).generic_string();
  return d;
}

inline std::string to_line(const LibraryDigest& d) { return d.data_path + "\t" + d.library + "\t" + d.pending; }

inline LibraryDigest from_line(const std::string& line) {
  LibraryDigest d;
  auto first = line.find('\t');
  // The line is split at the first two tabs only; everything after the second tab belongs to
  // pending.
  auto second = line.find('\t', first + 1);
  d.data_path = line.substr(0, first);
  d.library = line.substr(first + 1, second - first - 1);
  d.pending = line.substr(second + 1);
  return d;
}

}  // namespace orvik::testing
