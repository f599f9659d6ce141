// The console profiles as table invariants and the edge cases between them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "launcher/model/launcher_profiles.h"

namespace {

// Compares the launcher's console profiles with a hand-written copy of their expected values. Each
// row of kRows pairs the address of a real profile with its expected fields. The first test walks
// the rows and also checks structural rules that hold between fields. The second resolves machine
// names and then uses the rows to prove that each profile can be reached by a name, and the last
// compares profiles with one another. No test changes a table, so their order does not matter.
struct ProfileRow {
  const LauncherSystemProfile* p;
  const char* id;
  int buttons;
  const char* pad_image;
  const char* brand;
  const char* wordmark;
  // The expected side is plain int, so pad_binding and several fields below are cast to int from
  // the profile's own type before they are compared.
  int player_limit, key_slots, pad_binding;
  int save_kind, memcard_slots, pak_rule, ws_cells, disc_based, fixed_rate;
  // One bit per hotkey number: 0x7FF sets bits 0 to 10, and 0x3F5 sets bits 0, 2 and 4 to 9.
  uint32_t hotkey_mask;
  int screen_kinds, patterns;
  const char* description;
  int settings_panels;
};

// The rows are filled by position, so a new field in ProfileRow must be added at the same place in
// each row. A row that ends too early still compiles, with its last fields zero. A nullptr picture
// and an empty one are different values here.
const ProfileRow kRows[] = {
    {&kSystemProfilePsx, "psx", 24, "pad.tga", "brand_psx.tga", nullptr, 8, 2, 0, 2, 2, 0, 0, 1, 0, 0x2C391, 0, 5,
     "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)", 5},
    {&kSystemProfileSnes, "snes", 12, "pad.tga", nullptr, nullptr, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0xC7FF, 0, 4,
     "SNES ROM (.sfc .smc .fig .swc)", 3},
    {&kSystemProfileN64, "n64", 18, "pad_n64.tga", "", "wordmark_n64.tga", 4, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 3,
     "N64 ROM (.z64 .n64 .v64)", 2},
    {&kSystemProfileGenesis, "genesis", 12, "pad_genesis.tga", "brand_genesis.tga", nullptr, 4, 1, 1, 1, 1, 0, 1, 0,
     0, 0, 0, 4, "Sega Genesis ROM (.bin/.md/.gen/.smd)", 2},
    {&kSystemProfileGba, "gba", 10, "pad_gba.tga", nullptr, nullptr, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0x3F5, 5, 3,
     "Game Boy Dudediz ROM (.gba)", 5},
    {&kSystemProfileNes, "nes", 8, "pad_nes.tga", "brand_nes.tga", nullptr, 4, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1,
     "NES ROM (.nes)", 3},
    {&kSystemProfileGbc, "gbc", 8, "pad_gbc.tga", "brand_gbc.tga", nullptr, 1, 2, 0, 1, 1, 0, 0, 0, 0, 0, 7, 3,
     "Game Boy Color ROM (.gbc/.gb)", 2},
    {&kSystemProfileGb, "gb", 8, "pad_gb.tga", "brand_gb.tga", nullptr, 1, 2, 0, 1, 1, 0, 0, 0, 0, 0, 7, 3,
     "Game Boy ROM (.gb/.gbc)", 2},
    {&kSystemProfileNds, "nds", 12, "pad_nds.tga", "brand_nds.tga", nullptr, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2,
     "Nintendo DS ROM (.nds .srl)", 3},
    {&kSystemProfile_smsgg, "smsgg", 12, "pad.tga", nullptr, nullptr, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0x7FF, 0, 0, nullptr,
     3},
    {&kSystemProfile_vb, "vb", 12, "pad.tga", nullptr, nullptr, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0x7FF, 0, 0, nullptr, 3},
};

// Null equals only null, and strcmp is not reached with a null pointer. The empty brand of the N64
// row therefore does not match a profile whose brand is nullptr.
bool same_text(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// The list must be non-null and end in nullptr, because the terminator is the one thing that stops
// the loop. It is not counted: {"game", nullptr} gives 1.
int list_length(const char* const* list) {
  int n = 0;
  while (list[n] != nullptr) ++n;
  return n;
}

TEST(Profiles, EveryTableHoldsItsInvariants) {
  for (const ProfileRow& row : kRows) {
    SCOPED_TRACE(row.id);
    const LauncherSystemProfile& p = *row.p;
    EXPECT_STREQ(p.id, row.id);
    // A wrong count ends the whole test, later rows included, before the loop reads entries by
    // that count.
    ASSERT_EQ(p.button_count, row.buttons);
    for (int i = 0; i < p.button_count; ++i) {
      // Index and position must agree, so that a button number can be used directly as an array
      // index.
      EXPECT_EQ(p.buttons[i].index, i);
      EXPECT_NE(p.buttons[i].name, nullptr);
    }
    EXPECT_TRUE(same_text(p.pad_image, row.pad_image));
    EXPECT_TRUE(same_text(p.brand_image, row.brand));
    EXPECT_TRUE(same_text(p.wordmark_image, row.wordmark));
    EXPECT_EQ(p.player_limit, row.player_limit);
    EXPECT_EQ(p.key_slots, row.key_slots);
    EXPECT_EQ(static_cast<int>(p.pad_binding), row.pad_binding);
    EXPECT_EQ(p.save_kind, row.save_kind);
    EXPECT_EQ(p.memcard_slots, row.memcard_slots);
    EXPECT_EQ(static_cast<int>(p.pak_rule), row.pak_rule);
    EXPECT_EQ(static_cast<int>(p.ws_cells_offered), row.ws_cells);
    EXPECT_EQ(static_cast<int>(p.disc_based), row.disc_based);
    EXPECT_EQ(static_cast<int>(p.fixed_sample_rate), row.fixed_rate);
    EXPECT_EQ(p.hotkey_mask, row.hotkey_mask);
    EXPECT_EQ(p.inspect_memcard, nullptr);
    EXPECT_EQ(p.check_disc, nullptr);
    EXPECT_EQ(p.screen_kind_count, row.screen_kinds);
    // Checks both directions: a list with a zero count fails, and so does a count without a list.
    EXPECT_EQ(p.screen_kinds == nullptr, row.screen_kinds == 0);
    for (int i = 0; i < p.screen_kind_count; ++i) EXPECT_NE(p.screen_kinds[i], nullptr);
    EXPECT_EQ(p.rom_pattern_count, row.patterns);
    EXPECT_EQ(p.rom_patterns == nullptr, row.patterns == 0);
    for (int i = 0; i < p.rom_pattern_count; ++i) EXPECT_EQ(p.rom_patterns[i][0], '*');
    EXPECT_TRUE(same_text(p.rom_pattern_description, row.description));
    // The panel lists carry no count in the profile, so their length comes from the null
    // terminator.
    EXPECT_EQ(list_length(p.panels_settings), row.settings_panels);
    EXPECT_GE(list_length(p.panels_dashboard), 2);
    EXPECT_STREQ(p.panels_dashboard[0], "game");
    EXPECT_EQ(list_length(p.panels_controller), 1);
    EXPECT_STREQ(p.panels_controller[0], "controller_config");
    // A profile without hotkeys lists no hotkeys panel.
    bool hotkeys_panel = false;
    // The |= keeps an earlier hit when later panels do not match.
    for (int i = 0; p.panels_settings[i] != nullptr; ++i) hotkeys_panel |= std::strcmp(p.panels_settings[i], "hotkeys") == 0;
    EXPECT_EQ(hotkeys_panel, p.hotkey_mask != 0);
    EXPECT_EQ(p.pad_mode_list == nullptr, p.pad_mode_count == 0);
    if (p.bind_grid != nullptr) {
      std::set<int> seen;
      // The set drops repeats. The N64 grid has 3 x 6 = 18 cells for 18 buttons, so one repeated
      // cell leaves at most 17 values and fails the size check.
      for (int i = 0; i < p.bind_grid_columns * p.bind_grid_rows; ++i) seen.insert(p.bind_grid[i]);
      EXPECT_EQ(static_cast<int>(seen.size()), p.button_count) << "the grid holds every button once";
      // A std::set is sorted, so rbegin is the highest button number in the grid. For 18 buttons
      // it must be 17.
      EXPECT_EQ(*seen.rbegin(), p.button_count - 1);
    }
  }
}

TEST(Profiles, MachineNamesReachEveryProfile) {
  // Several names may lead to one profile, and case does not matter. A longer or cut name must not
  // match by its beginning: "GAME BOY ADVANCE SP" and "GAME BO" both give nullptr, as do the empty
  // and the null name.
  const struct {
    const char* name;
    const LauncherSystemProfile* profile;
  } kNames[] = {
      {"PLAYSTATION", &kSystemProfilePsx},
      {"SUPER NINTENDO", &kSystemProfileSnes},
      {"NINTENDO 64", &kSystemProfileN64},
      {"SEGA GENESIS", &kSystemProfileGenesis},
      {"Genesis", &kSystemProfileGenesis},
      {"game boy advance", &kSystemProfileGba},
      {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
      {"Nintendo", &kSystemProfileNes},
      {"FAMICOM", &kSystemProfileNes},
      {"famicom disk system", &kSystemProfileNes},
      {"GAME BOY COLOR", &kSystemProfileGbc},
      {"GAME BOY", &kSystemProfileGb},
      {"NINTENDO DS", &kSystemProfileNds},
      {"MASTER SYSTEM", &kSystemProfile_smsgg},
      {"VIRTUAL BOY", &kSystemProfile_vb},
      {"GAME BOY ADVANCE SP", nullptr},
      {"GAME BO", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  std::set<const LauncherSystemProfile*> reached;
  for (const auto& n : kNames) {
    SCOPED_TRACE(n.name != nullptr ? n.name : "(null)");
    EXPECT_EQ(launcher_profile_for_machine(n.name), n.profile);
    if (n.profile != nullptr) reached.insert(n.profile);
  }
  // Ties the two tables together: a profile added to kRows without a machine name above fails
  // here. Aliases count once, because the set holds profile addresses.
  for (const ProfileRow& row : kRows) EXPECT_TRUE(reached.count(row.p) == 1) << row.id;
}

TEST(Profiles, ConsolesThatShareTablesShareThem) {
  // Master System / Game Gear and Virtual Boy: the Super Nintendo buttons
  // and the plain picture, hotkeys 0 to 10, no save panel, no patterns.
  for (const LauncherSystemProfile* p : {&kSystemProfile_smsgg, &kSystemProfile_vb}) {
    // Compares addresses, not contents, so a separate copy of the table with equal entries would
    // fail.
    EXPECT_EQ(p->buttons, kSystemProfileSnes.buttons);
    EXPECT_STREQ(p->pad_image, "pad.tga");
    EXPECT_EQ(p->hotkey_mask, 0x7FFu);
    EXPECT_EQ(p->save_kind, 0);
    EXPECT_EQ(p->rom_pattern_count, 0);
  }
  // Game Boy Color and Game Boy differ only in id, pictures and description.
  EXPECT_EQ(kSystemProfileGbc.buttons, kSystemProfileGb.buttons);
  EXPECT_EQ(kSystemProfileGbc.screen_kinds, kSystemProfileGb.screen_kinds);
  EXPECT_EQ(kSystemProfileGbc.rom_patterns, kSystemProfileGb.rom_patterns);
  EXPECT_EQ(kSystemProfileGbc.panels_settings, kSystemProfileGb.panels_settings);
  EXPECT_STRNE(kSystemProfileGbc.rom_pattern_description, kSystemProfileGb.rom_pattern_description);
  // The Nintendo 64 shows its word mark and no brand picture.
  EXPECT_STREQ(kSystemProfileN64.brand_image, "");
  EXPECT_STREQ(kSystemProfileN64.wordmark_image, "wordmark_n64.tga");
  // Genesis modes: 3-Button with 8 buttons, 6-Button with 12.
  ASSERT_EQ(kSystemProfileGenesis.pad_mode_count, 2);
  EXPECT_EQ(kSystemProfileGenesis.pad_mode_list[0].value, 0);
  EXPECT_EQ(kSystemProfileGenesis.pad_mode_list[0].button_count, 8);
  EXPECT_STREQ(kSystemProfileGenesis.pad_mode_list[0].label, "3-Button");
  EXPECT_EQ(kSystemProfileGenesis.pad_mode_list[1].button_count, 12);
  // Only the Game Boy family names its own screen kinds.
  EXPECT_STREQ(kSystemProfileGba.screen_kinds[4], "Classic");
  EXPECT_STREQ(kSystemProfileGb.screen_kinds[6], "Super Game Boy (No Border)");
  EXPECT_STREQ(kScreenKindNames[3], "Trinitron");
  EXPECT_EQ(kSystemProfileNes.renderer_names, kNesRendererLabels);
  EXPECT_STREQ(kNesRendererLabels[0], "Accelerated");
  EXPECT_EQ(kSystemProfileSnes.renderer_names, nullptr);
  // The N64 grid: d-pad first, then A, B, Z, Start, the stick, C, L, R.
  const int32_t n64[] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};
  // Compares all 18 cells at once, row by row with three columns, so the first grid row is 4, 5,
  // 6. Both the order and the element type must match the local array.
  EXPECT_EQ(std::memcmp(kSystemProfileN64.bind_grid, n64, sizeof n64), 0);
  EXPECT_EQ(kSystemProfileN64.bind_grid_columns, 3);
  EXPECT_EQ(kSystemProfileN64.bind_grid_rows, 6);
  // Index 23 is the last of the 24 PlayStation buttons, so this pins the end of the table.
  EXPECT_STREQ(kSystemProfilePsx.buttons[23].name, "R-Stick Right");
  EXPECT_STREQ(kSystemProfileGba.buttons[9].name, "Select");
}

}  // namespace
