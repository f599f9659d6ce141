// The dispatch-miss bridge. A guest address without a translated function is
// recorded, offered to run-time translation and otherwise interpreted until
// execution reaches an address translated code can continue from.
//
// While the generated tables are empty every guest instruction runs here, so
// the loop keeps one interpreter record for the whole run. g_cpu follows it
// only when something outside the loop may look; whatever may write g_cpu
// behind the loop's back (an interrupt entry, a state load, a presented
// frame, a software interrupt, an exception return) leaves a trace in the
// sync tokens below, and only then is the record reloaded. Stretches in
// which nothing outside can be due run on the calm road (miss_bridge_calm.h).
#include "runtime/miss_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "armv4t/decode_cache.h"
#include "armv4t/execute.h"
#include "armv4t/interpreter.h"
#include "gba/bus.h"
#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/env_switch.h"
#include "runtime/exceptions.h"
#include "runtime/force_interp_bus.h"
#include "runtime/interp_state.h"
#include "runtime/miss_bridge_calm.h"
#include "runtime/scheduler.h"
#include "runtime/self_heal.h"
#include "runtime/tick_fast.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "runtime/yield_fast.h"

namespace {

using namespace korvane::bridge;

constexpr uint64_t kBridgeLimit = 200000000;
constexpr uint32_t kModeIrq = 0x12;
// Bridges running inside bridges, each on host frames of its own; far more
// than any guest needs, far less than fills the host stack.
constexpr uint32_t kMaxBridgeNesting = 512;

bool g_miss_notice_logged = false;
bool g_ewram_captured = false;
bool g_iwram_captured = false;

[[noreturn]] void abort_with_trace() {
  runtime_trace_dump_recent(96);
  std::fflush(stderr);
  std::abort();
}

const char* mode_text(bool thumb) { return thumb ? "thumb" : "arm"; }

bool verbose() { return korvane::env::on_unless_zero("KORVANE_SELFHEAL_VERBOSE"); }

// ---- The miss record and its notices ----

void capture_ram(uint32_t pc, bool& captured, const char* switch_name, const char* region, const uint8_t* (*bytes)(),
                 size_t size) {
  if (captured) return;
  const char* path = korvane::env::value(switch_name);
  if (path == nullptr || korvane::g_active_bus == nullptr) return;
  // Written beside the target and renamed over it once complete.
  const std::string tmp = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return;
  const bool written = std::fwrite(bytes(), 1, size, f) == size;
  if (std::fclose(f) != 0 || !written || std::rename(tmp.c_str(), path) != 0) {
    std::remove(tmp.c_str());
    return;
  }
  captured = true;
  std::fprintf(stderr, "runtime_arm: captured live %s at RAM dispatch miss pc=0x%08X path=\"%s\"\n", region, pc, path);
}

void capture_live_ram(uint32_t pc) {
  if (pc >= 0x02000000u && pc <= 0x0203FFFFu) {
    capture_ram(pc, g_ewram_captured, "KORVANE_MISS_EWRAM_DUMP", "EWRAM",
                [] { return static_cast<const uint8_t*>(korvane::g_active_bus->ewram); }, gba::GbaBus::kEwramSize);
  } else if (pc >= 0x03000000u && pc <= 0x03007FFFu) {
    capture_ram(pc, g_iwram_captured, "KORVANE_MISS_IWRAM_DUMP", "IWRAM",
                [] { return static_cast<const uint8_t*>(korvane::g_active_bus->iwram); }, gba::GbaBus::kIwramSize);
  }
}

bool trace_wanted_at(uint32_t pc) {
  const char* v = korvane::env::value("KORVANE_TRACE_ON_DISPATCH_MISS");
  if (v == nullptr || v[0] == '\0') return false;
  if (std::strcmp(v, "1") == 0) return true;
  return std::strtoul(v, nullptr, 0) == pc;
}

uint32_t trace_dump_depth() {
  const char* v = korvane::env::value("KORVANE_TRACE_DUMP_DEPTH");
  const unsigned long n = v != nullptr ? std::strtoul(v, nullptr, 0) : 0;
  return n != 0 ? static_cast<uint32_t>(n) : 512u;
}

void note_first_miss(uint32_t pc, bool thumb) {
  if (verbose()) {
    char suffix[160] = "";
    uint32_t offset = 0;
    if (const char* name = gba_symbol_lookup(pc, &offset))
      std::snprintf(suffix, sizeof suffix, " <near %s+0x%X>", name, offset);
    std::fprintf(stderr,
                 "runtime_arm: SELF-HEAL dispatch miss for pc=0x%08X%s (%s) - no generated function; bridging through "
                 "the interpreter and recording for a TOML proposal (Stage-1 self-healing; NOT fully static). %s\n",
                 pc, suffix, mode_text(thumb),
                 pc < 0x4000u ? "Re-run `morvick --bios bios/gba_bios.bin --config bios/gba_bios.toml` after merging "
                                "the proposal."
                              : "Merge the proposal into game.toml and regenerate.");
  } else if (!g_miss_notice_logged) {
    g_miss_notice_logged = true;
    std::fprintf(stderr,
                 "self_heal: NOT_STATIC; missing static coverage detected; interpreter bridge active, recording a TOML "
                 "proposal. Set KORVANE_SELFHEAL_VERBOSE=1 for per-PC diagnostics.\n");
  }
  if (trace_wanted_at(pc)) {
    std::fprintf(stderr, "runtime_trace: dispatch-miss trace for pc=0x%08X\n", pc);
    runtime_trace_dump_recent(trace_dump_depth());
  }
}

// The steps of a dispatch miss before anything runs: the RAM capture, the
// strict check, the record and its notices.
void record_dispatch_miss(uint32_t pc, bool thumb) {
  capture_live_ram(pc);
  if (korvane::env::on_unless_zero("KORVANE_STRICT_STATIC")) {
    std::fprintf(stderr,
                 "runtime_arm: STRICT_STATIC dispatch miss for pc=0x%08X (%s) \xE2\x80\x94 interpreter and overlay "
                 "fallback are disabled. Add reviewed static discovery/code-copy metadata and regenerate.\n",
                 pc, mode_text(thumb));
    abort_with_trace();
  }
  korvane::MissRec& rec = korvane::self_heal_record(pc);
  const bool first = rec.count == 0;
  rec.thumb = thumb;
  ++rec.count;
  if (first) note_first_miss(pc, thumb);
}

// Run-time translation asked to compile the missed code; non-zero when
// compiled code then ran there.
int run_compiled_now(uint32_t pc, bool thumb) {
  const korvane::RuntimeSelfHealHooks& hooks = korvane::g_runtime_self_heal_hooks;
  if (hooks.request_compile != nullptr && hooks.request_compile(pc, thumb) &&
      g_runtime_overlay_hooks.try_dispatch != nullptr)
    return g_runtime_overlay_hooks.try_dispatch(pc, thumb ? 1u : 0u);
  return 0;
}

void note_top_level_bridge(uint32_t bridged, uint32_t lr) {
  korvane::MissRec& rec = korvane::self_heal_record(bridged);
  if (rec.top_level_logged) return;
  rec.top_level_logged = true;
  if (verbose())
    std::fprintf(stderr,
                 "runtime_arm: SELF-HEAL bridge entered at top level (empty call-return stack) for pc=0x%08X; "
                 "LR=0x%08X (fallback stop) - will heal to the next static entry. [logged once/PC; see exit "
                 "miss-report for counts]\n",
                 bridged, lr);
}

// ---- Scopes of the loop's calls out ----

struct TickContext {
  explicit TickContext(const char* ctx) { g_tick_ctx = ctx; }
  ~TickContext() { g_tick_ctx = "gen"; }
  TickContext(const TickContext&) = delete;
  TickContext& operator=(const TickContext&) = delete;
};

// The force-interpret hook is not consulted while the interpreter asks
// whether it may run its instruction.
struct ForceStepActive {
  int saved = g_runtime_force_interp_step_active;
  ForceStepActive() { g_runtime_force_interp_step_active = 1; }
  ~ForceStepActive() { g_runtime_force_interp_step_active = saved; }
  ForceStepActive(const ForceStepActive&) = delete;
  ForceStepActive& operator=(const ForceStepActive&) = delete;
};

// Counters every writer of g_cpu outside the loop moves: interrupt entries,
// state replacement, and the VBlank yield (where the frame-present hook runs).
struct SyncTokens {
  uint64_t irq_entries = g_runtime_irq_entries;
  uint64_t epoch = g_runtime_state_epoch;
  uint64_t vblank = g_runtime_yielded_vblank_start;
  bool moved() const {
    return ((irq_entries ^ g_runtime_irq_entries) | (epoch ^ g_runtime_state_epoch) |
            (vblank ^ g_runtime_yielded_vblank_start)) != 0;
  }
};

// ---- The interpreter record and g_cpu ----

inline void store_all(const armv4t::CPUState& st) { korvane::store_interp_into_arm_cpu(st, g_cpu); }

inline void reload(armv4t::CPUState& st) { korvane::load_arm_cpu_into_interp(g_cpu, st); }

inline bool mod_took(uint32_t pc, bool thumb) {
  const auto hook = korvane::runtime_mod_function_entry_hook();
  return hook != nullptr && hook(pc, thumb ? 1u : 0u, &g_cpu);
}

// One for every bridged run and single step: a record stays valid only
// until the next lookup, so callers copy what they need of it before they
// call out of the loop.
armv4t::DecodeCache s_decode_cache;
// The calm road's blocks, checked against code memory at every use.
Blocks s_blocks;

// The record of the instruction at pc, fetched with the console bus's own
// reads (BIOS protection keyed to the fetching pc).
[[gnu::always_inline]] inline const armv4t::PreparedInstr& fetch(gba::GbaBus& bus, uint32_t pc, bool thumb) {
  bus.in_bios = pc < 0x4000u;
  if (g_runtime_insn_trace) runtime_insn_fp();
  return thumb ? s_decode_cache.thumb(bus.fetch16(pc), pc) : s_decode_cache.arm(bus.fetch32(pc), pc);
}

inline void enter_swi(const Unusual& s) {
  g_cpu.R[15] = s.pc + (s.thumb ? 2u : 4u);
  runtime_swi(s.swi_comment);
}

// runtime_tick(cycles) with the cycle probe told who charges; the common
// charge is done inline and nothing reads the label in it.
[[gnu::always_inline]] inline void charge(uint32_t cycles, const char* who) {
  if (__builtin_expect(korvane::runtime_tick_quick(cycles), 1)) return;
  TickContext ctx(who);
  runtime_tick(cycles);
}

// ---- The bridged run ----

// The runs a bridged software interrupt's vector dispatch would have
// nested, innermost last. Each would be a bridge of its own at the vector
// with the same call-return stack and interrupt mode as the bridge that
// holds it and a stop of its own: the top-level one stops at the return
// address of its software interrupt. The bridge runs them in place, by
// these rules, instead of nesting host frames. A guest whose BIOS routines
// never return (a soft reset) keeps adding runs that never end; the oldest
// are forgotten past the capacity.
struct VectorRuns {
  static constexpr uint32_t kCapacity = 64;  // a power of two
  struct Run {
    uint32_t stop;         // bit 0 clear
    uint64_t outer_steps;  // the holder's instructions towards its limit
  };
  Run runs[kCapacity];
  uint32_t top = 0;
  uint32_t size = 0;

  bool empty() const { return size == 0; }
  const Run& innermost() const { return runs[top]; }
  void push(uint32_t stop, uint64_t outer_steps) {
    top = (top + 1) & (kCapacity - 1);
    runs[top] = Run{stop, outer_steps};
    if (size < kCapacity) ++size;
  }
  // The innermost run ended; its holder's instruction count towards the limit.
  uint64_t pop() {
    const uint64_t steps = runs[top].outer_steps;
    top = (top - 1) & (kCapacity - 1);
    --size;
    return steps;
  }
};

struct BridgeRun {
  uint32_t bridged = 0;  // the bridged pc, bit 0 clear
  uint32_t stop = 0;
  uint32_t depth = 0;    // call-return depth at entry
  bool irq_mode = false;
  bool yield_checks = false;
  bool explicit_limit = false;
  // A top-level run outside interrupts with run-time translation asked at
  // flow points (g_runtime_overlay_hooks.flow_target set at entry).
  bool flow_stops = false;
  uint64_t limit = 0;
  uint32_t saved_stack[kCallReturnStackSize];
  VectorRuns vector_runs;

  bool flow_stops_now() const { return flow_stops && vector_runs.empty(); }

  // The run whose rules apply now: the innermost vector run, else this one.
  uint32_t current_bridged() const { return vector_runs.empty() ? bridged : korvane::kSwiVector; }
  uint32_t current_stop() const { return vector_runs.empty() ? stop : vector_runs.innermost().stop; }
};

// A stop: the state is in g_cpu; the translated caller, when there is one,
// gets its return entry popped as its own return would have done.
int finish_at_stop(const BridgeRun& run, gba::GbaBus& bus) {
  bus.in_bios = g_cpu.R[15] < 0x4000u;
  if (run.depth > 0 && !run.irq_mode) runtime_call_stack_restore(run.saved_stack, run.depth - 1);
  return 1;
}

// A handler's exception return came back to translated code outside
// interrupt mode (a software interrupt through an untranslated BIOS): the
// bridge ends there, as a translated BIOS would have returned to its
// software-interrupt site, with the call-return stack as it found it (its
// innermost return was not reached, so nothing is popped).
int finish_back_in_translation(const BridgeRun& run, gba::GbaBus& bus) {
  bus.in_bios = g_cpu.R[15] < 0x4000u;
  if (run.depth > 0) runtime_call_stack_restore(run.saved_stack, run.depth);
  return 1;
}

[[noreturn]] void interpreter_gap(const Unusual& s, uint32_t bridged) {
  std::fprintf(stderr,
               "runtime_arm: SELF-HEAL bridge hit interpreter %s at pc=0x%08X while bridging dispatch miss 0x%08X. The "
               "reference interpreter cannot execute this op; add its lowering in src/armv4t/interpreter.\n",
               armv4t::step_result_text(s.result), s.pc, bridged);
  abort_with_trace();
}

// Instructions run, counted into g_interp_insns however the run ends (a
// yield may also unwind it).
struct RunCount {
  uint64_t n = 0;
  ~RunCount() { g_interp_insns += n; }
};

uint32_t s_bridge_nesting = 0;

// Every bridged run holds host frames until it stops: a guest that keeps
// starting bridges that never reach their stops would overflow the host
// stack, so it ends here with a message instead.
struct BridgeNesting {
  explicit BridgeNesting(uint32_t bridged) {
    if (++s_bridge_nesting <= kMaxBridgeNesting) return;
    std::fprintf(stderr,
                 "runtime_arm: SELF-HEAL bridge for 0x%08X is nested %u deep (limit %u): bridged runs that never reach "
                 "their stops keep piling up host frames. Aborting rather than overflowing the host stack.\n",
                 bridged, s_bridge_nesting, kMaxBridgeNesting);
    abort_with_trace();
  }
  ~BridgeNesting() { --s_bridge_nesting; }
  BridgeNesting(const BridgeNesting&) = delete;
  BridgeNesting& operator=(const BridgeNesting&) = delete;
};

// Whether the vector's dispatch, if it missed, would start a bridge that
// the run can hold as a vector run: yield checks on and no instruction
// limit, the same call-return stack and interrupt mode, and a stop the
// vector itself is not. Whatever makes the dispatch do more than look up
// its tables and ask run-time translation (a suspension, a multiplayer
// context or filter, a translated vector) keeps the nested dispatch.
bool vector_run_possible(const BridgeRun& run, uint32_t stop) {
  if (!run.yield_checks || g_dispatch_suspended) return false;
  if (const korvane::RuntimeArmContext* ctx = g_resumable_context)
    if (!g_legacy_irq_context_active || ctx->dispatch_filter != nullptr) return false;
  const uint32_t depth = runtime_call_stack_depth();
  if (depth != run.depth || (g_irq_nest_depth != 0) != run.irq_mode) return false;
  if (depth > 0 && !run.irq_mode &&
      std::memcmp(run.saved_stack, runtime_call_stack_data(), sizeof(uint32_t) * depth) != 0)
    return false;
  if (stop == korvane::kSwiVector) return false;
  return !runtime_has_static_entry(korvane::kSwiVector, 0);
}

// runtime_dispatch(kSwiVector) for a software interrupt the bridge entered,
// step by step as the dispatch takes them, except that where the dispatch
// would start a new bridge at the vector the run goes on there itself with
// that bridge's rules: a BIOS routine that never returns to its caller
// would otherwise leave one more bridge on the host stack at every software
// interrupt. True: the run goes on at the vector as a vector run with that
// bridge's stop.
bool dispatch_vector_in_place(const BridgeRun& run, uint32_t& stop) {
  constexpr uint32_t vector = korvane::kSwiVector;
  const uint32_t return_pc = g_cpu.R[14];
  const uint32_t depth = runtime_call_stack_depth();
  stop = depth > 0 ? g_call_return_stack[depth - 1] & ~1u : return_pc & ~1u;
  if (!vector_run_possible(run, stop)) {
    runtime_dispatch(vector);
    return false;
  }
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_DISPATCH, vector, vector, 0, 0);
  const bool forced = g_runtime_force_interp_hook != nullptr && g_runtime_force_interp_hook(vector, 0) != 0;
  if (!forced) {
    if (g_runtime_overlay_hooks.try_dispatch != nullptr && g_runtime_overlay_hooks.try_dispatch(vector, 0) != 0)
      return false;
    record_dispatch_miss(vector, false);
    if (run_compiled_now(vector, false) != 0) return false;
  }
  if (run.depth == 0) note_top_level_bridge(vector, return_pc);
  return true;
}

// A software interrupt, an exception return or an instruction the
// interpreter cannot run. Returns whether the step left IRQ mode;
// `vector_run` tells whether the run goes on at the vector as a vector run
// stopping at `vector_stop`; `in_translation` whether an exception return
// outside interrupt mode reached translated code, where the bridge ends.
[[gnu::noinline]] bool finish_unusual_step(armv4t::CPUState& st, const Unusual& s, uint32_t old_mode,
                                           const BridgeRun& run, bool& vector_run, uint32_t& vector_stop,
                                           bool& in_translation) {
  switch (s.result) {
    case armv4t::StepResult::Swi:
      g_cpu.R[15] = s.pc + (s.thumb ? 2u : 4u);
      if (korvane::runtime_swi_enter(s.swi_comment)) vector_run = dispatch_vector_in_place(run, vector_stop);
      reload(st);
      return false;
    case armv4t::StepResult::ExceptionReturn: {
      store_all(st);
      const bool left_irq = old_mode == kModeIrq && st.cpsr.mode != kModeIrq;
      runtime_note_interpreted_exception_return(old_mode);
      {
        TickContext ctx("bridge");
        runtime_tick(s.cycles);
      }
      reload(st);
      in_translation = !run.irq_mode && run.vector_runs.empty() &&
                       has_static_entry(g_cpu.R[15] & ~1u, (g_cpu.cpsr & CPSR_T_BIT) != 0);
      return left_irq;
    }
    default:
      interpreter_gap(s, run.current_bridged());
  }
}

// The stop test on the new pc, by the rules of the run that applies now.
inline bool at_stop(const BridgeRun& run, uint32_t next, bool thumb, bool left_irq) {
  const uint32_t bridged = run.current_bridged();
  // Back out of the interrupt: the interrupt entry takes over again.
  if (run.irq_mode) return left_irq || (next != bridged && has_static_entry(next, thumb));
  return next == run.current_stop() || (run.depth == 0 && next != bridged && has_static_entry(next, thumb));
}

// A step at a flow point: a taken call, return, computed jump or back edge,
// or an exception return outside interrupt mode, to a pc other than the
// bridged one.
inline bool flow_step(const BridgeRun& run, const RanStep& ran, bool ran_flow, const armv4t::CPUState& st) {
  if (!run.flow_stops_now()) return false;
  const bool point = (ran.result == armv4t::StepResult::Branch && ran_flow) ||
                     (ran.result == armv4t::StepResult::ExceptionReturn && ran.old_mode != kModeIrq &&
                      st.cpsr.mode != kModeIrq);
  return point && (st.R[15] & ~1u) != run.bridged;
}

// After a flow point the stop test did not stop at: compiled code that may
// run at the new pc stops the run there, as a static entry does; otherwise
// run-time translation is asked for it (once) and the run goes on.
[[gnu::noinline]] bool flow_stops_at(const armv4t::CPUState& st) {
  const auto hook = g_runtime_overlay_hooks.flow_target;
  return hook != nullptr && hook(st.R[15] & ~1u, st.thumb ? 1u : 0u) != 0;
}

// The innermost vector run ended as its bridge would have returned; its
// holder goes on after the software interrupt with the state in g_cpu.
uint64_t end_vector_run(BridgeRun& run, gba::GbaBus& bus, armv4t::CPUState& st) {
  finish_at_stop(run, bus);
  reload(st);
  return run.vector_runs.pop();
}

// The interpreter record is the state; g_cpu follows it whenever anything
// outside the loop may look (a hook, the yield check, a charge that reaches
// the devices, a software interrupt, an exception return, a stop) and, for
// data accesses, at their instruction's start (the data bus sees to it).
// The record is reloaded whenever g_cpu may have been written outside the
// loop. Calm stretches run without the mod hook, the yield check and the
// tokens, as none of them can do anything then.
int run_bridge(BridgeRun& run, gba::GbaBus& bus, uint32_t pc, bool thumb) {
  const BridgeNesting nesting(run.bridged);
  armv4t::CPUState st;
  reload(st);
  st.R[15] = pc;
  st.cpsr.t = thumb ? 1 : 0;
  st.thumb = thumb;
  store_registers(st);

  const bool resumable_irq = korvane::runtime_resumable_cart_irq();
  const bool unwatched = korvane::runtime_yield_unwatched();
  BridgeDataBus data_bus(&bus, &st);
  CodeWindow window;
  RunCount count;
  uint64_t& n = count.n;
  uint64_t steps = 0;  // instructions of the current run towards its limit
  // Counters every writer of g_cpu outside the loop moves, as they stood
  // when the loop last let anything outside run.
  SyncTokens tokens;
  Calm calm;
  for (;;) {
    // Whether the innermost vector run just ended before an instruction:
    // its holder goes on from its software interrupt with the stop test.
    bool ended = false;
    bool left_irq = false;
    bool careful = true;
    bool counted = false;
    FlowOut flow;             // the calm loop's flow stop and its Ran step's flow flag
    bool flow_point = false;  // a careful step was a flow point
    RanStep ran;
    if (calm.on) {
      const CalmExit exit =
          run_calm_as(calm, s_decode_cache, s_blocks, st, bus, data_bus, window, n, steps, run.limit, ran, &flow);
      careful = exit == CalmExit::Careful;
      counted = exit == CalmExit::Counted;
    }
    if (careful) {
      data_bus.sync();
      tokens = SyncTokens();
      if (mod_took(st.R[15], st.thumb)) {
        if (run.vector_runs.empty()) return finish_at_stop(run, bus);
        steps = end_vector_run(run, bus, st);
        ended = true;
      } else if (run.yield_checks && (resumable_irq || g_legacy_irq_context_active) &&
                 !(unwatched && korvane::runtime_yield_is_quiet_now(bus, g_cpu.R[15]))) {
        bool yield;
        {
          ForceStepActive scope;
          yield = runtime_should_yield();
        }
        if (yield) {
          if (run.vector_runs.empty()) return 1;
          steps = run.vector_runs.pop();
          reload(st);
          ended = true;
        } else if (tokens.moved()) {
          reload(st);
          // A run that continues in place across frames is not stuck.
          if (tokens.vblank != g_runtime_yielded_vblank_start) steps = 0;
          tokens = SyncTokens();
        }
      }
      if (!ended) {
        const uint32_t old_mode = st.cpsr.mode;
        const armv4t::PreparedInstr& p = fetch(bus, st.R[15], st.thumb);
        uint32_t cycles = 1;
        const armv4t::StepResult result = armv4t::execute(st, data_bus, p, &cycles);
        data_bus.synced = false;
        ran = RanStep{result, cycles, old_mode, p.banks, unusual_step(result, cycles, p.instr)};
        flow.ran_flow = p.flow;
      }
    }

    if (!ended && !counted) {
      bool vector_run = false;
      uint32_t vector_stop = 0;
      bool in_translation = false;
      if (__builtin_expect(ran.result <= armv4t::StepResult::Branch, 1)) {
        if (ran.banks) {
          store_all(st);
          data_bus.synced = true;
        }
        data_bus.sync();
        charge(ran.cycles, "bridge");
        if (tokens.moved()) reload(st);
      } else {
        data_bus.sync();
        left_irq = finish_unusual_step(st, ran.unusual, ran.old_mode, run, vector_run, vector_stop, in_translation);
      }
      ++n;
      ++steps;
      if (in_translation) return finish_back_in_translation(run, bus);
      if (vector_run) {
        run.vector_runs.push(vector_stop, steps);
        steps = 0;
      }
      if (run.flow_stops) flow_point = flow_step(run, ran, flow.ran_flow, st);
      data_bus.eventful = false;
      tokens = SyncTokens();
      calm = Calm::now(bus, run.yield_checks && (resumable_irq || g_legacy_irq_context_active), unwatched,
                       run.irq_mode, run.depth, run.current_stop(), run.current_bridged(), run.flow_stops_now());
      window = CodeWindow();
    }

    for (;;) {
      if (g_dispatch_suspended) {
        data_bus.sync();
        bus.in_bios = g_cpu.R[15] < 0x4000u;
        return 1;
      }
      if (!flow.stop && !at_stop(run, st.R[15] & ~1u, st.thumb, left_irq)) {
        if (!flow_point) break;
        flow_point = false;
        if (!flow_stops_at(st)) break;
      }
      data_bus.sync();
      if (run.vector_runs.empty()) return finish_at_stop(run, bus);
      steps = end_vector_run(run, bus, st);
      left_irq = false;
      calm.on = false;
    }
    if (steps > run.limit) break;
    if (ended) calm.on = false;
  }
  data_bus.sync();
  if (run.explicit_limit) return 0;
  std::fprintf(stderr,
               "runtime_arm: SELF-HEAL bridge for 0x%08X exceeded %llu instructions without returning to "
               "stop_pc=0x%08X (current pc=0x%08X). Aborting rather than spinning silently.\n",
               run.current_bridged(), static_cast<unsigned long long>(kBridgeLimit), run.current_stop(), g_cpu.R[15]);
  abort_with_trace();
}

}  // namespace

extern "C" {

int g_runtime_force_interp_step_active = 0;
bool (*g_runtime_mod_function_entry)(uint32_t pc, uint32_t thumb, ArmCpuState* cpu) = nullptr;

int runtime_dispatch_miss(uint32_t target) {
  const uint32_t pc = target & ~1u;
  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  record_dispatch_miss(pc, thumb);
  if (const int ran = run_compiled_now(pc, thumb)) return ran;
  return runtime_bridge_interpret(pc, thumb ? 1u : 0u, 0, 0);
}

int runtime_bridge_interpret(uint32_t pc, uint32_t thumb, uint32_t stop_pc, uint64_t max_insns) {
  gba::GbaBus* bus = korvane::g_active_bus;
  if (bus == nullptr) {
    std::fprintf(stderr, "runtime_arm: bridge interpret for pc=0x%08X with no active bus \xE2\x80\x94 cannot bridge.\n",
                 pc);
    abort_with_trace();
  }
  BridgeRun run;
  run.bridged = pc & ~1u;
  run.explicit_limit = max_insns != 0;
  run.limit = run.explicit_limit ? max_insns : kBridgeLimit;
  run.yield_checks = stop_pc == 0 && max_insns == 0;
  run.depth = runtime_call_stack_depth();
  if (stop_pc != 0) {
    run.stop = stop_pc & ~1u;
  } else if (run.depth > 0) {
    run.stop = g_call_return_stack[run.depth - 1] & ~1u;
    run.irq_mode = g_irq_nest_depth != 0;
  } else {
    run.stop = g_cpu.R[14] & ~1u;
    run.irq_mode = g_irq_nest_depth != 0;
    run.flow_stops = !run.irq_mode && run.yield_checks && g_runtime_overlay_hooks.flow_target != nullptr;
    note_top_level_bridge(run.bridged, g_cpu.R[14]);
  }
  if (run.depth > 0 && !run.irq_mode)
    std::memcpy(run.saved_stack, runtime_call_stack_data(), sizeof(uint32_t) * run.depth);
  return run_bridge(run, *bus, pc, thumb != 0);
}

void runtime_force_interp_step(void) {
  gba::GbaBus* bus = korvane::g_active_bus;
  if (bus == nullptr) return;
  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  if (mod_took(g_cpu.R[15], thumb)) return;
  {
    ForceStepActive scope;
    if (runtime_should_yield()) return;
  }
  armv4t::CPUState st;
  reload(st);
  const uint32_t old_mode = st.cpsr.mode;
  const armv4t::PreparedInstr& p = fetch(*bus, st.R[15], st.thumb);
  korvane::ForceInterpBus data_bus(bus);
  uint32_t cycles = 1;
  const armv4t::StepResult result = armv4t::execute(st, data_bus, p, &cycles);
  const Unusual s = unusual_step(result, cycles, p.instr);
  switch (result) {
    case armv4t::StepResult::Undefined:
    case armv4t::StepResult::NotImplemented:
      store_all(st);
      std::fprintf(stderr,
                   "runtime_arm: FORCE-INTERP hit interpreter %s at pc=0x%08X. The reference interpreter cannot "
                   "execute this op; add its lowering in src/armv4t/interpreter.\n",
                   armv4t::step_result_text(result), s.pc);
      abort_with_trace();
    case armv4t::StepResult::Swi:
      enter_swi(s);
      break;
    default: {
      store_all(st);
      if (result == armv4t::StepResult::ExceptionReturn) runtime_note_interpreted_exception_return(old_mode);
      TickContext ctx("finterp");
      runtime_tick(cycles);
      break;
    }
  }
  const uint32_t pc = g_cpu.R[15];
  bus->in_bios = pc < 0x4000u;
  if (bus->in_bios && bus->io.halted) bus->bios_latch = bus->prefetch_word(pc, (g_cpu.cpsr & CPSR_T_BIT) != 0);
}

[[noreturn]] void runtime_unimplemented_op(const char* what, uint32_t pc) {
  std::fprintf(stderr,
               "runtime_arm: unimplemented op %s at pc=0x%08X (a CODEGEN gap, not a dispatch miss \xE2\x80\x94 NOT "
               "self-healed). Add the lowering in src/armv4t/arm_codegen.\n",
               what != nullptr ? what : "(null)", pc);
  abort_with_trace();
}

}  // extern "C"

namespace korvane {

uint32_t runtime_bridge_nesting() { return s_bridge_nesting; }

bool g_runtime_calm_at_pc_stops = true;

}  // namespace korvane
