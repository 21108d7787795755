#include "library/url_resolution.hpp"

#include <mutex>

#include "retrieval/page_request.hpp"

namespace orvik {

namespace {

std::mutex resolver_mutex;
UrlResolver& custom_resolver() {
  static UrlResolver resolver;
  return resolver;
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
  return resolve_url(raw_url);
}

}  // namespace orvik
