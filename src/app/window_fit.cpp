// The window fit lives apart from setup_app so that it builds and tests
// without the shell's platform code.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/setup.hpp"

namespace orvik::app {

namespace {
std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// The part of the work area the outer frame may take on one axis.
std::uint32_t usable_outer(std::uint32_t area, std::uint32_t outer) {
  return std::min(outer, std::max<std::uint32_t>(area, 1));
}

std::uint32_t fitted_axis(std::uint32_t area, std::uint32_t inner, std::uint32_t outer) {
  std::uint32_t frame = saturating_sub(outer, inner);
  return std::max<std::uint32_t>(saturating_sub(usable_outer(area, outer), frame), 1);
}

std::int32_t centred_axis(std::int32_t origin, std::uint32_t area, std::uint32_t outer) {
  std::int64_t offset = (static_cast<std::int64_t>(area) - static_cast<std::int64_t>(usable_outer(area, outer))) / 2;
  std::int64_t position = static_cast<std::int64_t>(origin) + offset;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(position, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

shell::Size fitted_inner_size(const shell::WorkArea& area, shell::Size inner, shell::Size outer) {
  return shell::Size{fitted_axis(area.width, inner.width, outer.width),
                     fitted_axis(area.height, inner.height, outer.height)};
}

shell::Position centred_position(const shell::WorkArea& area, shell::Size outer) {
  return shell::Position{centred_axis(area.x, area.width, outer.width),
                         centred_axis(area.y, area.height, outer.height)};
}

void fit_main_window(shell::Window& window) {
  auto area = window.current_monitor_work_area();
  if (!area) area = window.primary_monitor_work_area();
  if (!area) area = window.first_monitor_work_area();
  if (!area) return;

  auto inner = window.inner_size();
  if (!inner) return;
  auto outer = window.outer_size();
  if (!outer) return;

  shell::Size size = fitted_inner_size(*area, *inner, *outer);
  if (size != *inner) (void)window.set_inner_size(size);

  // The frame may have changed with the size; centre what is there now.
  outer = window.outer_size();
  if (!outer) return;
  auto position = window.outer_position();
  if (!position) return;
  shell::Position target = centred_position(*area, *outer);
  if (target != *position) (void)window.set_outer_position(target);
}

}  // namespace orvik::app
