/*
 * Checks how settings reach an Args: from one TOML file through apply_toml_file, from that file
 * and its region companions through apply_config_files, and from description, file and command
 * line together through build_args. The tests write small files into a temporary folder, apply
 * them, then compare the resulting fields or the exact error text. A later layer replaces just the
 * fields it sets, so several tests preset a field first and look at whether it survives.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/game_description.h"
#include "app/run_args.h"
#include "app_test_util.h"

namespace {

using korvane::config::Args;

// One file text with the Args it starts from and the fields expected afterwards. The folder is
// passed to check because relative paths in the file come out joined to it, and its name differs
// per case.
struct TomlCase {
  const char* what;
  std::string text;
  // Null when the case starts from a default-constructed Args. It is needed where "left alone" and
  // "reset" would otherwise look the same.
  std::function<void(Args&)> preset;
  std::function<void(const Args&, const std::string& dir)> check;
};

TEST(ConfigFile, KeysAndLineRules) {
  const TomlCase cases[] = {
      {"quoted # belongs to the value", "[rom]\npath = \"roms/a#b.gba\" # comment\n", nullptr,
       [](const Args& a, const std::string& d) { EXPECT_EQ(a.rom_path, d + "/roms/a#b.gba"); }},
      {"CR LF lines and lower-cased digests", "[bios]\r\nsha1 = ABCDEF\r\ncrc32 = 0x1234abcd\r\n", nullptr,
       [](const Args& a, const std::string&) {
         // The value has no quotes and its line ends in CR LF, so a CR left on the value would
         // show up here as a seventh character.
         EXPECT_EQ(a.bios_sha1, "abcdef");
         EXPECT_EQ(a.bios_crc32, 0x1234ABCDu);
       }},
      {"TBD keeps a path, clears a digest", "[rom]\npath = TBD\nsha1 = \"TBD\"\n",
       [](Args& a) {
         // Both fields start non-empty to tell the two treatments apart: the same TBD leaves the
         // path as it was but empties the digest.
         a.rom_path = "kept.gba";
         a.rom_sha1 = "abc";
       },
       [](const Args& a, const std::string&) {
         EXPECT_EQ(a.rom_path, "kept.gba");
         EXPECT_EQ(a.rom_sha1, "");
       }},
      {"rooted paths stay", "[rom]\npath = C:\\roms\\x.gba\n[bios]\npath = /abs/b.bin\n[save]\npath = ../s.sav\n",
       nullptr,
       [](const Args& a, const std::string& d) {
         // A drive letter counts as rooted on every host, so the value isn't joined to the folder
         // and its backslashes stay.
         EXPECT_EQ(a.rom_path, "C:\\roms\\x.gba");
         EXPECT_EQ(a.bios_path, "/abs/b.bin");
         // The ".." is folded into the folder's parent, although s.sav doesn't exist.
         EXPECT_EQ(a.save_path, std::filesystem::path(d).parent_path().string() + "/s.sav");
       }},
      {"doubled brackets match no section", "[[rom]]\nsha1 = abc\n", nullptr,
       [](const Args& a, const std::string&) { EXPECT_EQ(a.rom_sha1, ""); }},
      {"view width and widescreen margin", "[video]\nview_width = 239\nwidescreen = 8\nscreen = backlit\n",
       [](Args& a) { a.view_width = 300; },
       [](const Args& a, const std::string&) {
         // view_width = 239 is below 240 and dropped, then the margin of 8 is added on both sides:
         // 240 + 2 * 8 = 256. That replaces the preset 300, which a margin of -1 in the next case
         // leaves standing.
         EXPECT_EQ(a.view_width, 256);
         EXPECT_EQ(a.screen, "backlit");
       }},
      {"view width below 240 is ignored", "[video]\nview_width = 239\nwidescreen = -1\n",
       [](Args& a) { a.view_width = 300; }, [](const Args& a, const std::string&) { EXPECT_EQ(a.view_width, 300); }},
      {"view width in hexadecimal", "[video]\nview_width = 0x100\n", nullptr,
       [](const Args& a, const std::string&) { EXPECT_EQ(a.view_width, 256); }},
      {"view width beyond int32 is ignored", "[video]\nview_width = 99999999999\n", nullptr,
       [](const Args& a, const std::string&) { EXPECT_EQ(a.view_width, 240); }},
      {"booleans are only true or 1",
       "[bios]\nhle = true\nhle_keep_intro = yes\nskip_intro = 1\n[video]\nresize_view = 1\nsharp_filter = "
       "TRUE\naffine_filter = true\n[audio]\nshadow = \"1\"\n",
       nullptr,
       [](const Args& a, const std::string&) {
         EXPECT_EQ(a.bios_hle, 1);
         // "yes" and the upper-case "TRUE" for sharp_filter both end as 0 without an error, while
         // the quoted "1" of shadow counts because quotes are removed before the comparison.
         EXPECT_EQ(a.bios_hle_keep_intro, 0);
         EXPECT_EQ(a.bios_skip_intro, 1);
         EXPECT_EQ(a.resize_view, 1);
         EXPECT_EQ(a.sharp_filter, 0);
         EXPECT_EQ(a.affine_filter, 1);
         EXPECT_EQ(a.audio_shadow, 1);
       }},
      {"skip_intro false", "[bios]\nskip_intro = false\n", nullptr,
       [](const Args& a, const std::string&) { EXPECT_EQ(a.bios_skip_intro, 0); }},
      {"unreadable CRC means no check", "[rom]\ncrc32 = xyz\n", [](Args& a) { a.rom_crc32 = 5; },
       [](const Args& a, const std::string&) { EXPECT_EQ(a.rom_crc32, 0u); }},
      {"save type and size", "[save]\ntype = Flash1M\nsize = 0x20000\n", nullptr,
       [](const Args& a, const std::string&) {
         // Save type names match regardless of case, unlike keys and booleans. The separate
         // save_type_set flag tells a configured type from an untouched one; an empty value leaves
         // it 0.
         EXPECT_EQ(a.save_type, 3u);
         EXPECT_EQ(a.save_type_set, 1);
         // Sizes may be hexadecimal: 0x20000 is 131072 bytes, or 128 KiB.
         EXPECT_EQ(a.save_size, 131072u);
       }},
      {"empty save type and size are skipped", "[save]\ntype = \"\"\nsize =\n", nullptr,
       [](const Args& a, const std::string&) {
         EXPECT_EQ(a.save_type_set, 0);
         EXPECT_EQ(a.save_size, 0u);
       }},
      {"unknown sections, keys and lines without = are ignored",
       "[rom]\nPath = x.gba\njust words\n[extra]\nsha1 = abc\n[ rom ]\nsha1 = def\n", nullptr,
       [](const Args& a, const std::string&) {
         // Keys are matched by exact case, so "Path" is an unknown key here and not a spelling of
         // "path".
         EXPECT_EQ(a.rom_path, "");
         EXPECT_EQ(a.rom_sha1, "def");  // the section name is trimmed
       }},
      {"an empty short name is kept", "[game]\nshort_name = \"\"\n", [](Args& a) { a.short_name = "title"; },
       [](const Args& a, const std::string&) { EXPECT_EQ(a.short_name, ""); }},
  };
  // Folder and Args are new for each case, so nothing set by one row can satisfy the next.
  for (const TomlCase& c : cases) {
    app_test::TempDir dir;
    const std::string path = dir / "game.toml";
    app_test::write_file(path, c.text);
    Args args;
    if (c.preset) c.preset(args);
    std::string error;
    // The checks run inside lambdas, where a failure alone wouldn't say which row was being tried.
    SCOPED_TRACE(c.what);
    // A file that fails to apply ends the whole test, so the rows after it don't run.
    ASSERT_TRUE(korvane::config::apply_toml_file(path, &args, nullptr, &error)) << error;
    c.check(args, dir.path());
  }
}

TEST(ConfigFile, RegionIsReportedOnlyWhenAskedFor) {
  app_test::TempDir dir;
  app_test::write_file(dir / "game.toml", "[game]\ndefault_region = USA\n");
  Args args;
  std::string region, error;
  ASSERT_TRUE(korvane::config::apply_toml_file(dir / "game.toml", &args, &region, &error));
  EXPECT_EQ(region, "USA");
  // The region output may be null, and a default_region in the file is then still accepted.
  ASSERT_TRUE(korvane::config::apply_toml_file(dir / "game.toml", &args, nullptr, &error));
}

// Unlike an unreadable CRC, which just becomes 0, a bad save type or size stops the file from
// being applied. The number must be valid to its end: "12k" isn't taken as 12.
TEST(ConfigFile, FailuresNameTheFile) {
  app_test::TempDir dir;
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"[save]\ntype = flash\n",
       "invalid [save].type value \"flash\" in " + (dir / "game.toml") + " (expected sram|eeprom|flash512|flash1m)"},
      {"[save]\nsize = 12k\n", "invalid [save].size value in " + (dir / "game.toml")},
  };
  for (const auto& c : cases) {
    app_test::write_file(dir / "game.toml", c.text);
    Args args;
    std::string error;
    EXPECT_FALSE(korvane::config::apply_toml_file(dir / "game.toml", &args, nullptr, &error));
    EXPECT_EQ(error, c.error);
  }
  Args args;
  std::string error;
  // A folder gives the same message as a missing file, so it isn't mistaken for an empty config.
  EXPECT_FALSE(korvane::config::apply_toml_file(dir.path(), &args, nullptr, &error));
  EXPECT_EQ(error, "could not open config " + dir.path());
  EXPECT_FALSE(korvane::config::apply_toml_file(dir / "missing.toml", &args, nullptr, &error));
  EXPECT_EQ(error, "could not open config " + (dir / "missing.toml"));
}

// Resolution works on the text alone: /cfg doesn't have to exist. "." parts vanish and ".."
// removes the folder before it.
TEST(ConfigFile, PathValuesResolveAgainstTheFileFolder) {
  using korvane::config::resolve_config_path;
  EXPECT_EQ(resolve_config_path("/cfg", "roms/a.gba"), "/cfg/roms/a.gba");
  EXPECT_EQ(resolve_config_path("/cfg", "./x/./y.gba"), "/cfg/x/y.gba");
  EXPECT_EQ(resolve_config_path("/cfg/sub", "../a.gba"), "/cfg/a.gba");
  EXPECT_EQ(resolve_config_path("/cfg", "/abs/a.gba"), "/abs/a.gba");
  // Drive letters of either case, with either slash, and double-backslash network paths pass
  // through untouched.
  EXPECT_EQ(resolve_config_path("/cfg", "C:\\roms\\a.gba"), "C:\\roms\\a.gba");
  EXPECT_EQ(resolve_config_path("/cfg", "c:/roms/a.gba"), "c:/roms/a.gba");
  EXPECT_EQ(resolve_config_path("/cfg", "\\\\server\\share\\a.gba"), "\\\\server\\share\\a.gba");
}

// Companions are looked up in config/ beside the main file, by region, then short name and region,
// then the short name without its underscore. Screen goes a, b, c; the ROM digest stops at b and
// the BIOS digest at a, since later files don't set them.
TEST(ConfigFile, RegionCompanionsApplyInOrder) {
  app_test::TempDir dir;
  app_test::write_file(dir / "game.toml", "[game]\nshort_name = velt_dz\ndefault_region = USA\n");
  app_test::write_file(dir / "config/USA.toml",
                       "[game]\ndefault_region = EUR\n[video]\nscreen = a\n[rom]\nsha1 = a\n[bios]\nsha1 = a\n");
  app_test::write_file(dir / "config/velt_dz_USA.toml", "[video]\nscreen = b\n[rom]\nsha1 = b\n");
  app_test::write_file(dir / "config/veltdz_USA.toml", "[video]\nscreen = c\n");
  // USA.toml names EUR as its own region, but that must not pull in this file: the region comes
  // from the main file.
  app_test::write_file(dir / "config/EUR.toml", "[video]\nscreen = eur\n");
  Args args;
  args.config_path = dir / "game.toml";
  std::string error;
  ASSERT_TRUE(korvane::config::apply_config_files(&args, &error)) << error;
  EXPECT_EQ(args.screen, "c");
  EXPECT_EQ(args.rom_sha1, "b");
  EXPECT_EQ(args.bios_sha1, "a");
}

TEST(ConfigFile, CompanionsAreOptionalButMustBeGood) {
  app_test::TempDir dir;
  app_test::write_file(dir / "game.toml", "[game]\ndefault_region = USA\n[video]\nscreen = main\n");
  Args args;
  args.config_path = dir / "game.toml";
  // The main file sets no short name, so the companion's name is built from the one already in
  // Args.
  args.short_name = "Velt";
  std::string error;
  ASSERT_TRUE(korvane::config::apply_config_files(&args, &error));
  EXPECT_EQ(args.screen, "main");

  app_test::write_file(dir / "config/Velt_USA.toml", "[save]\ntype = tape\n");
  EXPECT_FALSE(korvane::config::apply_config_files(&args, &error));
  // rfind with position 0 tests for a prefix, leaving the list of expected types after the path
  // unchecked.
  EXPECT_EQ(error.rfind("invalid [save].type value \"tape\" in " + (dir / "config/Velt_USA.toml"), 0), 0u) << error;
}

// apply_config_files forgives an absent or empty main path, which apply_toml_file alone reports as
// an error. A path that exists but can't be read as a file still fails.
TEST(ConfigFile, MissingMainFileIsNoErrorButAFolderIs) {
  app_test::TempDir dir;
  Args args;
  args.config_path = dir / "absent.toml";
  std::string error;
  EXPECT_TRUE(korvane::config::apply_config_files(&args, &error));
  args.config_path = "";
  EXPECT_TRUE(korvane::config::apply_config_files(&args, &error));
  args.config_path = dir.path();
  EXPECT_FALSE(korvane::config::apply_config_files(&args, &error));
  EXPECT_EQ(error, "could not open config " + dir.path());
}

// argv storage for build_args.
struct Argv {
  explicit Argv(std::vector<std::string> a) : storage(std::move(a)) {
    // The pointers refer to the strings' own buffers, so they are taken after the move into
    // storage, and storage must not change afterwards.
    for (std::string& s : storage) ptrs.push_back(s.data());
  }
  int argc() const { return static_cast<int>(ptrs.size()); }
  char** argv() { return ptrs.data(); }
  std::vector<std::string> storage;
  std::vector<char*> ptrs;
};

// Each layer is visible in one field: the CRC comes from the description, the digest from the file
// over the description's ABC, and in the second run the command line beats both.
TEST(ConfigLayers, DescriptionThenFileThenCommandLine) {
  app_test::TempDir dir;
  app_test::write_file(dir / "game.toml", "[rom]\nsha1 = DEF\npath = rom.gba\n[video]\nscreen = toml\n");
  korvane::RunOptions options{};
  korvane::fill_run_options(options);
  options.expected_rom_sha1 = "ABC";
  options.expected_rom_crc32 = 0x1234;

  Args args;
  std::string error;
  Argv only_file({"prog", dir / "game.toml"});
  ASSERT_TRUE(korvane::config::build_args(only_file.argc(), only_file.argv(), options, &args, &error)) << error;
  EXPECT_EQ(args.short_name, "Velt Dudediz (USA)");
  EXPECT_EQ(args.rom_sha1, "def");
  EXPECT_EQ(args.rom_crc32, 0x1234u);
  EXPECT_EQ(args.rom_path, dir / "rom.gba");
  EXPECT_EQ(args.screen, "toml");

  Args overridden;
  // --screen stands before --config and still wins, so the file is applied ahead of the options
  // wherever they appear. The relative x.gba isn't joined to the config's folder.
  Argv both({"prog", "--screen", "cli", "--config", dir / "game.toml", "--rom-sha1", "GHI", "--rom", "x.gba"});
  ASSERT_TRUE(korvane::config::build_args(both.argc(), both.argv(), options, &overridden, &error)) << error;
  EXPECT_EQ(overridden.rom_sha1, "ghi");
  EXPECT_EQ(overridden.rom_path, "x.gba");
  EXPECT_EQ(overridden.screen, "cli");

  Args defaults_only;
  Argv none({"prog", "--config", dir / "absent.toml"});
  // With no file to read, the description's digest remains, lower-cased from ABC to abc.
  ASSERT_TRUE(korvane::config::build_args(none.argc(), none.argv(), options, &defaults_only, &error));
  EXPECT_EQ(defaults_only.rom_sha1, "abc");
}

// TBD erases the digest the description supplied. build_args still succeeds; the refusal comes
// from the separate digest check, which treats an empty expectation as an error.
TEST(ConfigLayers, TbdDigestInTheFileRefusesTheRun) {
  app_test::TempDir dir;
  app_test::write_file(dir / "game.toml", "[rom]\nsha1 = TBD\n");
  korvane::RunOptions options{};
  korvane::fill_run_options(options);
  options.expected_rom_sha1 = "abc";
  Args args;
  std::string error;
  Argv argv({"prog", dir / "game.toml"});
  ASSERT_TRUE(korvane::config::build_args(argv.argc(), argv.argv(), options, &args, &error));
  EXPECT_FALSE(korvane::check_expected_rom_sha1(args, &error));
  EXPECT_EQ(error, "missing expected ROM SHA-1; refusing to launch (per-game TOML must set [rom].sha1)");
}

TEST(ConfigLayers, ConfigAsLastArgumentFailsTheCommandLine) {
  korvane::RunOptions options{};
  Args args;
  std::string error;
  Argv argv({"prog", "--config"});
  EXPECT_FALSE(korvane::config::build_args(argv.argc(), argv.argv(), options, &args, &error));
  EXPECT_EQ(args.config_path, "game.toml");
  EXPECT_EQ(error, "missing value for --config");
}

}  // namespace
