#include "retrieval/page_metadata.hpp"

#include <gumbo.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "retrieval/nesting_cap.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {

constexpr std::size_t kTitleChars = 300;
constexpr std::size_t kDescriptionChars = 500;
constexpr std::size_t kTextBytesBeforeCut = 25'000'000;
constexpr std::size_t kTextCharsAfterCut = 12'500'000;

// Every block gumbo allocates, chained behind a small header so that the
// whole tree can be freed in one loop: gumbo's own free recurses once per
// level and overflows the stack on deeply nested pages.
struct Block {
  Block* prev;
  Block* next;
};
static_assert(sizeof(Block) % alignof(std::max_align_t) == 0, "the header keeps malloc's alignment");

void* allocate_block(void* userdata, std::size_t size) {
  auto* chain = static_cast<Block*>(userdata);
  auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  // gumbo has no way to report a failed allocation.
  if (!block) std::abort();
  block->prev = chain->prev;
  block->next = chain;
  chain->prev->next = block;
  chain->prev = block;
  return block + 1;
}

void free_block(void*, void* pointer) {
  if (!pointer) return;
  Block* block = static_cast<Block*>(pointer) - 1;
  block->prev->next = block->next;
  block->next->prev = block->prev;
  std::free(block);
}

// One parsed page, freed on every path.
class Document {
 public:
  explicit Document(std::string_view html) {
    if (auto capped = cap_nesting(html)) {
      capped_ = std::move(*capped);
      html = capped_;
    }
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = allocate_block;
    options.deallocator = free_block;
    options.userdata = &chain_;
    // Errors are never read; recording them costs time and, on a broken
    // 50 MB page, a lot of memory.
    options.max_errors = 0;
    output_ = gumbo_parse_with_options(&options, html.data(), html.size());
  }
  ~Document() {
    for (Block* block = chain_.next; block != &chain_;) {
      Block* next = block->next;
      std::free(block);
      block = next;
    }
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const GumboNode* document() const { return output_->document; }
  const GumboNode* root() const { return output_->root; }

 private:
  Block chain_{&chain_, &chain_};
  std::string capped_;  // the page gumbo reads when it nests too deep
  GumboOutput* output_;
};

const GumboVector* children_of(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &node->v.element.children;
    default:
      return nullptr;
  }
}

bool is_element(const GumboNode* node) { return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE; }

bool is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

enum class Step { Enter, Skip, Stop };

// Visits every node beneath `root` in document order without recursion: the
// path down is kept on the heap, so a page of millions of nested tags walks
// like a flat one. `visit(node, previous_sibling)` says whether to go beneath
// the node, pass its subtree over, or end the walk.
template <class Visit>
void walk_beneath(const GumboNode* root, Visit&& visit) {
  struct Level {
    const GumboVector* children;
    unsigned int next;
  };
  const GumboVector* top = children_of(root);
  if (!top) return;
  std::vector<Level> path{{top, 0}};
  while (!path.empty()) {
    Level& level = path.back();
    if (level.next >= level.children->length) {
      path.pop_back();
      continue;
    }
    unsigned int index = level.next++;
    const auto* node = static_cast<const GumboNode*>(level.children->data[index]);
    const auto* previous = index > 0 ? static_cast<const GumboNode*>(level.children->data[index - 1]) : nullptr;
    Step step = visit(node, previous);
    if (step == Step::Stop) return;
    if (step == Step::Enter) {
      if (const GumboVector* children = children_of(node); children && children->length > 0) {
        path.push_back({children, 0});
      }
    }
  }
}

// A browser's tree, with scripting on, holds no elements inside noscript, and
// a template's content is no part of the document: lookups do not see either.
bool hidden_from_lookups(const GumboNode* node) {
  if (node->type == GUMBO_NODE_TEMPLATE) return true;
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_NOSCRIPT &&
         node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

// An attribute by its plain name; namespaced ones (xlink:href and the like)
// carry another name in a browser's tree.
std::optional<std::string_view> attribute(const GumboNode* element, const char* name) {
  const GumboVector& attributes = element->v.element.attributes;
  for (unsigned int i = 0; i < attributes.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (attr->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && std::strcmp(attr->name, name) == 0) {
      return std::string_view(attr->value);
    }
  }
  return std::nullopt;
}

// Appends a text node's text and the blank that parts it from the next one.
// Text right after another text node continues it, as one node of a
// browser's tree would.
void append_text(const GumboNode* node, const GumboNode* previous, std::string& out) {
  if (previous && is_text(previous) && !out.empty()) out.pop_back();
  out += node->v.text.text;
  out += ' ';
}

// The first `count` characters of a UTF-8 text.
std::string keep_chars(std::string text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) {
        text.resize(i);
        break;
      }
      ++seen;
    }
  }
  return text;
}

// The elements the details come from, in document order, found in one walk.
// Like a selector, a name matches whatever the element's namespace.
struct Candidates {
  const GumboNode* title = nullptr;
  std::vector<const GumboNode*> metas;
  std::vector<const GumboNode*> links;
};

Candidates find_candidates(const Document& doc) {
  Candidates found;
  walk_beneath(doc.document(), [&](const GumboNode* node, const GumboNode*) {
    if (!is_element(node)) return Step::Skip;
    if (hidden_from_lookups(node)) return Step::Skip;
    switch (node->v.element.tag) {
      case GUMBO_TAG_TITLE:
        if (!found.title) found.title = node;
        break;
      case GUMBO_TAG_META:
        found.metas.push_back(node);
        break;
      case GUMBO_TAG_LINK:
        found.links.push_back(node);
        break;
      default:
        break;
    }
    return Step::Enter;
  });
  return found;
}

std::optional<std::string> title_element_text(const GumboNode* title) {
  if (!title) return std::nullopt;
  std::string joined;
  walk_beneath(title, [&](const GumboNode* node, const GumboNode* previous) {
    if (is_text(node)) {
      append_text(node, previous, joined);
      return Step::Skip;
    }
    return is_element(node) && !hidden_from_lookups(node) ? Step::Enter : Step::Skip;
  });
  std::string text = collapse_whitespace(joined);
  if (text.empty()) return std::nullopt;
  return text;
}

// The first meta element whose key (property, else name, else itemprop) is
// one of `keys`, ignoring ASCII case, and whose content is not blank.
std::optional<std::string> find_meta_content(const std::vector<const GumboNode*>& metas,
                                             std::initializer_list<std::string_view> keys) {
  for (const GumboNode* meta : metas) {
    std::optional<std::string_view> key = attribute(meta, "property");
    if (!key) key = attribute(meta, "name");
    if (!key) key = attribute(meta, "itemprop");
    if (!key) continue;
    bool matches = false;
    for (std::string_view wanted : keys) {
      if (equals_ignoring_ascii_case(*key, wanted)) {
        matches = true;
        break;
      }
    }
    if (!matches) continue;
    std::optional<std::string_view> content = attribute(meta, "content");
    if (!content) continue;
    std::string value = collapse_whitespace(*content);
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

// Whether rel, lower-cased, holds `token` as one of its white-space separated words.
bool has_rel_token(std::string_view rel, std::string_view token) {
  std::string lower = to_lower_unicode(rel);
  std::string_view text = lower;
  std::size_t start = 0;
  std::size_t i = 0;
  for (;;) {
    std::size_t at = i;
    bool end = i >= text.size();
    if (end || is_white_space(next_char(text, i))) {
      if (text.substr(start, at - start) == token) return true;
      if (end) return false;
      start = i;
    }
  }
}

// The first link element whose rel holds `token` and whose href resolves.
std::optional<std::string> find_icon_link(const std::vector<const GumboNode*>& links, std::string_view token,
                                          const url::Url& page_url) {
  for (const GumboNode* link : links) {
    if (!has_rel_token(attribute(link, "rel").value_or(""), token)) continue;
    std::optional<std::string_view> href = attribute(link, "href");
    if (!href) continue;
    if (auto resolved = url::parse(trim_whitespace(*href), &page_url)) return resolved->href();
  }
  return std::nullopt;
}

}  // namespace

PageMetadata extract_page_metadata(std::string_view html, const url::Url& page_url) {
  Document doc(html);
  Candidates found = find_candidates(doc);
  const auto& metas = found.metas;

  PageMetadata m;
  m.url = page_url.href();
  m.domain = site_label(page_url.host());

  std::optional<std::string> title = find_meta_content(metas, {"og:title", "twitter:title"});
  if (!title) title = title_element_text(found.title);
  m.title = keep_chars(title.value_or(m.domain), kTitleChars);

  if (auto description = find_meta_content(metas, {"og:description", "twitter:description", "description"})) {
    m.description = keep_chars(std::move(*description), kDescriptionChars);
  }
  // Only the first image candidate counts, whether or not it resolves.
  if (auto image = find_meta_content(metas, {"og:image", "og:image:url", "twitter:image", "twitter:image:src"})) {
    if (auto resolved = url::parse(*image, &page_url)) m.image_url = resolved->href();
  }
  // A token tried earlier wins over an icon that stands earlier in the page.
  for (std::string_view token : {"icon", "shortcut", "apple-touch-icon"}) {
    m.favicon_url = find_icon_link(found.links, token, page_url);
    if (m.favicon_url) break;
  }
  m.site_name = find_meta_content(metas, {"og:site_name"});
  m.author = find_meta_content(metas, {"author", "article:author"});
  m.published_at = find_meta_content(metas, {"article:published_time", "datePublished", "date"});
  return m;
}

std::string page_text(std::string_view html) {
  Document doc(html);
  const GumboNode* start = nullptr;
  walk_beneath(doc.document(), [&](const GumboNode* node, const GumboNode*) {
    if (!is_element(node) || hidden_from_lookups(node)) return Step::Skip;
    if (node->v.element.tag == GUMBO_TAG_BODY) {
      start = node;
      return Step::Stop;
    }
    return Step::Enter;
  });
  // A frameset page has no body: its whole tree is read.
  if (!start) start = doc.root();

  std::string out;
  out.reserve(html.size() / 2);
  walk_beneath(start, [&](const GumboNode* node, const GumboNode* previous) {
    if (is_text(node)) {
      append_text(node, previous, out);
      return Step::Skip;
    }
    if (!is_element(node)) return Step::Skip;
    switch (node->v.element.tag) {
      case GUMBO_TAG_SVG:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_NOSCRIPT:
      case GUMBO_TAG_TEMPLATE:
        return Step::Skip;
      default:
        return Step::Enter;
    }
  });
  std::string text = collapse_whitespace(out);
  if (text.size() > kTextBytesBeforeCut) text = keep_chars(std::move(text), kTextCharsAfterCut);
  return text;
}

}  // namespace orvik
