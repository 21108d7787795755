// Page details and readable text against gumbo's own parse of the same page:
// a real page of about 1 MB (Cyrillic text, many scripts and links), each
// operation run in turn so that a change in the machine's load falls on all
// three alike. Prints the median time of each, its throughput and its ratio
// to the bare parse (gumbo's defaults, then gumbo's own free).
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "retrieval/page_metadata.hpp"
#include "store/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main() {
  const std::string path = std::string(ORVIK_PAGES_DIR) + "/pikabu-story.html";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string html = orvik::decode_utf8_lossy(bytes.str());
  const orvik::url::Url page_url =
      *orvik::url::parse("https://pikabu.ru/story/7_interesnyikh_nablyudeniy_o_pervoy_matritse_6758662");

  std::size_t sink = 0;
  struct Run {
    const char* name;
    std::function<void()> body;
    std::vector<double> ms;
  };
  std::vector<Run> runs = {
      {"bare gumbo parse + free",
       [&] {
         GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
         sink += out->root != nullptr;
         gumbo_destroy_output(&kGumboDefaultOptions, out);
       },
       {}},
      {"extract_page_metadata", [&] { sink += orvik::extract_page_metadata(html, page_url).title.size(); }, {}},
      {"page_text", [&] { sink += orvik::page_text(html).size(); }, {}},
  };

  const int rounds = 40;
  for (auto& run : runs) run.body();  // warm-up
  for (int round = 0; round < rounds; ++round) {
    for (auto& run : runs) {
      auto start = Clock::now();
      run.body();
      run.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }

  std::printf("page: %s, %zu bytes; %d rounds; load average %s\n", "pikabu-story.html", html.size(), rounds,
              load_average().c_str());
  const double bare = median_ms(runs[0].ms);
  for (const auto& run : runs) {
    const double ms = median_ms(run.ms);
    std::printf("%-26s median %8.2f ms  %7.1f MB/s  %.2f x bare parse%s\n", run.name, ms,
                html.size() / 1e6 / (ms / 1e3), ms / bare,
                &run == &runs[0] ? "" : (ms <= 1.3 * bare ? "  (target 1.3 x: met)" : "  (target 1.3 x: missed)"));
  }
  return sink == 0 ? 1 : 0;
}
