// Display and audio options as one table of (operation, offer, start value,
// expected value and label), then the cyclers whose paths need a sequence.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model_test_support.h"

namespace {

using namespace model_test;

using Setter = std::function<void(OstrikLauncherCHostInfo&, OstrikLauncherCSettings&)>;
using Op = std::function<std::string(LauncherModel*)>;  // acts, then answers the label or value it shows

// One row of the table. `start` edits the host info and settings before the model is initialised,
// `op` acts on the finished model, and `expected` is text even where the result is a number.
struct OptionCase {
  const char* name;
  Setter start;
  Op op;
  std::string expected;
};

// Turning numbers into text lets a row check several results in one string. "4545%45" is the
// returned deadzone 45, the label 45% and the second deadzone entry, also 45.
std::string num(int v) { return std::to_string(v); }

class Options : public ModelFolders {
 protected:
  // Host info and settings are built afresh for each row, so a row's offers cannot leak into the
  // next. The model itself is shared by the rows of a test, which makes every row rely on
  // launcher_model_init replacing the earlier state.
  std::string run(const OptionCase& c) {
    OstrikLauncherCHostInfo h = gba_host();
    // The base is a GBA host turned into a SNES one with no screen kind offer. Rows that depend on
    // the machine, such as the widescreen cells on GENESIS or the NES renderer names, set the name
    // again in `start`.
    h.machine_name = "SUPER NINTENDO";
    h.avail_screen_kind = 0;
    OstrikLauncherCSettings s = zero_settings();
    // Must come before the init call, because several rows test what init makes of the values. One
    // sets only the renderer id "gl" and expects index 1 without any further call.
    c.start(h, s);
    launcher_model_init(model.get(), &s, &h, nullptr);
    return c.op(model.get());
  }
};

// The void casts keep rows that use one parameter, or neither, free of warnings, so S() with an
// empty body means "plain defaults". Commas in a body must stand inside parentheses, or the
// preprocessor splits the argument.
#define S(body) [](OstrikLauncherCHostInfo & h, OstrikLauncherCSettings & s) { (void)h; (void)s; body; }
// The explicit return type lets a body return either a C string label or a std::string. A body
// that joins two labels must wrap the first in std::string, since two C strings cannot be added.
#define OP(body) [](LauncherModel * m) -> std::string { body; }

TEST_F(Options, OneRuleEach) {
  // The arrays are static so that the lambdas can name them without a capture, and so that
  // pointers put into the host info stay valid after `start` returns.
  static const char* const kIds[] = {"soft", "gl", "vk"};
  // The empty label makes the model fall back to the id. The row starting at "gl" expects
  // "1glVulkan": index 1, the id in place of the missing label, the label at 2, and nothing for
  // index 3, which is past the end.
  static const char* const kLabels[] = {"Software", "", "Vulkan"};
  // Used without ids and with a stored index of 9, outside the three entries. Init is then
  // expected to choose the OpenGL entry, index 1, rather than the first or last.
  static const char* const kLabelOnly[] = {"Fast", "OpenGL HQ", "Other"};
  // Values and list positions differ on purpose. Setting position 2 stores the value 4 and shows
  // "4x", hence "4x4". The stored 3 that the row starts from is not in the list.
  static const int32_t kRes[] = {1, 2, 4};
  static const char* const kResLabels[] = {"Native", "2x", "4x"};
  // Starting at the last entry, one step wraps to "English". With no list at all the label is
  // empty.
  static const char* const kLang[] = {"English", "Deutsch"};
  // Starting at index 2, one step wraps to "Stacked". Without a list the label is "Default"
  // instead of an empty string.
  static const char* const kLayouts[] = {"Stacked", "Side by side", "Single"};
  // Rows called "gated" leave the host's offer out and expect the stored value to stay put, even
  // an unusual one: vsync remains 3. Cyclers also meet values outside their steps: width 1000 goes
  // to 1280, 7 fps to 90 and antialias 3 to 0. Window heights come from the aspect, rounded down:
  // 1920 * 9 / 21 is 822.86 and shows as 822. The bytes C3 97 are the UTF-8 multiplication sign.
  const OptionCase kCases[] = {
      {"cycle_scale from 6 gives 1", S(s.window_scale = 6), OP(return num(launcher_model_cycle_scale(m))), "1"},
      {"cycle_scale 3 -> 4", S(s.window_scale = 3), OP(launcher_model_cycle_scale(m); return launcher_model_scale_label(m)), "4x"},
      {"set_scale 9 gives 6", S(), OP(launcher_model_set_scale(m, 9); return num(m->settings.window_scale)), "6"},
      {"scale label below 2", S(s.window_scale = 0), OP(return launcher_model_scale_label(m)), "1x"},
      {"filter on clears sharp", S(h.avail_sharp_filter = 1; s.sharp_filter = 1),
       OP(launcher_model_toggle_filter(m); return num(m->settings.linear_filtering) + num(m->settings.sharp_filter)), "10"},
      {"scaling filter Nearest -> Linear", S(h.avail_sharp_filter = 1),
       OP(launcher_model_cycle_scaling_filter(m); return launcher_model_scaling_filter_label(m)), "Linear"},
      {"scaling filter Linear -> Sharp", S(h.avail_sharp_filter = 1; s.linear_filtering = 1),
       OP(launcher_model_cycle_scaling_filter(m); return launcher_model_scaling_filter_label(m)), "Sharp fractional"},
      {"scaling filter Sharp -> Nearest", S(h.avail_sharp_filter = 1; s.sharp_filter = 1),
       OP(launcher_model_cycle_scaling_filter(m); return launcher_model_scaling_filter_label(m)), "Nearest"},
      {"scaling filter gated", S(),
       OP(launcher_model_cycle_scaling_filter(m); return launcher_model_scaling_filter_label(m)), "Nearest"},
      {"affine gated", S(), OP(launcher_model_toggle_affine_filter(m); return num(m->settings.affine_filter)), "0"},
      {"affine offered", S(h.avail_affine_filter = 1), OP(launcher_model_toggle_affine_filter(m); return num(m->settings.affine_filter)), "1"},
      {"frame blend gated", S(), OP(launcher_model_toggle_frame_blend(m); return num(m->settings.frame_blend)), "0"},
      {"run ahead clamps", S(h.avail_run_ahead = 1), OP(launcher_model_set_run_ahead(m, 9); return num(m->settings.run_ahead)), "4"},
      {"run ahead gated", S(), OP(launcher_model_set_run_ahead(m, 3); return num(m->settings.run_ahead)), "0"},
      {"window size 1920 -> 960", S(s.window_width = 1920),
       OP(launcher_model_cycle_window_size(m); return launcher_model_window_size_label(m)), "960 \xC3\x97 720"},
      {"window size odd -> 1280, 16:9", S(s.window_width = 1000; s.display_aspect = 1),
       OP(launcher_model_cycle_window_size(m); return launcher_model_window_size_label(m)), "1280 \xC3\x97 720"},
      {"window size label 21:9", S(s.window_width = 1920; s.display_aspect = 2),
       OP(return launcher_model_window_size_label(m)), "1920 \xC3\x97 822"},
      {"window size label unset", S(), OP(return launcher_model_window_size_label(m)), "960 \xC3\x97 720"},
      {"fullscreen 2 -> 0", S(s.fullscreen = 2), OP(return num(launcher_model_cycle_fullscreen(m))), "0"},
      {"fullscreen above 2 acts as 2", S(s.fullscreen = 7), OP(return num(launcher_model_cycle_fullscreen(m))), "0"},
      {"fullscreen toggle 2 -> 0", S(s.fullscreen = 2), OP(launcher_model_toggle_fullscreen(m); return num(m->settings.fullscreen)), "0"},
      {"fullscreen label", S(s.fullscreen = 1), OP(return launcher_model_fullscreen_label(m)), "Borderless"},
      {"set fullscreen clamps", S(), OP(launcher_model_set_fullscreen(m, 5); return launcher_model_fullscreen_label(m)), "Exclusive"},
      {"language cycles", S(h.language_labels = kLang; h.language_count = 2; s.language = 1),
       OP(launcher_model_cycle_language(m); return launcher_model_language_label(m)), "English"},
      {"language without list", S(), OP(launcher_model_cycle_language(m); return launcher_model_language_label(m)), ""},
      {"widescreen gated", S(), OP(launcher_model_toggle_widescreen(m); return num(m->settings.widescreen)), "0"},
      {"aspect offered 2", S(h.aspect_mask = 4), OP(return num(launcher_model_aspect_offered(m, 2)) + num(launcher_model_aspect_offered(m, 1)) + num(launcher_model_aspect_offered(m, 0))), "101"},
      {"aspect label", S(h.aspect_mask = 6; s.display_aspect = 2), OP(return launcher_model_aspect_label(m)), "21:9 (Ultrawide)"},
      {"view label widescreen", S(h.avail_widescreen = 1; s.widescreen = 1), OP(return launcher_model_view_mode_label(m)), "16:9 fixed"},
      {"layout cycles", S(h.display_layout_labels = kLayouts; h.display_layout_count = 3; s.display_layout = 2),
       OP(launcher_model_cycle_display_layout(m); return launcher_model_display_layout_label(m)), "Stacked"},
      {"layout default", S(), OP(return launcher_model_display_layout_label(m)), "Default"},
      {"ws cells gated on snes", S(), OP(launcher_model_ws_cells_delta(m, 3); return launcher_model_ws_cells_label(m)), "8 cells"},
      {"ws cells on genesis", S(h.machine_name = "GENESIS"), OP(launcher_model_ws_cells_delta(m, 20); return launcher_model_ws_cells_label(m)), "16 cells"},
      {"renderer default names", S(h.avail_renderer = 1; s.renderer_index = 5),
       OP(return num(launcher_model_renderer_count(m)) + launcher_model_renderer_label(m)), "2OpenGL"},
      {"renderer ids: label or id", S(h.avail_renderer = 1; h.renderer_ids = kIds; h.renderer_labels = kLabels; h.renderer_count = 3; std::snprintf(s.renderer, 64, "gl")),
       OP(return num(m->settings.renderer_index) + launcher_model_renderer_label(m) + launcher_model_renderer_label_at(m, 2) + launcher_model_renderer_label_at(m, 3)), "1glVulkan"},
      {"renderer ids toggle wraps", S(h.avail_renderer = 1; h.renderer_ids = kIds; h.renderer_count = 3; std::snprintf(s.renderer, 64, "vk")),
       OP(launcher_model_toggle_renderer(m); return launcher_model_renderer_id(m)), "soft"},
      {"renderer set by id", S(h.avail_renderer = 1; h.renderer_ids = kIds; h.renderer_count = 3),
       OP(launcher_model_set_renderer_id(m, "vk"); return num(m->settings.renderer_index) + m->settings.renderer), "2vk"},
      {"renderer labels choose OpenGL", S(h.avail_renderer = 1; h.renderer_labels = kLabelOnly; h.renderer_count = 3; s.renderer_index = 9),
       OP(return num(m->settings.renderer_index)), "1"},
      {"renderer set clamps without ids", S(h.avail_renderer = 1),
       OP(launcher_model_set_renderer(m, 5); return num(m->settings.renderer_index)), "1"},
      {"renderer set gated", S(), OP(launcher_model_set_renderer(m, 1); return num(m->settings.renderer_index)), "0"},
      {"NES renderer names", S(h.machine_name = "NINTENDO"; h.avail_renderer = 1; s.renderer_index = 1),
       OP(return launcher_model_renderer_label(m)), "Software"},
      {"supersampling 4 -> 1", S(s.supersampling = 4), OP(launcher_model_cycle_supersampling(m); return launcher_model_supersampling_label(m)), "1x"},
      {"supersampling 0 counts as 1", S(), OP(launcher_model_cycle_supersampling(m); return launcher_model_supersampling_label(m)), "2x"},
      {"internal resolution", S(h.avail_internal_res = 1; h.internal_res_labels = kResLabels; h.internal_res_values = kRes; h.internal_res_count = 3; s.internal_resolution = 3),
       OP(launcher_model_set_internal_resolution(m, 2); return std::string(launcher_model_internal_resolution_label(m)) + num(m->settings.internal_resolution)), "4x4"},
      {"internal resolution not offered", S(s.internal_resolution = 3),
       OP(return num(launcher_model_internal_resolution_index(m)) + launcher_model_internal_resolution_label_at(m, 0)), "-1"},
      {"AA 8 -> 0", S(s.antialias = 8), OP(launcher_model_cycle_aa(m); return launcher_model_aa_label(m)), "Off"},
      {"AA 3 -> 0", S(s.antialias = 3), OP(launcher_model_cycle_aa(m); return num(m->settings.antialias)), "0"},
      {"AA 6 reads On", S(s.antialias = 6), OP(return launcher_model_aa_label(m)), "On"},
      {"texture filter", S(), OP(launcher_model_toggle_texture_filter(m); return launcher_model_texture_filter_label(m)), "Bilinear"},
      {"FMV filter 4 -> 1", S(h.avail_fmv_filter = 1; s.fmv_filter = 4), OP(launcher_model_cycle_fmv_filter(m); return launcher_model_fmv_filter_label(m)), "Nearest"},
      {"FMV filter gated", S(s.fmv_filter = 2), OP(launcher_model_cycle_fmv_filter(m); return launcher_model_fmv_filter_label(m)), "Bilinear"},
      {"shader switches renderer without its offer", S(h.avail_shader = 1),
       OP(launcher_model_set_shader_path(m, "crt.glslp"); return num(m->settings.renderer_index) + num(m->settings.output_method) + m->settings.shader), "12crt.glslp"},
      {"shader with ids", S(h.avail_shader = 1; h.renderer_ids = kIds; h.renderer_count = 3),
       OP(launcher_model_set_shader_path(m, "x"); return m->settings.renderer), "gl"},
      {"shader gated", S(), OP(launcher_model_set_shader_path(m, "x"); return num(m->settings.renderer_index)), "0"},
      {"geometry inert at 1x", S(), OP(return num(launcher_model_toggle_geometry_correction(m)) + num(launcher_model_geometry_correction_inert(m))), "11"},
      {"geometry not inert at 2x", S(s.supersampling = 2), OP(launcher_model_toggle_geometry_correction(m); return num(launcher_model_geometry_correction_inert(m))), "0"},
      {"screen kinds default 3 wraps", S(s.screen_kind = 3), OP(return num(launcher_model_cycle_screen_kind(m)) + launcher_model_screen_kind_label(m)), "1Raw"},
      {"screen kind negative", S(s.screen_kind = -5), OP(return num(launcher_model_cycle_screen_kind(m)) + launcher_model_screen_kind_label(m)), "0Raw"},
      {"scanlines on sets 50", S(h.avail_scanlines = 1), OP(launcher_model_toggle_scanlines(m); return num(launcher_model_scanline_strength_pct(m))), "50"},
      {"scanline strength clamps", S(h.avail_scanlines = 1), OP(launcher_model_set_scanline_strength_pct(m, 0); return num(m->settings.scanline_strength)), "1"},
      {"scanlines gated", S(), OP(launcher_model_toggle_scanlines(m); return num(m->settings.scanlines)), "0"},
      {"interp fps 240 -> 0", S(s.interp_fps = 240), OP(launcher_model_cycle_interp_fps(m); return launcher_model_interp_fps_label(m)), "Display refresh"},
      {"interp fps odd -> 90", S(s.interp_fps = 7), OP(launcher_model_cycle_interp_fps(m); return launcher_model_interp_fps_label(m)), "90 fps"},
      {"pipeline needs renderer 1", S(h.avail_render_pipeline = 1; s.renderer_index = 1; s.render_thread = 1),
       OP(return num(launcher_model_render_pipeline_offered(m)) + num(launcher_model_render_pipeline_children_enabled(m))), "11"},
      {"vsync 3 -> 1", S(h.avail_vsync = 1; s.vsync = 3), OP(launcher_model_cycle_vsync(m); return launcher_model_vsync_label(m)), "On"},
      {"vsync toggle", S(h.avail_vsync = 1; s.vsync = 1), OP(launcher_model_toggle_vsync(m); return launcher_model_vsync_label(m)), "Off"},
      {"vsync gated", S(s.vsync = 3), OP(launcher_model_cycle_vsync(m); return num(m->settings.vsync)), "3"},
      {"freq 22050 -> 32000", S(s.audio_freq = 22050), OP(launcher_model_cycle_freq(m); return launcher_model_freq_label(m)), "32000 Hz"},
      {"freq 48000 -> 32040", S(s.audio_freq = 48000), OP(launcher_model_cycle_freq(m); return launcher_model_freq_label(m)), "32040 Hz"},
      {"volume clamps", S(s.volume = 95), OP(launcher_model_volume_delta(m, 10); return num(m->settings.volume)), "100"},
      {"rewind depth 200 -> 50", S(h.avail_rewind = 1; s.rewind_depth = 200), OP(launcher_model_cycle_rewind_depth(m); return launcher_model_rewind_depth_label(m)), "50"},
      {"rewind gated", S(s.rewind_interval = 12), OP(launcher_model_cycle_rewind_interval(m); return launcher_model_rewind_interval_label(m)), "12"},
      {"deadzone 47 -> 0", S(s.deadzone[0] = 47), OP(return num(launcher_model_cycle_deadzone_pct(m)) + num(m->settings.deadzone[1])), "00"},
      {"deadzone 44 -> 45", S(s.deadzone[0] = 44), OP(return num(launcher_model_cycle_deadzone_pct(m)) + launcher_model_deadzone_pct_label(m) + num(m->settings.deadzone[1])), "4545%45"},
      {"skip fmv, turbo, spu toggles", S(), OP(return num(launcher_model_toggle_skip_fmv(m)) + num(launcher_model_toggle_turbo_loads(m)) + num(launcher_model_toggle_spu_hq(m))), "111"},
      {"quality labels", S(), OP(return std::string(launcher_model_quality_label(5)) + launcher_model_quality_label(6) + launcher_model_quality_label(1)), "CustomLow"},
  };
  for (const OptionCase& c : kCases) {
    // All rows share one EXPECT, so without the trace a failure would not say which row it came
    // from. A failed row does not stop the rest.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.expected);
  }
}

TEST_F(Options, GbaScreenKinds) {
  OstrikLauncherCHostInfo h = gba_host();
  // Null settings make the model start from its own defaults, where the screen kind is 0, Raw.
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  const char* const kNames[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(launcher_model_screen_kind_label(model.get()), kNames[i]);
    // The label is read before the step, so pass i checks name i. The return value is 1 only on
    // the step from Classic back to Raw. The table row that starts at -5 also ends on Raw but
    // returns 0, so the result reports a wrap and not just reaching Raw.
    EXPECT_EQ(launcher_model_cycle_screen_kind(model.get()), i == 4 ? 1 : 0);
  }
  EXPECT_EQ(model->settings.screen_kind, 0) << "Classic wraps to Raw";
}

TEST_F(Options, RewindIntervalSequence) {
  OstrikLauncherCHostInfo h = gba_host();
  // Without this offer the cycler leaves the interval alone, as the gated row in the table shows.
  h.avail_rewind = 1;
  OstrikLauncherCSettings s = zero_settings();
  s.rewind_interval = 12;
  launcher_model_init(model.get(), &s, &h, nullptr);
  // The list starts with the label before the first step, so three steps give four entries, the
  // last being the wrap from 30 to 1.
  std::vector<std::string> seen = {launcher_model_rewind_interval_label(model.get())};
  for (int i = 0; i < 3; ++i) {
    launcher_model_cycle_rewind_interval(model.get());
    seen.push_back(launcher_model_rewind_interval_label(model.get()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"12", "15", "30", "1"}));
  // Written straight into the settings, past init, to get a value that is not one of the steps.
  // Both label and cycler treat 7 as 15: the label says "15" and the next step goes to 30.
  model->settings.rewind_interval = 7;
  EXPECT_STREQ(launcher_model_rewind_interval_label(model.get()), "15");
  launcher_model_cycle_rewind_interval(model.get());
  EXPECT_EQ(model->settings.rewind_interval, 30);
}

TEST_F(Options, AspectAndViewButtons) {
  // Only 21:9 offered: the aspect button alternates 4:3 and 21:9.
  OstrikLauncherCHostInfo h = gba_host();
  // Bit n of the mask offers aspect n, so 4 means aspect 2 alone. Aspect 0 needs no bit, which is
  // why 4:3 still appears between the presses.
  h.aspect_mask = 4;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  // Starts empty, unlike the lists further down, so the first entry is the label after the first
  // press.
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    launcher_model_cycle_aspect(model.get());
    seen.push_back(launcher_model_aspect_label(model.get()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"21:9 (Ultrawide)", "4:3 (Native)", "21:9 (Ultrawide)", "4:3 (Native)"}));

  // No aspect choices, widescreen and adaptive offered: Native, 16:9 fixed,
  // Adaptive, Native.
  h = gba_host();
  // With no aspect mask the view button gets its stops from these two offers, and the first stop
  // reads "Native" instead of "4:3 (Native)".
  h.avail_widescreen = 1;
  h.avail_adaptive_view = 1;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  seen = {launcher_model_view_mode_label(model.get())};
  for (int i = 0; i < 3; ++i) {
    launcher_model_cycle_view_mode(model.get());
    seen.push_back(launcher_model_view_mode_label(model.get()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Native", "16:9 fixed", "Adaptive", "Native"}));

  // Both ratios offered, no adaptive view: 4:3, 16:9, 21:9, back to 4:3.
  h = gba_host();
  // 6 sets bits 1 and 2, for 16:9 and 21:9.
  h.aspect_mask = 6;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  seen = {launcher_model_view_mode_label(model.get())};
  for (int i = 0; i < 3; ++i) {
    launcher_model_cycle_view_mode(model.get());
    seen.push_back(launcher_model_view_mode_label(model.get()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)", "4:3 (Native)"}));

  // Host labels: the view runs through them, then adaptive view.
  static const char* const kViews[] = {"Classic", "Wide"};
  h = gba_host();
  // The host's names replace the built-in ones, and the count gives the number of stops before
  // Adaptive. "Classic" is index 0 and "Wide" index 1.
  h.aspect_labels = kViews;
  h.aspect_count = 2;
  h.avail_adaptive_view = 1;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  launcher_model_cycle_view_mode(model.get());
  EXPECT_STREQ(launcher_model_view_mode_label(model.get()), "Wide");
  launcher_model_cycle_view_mode(model.get());
  EXPECT_STREQ(launcher_model_view_mode_label(model.get()), "Adaptive");
  // The aspect button does nothing in adaptive full screen.
  model->settings.fullscreen = 1;
  launcher_model_cycle_aspect(model.get());
  // Still 1, the index of "Wide". This also shows that entering Adaptive left the chosen aspect as
  // it was.
  EXPECT_EQ(model->settings.display_aspect, 1);
  // The view button keeps working in full screen and is the way out of Adaptive, back to the first
  // host label.
  launcher_model_cycle_view_mode(model.get());
  EXPECT_STREQ(launcher_model_view_mode_label(model.get()), "Classic");
}

// Holds the preset last passed to the callback. Zero means it has not run, which the test reads
// after selecting a preset that is not offered.
int g_applied = 0;
// Changes one real setting so the effect can be seen in the model: preset 2 gives antialias 4.
void fake_quality_apply(int preset, OstrikLauncherCSettings* s) {
  g_applied = preset;
  s->antialias = preset * 2;
}
// Ignores the model and answers 3, a preset that is different from the one selected by hand in the
// test.
int fake_quality_detect(const LauncherModel*) { return 3; }

TEST_F(Options, QualityPresets) {
  OstrikLauncherCHostInfo h = gba_host();
  // Preset n is offered by bit n - 1, so 0x6 offers 2 and 3 but not 1.
  h.quality_preset_mask = 0x6;  // Medium and High
  h.cb_quality_apply = fake_quality_apply;
  h.cb_quality_detect = fake_quality_detect;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  ASSERT_TRUE(launcher_model_quality_offered(model.get()));
  // A preset that is not offered must be dropped before the callback is reached, leaving g_applied
  // at 0.
  launcher_model_quality_select(model.get(), 1);
  EXPECT_EQ(g_applied, 0) << "Low is not offered";
  launcher_model_quality_select(model.get(), 2);
  EXPECT_EQ(g_applied, 2);
  EXPECT_EQ(model->settings.quality_preset, 2);
  EXPECT_EQ(model->settings.antialias, 4);
  // Selecting a preset also records a baseline of the settings it produced. The tracker needs one
  // to notice later changes by the user.
  EXPECT_TRUE(model->quality_baseline_valid);
  launcher_model_quality_track(model.get());
  EXPECT_EQ(model->settings.quality_preset, 2) << "nothing changed yet";
  // Only settings that belong to a preset count as a change. Volume does not, so the preset stays
  // 2 although the settings now differ.
  model->settings.volume = 10;
  launcher_model_quality_track(model.get());
  EXPECT_EQ(model->settings.quality_preset, 2) << "the volume is not a preset setting";
  // Moves antialias away from the 4 that the preset had set, which the next track call must
  // notice.
  launcher_model_cycle_aa(model.get());
  launcher_model_quality_track(model.get());
  // 5 is Custom. The preset that was left is kept in quality_last_preset, here 2.
  EXPECT_EQ(model->settings.quality_preset, 5);
  EXPECT_EQ(model->settings.quality_last_preset, 2);
  // Custom stays idle.
  model->settings.antialias = 0;
  launcher_model_quality_track(model.get());
  EXPECT_EQ(model->settings.quality_preset, 5);
  // Asks the detect callback, keeps its answer in quality_detected and makes it the current
  // preset, which ends Custom.
  launcher_model_quality_redetect(model.get());
  EXPECT_EQ(model->quality_detected, 3);
  EXPECT_EQ(model->settings.quality_preset, 3);
  // Without the apply callback nothing is offered.
  h.cb_quality_apply = nullptr;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  EXPECT_FALSE(launcher_model_quality_offered(model.get()));
  launcher_model_quality_select(model.get(), 2);
  // Null settings reset the preset to 0, and selecting 2 no longer changes it.
  EXPECT_EQ(model->settings.quality_preset, 0);
}

// Every call here gets a null model. Label functions must still return text that can be shown, so
// the fallback is a fixed default for each option.
TEST(OptionsWithoutModel, LabelsHaveTheirDefaults) {
  EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
  EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
  EXPECT_STREQ(launcher_model_fmv_filter_label(nullptr), "Bicubic");
  EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
  EXPECT_STREQ(launcher_model_display_layout_label(nullptr), "Default");
  // The same 50 that switching scanlines on gives in the table.
  EXPECT_EQ(launcher_model_scanline_strength_pct(nullptr), 50);
  EXPECT_EQ(launcher_model_renderer_count(nullptr), 0);
  // The note is the exception among the texts: it is a null pointer, not an empty string, so a
  // caller has to test it before use.
  EXPECT_EQ(launcher_model_renderer_note(nullptr), nullptr);
  EXPECT_STREQ(launcher_model_renderer_id(nullptr), "");
  // These two have no result to compare. The test passes if they return without touching the
  // missing model.
  launcher_model_set_scale(nullptr, 3);
  launcher_model_cycle_view_mode(nullptr);
}

}  // namespace
