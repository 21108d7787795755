#include "json/value.hpp"

#include <nlohmann/json.hpp>

namespace orvik::json {

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

namespace {

// Containers nest at most this deep: a text of a few megabytes of "[" would
// otherwise build a value whose destruction (and every walk over it) recurses
// past the end of the stack.
constexpr std::size_t kMaxDepth = 127;

// Builds a Value from nlohmann's SAX events, keeping member order and
// repeated keys.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(Value()); }
  bool boolean(bool b) override { return put(Value(b)); }
  bool number_integer(number_integer_t i) override {
    // Only negative texts arrive here, so a zero was written "-0": that is
    // floating point, not a whole number a count could take.
    if (i == 0) return put(Value(-0.0));
    return put(Value(static_cast<std::int64_t>(i)));
  }
  bool number_unsigned(number_unsigned_t u) override { return put(Value(static_cast<std::uint64_t>(u))); }
  bool number_float(number_float_t d, const string_t& text) override {
    // Every whole number beyond 64 bits is floating point.
    (void)text;
    return put(Value(static_cast<double>(d)));
  }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value(Object{})); }
  bool key(string_t& k) override {
    stack_.back()->as_object().emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(k)),
                                            std::forward_as_tuple());
    return true;
  }
  bool end_object() override { stack_.pop_back(); return true; }
  bool start_array(std::size_t) override { return open(Value(Array{})); }
  bool end_array() override { stack_.pop_back(); return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error_position_ = position;
    error_id_ = ex.id;
    error_text_ = ex.what();
    return false;
  }

  Value result;
  std::size_t error_position_ = 0;
  int error_id_ = 0;
  std::string error_text_;
  bool too_deep_ = false;

 private:
  Value* slot() {
    if (stack_.empty()) return &result;
    Value* top = stack_.back();
    if (top->is_array()) {
      top->as_array().emplace_back();
      return &top->as_array().back();
    }
    return &top->as_object().back().second;
  }
  bool put(Value v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    Value* s = slot();
    *s = std::move(v);
    stack_.push_back(s);
    return true;
  }
  std::vector<Value*> stack_;
};

std::string position_text(std::string_view text, std::size_t byte) {
  // nlohmann counts the offending character as read; report it 1-based.
  std::size_t line = 1, column = 0;
  if (byte > text.size()) byte = text.size();
  for (std::size_t i = 0; i < byte; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The offset just past the bracket that opens the first container nested
// deeper than allowed; the parser met no error before it.
std::size_t too_deep_position(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// The parser's own texts name its internal tags and quote what it last read,
// raw, which can be any bytes; a refusal says what was wrong in our words and
// never repeats the input.
std::string describe_parse_error(int id, const std::string& what) {
  if (id == 406) return "number out of range";
  auto has = [&what](std::string_view part) { return what.find(part) != std::string::npos; };
  if (has("unexpected end of input")) return "EOF while parsing a value";
  if (has("expected end of input")) return "trailing characters";
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("ill-formed UTF-8")) return "invalid UTF-8 in a string";
  if (has("surrogate")) return "invalid unicode code point";
  if (has("invalid string")) return "invalid escape";
  if (has("invalid number")) return "invalid number";
  if (has("invalid literal")) return "expected ident";
  if (has("while parsing object key")) return "key must be a string";
  if (has("while parsing object separator")) return "expected `:`";
  if (has("while parsing object")) return "expected `,` or `}`";
  if (has("while parsing array")) return "expected `,` or `]`";
  return "expected value";
}

}  // namespace

Result<Value> parse(std::string_view text) {
  // The underlying parser skips a byte-order mark; JSON texts here never carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return make_error("expected value at line 1 column 1");
  Builder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) {
    if (builder.too_deep_) return make_error("recursion limit exceeded" + position_text(text, too_deep_position(text)));
    return make_error(describe_parse_error(builder.error_id_, builder.error_text_) + position_text(text, builder.error_position_));
  }
  return std::move(builder.result);
}

}  // namespace orvik::json
