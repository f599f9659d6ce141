// Shared pieces of the model tests: a temporary working folder and program
// folder per test, host records, and the IPS, IPS32 and BPS encoders.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../launcher_test_files.h"
#include "launcher/model/launcher_digests.h"
#include "launcher/model/launcher_model.h"
#include "patch_encoders.h"

namespace model_test {

namespace fs = std::filesystem;

// `size` bytes of a pattern of `seed`.
inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

// Each test runs in its own working folder with its own program folder, so
// no sidecar lands beside the test binary.
class ModelFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    root = launcher_test::fresh_folder(name);
    work = root / "work";
    program = root / "program";
    fs::create_directories(work);
    fs::create_directories(program);
    old_cwd = fs::current_path();
    fs::current_path(work);
    launcher_set_program_folder(program.c_str());
    model = std::make_unique<LauncherModel>();
  }
  void TearDown() override {
    fs::current_path(old_cwd);
    launcher_set_program_folder(nullptr);
    fs::remove_all(root);
  }

  static void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    launcher_test::put(p, std::string(bytes.begin(), bytes.end()));
  }
  static std::string sha1_hex(const uint8_t* data, size_t size) {
    uint8_t d[20];
    char hex[41];
    ostrikui_sha1_compute(data, size, d);
    ostrikui_sha1_hex(d, hex);
    return hex;
  }

  fs::path root, work, program, old_cwd;
  std::unique_ptr<LauncherModel> model;
};

// This game's host as the seam describes it.
inline OstrikLauncherCHostInfo gba_host() {
  OstrikLauncherCHostInfo h;
  std::memset(&h, 0, sizeof h);
  h.title = "Test Game";
  h.subtitle = "USA";
  h.max_players = 1;
  h.machine_name = "GAME BOY ADVANCE";
  h.system_id = "gba";
  h.avail_screen_kind = 1;
  h.avail_bios = 1;
  h.media_noun = "ROM";
  return h;
}

inline OstrikLauncherCSettings zero_settings() {
  OstrikLauncherCSettings s;
  std::memset(&s, 0, sizeof s);
  return s;
}

}  // namespace model_test
