// The standard item set built from masks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/runtime_ui.h"
#include "host/runtime_ui_standard.h"
#include "host/runtime_ui_state.h"

namespace {

using Strings = std::vector<std::string>;

// Copies the keys in menu order into strings, so that EXPECT_EQ compares the text and the order,
// not pointers.
Strings keys(const OstrikRuntimeUi* ui) {
  Strings out;
  for (size_t i = 0; i < ui->config.item_count; ++i) out.push_back(ui->config.items[i].key);
  return out;
}

// A section is listed once, at its first appearance among the items.
Strings sections(const OstrikRuntimeUi* ui) {
  Strings out;
  for (size_t i = 0; i < ui->section_count; ++i) out.push_back(ui->sections[i]);
  return out;
}

// The result points into the menu's own item array, so it must not be used after the menu is
// destroyed. Null means the menu has no such item, which the table test uses to skip checks that
// do not apply.
const OstrikRuntimeUiItem* find(const OstrikRuntimeUi* ui, const char* key) {
  for (size_t i = 0; i < ui->config.item_count; ++i)
    if (std::string(ui->config.items[i].key) == key) return &ui->config.items[i];
  return nullptr;
}

Strings choice_labels(const OstrikRuntimeUiItem* it) {
  Strings out;
  for (size_t i = 0; i < it->choice_count; ++i) out.push_back(it->choices[i]);
  return out;
}

int actions_run = 0;
// The running count is shared by the whole test program, so a test that checks it sets it to 0
// first.
int count_action(void*, const OstrikRuntimeUiItem*) { return ++actions_run; }

// Each row builds a menu from one mask and lists the keys and sections it must have. Items come
// out grouped by section and not by bit number: in the full mask the state slot, bit 21, stands
// between resume and save, bits 12 and 13. Extras follow the standard items, and one that names an
// existing section joins it, so "game.two" adds no second Display.
TEST(RuntimeUiStandard, MasksAsOneTable) {
  OstrikRuntimeUiItem extras[2]{};
  extras[0].key = "game.one";
  extras[0].section = "Game";
  extras[1].key = "game.two";
  extras[1].section = "Display";
  struct Case {
    const char* name;
    // Bits choose the items: 0x200082 is bits 1, 7 and 21, for window scale, resolution scale and
    // state slot. Bit 19, 0x80000, brings two items at once.
    uint64_t mask;
    uint32_t view_modes;
    // Zero in these fields asks for the default upper limit, checked below as 8, 8 and 10.
    int32_t max_window, max_res, slots;
    size_t extra;
    Strings keys;
    Strings sections;
  } cases[] = {
      {"mask 0, two extras", 0, 0, 0, 0, 0, 2, {"game.one", "game.two"}, {"Game", "Display"}},
      {"menu dim places two", 0x80000, 0, 0, 0, 0, 0, {"display.menu_dim", "display.menu_opacity"}, {"Display"}},
      {"view mode native only", 0x4, 0, 0, 0, 0, 0, {"display.view_mode"}, {"Display"}},
      {"view mode adaptive", 0x4, 4, 0, 0, 0, 0, {"display.view_mode"}, {"Display"}},
      {"ranges default", 0x200082, 0, 0, 0, 0, 0,
       {"display.window_scale", "graphics.resolution_scale", "system.state_slot"}, {"Display", "Graphics", "System"}},
      {"ranges given", 0x200082, 0, 3, 4, 9, 0,
       {"display.window_scale", "graphics.resolution_scale", "system.state_slot"}, {"Display", "Graphics", "System"}},
      {"run driver's mask", 0x7C23, 0, 0, 0, 0, 0,
       {"display.fullscreen", "display.window_scale", "graphics.linear_filter", "audio.enabled", "audio.volume",
        "system.resume", "system.save_state", "system.load_state"},
       {"Display", "Graphics", "Audio", "System"}},
      {"full mask and extras", ~0ull, 6, 0, 0, 0, 2,
       {"display.fullscreen", "display.window_scale", "display.view_mode", "display.widescreen_hud",
        "display.menu_dim", "display.menu_opacity", "graphics.integer_scale", "graphics.linear_filter",
        "graphics.texture_filter", "graphics.fmv_filter", "graphics.resolution_scale", "graphics.color_correction",
        "graphics.lcd_ghosting", "audio.enabled", "audio.volume", "system.resume", "system.state_slot",
        "system.save_state", "system.load_state", "system.pause_in_menu", "system.reset",
        "system.return_to_launcher", "system.quit", "game.one", "game.two"},
       {"Display", "Graphics", "Audio", "System", "Game"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OstrikRuntimeUiStandardConfig sc{};
    sc.standard_items = c.mask;
    sc.view_modes = c.view_modes;
    sc.max_window_scale = c.max_window;
    sc.max_resolution_scale = c.max_res;
    sc.state_slot_count = c.slots;
    // Rows without extras pass a null pointer together with a count of 0.
    sc.extra_items = c.extra ? extras : nullptr;
    sc.extra_item_count = c.extra;
    OstrikRuntimeUi* ui = ostrik_runtime_ui_create_standard(&sc);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(keys(ui), c.keys);
    EXPECT_EQ(sections(ui), c.sections);
    if (const OstrikRuntimeUiItem* vm = find(ui, "display.view_mode")) {
      const bool adaptive = c.view_modes & 4;
      // Bit 4 adds "Adaptive" and, in the row with 6, bit 2 puts "16:9 fixed" before it. Native is
      // in the list in each case.
      EXPECT_EQ(choice_labels(vm), adaptive ? (c.view_modes & 2 ? Strings{"Native", "16:9 fixed", "Adaptive"}
                                                                : Strings{"Native", "Adaptive"})
                                            : Strings{"Native"});
      // The stored value is not the position in the list: Adaptive keeps the value 2 even when it
      // is the second of just two choices.
      EXPECT_EQ(vm->choice_values[vm->choice_count - 1], adaptive ? 2 : 0);
    }
    if (const OstrikRuntimeUiItem* ws = find(ui, "display.window_scale")) {
      EXPECT_EQ(ws->min, 1);
      EXPECT_EQ(ws->max, c.max_window ? c.max_window : 8);
    }
    if (const OstrikRuntimeUiItem* rs = find(ui, "graphics.resolution_scale"))
      EXPECT_EQ(rs->max, c.max_res ? c.max_res : 8);
    if (const OstrikRuntimeUiItem* ss = find(ui, "system.state_slot")) {
      EXPECT_EQ(ss->min, 1);
      EXPECT_EQ(ss->max, c.slots ? c.slots : 10);
    }
    ostrik_runtime_ui_destroy(ui);
  }
}

// Looks closely at single items of the full menu. All standard bits are set, so each key looked up
// here exists and find() can be used without a null check.
TEST(RuntimeUiStandard, ItemRecords) {
  OstrikRuntimeUiStandardConfig sc{};
  sc.standard_items = ~0ull;
  OstrikRuntimeUi* ui = ostrik_runtime_ui_create_standard(&sc);
  ASSERT_NE(ui, nullptr);
  const OstrikRuntimeUiItem* fs = find(ui, "display.fullscreen");
  EXPECT_EQ(fs->kind, OSTRIK_RUNTIME_UI_KIND_CHOICE);
  // Compares addresses, not text: the item must point at the shared array itself. The texture
  // filter check below does the same.
  EXPECT_EQ(fs->choices, kFullscreenChoices);
  EXPECT_EQ(fs->choice_count, 3u);
  EXPECT_EQ(find(ui, "graphics.texture_filter")->choices, kTextureFilterChoices);
  EXPECT_EQ(find(ui, "graphics.fmv_filter")->choice_count, 4u);
  const OstrikRuntimeUiItem* vol = find(ui, "audio.volume");
  EXPECT_EQ(vol->kind, OSTRIK_RUNTIME_UI_KIND_INT);
  EXPECT_EQ(vol->max, 100);
  EXPECT_EQ(vol->step, 5);
  EXPECT_STREQ(vol->label, "Volume");
  EXPECT_STREQ(vol->help, "Set the in-game mixer volume.");
  EXPECT_EQ(find(ui, "display.menu_dim")->step, 10);
  const OstrikRuntimeUiItem* quit = find(ui, "system.quit");
  EXPECT_EQ(quit->kind, OSTRIK_RUNTIME_UI_KIND_ACTION);
  // An action has no value to adjust, so its range stays zero.
  EXPECT_EQ(quit->max, 0);
  EXPECT_STREQ(korvane::runtime_ui::item_confirm_text(ui, quit), kQuitConfirmText);
  EXPECT_STREQ(korvane::runtime_ui::item_confirm_text(ui, find(ui, "system.return_to_launcher")),
               "Press again for the launcher");
  // Null stands for no confirmation, so reset runs on a single press, unlike quit and the return
  // to the launcher.
  EXPECT_EQ(korvane::runtime_ui::item_confirm_text(ui, find(ui, "system.reset")), nullptr);
  EXPECT_EQ(ui->view_mode_labels != nullptr, true);
  ostrik_runtime_ui_destroy(ui);
}

TEST(RuntimeUiStandard, QuitTakesTwoPresses) {
  OstrikRuntimeUiStandardConfig sc{};
  // Bit 18 alone selects quit, so it is the first and single item and no movement is needed to
  // reach it.
  sc.standard_items = 0x40000;
  sc.base.action = count_action;
  actions_run = 0;
  OstrikRuntimeUi* ui = ostrik_runtime_ui_create_standard(&sc);
  // MENU opens the menu and the first CONFIRM enters the System section. The second one presses
  // quit, which just shows the question, and the third runs the action.
  ostrik_runtime_ui_handle_input(ui, OSTRIK_RUNTIME_UI_INPUT_MENU, 1, 0);
  ostrik_runtime_ui_handle_input(ui, OSTRIK_RUNTIME_UI_INPUT_CONFIRM, 1, 0);
  ostrik_runtime_ui_handle_input(ui, OSTRIK_RUNTIME_UI_INPUT_CONFIRM, 1, 0);
  EXPECT_STREQ(ui->status, "Press again to quit");
  // Checked between the two presses, as the final count alone would not show which press ran the
  // action.
  EXPECT_EQ(actions_run, 0);
  ostrik_runtime_ui_handle_input(ui, OSTRIK_RUNTIME_UI_INPUT_CONFIRM, 1, 0);
  EXPECT_EQ(actions_run, 1);
  ostrik_runtime_ui_destroy(ui);
}

// A menu without items is not created at all, so callers must be ready for null; there is nothing
// to destroy here.
TEST(RuntimeUiStandard, NothingSelectedGivesNoMenu) {
  OstrikRuntimeUiStandardConfig sc{};
  EXPECT_EQ(ostrik_runtime_ui_create_standard(&sc), nullptr);
  // Sets bits 22 to 63, just above the highest bit that has an item, 21.
  sc.standard_items = 0xFFFFFFFFFFC00000ull;  // bits without items
  sc.extra_item_count = 3;                    // a count without items adds nothing
  EXPECT_EQ(ostrik_runtime_ui_create_standard(&sc), nullptr);
}

}  // namespace
