#pragma once
// Time limits in tests are safety nets, never the thing waited for. Where a
// limit is itself the point of a test, it is scaled by ORVIK_TEST_TIME_SCALE
// (a positive number, default 1), so a slow or busy machine can widen every
// such limit at once.
#include <chrono>
#include <cstdlib>

namespace orvik::testing {

inline double time_scale() {
  static const double scale = [] {
    const char* text = std::getenv("ORVIK_TEST_TIME_SCALE");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    return end != text && value > 0 ? value : 1.0;
  }();
  return scale;
}

template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(limit).count();
  return std::chrono::milliseconds(static_cast<long long>(ms * time_scale()));
}

}  // namespace orvik::testing
