// What the runtime asks of run-time translation: compile requests (ROM and
// BIOS code through one worker thread, RAM code at once from a snapshot),
// installation of finished libraries at the start of a slice, native
// dispatch of what is installed, the counters of the reports, and the
// checks on ROM code the game copied into RAM.
//
// Compiled code is left only by returning (tcc writes no unwind tables), so
// it runs only in return-yield mode, and a chain of compiled frames that
// grows the host stack past a budget is suspended like a yield.
#include "selfheal/overlay_dispatch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gba/bus.h"
#include "gba/crc32.h"
#include "runtime/bus_bridge.h"
#include "runtime/dispatch.h"
#include "runtime/env_switch.h"
#include "runtime/miss_bridge.h"
#include "selfheal/overlay_loader.h"

namespace korvane {

namespace {

struct HealedEntry {
  uint32_t pc = 0;
  bool thumb = false;
  void (*fn)() = nullptr;
  void* module = nullptr;
  uint32_t crc = 0;
  uint32_t end = 0;
  uint64_t call_count = 0;
};

struct ReadyEntry {
  uint64_t key = 0;
  bool ok = false;
  OverlayCompiled compiled;
};

struct StaticRamCodeCopy {
  uint32_t ram = 0;
  uint32_t rom = 0;
  uint32_t len = 0;
  uint8_t enabled = 0;
};

template <class Map>
Map make_table() {
  Map m;
  m.max_load_factor(1.0f);
  return m;
}

// Emulation thread only.
auto g_healed = make_table<std::unordered_map<uint64_t, HealedEntry>>();
auto g_ram_healed = make_table<std::unordered_map<uint64_t, std::vector<HealedEntry>>>();
auto s_inflight = make_table<std::unordered_set<uint64_t>>();
auto s_failed = make_table<std::unordered_set<uint64_t>>();
auto s_ram_failed = make_table<std::unordered_map<uint64_t, std::unordered_set<uint32_t>>>();
uint64_t s_native_calls_total = 0;

// Shared with the worker.
std::deque<OverlayWorkItem> s_work;
std::mutex s_work_mtx;
std::condition_variable s_work_cv;
// Never destroyed: a process that exits without the loader's shutdown must
// not end in std::terminate on a running worker.
std::thread& s_worker = *new std::thread;
std::atomic<bool> s_stop{false};
std::deque<ReadyEntry> s_ready;
std::mutex s_ready_mtx;
std::atomic<int> s_ready_pending{0};

std::atomic<OverlayCompileStep> g_compile_step{overlay_compile_one};

// Keys a flow point found nothing to run for (queued, failed, excluded,
// outside the image): key + 1, 0 empty. Emulation thread only; cleared at
// every install.
constexpr uint32_t kFlowSlots = 4096;
uint64_t s_flow_misses[kFlowSlots];

// The host stack in use by compiled code: the address at the outermost
// native call, 0 outside one.
uintptr_t s_native_stack_top = 0;

constexpr uint32_t kEwramBase = 0x02000000u, kEwramSize = 0x40000u;
constexpr uint32_t kIwramBase = 0x03000000u, kIwramSize = 0x8000u;

inline uint64_t key_of(uint32_t pc, bool thumb) { return uint64_t(pc & ~1u) * 2 + (thumb ? 1 : 0); }
inline bool is_ram(uint32_t a) { return a - kEwramBase < kEwramSize || a - kIwramBase < kIwramSize; }
inline const char* mode_word(bool thumb) { return thumb ? "thumb" : "arm"; }

bool ram_heal_on() { return env::on_unless_zero("KORVANE_RAM_OVERLAY_HEAL"); }
bool sync_heal_on() { return env::on_unless_zero("KORVANE_SYNC_OVERLAY_HEAL"); }
bool verbose() { return env::on_unless_zero("KORVANE_SELFHEAL_VERBOSE"); }

// KORVANE_RAM_OVERLAY_EXCLUDE as "lo-hi" with lo < hi; false when unset or
// malformed (then nothing is excluded).
bool exclude_range(uint32_t* lo, uint32_t* hi) {
  const char* v = env::value("KORVANE_RAM_OVERLAY_EXCLUDE");
  if (v == nullptr || *v == '\0') return false;
  char* end = nullptr;
  const unsigned long a = std::strtoul(v, &end, 0);
  if (end == v || *end != '-') return false;
  const char* second = end + 1;
  const unsigned long b = std::strtoul(second, &end, 0);
  if (end == second || *end != '\0' || a >= b) return false;
  *lo = uint32_t(a);
  *hi = uint32_t(b);
  return true;
}

bool excluded(uint32_t a) {
  uint32_t lo = 0, hi = 0;
  return exclude_range(&lo, &hi) && lo <= a && a < hi;
}

// The RAM region holding a: its bytes on the bus, base and size.
bool ram_region(gba::GbaBus& bus, uint32_t a, const uint8_t** bytes, uint32_t* base, uint32_t* size) {
  if (a - kEwramBase < kEwramSize) {
    *bytes = bus.ewram;
    *base = kEwramBase;
    *size = kEwramSize;
    return true;
  }
  if (a - kIwramBase < kIwramSize) {
    *bytes = bus.iwram;
    *base = kIwramBase;
    *size = kIwramSize;
    return true;
  }
  return false;
}

bool snapshot_ram_region(uint32_t pc, OverlayWorkItem& item) {
  gba::GbaBus* bus = active_bus();
  if (!ram_heal_on() || bus == nullptr) return false;
  const uint8_t* bytes = nullptr;
  uint32_t base = 0, size = 0;
  if (!ram_region(*bus, pc, &bytes, &base, &size)) return false;
  item.snapshot.assign(bytes, bytes + size);
  item.image = nullptr;
  item.image_size = size;
  item.image_base = base;
  return true;
}

bool region_bytes(uint32_t a, const uint8_t** image, uint64_t* size, uint32_t* base) {
  if (a <= 0x3FFFu) {
    const std::vector<uint8_t>& bios = overlay_bios_bytes();
    if (bios.empty()) return false;
    *image = bios.data();
    *size = bios.size();
    *base = 0;
    return true;
  }
  gba::GbaBus* bus = active_bus();
  if (bus == nullptr || bus->rom == nullptr || bus->rom_size == 0 || a < 0x08000000u ||
      uint64_t(a) >= 0x08000000ull + bus->rom_size)
    return false;
  *image = bus->rom;
  *size = bus->rom_size;
  *base = 0x08000000u;
  return true;
}

// The first RAM version of key whose checksum matches `bytes` (the region
// starting at `base`, `size` long) over its range; null when none.
HealedEntry* matching_version(uint64_t key, uint32_t a, const uint8_t* bytes, uint32_t base, uint32_t size) {
  auto it = g_ram_healed.find(key);
  if (it == g_ram_healed.end()) return nullptr;
  for (HealedEntry& e : it->second) {
    if (e.fn == nullptr || e.pc != a || e.end <= a || a < base || uint64_t(e.end) > uint64_t(base) + size) continue;
    if (gba::crc32(bytes + (a - base), e.end - a) == e.crc) return &e;
  }
  return nullptr;
}

// The live version of a RAM key that may run now, as dispatch finds it.
HealedEntry* live_ram_version(uint32_t pc, bool thumb) {
  gba::GbaBus* bus = active_bus();
  if (bus == nullptr) return nullptr;
  const uint32_t a = pc & 0x0303FFFEu;
  const uint8_t* bytes = nullptr;
  uint32_t base = 0, size = 0;
  if (!ram_region(*bus, a, &bytes, &base, &size)) return nullptr;
  return matching_version(key_of(a, thumb), a, bytes, base, size);
}

void install_healed(uint64_t key, const OverlayCompiled& r) {
  const HealedEntry e{r.pc, r.thumb, r.fn, r.module, r.crc, r.end, 0};
  std::memset(s_flow_misses, 0, sizeof s_flow_misses);
  if (is_ram(r.pc)) {
    std::vector<HealedEntry>& versions = g_ram_healed[key];
    for (const HealedEntry& v : versions)
      if (v.crc == e.crc && v.end == e.end) return;
    versions.push_back(e);
    return;
  }
  g_healed[key] = e;
}

// One compile through the step: cached libraries load even where nothing
// can be compiled; an untrusted cache folder is never opened.
bool compile_item(const OverlayWorkItem& item, OverlayCompiled* out, std::string* error) {
  if (!overlay_cache_trusted()) {
    *error = "the cache folder is not trusted";
    return false;
  }
  return g_compile_step.load()(item, overlay_active_cache_dir(), overlay_callbacks(), overlay_compiling_possible(),
                               overlay_backend(), out, error);
}

void worker_main() {
  for (;;) {
    OverlayWorkItem item;
    {
      std::unique_lock<std::mutex> lock(s_work_mtx);
      s_work_cv.wait(lock, [] { return s_stop.load() || !s_work.empty(); });
      if (s_work.empty()) return;
      item = std::move(s_work.front());
      s_work.pop_front();
    }
    const uint64_t key = key_of(item.pc, item.thumb);
    ReadyEntry ready;
    ready.key = key;
    std::string error;
    ready.ok = compile_item(item, &ready.compiled, &error);
    if (ready.ok) {
      if (verbose())
        std::fprintf(stderr,
                     "self_heal: HEALED 0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); the interpreter "
                     "bridge stops for this PC.\n",
                     item.pc, mode_word(item.thumb), heal_backend_name(overlay_backend()), ready.compiled.crc, item.pc,
                     ready.compiled.end);
    } else {
      std::fprintf(stderr, "self_heal: compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge this session.\n",
                   item.pc, mode_word(item.thumb), error.c_str());
    }
    {
      std::lock_guard<std::mutex> lock(s_ready_mtx);
      s_ready.push_back(std::move(ready));
      s_ready_pending.fetch_add(1);
    }
  }
}

// The compiled function, run. No exception may cross its frames, so it runs
// only in return-yield mode; a nested call finding more than the budget of
// host stack in use below the outermost one suspends the dispatch instead
// (every frame returns and the next slice goes on at pc).
constexpr uintptr_t kHostStackBudget = uintptr_t{1} << 20;

struct OutermostNativeCall {
  bool outermost;
  explicit OutermostNativeCall(uintptr_t here) : outermost(s_native_stack_top == 0) {
    if (outermost) s_native_stack_top = here;
  }
  ~OutermostNativeCall() {
    if (outermost) s_native_stack_top = 0;
  }
  OutermostNativeCall(const OutermostNativeCall&) = delete;
  OutermostNativeCall& operator=(const OutermostNativeCall&) = delete;
};

[[gnu::noinline]] int suspend_deep_native_call(uint32_t pc) {
  g_cpu.R[15] = pc & ~1u;
  runtime_suspend_dispatch();
  return 1;
}

inline int run_native(void (*fn)(), uint32_t pc) {
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (s_native_stack_top != 0 && s_native_stack_top - here > kHostStackBudget) return suspend_deep_native_call(pc);
  const OutermostNativeCall scope(here);
  fn();
  return 1;
}

const std::vector<StaticRamCodeCopy>& configured_static_ram_code_copies() {
  static const std::vector<StaticRamCodeCopy> mappings = [] {
    std::vector<StaticRamCodeCopy> list;
    for (const StaticRamCopy& c : parse_static_ram_code_copies(env::value("KORVANE_RAM_STATIC_CODE_COPY")))
      list.push_back({c.ram, c.rom, c.len, 1});
    return list;
  }();
  return mappings;
}

}  // namespace

std::vector<StaticRamCopy> parse_static_ram_code_copies(const char* text) {
  std::vector<StaticRamCopy> list;
  const char* v = text;
  if (v == nullptr || *v == '\0') return list;
  {
    const char* p = v;
    for (;;) {
      unsigned long long n[3];
      for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        n[i] = std::strtoull(p, &end, 0);
        if (end == p) return {};
        p = end;
        if (i < 2) {
          if (*p != ':') return {};
          ++p;
        }
      }
      const unsigned long long ram = n[0], rom = n[1], len = n[2];
      if (len == 0 || ram > 0xFFFFFFFFull || rom > 0xFFFFFFFFull || len > 0xFFFFFFFFull ||
          ram + len > 0x100000000ull || rom + len > 0x100000000ull)
        return {};
      list.push_back({uint32_t(ram), uint32_t(rom), uint32_t(len)});
      if (*p == '\0') return list;
      if (*p != ';') return {};
      ++p;  // a ';' needs an entry after it
    }
  }
}

namespace {

bool static_ram_code_copy_matches(const StaticRamCodeCopy& c, uint32_t a, gba::GbaBus& bus) {
  static const bool trace_mismatch = [] {
    const char* v = env::value("KORVANE_STATIC_RAM_MISMATCH_TRACE");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  thread_local std::unordered_map<uint32_t, uint32_t> mismatches;
  const uint8_t* bytes = nullptr;
  uint32_t base = 0, size = 0;
  if (!ram_region(bus, a, &bytes, &base, &size)) return false;
  if (c.ram < base || uint64_t(c.ram - base) + c.len > size) return false;
  if (c.rom < 0x08000000u || uint64_t(c.rom - 0x08000000u) + c.len > bus.rom_size) return false;
  const uint8_t* live = bytes + (c.ram - base);
  const uint8_t* rom = bus.rom + (c.rom - 0x08000000u);
  if (std::memcmp(live, rom, c.len) == 0) return true;
  if (trace_mismatch && mismatches[a]++ <= 7) {
    uint32_t i = 0;
    while (live[i] == rom[i]) ++i;
    std::fprintf(stderr, "[static-ram-mismatch] entry=%08X address=%08X live=%02X rom=%02X span=%08X:%X\n", a,
                 c.ram + i, live[i], rom[i], c.ram, c.len);
  }
  return false;
}

}  // namespace

void overlay_set_compile_step(OverlayCompileStep step) {
  g_compile_step.store(step != nullptr ? step : overlay_compile_one);
}

void overlay_dispatch_reset() {
  g_healed.clear();
  g_ram_healed.clear();
  s_inflight.clear();
  s_failed.clear();
  s_ram_failed.clear();
  s_native_calls_total = 0;
  std::memset(s_flow_misses, 0, sizeof s_flow_misses);
}

void overlay_worker_start() {
  if (s_worker.joinable()) return;
  s_stop.store(false);
  s_worker = std::thread(worker_main);
}

void overlay_worker_stop() {
  if (!s_worker.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(s_work_mtx);
    s_stop.store(true);
  }
  s_work_cv.notify_all();
  s_worker.join();
}

void overlay_install_healed(uint64_t key, const OverlayCompiled& compiled) { install_healed(key, compiled); }

bool overlay_request_compile(uint32_t pc, bool thumb) {
  if (!overlay_enabled()) return false;
  const uint32_t a = pc & ~1u;
  const uint64_t key = key_of(a, thumb);
  OverlayWorkItem item;
  item.pc = a;
  item.thumb = thumb;
  uint32_t region_crc = 0;
  if (is_ram(a)) {
    if (excluded(a)) return false;
    if (!snapshot_ram_region(a, item)) {
      s_failed.insert(key);
      return false;
    }
    region_crc = gba::crc32(item.snapshot.data(), item.snapshot.size());
    if (matching_version(key, a, item.snapshot.data(), item.image_base, uint32_t(item.snapshot.size())) != nullptr)
      return true;
    if (auto it = s_ram_failed.find(key); it != s_ram_failed.end() && it->second.count(region_crc) != 0)
      return false;
  } else {
    if (g_healed.count(key) != 0) return true;
    if (s_inflight.count(key) != 0 || s_failed.count(key) != 0) return false;
    if (!region_bytes(a, &item.image, &item.image_size, &item.image_base)) {
      s_failed.insert(key);
      return false;
    }
  }
  const bool ram = !item.snapshot.empty();
  if (ram || sync_heal_on()) {
    OverlayCompiled result;
    std::string error;
    if (compile_item(item, &result, &error)) {
      install_healed(key, result);
      if (verbose())
        std::fprintf(stderr,
                     "self_heal: HEALED %s0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); dispatching "
                     "immediately.\n",
                     ram ? "RAM " : "", a, mode_word(thumb), heal_backend_name(overlay_backend()), result.crc, a,
                     result.end);
      return true;
    }
    if (ram)
      s_ram_failed[key].insert(region_crc);
    else
      s_failed.insert(key);
    std::fprintf(stderr,
                 "self_heal: sync compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge this "
                 "session.\n",
                 a, mode_word(thumb), error.c_str());
    return false;
  }
  s_inflight.insert(key);
  {
    std::lock_guard<std::mutex> lock(s_work_mtx);
    s_work.push_back(std::move(item));
  }
  s_work_cv.notify_one();
  return false;
}

bool overlay_query(uint32_t pc, bool thumb, uint64_t* native_calls) {
  const HealedEntry* e = nullptr;
  if (is_ram(pc & ~1u) && ram_heal_on()) {
    e = live_ram_version(pc, thumb);
  } else if (auto it = g_healed.find(key_of(pc, thumb)); it != g_healed.end()) {
    e = &it->second;
  }
  if (e == nullptr) return false;
  if (native_calls != nullptr) *native_calls = e->call_count;
  return true;
}

void overlay_counters(uint64_t* healed_native, uint64_t* native_calls, uint64_t* inflight, uint64_t* failed) {
  if (healed_native != nullptr) {
    uint64_t n = g_healed.size();
    for (const auto& [key, versions] : g_ram_healed) n += versions.size();
    *healed_native = n;
  }
  if (native_calls != nullptr) *native_calls = s_native_calls_total;
  if (inflight != nullptr) *inflight = s_inflight.size();
  if (failed != nullptr) *failed = s_failed.size();
}

uint64_t overlay_game_thread_compile_ns() { return 0; }

void overlay_drain_ready() {
  if (s_ready_pending.load(std::memory_order_acquire) == 0) return;
  std::deque<ReadyEntry> ready;
  {
    std::lock_guard<std::mutex> lock(s_ready_mtx);
    ready.swap(s_ready);
    s_ready_pending.store(0, std::memory_order_release);
  }
  for (const ReadyEntry& r : ready) {
    s_inflight.erase(r.key);
    if (r.ok)
      install_healed(r.key, r.compiled);
    else
      s_failed.insert(r.key);
  }
}

}  // namespace korvane

extern "C" {

int overlay_try_dispatch(uint32_t pc, uint32_t thumb) {
  using namespace korvane;
  if (!overlay_enabled() || !runtime_return_yield()) return 0;
  if (is_ram(pc & ~1u)) {
    if (!ram_heal_on() || excluded(pc)) return 0;
    HealedEntry* e = live_ram_version(pc, thumb != 0);
    if (e == nullptr) return 0;
    // Copied first: an install during the call may move the versions.
    void (*fn)() = e->fn;
    ++e->call_count;
    ++s_native_calls_total;
    return run_native(fn, pc);
  }
  auto it = g_healed.find(key_of(pc, thumb != 0));
  if (it == g_healed.end() || it->second.fn == nullptr) return 0;
  ++it->second.call_count;
  ++s_native_calls_total;
  return run_native(it->second.fn, pc);
}

int overlay_ram_dispatch_enabled(void) {
  using namespace korvane;
  return ((overlay_enabled() && ram_heal_on()) || !configured_static_ram_code_copies().empty()) ? 1 : 0;
}

int overlay_static_ram_dispatch_allowed(uint32_t pc) {
  using namespace korvane;
  gba::GbaBus* bus = active_bus();
  const std::vector<StaticRamCodeCopy>& copies = configured_static_ram_code_copies();
  if (bus == nullptr || bus->rom == nullptr || copies.empty()) return 0;
  const uint32_t a = pc & ~1u;
  for (const StaticRamCodeCopy& c : copies) {
    if (c.enabled != 1 || a < c.ram || uint64_t(a) >= uint64_t(c.ram) + c.len) continue;
    if (static_ram_code_copy_matches(c, a, *bus)) return 1;
  }
  return 0;
}

int overlay_flow_target(uint32_t pc, uint32_t thumb) {
  using namespace korvane;
  // A bridge can run for a whole run: what the worker finished is
  // installed here too (installs clear the slots below).
  if (s_ready_pending.load(std::memory_order_relaxed) != 0) overlay_drain_ready();
  const uint32_t a = pc & ~1u;
  const uint64_t key = key_of(a, thumb != 0);
  uint64_t& slot = s_flow_misses[((key >> 1) ^ (key >> 13) ^ (key << 11)) & (kFlowSlots - 1)];
  if (slot == key + 1) return 0;
  auto runnable = [&] {
    if (is_ram(a)) return overlay_ram_dispatch_enabled() != 0 && ram_heal_on() && live_ram_version(a, thumb != 0);
    return g_healed.count(key) != 0;
  };
  if (runnable() || (overlay_request_compile(a, thumb != 0) && runnable())) return 1;
  // The request may have installed something (a synchronous compile clears
  // the slots); the key is remembered after it.
  slot = key + 1;
  return 0;
}

}  // extern "C"

namespace korvane {

void overlay_install_dispatch_hooks() {
  g_runtime_overlay_hooks = {overlay_try_dispatch, overlay_ram_dispatch_enabled, overlay_static_ram_dispatch_allowed,
                             overlay_enabled() ? overlay_flow_target : nullptr};
  g_runtime_self_heal_hooks.request_compile = overlay_request_compile;
  g_runtime_self_heal_hooks.query = overlay_query;
  g_runtime_self_heal_hooks.counters = overlay_counters;
  g_runtime_self_heal_hooks.was_enabled = overlay_was_enabled;
}

void overlay_clear_flow_hook() { g_runtime_overlay_hooks.flow_target = nullptr; }

}  // namespace korvane
