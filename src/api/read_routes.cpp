// The routes that need no library operation (index and health) and the three
// that read the library without changing it.
#include "api/bodies.hpp"
#include "api/errors.hpp"
#include "api/routes.hpp"
#include "json/writer.hpp"
#include "retrieval/archive_folders.hpp"
#include "store/snapshot.hpp"

namespace orvik::api {

namespace {

constexpr std::uint64_t kMaxPageLimit = 1000;

// The index and health objects are maps whose keys come out in byte order.
const std::string& index_json() {
  static const std::string json = [] {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("basePath", "/api/v1");
    w.member("name", "Orvik API");
    w.member("note", "The API is unauthenticated and respects Orvik's app lock.");
    w.key("resources");
    w.begin_array();
    for (const char* r : {"snapshot", "bookmarks", "metadata", "archives", "saved queries", "collections", "security",
                          "storage", "CSV import/export"})
      w.string(r);
    w.end_array();
    w.member("version", "v1");
    w.end_object();
    return out;
  }();
  return json;
}

}  // namespace

Response api_index(RouteCall&) { return json_answer(index_json()); }

Response api_health(RouteCall& call) {
  // No library gate: the check answers while the app is locked.
  auto status = get_security_status(call.state);
  if (!status.ok()) return api_error_response(ApiError(status.take_error().message));
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("locked", status->locked);
  w.member("status", "ok");
  w.member("version", "v1");
  w.end_object();
  return json_answer(std::move(out));
}

Response api_snapshot(RouteCall& call) { return answer(get_snapshot(call.state)); }

Response api_list_bookmarks(RouteCall& call) {
  auto query = read_bookmark_page_query(call.query);
  if (!query.ok()) return text_rejection(400, "Failed to deserialize query string: " + query.error());
  // The limit is checked before the gate, so a bad one answers 400 even while locked.
  if (query->limit < 1 || query->limit > kMaxPageLimit) {
    return api_error_response(ApiError("Bookmark page limit must be between 1 and " + std::to_string(kMaxPageLimit)));
  }
  BookmarkPage page;
  page.offset = query->offset;
  page.limit = query->limit;
  {
    auto data = lock_library(call.state);
    if (!data.ok()) return api_error_response(ApiError(data.take_error().message));
    const auto& bookmarks = (*data)->bookmarks;
    page.total = bookmarks.size();
    if (page.offset < page.total) {
      std::uint64_t end = page.offset + std::min(page.limit, page.total - page.offset);
      page.bookmarks.reserve(end - page.offset);
      for (std::uint64_t i = page.offset; i < end; ++i) page.bookmarks.push_back(SnapshotBookmark{bookmarks[i]});
    }
  }
  auto database = current_storage_path(call.state);
  if (!database.ok()) return api_error_response(ApiError(database.take_error().message));
  // With no lock held: only this page's saved copies are looked for on disk.
  for (auto& b : page.bookmarks) {
    BookmarkArchive status = archive_status(*b.bookmark, *database);
    b.html_available = status.html_available;
    b.text_available = status.text_available;
  }
  return json_answer(write_bookmark_page(page));
}

Response api_get_bookmark(RouteCall& call) {
  auto snapshot = get_snapshot(call.state);
  if (!snapshot.ok()) return api_error_response(ApiError(snapshot.take_error().message));
  for (const auto& b : snapshot->bookmarks) {
    if (b.bookmark->id != call.id) continue;
    std::string out;
    json::Writer w(out);
    write_json(w, *b.bookmark, b.html_available, b.text_available);
    return json_answer(std::move(out));
  }
  return api_error_response(ApiError("That bookmark no longer exists"));
}

}  // namespace orvik::api
