// Mod-state slot files of 1 MiB and 16 MiB: a write (CRC, temporary file,
// fsync, backup and rename) and a read (size check, CRC, copy) per iteration,
// in a folder below the system's temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/mod_state_slots.h"

namespace {

namespace fs = std::filesystem;

// The folder is made on the first call and shared by both benchmarks. mkdtemp replaces the X
// characters inside t itself, so t holds the real name afterwards; a failure gives an empty path.
fs::path bench_dir() {
  static const fs::path dir = [] {
    std::string t = (fs::temp_directory_path() / "korvane-slot-bench-XXXXXX").string();
    return fs::path(::mkdtemp(t.data()) != nullptr ? t : std::string());
  }();
  return dir;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    if (!bench_dir().empty()) fs::remove_all(bench_dir(), ec);
  }
} s_cleanup;

std::vector<uint8_t> payload(size_t size) {
  std::vector<uint8_t> p(size);
  // The product alone repeats every 256 bytes; the shifted term moves the pattern on by one every
  // 512. So byte 0 is 0 and byte 1 is 131, while byte 512 is 1.
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 131u + (i >> 9));
  return p;
}

void BM_ModSlotWrite(benchmark::State& state) {
  const std::vector<uint8_t> p = payload(static_cast<size_t>(state.range(0)));
  std::string error;
  for (auto _ : state) {
    if (!korvane::debug::write_mod_state_slot(bench_dir(), "bench", "bench-identity", p, &error)) {
      state.SkipWithError(error.c_str());
      // SkipWithError only marks the run as failed and does not leave the loop, hence the break.
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Wall time is used because a thread waiting on fsync spends hardly any processor time.
BENCHMARK(BM_ModSlotWrite)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModSlotRead(benchmark::State& state) {
  std::string error;
  // The slot to be read is written once before the loop, outside the measured time.
  if (!korvane::debug::write_mod_state_slot(bench_dir(), "bench-read", "bench-identity",
                                            payload(static_cast<size_t>(state.range(0))), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (!korvane::debug::read_mod_state_slot(bench_dir(), "bench-read", "bench-identity", &out, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ModSlotRead)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
