/*
 * Writes small config, path and BIOS files into a scratch folder, runs the korvane_seam functions
 * on them, and compares the returned values or the exact bytes left on disk. Loading fills a
 * SeamConfig that already holds its defaults, so a refused or missing setting shows up as the
 * default. Saving rewrites one section and keeps the others, which the tests check by reading the
 * file back. The last step of that path, turning a SeamConfig and the run's options into
 * command-line arguments, needs no file and is tested without the fixture.
 */
#include "launcher/seam_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/run_args.h"
#include "app/run_options.h"
#include "launcher_test_files.h"

namespace fs = std::filesystem;
using launcher_test::get;
using launcher_test::put;
using namespace korvane_seam;

namespace {

class SeamFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = launcher_test::fresh_folder("seam"); }
  void TearDown() override {
    // The expected digest is shared by the whole process and RetailBiosCheck changes it, so it is
    // put back after each test.
    set_expected_bios_sha1(korvane::config::kRetailBiosSha1);
    fs::remove_all(dir_);
  }
  std::string file(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(SeamFiles, TheLauncherSectionIsClamped) {
  // Each expected config starts from the defaults and names just what differs. Scale 0 becomes 1
  // and 12 becomes 8, volume -5 becomes 0, and gyro 9 becomes 4. An unknown screen name or a
  // fullscreen of 3 leaves the default. A patch enabled without a path reads as disabled, and
  // "40x" reads as 40.
  const struct {
    const char* lines;
    SeamConfig want;
  } cases[] = {
      {"scale = 0\nvolume = -5\nscreen = neon\ngyro_sensitivity = 9\n",
       [] { SeamConfig c; c.scale = 1; c.volume = 0; c.gyro_sensitivity = 4.0f; return c; }()},
      {"scale = 12\nfullscreen = 3\nrom_patch_enabled = 1\nassist_tools = 7\n",
       [] { SeamConfig c; c.scale = 8; c.assist_tools = 1; return c; }()},
      {"screen = backlit\nvolume = 40x\nrom_patch_enabled = 1\nrom_patch_path = p.ips\ngyro_sensitivity=0.5\n",
       [] { SeamConfig c; c.screen = 3; c.volume = 40; c.rom_patch_enabled = 1; c.rom_patch_path = "p.ips";
            c.gyro_sensitivity = 0.5f; return c; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    put(file("config.ini"), std::string("[Launcher]\n") + c.lines);
    SeamConfig got;
    seam_config_load(file("config.ini"), got);
    EXPECT_EQ(got.scale, c.want.scale);
    EXPECT_EQ(got.volume, c.want.volume);
    EXPECT_EQ(got.screen, c.want.screen);
    EXPECT_EQ(got.fullscreen, c.want.fullscreen);
    EXPECT_FLOAT_EQ(got.gyro_sensitivity, c.want.gyro_sensitivity);
    EXPECT_EQ(got.assist_tools, c.want.assist_tools);
    EXPECT_EQ(got.rom_patch_enabled, c.want.rom_patch_enabled);
    EXPECT_EQ(got.rom_patch_path, c.want.rom_patch_path);
  }
}

TEST_F(SeamFiles, OnlyTheExactLauncherHeaderOpensTheSection) {
  // The match covers the name with both brackets and respects case. Text after the closing bracket
  // does no harm, so "[Launcher]x" still opens the section.
  const struct {
    const char* header;
    bool taken;
  } cases[] = {{"[Launcher]x", true}, {"[launcher]", false}, {"[LauncherX]", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    put(file("config.ini"), std::string(c.header) + "\nscale = 5\n");
    SeamConfig got;
    seam_config_load(file("config.ini"), got);
    EXPECT_EQ(got.scale, c.taken ? 5 : 3);
    // Saving must recognise the same headers as loading. A recognised section is replaced, so its
    // old header disappears, while a foreign one stays in the file.
    seam_config_save(file("config.ini"), SeamConfig{});
    const std::string after = get(file("config.ini"));
    EXPECT_EQ(after.find(c.header) == std::string::npos, c.taken) << after;
  }
}

TEST_F(SeamFiles, SavingMovesTheLauncherSectionToTheEnd) {
  put(file("config.ini"),
      "[KeyMap]\nFullscreen = F11\n\n[Launcher]\nscale = 2\nmystery = 1\n\n[Solar]\nzip = 123\nodd = 7\n\n");
  SeamConfig c;
  c.gyro_sensitivity = 0.25f;
  c.screen = 2;
  // The whole file is compared, so key order, number format and blank lines are all fixed by this
  // test. Screen 2 is written by its name, frontlit, and the unknown key "mystery" goes with the
  // old section.
  seam_config_save(file("config.ini"), c);
  EXPECT_EQ(get(file("config.ini")),
            "[KeyMap]\nFullscreen = F11\n\n[Solar]\nzip = 123\nodd = 7\n\n[Launcher]\nscale = 3\nfullscreen = 0\n"
            "linear_filter = 0\nsharp_filter = -1\naffine_filter = -1\nscreen = frontlit\nvolume = 100\n"
            "skip_launcher = 0\nwidescreen = 0\naspect_index = 0\nadaptive_view = 0\nnetplay_view = 0\n"
            "gyro_sensitivity = 0.25\nassist_tools = -1\nassist_fast_forward_multiplier = 0\n"
            "assist_rewind_key = 30\nassist_fast_key = 31\nassist_rewind_pad = 109\nassist_fast_pad = 111\n"
            "rom_patch_enabled = 0\nrom_patch_path = \n");

  SeamSolar solar;
  seam_solar_load(file("config.ini"), solar);
  EXPECT_EQ(solar.zip, "123");
  // Source 1 is written as "manual". Unlike the launcher section, this one keeps a key it doesn't
  // know: "odd" follows the known keys. The section saved last also ends up last in the file.
  solar.source = 1;
  seam_solar_save(file("config.ini"), solar);
  const std::string after = get(file("config.ini"));
  EXPECT_NE(after.find("[Launcher]\nscale = 3\n"), std::string::npos);
  EXPECT_EQ(after.substr(after.find("\n\n[Solar]")),
            "\n\n[Solar]\nzip = 123\ncountry = us\nsource = manual\nmanual_step = 0\nfull_sun = 900\nodd = 7\n");
  EXPECT_EQ(after.find("mystery"), std::string::npos);
}

TEST_F(SeamFiles, SingleLineSidecars) {
  // Trailing blanks and the carriage return are cut, but leading blanks stay, and the second line
  // is ignored.
  put(file("rom.cfg"), "  /games/velt.gba  \r\nsecond\n");
  EXPECT_EQ(read_single_line(file("rom.cfg")), "  /games/velt.gba");
  EXPECT_EQ(read_single_line(file("none.cfg")), "");
  put(file("bios.cfg"), "/old/bios.bin\n");
  // An empty value writes nothing, so the remembered path survives.
  write_single_line(file("bios.cfg"), "");
  EXPECT_EQ(get(file("bios.cfg")), "/old/bios.bin\n");
  write_single_line(file("bios.cfg"), "/new/bios.bin");
  EXPECT_EQ(get(file("bios.cfg")), "/new/bios.bin\n");
}

TEST_F(SeamFiles, TomlPathValues) {
  // Only double quotes delimit a value, and it runs to the last quote on the line, even one after
  // a "#". The table name is compared with its blanks, so "[ rom ]" is not "rom". Relative paths
  // are joined to the TOML file's folder and normalised: "sub/../r.gba" becomes "r.gba" there. A
  // value without its closing quote gives an empty string.
  const struct {
    const char* text;
    const char* table;
    std::string want;
  } cases[] = {
      {"[rom]\npath = 'single.gba'\n", "rom", ""},
      {"[rom]\npath = \"a.gba\" # the \"best\" one\n", "rom", (dir_ / "a.gba\" # the \"best").string()},
      {"[ rom ]\npath = \"x.gba\"\n", "rom", ""},
      {"[ rom ]\npath = \"x.gba\"\n", " rom ", (dir_ / "x.gba").string()},
      {"[bios]\npath = \"/abs/bios.bin\"\n[rom]\npath = \"sub/../r.gba\"\n", "rom", (dir_ / "r.gba").string()},
      {"[bios]\npath = \"/abs/bios.bin\"\n", "bios", "/abs/bios.bin"},
      {"[rom]\npath = \"trunc", "rom", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put(file("game.toml"), c.text);
    EXPECT_EQ(toml_path_value(file("game.toml"), c.table, "path"), c.want);
  }
  EXPECT_EQ(toml_relative_path("../x/./y.gba", "/a/b/game.toml"), "/a/x/y.gba");
  EXPECT_EQ(toml_relative_path("/abs.gba", "/a/b/game.toml"), "/abs.gba");
  EXPECT_EQ(toml_relative_path("", "/a/b/game.toml"), "");
}

TEST_F(SeamFiles, PathRules) {
  // A null or empty override means the default name in the program's folder; any other override is
  // taken whole.
  EXPECT_EQ(seam_file_path("/exe", nullptr, "config.ini"), "/exe/config.ini");
  EXPECT_EQ(seam_file_path("/exe", "", "config.ini"), "/exe/config.ini");
  EXPECT_EQ(seam_file_path("/exe", "/etc/other.ini", "config.ini"), "/etc/other.ini");
  EXPECT_EQ(exe_dir({}), ".");
  EXPECT_EQ(exe_dir({"prog"}), ".");
  EXPECT_EQ(exe_dir({"/opt/velt/prog"}), "/opt/velt");
  put(file("r.gba"), "x");
  put(file("rom.cfg"), "r.gba\n");
  // A relative path is resolved against the folder of the file that remembered it, and the result
  // is empty when the target doesn't exist. The expected side is made canonical too, as the
  // scratch folder may lie behind a symbolic link.
  EXPECT_EQ(remembered_path("r.gba", file("rom.cfg")), fs::weakly_canonical(dir_ / "r.gba").string());
  EXPECT_EQ(remembered_path("gone.gba", file("rom.cfg")), "");
  EXPECT_EQ(remembered_path("", file("rom.cfg")), "");
}

TEST_F(SeamFiles, RetailBiosCheck) {
  OstrikLauncherCBiosVerify v{};
  // The return value tells whether there was a result to fill in, not whether the BIOS passed:
  // refused files below still return 1.
  EXPECT_EQ(verify_retail_gba_bios("x", nullptr), 0);
  EXPECT_EQ(verify_retail_gba_bios("", &v), 1);
  EXPECT_EQ(v.ok, 0);
  EXPECT_STREQ(v.message, "Retail Game Boy Dudediz BIOS required (16 KB).");
  // One byte short of 16384. The message names the size, so that check comes before the digest.
  put(file("short.bin"), std::string(16383, '\0'));
  EXPECT_EQ(verify_retail_gba_bios(file("short.bin").c_str(), &v), 1);
  EXPECT_EQ(v.ok, 0);
  EXPECT_STREQ(v.message, "BIOS size mismatch: expected 16384 bytes, got 16383");
  put(file("ours.bin"), std::string(16384, '\x5a'));
  EXPECT_EQ(verify_retail_gba_bios(file("ours.bin").c_str(), &v), 1);
  EXPECT_EQ(v.ok, 0);
  EXPECT_NE(std::string(v.message).find("BIOS SHA-1 mismatch: got "), std::string::npos) << v.message;
  set_expected_bios_sha1("");  // the run was told to skip the digest
  EXPECT_EQ(verify_retail_gba_bios(file("ours.bin").c_str(), &v), 1);
  EXPECT_EQ(v.ok, 1);
  EXPECT_STREQ(v.message, "Retail Game Boy Dudediz BIOS verified (16 KB).");
}

TEST(SeamSettingArgs, ThisGameAndCopiesThatOptIn) {
  // Static, because the options keep pointing at this array after the lambdas that build them
  // return.
  static const uint16_t kWidths[] = {240, 320};
  const auto base = [] {
    korvane::RunOptions o{};
    return o;
  };
  const struct {
    const char* name;
    korvane::RunOptions options;
    SeamConfig config;
    std::vector<std::string> tail;  // after --linear-filter's value
  } cases[] = {
      {"this game", base(), [] { SeamConfig c; c.screen = 3; c.fullscreen = 1; return c; }(),
       {"--screen", "backlit", "--fullscreen=1"}},
      {"sharp, affine and gyro", [&] { auto o = base(); o.launcher_flag_a = 1; o.launcher_flag_b = 1;
                                       // A sharp filter of 5 is passed on as 1. Gyro sensitivity
                                       // appears because the options support it, printed with six
                                       // decimals.
                                       o.gyro_supported = 1; return o; }(),
       [] { SeamConfig c; c.sharp_filter = 5; c.affine_filter = 0; return c; }(),
       {"--sharp-filter", "1", "--affine-filter", "0", "--screen", "raw", "--gyro-sensitivity", "1.000000"}},
      {"resize, windowed", [&] { auto o = base(); o.adaptive_view_supported = 1; o.resize_view_capable = 1;
                                 // Index 1 picks the second entry of kWidths, hence the width 320.
                                 o.resize_max_width = 400; o.view_label_count = 2; o.view_label_extra = kWidths;
                                 return o; }(),
       [] { SeamConfig c; c.adaptive_view = 1; c.aspect_index = 1; return c; }(),
       {"--screen", "raw", "--resize-view", "--view-width", "320"}},
      {"resize, full screen", [&] { auto o = base(); o.adaptive_view_supported = 1; o.resize_view_capable = 1;
                                    o.resize_max_width = 400; return o; }(),
       [] { SeamConfig c; c.adaptive_view = 1; c.fullscreen = 2; return c; }(),
       {"--screen", "raw", "--fullscreen=2", "--resize-view"}},
      {"view index out of range", [&] { auto o = base(); o.view_label_count = 2; o.view_label_extra = kWidths;
                                        // Index -1 must not reach into the array, so no width
                                        // argument is expected.
                                        return o; }(),
       [] { SeamConfig c; c.aspect_index = -1; return c; }(), {"--screen", "raw"}},
      {"widescreen with a wide width", [&] { auto o = base(); o.launcher_wide_width = 288; return o; }(),
       [] { SeamConfig c; c.widescreen = 1; return c; }(), {"--screen", "raw", "--view-width", "288"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"prog"};
    seam_append_setting_args(args, c.config, c.options);
    // These three settings lead in every row, in this order. "prog" in front shows that the
    // function appends to the list it is given.
    std::vector<std::string> want{"prog", "--scale", std::to_string(c.config.scale), "--volume",
                                  std::to_string(c.config.volume), "--linear-filter", "0"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(args, want);
  }
}

TEST_F(SeamFiles, RandomBytesAndTruncatedFilesReadAsDefaults) {
  // The explicit length 20 keeps the embedded zero bytes, where a plain C string would end at the
  // first. "[Launcher" lacks its closing bracket, so no section opens and scale keeps its default,
  // 3.
  std::string junk("\0\0[Launcher\0scale=\xff\xfe", 20);
  junk += std::string(100000, 'q');
  put(file("config.ini"), junk);
  SeamConfig c;
  seam_config_load(file("config.ini"), c);
  EXPECT_EQ(c.scale, 3);
  put(file("game.toml"), "[rom]\npath = \"");
  EXPECT_EQ(toml_path_value(file("game.toml"), "rom", "path"), "");
}

}  // namespace
