// Sound, rewind and deadzone options, and the quality presets that set a
// group of display options at once.
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/model/model_util.h"

using namespace launcher_model_util;

namespace {

// Indexed by settings.quality_preset. Numbers 1 to 4 can be applied; 5 is what
// launcher_model_quality_track stores once the settings have moved away from the applied preset.
const char* const kQualityNames[6] = {"", "Low", "Medium", "High", "Ultra", "Custom"};

// Bit p - 1 of the mask offers preset p, so a mask of 0x4 offers only preset 3. Bits above the
// lowest four are ignored.
bool presets_offered(const LauncherModel* m) { return (m->quality_preset_mask & 0xFu) != 0; }

// The settings a preset controls; a change to any of them makes it Custom.
bool preset_settings_differ(const OstrikLauncherCSettings& a, const OstrikLauncherCSettings& b) {
  return a.internal_resolution != b.internal_resolution || a.supersampling != b.supersampling ||
         a.dynamic_resolution != b.dynamic_resolution || a.dynamic_resolution_min != b.dynamic_resolution_min ||
         a.render_thread != b.render_thread || a.present_thread != b.present_thread ||
         a.smooth_motion != b.smooth_motion || a.antialias != b.antialias || a.texture_filter != b.texture_filter ||
         a.fmv_filter != b.fmv_filter || a.geometry_correction != b.geometry_correction ||
         a.perspective_texturing != b.perspective_texturing || a.frame_interp != b.frame_interp ||
         a.interp_fps != b.interp_fps;
}

// The callback writes into the live settings first, so the baseline copied afterwards already
// holds the preset's values and number. launcher_model_quality_track compares against that copy.
// Callers must have checked that cb_quality_apply is set.
void apply_preset(LauncherModel* m, int p) {
  m->cb_quality_apply(p, &m->settings);
  m->settings.quality_preset = p;
  m->settings.quality_last_preset = p;
  m->quality_baseline = m->settings;
  m->quality_baseline_valid = 1;
}

}  // namespace

extern "C" {

/* Audio and rewind. */

void launcher_model_cycle_freq(LauncherModel* m) {
  if (m == nullptr) return;
  int& v = m->settings.audio_freq;
  // The cycle runs 32040, 32000, 44100, 48000 and back to 32040. An unlisted rate enters it at
  // 32000.
  switch (v) {
    case 32040: v = 32000; break;
    case 32000: v = 44100; break;
    case 44100: v = 48000; break;
    case 48000: v = 32040; break;
    default: v = 32000; break;
  }
}

const char* launcher_model_freq_label(const LauncherModel* m) {
  // The static buffer keeps the text valid after return, but the next call overwrites it, so a
  // caller that needs it longer must copy it.
  static char s_label[24];
  std::snprintf(s_label, sizeof s_label, "%d Hz", m != nullptr ? m->settings.audio_freq : 0);
  return s_label;
}

void launcher_model_volume_delta(LauncherModel* m, int d) {
  // A step past either end stops there: 95 with a delta of 10 gives 100.
  if (m != nullptr) m->settings.volume = clamp_int(m->settings.volume + d, 0, 100);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
  if (m != nullptr && m->avail_rewind) m->settings.rewind_enabled = !m->settings.rewind_enabled;
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
  if (m == nullptr || !m->avail_rewind) return;
  int& v = m->settings.rewind_depth;
  // Goes 50, 100, 150, 200 and back to 50. Any other depth goes to 100, the step after the 50 that
  // the label shows for it.
  v = (v == 50 || v == 100 || v == 150) ? v + 50 : (v == 200 ? 50 : 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
  static char s_label[16];
  const int v = m != nullptr ? m->settings.rewind_depth : 50;
  std::snprintf(s_label, sizeof s_label, "%d", (v == 50 || v == 100 || v == 150 || v == 200) ? v : 50);
  return s_label;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
  if (m == nullptr || !m->avail_rewind) return;
  int& v = m->settings.rewind_interval;
  switch (v) {
    case 1: v = 4; break;
    case 4: v = 8; break;
    case 8: v = 12; break;
    case 12: v = 15; break;
    case 15: v = 30; break;
    case 30: v = 1; break;
    // The label shows an unlisted interval as 15, so the next step from it is 30.
    default: v = 30; break;
  }
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
  static char s_label[16];
  const int v = m != nullptr ? m->settings.rewind_interval : 15;
  const bool listed = v == 1 || v == 4 || v == 8 || v == 12 || v == 15 || v == 30;
  std::snprintf(s_label, sizeof s_label, "%d", listed ? v : 15);
  return s_label;
}

/* Deadzone of players 1 and 2 together. */

int launcher_model_cycle_deadzone_pct(LauncherModel* m) {
  if (m == nullptr) return 0;
  // Player 1's value drives the cycle; a different value held for player 2 is overwritten below.
  const int held = clamp_int(m->settings.deadzone[0], 0, 50);
  // Integer division drops to the multiple of 5 at or below the value before adding 5, so 12
  // becomes 15 and 45 becomes 50. From 46 up it wraps to 0.
  const int v = held < 46 ? held / 5 * 5 + 5 : 0;
  m->settings.deadzone[0] = v;
  m->settings.deadzone[1] = v;
  return v;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
  static char s_label[16];
  std::snprintf(s_label, sizeof s_label, "%d%%", clamp_int(m != nullptr ? m->settings.deadzone[0] : 0, 0, 50));
  return s_label;
}

/* Quality presets. */

int launcher_model_quality_offered(const LauncherModel* m) {
  return m != nullptr && presets_offered(m) && m->cb_quality_apply != nullptr;
}

const char* launcher_model_quality_label(int i) { return (i >= 0 && i <= 5) ? kQualityNames[i] : ""; }

void launcher_model_quality_select(LauncherModel* m, int p) {
  // The range test must come before the shift, because p - 1 would be a negative shift count for p
  // below 1.
  if (!launcher_model_quality_offered(m) || p < 1 || p > 4 || !(m->quality_preset_mask & (1u << (p - 1)))) return;
  apply_preset(m, p);
}

void launcher_model_quality_redetect(LauncherModel* m) {
  if (!launcher_model_quality_offered(m) || m->cb_quality_detect == nullptr) return;
  const int p = m->cb_quality_detect(m);
  if (p < 1 || p > 4) return;
  // The detected preset is recorded even when the mask does not offer it; the settings are then
  // left alone.
  m->quality_detected = p;
  if (m->quality_preset_mask & (1u << (p - 1))) apply_preset(m, p);
}

void launcher_model_quality_track(LauncherModel* m) {
  if (m == nullptr || !presets_offered(m)) return;
  const int p = m->settings.quality_preset;
  // Once the number is 5 this returns here, so putting the old values back by hand does not
  // restore the preset; it has to be applied again.
  if (p < 1 || p > 4) return;
  // Without a baseline the current settings become the reference, and only changes made after this
  // call can turn the preset into Custom.
  if (!m->quality_baseline_valid) {
    m->quality_baseline = m->settings;
    m->quality_baseline_valid = 1;
    return;
  }
  if (preset_settings_differ(m->settings, m->quality_baseline)) {
    m->settings.quality_last_preset = p;
    m->settings.quality_preset = 5;
  }
}

}  // extern "C"
