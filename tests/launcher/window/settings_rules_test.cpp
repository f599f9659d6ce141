// The Settings cards' rules without a window: offers and row sets, combo
// previews, the hotkey mask, memory-card slots, the save-name cut, the shader
// walk and the stored shader text; and the Dashboard's card arithmetic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_test_util.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/panels.h"
#include "launcher/window/settings_panels.h"

namespace fs = std::filesystem;
using namespace launcher_panels;

namespace {

// A default-constructed model with no profile set, owned by the calling test. The rules take a raw
// pointer from get(), so the unique_ptr has to outlive each call.
std::unique_ptr<LauncherModel> blank() { return std::make_unique<LauncherModel>(); }

TEST(SettingsRules, VideoCardGrowthAndTheFullRowSet) {
  auto m = blank();
  EXPECT_FALSE(video_card_grows(m.get()));
  EXPECT_FALSE(display_full_set(m.get()));
  // Offers that grow the card without asking for the full set.
  for (uint8_t LauncherModel::*flag : {&LauncherModel::avail_shader, &LauncherModel::avail_vsync,
                                       &LauncherModel::avail_integer_scale, &LauncherModel::avail_hdpack,
                                       &LauncherModel::avail_run_ahead, &LauncherModel::avail_frame_blend}) {
    // A fresh model per flag: offers left on from an earlier pass would hide a flag that has no
    // effect of its own.
    auto x = blank();
    (*x).*flag = 1;
    EXPECT_TRUE(video_card_grows(x.get()));
    EXPECT_FALSE(display_full_set(x.get()));
  }
  // This game's offer (the screen model) takes the full set.
  for (uint8_t LauncherModel::*flag : {&LauncherModel::avail_screen_kind, &LauncherModel::avail_window_size,
                                       &LauncherModel::avail_aa, &LauncherModel::avail_rewind,
                                       &LauncherModel::avail_skip_fmv, &LauncherModel::avail_perspective}) {
    auto x = blank();
    (*x).*flag = 1;
    EXPECT_TRUE(video_card_grows(x.get()));
    EXPECT_TRUE(display_full_set(x.get()));
  }
  // Not every offer is a plain flag. A single aspect bit (4 is bit 2) or a second display layout
  // is enough to grow the card as well.
  auto x = blank();
  x->aspect_mask = 4;
  EXPECT_TRUE(video_card_grows(x.get()));
  x = blank();
  x->display_layout_count = 2;
  EXPECT_TRUE(video_card_grows(x.get()));
}

TEST(SettingsRules, ComboPreviews) {
  EXPECT_STREQ(settings_choice_preview(kScaleChoices, 6, 1), "1x");
  EXPECT_STREQ(settings_choice_preview(kScaleChoices, 6, 6), "6x");
  EXPECT_STREQ(settings_choice_preview(kScaleChoices, 6, 7), "");
  EXPECT_STREQ(settings_choice_preview(kScaleChoices, 6, 8), "");
  EXPECT_STREQ(settings_choice_preview(kFullscreenChoices, 3, 1), "Borderless");
  EXPECT_STREQ(settings_choice_preview(kRunAheadChoices, 5, 4), "4 frames");
  // A stored scale of 0 or less is shown (and then stored) as 1.
  EXPECT_STREQ(settings_choice_preview(kScaleChoices, 6, std::max(0, 1)), "1x");
}

TEST(SettingsRules, HotkeyMask) {
  auto m = blank();
  // Without a profile the mask is 2047, bits 0 to 10 all set. The GBA profile narrows it to 0x3f5,
  // which drops bits 1, 3 and 10.
  EXPECT_EQ(shown_hotkey_mask(m.get()), 2047u);
  m->profile = &kSystemProfileGba;
  EXPECT_EQ(shown_hotkey_mask(m.get()), 0x3f5u);
  // Fullscreen, Pause, Fast-forward, Window bigger and smaller, Volume up and
  // down, FPS readout.
  std::vector<int> shown;
  // Eighteen bits are walked, past the eight expected, so a stray solar bit (11 to 13) or launcher
  // bit (16) would show up in the list too.
  for (int i = 0; i < 18; ++i) {
    if ((shown_hotkey_mask(m.get()) >> i) & 1u) shown.push_back(i);
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 2, 4, 5, 6, 7, 8, 9}));
  m->avail_solar = 1;
  // The solar offer adds 0x3800, bits 11, 12 and 13, on top of the profile's own mask.
  EXPECT_EQ(shown_hotkey_mask(m.get()), 0x3f5u | 0x3800u);
  m->avail_launcher_hotkey = 1;
  EXPECT_EQ(shown_hotkey_mask(m.get()) >> 16 & 1u, 1u);
}

TEST(SettingsRules, MemoryCardSlotsAndColumns) {
  auto m = blank();
  // A copy, so the slot count can be varied without touching the shared PSX profile. The model
  // keeps a pointer to it, so each write in the loop is seen by the next call.
  LauncherSystemProfile p = kSystemProfilePsx;
  m->profile = &p;
  // Only 1 and 2 are taken as stored; 0, 3 and -1 all come out as two slots.
  for (const auto& [stored, shown] : std::vector<std::pair<int, int>>{{0, 2}, {1, 1}, {2, 2}, {3, 2}, {-1, 2}}) {
    p.memcard_slots = stored;
    EXPECT_EQ(memcard_slots(m.get()), shown) << stored;
  }
  // Two cards of 300 and the spacing of 16 need exactly 616, so 615 drops to one column. At 2000
  // six would fit, but the two slots cap it; at 100 not even one card fits and the answer is still
  // 1.
  EXPECT_EQ(memcard_columns(616, 16, 300, 2), 2);
  EXPECT_EQ(memcard_columns(615, 16, 300, 2), 1);
  EXPECT_EQ(memcard_columns(2000, 16, 300, 2), 2);
  EXPECT_EQ(memcard_columns(100, 16, 300, 2), 1);
}

// Replaces a font's measure with ten units a byte, so the cut can be worked out by hand. The
// ellipsis counts as three bytes, 30 wide.
float ten_per_byte(const std::string& s) { return static_cast<float>(s.size()) * 10.0f; }

TEST(SettingsRules, SaveNameShortening) {
  const std::string name = "Velt Dudediz (USA).sav";  // 22 bytes, 220 wide
  EXPECT_EQ(shortened_save_name(name, 300, ten_per_byte), name);
  EXPECT_EQ(shortened_save_name(name, 220, ten_per_byte), name);
  // "…" is three bytes here: 7 + 3 bytes fit in 100.
  EXPECT_EQ(shortened_save_name(name, 100, ten_per_byte), "Velt Du\xE2\x80\xA6");
  // A width of zero or less means no cut at all, not an empty name.
  EXPECT_EQ(shortened_save_name(name, 0, ten_per_byte), name);
  EXPECT_EQ(shortened_save_name(name, -5, ten_per_byte), name);
  // 20 is less than the ellipsis itself (30), which is returned alone: the result can be wider
  // than the room given.
  EXPECT_EQ(shortened_save_name(name, 20, ten_per_byte), "\xE2\x80\xA6");
}

TEST(ControllerRules, TabsGyroAndGrid) {
  // Two tabs in 500 stop at 120 each although half the room is more; in 200 they shrink to 98
  // each, leaving 4.
  EXPECT_FLOAT_EQ(player_tab_width(500, 2), 120.0f);
  EXPECT_FLOAT_EQ(player_tab_width(200, 2), 98.0f);
  // The sign is flipped and the scale is 128: 0.5 x 1 x 128 = 64. Large inputs saturate at 1536 in
  // either direction.
  EXPECT_FLOAT_EQ(gyro_output(0.5f, 1.0f), -64.0f);
  EXPECT_FLOAT_EQ(gyro_output(-100.0f, 4.0f), 1536.0f);
  EXPECT_FLOAT_EQ(gyro_output(100.0f, 4.0f), -1536.0f);

  auto m = blank();
  m->profile = &kSystemProfileGba;
  // Ten buttons, short names: label 70, column 70 + 160 + 16 = 246.
  GridShape g = bind_grid_shape(m.get(), 10, 700, 1, 40);
  EXPECT_FLOAT_EQ(g.label_w, 70.0f);
  EXPECT_FLOAT_EQ(g.column_w, 246.0f);
  // 700 / 246 is 2.8, so two whole columns. At 5000 twenty would fit but the count stops at 4, and
  // at 100 it stays at 1.
  EXPECT_EQ(g.columns, 2);
  EXPECT_FALSE(g.layout);
  EXPECT_EQ(bind_grid_shape(m.get(), 10, 5000, 1, 40).columns, 4);
  EXPECT_EQ(bind_grid_shape(m.get(), 10, 100, 1, 40).columns, 1);
  EXPECT_FLOAT_EQ(bind_grid_shape(m.get(), 10, 700, 2, 100).column_w, 120 + 118 + 6 + 118 + 16.0f);
  // A layout applies only when its rows times columns is the button count.
  static const int32_t layout[6] = {5, 4, 3, 2, 1, 0};
  // A 3 x 2 layout describes six buttons, so the call with 6 uses it. The call with 10 ignores it
  // and falls back to the width rule, two columns as before.
  LauncherSystemProfile p = kSystemProfileGba;
  p.bind_grid = layout;
  p.bind_grid_columns = 3;
  p.bind_grid_rows = 2;
  m->profile = &p;
  g = bind_grid_shape(m.get(), 6, 700, 1, 40);
  EXPECT_TRUE(g.layout);
  EXPECT_EQ(g.columns, 3);
  g = bind_grid_shape(m.get(), 10, 700, 1, 40);
  EXPECT_FALSE(g.layout);
  EXPECT_EQ(g.columns, 2);
}

TEST(ControllerRules, PadCodeLabels) {
  char out[96];
  struct Case {
    int code;
    const char* text;
  } cases[] = {{5, "select"}, {1, "a"},       {3, "x"},         {101, "leftx+"},   {102, "lefty-"},
               {1003, "a + b"}, {0, "(unbound)"}, {-4, "(unbound)"}, {1000, "(unbound)"}, {10, "l1"},
               {11, "r1"},      {8, "l3"},        {9, "r3"},        {100, "leftx-"},   {111, "righttrigger+"}};
  // Button codes count from 1, so 5 is button 4, and zero or below is unbound. From 100 each axis
  // takes two codes, minus then plus: 111 is the plus side of axis 5. From 1000 a code names a
  // combination, and 1000 itself, with nothing added, is unbound.
  for (const Case& c : cases) {
    settings_pad_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.code;
  }
  // This one takes the button number counted from 0, so 4 here is code 5 above. A number with no
  // name reads "button".
  EXPECT_STREQ(settings_pad_button_label(4), "select");
  EXPECT_STREQ(settings_pad_button_label(99), "button");
}

// The presets folder beside the test program, as the launcher finds it.
class ShaderWalk : public ::testing::Test {
 protected:
  // The folder is a real one beside the test program, so it must go even when a filesystem call in
  // the body throws. The error_code form keeps a folder already gone from failing the teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(shaders_, ec);
  }
  // Resolved by the launcher's own lookup, so the files written here are the ones the walk reads.
  const fs::path shaders_ = launcher_window::asset("assets/shaders");
  app_test::TempDir elsewhere_;
};

TEST_F(ShaderWalk, LabelsFiltersAndStoredText) {
  fs::remove_all(shaders_);
  refresh_shader_presets();
  EXPECT_TRUE(g_shader_presets.empty());  // no folder
  // Five of the ten count. The extension matches in any case but must be whole, which drops ".bak"
  // and ".glslpx"; a leading "_" or "." hides a file or a whole folder.
  for (const char* f : {"SHADER.GLSL", "x.glsl.bak", "x.glslpx", "_extra.glsl", "crt/crt-royale.glslp",
                        "_common/lib.glsl", ".git/hook.glsl", "a/same.glsl", "a-same.glslp", "crt/a.glslp"}) {
    fs::create_directories((shaders_ / f).parent_path());
    app_test::write_file((shaders_ / f).string(), "x");
  }
  // A link back to the root: a walk that followed it would list presets again or not end.
  fs::create_directory_symlink(shaders_, shaders_ / "loop");
  refresh_shader_presets();
  std::vector<std::string> labels;
  for (const ShaderPresetEntry& e : g_shader_presets) labels.push_back(e.label);
  // Sorted by label, with "/", "-" and "_" turned into spaces. "a/same.glsl" and "a-same.glslp"
  // therefore share a label, and both stay in the list.
  EXPECT_EQ(labels, (std::vector<std::string>{"A Same", "A Same", "Crt A", "Crt Crt Royale", "SHADER"}));
  EXPECT_EQ(shader_label("crt/crt-royale.glslp"), "Crt Crt Royale");
  EXPECT_EQ(shader_label("my_first-one.glsl"), "My First One");

  const std::string preset = (shaders_ / "crt/a.glslp").string();
  EXPECT_TRUE(shader_path_matches(preset, preset.c_str()));
  EXPECT_FALSE(shader_path_matches(preset, ""));
  EXPECT_FALSE(shader_path_matches(preset, (shaders_ / "SHADER.GLSL").c_str()));
  // A stored text relative to the assets base matches from any current folder.
  const fs::path old = fs::current_path();
  // An unrelated folder, so the relative text below can match only through the assets base.
  fs::current_path(elsewhere_.path());
  EXPECT_TRUE(shader_path_matches(preset, "assets/shaders/crt/a.glslp"));
  EXPECT_FALSE(shader_path_matches(preset, "assets/shaders/crt/b.glslp"));
  auto m = blank();
  // For this machine the text is relative to the assets base whatever the current folder is. For
  // the GAME BOY ADVANCE it follows the current folder: the same long path from the base, but just
  // "a.glslp" from inside "crt".
  m->machine_name = "SUPER NINTENDO";
  EXPECT_EQ(shader_stored_text(m.get(), preset), "assets/shaders/crt/a.glslp");
  m->machine_name = "GAME BOY ADVANCE";
  fs::current_path(shaders_.parent_path().parent_path());
  EXPECT_EQ(shader_stored_text(m.get(), preset), "assets/shaders/crt/a.glslp");
  fs::current_path(shaders_ / "crt");
  EXPECT_EQ(shader_stored_text(m.get(), preset), "a.glslp");
  // Back out before the tree is removed, as the current folder is still inside it.
  fs::current_path(old);

  // A file where the folder should be: an empty list, no crash.
  fs::remove_all(shaders_);
  // The list still holds five entries here, so the refresh must also drop the old ones.
  app_test::write_file(shaders_.string(), "not a folder");
  refresh_shader_presets();
  EXPECT_TRUE(g_shader_presets.empty());
  fs::remove(shaders_);
}

}  // namespace
