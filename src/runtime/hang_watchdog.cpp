// The hang watchdog and its dump. A guest that reaches HALT, or that keeps
// polling VCOUNT across frames, is alive; one that does neither for the
// limit is probably spinning on corrupt state, and the dump shows where.
#include "runtime/hang_watchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gba/bus.h"
#include "gba/mp2k.h"
#include "runtime/bus_bridge.h"
#include "runtime/env_switch.h"
#include "runtime/idle.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "runtime/yield.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHangReason =
    "guest has not HALTed for several seconds \xE2\x80\x94 likely a busy-spin freeze (MC-HP-002 class)";

int64_t hang_limit_seconds() {
  static const int64_t limit = [] {
    const char* v = korvane::env::value("KORVANE_HANG_SECONDS");
    const long long n = v != nullptr ? std::atoll(v) : 0;
    return n > 0 ? static_cast<int64_t>(n) : int64_t{4};
  }();
  return limit;
}

struct WatchdogState {
  bool started = false;
  bool tripped = false;
  Clock::time_point last_progress;
  uint64_t last_vcount_progress = 0;
  uint64_t vblank_at_progress = 0;
  uint64_t calls = 0;
};
WatchdogState s_watch;

// Written beside the target and renamed over it once complete.
template <typename WriteBody>
void write_file(const char* path, WriteBody body) {
  const std::string tmp = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return;
  body(f);
  const bool ok = std::ferror(f) == 0;
  if (std::fclose(f) == 0 && ok && std::rename(tmp.c_str(), path) == 0) return;
  std::remove(tmp.c_str());
}

RuntimeTraceEntry s_hang_trace[kTraceRingSize];

}  // namespace

namespace korvane {

const bool g_hang_watchdog_on = env::on_unless_zero("KORVANE_HANG_WATCHDOG");

void hang_watchdog_check(bool halted) {
  if (!s_watch.started) {
    s_watch.started = true;
    s_watch.last_progress = Clock::now();
    s_watch.vblank_at_progress = g_runtime_vblank_starts;
  }
  if (halted) {
    s_watch.last_progress = Clock::now();
    return;
  }
  if (g_vcount_spin_progress != s_watch.last_vcount_progress &&
      g_runtime_vblank_starts != s_watch.vblank_at_progress) {
    s_watch.last_vcount_progress = g_vcount_spin_progress;
    s_watch.vblank_at_progress = g_runtime_vblank_starts;
    s_watch.last_progress = Clock::now();
    return;
  }
  if (s_watch.tripped || (++s_watch.calls & 0xFFFFFu) != 0) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - s_watch.last_progress);
  if (elapsed.count() / 1000000000 < hang_limit_seconds()) return;
  s_watch.tripped = true;
  dump_hang_state();
}

void dump_hang_state() {
  gba::GbaBus* bus = g_active_bus;
  if (bus == nullptr) return;

  std::string m4a;
  gba::mp2k_dump_live(*bus, m4a);

  char regs[512];
  size_t n = 0;
  for (int r = 0; r < 16 && n < sizeof regs; ++r)
    n += static_cast<size_t>(std::snprintf(regs + n, sizeof regs - n, "r%d=0x%08X ", r, g_cpu.R[r]));

  // The object r0 points at, read with the bus's own reads.
  char obj[256];
  const uint32_t r0 = g_cpu.R[0];
  int len = std::snprintf(obj, sizeof obj, "obj@r0=0x%08X  *(r0+0x5c)=0x%08X  obj[0x00..0x60]:", r0,
                          bus->read32(r0 + 0x5Cu));
  for (uint32_t off = 0; off <= 0x5Cu && len < 252; off += 4)
    len += std::snprintf(obj + len, sizeof obj - static_cast<size_t>(len), " %08X", bus->read32(r0 + off));

  const auto cycles = static_cast<unsigned long long>(g_runtime_cycles);
  const auto vblanks = static_cast<unsigned long long>(g_runtime_vblank_starts);
  std::fprintf(stderr, "\n[hang-watchdog] %s\n  pc=0x%08X cpsr=0x%08X cycles=%llu vblank_starts=%llu\n  %s\n  %s\n  m4a=%s\n",
               kHangReason, g_cpu.R[15], g_cpu.cpsr, cycles, vblanks, regs, obj, m4a.c_str());
  write_file("hang_dump.log", [&](std::FILE* f) {
    std::fprintf(f, "reason=%s\npc=0x%08X\ncpsr=0x%08X\ncycles=%llu\nvblank_starts=%llu\nregs=%s\n%s\nm4a=%s\n",
                 kHangReason, g_cpu.R[15], g_cpu.cpsr, cycles, vblanks, regs, obj, m4a.c_str());
  });

  const uint32_t fp = runtime_fp_save_tail_csv("hang_fp_tail.csv", 16384);
  std::fprintf(stderr, "[hang-watchdog] wrote hang_fp_tail.csv (%u records); arm KORVANE_INSN_TRACE=1 if 0.\n", fp);

  const uint32_t count = runtime_trace_copy_recent(s_hang_trace, kTraceRingSize);
  bool written = false;
  write_file("hang_trace.csv", [&](std::FILE* f) {
    written = true;
    std::fputs("seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr\n", f);
    for (uint32_t i = 0; i < count; ++i) {
      const RuntimeTraceEntry& e = s_hang_trace[i];
      std::fprintf(f,
                   "%u,%llu,%u,0x%08X,0x%08X,0x%08X,0x%X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,"
                   "0x%08X\n",
                   e.seq, static_cast<unsigned long long>(e.cycle), e.kind, e.pc, e.addr, e.value, e.aux, e.r0, e.r1,
                   e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    }
  });
  if (written)
    std::fprintf(stderr,
                 "[hang-watchdog] wrote hang_trace.csv (%u mem-write/branch records \xE2\x80\x94 frozen at spin onset; "
                 "find the corrupt-value writer here).\n",
                 count);
}

}  // namespace korvane
