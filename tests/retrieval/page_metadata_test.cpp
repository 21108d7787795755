// Page details and readable text: small pages with the exact details they
// give, the lookups' order and cuts, pages a browser's tree would read
// otherwise than a naive walk, and pages deep or large enough to break one.
#include "retrieval/page_metadata.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/records_json.hpp"

// Expected details name only the fields a page gives; the rest stay absent.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvik {
namespace {

const char* const kPage = "https://www.example.com/articles/one?x=1#top";

// The parse result is dereferenced unchecked, so callers pass only addresses that parse.
url::Url page_url(const char* text = kPage) { return *url::parse(text); }

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  // Reserving once keeps the multi-megabyte inputs below from regrowing the buffer on every
  // append.
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Fields left empty in expected are filled in by the test loop, so each case names only what
// differs.
struct MetadataCase {
  const char* name;
  std::string html;
  PageMetadata expected;  // url and domain default to those of kPage
};

// Whole records are compared as compact JSON, so a field the extractor sets but a case leaves
// absent also fails.
TEST(PageMetadata, SmallPagesGiveExactDetails) {
  const std::string url = kPage;
  const std::string site = "example.com";
  const MetadataCase cases[] = {
      {"empty page: the site label is the title", "", {.title = site}},
      {"plain text is the body's text", "just words, no markup", {.title = site}},
      {"title element, white space collapsed", "<title>\n  Line   one\n\ttwo </title>", {.title = "Line one two"}},
      {"an empty first title element hides a later one", "<title> </title><title>Later</title>", {.title = site}},
      {"og:title wins over the title element",
       "<title>Element</title><meta property=og:title content='From og'>",
       {.title = "From og"}},
      {"a blank og:title is passed over for the next",
       "<meta property=og:title content='  '><meta property=og:title content='Second'>",
       {.title = "Second"}},
      {"twitter:title standing first gives the title",
       "<meta name=twitter:title content=Tweet><meta property=og:title content=Graph>",
       {.title = "Tweet"}},
      {"keys match ignoring ASCII case", "<META PROPERTY='OG:TITLE' CONTENT='Caps'>", {.title = "Caps"}},
      {"letters beyond A-Z must match exactly",
       "<meta property='og:t\xC4\xB0tle' content='Dotted'><title>Kept</title>",
       {.title = "Kept"}},
      {"property hides name", "<meta property=og:type name=description content='Not a description'>", {.title = site}},
      {"name, then itemprop, give the key",
       "<meta itemprop=datePublished content='2024-01-02'><meta name=author content='  Ann \n Lee '>",
       {.title = site, .author = "Ann Lee", .published_at = "2024-01-02"}},
      {"a meta without content is passed over",
       "<meta name=description><meta name=description content='Second'>",
       {.title = site, .description = "Second"}},
      {"the first qualifying meta wins whatever its key's rank",
       "<meta name=description content=Plain><meta property=og:description content=Graph>",
       {.title = site, .description = "Plain"}},
      {"character references are read",
       "<meta property=og:site_name content='Tom &amp; Jerry'><meta name=date content='last week'>",
       {.title = site, .site_name = "Tom & Jerry", .published_at = "last week"}},
      {"a relative image resolves against the page",
       "<meta property=og:image content='/img/a.png'>",
       {.title = site, .image_url = "https://www.example.com/img/a.png"}},
      {"a blank image is passed over for a later one",
       "<meta property=og:image content=' '><meta name=twitter:image:src content='b.png'>",
       {.title = site, .image_url = "https://www.example.com/articles/b.png"}},
      {"an image that does not resolve ends the search",
       "<meta property=og:image content='http://[bad'><meta property=og:image content='/ok.png'>",
       {.title = site}},
      {"rel tokens are lower-cased: shortcut icon is an icon",
       "<link rel='Shortcut ICON' href='/fav.ico'>",
       {.title = site, .favicon_url = "https://www.example.com/fav.ico"}},
      {"an icon link wins over an earlier apple-touch-icon",
       "<link rel=apple-touch-icon href=/apple.png><link rel=icon href=/icon.png>",
       {.title = site, .favicon_url = "https://www.example.com/icon.png"}},
      {"apple-touch-icon when nothing else",
       "<link rel=apple-touch-icon href=//cdn.example.net/a.png>",
       {.title = site, .favicon_url = "https://cdn.example.net/a.png"}},
      {"a token that merely ends in icon is no icon", "<link rel=my-icon href=/x.ico>", {.title = site}},
      {"an icon without href is passed over",
       "<link rel=icon><link rel=icon href=' /second.ico\n'>",
       {.title = site, .favicon_url = "https://www.example.com/second.ico"}},
      {"a blank href is the page without its fragment",
       "<link rel=icon href='  '>",
       {.title = site, .favicon_url = "https://www.example.com/articles/one?x=1"}},
      {"an icon href that does not resolve is passed over",
       "<link rel=icon href='http://[bad'><link rel='shortcut' href='/s.ico'>",
       {.title = site, .favicon_url = "https://www.example.com/s.ico"}},
      {"noscript and template content is not seen",
       "<head><noscript><meta property=og:title content=Hidden><link rel=icon href=/n.ico></noscript>"
       "<template><title>Template</title><link rel=icon href=/t.ico></template></head>"
       "<body><noscript><title>Also hidden</title></noscript><p>x</p></body>",
       {.title = site}},
      {"a title in another namespace is a title",
       "<body><svg><title>Drawing <tspan>one</tspan></title></svg><title>Late</title></body>",
       {.title = "Drawing one"}},
      {"a link in another namespace is a link",
       "<body><svg><link rel=icon href=/svg.ico xlink:href=/xlink.ico /></svg></body>",
       {.title = site, .favicon_url = "https://www.example.com/svg.ico"}},
      {"bytes that are not UTF-8 come out as replacement characters",
       "<title>caf\xE9</title>",
       {.title = "caf\xEF\xBF\xBD"}},
      {"every field at once",
       "<html><head><title>T</title><meta property=og:description content='D'>"
       "<meta property=og:image:url content='https://img.example.org/i.jpg'>"
       "<meta property=og:site_name content=Site><meta property=article:author content=Writer>"
       "<meta property=article:published_time content='2020-05-06T07:08:09Z'>"
       "<link rel=icon href=favicon.ico></head><body>text</body></html>",
       {.title = "T",
        .description = "D",
        .image_url = "https://img.example.org/i.jpg",
        .favicon_url = "https://www.example.com/articles/favicon.ico",
        .site_name = "Site",
        .author = "Writer",
        .published_at = "2020-05-06T07:08:09Z"}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // Filling url and domain here keeps every case's expectation short. An explicit value in a
    // case is kept.
    if (c.expected.url.empty()) c.expected.url = url;
    if (c.expected.domain.empty()) c.expected.domain = site;
    EXPECT_EQ(to_compact_json(extract_page_metadata(c.html, page_url())), to_compact_json(c.expected));
  }
}

// Cuts count characters, not bytes, and apply after white space has collapsed.
TEST(PageMetadata, CutsKeepWholeCharactersAfterTheCollapse) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    const char* name;
    std::string html;
    std::string title;
    std::optional<std::string> description;
  };
  // In the cut-after-blank case, 299 "a" plus "   b" collapses to 299 "a", a blank and "b", which
  // is 301 characters. Cutting to 300 leaves the trailing blank, so nothing is trimmed after the
  // cut. The description case keeps 500 two-byte letters, which is 1000 bytes.
  const Case cases[] = {
      {"301 characters keep 300", "<title>" + repeat("a", 301) + "</title>", repeat("a", 300), std::nullopt},
      {"300 two-byte letters are kept whole", "<title>" + repeat(e_acute, 300) + "</title>", repeat(e_acute, 300),
       std::nullopt},
      {"a cut right after a blank keeps it", "<title>" + repeat("a", 299) + "   b</title>", repeat("a", 299) + " ",
       std::nullopt},
      {"a description keeps 500 characters", "<meta name=description content='" + repeat(e_acute, 600) + "'>",
       "example.com", repeat(e_acute, 500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageMetadata m = extract_page_metadata(c.html, page_url());
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.description, c.description);
  }
}

TEST(PageMetadata, UrlAndDomainComeFromThePageUrl) {
  struct Case {
    const char* page;
    const char* url;
    const char* domain;
  };
  const Case cases[] = {
      {"https://blog.example.org/a#b", "https://blog.example.org/a#b", "blog.example.org"},
      {"http://www.www.example.com/", "http://www.www.example.com/", "example.com"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    PageMetadata m = extract_page_metadata("<p>hi</p>", page_url(c.page));
    EXPECT_EQ(m.url, c.url);
    EXPECT_EQ(m.domain, c.domain);
    // The page has no title, so the title falls back to the domain.
    EXPECT_EQ(m.title, c.domain);
  }
}

// Only text under the body counts, except on a frameset page. Neighbouring nodes are joined by one
// blank, and white space, including the non-breaking space, collapses.
TEST(PageText, ReadsTheBodysTextNodesOnly) {
  struct Case {
    const char* name;
    std::string html;
    std::string text;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"neighbouring elements are one blank apart", "<p>one</p><p>two</p>a<b>c</b>d", "one two a c d"},
      {"the head's title is not body text", "<title>Head</title><body><p>Body</p>", "Body"},
      {"hidden elements and comments add nothing",
       "<body>a<script>s()</script><style>p{}</style><noscript>n</noscript><svg><text>v</text></svg>"
       "<template>t</template><!-- c -->b<math><mi>m</mi></math></body>",
       "a b m"},
      {"white space collapses across nodes", "<body>\n  x \xC2\xA0 <i> y</i>\n</body>", "x y"},
      {"text the parser moves beside a table joins its neighbour", "<body>x<table>y<tr><td>z</table>", "xy z"},
      {"a frameset page gives its head's text",
       "<html><head><title>Frames</title></head><frameset><frame src=a></frameset></html>", "Frames"},
      {"character references are read", "<body>fish &amp; chips&nbsp;&lt;3", "fish & chips <3"},
      {"bytes that are not UTF-8 come out as replacement characters", "<body>caf\xE9 ok", "caf\xEF\xBF\xBD ok"},
      {"broken markup still gives its words", "<div><p>open <b>bold <i>both</b> after</p></span><td>cell",
       "open bold both after cell"},
  };
  // The case name is streamed into the failure message, so a mismatch says which page it was.
  for (const auto& c : cases) EXPECT_EQ(page_text(c.html), c.text) << c.name;
}

TEST(PageText, LongTextIsCutOnlyAbove25MillionBytes) {
  // 12,500,000 two-byte letters are exactly 25,000,000 bytes: kept whole.
  const std::string letters = repeat("\xC3\xA9", 12'500'000);
  // "<body>" adds no text, so the result should equal the letters byte for byte.
  std::string text = page_text("<body>" + letters);
  // EXPECT_TRUE avoids printing two 25 MB strings when this fails, which EXPECT_EQ would do.
  EXPECT_TRUE(text == letters);
  // One byte more: the first 12,500,000 characters, not bytes.
  text = page_text("<body>" + letters + "a");
  // 12,500,000 characters at two bytes each are 25,000,000 bytes, so the trailing "a" is the part
  // dropped.
  EXPECT_EQ(text.size(), letters.size());
  // The last byte is the letter's second byte, so the cut split no letter.
  EXPECT_EQ(text.back(), '\xA9');
}

TEST(PageMetadata, DeeplyNestedPagesDoNotExhaustTheStack) {
  // Each cell's stray </div> is ignored, so every round nests five levels
  // deeper (500,000 levels): far deeper than any recursive walk or free survives.
  const std::size_t rounds = 100'000;
  // The author meta and "core" sit at the deepest level. Both must still be found, and the closing
  // tables must unwind back out to "tail".
  const std::string html = "<title>Deep</title>" + repeat("<div><table><tr><td></div>", rounds) +
                           "<meta name=author content=Bottom>core" + repeat("</table>", rounds) + "tail";
  PageMetadata m = extract_page_metadata(html, page_url());
  EXPECT_EQ(m.title, "Deep");
  EXPECT_EQ(m.author, "Bottom");
  EXPECT_EQ(page_text(html), "core tail");
}

TEST(PageMetadata, NestingIsBoundedLikeABrowsers) {
  // Without a bound the parser needs hours for this page (its every tag
  // looks through all the open ones); its text and details stay whole.
  const std::size_t depth = 200'000;
  // 200,000 open divs are far past the nesting bound. The og:title at the bottom still gives the
  // title, and the template's content stays out of the text.
  const std::string html = repeat("<div>", depth) +
                           "<meta property=og:title content=Bottom>core<template>hidden</template>" +
                           repeat("</div>", depth) + "tail";
  PageMetadata m = extract_page_metadata(html, page_url());
  EXPECT_EQ(m.title, "Bottom");
  EXPECT_EQ(page_text(html), "core tail");
}

}  // namespace
}  // namespace orvik
