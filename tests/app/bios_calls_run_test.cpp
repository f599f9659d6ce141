// The BIOS-call cartridge run on its own, without the harness that feeds it
// requests: it reads no list and keeps calling the soft reset, whose BIOS
// routine never returns to the call. The run must reach its frame count
// with either BIOS road.
#include <gtest/gtest.h>

#include "app_test_util.h"
#include "gba/sha1.h"

namespace {

const std::string kCartridges = KORVANE_CARTRIDGE_DIR;

std::string file_sha1(const std::string& path) {
  const std::string bytes = app_test::read_text(path);
  return gba::sha1(bytes.data(), bytes.size()).hex();
}

uint64_t final_value(const std::string& out, const std::string& key) {
  const size_t at = out.find(" " + key + "=");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(out.substr(at + key.size() + 2), nullptr, 0);
}

TEST(BiosCallsRun, SoftResetsWithoutAHarnessRunEveryFrame) {
  for (const char* road : {"--bios-hle", "--no-bios-hle"}) {
    app_test::TempDir dir;
    app_test::TempDir scratch;
    const std::string rom = kCartridges + "/bios_calls.gba";
    const std::string bios = kCartridges + "/standin_bios.bin";
    const app_test::ProcessResult r = app_test::run_process(
        {KORVANE_PROGRAM_PATH, "--no-window", "--quiet", "--frames", "100", road, "--bios", bios, "--bios-sha1",
         file_sha1(bios), "--rom", rom, "--rom-sha1", file_sha1(rom), "--save", dir / "bios_calls.sav"},
        scratch, {}, dir.path());
    ASSERT_EQ(r.status, 0) << road << "\n" << r.err;
    EXPECT_EQ(final_value(r.out, "ppu_frames"), 100u) << road << "\n" << r.out;
  }
}

}  // namespace
