// Run-time translation end to end through the real program: our cartridges
// and the demo compiled at run time with each back end into an empty cache,
// then run again from that cache with a compiler that must never start, then
// compiled in the background. Every run must end in the state the
// interpreter alone leaves: the final picture, IWRAM and the I/O write
// capture with its cycle stamps, as the reference runs recorded them
// (golden/reference_runs.txt, made with run-time translation off).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cartridge_run.h"
#include "gba/sha1.h"
#include "translator/debug_client.h"

namespace {

struct CompiledRun {
  const char* name;
  int frames;
  const char* env;        // an extra "NAME=value", or ""
  bool pass_marker;       // the cartridge's verdict is a pass in the reference run
  const char* backend;    // "tcc" or "gcc"
};

std::string param_name(const CompiledRun& r) { return std::string(r.name) + "_" + r.backend; }

std::string digest_of(const std::string& bytes) { return gba::sha1(bytes.data(), bytes.size()).hex(); }

// The reference line's digests by name ("frame", "iwram", "mmio", ...).
std::map<std::string, std::string> reference(const std::string& cartridge) {
  std::ifstream in(std::string(KORVANE_TEST_SOURCE_DIR) + "/app/golden/reference_runs.txt");
  std::map<std::string, std::string> d;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(cartridge + " ", 0) != 0) continue;
    std::istringstream words(line.substr(cartridge.size() + 1));
    for (std::string w; words >> w;) d[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
  }
  return d;
}

uint64_t report_number(const std::string& out, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(" " + key + "=([0-9]+)"))) return UINT64_MAX;
  return std::stoull(m[1]);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CompiledRuns : public testing::TestWithParam<CompiledRun> {
 protected:
  struct Run {
    app_test::ProcessResult r;
    std::map<std::string, std::string> digests;
    app_test::Verdict verdict;
  };
  Run run(const std::vector<std::string>& extra_env) {
    const CompiledRun& c = GetParam();
    app_test::TempDir scratch;
    std::vector<std::string> env = {"KORVANE_IWRAM_DUMP=iwram.bin", "KORVANE_MMIO_DUMP=mmio.csv",
                                    "KORVANE_HEAL_CACHE=" + cache_.path(),
                                    std::string("KORVANE_HEAL_BACKEND=") + c.backend,
                                    // A loaded machine can take more than the default minute for one
                                    // g++ compile; these runs check the results, not the compiler's speed.
                                    "KORVANE_HEAL_COMPILE_TIMEOUT=600"};
    if (c.env[0] != '\0') env.push_back(c.env);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    Run out;
    out.r = app_test::run_process(
        app_test::cartridge_command(c.name, dir_.path(),
                                    {"--no-window", "--frames", std::to_string(c.frames), "--dump-png", "frame.png"}),
        scratch, env, dir_.path());
    out.digests["frame"] = digest_of(app_test::read_text(dir_ / "frame.png"));
    out.digests["iwram"] = digest_of(app_test::read_text(dir_ / "iwram.bin"));
    out.digests["mmio"] = digest_of(app_test::read_text(dir_ / "mmio.csv"));
    out.verdict = app_test::read_verdict(dir_ / "iwram.bin");
    return out;
  }
  // The state the interpreter alone leaves.
  void expect_reference_state(const Run& run) {
    const std::map<std::string, std::string> ref = reference(GetParam().name);
    ASSERT_FALSE(ref.empty()) << "no reference line for " << GetParam().name;
    EXPECT_EQ(run.digests.at("frame"), ref.at("frame"));
    EXPECT_EQ(run.digests.at("iwram"), ref.at("iwram"));
    EXPECT_EQ(run.digests.at("mmio"), ref.at("mmio"));
    if (GetParam().pass_marker) EXPECT_TRUE(run.verdict.passed()) << std::hex << run.verdict.word;
  }
  std::string start_line() const {
    return std::string("self_heal_recompile=ENABLED backend=") + GetParam().backend + " cache=\"" + cache_.path() +
           "/";
  }

  app_test::TempDir dir_;
  app_test::TempDir cache_;
};

TEST_P(CompiledRuns, CompiledIntoAnEmptyCacheThenWarmWithoutACompiler) {
  const CompiledRun& c = GetParam();
  // Interpreter alone, for the instruction count.
  const Run off = run({"KORVANE_SELFHEAL_RECOMPILE=0"});
  ASSERT_EQ(off.r.status, 0) << off.r.err;
  const uint64_t interpreted_off = report_number(off.r.out, "interpreted_insns");

  const Run first = run({"KORVANE_SELFHEAL_VERBOSE=1", "KORVANE_SYNC_OVERLAY_HEAL=1"});
  ASSERT_EQ(first.r.status, 0) << first.r.err;
  EXPECT_NE(first.r.out.find(start_line()), std::string::npos) << first.r.out;
  EXPECT_NE(first.r.out.find(" warm_loaded=0\n"), std::string::npos) << first.r.out;
  const uint64_t healed = report_number(first.r.out, "healed_native");
  EXPECT_GT(healed, 0u) << first.r.out;
  EXPECT_EQ(count_of(first.r.err, "dispatching immediately.\n"), healed) << first.r.err;
  EXPECT_EQ(count_of(first.r.err, "self_heal: HEALED "), healed);
  EXPECT_EQ(first.r.err.find("compile FAILED"), std::string::npos) << first.r.err;
  expect_reference_state(first);

  // From the cache: the compilers are a script that leaves a marker.
  const std::string marker = dir_.path() + "/compiler-ran";
  const std::string fake = dir_.path() + "/fake-compiler";
  app_test::write_file(fake, "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n");
  chmod(fake.c_str(), 0700);
  const Run second = run({"KORVANE_SELFHEAL_VERBOSE=1", "KORVANE_HEAL_TCC=" + fake, "KORVANE_HEAL_CXX=" + fake});
  ASSERT_EQ(second.r.status, 0) << second.r.err;
  EXPECT_NE(second.r.out.find(" warm_loaded=" + std::to_string(healed) + "\n"), std::string::npos)
      << second.r.out;
  EXPECT_EQ(second.r.err.find("self_heal: HEALED"), std::string::npos) << second.r.err;
  EXPECT_FALSE(std::ifstream(marker).good()) << "a compiler was started";
  EXPECT_GT(report_number(second.r.out, "native_calls"), 0u) << second.r.out;
  EXPECT_LT(report_number(second.r.out, "interpreted_insns"), interpreted_off / 10 + 100) << second.r.out;
  expect_reference_state(second);
}

TEST_P(CompiledRuns, CompiledByTheWorkerInTheBackground) {
  const Run r = run({"KORVANE_SELFHEAL_VERBOSE=1"});
  ASSERT_EQ(r.r.status, 0) << r.r.err;
  EXPECT_GT(count_of(r.r.err, "the interpreter bridge stops for this PC.\n"), 0u) << r.r.err;
  EXPECT_EQ(r.r.err.find("compile FAILED"), std::string::npos) << r.r.err;
  expect_reference_state(r);
}

// The debug server's state hash (IWRAM, EWRAM, VRAM, palette, OAM and the
// cycle clock) after the run's frames, compiled at once into the fixture's
// cache and then from it, against the interpreter alone.
TEST_P(CompiledRuns, EndWithTheInterpretedRunsStateHash) {
  const CompiledRun& c = GetParam();
  if (std::string(c.backend) != "tcc") GTEST_SKIP() << "the gcc builds are checked by the digests above";
  auto hash_after_frames = [&](std::vector<std::string> env) {
    env.push_back("KORVANE_HEAL_CACHE=" + cache_.path());
    env.push_back(std::string("KORVANE_HEAL_BACKEND=") + c.backend);
    if (c.env[0] != '\0') env.push_back(c.env);
    translator_test::DebugRun debug;
    std::string error;
    if (!debug.start(app_test::cartridge_command(c.name, dir_.path(), {}), env, dir_.path(), &error)) return error;
    const std::string ran = debug.ask("{\"cmd\":\"run_frames\",\"n\":" + std::to_string(c.frames) + "}");
    const std::string hash = debug.ask("{\"cmd\":\"state_hash\"}");
    debug.ask("{\"cmd\":\"quit\"}");
    const app_test::ProcessResult r = debug.finish();
    if (r.status != 0) return "exit " + std::to_string(r.status) + ": " + r.err;
    return ran + " " + hash;
  };
  const std::string interpreted = hash_after_frames({"KORVANE_SELFHEAL_RECOMPILE=0"});
  ASSERT_NE(interpreted.find("\"hash\":\""), std::string::npos) << interpreted;
  EXPECT_EQ(hash_after_frames({"KORVANE_SYNC_OVERLAY_HEAL=1"}), interpreted);
  EXPECT_EQ(hash_after_frames({}), interpreted);  // from the cache the first run filled
}

INSTANTIATE_TEST_SUITE_P(
    Cartridges, CompiledRuns,
    // gcc builds take about a quarter of a second a function here: the demo
    // with gcc costs a minute or two of compiling per run into an empty cache.
    testing::Values(CompiledRun{"interp_arm", 60, "", false, "tcc"}, CompiledRun{"interp_arm", 60, "", false, "gcc"},
                    CompiledRun{"interp_thumb", 60, "", false, "tcc"},
                    CompiledRun{"interp_thumb", 60, "", false, "gcc"},
                    CompiledRun{"bios_calls", 60, "", false, "tcc"}, CompiledRun{"bios_calls", 60, "", false, "gcc"},
                    CompiledRun{"dma", 60, "", true, "tcc"}, CompiledRun{"picture", 60, "", true, "tcc"},
                    CompiledRun{"spread", 60, "", true, "tcc"}, CompiledRun{"bios_irq", 60, "", true, "tcc"},
                    CompiledRun{"bios_irq", 60, "", true, "gcc"},
                    CompiledRun{"demo", 1800, "KORVANE_DEMO_INPUT=walk", false, "tcc"},
                    CompiledRun{"demo", 1800, "KORVANE_DEMO_INPUT=walk", false, "gcc"}),
    [](const testing::TestParamInfo<CompiledRun>& info) { return param_name(info.param); });

// cpu_bound from a warm cache: its loop runs compiled from the first frame
// on, so the whole run interprets less than one frame of the interpreter's.
TEST(CompiledCpuBound, ItsLoopRunsCompiledWithinTheFirstFrame) {
  app_test::TempDir dir, scratch, cache;
  auto go = [&](std::vector<std::string> env) {
    env.push_back("KORVANE_HEAL_CACHE=" + cache.path());
    return app_test::run_process(app_test::cartridge_command("cpu_bound", dir.path(), {"--no-window", "--frames", "30"}),
                                 scratch, env, dir.path());
  };
  const app_test::ProcessResult off = go({"KORVANE_SELFHEAL_RECOMPILE=0"});
  ASSERT_EQ(off.status, 0) << off.err;
  ASSERT_EQ(go({"KORVANE_SYNC_OVERLAY_HEAL=1"}).status, 0);
  const app_test::ProcessResult warm = go({});
  ASSERT_EQ(warm.status, 0) << warm.err;
  const uint64_t per_frame_off = report_number(off.out, "interpreted_insns") / 30;
  EXPECT_LT(report_number(warm.out, "interpreted_insns"), per_frame_off) << warm.out;
  EXPECT_GT(report_number(warm.out, "native_calls"), 0u) << warm.out;
}

}  // namespace
