// Guest function-entry hooks of the mods. The table only grows; the entry
// check runs on the emulation thread while a mod may switch hooks or read the
// hit count from another, so the flags and counters are atomics, and a new
// entry is written before g_count publishes it.
#include "debug/mods.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "runtime/miss_bridge.h"

namespace {

constexpr int kMaxHooks = 32;

struct HookEntry {
  const char* name = nullptr;
  uint32_t address = 0;
  uint32_t thumb = 0;
  std::atomic<uint32_t> enabled{0};
  GbaModFunctionEntryHook callback = nullptr;
};

// Compiled-in mods register from their own static initialisers, which may
// run before this file's: the table must be ready before any code runs, so
// it is initialised at compile time (a dynamic initialiser, as some builds
// made for it, ran after the registrations and switched their hooks off).
constinit HookEntry g_hooks[kMaxHooks]{};
constinit std::atomic<int> g_count{0};
constinit std::atomic<uint32_t> g_active{0};
constinit std::atomic<uint64_t> g_hits{0};
// Serialises registrations against each other only; the entry check never takes it.
constinit std::mutex g_register_mutex;

bool same_name(const HookEntry& e, const char* name) { return std::strcmp(e.name, name) == 0; }

// The walk, kept out of line so that the check with nothing enabled stays a
// load and a return without saving registers.
[[gnu::noinline]] bool offer_entry(uint32_t address, uint32_t mode, ArmCpuState* cpu) {
  const int count = g_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    const HookEntry& e = g_hooks[i];
    if (e.address != address || e.thumb != mode || e.enabled.load(std::memory_order_relaxed) == 0) continue;
    const ArmCpuState saved = *cpu;
    if (e.callback(address, mode, cpu)) {
      g_hits.fetch_add(1);
      return true;
    }
    *cpu = saved;
  }
  return false;
}

}  // namespace

extern "C" {

int gba_mod_register_function_entry_plugin(const char* name, uint32_t address, uint32_t thumb,
                                           GbaModFunctionEntryHook callback) {
  if (name == nullptr || name[0] == '\0' || thumb > 1 || callback == nullptr) return 0;
  if ((address & (thumb != 0 ? 1u : 3u)) != 0) return 0;
  const std::lock_guard<std::mutex> lock(g_register_mutex);
  const int count = g_count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    const HookEntry& e = g_hooks[i];
    if (e.address == address && e.thumb == thumb && e.callback == callback && same_name(e, name)) return 1;
  }
  if (count == kMaxHooks) return 0;
  HookEntry& e = g_hooks[count];
  e.name = name;
  e.address = address;
  e.thumb = thumb;
  e.enabled.store(0, std::memory_order_relaxed);
  e.callback = callback;
  g_count.store(count + 1, std::memory_order_release);
  // The interpreter paths ask the mods only from now on, so without a hook
  // the bridge keeps its calm loop. The new entry is disabled, so a bridge
  // that sees the hook before the entry finds nothing to run.
  if (count == 0) {
    std::atomic_ref(g_runtime_mod_function_entry).store(gba_mod_function_entry, std::memory_order_relaxed);
  }
  return 1;
}

int gba_mod_set_function_hook_enabled(const char* name, int enabled) {
  if (name == nullptr) return 0;
  const uint32_t want = enabled != 0 ? 1u : 0u;
  const int count = g_count.load(std::memory_order_acquire);
  bool found = false;
  for (int i = 0; i < count; ++i) {
    HookEntry& e = g_hooks[i];
    if (!same_name(e, name)) continue;
    found = true;
    if (e.enabled.exchange(want) == want) continue;
    if (want != 0) {
      g_active.fetch_add(1);
    } else {
      g_active.fetch_sub(1);
    }
  }
  return found ? 1 : 0;
}

void gba_mod_disable_all_function_hooks(void) {
  const int count = g_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) g_hooks[i].enabled.store(0);
  g_active.store(0);
}

int gba_mod_function_hook_enabled(const char* name) {
  if (name == nullptr) return 0;
  const int count = g_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    const HookEntry& e = g_hooks[i];
    if (e.enabled.load() != 0 && same_name(e, name)) return 1;
  }
  return 0;
}

bool gba_mod_function_entry(uint32_t pc, uint32_t thumb, ArmCpuState* cpu) {
  if (cpu == nullptr || g_active.load(std::memory_order_relaxed) == 0) return false;
  return offer_entry(pc & ~1u, thumb != 0 ? 1u : 0u, cpu);
}

uint64_t gba_mod_function_hook_hits(void) { return g_hits.load(); }

}  // extern "C"
