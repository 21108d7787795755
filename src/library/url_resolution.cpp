#include "library/url_resolution.hpp"

#include <mutex>

#include "library/normalize_url.hpp"

#if __has_include("retrieval/page_request.hpp")
#include "retrieval/page_request.hpp"
#define ORVIK_HAVE_PAGE_REQUESTS 1
#endif

namespace orvik {

namespace {

std::mutex resolver_mutex;
UrlResolver& custom_resolver() {
  static UrlResolver resolver;
  return resolver;
}

Result<url::Url> default_resolver(std::string_view raw_url) {
#ifdef ORVIK_HAVE_PAGE_REQUESTS
  return resolve_url(raw_url);
#else
  // Without page requests the address stays as typed, as for an unreachable page.
  return normalize_url(raw_url);
#endif
}

}  // namespace

void set_url_resolver(UrlResolver resolver) {
  std::lock_guard<std::mutex> g(resolver_mutex);
  custom_resolver() = std::move(resolver);
}

Result<url::Url> resolve_bookmark_url(std::string_view raw_url) {
  UrlResolver resolver;
  {
    std::lock_guard<std::mutex> g(resolver_mutex);
    resolver = custom_resolver();
  }
  if (resolver) return resolver(raw_url);
  return default_resolver(raw_url);
}

}  // namespace orvik
