/*
 * Checks how command-line text becomes a filled Args, and the small text helpers for numbers,
 * trimming and file reading. Tables of cases run three separate steps, each on a fresh Args:
 * prescan_config_path picks the config file, parse_cli fills the other options and stops at the
 * first error, and complete_run_mode settles window, quiet and frames when the options left them
 * open. The steps share no state beyond the Args they are given, so a row cannot affect the next
 * one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "app/run_args.h"
#include "app_test_util.h"

namespace {

using korvane::config::Args;

// parse_cli over a program name and the given arguments.
bool parse(const std::vector<std::string>& args, Args* out, std::string* error) {
  // The program name fills index 0, as in a real argv.
  std::vector<std::string> storage{"prog"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once storage has its final size, because growing the vector would move
  // the strings and leave the pointers dangling. The storage must also outlive the parse call.
  for (std::string& s : storage) argv.push_back(s.data());
  return korvane::config::parse_cli(static_cast<int>(argv.size()), argv.data(), out, error);
}

// One accepted command line and the expectations on the Args it produces.
struct CliCase {
  std::vector<std::string> args;
  std::function<void(const Args&)> check;
};

// Some values are adjusted instead of refused: a CRC that is not hexadecimal or needs more than 32
// bits becomes 0, --fullscreen=7 is held to 2 and --fullscreen=-3 to 0, and --linear-filter 5
// counts as 1. --widescreen adds its number on both sides of the 240-pixel view, so 8 gives 240 +
// 2 * 8 = 256. When an option is repeated, the last value wins.
TEST(CommandLine, OptionsSetTheirFields) {
  const CliCase cases[] = {
      {{"--rom", "a.gba", "--bios", "b.bin"}, [](const Args& a) {
         EXPECT_EQ(a.rom_path, "a.gba");
         EXPECT_EQ(a.bios_path, "b.bin");
       }},
      {{"--bios-sha1", "ABCdef", "--rom-sha1", "0123ABCD"}, [](const Args& a) {
         // Digests are stored in lower case whatever the input. Their length is not checked at
         // this stage, so six digits pass.
         EXPECT_EQ(a.bios_sha1, "abcdef");
         EXPECT_EQ(a.rom_sha1, "0123abcd");
       }},
      {{"--rom-crc32", "0xDEADBEEF"}, [](const Args& a) { EXPECT_EQ(a.rom_crc32, 0xDEADBEEFu); }},
      {{"--rom-crc32", "1234abcd"}, [](const Args& a) { EXPECT_EQ(a.rom_crc32, 0x1234ABCDu); }},
      {{"--rom-crc32", "zz"}, [](const Args& a) { EXPECT_EQ(a.rom_crc32, 0u); }},
      {{"--rom-crc32", "1FFFFFFFF"}, [](const Args& a) { EXPECT_EQ(a.rom_crc32, 0u); }},
      {{"--steps", "010"}, [](const Args& a) {  // strtol base 0: octal
         EXPECT_EQ(a.steps, 8);
         // The given flag is kept apart from the value, so that complete_run_mode can tell a
         // chosen step count from the default 16.
         EXPECT_EQ(a.steps_given, 1);
       }},
      {{"--frames", "0x10"}, [](const Args& a) {
         EXPECT_EQ(a.frames, 16);
         EXPECT_EQ(a.frames_given, 1);
       }},
      {{"--scale", "5"}, [](const Args& a) { EXPECT_EQ(a.scale, 5); }},
      {{"--tcp", "5000"}, [](const Args& a) {
         EXPECT_EQ(a.tcp_port, 5000);
         // Choosing a port also turns on quiet, though --quiet was not passed.
         EXPECT_EQ(a.quiet, 1);
       }},
      {{"--tcp-observe", "65535"}, [](const Args& a) { EXPECT_EQ(a.tcp_observe_port, 65535); }},
      {{"--view-width", "240"}, [](const Args& a) { EXPECT_EQ(a.view_width, 240); }},
      {{"--widescreen", "8"}, [](const Args& a) { EXPECT_EQ(a.view_width, 256); }},
      {{"--widescreen", "1073741703"}, [](const Args& a) { EXPECT_EQ(a.view_width, 2147483646); }},
      {{"--fullscreen"}, [](const Args& a) { EXPECT_EQ(a.fullscreen, 1); }},
      {{"--fullscreen=7"}, [](const Args& a) { EXPECT_EQ(a.fullscreen, 2); }},
      {{"--fullscreen=-3"}, [](const Args& a) { EXPECT_EQ(a.fullscreen, 0); }},
      {{"--volume", "0"}, [](const Args& a) { EXPECT_EQ(a.volume, 0); }},
      {{"--linear-filter", "5"}, [](const Args& a) { EXPECT_EQ(a.linear_filter, 1); }},
      {{"--linear-filter", "1", "--linear-filter", "0"}, [](const Args& a) { EXPECT_EQ(a.linear_filter, 0); }},
      {{"--sharp-filter", "1", "--affine-filter", "1"}, [](const Args& a) {
         EXPECT_EQ(a.sharp_filter, 1);
         EXPECT_EQ(a.affine_filter, 1);
       }},
      {{"--gyro-sensitivity", "4"}, [](const Args& a) { EXPECT_FLOAT_EQ(a.gyro_sensitivity, 4.0f); }},
      {{"--gyro-sensitivity", "0.25"}, [](const Args& a) { EXPECT_FLOAT_EQ(a.gyro_sensitivity, 0.25f); }},
      {{"--window"}, [](const Args& a) {
         EXPECT_EQ(a.window, 1);
         // The explicit flag records that the user decided about the window, and it is set by
         // --window and --no-window alike.
         EXPECT_EQ(a.window_explicit, 1);
         EXPECT_EQ(a.quiet, 1);
       }},
      {{"--window", "--no-window"}, [](const Args& a) {
         // The later option decides the value, while the explicit flag stays set.
         EXPECT_EQ(a.window, 0);
         EXPECT_EQ(a.window_explicit, 1);
       }},
      {{"--bios-hle", "--no-bios-hle", "--bios-hle-keep-intro"}, [](const Args& a) {
         // Turning the BIOS replacement off does not clear the separate keep-intro choice.
         EXPECT_EQ(a.bios_hle, 0);
         EXPECT_EQ(a.bios_hle_keep_intro, 1);
       }},
      {{"--bios-skip-intro"}, [](const Args& a) { EXPECT_EQ(a.bios_skip_intro, 1); }},
      {{"--no-bios-skip-intro"}, [](const Args& a) { EXPECT_EQ(a.bios_skip_intro, 0); }},
      {{"--quiet", "--uncapped", "--resize-view", "--touch-emulation", "--view-density"}, [](const Args& a) {
         EXPECT_EQ(a.quiet, 1);
         EXPECT_EQ(a.uncapped, 1);
         EXPECT_EQ(a.resize_view, 1);
         EXPECT_EQ(a.touch_emulation, 1);
         EXPECT_EQ(a.view_density, 1);
       }},
      {{"--save", "s.sav", "--state-dir", "st", "--screen", "backlit"}, [](const Args& a) {
         EXPECT_EQ(a.save_path, "s.sav");
         EXPECT_EQ(a.state_dir, "st");
         EXPECT_EQ(a.screen, "backlit");
       }},
      {{"--save-path", "t.sav", "--dump-bmp", "f.bmp", "--dump-png", "f.png", "--load-state", "x.state"},
       [](const Args& a) {
         // --save-path is a second spelling of --save and fills the same field.
         EXPECT_EQ(a.save_path, "t.sav");
         EXPECT_EQ(a.dump_bmp, "f.bmp");
         EXPECT_EQ(a.dump_png, "f.png");
         EXPECT_EQ(a.load_state, "x.state");
       }},
      {{"--config", "c.toml", "--help", "-h", "game.toml"}, [](const Args& a) {
         EXPECT_EQ(a.config_path, "game.toml");  // the pass leaves the pre-scan's choice alone
       }},
      {{}, [](const Args& a) {
         // An empty command line shows the defaults. For bios_skip_intro, -1 differs from both
         // values its options can set, so an unmade choice stays recognisable.
         EXPECT_EQ(a.steps, 16);
         EXPECT_EQ(a.frames, -1);
         EXPECT_EQ(a.scale, 3);
         EXPECT_EQ(a.volume, 100);
         EXPECT_EQ(a.view_width, 240);
         EXPECT_EQ(a.bios_skip_intro, -1);
         EXPECT_FLOAT_EQ(a.gyro_sensitivity, 0.25f);
         EXPECT_EQ(a.bios_sha1, "300c20df6731a33952ded8c436f7f186d25d3492");
       }},
  };
  for (const CliCase& c : cases) {
    Args args;
    std::string error;
    // Names the failing row in the test output. The empty row needs its own label because front()
    // on an empty vector is undefined.
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
    // A failed parse ends the test here, so the check never looks at a partly filled Args.
    ASSERT_TRUE(parse(c.args, &args, &error)) << error;
    c.check(args);
  }
}

// The texts are compared whole, including the range they quote. The --widescreen limit comes from
// the 32-bit width: 1073741704 would give 240 + 2 * 1073741704 = 2147483648, one above the largest
// int32_t, while one less still fits. The --bogus row also has a bad --steps value, and only the
// earlier error is reported.
TEST(CommandLine, BadValuesFailWithTheirTexts) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--config"}, "missing value for --config"},
      {{"--rom"}, "missing value for --rom"},
      {{"--steps", "x"}, "invalid --steps value"},
      {{"--steps", "99999999999"}, "invalid --steps value"},
      {{"--frames", ""}, "invalid --frames value"},
      {{"--scale", "3.5"}, "invalid --scale value"},
      {{"--tcp", "port"}, "invalid --tcp value"},
      {{"--tcp-observe", "0"}, "invalid --tcp-observe port"},
      {{"--tcp-observe", "70000"}, "invalid --tcp-observe port"},
      {{"--view-width", "239"}, "invalid --view-width value (expected >= 240)"},
      {{"--widescreen", "-1"}, "invalid --widescreen value (expected >= 0)"},
      {{"--widescreen", "1073741704"}, "invalid --widescreen value (expected >= 0)"},
      {{"--fullscreen=x"}, "invalid --fullscreen value (expected 0..2)"},
      {{"--fullscreen="}, "invalid --fullscreen value (expected 0..2)"},
      {{"--volume", "101"}, "invalid --volume value (expected 0..100)"},
      {{"--linear-filter", "on"}, "invalid --linear-filter value (expected 0 or 1)"},
      {{"--sharp-filter", "2"}, "invalid --sharp-filter value (expected 0 or 1)"},
      {{"--affine-filter", "-1"}, "invalid --affine-filter value (expected 0 or 1)"},
      {{"--gyro-sensitivity", "0.2"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
      {{"--gyro-sensitivity", "inf"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
      {{"--gyro-sensitivity", "nan"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
      {{""}, "unknown argument "},
      {{"--bogus", "--steps", "x"}, "unknown argument --bogus"},
      {{"--launcher"}, "unknown argument --launcher"},
  };
  for (const auto& c : cases) {
    Args args;
    std::string error;
    SCOPED_TRACE(c.args.front());
    EXPECT_FALSE(parse(c.args, &args, &error));
    EXPECT_EQ(error, c.error);
  }
}

// --rom follows the bad value, so an empty rom_path proves that parsing stopped there and did not
// carry on to collect later options.
TEST(CommandLine, FirstFailureEndsThePass) {
  Args args;
  std::string error;
  EXPECT_FALSE(parse({"--steps", "x", "--rom", "a.gba"}, &args, &error));
  EXPECT_EQ(args.rom_path, "");
}

// Keeps the list of value flags and the parser in step: a listed flag that the parser did not
// know, or took without a value, would give another result than this message.
TEST(CommandLine, EveryValueFlagConsumesAValue) {
  for (std::string_view flag : korvane::config::kCliValueFlags) {
    Args args;
    std::string error;
    EXPECT_FALSE(parse({std::string(flag)}, &args, &error));
    EXPECT_EQ(error, "missing value for " + std::string(flag));
  }
  // --fullscreen takes its value after an equals sign, never from the next argument, and flag
  // names are matched case-sensitively.
  EXPECT_FALSE(korvane::config::cli_flag_takes_value("--fullscreen"));
  EXPECT_FALSE(korvane::config::cli_flag_takes_value("--ROM"));
}

// A named config and a bare argument compete on equal terms, and the later one wins. The value of
// another flag is skipped, so x.toml after --rom is not taken for a config. This step has no error
// output: a trailing --config or an unknown flag leaves game.toml in place.
TEST(CommandLine, PrescanTakesTheLastConfigValueOrPositional) {
  const struct {
    std::vector<std::string> args;
    const char* config;
  } cases[] = {
      {{}, "game.toml"},
      {{"a.toml", "b.toml"}, "b.toml"},
      {{"--config", "c.toml", "a.toml"}, "a.toml"},
      {{"a.toml", "--config", "c.toml"}, "c.toml"},
      {{"--rom", "x.toml"}, "game.toml"},
      {{"--config"}, "game.toml"},
      {{"--quiet", "p.toml"}, "p.toml"},
      {{"-x"}, "game.toml"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> storage{"prog"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // As in parse, the pointers are taken after the last string has been added.
    for (std::string& s : storage) argv.push_back(s.data());
    Args args;
    korvane::config::prescan_config_path(static_cast<int>(argv.size()), argv.data(), &args);
    EXPECT_EQ(args.config_path, c.config);
  }
}

// With nothing chosen, a build with a window opens it, and one without runs a single frame. Steps,
// a nonzero TCP port or netplay each count as a choice, so no window opens and frames stays -1.
// Port 0 counts as no port. An explicit --window is kept even where no window is available.
TEST(CommandLine, RunModeCompletesOnlyWhenNothingChoseOne) {
  const struct {
    const char* what;
    std::function<void(Args&)> setup;
    bool window_available;
    bool netplay;
    // The expected values after completion, in the order the rows list them.
    uint8_t window, quiet;
    int32_t frames;
  } cases[] = {
      {"plain, window available", [](Args&) {}, true, false, 1, 1, -1},
      {"plain, headless build", [](Args&) {}, false, false, 0, 0, 1},
      {"--no-window", [](Args& a) { a.window_explicit = 1; }, true, false, 0, 0, 1},
      {"--window without one", [](Args& a) { a.window = a.window_explicit = a.quiet = 1; }, false, false, 1, 1, -1},
      {"--steps", [](Args& a) { a.steps_given = 1; }, true, false, 0, 0, -1},
      {"--frames 5", [](Args& a) { a.frames = 5;
         // Both fields are set by hand because parse_cli, which would set them together, is not
         // run in this test.
         a.frames_given = 1; }, true, false, 0, 0, 5},
      {"--tcp 5000", [](Args& a) { a.tcp_port = 5000; }, true, false, 0, 0, -1},
      {"--tcp 0", [](Args& a) { a.tcp_port = 0; }, false, false, 0, 0, 1},
      {"netplay", [](Args&) {}, true, true, 0, 0, -1},
  };
  for (const auto& c : cases) {
    Args args;
    c.setup(args);
    korvane::config::complete_run_mode(&args, c.window_available, c.netplay);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(args.window, c.window);
    EXPECT_EQ(args.quiet, c.quiet);
    EXPECT_EQ(args.frames, c.frames);
  }
}

// The number must use up the whole text: a leading space is accepted, a trailing one is not. The
// prefix picks the base, so 010 is 8 and 0x10 is 16. -2147483648 still fits, while 2147483648 is
// one too large.
TEST(TextHelpers, WholeTextNumbers) {
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } ints[] = {{"10", true, 10},    {"0x10", true, 16},  {"010", true, 8},          {" 5", true, 5},
              {"5 ", false, 0},    {"", false, 0},      {"-", false, 0},           {"1e3", false, 0},
              {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}};
  for (const auto& c : ints) {
    // 77 is a marker that no row expects as a result. Finding it again after a refusal proves that
    // the output was left untouched.
    int32_t out = 77;
    EXPECT_EQ(korvane::config::parse_int(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : 77) << c.text;
  }
  const struct {
    const char* text;
    bool ok;
    float value;
  } floats[] = {{"4", true, 4.0f}, {"0.25", true, 0.25f}, {"inf", false, 0}, {"nan", false, 0},
                {"1e40", false, 0}, {"1.5x", false, 0},   {"", false, 0}};
  for (const auto& c : floats) {
    // The same marker serves the float rows, where 1e40 is refused because it exceeds the range of
    // a float.
    float out = 77;
    EXPECT_EQ(korvane::config::parse_float(c.text, &out), c.ok) << c.text;
    EXPECT_FLOAT_EQ(out, c.ok ? c.value : 77) << c.text;
  }
  // Only the ends are trimmed; the space between the letters stays.
  EXPECT_EQ(korvane::config::trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(korvane::config::lower_ascii("AbC-12"), "abc-12");
}

TEST(TextHelpers, ReadFileRefusesWhatIsNotARegularFile) {
  app_test::TempDir dir;
  app_test::write_file(dir / "a.bin", "abc");
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
  // refuse it could hang the test here.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(korvane::config::read_file(dir / "a.bin", bytes, error));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(error, "");
  for (const std::string& path : {dir / "missing", dir.path(), dir / "fifo"}) {
    // Emptied for each path, so a message left from the previous one cannot satisfy the
    // comparison.
    error.clear();
    EXPECT_FALSE(korvane::config::read_file(path, bytes, error));
    EXPECT_EQ(error, "could not open " + path);
  }
}

}  // namespace
