// The launcher's model inside the real program, under a private X server,
// driven by the automation script as a user would: the cartridge and BIOS it
// identifies and plays, what it refuses and the text it gives, what it
// remembers, and the settings it hands on to the game and reads back.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_util.h"
#include "gba/sha1.h"
#include "launcher/script/launcher_debug.h"
#include "xvfb_program.h"

namespace fs = std::filesystem;
using app_test::read_text;
using app_test::TempDir;
using app_test::write_file;
using launcher_xvfb::Picture;

namespace {

const fs::path kCartridges = KORVANE_CARTRIDGE_DIR;
const fs::path kGoldens = fs::path(KORVANE_SOURCE_DIR) / "tests/launcher/window/golden";

// Where the pointer rests on PLAY (its lower right, so a tooltip opens above
// the footer), and the button's box in a 1100 x 880 shot.
constexpr const char* kOnPlay = "click:1060,840";
constexpr const char* kOnSkipBox = "click:40,818";
constexpr int kPlayBox[4] = {860, 790, 222, 56};

std::string sha1_of(const fs::path& path) {
  const std::string bytes = read_text(path);
  return gba::sha1(bytes.data(), bytes.size()).hex();
}

Picture crop(const Picture& p, int x, int y, int w, int h) {
  Picture out;
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > p.w || y + h > p.h) return out;
  out.w = w;
  out.h = h;
  for (int row = 0; row < h; ++row) {
    const auto* from = p.rgba.data() + (static_cast<size_t>(y + row) * p.w + x) * 4;
    out.rgba.insert(out.rgba.end(), from, from + static_cast<size_t>(w) * 4);
  }
  return out;
}

// What the second shot drew over the first: the box around every changed
// pixel (hovering a disabled PLAY draws only its tooltip).
Picture drawn_over(const Picture& before, const Picture& after) {
  int x0 = after.w, y0 = after.h, x1 = -1, y1 = -1;
  if (before.w != after.w || before.h != after.h) return {};
  for (int y = 0; y < after.h; ++y) {
    for (int x = 0; x < after.w; ++x) {
      const size_t i = (static_cast<size_t>(y) * after.w + x) * 4;
      bool changed = false;
      for (int c = 0; c < 3; ++c) changed = changed || std::abs(before.rgba[i + c] - after.rgba[i + c]) > 8;
      if (!changed) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return {};
  return crop(after, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

void write_png(const Picture& p, const fs::path& path) {
  std::vector<unsigned char> bottom_up;
  for (int row = p.h - 1; row >= 0; --row) {
    const auto* from = p.rgba.data() + static_cast<size_t>(row) * p.w * 4;
    bottom_up.insert(bottom_up.end(), from, from + static_cast<size_t>(p.w) * 4);
  }
  size_t size = 0;
  unsigned char* png = launcher_png_encode_bottom_up(bottom_up.data(), p.w, p.h, &size);
  ASSERT_NE(png, nullptr);
  write_file(path, std::string(reinterpret_cast<const char*>(png), size));
  std::free(png);
}

// Same size, and every channel within 8 on 99.5 % of the pixels
// (KORVANE_UPDATE_GOLDENS=1 writes the golden).
void expect_golden(const Picture& got, const std::string& name) {
  ASSERT_FALSE(got.rgba.empty()) << name << ": nothing drawn";
  const char* update = std::getenv("KORVANE_UPDATE_GOLDENS");
  if (update != nullptr && update[0] == '1') write_png(got, kGoldens / name);
  const Picture want = launcher_xvfb::load(kGoldens / name);
  ASSERT_FALSE(want.rgba.empty()) << "no golden " << name;
  ASSERT_EQ(got.w, want.w) << name;
  ASSERT_EQ(got.h, want.h) << name;
  const size_t pixels = static_cast<size_t>(got.w) * got.h;
  EXPECT_LE(static_cast<double>(launcher_xvfb::pixels_off(got, want)), pixels * 0.005) << name;
}

Picture play_button(const Picture& shot) { return crop(shot, kPlayBox[0], kPlayBox[1], kPlayBox[2], kPlayBox[3]); }

// The program in a folder of its own, started from another working folder
// through its game description (absolute, as a desktop entry names it).
class LauncherModelProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_symlink(KORVANE_PROGRAM_PATH, prog_ / "VeltAdvanceOstrik");
    fs::copy_file(kCartridges / "demo.gba", prog_ / "game.gba");
    fs::copy_file(kCartridges / "standin_bios.bin", prog_ / "bios.bin");
  }
  // game.toml naming the game and the BIOS (none when empty) with the digests
  // the run checks: the demo's (unless given) and the stand-in BIOS's.
  void describe(const std::string& rom, const std::string& bios, std::string rom_sha1 = "") {
    if (rom_sha1.empty()) rom_sha1 = sha1_of(kCartridges / "demo.gba");
    std::string toml = "[rom]\npath = \"" + rom + "\"\nsha1 = \"" + rom_sha1 + "\"\n";
    if (!bios.empty()) {
      toml += "[bios]\npath = \"" + bios + "\"\nsha1 = \"" + sha1_of(kCartridges / "standin_bios.bin") + "\"\n";
    }
    write_file(prog_ / "game.toml", toml);
  }
  // `config` is how the command line names game.toml: absolute by default,
  // "" for not at all.
  pid_t spawn(const std::string& script, bool forced = true, const char* config = nullptr) {
    std::vector<std::string> argv{launcher_xvfb::kXvfb, "--size", "2400x1800x24", prog_ / "VeltAdvanceOstrik"};
    if (forced) argv.push_back("--launcher");
    if (config == nullptr) argv.push_back(prog_ / "game.toml");
    else if (config[0] != '\0') argv.push_back(config);
    return app_test::spawn_process(argv, scratch_, launcher_xvfb::display_env(script), work_.path());
  }
  // A launcher run that ends without the game, ended by force after a minute.
  app_test::ProcessResult run(const std::string& script, bool forced = true, const char* config = nullptr) {
    const pid_t pid = spawn(script, forced, config);
    app_test::ProcessResult r;
    if (pid <= 0) return r;
    for (int i = 0; i < 600; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read_text(scratch_ / "child.out");
        r.err = read_text(scratch_ / "child.err");
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "still running: " << read_text(scratch_ / "child.err");
    const pid_t program = launcher_xvfb::child_of(pid);
    if (program > 0) ::kill(program, SIGKILL);
    return app_test::wait_process(pid, scratch_);
  }
  static bool game_started(const app_test::ProcessResult& r) {
    return r.err.find("host_window: open") != std::string::npos;
  }
  std::string shot(const std::string& name) const { return "shot:" + (scratch_ / name); }
  // PLAY stays disabled with the model's text on it; nothing is started and
  // nothing remembered.
  void expect_cartridge_refused(const char* config = nullptr) {
    const auto r = run("wait:2;" + shot("plain.png") + ";" + kOnPlay + ";wait:45;" + shot("hover.png"), true, config);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(game_started(r)) << r.err;
    EXPECT_FALSE(fs::exists(work_ / "rom.cfg"));
    EXPECT_FALSE(fs::exists(prog_ / "rom.cfg"));
    const Picture plain = launcher_xvfb::load(scratch_ / "plain.png");
    expect_golden(play_button(plain), "model_play_disabled.png");
    // "Select a valid ROM first"
    expect_golden(drawn_over(plain, launcher_xvfb::load(scratch_ / "hover.png")), "model_rom_refused_tip.png");
  }

  TempDir prog_;
  TempDir work_;
  TempDir scratch_;
};

// PLAY starts the game the model identified; the model remembers it in the
// working folder and beside the program, the seam the BIOS it checked.
TEST_F(LauncherModelProgram, PlayStartsTheIdentifiedCartridgeAndItIsRemembered) {
  describe("game.gba", "bios.bin");
  const pid_t pid = spawn(std::string("wait:2;") + shot("ready.png") + ";" + kOnPlay + ";wait:3");
  ASSERT_GT(pid, 0);
  const auto r = launcher_xvfb::run_game_until_open(pid, scratch_);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string game = prog_ / "game.gba";
  EXPECT_EQ(read_text(work_ / "rom.cfg"), game + "\n") << "the working folder's sidecar is the model's alone";
  EXPECT_EQ(read_text(prog_ / "rom.cfg"), game + "\n");
  EXPECT_EQ(read_text(prog_ / "bios.cfg"), (prog_ / "bios.bin") + "\n");
  const Picture ready = launcher_xvfb::load(scratch_ / "ready.png");
  expect_golden(play_button(ready), "model_play_enabled.png");
  // The model's title and machine name from the seam's description.
  expect_golden(crop(ready, 0, 0, 560, 92), "model_header.png");
}

// A wrong, short, empty or unreadable game file leaves PLAY disabled with
// the model's text on it; nothing is started and nothing remembered.
TEST_F(LauncherModelProgram, RefusedCartridgesAreNeitherPlayedNorRemembered) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& at);
  };
  static const Case kCases[] = {
      {"another cartridge of ours", [](const fs::path& at) { fs::copy_file(kCartridges / "spin.gba", at); }},
      {"the demo cut short",
       [](const fs::path& at) { write_file(at, read_text(kCartridges / "demo.gba").substr(0, 4096)); }},
      {"the demo with one byte changed",
       [](const fs::path& at) {
         std::string bytes = read_text(kCartridges / "demo.gba");
         bytes[0x200] = static_cast<char>(bytes[0x200] ^ 0x01);
         write_file(at, bytes);
       }},
      {"an empty file", [](const fs::path& at) { write_file(at, ""); }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
      // Opening it once held the launcher before its first frame.
      {"a named pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"no file at all", [](const fs::path&) {}},
  };
  describe("cart.gba", "bios.bin");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(prog_ / "cart.gba");
    c.make(prog_ / "cart.gba");
    expect_cartridge_refused();
  }
}

// game.toml named relatively (or not at all) from another working folder is
// found beside the program: the digests the launcher checks come from that
// same file, so a wrong cartridge stays refused, and the right one with the
// stand-in BIOS is taken as the game and BIOS the file describes, and the
// game then runs from that same file.
TEST_F(LauncherModelProgram, ARelativeGameTomlBesideTheProgramKeepsItsDigests) {
  static const char* const kNames[] = {"game.toml", "./game.toml", ""};
  describe("cart.gba", "bios.bin");
  for (const char* name : kNames) {
    SCOPED_TRACE(std::string("named \"") + name + "\"");
    for (const std::string& left : {work_ / "rom.cfg", prog_ / "rom.cfg", prog_ / "bios.cfg"}) fs::remove(left);
    fs::remove_all(prog_ / "cart.gba");
    fs::copy_file(kCartridges / "spin.gba", prog_ / "cart.gba");
    expect_cartridge_refused(name);
    fs::remove(scratch_ / "hover.png");

    // The demo: PLAY closes the launcher (the BIOS passed the file's digest,
    // so no BIOS question) and both choices are remembered.
    fs::remove(prog_ / "cart.gba");
    fs::copy_file(kCartridges / "demo.gba", prog_ / "cart.gba");
    const pid_t pid = spawn(std::string("wait:2;") + kOnPlay + ";wait:45;" + shot("hover.png"), true, name);
    ASSERT_GT(pid, 0);
    const auto r = launcher_xvfb::run_game_until_open(pid, scratch_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("refusing to launch"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(scratch_ / "hover.png")) << "the launcher stayed open after PLAY: " << r.err;
    EXPECT_EQ(read_text(prog_ / "rom.cfg"), (prog_ / "cart.gba") + "\n");
    EXPECT_EQ(read_text(prog_ / "bios.cfg"), (prog_ / "bios.bin") + "\n");
  }
}

// What the model remembers in the working folder the next start reads back:
// the first run identifies the game and writes it down, the second, whose
// description names a game that is gone, plays the remembered one.
TEST_F(LauncherModelProgram, TheNextStartPlaysTheGameTheWorkingFolderRemembers) {
  const std::string kept = work_ / "kept.gba";
  fs::copy_file(kCartridges / "demo.gba", kept);
  describe(kept, "bios.bin");
  auto r = run("wait:2;quit");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(work_ / "rom.cfg"), kept + "\n");
  fs::remove(prog_ / "rom.cfg");
  describe("gone.gba", "bios.bin");
  const pid_t pid = spawn(std::string("wait:2;") + kOnPlay + ";wait:3");
  ASSERT_GT(pid, 0);
  r = launcher_xvfb::run_game_until_open(pid, scratch_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(prog_ / "rom.cfg"), kept + "\n");
}

// A copier's 512-byte header before a cartridge whose size is a multiple of
// 1 KiB: the launcher judges the cartridge without it (as it must, for every
// console), so PLAY goes ahead; the run checks the whole file and refuses it
// with its text. A wrong file never runs.
TEST_F(LauncherModelProgram, ACopierHeaderPassesTheLauncherAndTheRunRefusesIt) {
  std::string cartridge = read_text(kCartridges / "demo.gba");
  cartridge.resize((cartridge.size() + 1023) / 1024 * 1024, '\xFF');
  write_file(prog_ / "headered.gba", std::string(512, '\0') + cartridge);
  describe("headered.gba", "bios.bin", gba::sha1(cartridge.data(), cartridge.size()).hex());
  const auto r = run(std::string("wait:2;") + kOnPlay + ";wait:3");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("ROM SHA-1 mismatch: got "), std::string::npos) << r.err;
  EXPECT_FALSE(game_started(r)) << r.err;
}

// The BIOS decision with the seam's own check against the stand-in BIOS's
// digest: a named BIOS that fails it turns PLAY into the BIOS question (the
// game does not start), no BIOS at all disables PLAY with the model's text.
TEST_F(LauncherModelProgram, BiosThatFailsTheCheckKeepsTheGameFromStarting) {
  write_file(prog_ / "other.bin", std::string(16384, '\x5A'));
  struct Case {
    const char* bios;
    bool play_enabled;
  };
  static const Case kCases[] = {{"other.bin", true}, {"gone.bin", true}, {"", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bios);
    describe("game.gba", c.bios);
    const auto r = run("wait:2;" + shot("plain.png") + ";" + kOnPlay + ";wait:45;" + shot("hover.png"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(game_started(r)) << r.err;
    EXPECT_TRUE(fs::exists(scratch_ / "hover.png")) << "the launcher stayed open after PLAY";
    EXPECT_FALSE(fs::exists(prog_ / "bios.cfg"));
    // The game itself is fine and remembered.
    EXPECT_EQ(read_text(work_ / "rom.cfg"), (prog_ / "game.gba") + "\n");
    const Picture plain = launcher_xvfb::load(scratch_ / "plain.png");
    expect_golden(play_button(plain), c.play_enabled ? "model_play_enabled.png" : "model_play_disabled.png");
    if (!c.play_enabled) {
      // "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."
      expect_golden(drawn_over(plain, launcher_xvfb::load(scratch_ / "hover.png")), "model_bios_missing_tip.png");
    }
    fs::remove(scratch_ / "hover.png");
  }
}

// The stored settings reach the model, the game gets them on its command
// line and applies them, and what the user changed is written back for the
// next start: here the skip choice, unticked, brings the launcher back.
TEST_F(LauncherModelProgram, SettingsTravelThroughTheLauncherToTheGameAndBack) {
  describe("game.gba", "bios.bin");
  write_file(prog_ / "config.ini",
             "[Launcher]\nscale = 3\nvolume = 40\nlinear_filter = 1\nscreen = backlit\nskip_launcher = 1\n");
  const pid_t pid =
      spawn(std::string("wait:2;") + kOnSkipBox + ";wait:2;" + kOnPlay + ";wait:3");
  ASSERT_GT(pid, 0);
  auto r = launcher_xvfb::run_game_until_open(pid, scratch_, "host_window: presentation");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" window=720x480 "), std::string::npos) << "scale 3: " << r.err;
  EXPECT_NE(r.err.find("scaler=linear"), std::string::npos) << r.err;
  const std::string config = read_text(prog_ / "config.ini");
  for (const char* line : {"scale = 3\n", "volume = 40\n", "linear_filter = 1\n", "screen = backlit\n",
                           "skip_launcher = 0\n"}) {
    EXPECT_NE(config.find(line), std::string::npos) << line << config;
  }
  // Started again without asking for it, the launcher shows.
  r = run("wait:2;quit", false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[launcher] SDL runtime"), std::string::npos) << r.err;
  EXPECT_FALSE(game_started(r)) << r.err;
}

}  // namespace

// With the launcher skipped, a program started from another folder without
// naming its game.toml still runs the game that file beside it describes.
TEST_F(LauncherModelProgram, ASkippedLauncherStillRunsFromTheDescriptionBesideTheProgram) {
  describe("game.gba", "bios.bin");
  write_file(prog_ / "config.ini", "[Launcher]\nskip_launcher = 1\n");
  const pid_t pid = spawn("wait:2;quit", false, "");
  ASSERT_GT(pid, 0);
  const auto r = launcher_xvfb::run_game_until_open(pid, scratch_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("refusing to launch"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[launcher] SDL runtime"), std::string::npos) << "the launcher showed: " << r.err;
}
