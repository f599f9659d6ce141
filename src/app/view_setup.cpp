/*
 * Decides the starting view from the request without printing or reading the environment itself.
 * plan_view settles the resize-driven switch first, since that affects the fullscreen width, then
 * picks a requested width, limits it and splits the surplus into margins. Notices are collected in
 * the plan for the caller to print.
 */
#include "app/view_setup.h"

#include <cstdio>

namespace korvane {

namespace {

constexpr int32_t kNativeWidth = 240;
constexpr int32_t kWidestView = 896;

// Decimal digits only, whole text, below 2^31.
bool parse_whole(const char* text, int64_t* out) {
  if (text == nullptr || *text == '\0') return false;
  int64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Tested after each digit, so v is small enough that the next multiplication cannot overflow,
    // however long the text.
    if (v > 0x7FFFFFFF) return false;
  }
  *out = v;
  return true;
}

void add_line(std::string* out, const char* format, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, format, values...);
  *out += line;
}

}  // namespace

ViewPlan plan_view(const ViewRequest& r) {
  ViewPlan plan;
  plan.resize_driven = r.resize_view && r.resize_view_capable != 0 && r.resize_max_width >= 241 && r.windowed;
  if (r.resize_view && !r.quiet) {
    add_line(&plan.messages,
             "[korvane:runtime] resize-driven request: capability=%s window=%s max=%u enabled=%s\n",
             r.resize_view_capable ? "yes" : "no", r.windowed ? "yes" : "no", static_cast<unsigned>(r.resize_max_width),
             plan.resize_driven ? "yes" : "no");
    if (!plan.resize_driven) {
      if (r.resize_max_width > 240) {
        if (!r.windowed) {
          plan.messages +=
              "[korvane:runtime] resize-driven view requires a host window; rendering the configured fixed view\n";
        }
      } else {
        plan.messages +=
            "[korvane:runtime] resize-driven view requested, but this game has not opted in; rendering "
            "faithful/fixed view\n";
      }
    }
  }

  // A fullscreen resize-driven run starts from the native width instead of the configured one.
  int32_t requested = (r.fullscreen != 0 && plan.resize_driven) ? kNativeWidth : r.view_width;
  bool consult_widescreen = true;
  if (r.env_view_width != nullptr) {
    int64_t width = 0;
    if (parse_whole(r.env_view_width, &width) && width >= kNativeWidth) {
      requested = static_cast<int32_t>(width);
      // A valid width override beats the widescreen one; an invalid one leaves the latter in play.
      consult_widescreen = false;
    } else if (!r.quiet) {
      add_line(&plan.messages, "[korvane:runtime] ignoring invalid KORVANE_VIEW_WIDTH='%s' (expected >= 240)\n",
               r.env_view_width);
    }
  }
  if (consult_widescreen && r.env_widescreen != nullptr) {
    // The value counts pixels per side, so 24 gives 288. The bound keeps 240 plus twice the value
    // within int32_t.
    int64_t extra = 0;
    if (parse_whole(r.env_widescreen, &extra) && extra < 1073741704) {
      requested = kNativeWidth + 2 * static_cast<int32_t>(extra);
    }
  }

  int32_t limit = kWidestView;
  if (!r.ws_wip) {
    limit = r.widescreen_max_width < kNativeWidth ? kNativeWidth : r.widescreen_max_width;
    if (limit > kWidestView) limit = kWidestView;
  }
  // Raising to 240 first keeps the unsigned surplus below from wrapping on a small or negative
  // request.
  int32_t effective = requested < kNativeWidth ? kNativeWidth : requested;
  if (effective > limit) effective = limit;
  const uint32_t extra = static_cast<uint32_t>(effective - kNativeWidth);
  if (!r.quiet) {
    if ((requested == kNativeWidth || r.ws_wip || extra > 0) && effective < requested) {
      add_line(&plan.messages,
               "[korvane:runtime] requested view %dx160 exceeds this game's validated maximum; clamping to %ux160\n",
               requested, static_cast<unsigned>(effective));
    }
    if (requested > kNativeWidth && !r.ws_wip && extra == 0 && r.widescreen_max_width < 241) {
      add_line(&plan.messages,
               "[korvane:runtime] extended view requested at %dx160, but this game has not opted in; rendering "
               "faithful 240x160\n",
               requested);
    }
  }
  // Keeps the width before limiting; the margins carry the effective one. A request of 300 with a
  // maximum of 284 stores 300 and margins of 22 and 22.
  plan.requested_width = requested;
  plan.margin_left = extra / 2;
  plan.margin_right = extra - plan.margin_left;
  return plan;
}

}  // namespace korvane
