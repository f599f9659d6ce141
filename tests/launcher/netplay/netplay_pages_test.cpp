// The netplay pages and dialogs as drawn: the probe with an in-memory host
// set up for each page (--netplay-scene), under its own X server, compared
// with the goldens beside this file (KORVANE_UPDATE_GOLDENS=1 writes them).
// Each probe runs from a folder of its own so that its moderation list is
// the test's. A closed port and a foreign address go through the loopback
// host of the probe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "app/app_test_util.h"
#include "gba/sha1.h"
#include "launcher/window/xvfb_program.h"
#include "launcher/netplay/frame_log.h"

namespace fs = std::filesystem;
using app_test::read_text;
using app_test::TempDir;

namespace {

const fs::path kGoldens = fs::path(KORVANE_SOURCE_DIR) / "tests/launcher/netplay/golden";

// Same size, and every channel within 8 on 99.5 % of the pixels.
void expect_golden(const fs::path& shot, const std::string& name) {
  ASSERT_TRUE(fs::exists(shot)) << shot;
  const char* update = std::getenv("KORVANE_UPDATE_GOLDENS");
  if (update != nullptr && update[0] == '1') {
    fs::create_directories(kGoldens);
    fs::copy_file(shot, kGoldens / name, fs::copy_options::overwrite_existing);
  }
  const auto got = launcher_xvfb::load(shot), want = launcher_xvfb::load(kGoldens / name);
  ASSERT_FALSE(want.rgba.empty()) << "no golden " << name;
  ASSERT_EQ(got.w, want.w) << name;
  ASSERT_EQ(got.h, want.h) << name;
  const size_t off = launcher_xvfb::pixels_off(got, want);
  EXPECT_LE(static_cast<double>(off), static_cast<double>(got.w) * got.h * 0.005) << name << ": " << off
                                                                                  << " pixels differ";
}

class Pages : public ::testing::Test {
 protected:
  Pages() {
    const fs::path probe = LAUNCHER_PROBE_PATH;
    fs::copy_file(probe, dir_ / "launcher_probe");
    fs::copy(probe.parent_path() / "assets", dir_ / "assets", fs::copy_options::recursive);
    app_test::write_file(dir_ / "moderation.ini", "[ignored]\nacc-cy = Cy\n\n[blocked]\nacc-eve = Eve\n");
    fake_zenity("", 1);
  }
  // zenity first on PATH: prints `answer`, exits with `status`, and logs
  // its arguments one a line into "zenity.log".
  void fake_zenity(const std::string& answer, int status) {
    fs::create_directories(dir_ / "bin");
    app_test::write_file(dir_ / "answer", answer);
    app_test::write_file(dir_ / "bin/zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                                                  (dir_ / "zenity.log") + "\"\ncase \"$1\" in --warning) exit 0;; esac\ncat \"" +
                                                  (dir_ / "answer") + "\"\nexit " + std::to_string(status) + "\n");
    fs::permissions(dir_ / "bin/zenity", fs::perms::owner_all);
  }
  app_test::ProcessResult run(const std::vector<std::string>& args, const std::string& script) {
    // The desktop's file dialog is a fake zenity of ours, or none at all.
    std::vector<std::string> argv{launcher_xvfb::kXvfb, "--size", "2400x1800x24", "/usr/bin/env",
                                  "PATH=" + (dir_ / "bin") + ":/usr/bin:/bin", dir_ / "launcher_probe", "--config",
                                  dir_ / "config.ini"};
    argv.insert(argv.end(), args.begin(), args.end());
    return app_test::run_process(argv, scratch_, launcher_xvfb::display_env(script), dir_.path());
  }
  std::vector<std::string> game() {
    app_test::write_file(dir_ / "bios.bin", std::string(16384, '\x5A'));
    const std::string rom = read_text(fs::path(KORVANE_DEMO_ROM));
    app_test::write_file(dir_ / "game.gba", rom);
    return {"--rom", dir_ / "game.gba", "--rom-sha1", gba::sha1(rom.data(), rom.size()).hex(), "--bios",
            dir_ / "bios.bin"};
  }
  std::string shot(const std::string& name) { return "shot:" + (dir_ / name); }
  void check(const std::vector<std::string>& names) {
    for (const std::string& n : names) expect_golden(dir_ / n, n);
  }
  TempDir dir_;
  TempDir scratch_;
};

TEST_F(Pages, ModePageChecksTheSavedSignInForFiveSeconds) {
  // wait:150 lasts at least 6 s: the scene's host paces the frames.
  const auto r = run({"--netplay-scene", "mode-checking"},
                     "view:netplay_mode;wait:3;" + shot("mode_checking.png") + ";wait:150;" +
                         shot("mode_still_checking.png") + ";quit");
  ASSERT_EQ(r.status, 0) << r.err;
  check({"mode_checking.png", "mode_still_checking.png"});
  const auto s = run({"--netplay-scene", "mode-signed"}, "view:netplay_mode;wait:3;" + shot("mode_signed.png") + ";quit");
  ASSERT_EQ(s.status, 0) << s.err;
  check({"mode_signed.png"});
}

TEST_F(Pages, SignInWaitsAndOffersARetryAfterTenSeconds) {
  const auto r = run({"--netplay-scene", "signin-wait"}, "view:netplay_mode;wait:150;click:678,280;wait:3;" +
                                                             shot("signin_waiting.png") + ";wait:270;" +
                                                             shot("signin_retry.png") + ";quit");
  ASSERT_EQ(r.status, 0) << r.err;
  check({"signin_waiting.png", "signin_retry.png"});
}

TEST_F(Pages, LobbyListEmptyFullAndNarrow) {
  const auto e = run({"--netplay-scene", "list-empty"}, "view:netplay;wait:3;" + shot("list_empty.png") + ";quit");
  ASSERT_EQ(e.status, 0) << e.err;
  const auto f = run({"--netplay-scene", "list"}, "view:netplay;wait:3;" + shot("list.png") +
                                                      ";size:700x880;wait:3;click:80,819;wait:3;" +
                                                      shot("list_narrow.png") + ";quit");
  ASSERT_EQ(f.status, 0) << f.err;
  check({"list_empty.png", "list.png", "list_narrow.png"});
}

TEST_F(Pages, LobbyRooms) {
  const std::vector<std::string> g = game();
  for (const char* scene : {"room", "room-psx", "room-spectators"}) {
    std::vector<std::string> args{"--netplay-scene", scene};
    args.insert(args.end(), g.begin(), g.end());
    const std::string name = std::string(scene) + ".png";
    const auto r = run(args, "wait:3;" + shot(name) + ";quit");
    ASSERT_EQ(r.status, 0) << r.err;
    check({name});
  }
  const auto r = run({"--netplay-scene", "room"}, "wait:3;" + shot("rom_needed.png") + ";quit");
  ASSERT_EQ(r.status, 0) << r.err;
  check({"rom_needed.png"});
}

TEST_F(Pages, GameRomNeededPicksTheGameThroughTheDesktopDialog) {
  // Our BIOS and the demo cartridge's digest, but no game chosen yet.
  std::vector<std::string> g = game();
  g.erase(g.begin(), g.begin() + 2);
  fake_zenity(dir_ / "game.gba" + "\n", 0);
  std::vector<std::string> args{"--netplay-scene", "room"};
  args.insert(args.end(), g.begin(), g.end());
  // "Select ROM…" in the dialog; the chosen copy is recognised, so the
  // dialog closes and the room has its game.
  const auto r = run(args, "wait:20;" + shot("rom_asked.png") + ";click:391,490;wait:20;" + shot("rom_picked.png") +
                               ";quit");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_text(dir_ / "zenity.log").find("--file-selection\n--title=Select ROM\n"), std::string::npos)
      << read_text(dir_ / "zenity.log");
  check({"rom_asked.png", "rom_picked.png"});
}

TEST_F(Pages, Dialogs) {
  struct Case {
    const char* scene;
    bool with_game;
    std::string script;
    const char* name;
  } cases[] = {
      {"first-visit", false, "view:netplay;wait:3", "player_name.png"},
      {"list-empty", false, "view:netplay;wait:3;click:309,819;wait:3", "network_settings.png"},
      {"list-empty", false, "view:netplay;wait:3;click:119,819;wait:3", "host_lobby.png"},
      {"list", false, "view:netplay;wait:3;click:702,198;wait:3", "join_lobby.png"},
      {"list-wrong-password", false, "view:netplay;wait:3;click:702,198;wait:3;click:545,482;wait:3",
       "join_wrong_password.png"},
      {"list-empty", false, "view:netplay_mode;wait:3;click:234,280;wait:3;click:981,819;wait:3", "join_direct.png"},
      {"list-empty", false, "view:netplay;wait:3;click:981,819;wait:3", "automatch.png"},
      {"match-found", false, "wait:3", "match_found.png"},
      {"room", true, "wait:3;click:249,819;wait:3", "lobby_settings.png"},
      {"swap", true, "wait:3", "swap_seats.png"},
  };
  const std::vector<std::string> g = game();
  for (const Case& c : cases) {
    std::vector<std::string> args{"--netplay-scene", c.scene};
    if (c.with_game) args.insert(args.end(), g.begin(), g.end());
    const auto r = run(args, c.script + ";" + shot(c.name) + ";quit");
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    check({c.name});
  }
}

TEST_F(Pages, BadRecordsFromTheServerChangeNothingOfOurs) {
  const auto r = run({"--netplay-scene", "hostile"}, "view:netplay;wait:5;" + shot("hostile.png") + ";quit");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("result=1"), std::string::npos) << r.out;  // the unsettled record started nothing
  check({"hostile.png"});
}

TEST_F(Pages, UnreachableServerAndForeignAddresses) {
  // A port nothing listens on: the connection is refused at once.
  const auto r = run({"--fake-netplay=tcp://127.0.0.1:1", "--player", "Ann", "--netplay-log", dir_ / "np.log"},
                     "view:netplay_mode;wait:3;click:678,280;wait:20;" + shot("unreachable.png") + ";quit");
  ASSERT_EQ(r.status, 0) << r.err;
  check({"unreachable.png"});
  EXPECT_NE(r.err.find("lobby server unreachable"), std::string::npos) << r.err;
  // Every slot is called a bounded number of times a frame (pump once).
  const std::string log = read_text(dir_ / "np.log");
  std::map<std::string, int> calls;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    ++calls[line.substr(0, line.find('('))];
    at = end == std::string::npos ? log.size() : end + 1;
  }
  const int frames = calls["pump"];
  EXPECT_GE(frames, 20);
  for (const auto& [slot, n] : calls) EXPECT_LE(n, 2 * frames + 8) << slot;
  const auto f = run({"--fake-netplay=tcp://192.0.2.1:7000", "--player", "Ann", "--netplay-log", dir_ / "np2.log"},
                     "view:netplay_mode;wait:3;click:678,280;wait:10;quit");
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_NE(read_text(dir_ / "np2.log").find("refused_url(tcp://192.0.2.1:7000)"), std::string::npos);
  EXPECT_NE(f.err.find("refused lobby URL"), std::string::npos);
}


// The player menu by a right click (xdotool on a private X server), and the
// two dialogs it opens. The scene's host paces frames at 40 ms or more, so
// the shot at frame 150 comes well after the clicks.
class PlayerMenu : public Pages {
 protected:
  void SetUp() override {
    x_ = app_test::spawn_process({"/usr/bin/env", "Xvfb", "-displayfd", "1", "-screen", "0", "2400x1800x24",
                                  "-nolisten", "tcp", "-noreset"},  // no reset (dropping connections) between clients
                                 x_scratch_);
    for (int i = 0; i < 400 && read_text(x_scratch_ / "child.out").find('\n') == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string out = read_text(x_scratch_ / "child.out");
    display_ = ":" + out.substr(0, out.find('\n'));
  }
  void TearDown() override {
    if (x_ > 0) {
      ::kill(x_, SIGTERM);
      ::waitpid(x_, nullptr, 0);
    }
  }
  std::string xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    TempDir scratch;
    return app_test::run_process(argv, scratch, {"DISPLAY=" + display_}).out;
  }
  // Runs the list scene, right-clicks at `name`, picks the menu line at
  // `item` (window points) and checks the shot taken after. Each step waits
  // for the frames of the scene's log: the list drawn, the menu open, then
  // the `dialog` it opens. The shot comes 400 paced frames (16 s and more) after the
  // list, well past the clicks and the dialog's dim.
  void pick(const int name[2], const int item[2], const std::string& dialog, const std::string& shot_name) {
    using frame_log::frames;
    using frame_log::popups;
    using frame_log::wait_until;
    TempDir scratch;
    const fs::path log_path = dir_ / (shot_name + ".log");
    auto log = [&] { return read_text(log_path); };
    // A shot every 30 frames (400 in all): the first one taken once the
    // dialog has been up 20 frames (its dim fading in) is the one checked.
    std::string script = "view:netplay_mode;wait:3;click:678,280";
    constexpr int kShots = 13;
    auto nth = [&](int k) { return dir_ / (std::to_string(k) + "_" + shot_name); };
    for (int k = 0; k < kShots; ++k) script += ";wait:30;shot:" + nth(k);
    std::vector<std::string> env = {"DISPLAY=" + display_, "LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2",
                                    "SDL_AUDIODRIVER=dummy", "QRV_SCRIPT=" + script + ";quit",
                                    "KORVANE_NO_LAUNCHER", "QRV_FORCE_SCALE", "QRV_SMOKE_FRAMES", "QRV_TEST_HIDDEN"};
    const pid_t probe = app_test::spawn_process({dir_ / "launcher_probe", "--config", dir_ / "config.ini",
                                                 "--netplay-scene", "list", "--netplay-log", log_path},
                                                scratch, env, dir_.path());
    std::string window;
    ASSERT_TRUE(wait_until(
        [&] {
          window = xdo({"search", "--onlyvisible", "--name", "Launcher probe"});
          return !window.empty();
        },
        60));
    window = window.substr(0, window.find('\n'));
    // The list page, drawn a few frames (the online list asks for its rows).
    size_t drawn = 0;
    ASSERT_TRUE(wait_until(
        [&] {
          const std::string l = log();
          if (drawn == 0 && l.find("online_at(") != std::string::npos) drawn = frames(l);
          return drawn > 0 && frames(l) >= drawn + 5;
        },
        60))
        << log();
    // The pointer rests a few frames before each press.
    auto move_and_press = [&](const int at[2], const char* button) {
      xdo({"mousemove", "--window", window, std::to_string(at[0]), std::to_string(at[1])});
      const size_t before = frames(log());
      ASSERT_TRUE(wait_until([&] { return frames(log()) >= before + 3; }, 30));
      xdo({"click", button});
    };
    move_and_press(name, "3");
    ASSERT_TRUE(wait_until([&] { return frame_log::menu_on_top(popups(log())); }, 30)) << popups(log());
    move_and_press(item, "1");
    ASSERT_TRUE(wait_until([&] { return frame_log::top(popups(log())) == dialog; }, 30)) << popups(log());
    const size_t opened = frames(log());
    ASSERT_TRUE(wait_until([&] { return frames(log()) >= opened + 20; }, 60));
    int k = 0;
    while (k < kShots && fs::exists(nth(k))) ++k;
    ASSERT_LT(k, kShots) << "the clicks took longer than the script waits";
    // A shot is written whole within its frame: the next frame's pump
    // follows it.
    size_t shot_frame = 0;
    ASSERT_TRUE(wait_until(
        [&] {
          if (shot_frame == 0 && fs::exists(nth(k))) shot_frame = frames(log());
          return shot_frame > 0 && frames(log()) >= shot_frame + 2;
        },
        60));
    fs::copy_file(nth(k), dir_ / shot_name, fs::copy_options::overwrite_existing);
    ::kill(probe, SIGTERM);
    const auto r = app_test::wait_process(probe, scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    check({shot_name});
  }
  pid_t x_ = -1;
  TempDir x_scratch_;
  std::string display_;
};

TEST_F(PlayerMenu, OpensTheModerationListAndTheReport) {
  const int bo_online[2] = {797, 193};
  const int moderation_line[2] = {907, 320};
  pick(bo_online, moderation_line, "Ignored & Blocked", "moderation_list.png");
  const int bo_chat[2] = {57, 591};
  const int report_line[2] = {120, 718};
  pick(bo_chat, report_line, "Report Message", "report_message.png");
}

}  // namespace
