// URL normalisation throughput on one core over a realistic mix of addresses:
// bare domains, http and https with paths, queries, fragments and ports,
// international hosts, IPv4 and IPv6, percent-encoding. Prints URLs per second.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "library/normalize_url.hpp"

namespace {

std::vector<std::string> make_urls(std::size_t count) {
  std::mt19937 rng(12345);
  // pick indexes a list with rng() % size; entries repeated in a list (four empty strings of seven
  // in ports, three of eight in queries) make that choice proportionally more likely.
  auto pick = [&](const auto& list) -> const auto& { return list[rng() % std::size(list)]; };
  const char* domains[] = {"example.com", "www.wikipedia.org", "news.ycombinator.com", "github.com",
                           "docs.python.org", "Developer.Mozilla.org", "blog.example.co.uk", "www.youtube.com",
                           "stackoverflow.com", "en.m.wikipedia.org", "a.very.long.subdomain.example-site.net",
                           "WWW.EXAMPLE.ORG"};
  const char* idn[] = {"bücher.de", "münchen.example", "пример.рф", "例子.中国", "ελληνικά.gr", "xn--bcher-kva.de"};
  const char* ips[] = {"127.0.0.1", "192.168.1.20:8080", "[2001:db8::1]", "[::ffff:10.0.0.1]:8443", "0x7f.1",
                       "10.1.2.3"};
  const char* paths[] = {"", "/", "/index.html", "/wiki/Uniform_Resource_Locator", "/a/b/c/", "/questions/12345/how-to",
                         "/search/../results/./page", "/path with spaces/file", "/%7Euser/home", "/ünïcödé/path",
                         "/static/js/app.min.js", "/2024/05/17/some-article-title-here"};
  const char* queries[] = {"", "", "", "?q=url+parser", "?id=42&sort=desc", "?utm_source=newsletter&utm_medium=email",
                           "?", "?a=\"quoted\"&b=<x>"};
  const char* fragments[] = {"", "", "", "#section-2", "#", "#top"};
  const char* prefixes[] = {"", "https://", "https://", "http://", "  https://"};
  const char* ports[] = {"", "", "", "", ":443", ":8080", ":80"};

  std::vector<std::string> urls;
  urls.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string url = pick(prefixes);
    // kind runs 0 to 19: 15 of 20 get a plain domain followed by a port, 3 of 20 an international
    // host, 2 of 20 an IP entry. Only plain domains take a port from ports.
    unsigned kind = rng() % 20;
    if (kind < 15) {
      url += pick(domains);
      url += pick(ports);
    } else if (kind < 18) {
      url += pick(idn);
    } else {
      url += pick(ips);
    }
    url += pick(paths);
    url += pick(queries);
    url += pick(fragments);
    urls.push_back(std::move(url));
  }
  return urls;
}

}  // namespace

int main() {
  // The same 4000 strings are reused in every round, so the timed loop makes 4000 × 500 =
  // 2,000,000 calls.
  const std::vector<std::string> urls = make_urls(4000);
  constexpr std::size_t kRounds = 500;

  // Warm up (ICU data, caches) and check that the mix is accepted.
  std::size_t accepted = 0;
  // These warm-up results add nothing to the checksum; they only give the accepted count that is
  // printed.
  for (const auto& u : urls) accepted += orvik::normalize_url(u).ok() ? 1 : 0;

  std::size_t checksum = 0;
  auto start = std::chrono::steady_clock::now();
  for (std::size_t round = 0; round < kRounds; ++round) {
    for (const auto& u : urls) {
      auto result = orvik::normalize_url(u);
      // Summing href lengths into a printed and tested checksum keeps every result in use.
      if (result.ok()) checksum += result->href().size();
    }
  }
  auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Every call counts toward the rate, rejected ones included.
  double total = static_cast<double>(urls.size() * kRounds);

  std::printf("URL normalisation: %zu distinct URLs (%zu accepted), %zu rounds\n", urls.size(), accepted, kRounds);
  std::printf("  %.0f URLs per second (%.1f ns each, href included)\n", total / elapsed, elapsed * 1e9 / total);
  std::printf("  checksum %zu\n", checksum);

  // The common path alone: ASCII hosts, no ICU.
  std::vector<std::string> ascii;
  for (const auto& u : urls) {
    bool plain = true;
    // A URL joins the ASCII set only if every byte is below 0x80. That drops every international
    // host and every path with non-ASCII characters.
    for (unsigned char c : u) plain = plain && c < 0x80;
    if (plain) ascii.push_back(u);
  }
  start = std::chrono::steady_clock::now();
  for (std::size_t round = 0; round < kRounds; ++round)
    for (const auto& u : ascii) {
      auto result = orvik::normalize_url(u);
      // This adds to the same checksum after it was printed, so the printed value covers only the
      // first run, while the exit status covers both.
      if (result.ok()) checksum += result->href().size();
    }
  elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  total = static_cast<double>(ascii.size() * kRounds);
  std::printf("  ASCII-only share (%zu URLs): %.0f URLs per second\n", ascii.size(), total / elapsed);
  // Exits with 1 when no accepted result added any length across both runs, so a run where
  // everything is rejected fails.
  return checksum == 0 ? 1 : 0;
}
