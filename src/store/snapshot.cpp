/*
 * Builds the view of the library that is handed out: tags counted and ranked, each bookmark paired
 * with flags telling whether its saved page and text exist on disk, and the database location
 * split into folder and file name as UTF-8 text. get_snapshot locks the library, and library_view
 * then locks the storage path and, briefly, the pending-archive queue. build_library_snapshot does
 * the work while the library and path locks are still held.
 */
#include "store/snapshot.hpp"

#include <sys/stat.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <thread>

#include "retrieval/archive_folders.hpp"

namespace orvik {

// Walks the raw bytes with U8_NEXT, which moves idx past each sequence, even an ill-formed one,
// and sets c negative for it; each bad sequence becomes U+FFFD, so "a\xFFb" yields "a", U+FFFD,
// "b".
std::string path_to_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    UChar32 c;
    std::int32_t idx = static_cast<std::int32_t>(i);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(raw.data()), idx, static_cast<std::int32_t>(raw.size()), c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(raw, i, static_cast<std::size_t>(idx) - i);
    }
    i = static_cast<std::size_t>(idx);
  }
  return out;
}

// Joins by text with exactly one slash between the parts: "/" and "archives" give "/archives",
// "data" gives "data/archives", and an empty folder gives "archives" alone.
std::filesystem::path join_path(const std::filesystem::path& folder, const std::string& name) {
  const std::string& f = folder.native();
  if (f.empty()) return std::filesystem::path(name);
  if (f.back() == '/') return std::filesystem::path(f + name);
  return std::filesystem::path(f + "/" + name);
}

namespace {

// The folder and the last component of a path, as a path library splits them:
// trailing separators do not count; a last component ".." has no file name.
struct PathParts {
  std::string directory;
  std::string file_name;
};

// Examples: "/data/lib.json/" gives "/data" and "lib.json"; "/lib.json" gives "/" and "lib.json";
// "lib.json" gives "" and "lib.json"; "/a/.." gives "/a" and no name; "/" and "." give both parts
// empty.
PathParts split_path(const std::string& p) {
  PathParts parts;
  std::size_t end = p.size();
  while (end > 1 && p[end - 1] == '/') --end;
  std::string_view trimmed(p.data(), end);
  // A trailing "." component does not count either.
  while (trimmed.size() > 1 && trimmed.ends_with("/.")) {
    trimmed.remove_suffix(2);
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  }
  if (trimmed == "/" || trimmed.empty() || trimmed == ".") return parts;
  std::size_t slash = trimmed.rfind('/');
  std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : trimmed.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  if (slash == 0) dir = "/";
  parts.directory = std::string(dir);
  if (last != "..") parts.file_name = std::string(last);
  return parts;
}

// Counts tag texts in one pass. A library has a few hundred distinct tags
// spread over hundreds of thousands of tag entries, so a small open-addressing
// table with a cheap hash keeps every lookup in cache.
class TagCounter {
 public:
  TagCounter() : slots_(256) {}

  // Linear probing from the hash's low bits. The slot keeps a view rather than a copy, so the tag
  // strings must outlive the counter; append_to makes the copies.
  void add(std::string_view name) {
    std::uint64_t h = hash(name);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.count == 0) {
        slot = Slot{name, h, 1};
        // Growing once more than half the slots are used keeps an empty slot for every probe to
        // stop at. Starting at 256 and doubling keeps the size a power of two, which the mask
        // needs.
        if (++used_ * 2 > slots_.size()) grow();
        return;
      }
      if (slot.hash == h && slot.name == name) {
        ++slot.count;
        return;
      }
    }
  }

  void append_to(std::vector<TagCount>& out) const {
    out.reserve(used_);
    for (const Slot& slot : slots_)
      if (slot.count != 0) out.push_back(TagCount{std::string(slot.name), slot.count});
  }

 private:
  struct Slot {
    std::string_view name;
    std::uint64_t hash = 0;
    std::uint64_t count = 0;  // 0 marks an empty slot
  };

  // The final shift folds high bits into the low bits that the mask keeps.
  static std::uint64_t hash(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 29);
  }

  // Reinserts by the stored hash, so no tag text is hashed again; used_ stays the same.
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.count == 0) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].count != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

bool is_regular_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Each index in probed is distinct, so threads given separate ranges write separate bookmarks; one
// probe buffer is reused for both paths.
void probe_range(std::vector<SnapshotBookmark>& bookmarks, const std::vector<std::size_t>& probed, std::size_t begin,
                 std::size_t end, const std::string& archive_prefix) {
  std::string probe;
  for (std::size_t k = begin; k < end; ++k) {
    SnapshotBookmark& sb = bookmarks[probed[k]];
    const std::string& folder = *sb.bookmark->archive.folder;
    probe.assign(archive_prefix).append(folder).append("/page.html");
    sb.html_available = is_regular_file(probe);
    probe.assign(archive_prefix).append(folder).append("/content.txt");
    sb.text_available = is_regular_file(probe);
  }
}

// Two file checks per saved copy; a large library spreads them over a few
// threads, since each check is a system call that mostly waits.
void probe_saved_copies(std::vector<SnapshotBookmark>& bookmarks, const std::vector<std::size_t>& probed,
                        const std::string& archive_prefix) {
  // With 10000 copies to probe and 8 cores: workers = min(4, 8, 4) = 4 and chunk = 2500. Three
  // threads take [0,2500), [2500,5000) and [5000,7500), and the caller takes [7500,10000). Fewer
  // than 4096 copies give fewer than 2 workers, so one pass on this thread.
  constexpr std::size_t kPerThread = 2048;
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>({4, hardware, probed.size() / kPerThread});
  if (workers < 2) {
    probe_range(bookmarks, probed, 0, probed.size(), archive_prefix);
    return;
  }
  const std::size_t chunk = (probed.size() + workers - 1) / workers;
  std::vector<std::thread> threads;
  std::size_t begin = 0;
  for (std::size_t w = 1; w < workers; ++w, begin += chunk) {
    std::size_t end = begin + chunk;
    try {
      threads.emplace_back(probe_range, std::ref(bookmarks), std::cref(probed), begin, end, std::cref(archive_prefix));
    } catch (const std::system_error&) {
      probe_range(bookmarks, probed, begin, end, archive_prefix);  // no thread to spare: do it here
    }
  }
  probe_range(bookmarks, probed, begin, probed.size(), archive_prefix);
  for (auto& t : threads) t.join();
}

}  // namespace

LibrarySnapshot build_library_snapshot(const Library& library, const std::filesystem::path& database_path,
                                       std::vector<PendingArchive> pending) {
  LibrarySnapshot s;
  s.version = library.version;

  TagCounter counts;
  for (const auto& b : library.bookmarks)
    for (const auto& t : b->tags) counts.add(t);
  counts.append_to(s.tags);
  // Most used tags first; equal counts fall back to name order.
  std::sort(s.tags.begin(), s.tags.end(), [](const TagCount& a, const TagCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.name < b.name;  // byte order is code-point order in UTF-8
  });

  // The archives folder sits beside the database file.
  PathParts parts = split_path(database_path.native());
  std::string archive_dir = path_to_text(join_path(parts.directory, "archives"));
  // The byte-exact prefix is what stat is given; archive_dir above is only the display text, where
  // bad bytes are already replaced.
  std::string archive_prefix = join_path(parts.directory, "archives").native();
  if (!archive_prefix.empty() && archive_prefix.back() != '/') archive_prefix += '/';

  s.bookmarks.reserve(library.bookmarks.size());
  std::vector<std::size_t> probed;  // bookmarks whose saved copy is looked for on disk
  for (const auto& b : library.bookmarks) {
    const BookmarkArchive& a = b->archive;
    // Only HTML copies with a folder that passes is_safe_folder_name are looked for; every other
    // bookmark keeps both flags false.
    if (a.mode == ArchiveMode::Html && a.folder && is_safe_folder_name(*a.folder)) probed.push_back(s.bookmarks.size());
    s.bookmarks.push_back(SnapshotBookmark{b, false, false});
  }
  probe_saved_copies(s.bookmarks, probed, archive_prefix);
  s.collections = library.collections;
  s.saved_queries = library.saved_queries;
  s.data_path = path_to_text(database_path);
  s.data_directory = path_to_text(parts.directory);
  s.data_file_name = path_to_text(parts.file_name);
  s.archive_directory = std::move(archive_dir);
  s.pending_archives = std::move(pending);
  return s;
}

// The caller holds the library. The queue is copied so its lock is released before the build,
// while the path lock stays held until the snapshot is made.
Result<LibrarySnapshot> library_view(const SharedState& state, const Library& library) {
  auto path = state.storage_path->lock();
  if (!path.ok()) return path.take_error();
  std::vector<PendingArchive> pending;
  {
    auto queue = state.pending_archives->lock();
    if (!queue.ok()) return queue.take_error();
    pending = **queue;
  }
  return build_library_snapshot(library, **path, std::move(pending));
}

// A failed lock on the library, the path or the queue is passed on as the error.
Result<LibrarySnapshot> get_snapshot(const SharedState& state) {
  auto data = lock_library(state);
  if (!data.ok()) return data.take_error();
  return library_view(state, **data);
}

}  // namespace orvik
