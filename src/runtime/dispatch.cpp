// Dispatch: guest address to translated function, through a direct-mapped
// cache in front of the sorted generated tables, with the rules for code in
// RAM, the run-time translation and, last, the dispatch-miss bridge.
#include "runtime/dispatch.h"

#include <cstdio>
#include <stdexcept>

#include "runtime/exceptions.h"
#include "runtime/miss_bridge.h"

namespace {

using TranslatedFn = void (*)(void);

// 4096 slots shared by the BIOS and the main table; last writer wins. The
// tables are constant, so a slot never goes stale and is never cleared.
struct CacheSlot {
  const DispatchEntry* table;
  const DispatchEntry* row;
};
CacheSlot s_cache[4096];

inline CacheSlot& cache_slot(uint32_t pc, uint32_t t) { return s_cache[(((pc >> 12) ^ (pc >> 1)) & 0xFFFu) ^ t]; }

[[gnu::noinline]] const DispatchEntry* search_rows(const DispatchEntry* table, uint32_t len, uint32_t pc, uint32_t t,
                                                   CacheSlot& slot) {
  const DispatchEntry* row = korvane::find_dispatch_row(table, len, pc, t);
  if (row != nullptr) {
    slot.table = table;
    slot.row = row;
  }
  return row;
}

inline const DispatchEntry* search(const DispatchEntry* table, uint32_t len, uint32_t pc, uint32_t t) {
  CacheSlot& slot = cache_slot(pc, t);
  // A slot holding this table always holds a row as well.
  const DispatchEntry* row = slot.row;
  if (slot.table == table && row->pc == pc && (row->thumb != 0) == (t != 0)) return row;
  return search_rows(table, len, pc, t, slot);
}

inline const DispatchEntry* search_main(uint32_t pc, uint32_t t) {
  return search(kDispatchTable, kDispatchTableLen, pc, t);
}
inline const DispatchEntry* search_bios(uint32_t pc, uint32_t t) {
  return search(kBiosDispatchTable, kBiosDispatchTableLen, pc, t);
}

// EWRAM and IWRAM proper; their mirrors are not RAM for dispatch.
inline bool is_ram(uint32_t pc) {
  return (pc >= 0x02000000u && pc <= 0x0203FFFFu) || (pc >= 0x03000000u && pc <= 0x03007FFFu);
}

inline bool multiplayer_context() { return g_resumable_context != nullptr && !g_legacy_irq_context_active; }

inline TranslatedFn enter(const DispatchEntry* row, uint32_t pc) {
  g_runtime_resume_pc = row->resume ? pc : 0;
  return row->fn;
}

[[gnu::noinline]] void interpret_forced(uint32_t pc, uint32_t t) {
  if (multiplayer_context()) throw std::logic_error("multiplayer requires native dispatch coverage");
  runtime_bridge_interpret(pc, t, 0, 0);
}

inline bool overlay_ran(uint32_t pc, uint32_t t) {
  return g_runtime_overlay_hooks.try_dispatch != nullptr && g_runtime_overlay_hooks.try_dispatch(pc, t) != 0;
}
inline bool overlay_ram_dispatch_on() {
  return g_runtime_overlay_hooks.ram_dispatch_enabled != nullptr && g_runtime_overlay_hooks.ram_dispatch_enabled() != 0;
}
inline bool overlay_static_ram_allowed(uint32_t pc) {
  return g_runtime_overlay_hooks.static_ram_dispatch_allowed != nullptr &&
         g_runtime_overlay_hooks.static_ram_dispatch_allowed(pc) != 0;
}

// Nothing translated runs at pc: compiled code, or the miss bridge.
[[gnu::noinline]] void run_untranslated(uint32_t target, uint32_t pc, uint32_t t) {
  if (overlay_ran(pc, t)) return;
  if (multiplayer_context()) {
    char text[96];
    std::snprintf(text, sizeof text, "multiplayer native dispatch entry is missing: %08x (%s)", pc,
                  t ? "Thumb" : "ARM");
    throw std::logic_error(text);
  }
  runtime_dispatch_miss(target);
}

// The RAM dispatch hook runs with return-yield mode off; the mode comes back
// however the hook leaves.
struct ReturnYieldOff {
  bool saved = g_return_yield;
  ReturnYieldOff() { g_return_yield = false; }
  ~ReturnYieldOff() { g_return_yield = saved; }
  ReturnYieldOff(const ReturnYieldOff&) = delete;
  ReturnYieldOff& operator=(const ReturnYieldOff&) = delete;
};

bool ram_dispatch_hook_ran(uint32_t pc, uint32_t t) {
  if (korvane::RuntimeArmContext* ctx = g_resumable_context) {
    if (ctx->ram_dispatch_filter != nullptr && !ctx->ram_dispatch_filter(pc, t)) return false;
    if (ctx->ram_dispatch_notify != nullptr) ctx->ram_dispatch_notify(pc);
  }
  ReturnYieldOff off;
  return g_runtime_ram_dispatch_hook(pc, t) != 0;
}

// Targets in 0x02000000-0x03FFFFFF: the RAM hook first, then RAM proper
// under the rules for copied code, mirrors like any other address.
[[gnu::noinline]] TranslatedFn resolve_ram_range(uint32_t target, uint32_t pc, uint32_t t) {
  if (g_runtime_ram_dispatch_hook != nullptr && ram_dispatch_hook_ran(pc, t)) return nullptr;
  if (!is_ram(pc)) {
    if (const DispatchEntry* row = search_main(pc, t)) return enter(row, pc);
    run_untranslated(target, pc, t);
    return nullptr;
  }
  // The static translation of RAM code is valid only while RAM still holds
  // what it was translated from.
  // The row first: the RAM questions are asked only where one exists.
  if (const DispatchEntry* row = search_main(pc, t); row != nullptr &&
                                                     (!overlay_ram_dispatch_on() || overlay_static_ram_allowed(pc)))
    return enter(row, pc);
  // Variant rows depend on live RAM, so they are never cached.
  if (g_runtime_static_ram_variant_lookup != nullptr) {
    if (const DispatchEntry* row = g_runtime_static_ram_variant_lookup(pc, t)) return enter(row, pc);
  }
  run_untranslated(target, pc, t);
  return nullptr;
}

// The whole resolution of a target: the function to call, or null when the
// dispatch was settled here (suspended, filtered, interpreted, or run
// untranslated).
[[gnu::noinline]] TranslatedFn resolve_in_full(uint32_t target) {
  if (g_dispatch_suspended) {
    g_cpu.R[15] = g_suspended_pc;
    return nullptr;
  }
  const uint32_t pc = target & ~1u;
  const uint32_t t = (g_cpu.cpsr >> 5) & 1u;
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_DISPATCH, pc, target, 0, 0);
  if (g_resumable_context != nullptr && g_resumable_context->dispatch_filter != nullptr &&
      g_resumable_context->dispatch_filter(pc, t))
    return nullptr;
  if (g_runtime_force_interp_hook != nullptr && g_runtime_force_interp_hook(pc, t)) {
    interpret_forced(pc, t);
    return nullptr;
  }
  if (target - 0x02000000u < 0x02000000u) return resolve_ram_range(target, pc, t);
  const DispatchEntry* row = target <= 0x3FFFu ? search_bios(pc, t) : search_main(pc, t);
  if (row != nullptr) return enter(row, pc);
  run_untranslated(target, pc, t);
  return nullptr;
}

[[gnu::noinline]] TranslatedFn resolve_uncached(uint32_t target, uint32_t pc, uint32_t t) {
  const DispatchEntry* row = target <= 0x3FFFu ? search_bios(pc, t) : search_main(pc, t);
  if (row != nullptr) return enter(row, pc);
  run_untranslated(target, pc, t);
  return nullptr;
}

// The common case inline: nothing suspended, traced, installed or forced,
// a target outside RAM, and a cache hit. Everything else goes the full way.
[[gnu::always_inline]] inline TranslatedFn resolve(uint32_t target) {
  const uintptr_t unusual = reinterpret_cast<uintptr_t>(g_resumable_context) |
                            reinterpret_cast<uintptr_t>(g_runtime_force_interp_hook) |
                            static_cast<uintptr_t>(g_runtime_trace_enabled) |
                            static_cast<uintptr_t>(g_dispatch_suspended);
  if (__builtin_expect(unusual != 0, 0) || target - 0x02000000u < 0x02000000u) return resolve_in_full(target);
  const uint32_t pc = target & ~1u;
  const uint32_t t = (g_cpu.cpsr >> 5) & 1u;
  const DispatchEntry* table = target <= 0x3FFFu ? kBiosDispatchTable : kDispatchTable;
  const CacheSlot& slot = cache_slot(pc, t);
  const DispatchEntry* row = slot.row;
  if (__builtin_expect(slot.table == table && row->pc == pc && (row->thumb != 0) == (t != 0), 1))
    return enter(row, pc);
  return resolve_uncached(target, pc, t);
}

inline void exchange(uint32_t target) {
  g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_T_BIT) | ((target & 1u) << 5);
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_EXCHANGE, target & ~1u, target, 0, 0);
}

}  // namespace

#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::musttail)
#define KORVANE_DISPATCH_MUSTTAIL [[clang::musttail]]
#endif
#endif
#ifndef KORVANE_DISPATCH_MUSTTAIL
#define KORVANE_DISPATCH_MUSTTAIL
#endif

extern "C" {

// Written by every dispatch: a cache line of its own, so the store does not
// hold up the loads of the flags the next dispatch tests.
alignas(64) uint32_t g_runtime_resume_pc = 0;
alignas(64) void (*g_runtime_fn_entry_hook)(uint32_t entry_pc) = nullptr;
uint32_t (*g_runtime_thumb_alu_imm_override)(uint32_t pc, uint32_t imm) = nullptr;
thread_local uint32_t g_runtime_tail_arg = 0;

int (*g_runtime_force_interp_hook)(uint32_t pc, uint32_t thumb) = nullptr;
int (*g_runtime_ram_dispatch_hook)(uint32_t pc, uint32_t thumb) = nullptr;
const DispatchEntry* (*g_runtime_static_ram_variant_lookup)(uint32_t pc, uint32_t thumb) = nullptr;
RuntimeOverlayHooks g_runtime_overlay_hooks = {nullptr, nullptr, nullptr, nullptr};

bool g_return_yield = false;
bool g_dispatch_suspended = false;
uint32_t g_suspended_pc = 0;

void runtime_dispatch(uint32_t target) {
  if (TranslatedFn fn = resolve(target)) fn();
}

void runtime_dispatch_with_exchange(uint32_t target) {
  exchange(target);
  if (TranslatedFn fn = resolve(target)) fn();
}

// The tail entry points end in a tail call of the function found and do
// nothing after it, so a translated function that tail-dispatches leaves no
// host frame behind.
void runtime_dispatch_tail(void) {
  TranslatedFn fn = resolve(g_runtime_tail_arg);
  if (fn == nullptr) return;
  KORVANE_DISPATCH_MUSTTAIL return fn();
}

void runtime_dispatch_with_exchange_tail(void) {
  const uint32_t target = g_runtime_tail_arg;
  exchange(target);
  TranslatedFn fn = resolve(target);
  if (fn == nullptr) return;
  KORVANE_DISPATCH_MUSTTAIL return fn();
}

bool runtime_has_static_entry(uint32_t pc, uint32_t thumb) {
  pc &= ~1u;
  const uint32_t t = thumb != 0 ? 1u : 0u;
  if (is_ram(pc)) {
    if (g_runtime_static_ram_variant_lookup != nullptr && g_runtime_static_ram_variant_lookup(pc, t) != nullptr)
      return true;
    return search_main(pc, t) != nullptr && (!overlay_ram_dispatch_on() || overlay_static_ram_allowed(pc));
  }
  return (pc <= 0x3FFFu ? search_bios(pc, t) : search_main(pc, t)) != nullptr;
}

}  // extern "C"

namespace korvane {

void runtime_set_return_yield(bool on) {
  g_return_yield = on;
  g_dispatch_suspended = false;
}

bool runtime_return_yield() { return g_return_yield; }

bool runtime_suspend_dispatch() {
  if (!g_return_yield) throw RuntimeDispatchYield{};
  g_suspended_pc = g_cpu.R[15];
  g_dispatch_suspended = true;
  return true;
}

bool runtime_dispatch_suspended() {
  if (!g_dispatch_suspended) return false;
  g_cpu.R[15] = g_suspended_pc;
  return true;
}

}  // namespace korvane
