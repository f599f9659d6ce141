// Every cartridge of ours and the demo, run by the real program for a fixed
// number of frames, must leave exactly what the reference build left: the
// final picture, IWRAM, the I/O write capture with its cycle stamps, the
// exit report on standard output, the miss proposal and the coverage file.
// The digests in golden/reference_runs.txt come from the per-instruction
// interpreter road; a change to the bridge, the picture unit or the sound
// unit that is meant to be invisible keeps them. A change meant to be
// visible renews a line with KORVANE_REFERENCE_RUNS_UPDATE=1 (that test
// then rewrites its own line in the source tree).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cartridge_run.h"
#include "gba/sha1.h"

namespace {

struct ReferenceRun {
  const char* name;
  int frames;
  const char* env;  // an extra "NAME=value", or ""
};

const ReferenceRun kRuns[] = {
    {"bios_calls", 60, ""}, {"bios_irq", 60, ""},     {"cpu_bound", 300, ""}, {"dma", 60, ""},
    {"interp_arm", 60, ""}, {"interp_thumb", 60, ""}, {"picture", 60, ""},    {"spin", 60, ""},
    {"spread", 60, ""},     {"ws_fill", 60, ""},      {"demo", 1800, "KORVANE_DEMO_INPUT=walk"},
};

std::string golden_path() { return std::string(KORVANE_TEST_SOURCE_DIR) + "/app/golden/reference_runs.txt"; }

std::map<std::string, std::string> read_golden() {
  std::map<std::string, std::string> lines;
  std::ifstream in(golden_path());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    lines[line.substr(0, line.find(' '))] = line;
  }
  return lines;
}

void write_golden_line(const std::string& name, const std::string& line) {
  std::map<std::string, std::string> lines = read_golden();
  lines[name] = line;
  std::ofstream out(golden_path(), std::ios::trunc);
  out << "# name, then the SHA-1 of each output of a fixed run (reference_runs_test.cpp)\n";
  for (const auto& [key, text] : lines) out << text << "\n";
}

std::string digest_of(const std::string& bytes) { return gba::sha1(bytes.data(), bytes.size()).hex(); }

class ReferenceRuns : public testing::TestWithParam<ReferenceRun> {};

TEST_P(ReferenceRuns, LeaveWhatTheReferenceBuildLeft) {
  const ReferenceRun& run = GetParam();
  app_test::TempDir dir;
  app_test::TempDir scratch;
  // The interpreter alone: compiles finishing in the background would make
  // the reports' counters depend on timing (the compiled runs are compared
  // against these digests in compiled_runs_test.cpp).
  std::vector<std::string> env = {"KORVANE_IWRAM_DUMP=iwram.bin", "KORVANE_MMIO_DUMP=mmio.csv",
                                  "KORVANE_SELFHEAL_RECOMPILE=0"};
  if (run.env[0] != '\0') env.push_back(run.env);
  const app_test::ProcessResult r = app_test::run_process(
      app_test::cartridge_command(run.name, dir.path(),
                                  {"--no-window", "--frames", std::to_string(run.frames), "--dump-png", "frame.png"}),
      scratch, env, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;

  // The code in the two report names is the cartridge's game code.
  std::string misses, coverage;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("ostrik_master_misses_", 0) == 0) misses = app_test::read_text(entry.path().string());
    if (file.rfind("ostrik_coverage_", 0) == 0) coverage = app_test::read_text(entry.path().string());
  }
  std::ostringstream line;
  line << run.name << " frame=" << digest_of(app_test::read_text(dir / "frame.png"))
       << " iwram=" << digest_of(app_test::read_text(dir / "iwram.bin"))
       << " mmio=" << digest_of(app_test::read_text(dir / "mmio.csv")) << " report=" << digest_of(r.out)
       << " misses=" << digest_of(misses) << " coverage=" << digest_of(coverage);

  const char* update = std::getenv("KORVANE_REFERENCE_RUNS_UPDATE");
  if (update != nullptr && std::string(update) == "1") {
    write_golden_line(run.name, line.str());
    return;
  }
  const std::map<std::string, std::string> golden = read_golden();
  const auto it = golden.find(run.name);
  ASSERT_NE(it, golden.end()) << "no reference line for " << run.name << " in " << golden_path();
  EXPECT_EQ(line.str(), it->second) << "standard output:\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cartridges, ReferenceRuns, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<ReferenceRun>& info) { return std::string(info.param.name); });

}  // namespace
