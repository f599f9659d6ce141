// The gamepad binds store ("input.ini") with the PSX and N64 specs.
#include "launcher/binds/pad_binds.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/launcher_test_files.h"

namespace fs = std::filesystem;
using launcher_test::get;
using launcher_test::put;

namespace {

// Each test has one input.ini in a new folder, and the label helper reads an input through the
// store as its text, such as "lefty-". Tests change the file or the store and compare both that
// text and the file.
class PadBinds : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = launcher_test::fresh_folder("pad-binds");
    path_ = (dir_ / "input.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string label(const OkuPadSpec* spec, const char* guid, int input) {
    char out[48];
    oku_pad_binds_label(spec, path_.c_str(), guid, input, out, sizeof out);
    return out;
  }
  fs::path dir_;
  std::string path_;
};

// The GUID names the pad's own section, and its last eight digits serve as a fallback name.
const char kGuid32[] = "030000005e0400008e02000010010000";

TEST_F(PadBinds, LoadingRules) {
  // A null GUID asks for the global mapping. In the heal case both d-pad lines say dpup, so down
  // is set back to dpdown. A PSX file without any ls_ or rs_ line is rewritten with the missing
  // inputs, while one such line is enough to keep it. Pad sections match in either case: "abc"
  // finds [mapping.ABC].
  const struct {
    const char* what;
    const OkuPadSpec* spec;
    std::string file;
    int input;
    const char* guid;
    const char* want;
    bool rewritten;
  } cases[] = {
      {"first source, lowered", &kN64PadSpec, "[mapping]\nDPad_Up = DPUP, A\n", 4, nullptr, "dpup", false},
      {"none is unbound, the default shows", &kN64PadSpec, "[mapping]\na = none\n", 0, nullptr, "a", false},
      {"d-pad heal", &kN64PadSpec, "[mapping]\ndpad_up = dpup\ndpad_down = dpup\n", 5, nullptr, "dpdown", true},
      {"no ls_/rs_ lines: rewritten", &kPsxPadSpec, "[mapping]\nup = dpup\n", 16, nullptr, "lefty-", true},
      {"marker present: kept", &kPsxPadSpec, "[mapping]\nls_up = lefty-\ncross = b\n", 6, nullptr, "b", false},
      {"a pad's own map", &kPsxPadSpec, "[mapping.ABC]\ncross = x\nls_up = lefty-\n", 6, "abc", "x", false},
      {"an unknown pad uses the global mapping", &kPsxPadSpec, "[mapping]\ncross = y\nrs_up = a\n", 6, "zzz", "y",
       false},
  };
  for (const auto& c : cases) {
    // The cases share one path, so init has to load each new text over the previous case's store.
    put(path_, c.file);
    oku_pad_binds_init(c.spec, path_.c_str());
    EXPECT_EQ(label(c.spec, c.guid, c.input), c.want) << c.what;
    // A load that changes nothing must leave the bytes alone, so comparing the text tells whether
    // it wrote.
    EXPECT_EQ(get(path_) != c.file, c.rewritten) << c.what << "\n" << get(path_);
  }
  // The PSX rewrite carries all 24 inputs in its nine-column layout.
  put(path_, "[video]\nx = 1\n\n[mapping]\nup = dpup\n");
  oku_psx_pad_binds_init(path_.c_str());
  // Foreign sections are kept, but the blank line before [mapping] is not.
  EXPECT_EQ(get(path_).rfind("[video]\nx = 1\n[mapping]\nup        = dpup\n", 0), 0u) << get(path_);
  EXPECT_NE(get(path_).find("rs_right  = rightx+\n"), std::string::npos);
  EXPECT_EQ(get(path_).find("[controller]"), std::string::npos);  // lines kept: no header
  // A new file opens with the pad layout's header.
  fs::remove(path_);
  oku_psx_pad_binds_init(path_.c_str());
  EXPECT_EQ(get(path_).rfind("; Dunmarsh input mapping.", 0), 0u);
  EXPECT_NE(get(path_).find("[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\n"),
            std::string::npos);
}

TEST_F(PadBinds, PadMaps) {
  put(path_, "[other]\nkeep = 1\n\n[mapping]\ncross = y\nls_up = lefty-\n");
  oku_psx_pad_binds_init(path_.c_str());
  // A new pad's map: the global mapping where set, else the pad layout; reset restores the layout.
  oku_psx_pad_binds_set(path_.c_str(), kGuid32, 9, 2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1);
  // Input 6 is cross. It was not set for this pad, so its y comes from the global mapping.
  EXPECT_EQ(label(&kPsxPadSpec, kGuid32, 6), "y");
  EXPECT_EQ(label(&kPsxPadSpec, kGuid32, 9), "lefttrigger+");
  oku_psx_pad_binds_set(path_.c_str(), kGuid32, 7, 1, SDL_CONTROLLER_BUTTON_START, 0);
  EXPECT_EQ(label(&kPsxPadSpec, kGuid32, 7), "start");
  const std::string text = get(path_);
  EXPECT_EQ(text.rfind("[other]\nkeep = 1\n[mapping]\n", 0), 0u) << text;
  EXPECT_NE(text.find(std::string("[mapping.") + kGuid32 + "]\ndeadzone  = 10\nname_custom = 0\n"), std::string::npos)
      << text;
  oku_psx_pad_binds_reset(path_.c_str(), kGuid32);
  // The reset goes back to the layout's a and not to the global y.
  EXPECT_EQ(label(&kPsxPadSpec, kGuid32, 6), "a");

  // Names: "Gamepad" is not stored; the display name falls back to the GUID's end.
  oku_psx_pad_binds_remember(path_.c_str(), kGuid32, "Gamepad", 150);
  EXPECT_EQ(oku_psx_pad_binds_deadzone(path_.c_str(), kGuid32), 100);
  EXPECT_NE(get(path_).find("deadzone  = 100\n"), std::string::npos);
  char guid[40], name[64];
  ASSERT_EQ(oku_psx_pad_binds_known_at(path_.c_str(), 0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, kGuid32);
  // The literal is split after the UTF-8 bytes because a hex escape takes in all hex digits that
  // follow, and the 1 would become part of it.
  EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "10010000");
  // Asking past the last known pad returns 0, so a caller can count up until that happens.
  EXPECT_EQ(oku_psx_pad_binds_known_at(path_.c_str(), 1, guid, sizeof guid, name, sizeof name), 0);
  oku_psx_pad_binds_save_profile(path_.c_str(), kGuid32, "", 0, -5);
  EXPECT_EQ(oku_psx_pad_binds_deadzone(path_.c_str(), kGuid32), 10);
  oku_psx_pad_binds_remember(path_.c_str(), "abcde", "Pad", -1);
  ASSERT_EQ(oku_psx_pad_binds_known_at(path_.c_str(), 1, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(name, "Pad");
  // Renaming marks the name as custom, and from then on the name a pad reports no longer replaces
  // it. The flag is stored with the pad's map, so it survives the reload below.
  oku_psx_pad_binds_rename(path_.c_str(), "abcde", "Mine");
  oku_psx_pad_binds_remember(path_.c_str(), "abcde", "Other", -1);  // a custom name stays
  oku_psx_pad_binds_name(path_.c_str(), "abcde", name, sizeof name);
  EXPECT_STREQ(name, "Mine");
  EXPECT_EQ(oku_psx_pad_binds_name_is_custom(path_.c_str(), "abcde"), 1);
  EXPECT_NE(get(path_).find("[gamepads]\nabcde = Mine\n\n"), std::string::npos) << get(path_);

  // A reload reads names, flags and deadzones back.
  oku_psx_pad_binds_init(path_.c_str());
  EXPECT_EQ(oku_psx_pad_binds_known_count(path_.c_str()), 2);
  EXPECT_EQ(oku_psx_pad_binds_name_is_custom(path_.c_str(), "abcde"), 1);
  oku_psx_pad_binds_delete(path_.c_str(), "abcde");
  // Deleting a GUID that is not known changes nothing, so the count drops by one only.
  oku_psx_pad_binds_delete(path_.c_str(), "unknown");
  EXPECT_EQ(oku_psx_pad_binds_known_count(path_.c_str()), 1);

  // A 17th GUID gets no map.
  for (int i = 0; i < 16; ++i) oku_psx_pad_binds_remember(path_.c_str(), ("g" + std::to_string(i)).c_str(), "P", 5);
  EXPECT_EQ(oku_psx_pad_binds_known_count(path_.c_str()), 16);
  // A bind for a pad without a map is dropped and leaves no trace in the file.
  oku_psx_pad_binds_set(path_.c_str(), "g16", 0, 1, 0, 0);
  EXPECT_EQ(oku_psx_pad_binds_known_count(path_.c_str()), 16);
  EXPECT_EQ(get(path_).find("g16"), std::string::npos);
}

TEST_F(PadBinds, PathsAndTheStoreLimit) {
  char out[64];
  // The part after the last separator is replaced. A bare file name gives just the new name, and a
  // backslash counts as a separator too.
  oku_pad_binds_sibling_path("/a/b/keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "/a/b/input.ini");
  oku_pad_binds_sibling_path("keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "input.ini");
  oku_n64_pad_binds_path("C:\\x\\input.cfg", out, sizeof out);
  EXPECT_STREQ(out, "C:\\x\\input.ini");
  // A path too long for the buffer is cut: size 8 leaves seven characters and the closing zero.
  oku_pad_binds_sibling_path("/long/folder/", "input.ini", out, 8);
  EXPECT_STREQ(out, "/long/f");

  // Two specs of ours are bound; two more fit, a fifth gets none.
  static const char* const keys[] = {"a"};
  static const char* const defs[] = {"a"};
  // The three specs have equal contents but each needs a store of its own, so stores are told
  // apart by the spec's address.
  static const OkuPadSpec extra[3] = {{keys, defs, 1, 0, 0, 5, 0, "", nullptr},
                                      {keys, defs, 1, 0, 0, 5, 0, "", nullptr},
                                      {keys, defs, 1, 0, 0, 5, 0, "", nullptr}};
  // Both console specs are loaded here first, so the number of stores in use does not depend on
  // which tests ran before.
  oku_psx_pad_binds_init(path_.c_str());
  oku_n64_pad_binds_init((dir_ / "n64.ini").c_str());
  oku_pad_binds_init(&extra[0], (dir_ / "e0.ini").c_str());
  oku_pad_binds_init(&extra[1], (dir_ / "e1.ini").c_str());
  testing::internal::CaptureStderr();
  oku_pad_binds_init(&extra[2], (dir_ / "e2.ini").c_str());
  // Using a spec without a store must do nothing beyond the message, so no e2.ini may appear.
  oku_pad_binds_remember(&extra[2], (dir_ / "e2.ini").c_str(), "g", "n", 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pad_binds] no free store for spec 0x"), std::string::npos) << err;
  EXPECT_NE(err.find(" \xE2\x80\x94 raise OKU_PAD_MAX_STORES\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "e2.ini"));
  EXPECT_TRUE(fs::exists(dir_ / "e1.ini"));
}

}  // namespace
