// Deleting a bookmark: which records go, and which lock refusals leave the library untouched.
#include <gtest/gtest.h>

#include "library/operations.hpp"
#include "library_fixture.hpp"

namespace orvik {
namespace {

using testing::library_of;
using testing::LibraryTest;
using testing::make_bookmark;
using testing::Rows;
namespace fs = std::filesystem;

// Stamp given to the seeded queue entries.
constexpr const char* kOldTime = "2024-01-01T00:00:00+00:00";

class DeleteBookmark : public LibraryTest {};

TEST_F(DeleteBookmark, EveryRecordWithTheIdGoes) {
  // Two bookmarks are seeded, in memory and in the database.
  seed(library_of({make_bookmark("one", "https://a.example/"), make_bookmark("two", "https://b.example/")}));
  // A second record under the same id, in memory only (the file cannot hold one).
  {
    // The guard lives only inside this block. It must be released before delete_bookmark below
    // tries to take the same data lock.
    auto g = state.data->lock();
    ASSERT_TRUE(g.ok());
    (**g).bookmarks.push_back(make_bookmark("one", "https://c.example/"));
  }
  // Both in-memory records with id "one" are removed, not just the first one found.
  auto r = delete_bookmark(state, "one");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->bookmarks.size(), 1u);
  EXPECT_EQ(r->bookmarks[0].bookmark->id, "two");
  // Memory and the database agree afterwards.
  EXPECT_EQ(live().bookmarks.size(), 1u);
  EXPECT_EQ(rows("SELECT id FROM bookmarks"), (Rows{{"two"}}));
  // A second delete finds no record with that id.
  EXPECT_EQ(delete_bookmark(state, "one").error(), "That bookmark no longer exists");
}

TEST_F(DeleteBookmark, PoisonedStoragePathLockChangesNothing) {
  // A saved-copy folder and a queue entry are added so the test can check that each one survives
  // the refusal.
  seed(library_of({make_bookmark("one", "https://a.example/", {}, std::nullopt, std::string("copy-1"))}),
       {PendingArchive{"one", ArchiveMode::Html, kOldTime}});
  make_archive_folder("copy-1");
  state.storage_path->poison_for_test();

  // The refusal comes before any change: the record, its row, the copy's page.html and the queue
  // entry all remain.
  auto r = delete_bookmark(state, "one");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Orvik storage path lock was poisoned");
  EXPECT_EQ(live().bookmarks.size(), 1u);
  EXPECT_EQ(count("bookmarks"), 1u);
  EXPECT_TRUE(fs::exists(archive_folder("copy-1") / "page.html"));
  EXPECT_EQ(queue().size(), 1u);
}

}  // namespace
}  // namespace orvik
