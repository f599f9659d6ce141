// Running the launcher's hosts under a private X server with Mesa's software
// OpenGL: their environment, the program beside its server, waiting for the
// game's window, and the shots they take.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_util.h"
#include "launcher/images/launcher_images.h"

namespace launcher_xvfb {

inline const std::string kXvfb = std::string(KORVANE_SOURCE_DIR) + "/tests/host/with_xvfb.sh";

// The automation script, and none of the switches that would change the run.
inline std::vector<std::string> display_env(const std::string& script) {
  return {"LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2", "SDL_AUDIODRIVER=dummy", "QRV_SCRIPT=" + script,
          "KORVANE_NO_LAUNCHER", "SDL_VIDEODRIVER", "QRV_FORCE_SCALE", "QRV_SMOKE_FRAMES", "QRV_TEST_HIDDEN",
          "QRV_BOOT_TIMING", "PSX_LAUNCHER_BOOT_TIMING", "OSTRIK_NETPLAY_LAUNCH"};
}

// The program is the wrapper's child beside its X server.
inline pid_t child_of(pid_t wrapper) {
  std::ifstream in("/proc/" + std::to_string(wrapper) + "/task/" + std::to_string(wrapper) + "/children");
  pid_t child = -1;
  while (in >> child) {
    if (app_test::read_text("/proc/" + std::to_string(child) + "/comm").rfind("Xvfb", 0) != 0) return child;
  }
  return -1;
}

// Waits for the game's window (it opens once the launcher's has closed), or
// for another line the game writes, then ends the game by its id with
// SIGTERM, which it takes as a quit.
inline app_test::ProcessResult run_game_until_open(pid_t pid, const app_test::TempDir& scratch,
                                                   const std::string& line = "host_window: open") {
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    started = app_test::read_text(scratch / "child.err").find(line) != std::string::npos;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ADD_FAILURE() << "ended early: " << app_test::read_text(scratch / "child.err");
      return {};
    }
  }
  EXPECT_TRUE(started) << app_test::read_text(scratch / "child.err");
  const pid_t game = started ? child_of(pid) : -1;
  EXPECT_GT(game, 0);
  if (game > 0) ::kill(game, SIGTERM);
  return app_test::wait_process(pid, scratch);
}

struct Picture {
  int w = 0;
  int h = 0;
  std::vector<unsigned char> rgba;
};

inline Picture load(const std::filesystem::path& path) {
  Picture p;
  unsigned char* px = launcher_image_load_rgba(path.c_str(), &p.w, &p.h);
  if (px != nullptr) p.rgba.assign(px, px + static_cast<size_t>(p.w) * p.h * 4);
  launcher_image_free(px);
  return p;
}

// Pixels of two pictures of one size with a channel more than 8 apart.
inline size_t pixels_off(const Picture& a, const Picture& b) {
  size_t off = 0;
  const size_t pixels = a.rgba.size() / 4;
  for (size_t i = 0; i < pixels && i < b.rgba.size() / 4; ++i) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(a.rgba[i * 4 + c] - b.rgba[i * 4 + c]) > 8) {
        ++off;
        break;
      }
    }
  }
  return off;
}

}  // namespace launcher_xvfb
