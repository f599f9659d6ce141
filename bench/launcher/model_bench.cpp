// The launcher model: identifying a 32 MiB cartridge through set_rom, each
// digest alone, the patchers producing a 32 MiB target, initialisation for
// this game's host, and the per-frame job poll with and without a busy job.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "launcher/model/launcher_digests.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/patch_encoders.h"

namespace fs = std::filesystem;
using model_test::be;
using model_test::bps_number;
using model_test::le32;

namespace {

// Bumped by the replacement operator new at the end of the file, so it counts allocations from
// every thread of the process, not just the benchmark's. Direct malloc calls do not pass through
// it.
std::atomic<long> g_allocations{0};

constexpr size_t kRomSize = 32u << 20;

// A fixed seed gives the same bytes on every run, so digests and patches are comparable between
// runs. Unsigned overflow is the intended modulus of 2^32.
std::vector<uint8_t> rom_bytes() {
  std::vector<uint8_t> bytes(kRomSize);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat with short periods, so bits 16 to 23 are taken. The
    // first step gives x = 0xD3DC167E and the byte 0xDC.
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// Built on the first call and kept until exit, so the reference and its data pointer stay valid in
// every benchmark.
const std::vector<uint8_t>& rom() {
  static const std::vector<uint8_t> bytes = rom_bytes();
  return bytes;
}

// High nibble first, lower case: 0xA5 becomes "a5", and a 20-byte SHA-1 becomes 40 characters.
std::string hex(const uint8_t* d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

// The folder must exist before the stream opens the ROM file in it. The process id in its name
// keeps two benchmark processes from removing each other's files.
struct Scratch {
  fs::path dir;
  fs::path rom_path;
  Scratch() {
    dir = fs::temp_directory_path() / ("launcher-model-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    rom_path = dir / "game.gba";
    std::ofstream(rom_path, std::ios::binary).write(reinterpret_cast<const char*>(rom().data()), rom().size());
    launcher_set_program_folder(dir.c_str());
  }
  ~Scratch() { fs::remove_all(dir); }
};

// One folder for the whole process, made on first use and removed at exit. That first call writes
// 32 MiB, so callers make it before their timed loop.
Scratch& scratch() {
  static Scratch s;
  return s;
}

OstrikLauncherCHostInfo gba_host() {
  OstrikLauncherCHostInfo h;
  // Zeroing first leaves every pointer null and every count and flag 0, so callers only fill in
  // what their case adds.
  std::memset(&h, 0, sizeof h);
  h.title = "Bench";
  h.max_players = 1;
  h.machine_name = "GAME BOY ADVANCE";
  h.avail_screen_kind = 1;
  h.avail_bios = 1;
  h.media_noun = "ROM";
  return h;
}

// The expected digests come from the same bytes that Scratch wrote to disk, so verification should
// succeed. The host info only points at sha1_hex, expected and sha256; they are declared before
// the model and therefore outlive it.
void identify(benchmark::State& state, bool all_three) {
  Scratch& s = scratch();
  uint8_t sha1[20], sha256[1][32];
  ostrikui_sha1_compute(rom().data(), rom().size(), sha1);
  ostrikui_sha256_compute(rom().data(), rom().size(), sha256[0]);
  const std::string sha1_hex = hex(sha1, 20);
  const char* expected[1] = {sha1_hex.c_str()};
  OstrikLauncherCHostInfo h = gba_host();
  h.expected_sha1 = expected;
  h.expected_sha1_count = 1;
  if (all_three) {
    h.has_expected_crc32 = 1;
    h.expected_crc32 = ostrikui_crc32_compute(rom().data(), rom().size());
    h.expected_sha256 = sha256;
    h.expected_sha256_count = 1;
  }
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  for (auto _ : state) {
    launcher_model_set_rom(model.get(), s.rom_path.c_str());
    if (!launcher_model_rom_verified(model.get())) state.SkipWithError("not verified");
  }
  // The ROM counts once per iteration even when three digests are checked, so the rate is that of
  // the file, not of the bytes hashed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRomSize));
}

void BM_SetRomSha1Only(benchmark::State& state) { identify(state, false); }
void BM_SetRomAllThree(benchmark::State& state) { identify(state, true); }
BENCHMARK(BM_SetRomSha1Only)->Unit(benchmark::kMillisecond);
// SHA-256 runs on a second thread here: iterations are timed by the clock.
BENCHMARK(BM_SetRomAllThree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Crc32(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ostrikui_crc32_compute(rom().data(), rom().size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRomSize));
}
void BM_Sha1(benchmark::State& state) {
  uint8_t d[20];
  for (auto _ : state) {
    ostrikui_sha1_compute(rom().data(), rom().size(), d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRomSize));
}
void BM_Sha256(benchmark::State& state) {
  uint8_t d[32];
  for (auto _ : state) {
    ostrikui_sha256_compute(rom().data(), rom().size(), d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRomSize));
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);


// Builds the patch once, outside the timing: 50,000 literal records of 13 bytes and 50,000 run
// records of 8, which with header and trailer make 1,050,008 bytes.
void BM_IpsApply100kRecords(benchmark::State& state) {
  std::vector<uint8_t> patch = {'P', 'A', 'T', 'C', 'H'};
  const uint32_t step = static_cast<uint32_t>(kRomSize / 100000);
  for (uint32_t i = 0; i < 100000; ++i) {
    be(patch, i * step, 3);
    if (i % 2 == 0) {
      be(patch, 8, 2);
      for (int k = 0; k < 8; ++k) patch.push_back(static_cast<uint8_t>(i + k));
    } else {
      // A size of zero marks a run record: a two-byte run length and one fill byte follow in place
      // of literal data.
      be(patch, 0, 2);
      be(patch, 64, 2);
      patch.push_back(0xAA);
    }
  }
  patch.insert(patch.end(), {'E', 'O', 'F'});
  for (auto _ : state) {
    uint8_t* target = nullptr;
    size_t size = 0;
    if (!rom_patch_apply(rom().data(), rom().size(), patch.data(), patch.size(), &target, &size)) {
      state.SkipWithError("refused");
    }
    // The patcher hands over a buffer the caller must release with free. A target still null after
    // a refusal is harmless here.
    std::free(target);
  }
}
BENCHMARK(BM_IpsApply100kRecords)->Unit(benchmark::kMillisecond);



// Blocks of 4 KiB, each one of the four actions in turn: the same source
// bytes, new bytes, source bytes from elsewhere, an overlapping run.
void BM_BpsApplyMixed(benchmark::State& state) {
  const std::vector<uint8_t>& source = rom();
  std::vector<uint8_t> target(kRomSize);
  std::vector<uint8_t> body;
  const size_t block = 4096;
  // These mirror the two cursors a BPS patcher keeps for its copy actions. Offsets are stored
  // relative to them, so each must end just past the block last copied by its own action.
  uint64_t source_rel = 0, target_rel = 0;
  for (size_t at = 0, n = 0; at < kRomSize; at += block, ++n) {
    const int mode = static_cast<int>(n % 4);
    // The length is stored less one above a two-bit action: 4095 * 4 = 16380, plus the mode, gives
    // 16380 to 16383.
    bps_number(body, ((block - 1) << 2) | static_cast<uint64_t>(mode));
    if (mode == 0) {
      std::memcpy(&target[at], &source[at], block);
    } else if (mode == 1) {
      for (size_t i = 0; i < block; ++i) target[at + i] = static_cast<uint8_t>(i * 7 + n);
      body.insert(body.end(), target.begin() + static_cast<long>(at), target.begin() + static_cast<long>(at + block));
    } else if (mode == 2) {
      // Mirrors the block's position from the end of the source, which stays in range because at
      // never exceeds kRomSize - block.
      const uint64_t from = (kRomSize - block) - at;
      const int64_t delta = static_cast<int64_t>(from) - static_cast<int64_t>(source_rel);
      // The sign goes in the lowest bit. Block 2 moves forward 33542144 and stores 67084288; block
      // 6 moves back 20480 and stores 40961.
      bps_number(body, (static_cast<uint64_t>(delta < 0 ? -delta : delta) << 1) | (delta < 0 ? 1 : 0));
      std::memcpy(&target[at], &source[from], block);
      source_rel = from + block;
    } else {
      // Mode 3 first occurs at block 3, so at - 1 cannot wrap below zero.
      const uint64_t from = at - 1;  // one behind: a run of the last byte
      const int64_t delta = static_cast<int64_t>(from) - static_cast<int64_t>(target_rel);
      bps_number(body, (static_cast<uint64_t>(delta < 0 ? -delta : delta) << 1) | (delta < 0 ? 1 : 0));
      // Must run byte by byte upwards: each read takes the byte written just before it. A memcpy
      // on these overlapping ranges would be undefined.
      for (size_t i = 0; i < block; ++i) target[at + i] = target[from + i];
      target_rel = from + block;
    }
  }
  std::vector<uint8_t> patch = {'B', 'P', 'S', '1'};
  bps_number(patch, source.size());
  bps_number(patch, target.size());
  // A metadata length of zero, so the actions follow at once.
  bps_number(patch, 0);
  patch.insert(patch.end(), body.begin(), body.end());
  le32(patch, ostrikui_crc32_compute(source.data(), source.size()));
  le32(patch, ostrikui_crc32_compute(target.data(), target.size()));
  // This checksum covers everything before it, including the other two, so it must be appended
  // last.
  le32(patch, ostrikui_crc32_compute(patch.data(), patch.size()));
  for (auto _ : state) {
    uint8_t* out = nullptr;
    size_t size = 0;
    if (!rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &size)) {
      state.SkipWithError("refused");
    }
    std::free(out);
  }
}
BENCHMARK(BM_BpsApplyMixed)->Unit(benchmark::kMillisecond);

void BM_ModelInitGbaHost(benchmark::State& state) {
  scratch();
  const fs::path old = fs::current_path();
  // The working directory belongs to the whole process, so the old one is put back after the loop
  // for later benchmarks.
  fs::current_path(scratch().dir);
  const OstrikLauncherCHostInfo h = gba_host();
  auto model = std::make_unique<LauncherModel>();
  for (auto _ : state) {
    launcher_model_init(model.get(), nullptr, &h, nullptr);
    benchmark::DoNotOptimize(model->profile);
  }
  fs::current_path(old);
}
BENCHMARK(BM_ModelInitGbaHost)->Unit(benchmark::kMicrosecond);

// The baseline for BM_PollWithBusyJob: the same call with no job started.
void BM_PollWithoutJob(benchmark::State& state) {
  const OstrikLauncherCHostInfo h = gba_host();
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  for (auto _ : state) launcher_model_poll_prepare_disc(model.get());
}
BENCHMARK(BM_PollWithoutJob);

std::atomic<bool> g_stop{false};
// Runs until g_stop is set, with progress climbing in steps of 0.001 and starting over once past
// 1. The disc path is ignored, so this job reads no image.
int chatty_job(const char*, char* out, int size, char*, int, OstrikLauncherCProgressFn progress, void* job) {
  float f = 0.0f;
  while (!g_stop.load(std::memory_order_relaxed)) {
    progress(job, f, "working through the disc image");
    f = f > 1.0f ? 0.0f : f + 0.001f;
  }
  std::snprintf(out, static_cast<size_t>(size), "done");
  return 1;
}

// The worker reports progress as fast as it can; each poll copies the
// record once under the lock.
void BM_PollWithBusyJob(benchmark::State& state) {
  OstrikLauncherCHostInfo h = gba_host();
  h.machine_name = "PLAYSTATION";
  h.avail_setup = 1;
  h.cb_prepare_disc = chatty_job;
  auto model = std::make_unique<LauncherModel>();
  // Starting a disc job writes the setup sidecars: keep them in the scratch
  // folder, never beside the benchmark or in the checkout.
  const fs::path old = fs::current_path();
  fs::current_path(scratch().dir);
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  // An earlier run of this function leaves the flag set. Without the reset the new job would end
  // at once and the polls would time an idle worker.
  g_stop = false;
  if (!launcher_model_start_prepare_disc(model.get(), "/bench/disc.cue")) {
    fs::current_path(old);
    state.SkipWithError("job did not start");
    return;
  }
  for (auto _ : state) launcher_model_poll_prepare_disc(model.get());
  // Set before the shutdown, because the job leaves its loop only on this flag; waiting for it
  // first would never end.
  g_stop = true;
  launcher_prep_shutdown();
  fs::current_path(old);
}
BENCHMARK(BM_PollWithBusyJob);

// Label functions format into their own buffers: no allocation per call.
void BM_LabelsAllocateNothing(benchmark::State& state) {
  OstrikLauncherCHostInfo h = gba_host();
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  // Read after the model is built, so that its set-up allocations are left out.
  const long before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(launcher_model_scale_label(model.get()));
    benchmark::DoNotOptimize(launcher_model_freq_label(model.get()));
    benchmark::DoNotOptimize(launcher_model_window_size_label(model.get()));
    benchmark::DoNotOptimize(launcher_model_screen_kind_label(model.get()));
    benchmark::DoNotOptimize(launcher_model_rewind_interval_label(model.get()));
    benchmark::DoNotOptimize(launcher_model_deadzone_pct_label(model.get()));
    benchmark::DoNotOptimize(launcher_model_interp_fps_label(model.get()));
    benchmark::DoNotOptimize(launcher_model_audio_device_label(model.get()));
  }
  // A total for the whole run, not per iteration, so 0 is the wanted result. The right side is
  // evaluated first, which keeps the counter map's own insertion out of the difference.
  state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
}
BENCHMARK(BM_LabelsAllocateNothing);

}  // namespace

// Replaces the global operator for the whole program, and the default array form forwards to it.
// It has to stand outside the unnamed namespace. malloc(0) may return null, which would look like
// exhausted memory, so a size of zero asks for one byte.
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both the plain and the sized delete
// must give it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
