// The main window's fit to the work area of its monitor.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/setup.hpp"

namespace orvik::app {
namespace {

using shell::Position;
using shell::Size;
using shell::WorkArea;

struct FitCase {
  std::string what;
  WorkArea area;
  Size inner, outer;
  Size fitted;
  Position centred;  // for the outer size after the fit (frame unchanged)
};

// Each case runs the size fit and then centres the fitted size plus the frame. For example, with a
// 10x30 frame in a 1024x728 area, 1200x780 shrinks to 1014x698, and the resulting 1024x728 outer
// size sits at the origin.
TEST(WindowFitTest, ArithmeticShrinksToTheWorkAreaAndCentres) {
  const std::vector<FitCase> cases = {
      {"larger than the work area, no frame", {0, 0, 1024, 728}, {1200, 780}, {1200, 780}, {1024, 728}, {0, 0}},
      {"larger, with a frame", {0, 0, 1024, 728}, {1200, 780}, {1210, 810}, {1014, 698}, {0, 0}},
      {"smaller keeps its size, odd difference leaves the pixel right and below",
       {0, 0, 1920, 1080}, {1200, 781}, {1200, 781}, {1200, 781}, {360, 149}},
      {"task bar on top and left", {48, 32, 1872, 1048}, {1200, 780}, {1200, 780}, {1200, 780}, {384, 166}},
      {"monitor left of the primary", {-1920, 0, 1920, 1080}, {1200, 780}, {1200, 780}, {1200, 780}, {-1560, 150}},
      {"work area of width and height 0", {10, 20, 0, 0}, {1200, 780}, {1200, 780}, {1, 1}, {10, 20}},
      {"frame larger than the work area", {0, 0, 100, 100}, {1200, 780}, {1400, 980}, {1, 1}, {0, 0}},
      {"inner larger than outer counts as no frame", {0, 0, 800, 600}, {900, 700}, {850, 650}, {800, 600}, {0, 0}},
      {"exact fit", {5, 5, 1200, 780}, {1200, 780}, {1200, 780}, {1200, 780}, {5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Size fitted = fitted_inner_size(c.area, c.inner, c.outer);
    EXPECT_EQ(fitted.width, c.fitted.width);
    EXPECT_EQ(fitted.height, c.fitted.height);
    // The frame is outer minus inner per axis, and it is zero when inner is larger. This matches
    // the "inner larger than outer" case, where 850x650 outer with 900x700 inner fits to the full
    // 800x600.
    std::uint32_t frame_w = c.outer.width > c.inner.width ? c.outer.width - c.inner.width : 0;
    std::uint32_t frame_h = c.outer.height > c.inner.height ? c.outer.height - c.inner.height : 0;
    // Centring takes the outer size, not the inner one. For the odd case, (1080 - 781) / 2 = 149
    // leaves the spare pixel below, and (1920 - 1200) / 2 = 360.
    Position p = centred_position(c.area, Size{fitted.width + frame_w, fitted.height + frame_h});
    EXPECT_EQ(p.x, c.centred.x);
    EXPECT_EQ(p.y, c.centred.y);
  }
}

// Both results must stay inside int32 even though the origin plus half the spare width can exceed
// it.
TEST(WindowFitTest, PositionIsClampedToThe32BitRange) {
  // Origins near the limits: the sum leaves the signed 32-bit range.
  Position high = centred_position(WorkArea{2147483000, 2147483000, 4000000000u, 4000000000u}, Size{100, 100});
  // 2147483000 + (4000000000 - 100) / 2 passes INT32_MAX, so both axes saturate at it.
  EXPECT_EQ(high.x, 2147483647);
  EXPECT_EQ(high.y, 2147483647);
  // A window wider than the work area's usable part centres on min(outer, area).
  Position low = centred_position(WorkArea{-2147483647, 0, 3, 3}, Size{1, 1});
  // -2147483647 + (3 - 1) / 2 gives -2147483646, and the y axis likewise gives 0 + 1.
  EXPECT_EQ(low.x, -2147483646);
  EXPECT_EQ(low.y, 1);
  // The division truncates toward zero: (0 - 1) / 2 is 0, not -1.
  EXPECT_EQ(centred_position(WorkArea{7, 7, 0, 0}, Size{5, 5}), (Position{7, 7}));
}

// A window that records what the fit asks of it.
class FakeWindow : public shell::Window {
 public:
  // These three optional work areas answer the monitor queries in turn, and an empty one stands
  // for a failed query.
  std::optional<WorkArea> current, primary, first;
  std::optional<Size> inner = Size{1200, 780};
  // The outer size is derived as inner plus this frame, so a resize moves the outer size with it,
  // as a real window would.
  std::optional<Size> frame = Size{0, 0};
  std::optional<Position> position = Position{0, 0};
  // When set, this makes outer_size answer nothing even though inner and frame are present.
  bool fail_outer = false;
  // When set, both setters still record their call but return false and change nothing, so the
  // window keeps its old size and position.
  bool refuse_sets = false;
  // Every set and show is recorded in order, so tests compare the exact sequence, including the
  // calls that were left out.
  std::vector<std::string> calls;

  std::optional<WorkArea> current_monitor_work_area() override { return current; }
  std::optional<WorkArea> primary_monitor_work_area() override { return primary; }
  std::optional<WorkArea> first_monitor_work_area() override { return first; }
  std::optional<Size> inner_size() override { return inner; }
  std::optional<Size> outer_size() override {
    if (fail_outer || !inner || !frame) return std::nullopt;
    return Size{inner->width + frame->width, inner->height + frame->height};
  }
  std::optional<Position> outer_position() override { return position; }
  bool set_inner_size(Size size) override {
    calls.push_back("size " + std::to_string(size.width) + "x" + std::to_string(size.height));
    if (refuse_sets) return false;
    inner = size;
    return true;
  }
  bool set_outer_position(Position p) override {
    calls.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y));
    if (refuse_sets) return false;
    position = p;
    return true;
  }
  Status show() override {
    calls.push_back("show");
    return {};
  }
};

TEST(WindowFitTest, ChoosesTheWindowsMonitorThenThePrimaryThenTheFirst) {
  FakeWindow w;
  w.current = WorkArea{0, 0, 1024, 728};
  w.primary = WorkArea{0, 0, 3000, 3000};
  fit_main_window(w);
  // 1200x780 shrinks to 1024x728 and centres at 0,0. The window is already there, so no move is
  // recorded.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"size 1024x728"}));  // already at the origin

  FakeWindow p;
  p.primary = WorkArea{100, 0, 1300, 780};
  p.first = WorkArea{0, 0, 10, 10};
  fit_main_window(p);
  // With no current monitor, the primary is used. 1200x780 already fits, so there is no resize,
  // and x = 100 + (1300 - 1200) / 2 = 150.
  EXPECT_EQ(p.calls, (std::vector<std::string>{"move 150,0"}));

  FakeWindow f;
  f.first = WorkArea{-1920, 0, 1920, 1080};
  f.frame = Size{10, 30};
  // Only the first monitor is known here. x = -1920 + (1920 - 1210) / 2 = -1565 and y = (1080 -
  // 810) / 2 = 135.
  fit_main_window(f);
  // Outer 1210x810 fits; centred using the outer size.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"move -1565,135"}));
}

TEST(WindowFitTest, StopsQuietlyWhenAQueryFails) {
  FakeWindow none;  // no monitor at all
  fit_main_window(none);
  EXPECT_TRUE(none.calls.empty());

  FakeWindow no_inner;
  no_inner.current = WorkArea{0, 0, 100, 100};
  no_inner.inner.reset();
  fit_main_window(no_inner);
  EXPECT_TRUE(no_inner.calls.empty());

  FakeWindow no_outer;
  no_outer.current = WorkArea{0, 0, 100, 100};
  no_outer.fail_outer = true;
  fit_main_window(no_outer);
  // A failing outer-size query stops the fit before the resize, so the sizes are all read before
  // anything is set.
  EXPECT_TRUE(no_outer.calls.empty());

  FakeWindow no_position;
  no_position.current = WorkArea{0, 0, 100, 100};
  no_position.position.reset();
  fit_main_window(no_position);
  // An unknown position still allows the resize, but the move is then skipped.
  EXPECT_EQ(no_position.calls, (std::vector<std::string>{"size 100x100"}));
}

TEST(WindowFitTest, AFailedResizeStillCentresWhatIsThere) {
  FakeWindow w;
  w.current = WorkArea{0, 0, 1000, 700};
  w.refuse_sets = true;
  fit_main_window(w);
  // The size stays 1200x780, so the centring uses min(1200, 1000) = 1000.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"size 1000x700"}));
  w.calls.clear();
  w.position = Position{5, 5};
  fit_main_window(w);
  // Centring 1200x780 in 1000x700 still targets 0,0. Only the differing start position makes the
  // move appear, and the refused resize is still attempted on every run.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"size 1000x700", "move 0,0"}));
}

}  // namespace
}  // namespace orvik::app
