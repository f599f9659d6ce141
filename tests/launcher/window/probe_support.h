// The probe host under its own X server with desktop helpers of ours (a fake
// zenity, or none), its answer line and the golden comparison
// (KORVANE_UPDATE_GOLDENS=1 writes the goldens).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_test_util.h"
#include "gba/sha1.h"
#include "xvfb_program.h"

namespace fs = std::filesystem;
using app_test::read_text;
using app_test::TempDir;
using app_test::write_file;

namespace probe_test {

using launcher_xvfb::display_env;
using launcher_xvfb::kXvfb;

inline const fs::path kGoldens = fs::path(KORVANE_SOURCE_DIR) / "tests/launcher/window/golden";

class Probe : public ::testing::Test {
 protected:
  app_test::ProcessResult run(const std::vector<std::string>& args, const std::string& script,
                              std::vector<std::string> extra_env = {}) {
    // The desktop helpers the launcher finds are ours: a fake zenity (which
    // cancels unless a test scripts it), or none at all.
    if (path_.empty()) {
      if (!std::filesystem::exists(dir_ / "bin/zenity")) fake_zenity("", 1);
      path_ = (dir_ / "bin") + ":/usr/bin:/bin";
    }
    std::vector<std::string> argv{kXvfb, "--size", "2400x1800x24"};
    argv.insert(argv.end(), wrap_.begin(), wrap_.end());
    argv.insert(argv.end(), {"/usr/bin/env", "PATH=" + path_, probe_, "--config", dir_ / "config.ini"});
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = display_env(script);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return app_test::run_process(argv, scratch_, env, dir_.path());
  }
  // A 16 KiB BIOS the probe accepts and the demo cartridge with its digest.
  std::vector<std::string> verified_rom_and_bios(bool good_digest = true, bool with_bios = true) {
    write_file(dir_ / "bios.bin", std::string(16384, '\x5A'));
    const std::string rom = read_text(fs::path(KORVANE_DEMO_ROM));
    write_file(dir_ / "game.gba", rom);
    std::string digest = gba::sha1(rom.data(), rom.size()).hex();
    if (!good_digest) digest[0] = digest[0] == '0' ? '1' : '0';
    std::vector<std::string> args{"--rom", dir_ / "game.gba", "--rom-sha1", digest};
    if (with_bios) {
      args.push_back("--bios");
      args.push_back(dir_ / "bios.bin");
    }
    return args;
  }
  // zenity first on PATH: prints `answer`, exits with `status`, and logs
  // its arguments one a line into "zenity.log" (a warning box exits 0).
  void fake_zenity(const std::string& answer, int status) {
    std::filesystem::create_directories(dir_ / "bin");
    write_file(dir_ / "answer", answer);
    write_file(dir_ / "bin/zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                                        (dir_ / "zenity.log") + "\"\ncase \"$1\" in --warning) exit 0;; esac\ncat \"" +
                                        (dir_ / "answer") + "\"\nexit " + std::to_string(status) + "\n");
    std::filesystem::permissions(dir_ / "bin/zenity", std::filesystem::perms::owner_all);
  }
  std::string zenity_log() { return read_text(dir_ / "zenity.log"); }
  TempDir dir_;
  TempDir scratch_;
  std::string path_;  // empty: the fake zenity's folder, then the system's
  std::string probe_ = LAUNCHER_PROBE_PATH;  // the host run, with its assets beside it
  std::vector<std::string> wrap_;            // a command the host runs under, beside its X server
};

// The probe's answer line (the binds layer also talks on standard output).
inline std::string result_of(const std::string& out) {
  const size_t at = out.rfind("result=");
  return at == std::string::npos ? out : out.substr(at);
}

// Same size, and every channel within 8 on 99.5 % of the pixels.
inline void expect_golden(const fs::path& shot, const std::string& name) {
  ASSERT_TRUE(fs::exists(shot)) << shot;
  const char* update = std::getenv("KORVANE_UPDATE_GOLDENS");
  if (update != nullptr && update[0] == '1') {
    fs::create_directories(kGoldens);
    fs::copy_file(shot, kGoldens / name, fs::copy_options::overwrite_existing);
  }
  const launcher_xvfb::Picture got = launcher_xvfb::load(shot);
  const launcher_xvfb::Picture want = launcher_xvfb::load(kGoldens / name);
  ASSERT_FALSE(want.rgba.empty()) << "no golden " << name;
  ASSERT_EQ(got.w, want.w) << name;
  ASSERT_EQ(got.h, want.h) << name;
  const size_t off = launcher_xvfb::pixels_off(got, want);
  const size_t pixels = static_cast<size_t>(got.w) * got.h;
  EXPECT_LE(static_cast<double>(off), pixels * 0.005) << name << ": " << off << " pixels differ";
}

}  // namespace probe_test
