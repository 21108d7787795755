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
    error_text_ = ex.what();
    return false;
  }

  Value result;
  std::size_t error_position_ = 0;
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

std::string describe_parse_error(const std::string& what) {
  // nlohmann: "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - ..."
  auto pos = what.find(": ");
  std::string detail = pos == std::string::npos ? what : what.substr(pos + 2);
  if (detail.find("unexpected end of input") != std::string::npos) return "EOF while parsing a value";
  if (detail.find("expected end of input") != std::string::npos) return "trailing characters";
  if (detail.find("syntax error while parsing value") != std::string::npos &&
      detail.find("invalid string") == std::string::npos && detail.find("invalid number") == std::string::npos)
    return "expected value";
  return detail;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  // The underlying parser skips a byte-order mark; JSON texts here never carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return make_error("expected value at line 1 column 1");
  Builder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) {
    if (builder.too_deep_) return make_error("recursion limit exceeded" + position_text(text, too_deep_position(text)));
    return make_error(describe_parse_error(builder.error_text_) + position_text(text, builder.error_position_));
  }
  return std::move(builder.result);
}

}  // namespace orvik::json
