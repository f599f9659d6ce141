// Idle-loop elision. At a translator-marked loop back-edge, a visit that
// finds the registers, flags and prefetch state as the last visit left them,
// after the same number of cycles and with nothing disturbed in between, is
// one more identical iteration; once the period has repeated, the clock
// jumps over as many whole iterations as fit before the next device event.
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "runtime/bus_bridge.h"
#include "runtime/env_switch.h"
#include "runtime/idle.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"

namespace {

struct IdleSite {
  uint32_t regs[15];
  uint32_t cpsr;
  uint32_t prefetch_state;
  uint64_t clock;
  uint64_t disturb_epoch;
  uint64_t period;
  int32_t repeats;
  bool has_period;
  bool valid;
};

bool idle_elision_from_env() {
  const char* v = korvane::env::value("KORVANE_IDLE_ELISION");
  return v == nullptr || std::strcmp(v, "0") != 0;
}

bool vcount_spin_elision_on() {
  static const bool on = [] {
    const char* v = korvane::env::value("KORVANE_VCOUNT_SPIN_ELISION");
    return v == nullptr || std::strcmp(v, "0") != 0;
  }();
  return on;
}

// Declared before the exit line so it outlives it.
std::unordered_map<uint32_t, IdleSite> g_idle_sites;

struct IdleExitLine {
  ~IdleExitLine() {
    if (!g_idle_elision_on || g_idle_skipped_cycles == 0) return;
    std::fprintf(stderr, "[idle] elided %llu loop iterations (%llu cycles) over %llu skip ops across %zu site(s)\n",
                 static_cast<unsigned long long>(g_idle_skipped_iters),
                 static_cast<unsigned long long>(g_idle_skipped_cycles),
                 static_cast<unsigned long long>(g_idle_confirmed_sites), g_idle_sites.size());
  }
};
IdleExitLine s_exit_line;

// The loop's last I/O read was VCOUNT (a read covering 0x04000006) at the
// back-edge itself: that one read is all that disturbed it.
bool is_vcount_spin(uint32_t pc) {
  if (!vcount_spin_elision_on() || g_last_mmio_read_pc != pc || g_last_mmio_read_width == 0) return false;
  return g_last_mmio_read_addr < 0x04000007u && g_last_mmio_read_addr + g_last_mmio_read_width >= 0x04000007u;
}

bool same_snapshot(const IdleSite& s) {
  return std::memcmp(s.regs, g_cpu.R, sizeof s.regs) == 0 && s.cpsr == g_cpu.cpsr &&
         s.prefetch_state == g_runtime_waits.prefetch_head;
}

// Jumps over whole iterations, stopping short of the next device event so
// the devices see every skipped cycle at the next charge. A VCOUNT spin
// also stops short of the next line start or HBlank, which changes what it
// reads even where no event is planned for it.
void skip_iterations(uint64_t period, bool vcount_spin) {
  const int64_t budget = vcount_spin ? korvane::runtime_budget_to_next_line_change() : g_event_budget;
  if (static_cast<int64_t>(period) >= budget) return;
  const uint64_t k = static_cast<uint64_t>(budget - 1) / period;
  const uint64_t skip = k * period;
  g_runtime_cycles += skip;
  g_pending_cycles += skip;
  g_idle_skipped_cycles += skip;
  g_event_budget -= static_cast<int64_t>(skip);
  g_idle_skipped_iters += k;
  ++g_idle_confirmed_sites;
  if (vcount_spin) ++g_vcount_spin_progress;
}

}  // namespace

extern "C" {

bool g_idle_elision_on = idle_elision_from_env();
uint64_t g_idle_skipped_cycles = 0;
uint64_t g_idle_skipped_iters = 0;
uint64_t g_idle_confirmed_sites = 0;
uint64_t g_vcount_spin_progress = 0;

void runtime_idle_backedge(uint32_t pc) {
  if (g_session_execution || !g_idle_elision_on || g_runtime_shadow_tick != 0) return;
  const uint64_t now = g_runtime_cycles;
  const uint64_t epoch = g_idle_disturb_epoch;
  IdleSite& site = g_idle_sites.try_emplace(pc, IdleSite{}).first->second;
  const bool vcount_spin = is_vcount_spin(pc);

  if (!site.valid) {
    site.has_period = false;
    site.repeats = 0;
  } else {
    const bool undisturbed =
        epoch == site.disturb_epoch || (vcount_spin && epoch == site.disturb_epoch + 1);
    if (!same_snapshot(site) || now == site.clock || !undisturbed) {
      site.has_period = false;
      site.repeats = 0;
    } else {
      const uint64_t delta = now - site.clock;
      if (site.has_period && delta == site.period) {
        if (site.repeats++ >= 0) skip_iterations(delta, vcount_spin);
      } else {
        site.period = delta;
        site.has_period = true;
        site.repeats = 0;
      }
    }
  }

  std::memcpy(site.regs, g_cpu.R, sizeof site.regs);
  site.cpsr = g_cpu.cpsr;
  site.prefetch_state = g_runtime_waits.prefetch_head;
  site.clock = g_runtime_cycles;
  site.disturb_epoch = g_idle_disturb_epoch;
  site.valid = true;
}

}  // extern "C"

namespace korvane {

void runtime_idle_reset() {
  g_idle_sites.clear();
  g_vcount_spin_progress = 0;
}

size_t runtime_idle_site_count() { return g_idle_sites.size(); }

}  // namespace korvane
