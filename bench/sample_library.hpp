#pragma once
// The synthetic library the window benchmarks open: bookmarks of a realistic
// size (about 870 bytes each as the page receives them), 500 sites, a few tags.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "store/records.hpp"
#include "store/text.hpp"

namespace orvik::bench {

inline Library make_sample_library(std::size_t size) {
  Library library;
  library.bookmarks.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    Bookmark b;
    b.id = new_uuid();
    std::string site = "site" + std::to_string(i % 500) + ".example.com";
    b.url = "https://" + site + "/articles/" + std::to_string(i) + "/a-reasonably-long-slug-for-this-article";
    b.title = "Article " + std::to_string(i) + " on quiet corners of the web and how to keep them";
    b.description = "A description of some length that says what the page holds, written by its author for the "
                    "cards and the search of the library, number " + std::to_string(i) + ".";
    b.site_name = "Site " + std::to_string(i % 500);
    b.domain = site;
    b.tags = {"tag" + std::to_string(i % 50), "topic" + std::to_string(i % 7)};
    b.created_at = format_rfc3339(1700000000 + static_cast<long long>(i) * 60, 0);
    b.updated_at = b.created_at;
    b.open_count = static_cast<std::uint32_t>(i % 17);
    library.bookmarks.push_back(std::make_shared<const Bookmark>(std::move(b)));
  }
  return library;
}

}  // namespace orvik::bench
