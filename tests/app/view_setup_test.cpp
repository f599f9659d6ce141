/*
 * Checks how plan_view turns a ViewRequest into a ViewPlan: the width asked for, the margins
 * beside the 240-column picture, whether the view follows the window, and the exact message text.
 * The environment values travel on the request as strings, so a case sets them like any other
 * field. Some tests change one request step by step and plan it again, so later expectations
 * depend on the fields set earlier.
 */
#include "app/view_setup.h"

#include <gtest/gtest.h>

namespace {

using korvane::plan_view;
using korvane::ViewRequest;

TEST(ViewSetup, ThisGameStaysAtTheFaithfulWidth) {
  const struct {
    const char* view_width_env;
    const char* widescreen_env;
    int32_t view_width;
    int32_t requested;
    const char* message;
  } cases[] = {
      {nullptr, nullptr, 240, 240, ""},
      {"400", nullptr, 240, 400,
       "[korvane:runtime] extended view requested at 400x160, but this game has not opted in; rendering faithful "
       "240x160\n"},
      {"abc", nullptr, 240, 240, "[korvane:runtime] ignoring invalid KORVANE_VIEW_WIDTH='abc' (expected >= 240)\n"},
      {"239", nullptr, 240, 240, "[korvane:runtime] ignoring invalid KORVANE_VIEW_WIDTH='239' (expected >= 240)\n"},
      {nullptr, "16", 240, 272,
       "[korvane:runtime] extended view requested at 272x160, but this game has not opted in; rendering faithful "
       "240x160\n"},
      {"300", "16", 240, 300,  // a valid width wins over the widescreen count
       "[korvane:runtime] extended view requested at 300x160, but this game has not opted in; rendering faithful "
       "240x160\n"},
      {nullptr, "-5", 240, 240, ""},
      {nullptr, nullptr, 100, 100, ""},
  };
  // The width asked for is still reported while the margins stay zero. A widescreen count of 16 is
  // per side: 240 + 2 * 16 = 272 requested, 240 shown.
  for (const auto& c : cases) {
    ViewRequest r;
    r.view_width = c.view_width;
    r.env_view_width = c.view_width_env;
    r.env_widescreen = c.widescreen_env;
    const korvane::ViewPlan plan = plan_view(r);
    EXPECT_EQ(plan.requested_width, c.requested);
    EXPECT_EQ(plan.margin_left + plan.margin_right, 0u);
    EXPECT_EQ(plan.messages, c.message);
    r.quiet = true;
    EXPECT_EQ(plan_view(r).messages, "") << "quiet runs print none of these";
  }
}

TEST(ViewSetup, WorkInProgressSwitchLiftsTheLimit) {
  ViewRequest r;
  r.ws_wip = true;
  r.env_widescreen = "16";
  korvane::ViewPlan plan = plan_view(r);
  EXPECT_EQ(plan.margin_left, 16u);
  EXPECT_EQ(plan.margin_right, 16u);
  EXPECT_EQ(plan.messages, "");

  r.env_widescreen = nullptr;
  r.env_view_width = "301";  // odd extra columns: the right margin takes the spare one
  plan = plan_view(r);
  // 301 - 240 leaves 61 extra columns, split 30 and 31.
  EXPECT_EQ(plan.margin_left, 30u);
  EXPECT_EQ(plan.margin_right, 31u);

  // The switch does not remove the upper bound: 2000 is cut to 896, so the margins share 656
  // columns.
  r.env_view_width = "2000";
  plan = plan_view(r);
  EXPECT_EQ(plan.margin_left + plan.margin_right, 896u - 240u);
  EXPECT_EQ(plan.messages,
            "[korvane:runtime] requested view 2000x160 exceeds this game's validated maximum; clamping to 896x160\n");
}

// Setting widescreen_max_width is enough without ws_wip. 400 is cut to 320, and the 80 columns
// beyond 240 split into 40 and 40.
TEST(ViewSetup, AGameThatOptsInIsCappedAtItsMaximum) {
  ViewRequest r;
  r.widescreen_max_width = 320;
  r.view_width = 400;
  const korvane::ViewPlan plan = plan_view(r);
  EXPECT_EQ(plan.margin_left, 40u);
  EXPECT_EQ(plan.margin_right, 40u);
  EXPECT_EQ(plan.messages,
            "[korvane:runtime] requested view 400x160 exceeds this game's validated maximum; clamping to 320x160\n");
}

TEST(ViewSetup, ResizeDrivenViewNeedsAWindowAndAGameThatOptsIn) {
  ViewRequest r;
  r.resize_view = true;
  korvane::ViewPlan plan = plan_view(r);
  EXPECT_FALSE(plan.resize_driven);
  EXPECT_EQ(plan.messages,
            "[korvane:runtime] resize-driven request: capability=no window=no max=0 enabled=no\n"
            "[korvane:runtime] resize-driven view requested, but this game has not opted in; rendering "
            "faithful/fixed view\n");

  // Opting in moves the refusal on to the next condition, the missing window.
  r.resize_view_capable = 1;
  r.resize_max_width = 400;
  plan = plan_view(r);
  EXPECT_FALSE(plan.resize_driven);
  EXPECT_EQ(plan.messages,
            "[korvane:runtime] resize-driven request: capability=yes window=no max=400 enabled=no\n"
            "[korvane:runtime] resize-driven view requires a host window; rendering the configured fixed view\n");

  r.windowed = true;
  r.fullscreen = 1;
  // A width other than 240 is needed here, or the last check could pass by merely echoing the
  // request.
  r.view_width = 300;
  plan = plan_view(r);
  EXPECT_TRUE(plan.resize_driven);
  EXPECT_EQ(plan.requested_width, 240) << "fullscreen with the resize-driven view asks for the native width";
}

}  // namespace
