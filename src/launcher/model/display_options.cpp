// Display options of the working settings: window and scaling, view and
// aspect, renderer, resolution, filters and presentation. Each cycler steps
// through its fixed list; labels are constant texts or one static buffer
// per function.
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/model/model_util.h"

using namespace launcher_model_util;

namespace {

// The position is the display_aspect value, so the order is fixed: launcher_model_aspect_offered
// uses the same 0, 1 and 2, and the window size label derives its heights from them.
const char* const kAspectNames[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char* const kFullscreenNames[3] = {"Off", "Borderless", "Exclusive"};
// Last fallback for two-choice renderers. Index 0 is the first name, and other indices are read as
// the second, which matches renderer_choices returning 2.
const char* const kDefaultRendererNames[2] = {"Software", "OpenGL"};

// A usable host list takes precedence over aspect_mask. Because the count must be positive,
// callers can take % aspect_count or clamp to aspect_count - 1 without a zero divisor or an empty
// range.
bool has_aspect_labels(const LauncherModel* m) { return m->aspect_labels != nullptr && m->aspect_count > 0; }

// Turns a null list, an index outside the list and a null entry into "", so the result can be
// shown without a null test.
const char* label_or_empty(const char* const* labels, int count, int index) {
  if (labels == nullptr || index < 0 || index >= count || labels[index] == nullptr) return "";
  return labels[index];
}

// The stored mode counts only while the host offers it. A value left over in the settings
// therefore has no effect on the view label or the view and aspect cyclers.
bool adaptive_on(const LauncherModel* m) { return m->avail_adaptive_view && m->settings.adaptive_view_mode != 0; }

// Renderer count without ids: the labels' count, 2 without labels or with a
// count that is not positive.
int renderer_choices(const LauncherModel* m) {
  // The result is at least 1, so the upper bound renderer_choices(m) - 1 in
  // launcher_model_set_renderer cannot fall below 0.
  if (m->renderer_labels == nullptr || m->renderer_count <= 0) return 2;
  return m->renderer_count;
}

// Labels and values are read with the same index, so one list without the other is no offer. The
// positive count is what lets launcher_model_apply_internal_resolution_settings read entry 0.
bool internal_res_offered(const LauncherModel* m) {
  return m->avail_internal_res && m->internal_res_labels != nullptr && m->internal_res_values != nullptr &&
         m->internal_res_count > 0;
}

// The fallback of 4 matches the 0 to 3 clamp in launcher_model_screen_kind_label. The result is
// never 0, which launcher_model_cycle_screen_kind needs for its modulo.
int screen_kind_count(const LauncherModel* m) {
  return (m->profile != nullptr && m->profile->screen_kinds != nullptr && m->profile->screen_kind_count > 0)
             ? m->profile->screen_kind_count
             : 4;
}

}  // namespace

extern "C" {

/* Window and scaling. */

int launcher_model_cycle_scale(LauncherModel* m) {
  if (m == nullptr) return 1;
  int& v = m->settings.window_scale;
  // Steps 1 to 6 and restarts at 1: 5 gives 6, 6 gives 1, and a stored value outside the range,
  // such as 0 or 9, also gives 1.
  v = (v >= 1 && v <= 5) ? v + 1 : 1;
  return v;
}

void launcher_model_set_scale(LauncherModel* m, int v) {
  if (m != nullptr) m->settings.window_scale = clamp_int(v, 1, 6);
}

const char* launcher_model_scale_label(const LauncherModel* m) {
  static char s_label[16];
  const int v = m != nullptr ? m->settings.window_scale : 1;
  // Zero and negative values print as 1x. There is no upper limit here, so a stored 7 would print
  // as 7x.
  std::snprintf(s_label, sizeof s_label, "%dx", v < 2 ? 1 : v);
  return s_label;
}

void launcher_model_toggle_filter(LauncherModel* m) {
  if (m == nullptr) return;
  m->settings.linear_filtering = !m->settings.linear_filtering;
  // Linear and sharp exclude each other. The test comes after the flip, so sharp is cleared only
  // when linear has just been switched on.
  if (m->settings.linear_filtering && m->avail_sharp_filter) m->settings.sharp_filter = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
  if (m == nullptr || !m->avail_sharp_filter) return;
  OstrikLauncherCSettings& s = m->settings;
  // Two flags hold three states, stepped Nearest, Linear, Sharp and back. Sharp is tested first,
  // as in the label, so a record with both flags set counts as sharp and the next step clears
  // both.
  if (s.sharp_filter) {
    s.sharp_filter = 0;
    s.linear_filtering = 0;
  } else if (s.linear_filtering) {
    s.linear_filtering = 0;
    s.sharp_filter = 1;
  } else {
    s.linear_filtering = 1;
  }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
  if (m == nullptr) return "Nearest";
  if (m->settings.sharp_filter) return "Sharp fractional";
  return m->settings.linear_filtering ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
  // The ! stores 0 or 1 whatever nonzero value was there before; the other flag toggles work the
  // same way.
  if (m != nullptr && m->avail_affine_filter) m->settings.affine_filter = !m->settings.affine_filter;
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
  if (m != nullptr && m->avail_frame_blend) m->settings.frame_blend = !m->settings.frame_blend;
}

void launcher_model_set_run_ahead(LauncherModel* m, int n) {
  if (m != nullptr && m->avail_run_ahead) m->settings.run_ahead = clamp_int(n, 0, 4);
}

void launcher_model_cycle_window_size(LauncherModel* m) {
  if (m == nullptr) return;
  int& w = m->settings.window_width;
  switch (w) {
    case 960: w = 1280; break;
    case 1280: w = 1600; break;
    case 1600: w = 1920; break;
    case 1920: w = 960; break;
    // An unlisted width continues as if it were 960. That agrees with the label, which shows 960
    // for an unset width of 0, so the next step is visibly a larger one.
    default: w = 1280; break;
  }
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
  static char s_label[32];
  int w = m != nullptr ? m->settings.window_width : 960;
  if (w <= 0) w = 960;
  const int aspect = m != nullptr ? m->settings.display_aspect : 0;
  // Multiplying before the integer division keeps the precision: a width of 1280 gives 960 at 4:3,
  // 720 at 16:9 and 548 at 21:9. Negative aspects count as 4:3 and those above 2 as 21:9.
  const int h = aspect <= 0 ? w * 3 / 4 : (aspect == 1 ? w * 9 / 16 : w * 9 / 21);
  std::snprintf(s_label, sizeof s_label, "%d \xC3\x97 %d", w, h);
  return s_label;
}

int launcher_model_cycle_fullscreen(LauncherModel* m) {
  if (m == nullptr) return 0;
  // Clamping first gives a stray value a defined successor: 7 counts as 2 and goes to 0, while -3
  // counts as 0 and goes to 1.
  const int v = clamp_int(m->settings.fullscreen, 0, 2);
  m->settings.fullscreen = (v + 1) % 3;
  return m->settings.fullscreen;
}

void launcher_model_set_fullscreen(LauncherModel* m, int v) {
  if (m != nullptr) m->settings.fullscreen = clamp_int(v, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel* m) {
  // Borderless and Exclusive both go to Off, and Off goes to Borderless. Exclusive is reached
  // through the cycler or the setter, not from here.
  if (m != nullptr) m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
  return kFullscreenNames[clamp_int(m != nullptr ? m->settings.fullscreen : 0, 0, 2)];
}

void launcher_model_cycle_language(LauncherModel* m) {
  if (m == nullptr || m->language_count <= 0) return;
  const int v = m->settings.language;
  // A negative index counts as 0, and the modulo brings a too large one back into range: with 3
  // languages, 7 gives 8 % 3 = 2. The count test above keeps the divisor from being 0.
  m->settings.language = ((v < 0 ? 0 : v) + 1) % m->language_count;
}

const char* launcher_model_language_label(const LauncherModel* m) {
  if (m == nullptr || m->language_labels == nullptr || m->language_count <= 0) return "";
  // An index beyond the list shows the last language; the stored value is not corrected here.
  const char* label = m->language_labels[clamp_int(m->settings.language, 0, m->language_count - 1)];
  return label != nullptr ? label : "";
}

/* View and aspect. */

void launcher_model_toggle_widescreen(LauncherModel* m) {
  if (m != nullptr && m->avail_widescreen) m->settings.widescreen = !m->settings.widescreen;
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
  // Leaves display_aspect and widescreen alone, so switching adaptive off here returns to the
  // earlier view. launcher_model_cycle_view_mode resets the view instead.
  if (m != nullptr && m->avail_adaptive_view) m->settings.adaptive_view_mode = !m->settings.adaptive_view_mode;
}

// 4:3 is offered even without a model. The other two depend on their mask bits, so a mask of 6
// offers all three and a mask of 2 only the first two. Host aspect labels are not consulted.
int launcher_model_aspect_offered(const LauncherModel* m, int type) {
  if (m == nullptr) return type == 0;
  switch (type) {
    case 0: return 1;
    case 1: return (m->aspect_mask & 2u) != 0;
    case 2: return (m->aspect_mask & 4u) != 0;
    default: return 0;
  }
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
  if (m == nullptr) return kAspectNames[0];
  // With host labels the index is limited by the host's count, which may exceed the three built-in
  // names. A null entry gives "", not a built-in name.
  if (has_aspect_labels(m)) {
    const char* label = m->aspect_labels[clamp_int(m->settings.display_aspect, 0, m->aspect_count - 1)];
    return label != nullptr ? label : "";
  }
  return kAspectNames[clamp_int(m->settings.display_aspect, 0, 2)];
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
  if (m == nullptr) return "Native";
  // Adaptive hides the other choices, then host labels, then the plain widescreen flag, then the
  // built-in names. launcher_model_cycle_view_mode makes the same distinctions, so label and step
  // must change together.
  if (adaptive_on(m)) return "Adaptive";
  if (has_aspect_labels(m)) return launcher_model_aspect_label(m);
  if (m->aspect_mask == 0) return m->settings.widescreen ? "16:9 fixed" : "Native";
  return kAspectNames[clamp_int(m->settings.display_aspect, 0, 2)];
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
  if (m == nullptr) return;
  OstrikLauncherCSettings& s = m->settings;
  const bool labels = has_aspect_labels(m);
  const bool choices = labels || m->aspect_mask != 0;
  // Leaving adaptive restarts at the first view. The field reset is the one that drives the view:
  // display_aspect where aspects can be chosen, otherwise the widescreen flag.
  if (adaptive_on(m)) {
    s.adaptive_view_mode = 0;
    if (choices) {
      s.display_aspect = 0;
    } else {
      s.widescreen = 0;
    }
    return;
  }
  // Without aspect choices the steps are Native, 16:9, Adaptive, Native. A step that is not
  // offered is skipped: without widescreen, Native goes straight to Adaptive, and without
  // adaptive, 16:9 returns to Native.
  if (!choices) {
    if (m->avail_widescreen && !s.widescreen) {
      s.widescreen = 1;
    } else {
      s.widescreen = 0;
      if (m->avail_adaptive_view) s.adaptive_view_mode = 1;
    }
    return;
  }
  const int index = s.display_aspect;
  if (labels) {
    // An index of -1 steps to 0. A lower one, or the last entry, falls through to the end of the
    // cycle below: with 4 labels, 3 leads to adaptive or back to 0.
    if (index + 1 >= 0 && index + 1 < m->aspect_count) {
      s.display_aspect = index + 1;
      return;
    }
  } else if (index <= 1) {
    // -1 means that no further aspect is offered. With mask 4, index 0 skips to 2; with mask 2,
    // index 1 finds nothing and falls through to the end of the cycle.
    int next = -1;
    if (index < 1 && (m->aspect_mask & 2u)) {
      next = 1;
    } else if (m->aspect_mask & 4u) {
      next = 2;
    }
    // Matters when the mask has neither of the two tested bits: an index of -1 then first lands on
    // 4:3, while 0 goes on to the end of the cycle.
    if (index == -1 && next < 0) next = 0;
    if (next >= 0) {
      s.display_aspect = next;
      return;
    }
  }
  // End of the cycle. display_aspect keeps its value under adaptive and is reset when a later step
  // leaves adaptive; without adaptive it wraps to 0 at once.
  if (m->avail_adaptive_view) {
    s.adaptive_view_mode = 1;
  } else {
    s.display_aspect = 0;
  }
}

void launcher_model_cycle_aspect(LauncherModel* m) {
  if (m == nullptr) return;
  OstrikLauncherCSettings& s = m->settings;
  // While adaptive is on, the aspect can be stepped only in a window, that is with fullscreen at
  // 0.
  if (adaptive_on(m) && s.fullscreen != 0) return;
  if (has_aspect_labels(m)) {
    const int index = s.display_aspect < 0 ? 0 : (s.display_aspect > m->aspect_count - 1 ? m->aspect_count - 1 : s.display_aspect);
    // A negative index counts as 0 and moves to 1, and one past the end counts as the last and
    // wraps. With 3 labels, -2 gives 1, 1 gives 2 and 9 gives 0. With a single label the result is
    // 0.
    s.display_aspect = (s.display_aspect < 0 ? 1 : index + 1) % m->aspect_count;
    return;
  }
  if (m->aspect_mask == 0) return;
  const int index = s.display_aspect < 0 ? 0 : s.display_aspect;
  // The full cycle, taken only when both wider aspects are offered; an index above 2 restarts at
  // 0.
  const int next = index == 0 ? 1 : (index == 1 ? 2 : 0);
  const bool wide = (m->aspect_mask & 2u) != 0;
  const bool ultra = (m->aspect_mask & 4u) != 0;
  if (wide && ultra) {
    s.display_aspect = next;
  } else if (ultra) {
    // With one wider aspect the step alternates between it and 4:3. An index that is not offered
    // moves to the offered one: 1 under a 21:9-only mask gives 2.
    s.display_aspect = index == 2 ? 0 : 2;
  } else if (wide) {
    s.display_aspect = index == 1 ? 0 : 1;
  } else {
    s.display_aspect = 0;
  }
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
  if (m == nullptr || m->display_layout_labels == nullptr || m->display_layout_count <= 0) return;
  int& v = m->settings.display_layout;
  const int index = v > m->display_layout_count - 1 ? m->display_layout_count - 1 : v;
  // Same stepping as the host-label branch of launcher_model_cycle_aspect: with 2 layouts, -1 and
  // 0 give 1, while 1 and 5 give 0.
  v = (v < 0 ? 1 : index + 1) % m->display_layout_count;
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
  if (m == nullptr || m->display_layout_labels == nullptr || m->display_layout_count <= 0) return "Default";
  const char* label =
      m->display_layout_labels[clamp_int(m->settings.display_layout, 0, m->display_layout_count - 1)];
  return label != nullptr ? label : "";
}

void launcher_model_ws_cells_delta(LauncherModel* m, int d) {
  if (m == nullptr || m->profile == nullptr || !m->profile->ws_cells_offered) return;
  // A stored 0 means the default of 8, so the first step of +1 stores 9 and of -1 stores 7. The
  // lower bound of 1 keeps a step from storing 0, which would read as 8 again.
  const int cells = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
  m->settings.ws_cells = clamp_int(cells + d, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
  static char s_label[16];
  const int v = m != nullptr ? m->settings.ws_cells : 0;
  std::snprintf(s_label, sizeof s_label, "%d cells", v == 0 ? 8 : clamp_int(v, 1, 16));
  return s_label;
}

/* Renderer. */

int launcher_model_renderer_count(const LauncherModel* m) {
  if (m == nullptr) return 0;
  // With ids the count is taken as given and may be 0. Without ids there are still the built-in
  // choices, which launcher_model_renderer_offered relies on too.
  if (m->renderer_ids != nullptr) return m->renderer_count < 0 ? 0 : m->renderer_count;
  return renderer_choices(m);
}

int launcher_model_renderer_offered(const LauncherModel* m) {
  return m != nullptr && m->avail_renderer && (m->renderer_ids == nullptr || m->renderer_count > 0);
}

// Points into the settings record, so the text behind the pointer changes with the next renderer
// choice.
const char* launcher_model_renderer_id(const LauncherModel* m) { return m != nullptr ? m->settings.renderer : ""; }

void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
  if (m == nullptr || !m->avail_renderer || m->renderer_ids == nullptr || empty(id)) return;
  for (int i = 0; i < m->renderer_count; ++i) {
    // Exact, case-sensitive comparison; the first match wins. An unknown id changes neither the
    // index nor the stored text.
    if (m->renderer_ids[i] != nullptr && std::strcmp(m->renderer_ids[i], id) == 0) {
      m->settings.renderer_index = i;
      copy_text(m->settings.renderer, m->renderer_ids[i]);
      return;
    }
  }
}

void launcher_model_set_renderer(LauncherModel* m, int i) {
  if (m == nullptr || !m->avail_renderer) return;
  if (m->renderer_ids != nullptr) {
    if (m->renderer_count <= 0) return;
    const int index = clamp_int(i, 0, m->renderer_count - 1);
    m->settings.renderer_index = index;
    // With an id list the index and the id text are written together.
    // launcher_model_apply_renderer_settings later trusts the text, so changing the index alone
    // would be undone there.
    copy_text(m->settings.renderer, m->renderer_ids[index]);
    return;
  }
  m->settings.renderer_index = clamp_int(i, 0, renderer_choices(m) - 1);
  // Without ids the index alone identifies the renderer, so an id left from before is emptied.
  m->settings.renderer[0] = '\0';
}

void launcher_model_toggle_renderer(LauncherModel* m) {
  if (m == nullptr) return;
  OstrikLauncherCSettings& s = m->settings;
  if (m->renderer_ids != nullptr) {
    if (m->renderer_count <= 0) return;
    s.renderer_index = ((s.renderer_index < 0 ? 0 : s.renderer_index) + 1) % m->renderer_count;
    // Read after the index has moved, so the text names the new renderer.
    copy_text(s.renderer, m->renderer_ids[s.renderer_index]);
    return;
  }
  if (m->renderer_labels == nullptr || m->renderer_count <= 0) {
    // Only two built-in choices here, so any nonzero index goes to 0.
    s.renderer_index = s.renderer_index == 0 ? 1 : 0;
    return;
  }
  s.renderer_index = ((s.renderer_index < 0 ? 0 : s.renderer_index) + 1) % m->renderer_count;
}

const char* launcher_model_renderer_label_at(const LauncherModel* m, int i) {
  if (m == nullptr) return i != 0 ? kDefaultRendererNames[1] : kDefaultRendererNames[0];
  if (m->renderer_ids != nullptr) {
    if (i < 0 || i >= m->renderer_count) return "";
    const char* label = m->renderer_labels != nullptr ? m->renderer_labels[i] : nullptr;
    // A missing or empty label falls back to the id itself, so a host may supply ids without
    // labels.
    if (!empty(label)) return label;
    return m->renderer_ids[i] != nullptr ? m->renderer_ids[i] : "";
  }
  if (m->renderer_labels != nullptr && m->renderer_count > 0) return label_or_empty(m->renderer_labels, m->renderer_count, i);
  const char* const* names = m->profile != nullptr && m->profile->renderer_names != nullptr ? m->profile->renderer_names
                                                                                            : kDefaultRendererNames;
  // Without host lists, any nonzero index reads as the second name, so a profile's renderer_names
  // must hold at least two entries.
  return i != 0 ? names[1] : names[0];
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
  if (m == nullptr) return kDefaultRendererNames[0];
  int i = m->settings.renderer_index;
  // The clamp applies only to a list of labels without ids. With ids an index outside the list
  // yields "", and the built-in pair accepts any index.
  if (m->renderer_ids == nullptr && m->renderer_labels != nullptr && m->renderer_count > 0) {
    i = clamp_int(i, 0, m->renderer_count - 1);
  }
  return launcher_model_renderer_label_at(m, i);
}

const char* launcher_model_renderer_note(const LauncherModel* m) { return m != nullptr ? m->renderer_note : nullptr; }

void launcher_model_apply_renderer_settings(LauncherModel* model) {
  if (model == nullptr || !model->avail_renderer) return;
  OstrikLauncherCSettings& s = model->settings;
  if (model->renderer_ids != nullptr) {
    // The stored id decides, not the stored index, so a choice follows its renderer when the list
    // order changes. An empty or unknown id selects entry 0; an empty list leaves index 0 and an
    // empty text.
    int index = 0;
    if (s.renderer[0] != '\0') {
      for (int i = 0; i < model->renderer_count; ++i) {
        if (model->renderer_ids[i] != nullptr && std::strcmp(model->renderer_ids[i], s.renderer) == 0) {
          index = i;
          break;
        }
      }
    }
    s.renderer_index = index;
    copy_text(s.renderer, index < model->renderer_count ? model->renderer_ids[index] : "");
    return;
  }
  if (model->renderer_labels != nullptr && model->renderer_count > 0) {
    // A valid index is kept. Otherwise the first label containing "OpenGL" is chosen, or entry 0
    // if there is none.
    if (s.renderer_index >= 0 && s.renderer_index < model->renderer_count) return;
    s.renderer_index = 0;
    for (int i = 0; i < model->renderer_count; ++i) {
      if (model->renderer_labels[i] != nullptr && std::strstr(model->renderer_labels[i], "OpenGL") != nullptr) {
        s.renderer_index = i;
        break;
      }
    }
    return;
  }
  s.renderer_index = s.renderer_index != 0 ? 1 : 0;
}

/* Resolution, anti-aliasing, filters and presentation. */

void launcher_model_cycle_supersampling(LauncherModel* m) {
  if (m == nullptr) return;
  // 0 counts as 1, so the first step gives 2, in line with the 1x shown for 0. After 4, or from
  // any other value, the cycle restarts at 1.
  int v = m->settings.supersampling == 0 ? 1 : m->settings.supersampling;
  m->settings.supersampling = (v >= 1 && v <= 3) ? v + 1 : 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
  static char s_label[16];
  std::snprintf(s_label, sizeof s_label, "%dx", clamp_int(m != nullptr ? m->settings.supersampling : 1, 1, 4));
  return s_label;
}

int launcher_model_internal_resolution_offered(const LauncherModel* m) { return m != nullptr && internal_res_offered(m); }

int launcher_model_internal_resolution_count(const LauncherModel* m) {
  return launcher_model_internal_resolution_offered(m) ? m->internal_res_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i) {
  if (!launcher_model_internal_resolution_offered(m)) return "";
  return label_or_empty(m->internal_res_labels, m->internal_res_count, i);
}

int launcher_model_internal_resolution_index(const LauncherModel* m) {
  if (!launcher_model_internal_resolution_offered(m)) return -1;
  for (int i = 0; i < m->internal_res_count; ++i) {
    // The settings hold the resolution's value, not its position, so the index has to be searched.
    // The first of equal values wins, and -1 reports a stored value that the list lacks.
    if (m->internal_res_values[i] == m->settings.internal_resolution) return i;
  }
  return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
  const int i = launcher_model_internal_resolution_index(m);
  return i < 0 ? "" : launcher_model_internal_resolution_label_at(m, i);
}

void launcher_model_set_internal_resolution(LauncherModel* m, int i) {
  if (!launcher_model_internal_resolution_offered(m) || i < 0 || i >= m->internal_res_count) return;
  m->settings.internal_resolution = m->internal_res_values[i];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
  return launcher_model_internal_resolution_offered(m) ? m->internal_res_note : nullptr;
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
  // A stored value that is still in the list stays; one that is not is replaced by the first
  // entry.
  if (launcher_model_internal_resolution_offered(m) && launcher_model_internal_resolution_index(m) < 0) {
    m->settings.internal_resolution = m->internal_res_values[0];
  }
}

void launcher_model_cycle_aa(LauncherModel* m) {
  if (m == nullptr) return;
  int& v = m->settings.antialias;
  // The cycle is 0, 2, 4, 8 and back to 0. An unlisted value, which the label shows as On, goes to
  // 0.
  v = v == 0 ? 2 : (v == 2 ? 4 : (v == 4 ? 8 : 0));
}

const char* launcher_model_aa_label(const LauncherModel* m) {
  switch (m != nullptr ? m->settings.antialias : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
  }
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
  if (m != nullptr) m->settings.texture_filter = !m->settings.texture_filter;
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
  return m != nullptr && m->settings.texture_filter ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
  if (m == nullptr || !m->avail_fmv_filter) return;
  int& v = m->settings.fmv_filter;
  // 1 to 4 in turn, then 1 again. 0 also goes to 1, which fits the label: it shows both 0 and 4 as
  // Bicubic, and Nearest follows Bicubic.
  v = (v >= 1 && v <= 3) ? v + 1 : (v == 4 ? 1 : 1);
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
  switch (m != nullptr ? m->settings.fmv_filter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
  if (m == nullptr || !m->avail_shader) return;
  copy_text(m->settings.shader, path);
  // Tested after the copy, so an empty path clears the preset but leaves the output method and
  // renderer as they are.
  if (m->settings.shader[0] == '\0') return;
  // A shader preset needs the second (GPU) renderer, offered or not.
  m->settings.output_method = 2;
  m->settings.renderer_index = 1;
  copy_text(m->settings.renderer,
            (m->renderer_ids != nullptr && m->renderer_count > 1) ? m->renderer_ids[1] : "");
}

void launcher_model_clear_shader_path(LauncherModel* m) {
  // Output method and renderer keep the values that launcher_model_set_shader_path gave them.
  if (m != nullptr && m->avail_shader) m->settings.shader[0] = '\0';
}

int launcher_model_toggle_geometry_correction(LauncherModel* m) {
  if (m == nullptr) return 0;
  m->settings.geometry_correction = !m->settings.geometry_correction;
  return m->settings.geometry_correction;
}

void launcher_model_toggle_perspective_texturing(LauncherModel* m) {
  if (m != nullptr) m->settings.perspective_texturing = !m->settings.perspective_texturing;
}

int launcher_model_geometry_correction_inert(const LauncherModel* m) {
  if (m == nullptr || !m->settings.geometry_correction) return 0;
  // Where a resolution list is offered, its value 1 makes the correction count as inert; otherwise
  // supersampling of 0 or 1 does. With correction off the answer is 0.
  if (launcher_model_internal_resolution_offered(m)) return m->settings.internal_resolution == 1;
  return m->settings.supersampling < 2;
}

int launcher_model_cycle_screen_kind(LauncherModel* m) {
  if (m == nullptr) return 0;
  const int kinds = screen_kind_count(m);
  const int index = m->settings.screen_kind < 0 ? -1 : m->settings.screen_kind;
  const int next = (index + 1) % kinds;
  m->settings.screen_kind = next;
  // Reports the wrap to a caller stepping through the kinds: with 4 kinds, index 3 stores 0 and
  // returns 1, while -1 stores 0 and returns 0.
  return index + 1 >= kinds ? 1 : 0;
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
  const int v = m != nullptr ? m->settings.screen_kind : 0;
  if (m != nullptr && m->profile != nullptr && m->profile->screen_kinds != nullptr && m->profile->screen_kind_count > 0) {
    return m->profile->screen_kinds[clamp_int(v, 0, m->profile->screen_kind_count - 1)];
  }
  return kScreenKindNames[clamp_int(v, 0, 3)];
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
  if (m == nullptr || !m->avail_scanlines) return;
  m->settings.scanlines = !m->settings.scanlines;
  // Strength 0 means unset, so switching scanlines on fills in 50, the value the getter reports
  // for it. Switching them off keeps the strength.
  if (m->settings.scanlines && m->settings.scanline_strength == 0) m->settings.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int p) {
  if (m != nullptr && m->avail_scanlines) m->settings.scanline_strength = clamp_int(p, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m) {
  if (m == nullptr) return 50;
  const int v = m->settings.scanline_strength;
  return (v >= 1 && v <= 100) ? v : 50;
}

int launcher_model_toggle_frame_interp(LauncherModel* m) {
  if (m == nullptr) return 0;
  m->settings.frame_interp = !m->settings.frame_interp;
  return m->settings.frame_interp;
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
  if (m == nullptr) return;
  int& v = m->settings.interp_fps;
  switch (v) {
    case 0: v = 90; break;
    case 90: v = 120; break;
    case 120: v = 144; break;
    case 144: v = 165; break;
    case 165: v = 240; break;
    case 240: v = 0; break;
    // 0 stands for the display's refresh rate and is part of the cycle, between 240 and 90. An
    // unlisted rate such as 60 continues at 90.
    default: v = 90; break;
  }
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
  static char s_label[16];
  const int v = m != nullptr ? m->settings.interp_fps : 0;
  if (v == 0) return "Display refresh";
  std::snprintf(s_label, sizeof s_label, "%d fps", v);
  return s_label;
}

int launcher_model_render_pipeline_offered(const LauncherModel* m) {
  return m != nullptr && m->avail_render_pipeline && m->settings.renderer_index == 1;
}

int launcher_model_render_pipeline_children_enabled(const LauncherModel* m) {
  return launcher_model_render_pipeline_offered(m) && m->settings.render_thread != 0;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
  if (m == nullptr || !m->avail_vsync) return;
  int& v = m->settings.vsync;
  // 1, 2, 3 and back to 1, shown as On, Off, Adaptive. Any other value reads as On, so it moves to
  // Off like 1 does.
  v = (v == 1 || v == 2) ? v + 1 : (v == 3 ? 1 : 2);
}

void launcher_model_set_vsync(LauncherModel* m, int v) {
  // An out-of-range value is ignored rather than clamped, so the earlier choice stays.
  if (m != nullptr && m->avail_vsync && v >= 1 && v <= 3) m->settings.vsync = v;
}

void launcher_model_toggle_vsync(LauncherModel* m) {
  // On and Adaptive both go to Off, and Off goes to On; Adaptive is not restored.
  if (m != nullptr && m->avail_vsync) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
  switch (m != nullptr ? m->settings.vsync : 1) {
    case 2: return "Off";
    case 3: return "Adaptive";
    default: return "On";
  }
}

int launcher_model_toggle_skip_fmv(LauncherModel* m) {
  if (m == nullptr) return 0;
  m->settings.skip_fmv = !m->settings.skip_fmv;
  return m->settings.skip_fmv;
}

int launcher_model_toggle_turbo_loads(LauncherModel* m) {
  if (m == nullptr) return 0;
  m->settings.turbo_loads = !m->settings.turbo_loads;
  return m->settings.turbo_loads;
}

int launcher_model_toggle_spu_hq(LauncherModel* m) {
  if (m == nullptr) return 0;
  m->settings.spu_hq = !m->settings.spu_hq;
  return m->settings.spu_hq;
}

}  // extern "C"
