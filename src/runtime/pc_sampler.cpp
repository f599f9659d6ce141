// The PC sampler looks at the guest program counter 4,000 times a second
// from a thread of its own and keeps a histogram of where guest time goes;
// the phase profile adds up the host time of scanline rendering. The sampler
// reads g_cpu without a lock: a sample a moment stale is harmless, and the
// emulation thread never waits for it.
#include "runtime/pc_sampler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "gba/ppu.h"
#include "runtime/bus_bridge.h"
#include "runtime/env_switch.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"

namespace korvane {
namespace {

// Counts program-counter hits from a background thread and prints them as a ranked table on
// standard error. start_sampler raises g_sampling, launches the loop and registers the exit
// handler, which stops the thread and prints the final table. Live and exit dumps share one
// formatter, which takes its histogram as an argument. The phase profile shares none of this
// state: it formats two global counters, at exit, when its own switch is on.
constexpr size_t kDumpRows = 30;
constexpr auto kSamplePeriod = std::chrono::nanoseconds(250000);

std::atomic<bool> g_sampling{false};
std::thread g_sampler;
// The dumps made here need no lock: live ones run on the sampler thread itself, and the exit one
// follows the join.
std::unordered_map<uint32_t, uint64_t> g_pc_hist;  // written by the sampler thread only

// Relaxed views of words the emulation thread writes.
uint32_t live_word(uint32_t& word) { return std::atomic_ref<uint32_t>(word).load(std::memory_order_relaxed); }
uint64_t live_word(uint64_t& word) { return std::atomic_ref<uint64_t>(word).load(std::memory_order_relaxed); }

void sampler_loop() {
  const char* v = env::value("KORVANE_SAMPLE_LIVE_SECONDS");
  // Text that is not a number gives 0, and 0 or less turns live dumps off.
  const long long live = v != nullptr ? std::atoll(v) : 0;
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(live > 0 ? live : 0);
  while (g_sampling.load()) {
    ++g_pc_hist[live_word(g_cpu.R[15])];
    if (live > 0 && Clock::now() >= deadline) {
      // Counts are not cleared, so a live dump covers the whole run so far; sampling pauses while
      // it prints.
      dump_sample_hist("live");
      deadline = Clock::now() + std::chrono::seconds(live);
    }
    std::this_thread::sleep_for(kSamplePeriod);
  }
}

void stop_sampler_at_exit() {
  // The flag has to drop before the join, or the loop would never end, and the join has to precede
  // the dump, which walks the map unlocked.
  g_sampling.exchange(false);
  if (g_sampler.joinable()) g_sampler.join();
  dump_sample_hist("exit");
}

bool read_phase_prof() {
  const char* v = env::value("KORVANE_PHASE_PROF");
  return v != nullptr && std::strcmp(v, "0") != 0;
}

void print_phase_profile_at_exit() {
  std::fputs(phase_profile_text().c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

void start_sampler() {
  static const bool wanted = env::is_set("KORVANE_SAMPLE");
  // The exchange tests and claims in one step, so two callers cannot both launch a thread; the
  // flag must already be true when the loop first checks it.
  if (!wanted || g_sampling.exchange(true)) return;
  g_sampler = std::thread(sampler_loop);
  std::atexit(stop_sampler_at_exit);
}

bool sampler_running() { return g_sampling.load(); }

std::string sample_hist_text(const char* name, const std::unordered_map<uint32_t, uint64_t>& hist) {
  if (hist.empty()) return {};
  std::vector<std::pair<uint32_t, uint64_t>> rows(hist.begin(), hist.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  uint64_t total = 0;
  for (const auto& row : rows) total += row.second;
  // Rows may all hold zero counts; leaving here keeps the percentages below from dividing by zero.
  if (total == 0) return {};

  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "[sample] %s samples=%llu current_pc=0x%08X cpsr=0x%08X cycles=%llu",
                name != nullptr ? name : "dump", static_cast<unsigned long long>(total), live_word(g_cpu.R[15]),
                live_word(g_cpu.cpsr), static_cast<unsigned long long>(live_word(g_runtime_cycles)));
  out += line;
  if (const gba::GbaPpu* ppu = g_active_ppu) {
    std::snprintf(line, sizeof line, " ppu_frame=%llu vcount=%u", static_cast<unsigned long long>(ppu->frame_count()),
                  ppu->line());
    out += line;
  }
  out += '\n';
  const size_t shown = std::min(rows.size(), kDumpRows);
  for (size_t i = 0; i < shown; ++i) {
    char symbol[160] = "";
    uint32_t offset = 0;
    if (const char* fn = gba_symbol_lookup(rows[i].first, &offset))
      std::snprintf(symbol, sizeof symbol, " <%s+0x%X>", fn, offset);
    // Shares are of all samples, including rows past the cut: counts 3 and 1 give 75.00% and
    // 25.00%. With the symbol capped at 159 characters a row needs at most 205, so its newline
    // fits.
    std::snprintf(line, sizeof line, "  0x%08X%s  %5.2f%%  (%llu)\n", rows[i].first, symbol,
                  static_cast<double>(rows[i].second) * 100.0 / static_cast<double>(total),
                  static_cast<unsigned long long>(rows[i].second));
    out += line;
  }
  return out;
}

void dump_sample_hist(const char* name) {
  std::fputs(sample_hist_text(name, g_pc_hist).c_str(), stderr);
  std::fflush(stderr);
}

std::string phase_profile_text() {
  char line[160];
  // Without calls the average reads 0.0; 3000 ns over 2 calls gives 1500.0.
  const double avg =
      g_prof_scanline_count != 0 ? static_cast<double>(g_prof_scanline_ns) / static_cast<double>(g_prof_scanline_count)
                                 : 0.0;
  std::snprintf(line, sizeof line, "[phase] render_scanline: %llu ns over %llu calls (avg %.1f ns/call)\n",
                static_cast<unsigned long long>(g_prof_scanline_ns),
                static_cast<unsigned long long>(g_prof_scanline_count), avg);
  return line;
}

}  // namespace korvane

extern "C" {

// Must stay above s_phase_exit_line, whose initialiser reads it: within one file these run in
// order of definition.
bool g_phase_prof = korvane::read_phase_prof();
uint64_t g_prof_scanline_ns = 0;
uint64_t g_prof_scanline_count = 0;

}  // extern "C"

namespace {

// Registered at static initialisation, only with the profile on.
const bool s_phase_exit_line = g_phase_prof && std::atexit(korvane::print_phase_profile_at_exit) == 0;

}  // namespace
