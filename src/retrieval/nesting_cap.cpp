#include "retrieval/nesting_cap.hpp"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <vector>

namespace orvik {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never hold others.
bool is_void(std::string_view name) {
  return one_of(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
                       "track", "wbr", "keygen", "basefont", "bgsound", "frame", "image"});
}
// Elements whose content is text up to their own end tag.
bool is_raw_text(std::string_view name) {
  return one_of(name, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title", "plaintext"});
}
// A start tag of these closes an open element of the same name.
bool closes_its_kind(std::string_view name) {
  return one_of(name,
                {"p",  "li",  "dd",    "dt",    "option", "optgroup", "tr",       "td", "th",     "rb",   "rt",
                 "rp", "rtc", "thead", "tbody", "tfoot",  "caption",  "colgroup", "a",  "button", "form", "nobr"});
}
// Left out whole when too deep: what they hide must stay hidden.
bool is_hiding(std::string_view name) { return one_of(name, {"template", "noscript", "svg", "math"}); }

// The name at `pos`, lower-cased; `pos` moves past it.
std::string read_name(std::string_view html, std::size_t& pos) {
  std::string name;
  while (pos < html.size() && !is_space(html[pos]) && html[pos] != '/' && html[pos] != '>') {
    char c = html[pos++];
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return name;
}

// The position after the '>' that ends the tag whose attributes start at
// `pos`; quoted attribute values may hold '>'.
std::size_t tag_end(std::string_view html, std::size_t pos, bool& self_closing) {
  self_closing = false;
  char quote = 0;
  for (; pos < html.size(); ++pos) {
    char c = html[pos];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::size_t back = pos;
      while (back > 0 && is_space(html[back - 1])) --back;
      if (back > 0 && html[back - 1] == '=') quote = c;
      continue;
    }
    if (c == '>') {
      self_closing = html[pos - 1] == '/';
      return pos + 1;
    }
  }
  return html.size();
}

// The position of the end tag `</name` at or after `pos` (ASCII case
// ignored), or the end of the text.
std::size_t raw_text_end(std::string_view html, std::size_t pos, std::string_view name) {
  for (;;) {
    pos = html.find("</", pos);
    if (pos == std::string_view::npos) return html.size();
    std::size_t at = pos + 2;
    bool match = at + name.size() <= html.size();
    for (std::size_t i = 0; match && i < name.size(); ++i) {
      char c = html[at + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == name[i];
    }
    if (match) return pos;
    pos += 2;
  }
}

struct Open {
  std::string name;
  bool left_out;
};

// One pass over the page: the deepest nesting seen, and, when `out` is
// given, the page with every tag past `max_depth` left out.
std::size_t scan(std::string_view html, std::size_t max_depth, std::string* out) {
  std::vector<Open> open;
  std::unordered_map<std::string, std::size_t> open_count;
  std::size_t foreign = 0;    // svg and math elements open: self-closing tags close there
  std::size_t hidden_at = 0;  // while nonzero, everything from that depth on is left out
  std::size_t deepest = 0;
  auto emit = [&](std::size_t from, std::size_t to) {
    if (out && hidden_at == 0) out->append(html.substr(from, to - from));
  };
  auto pop = [&] {
    const Open& top = open.back();
    if (top.name == "svg" || top.name == "math") --foreign;
    --open_count[top.name];
    open.pop_back();
    if (hidden_at > open.size()) hidden_at = 0;
  };
  // Pops up to and including the nearest open element named `name`; false
  // (and nothing popped) when none is open. Tells whether it was left out.
  auto close = [&](const std::string& name, bool& left_out) {
    auto it = open_count.find(name);
    if (it == open_count.end() || it->second == 0) return false;
    for (;;) {
      bool found = open.back().name == name;
      left_out = open.back().left_out;
      pop();
      if (found) return true;
    }
  };

  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) lt = html.size();
    emit(pos, lt);
    if (lt >= html.size()) break;
    pos = lt;
    std::string_view rest = html.substr(lt);
    if (rest.substr(0, 4) == "<!--") {
      std::size_t end = html.find("-->", lt + 2);
      std::size_t next = end == std::string_view::npos ? html.size() : end + 3;
      emit(lt, next);
      pos = next;
      continue;
    }
    if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?')) {
      std::size_t end = html.find('>', lt + 2);
      std::size_t next = end == std::string_view::npos ? html.size() : end + 1;
      emit(lt, next);
      pos = next;
      continue;
    }
    bool end_tag = rest.size() >= 3 && rest[1] == '/' && is_ascii_alpha(rest[2]);
    bool start_tag = rest.size() >= 2 && is_ascii_alpha(rest[1]);
    if (!end_tag && !start_tag) {
      emit(lt, lt + 1);
      pos = lt + 1;
      continue;
    }
    std::size_t name_at = lt + (end_tag ? 2 : 1);
    std::string name = read_name(html, name_at);
    bool self_closing = false;
    std::size_t next = tag_end(html, name_at, self_closing);

    if (end_tag) {
      bool left_out = false;
      bool closed = close(name, left_out);
      if (!(closed && left_out)) emit(lt, next);
      pos = next;
      continue;
    }
    if (is_raw_text(name)) {
      std::size_t content_end = name == "plaintext" ? html.size() : raw_text_end(html, next, name);
      emit(lt, content_end);
      pos = content_end;
      continue;
    }
    if (is_void(name) || (self_closing && foreign > 0)) {
      emit(lt, next);
      pos = next;
      continue;
    }
    if (closes_its_kind(name)) {
      bool ignored = false;
      close(name, ignored);
    }
    bool too_deep = open.size() >= max_depth;
    if (too_deep && is_hiding(name) && hidden_at == 0) hidden_at = open.size() + 1;
    if (!too_deep) emit(lt, next);
    open.push_back({name, too_deep});
    ++open_count[name];
    if (name == "svg" || name == "math") ++foreign;
    deepest = std::max(deepest, open.size());
    pos = next;
  }
  return deepest;
}

}  // namespace

std::optional<std::string> cap_nesting(std::string_view html, std::size_t max_depth) {
  if (scan(html, max_depth, nullptr) <= max_depth) return std::nullopt;
  std::string capped;
  capped.reserve(html.size());
  scan(html, max_depth, &capped);
  return capped;
}

}  // namespace orvik
