/*
 * Produces the shortest round-trip decimal text of a float. It takes std::to_chars scientific
 * output without a precision, which gives the shortest digits, splits it into sign, digit string
 * and exponent, then lays the digits out in plain or exponent form as DecimalLayout says.
 */
#include "json/decimal.hpp"

#include <charconv>
#include <string_view>

namespace orvik::json {

namespace {

template <class Float>
std::string layout_shortest(Float value, DecimalLayout layout) {
  // The scientific form carries the shortest round-trip digits: "-1.25e+03".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  std::string_view exponent = sci.substr(epos + 1);
  if (exponent.front() == '+') exponent.remove_prefix(1);
  int e = 0;  // value = d.ddd x 10^e
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), e);
  int length = static_cast<int>(digits.size());

  // Digits "125" with e 3 pad to "1250.0"; digits "12345" with e 1 split as "12.345".
  if (e >= 0 && e <= layout.max_plain) {
    if (length <= e + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(e + 1 - length), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(e + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(e + 1));
    }
  } else if (e < 0 && e >= layout.min_plain) {
    out += "0.";
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out += digits;
  } else {
    // A single digit takes no point: "1e20", or "1e+20" with plus_sign set.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    if (e >= 0 && layout.plus_sign) out += '+';
    out += std::to_string(e);
  }
  return out;
}

}  // namespace

std::string shortest_decimal(double value, DecimalLayout layout) { return layout_shortest(value, layout); }
std::string shortest_decimal(float value, DecimalLayout layout) { return layout_shortest(value, layout); }

}  // namespace orvik::json
