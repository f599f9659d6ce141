// The eleven console profiles and the machine names that choose them.
#include "launcher/model/launcher_profiles.h"

#include <cstddef>

namespace {

// Each row pairs a label with a number that equals its position in the table, and the other pad
// tables follow the same rule. The bind orders and pad mode sizes further down lean on it, so a
// row inserted in the middle would shift the meaning of those numbers as well. The array length is
// left to the compiler, and profiles read it through count_of.
const LauncherPadButton kPsxPadButtons[] = {
    {"Up", 0},         {"Down", 1},         {"Left", 2},          {"Right", 3},         {"Triangle", 4},
    {"Circle", 5},     {"Cross", 6},        {"Square", 7},        {"L1", 8},            {"L2", 9},
    {"R1", 10},        {"R2", 11},          {"L3", 12},           {"R3", 13},           {"Start", 14},
    {"Select", 15},    {"L-Stick Up", 16},  {"L-Stick Down", 17}, {"L-Stick Left", 18}, {"L-Stick Right", 19},
    {"R-Stick Up", 20}, {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23},
};
const LauncherPadButton kSnesPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
// Unlike the other pads, the face buttons come first here, so A is 0 and D-Pad Up is 4.
// kN64GamepadBindOrder puts the directions back in front for its grid.
const LauncherPadButton kN64PadButtons[] = {
    {"A", 0},        {"B", 1},           {"Z", 2},           {"Start", 3},       {"D-Pad Up", 4},
    {"D-Pad Down", 5}, {"D-Pad Left", 6}, {"D-Pad Right", 7}, {"L", 8},           {"R", 9},
    {"C-Up", 10},    {"C-Down", 11},     {"C-Left", 12},     {"C-Right", 13},    {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};
// The six-button extras X, Y, Z and Mode sit at the tail so that the three-button pad is simply
// the first eight rows, Up to Start. Moving one of them forward would break the 8 in
// kGenesisPadModes.
const LauncherPadButton kGenesisPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5},
    {"C", 6},  {"Start", 7}, {"X", 8},   {"Y", 9},     {"Z", 10}, {"Mode", 11},
};
const LauncherPadButton kGbaPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
    {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9},
};
const LauncherPadButton kNesPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};
const LauncherPadButton kGbPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};
const LauncherPadButton kNdsPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};

const char* const kGbaScreenKindNames[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
// Shared by the gb and gbc profiles, so a change to the names or their order reaches both. The
// entry count follows through count_of.
const char* const kGbScreenKindNames[] = {"DMG",
                                          "Game Boy Pocket",
                                          "Game Boy Light",
                                          "Black & White",
                                          "Amber (Phosphor)",
                                          "Super Game Boy",
                                          "Super Game Boy (No Border)"};

// Panel lists carry no count in the profile. They end in nullptr, and a reader has to stop there,
// so a list without the terminator would be read past its end.
const char* const kPanelsDashboardCommon[] = {"game", "controller", nullptr};
const char* const kPanelsDashboardPsx[] = {"game", "controller", "save", nullptr};
const char* const kPanelsDashboardN64[] = {"game", "controller", "tpak", nullptr};
const char* const kPanelsDashboardNds[] = {"game", "controller", "identity", nullptr};
const char* const kPanelsSettingsPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kPanelsSettingsSnes[] = {"video", "audio", "hotkeys", nullptr};
const char* const kPanelsSettingsN64[] = {"video", "audio", nullptr};
const char* const kPanelsSettingsGenesis[] = {"video", "audio", nullptr};
// Where a settings list has "hotkeys", the profiles using it have a non-zero hotkey mask, and
// where it is absent the mask is 0. Change the two together: gba has the panel and 0x3F5, n64 has
// neither.
const char* const kPanelsSettingsGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kPanelsSettingsNes[] = {"video", "audio", "system", nullptr};
const char* const kPanelsSettingsGb[] = {"video", "audio", nullptr};
const char* const kPanelsSettingsNds[] = {"video", "audio", "input", nullptr};
// Used by both smsgg and vb. It holds the same panels as the SNES list but is a separate array, so
// SNES can change without altering those two.
const char* const kPanelsSettingsStub[] = {"video", "audio", "hotkeys", nullptr};
// All eleven profiles point at this one list, so a panel added here appears in every profile.
const char* const kPanelsControllerCommon[] = {"controller_config", nullptr};

// Patterns overlap between consoles: "*.bin" is also in the Genesis and GBA lists. An extension
// alone therefore cannot tell which profile a file belongs to. These lists have no nullptr at the
// end and are passed with a count instead.
const char* const kPsxDiscPatterns[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
const char* const kSnesRomPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char* const kN64RomPatterns[] = {"*.z64", "*.n64", "*.v64"};
const char* const kGenesisRomPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char* const kGbaRomPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char* const kNesRomPatterns[] = {"*.nes"};
const char* const kGbRomPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char* const kNdsRomPatterns[] = {"*.nds", "*.srl"};

// Taking the array by reference keeps its length in the type, so passing a plain pointer fails to
// compile instead of giving a wrong count. It counts every element, so on a panel list it would
// include the closing nullptr.
template <typename T, size_t N>
constexpr int32_t count_of(const T (&)[N]) {
  return static_cast<int32_t>(N);
}

}  // namespace

extern "C" {

// A namespace-scope const has internal linkage in C++ unless it was declared extern earlier, and
// the braces of extern "C" do not change that. Other source files can link to these constants only
// if the included header declares them extern. The last number in each row matches a run of
// kGenesisPadButtons: 8 ends at Start, 12 takes in Mode.
const LauncherPadMode kGenesisPadModes[2] = {{0, "3-Button", 8}, {1, "6-Button", 12}};
// The grid follows the pad table unchanged. The profile passes no length, only the shape 3 by 4,
// whose product must stay equal to these 12 entries.
const int32_t kSnesGamepadBindOrder[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Entries are button numbers from kN64PadButtons, regrouped: 4 to 7 are the D-Pad, 0 to 3 are A,
// B, Z and Start, then come the stick, the C buttons, and L and R. Each of the 18 numbers appears
// once, and the 3 by 6 shape in the profile must cover them all.
const int32_t kN64GamepadBindOrder[18] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};
const char* const kScreenKindNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};
// The profile has no count for renderer names, so code that reads them must already know there are
// two.
const char* const kNesRendererLabels[2] = {"Accelerated", "Software"};

// Field order: id, buttons, count, pad / analog / digital pictures, player
// limit, key slots, pad modes, pad binding, bind grid and its shape, pak rule,
// save kind, card slots, card inspector, widescreen cells, disc based, disc
// check, hotkey mask, the three panel lists, screen kinds, picker patterns
// and description, renderer names, fixed sample rate, brand and word marks.
const LauncherSystemProfile kSystemProfilePsx = {
    "psx", kPsxPadButtons, count_of(kPsxPadButtons), "pad.tga", "pad_analog.tga", "pad_digital.tga", 8, 2,
    nullptr, 0, 0, nullptr, 0, 0, 0, 2, 2, nullptr, 0, 1, nullptr, 0x2C391u, kPanelsDashboardPsx,
    kPanelsSettingsPsx, kPanelsControllerCommon, nullptr, 0, kPsxDiscPatterns, count_of(kPsxDiscPatterns),
    "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)", nullptr, 0, "brand_psx.tga", nullptr};

// Values are matched to fields purely by position. A literal 0 converts to a null pointer as well
// as to a number, so a dropped or swapped value can still compile while shifting later fields.
// Here 1, kSnesGamepadBindOrder, 3, 4 turn pad binding on and give its grid and shape.
const LauncherSystemProfile kSystemProfileSnes = {
    "snes", kSnesPadButtons, count_of(kSnesPadButtons), "pad.tga", nullptr, nullptr, 2, 1, nullptr, 0, 1,
    kSnesGamepadBindOrder, 3, 4, 0, 1, 1, nullptr, 0, 0, nullptr, 0xC7FFu, kPanelsDashboardCommon,
    kPanelsSettingsSnes, kPanelsControllerCommon, nullptr, 0, kSnesRomPatterns, count_of(kSnesRomPatterns),
    "SNES ROM (.sfc .smc .fig .swc)", nullptr, 0, nullptr, nullptr};

// The 1 straight after the grid shape 3, 6 is the pak rule, which no other profile sets.
const LauncherSystemProfile kSystemProfileN64 = {
    "n64", kN64PadButtons, count_of(kN64PadButtons), "pad_n64.tga", nullptr, nullptr, 4, 1, nullptr, 0, 1,
    kN64GamepadBindOrder, 3, 6, 1, 1, 1, nullptr, 0, 0, nullptr, 0, kPanelsDashboardN64, kPanelsSettingsN64,
    kPanelsControllerCommon, nullptr, 0, kN64RomPatterns, count_of(kN64RomPatterns), "N64 ROM (.z64 .n64 .v64)",
    nullptr, 0, "", "wordmark_n64.tga"};

// The only profile with pad modes; the 2 after kGenesisPadModes must match that array's length.
// Pad binding is on, yet the grid is null with a 0 by 0 shape, so a reader must not take the
// binding flag as proof that a grid exists. The lone 1 after the null card inspector is the
// widescreen entry.
const LauncherSystemProfile kSystemProfileGenesis = {
    "genesis", kGenesisPadButtons, count_of(kGenesisPadButtons), "pad_genesis.tga", nullptr, nullptr, 4, 1,
    kGenesisPadModes, 2, 1, nullptr, 0, 0, 0, 1, 1, nullptr, 1, 0, nullptr, 0, kPanelsDashboardCommon,
    kPanelsSettingsGenesis, kPanelsControllerCommon, nullptr, 0, kGenesisRomPatterns,
    count_of(kGenesisRomPatterns), "Sega Genesis ROM (.bin/.md/.gen/.smd)", nullptr, 0, "brand_genesis.tga",
    nullptr};

const LauncherSystemProfile kSystemProfileGba = {
    "gba", kGbaPadButtons, count_of(kGbaPadButtons), "pad_gba.tga", nullptr, nullptr, 1, 0, nullptr, 0, 0,
    nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0x3F5u, kPanelsDashboardCommon, kPanelsSettingsGba,
    kPanelsControllerCommon, kGbaScreenKindNames, count_of(kGbaScreenKindNames), kGbaRomPatterns,
    count_of(kGbaRomPatterns), "Game Boy Dudediz ROM (.gba)", nullptr, 0, nullptr, nullptr};

const LauncherSystemProfile kSystemProfileNes = {
    "nes", kNesPadButtons, count_of(kNesPadButtons), "pad_nes.tga", nullptr, nullptr, 4, 0, nullptr, 0, 0,
    nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0, kPanelsDashboardCommon, kPanelsSettingsNes,
    kPanelsControllerCommon, nullptr, 0, kNesRomPatterns, count_of(kNesRomPatterns), "NES ROM (.nes)",
    kNesRendererLabels, 1, "brand_nes.tga", nullptr};

// Differs from the gb profile only in id, pad picture, picker description and brand mark. Buttons,
// panels, screen kinds and file patterns are shared, so both pickers accept the same extensions.
const LauncherSystemProfile kSystemProfileGbc = {
    "gbc", kGbPadButtons, count_of(kGbPadButtons), "pad_gbc.tga", nullptr, nullptr, 1, 2, nullptr, 0, 0,
    nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0, kPanelsDashboardCommon, kPanelsSettingsGb,
    kPanelsControllerCommon, kGbScreenKindNames, count_of(kGbScreenKindNames), kGbRomPatterns,
    count_of(kGbRomPatterns), "Game Boy Color ROM (.gbc/.gb)", nullptr, 0, "brand_gbc.tga", nullptr};

const LauncherSystemProfile kSystemProfileGb = {
    "gb", kGbPadButtons, count_of(kGbPadButtons), "pad_gb.tga", nullptr, nullptr, 1, 2, nullptr, 0, 0,
    nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0, kPanelsDashboardCommon, kPanelsSettingsGb,
    kPanelsControllerCommon, kGbScreenKindNames, count_of(kGbScreenKindNames), kGbRomPatterns,
    count_of(kGbRomPatterns), "Game Boy ROM (.gb/.gbc)", nullptr, 0, "brand_gb.tga", nullptr};

// Save kind and card slots are both 0, and the 1 after the null renderer names sets the fixed
// sample rate entry, as in the nes profile.
const LauncherSystemProfile kSystemProfileNds = {
    "nds", kNdsPadButtons, count_of(kNdsPadButtons), "pad_nds.tga", nullptr, nullptr, 1, 0, nullptr, 0, 0,
    nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, kPanelsDashboardNds, kPanelsSettingsNds,
    kPanelsControllerCommon, nullptr, 0, kNdsRomPatterns, count_of(kNdsRomPatterns), "Nintendo DS ROM (.nds .srl)",
    nullptr, 1, "brand_nds.tga", nullptr};

// Borrows the SNES pad table and the generic pad picture. File patterns, their description and
// both marks are null, with a pattern count of 0, so code using a profile has to cope with a
// console that offers no picker filter.
const LauncherSystemProfile kSystemProfile_smsgg = {
    "smsgg", kSnesPadButtons, count_of(kSnesPadButtons), "pad.tga", nullptr, nullptr, 2, 0, nullptr, 0, 0,
    nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0x7FFu, kPanelsDashboardCommon, kPanelsSettingsStub,
    kPanelsControllerCommon, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr};

const LauncherSystemProfile kSystemProfile_vb = {
    "vb", kSnesPadButtons, count_of(kSnesPadButtons), "pad.tga", nullptr, nullptr, 2, 0, nullptr, 0, 0,
    nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0x7FFu, kPanelsDashboardCommon, kPanelsSettingsStub,
    kPanelsControllerCommon, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr};

}  // extern "C"

namespace {

// Holds a pointer to the profile, not a copy, so several names can lead to the same object.
struct MachineName {
  const char* name;
  const LauncherSystemProfile* profile;
};

// Aliases are separate rows: four names reach the NES profile and two reach Genesis. Names are
// compared whole, so "NINTENDO" does not catch "NINTENDO 64", and row order does not matter while
// the names stay distinct.
const MachineName kMachineNames[] = {
    {"PLAYSTATION", &kSystemProfilePsx},
    {"SUPER NINTENDO", &kSystemProfileSnes},
    {"NINTENDO 64", &kSystemProfileN64},
    {"SEGA GENESIS", &kSystemProfileGenesis},
    {"GENESIS", &kSystemProfileGenesis},
    {"GAME BOY ADVANCE", &kSystemProfileGba},
    {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
    {"NINTENDO", &kSystemProfileNes},
    {"FAMICOM", &kSystemProfileNes},
    {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
    {"GAME BOY COLOR", &kSystemProfileGbc},
    {"GAME BOY", &kSystemProfileGb},
    {"NINTENDO DS", &kSystemProfileNds},
    {"MASTER SYSTEM", &kSystemProfile_smsgg},
    {"VIRTUAL BOY", &kSystemProfile_vb},
};

// Changes only a to z and ignores the locale; digits, spaces and bytes outside ASCII pass through
// as they are. Unlike toupper, it is well defined for negative char values.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares without regard to ASCII case. Both pointers must be non-null. Spaces count, so a name
// with a trailing blank does not match.
bool same_name(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_upper(*a) != ascii_upper(*b)) return false;
  }
  // The loop ends when either string runs out, so this is true only if both ended together. With
  // "game boy" against "GAME BOY COLOR", eight characters agree, then a terminator meets a space
  // and the result is false.
  return *a == *b;
}

}  // namespace

// Returns a pointer to one of the static profiles above, valid for the whole run and not to be
// freed. The search covers machine names, not profile ids: "Sega Genesis" finds the genesis
// profile, while "psx" gives nullptr.
extern "C" const LauncherSystemProfile* launcher_profile_for_machine(const char* machine_name) {
  // The null test must come first, because the next test and same_name both dereference the
  // pointer.
  if (machine_name == nullptr || machine_name[0] == '\0') return nullptr;
  for (const MachineName& m : kMachineNames) {
    if (same_name(machine_name, m.name)) return m.profile;
  }
  // An unknown machine gets nullptr rather than a default profile, so callers must check the
  // result before using it.
  return nullptr;
}
