// Page details and text of real pages, saved byte for byte as their sites
// served them (tests/retrieval/data/pages), each given the address it came from.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "retrieval/page_metadata.hpp"
#include "store/records_json.hpp"
#include "store/text.hpp"

// Expected details name only the fields a page gives; the rest stay absent.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvik {
namespace {

std::string read_page(const std::string& name) {
  std::ifstream in(std::string(ORVIK_PAGES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return decode_utf8_lossy(bytes.str());
}

struct RealPage {
  const char* file;
  const char* url;
  PageMetadata expected;  // description: only its start, see description_chars
  std::size_t description_chars;
  const char* text_holds;  // words of the readable text; empty: there is none
  const char* text_lacks;  // words the page holds only in its head or in hidden markup
};

TEST(RealPages, DetailsAndText) {
  const RealPage pages[] = {
      // A relative og:image; an apple-touch-icon link before the icon links.
      {"arxiv-abstract.html",
       "https://arxiv.org/abs/1706.03762",
       {.title = "Attention Is All You Need",
        .description = "Abstract page for arXiv paper 1706.03762: Attention Is All You Need",
        .image_url = "https://arxiv.org/static/browse/0.3.4/images/arxiv-logo-fb.png",
        .favicon_url = "https://arxiv.org/static/browse/0.3.4/images/icons/favicon-32x32.png",
        .site_name = "arXiv.org",
        .domain = "arxiv.org"},
       67,
       "Title: Attention Is All You Need Authors: Ashish Vaswani",
       "[1706.03762]"},
      // Attributes split over lines, rel "icon shortcut", a body without text.
      {"reddit-post.html",
       "https://www.reddit.com/r/lotus/comments/1pzbv0z/my_lotus_elise_72d_with_17_rays_volk_gtp/",
       {.title = "From the lotus community on Reddit: My Lotus Elise 72D with 17” Rays Volk GT-P",
        .description = "Just want to make a searchable Lotus Elise post",
        .image_url = "https://share.redd.it/preview/post/1pzbv0z",
        .favicon_url = "https://www.redditstatic.com/shreddit/assets/favicon/64x64.png",
        .site_name = "Reddit",
        .domain = "reddit.com"},
       144,
       "",
       "Lotus"},
      // A relative twitter:image and no og:image; svg icons with titles of their own.
      {"kikobeats-home.html",
       "https://kikobeats.com/",
       {.title = "Kikobeats",
        .description =
            "A millennial doing stuff on internet that ships software every day and builds digital products.",
        .image_url = "https://kikobeats.com/images/avatar-glitch.jpg",
        .favicon_url = "https://kikobeats.com/favicon.ico",
        .site_name = "Kikobeats",
        .author = "kikobeats",
        .domain = "kikobeats.com"},
       95,
       "Hey, I’m Kiko Beats , a millennial doing stuff on internet",
       "twitter icon"},
      // A stray quote in the page's own og:title cuts it short.
      {"torcedores-news.html",
       "https://www.torcedores.com/noticias/2019/06/modelo-diz-motivo-para-continuar-conversa-neymar",
       {.title = "Modelo diz que Neymar foi",
        .description = "A modelo que acusa Neymar de agressão e estupro",
        .image_url = "https://static-wp-tor15-prd.torcedores.com/wp-content/uploads/2019/06/"
                     "whatsapp-image-2019-06-05-at-20-13-42.jpeg",
        .favicon_url = "https://www.torcedores.com/wp-content/themes/the-next-mag/img/favicon/favicon-16x16.png",
        .site_name = "Torcedores.com",
        .published_at = "2019-06-05T23:47:22+00:00",
        .domain = "torcedores.com"},
       146,
       "Modelo diz que Neymar foi “estúpido” e dá detalhes",
       "gtm4wp_datalayer_name"},
      // The post's text only inside noscript.
      {"bluesky-post.html",
       "https://bsky.app/profile/stephenking.bsky.social/post/3mddvy5bv6k27",
       {.title = "Stephen King (@stephenking.bsky.social)",
        .description = "The rightwing response to the murder of Alex Pretti is predictable",
        .image_url = "https://cdn.bsky.app/img/avatar/plain/did:plc:h7obn4tkp47wn7gqh4oe5eij/"
                     "bafkreictz5mfmy5mz6s6orrdgsmx3nr4vgog4kie4gezhdx2nhn2irhski@jpeg",
        .favicon_url = "https://web-cdn.bsky.app/static/favicon-32x32.png",
        .site_name = "Bluesky Social",
        .published_at = "2026-01-26T18:50:48.357Z",
        .domain = "bsky.app"},
       287,
       "Post Create account Sign in Trending",
       "JavaScript Required"},
      // Cyrillic text, article:author, a template element; the published date only in JSON-LD.
      {"pikabu-story.html",
       "https://pikabu.ru/story/7_interesnyikh_nablyudeniy_o_pervoy_matritse_6758662",
       {.title = "Интересные наблюдения "
                 "о первой Матрице",
        .description = "7 интересных",
        .image_url = "https://cs10.pikabu.ru/post_img/2019/06/14/8/156051367927850595.jpg",
        .favicon_url = "https://cs.pikabu.ru/assets/favicon.ico",
        .site_name = "Пикабу",
        .author = "https://www.facebook.com/pikabu.ru",
        .domain = "pikabu.ru"},
       166,
       "Горячее Лучшее",
       "Необходимо войти"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.file);
    std::string html = read_page(page.file);
    PageMetadata m = extract_page_metadata(html, *url::parse(page.url));
    PageMetadata expected = page.expected;
    expected.url = page.url;
    if (m.description && expected.description) {
      EXPECT_EQ(char_count(*m.description), page.description_chars);
      EXPECT_EQ(m.description->rfind(*expected.description, 0), 0u) << *m.description;
      expected.description = m.description;
    }
    EXPECT_EQ(to_compact_json(m), to_compact_json(expected));
    std::string text = page_text(html);
    if (*page.text_holds) {
      EXPECT_NE(text.find(page.text_holds), std::string::npos) << page.text_holds;
    } else {
      EXPECT_EQ(text, "");
    }
    EXPECT_EQ(text.find(page.text_lacks), std::string::npos) << page.text_lacks;
  }
}

}  // namespace
}  // namespace orvik
