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

// Patch encoders.
inline void be(std::vector<uint8_t>& out, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct IpsRecord {
  uint32_t offset;
  std::vector<uint8_t> data;  // empty: a run of `run_count` bytes of `fill`
  uint16_t run_count = 0;
  uint8_t fill = 0;
};

inline std::vector<uint8_t> ips(const std::vector<IpsRecord>& records, bool ips32 = false, bool terminator = true) {
  std::vector<uint8_t> out;
  const char* head = ips32 ? "IPS32" : "PATCH";
  out.insert(out.end(), head, head + 5);
  for (const auto& r : records) {
    be(out, r.offset, ips32 ? 4 : 3);
    if (!r.data.empty()) {
      be(out, static_cast<uint32_t>(r.data.size()), 2);
      out.insert(out.end(), r.data.begin(), r.data.end());
    } else {
      be(out, 0, 2);
      be(out, r.run_count, 2);
      out.push_back(r.fill);
    }
  }
  if (terminator) {
    const char* end = ips32 ? "EEOF" : "EOF";
    out.insert(out.end(), end, end + std::strlen(end));
  }
  return out;
}

inline void bps_number(std::vector<uint8_t>& out, uint64_t v) {
  for (;;) {
    const uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      out.push_back(0x80 | x);
      return;
    }
    out.push_back(x);
    --v;
  }
}

struct BpsAction {
  int mode;          // 0 source read, 1 target read, 2 source copy, 3 target copy
  uint64_t length;   // >= 1
  int64_t delta = 0;                 // copies: relative offset
  std::vector<uint8_t> data = {};    // target read
};

inline void bps_action(std::vector<uint8_t>& out, const BpsAction& a) {
  bps_number(out, ((a.length - 1) << 2) | static_cast<uint64_t>(a.mode));
  if (a.mode == 1) out.insert(out.end(), a.data.begin(), a.data.end());
  if (a.mode >= 2) {
    const uint64_t mag = static_cast<uint64_t>(a.delta < 0 ? -a.delta : a.delta);
    bps_number(out, (mag << 1) | (a.delta < 0 ? 1 : 0));
  }
}

inline void le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BPS patch with the given body; the CRCs are computed from `source` and
// `target` unless overridden.
inline std::vector<uint8_t> bps(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target,
                                const std::vector<BpsAction>& actions, uint64_t target_size_field = UINT64_MAX,
                                const std::string& metadata = "", uint64_t metadata_size_field = UINT64_MAX,
                                const std::vector<uint8_t>& raw_tail = {}) {
  std::vector<uint8_t> out = {'B', 'P', 'S', '1'};
  bps_number(out, source.size());
  bps_number(out, target_size_field == UINT64_MAX ? target.size() : target_size_field);
  bps_number(out, metadata_size_field == UINT64_MAX ? metadata.size() : metadata_size_field);
  out.insert(out.end(), metadata.begin(), metadata.end());
  for (const auto& a : actions) bps_action(out, a);
  out.insert(out.end(), raw_tail.begin(), raw_tail.end());
  le32(out, ostrikui_crc32_compute(source.data(), source.size()));
  le32(out, ostrikui_crc32_compute(target.data(), target.size()));
  le32(out, ostrikui_crc32_compute(out.data(), out.size()));
  return out;
}

}  // namespace model_test
