#include "api/create_pipeline.hpp"

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "library/normalize_url.hpp"
#include "library/url_resolution.hpp"
#include "retrieval/metadata_fetch.hpp"
#include "store/text.hpp"

namespace orvik::api {

namespace {

// How often a waiting call looks whether its client is still there.
constexpr std::chrono::milliseconds kClientCheck(50);

using Job = std::function<Result<BookmarkDraft>(BookmarkDraft)>;

Result<BookmarkDraft> resolve_url_job(BookmarkDraft draft) {
  ORVIK_TRY_ASSIGN(url::Url resolved, resolve_bookmark_url(draft.url));
  draft.url = resolved.href();
  return draft;
}

Job fetch_metadata_job(MetadataBehavior behavior) {
  return [behavior](BookmarkDraft draft) -> Result<BookmarkDraft> {
    // The download follows the redirects itself; no separate resolution.
    ORVIK_TRY_ASSIGN(PageMetadata metadata, fetch_page_metadata(draft.url));
    return apply_page_metadata(std::move(draft), std::move(metadata), behavior);
  };
}

// The call's jobs and what they have given back. The permit source is a crew
// of at most eight threads taking the next request in order: a request waits
// for a permit until one of them is free. The crew outlives an abandoned
// call, finishing only the requests already on the network.
struct Crew {
  explicit Crew(std::vector<BookmarkDraft> drafts, std::vector<Job> jobs)
      : drafts(std::move(drafts)), jobs(std::move(jobs)), slots(this->drafts.size()) {}

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<BookmarkDraft> drafts;
  std::vector<Job> jobs;
  std::vector<std::optional<BookmarkDraft>> slots;
  std::size_t next = 0;
  std::size_t finished = 0;
  std::size_t working = 0;  // threads still in the crew
  std::optional<std::string> failure;
  bool cancelled = false;

  void work() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!cancelled && next < drafts.size()) {
      std::size_t i = next++;
      BookmarkDraft draft = std::move(drafts[i]);
      lock.unlock();
      std::optional<Result<BookmarkDraft>> outcome;
      std::optional<std::string> task_failure;
      try {
        outcome.emplace(jobs[i](std::move(draft)));
      } catch (const std::exception& e) {
        task_failure = e.what();
      } catch (...) {
        task_failure = "the job ended with an unknown failure";
      }
      lock.lock();
      if (cancelled) break;
      if (task_failure) {
        fail("Metadata fetch task failed: " + *task_failure);
      } else if (!outcome->ok()) {
        fail("Bookmark " + std::to_string(i + 1) + " metadata fetch failed: " + outcome->error());
      } else {
        slots[i] = std::move(**outcome);
        ++finished;
      }
      changed.notify_all();
    }
    --working;
    changed.notify_all();
  }

  // The first failure wins; nothing starts after it.
  void fail(std::string message) {
    if (!failure) failure = std::move(message);
    cancelled = true;
  }
};

// The normalised URL texts of step 1, or "Bookmark {n}: {error}".
Result<std::vector<std::string>> check_batch_urls_api(const std::vector<CreateBookmarkRequest>& requests) {
  std::vector<std::string> texts;
  texts.reserve(requests.size());
  for (std::size_t n = 0; n < requests.size(); ++n) {
    auto url = normalize_url(requests[n].draft.url);
    if (!url.ok()) return make_error("Bookmark " + std::to_string(n + 1) + ": " + url.error());
    texts.push_back(url->href());
  }
  return texts;
}

// Under the gate: the first URL, in request order, that is already stored or
// given earlier in the call, named by its position. The rule is that of one
// set of every stored URL with the call's URLs added in order; the set is
// built from the call's few URLs instead, and a stored URL is hashed only
// when some URL of the call has its length, so a large library costs one
// pass that mostly reads lengths.
template <class UrlOf>
Status check_duplicates(const SharedState& state, std::size_t count, UrlOf url_of, std::string_view what) {
  std::unordered_map<std::string_view, std::size_t> first_position;
  first_position.reserve(count);
  std::size_t first_fault = count;
  std::size_t longest = 0;
  for (std::size_t n = 0; n < count; ++n) {
    std::string_view url = url_of(n);
    longest = std::max(longest, url.size());
    if (!first_position.emplace(url, n).second) first_fault = std::min(first_fault, n);
  }
  std::vector<bool> length_used(longest + 1, false);
  for (const auto& [url, n] : first_position) length_used[url.size()] = true;

  auto guard = lock_library(state);
  if (!guard.ok()) return guard.take_error();
  for (const auto& b : (**guard).bookmarks) {
    if (b->url.size() > longest || !length_used[b->url.size()]) continue;
    auto it = first_position.find(b->url);
    if (it != first_position.end()) first_fault = std::min(first_fault, it->second);
  }
  guard->release();
  if (first_fault < count) {
    return make_error("Bookmark " + std::to_string(first_fault + 1) + ": " + std::string(what) +
                      " is already on your Orvik or duplicated in this batch");
  }
  return {};
}

std::vector<BookmarkDraft> drafts_from_create_requests(std::vector<std::optional<BookmarkDraft>>& slots) {
  std::vector<BookmarkDraft> drafts;
  drafts.reserve(slots.size());
  for (auto& slot : slots) drafts.push_back(std::move(*slot));
  return drafts;
}

}  // namespace

BookmarkDraft apply_page_metadata(BookmarkDraft draft, PageMetadata metadata, MetadataBehavior behavior) {
  draft.url = std::move(metadata.url);
  if (behavior == MetadataBehavior::Override) {
    draft.title = std::move(metadata.title);
    draft.description = std::move(metadata.description);
    draft.image_url = std::move(metadata.image_url);
    draft.favicon_url = std::move(metadata.favicon_url);
    draft.site_name = std::move(metadata.site_name);
    draft.author = std::move(metadata.author);
    draft.published_at = std::move(metadata.published_at);
    return draft;
  }
  // What the request gave stays exactly as sent.
  auto fill = [](OptionalText& field, OptionalText value) {
    if (!trimmed_optional_text(field)) field = std::move(value);
  };
  fill(draft.title, std::move(metadata.title));
  fill(draft.description, std::move(metadata.description));
  fill(draft.image_url, std::move(metadata.image_url));
  fill(draft.favicon_url, std::move(metadata.favicon_url));
  fill(draft.site_name, std::move(metadata.site_name));
  fill(draft.author, std::move(metadata.author));
  fill(draft.published_at, std::move(metadata.published_at));
  return draft;
}

Status check_batch_size(std::size_t count) {
  if (count == 0) return make_error("A batch must contain at least one bookmark");
  if (count > kMaxBatchSize) {
    return make_error("A batch cannot contain more than " + std::to_string(kMaxBatchSize) + " bookmarks");
  }
  return {};
}

Result<std::vector<BookmarkDraft>> create_bookmarks_from_drafts(const SharedState& state,
                                                                std::vector<CreateBookmarkRequest> requests,
                                                                const std::function<bool()>& client_gone,
                                                                const Spawner& spawn_network) {
  ORVIK_TRY_ASSIGN(std::vector<std::string> urls, check_batch_urls_api(requests));
  ORVIK_TRY_STATUS(check_duplicates(
      state, urls.size(), [&](std::size_t n) -> std::string_view { return urls[n]; }, "that URL"));

  std::vector<BookmarkDraft> drafts;
  std::vector<Job> jobs;
  drafts.reserve(requests.size());
  jobs.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    requests[i].draft.url = std::move(urls[i]);
    drafts.push_back(std::move(requests[i].draft));
    if (requests[i].fetch_metadata) {
      jobs.push_back(fetch_metadata_job(requests[i].metadata_behavior));
    } else {
      jobs.emplace_back(resolve_url_job);
    }
  }

  const std::size_t count = drafts.size();
  auto crew = std::make_shared<Crew>(std::move(drafts), std::move(jobs));
  std::size_t threads = std::min(kCreateJobPermits, count);
  for (std::size_t t = 0; t < threads; ++t) {
    {
      std::lock_guard<std::mutex> lock(crew->mutex);
      ++crew->working;
    }
    try {
      spawn_network([crew] { crew->work(); });
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(crew->mutex);
      --crew->working;
      // Fewer permits in use, never none.
      if (crew->working == 0 && t == 0) {
        crew->fail(std::string("Metadata fetch task failed: ") + e.what());
        return make_error(*crew->failure);
      }
      break;
    }
  }

  std::vector<BookmarkDraft> resolved;
  {
    std::unique_lock<std::mutex> lock(crew->mutex);
    for (;;) {
      if (crew->failure) return make_error(*crew->failure);
      if (crew->finished == count) break;
      if (crew->working == 0) return make_error("Metadata fetch task failed: the jobs ended early");
      crew->changed.wait_for(lock, kClientCheck);
      if (client_gone && crew->finished < count && !crew->failure) {
        lock.unlock();
        bool gone = client_gone();
        lock.lock();
        if (gone) {
          crew->fail("The client closed the connection");
          return make_error(*crew->failure);
        }
      }
    }
    resolved = drafts_from_create_requests(crew->slots);
  }

  ORVIK_TRY_STATUS(check_duplicates(
      state, resolved.size(), [&](std::size_t n) -> std::string_view { return resolved[n].url; },
      "the resolved URL"));
  return resolved;
}

}  // namespace orvik::api
