#pragma once
// The shortest decimal text of a float, shared by the refusal texts (64-bit)
// and the writer (32-bit), which differ only in where the exponent form starts.
#include <string>

namespace orvik::json {

struct DecimalLayout {
  // Exponents of ten written out in full ("1500.0", "0.001"); others as "1.5e20".
  int min_plain;
  int max_plain;
  // Whether a positive exponent carries its sign ("1.5e+20").
  bool plus_sign;
};

// The shortest digits that read back as the same value, laid out as given.
// For finite values other than zero; callers spell those themselves.
std::string shortest_decimal(double value, DecimalLayout layout);
std::string shortest_decimal(float value, DecimalLayout layout);

}  // namespace orvik::json
