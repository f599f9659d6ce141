// The dispatch-miss bridge. A guest address without a translated function is
// recorded, offered to run-time translation and otherwise interpreted until
// execution reaches an address translated code can continue from.
//
// While the generated tables are empty every guest instruction runs here, so
// the loop keeps one interpreter record for the whole run and g_cpu current
// after every step at the price of the sixteen registers and the packed CPSR
// (the banks only after instructions that change them). Whatever may write
// g_cpu behind the loop's back (an interrupt entry, a state load, a presented
// frame, a software interrupt, an exception return) leaves a trace in the
// sync tokens below, and only then is the record reloaded.
#include "runtime/miss_bridge.h"

#include <array>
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
#include "gba/waits.h"
#include "runtime/interp_state.h"
#include "runtime/scheduler.h"
#include "runtime/self_heal.h"
#include "runtime/tick_fast.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "runtime/yield_fast.h"

namespace {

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

// The packed CPSR bits of each flag byte (N Z C V I F T from bit 0 up):
// N Z C V at 31-28, I F T at 7-5; one lookup instead of two.
constexpr std::array<uint32_t, 128> make_packed_flags() {
  std::array<uint32_t, 128> t{};
  for (uint32_t b = 0; b < 128; ++b)
    t[b] = (b & 1u) << 31 | (b >> 1 & 1u) << 30 | (b >> 2 & 1u) << 29 | (b >> 3 & 1u) << 28 | (b >> 4 & 1u) << 7 |
           (b >> 5 & 1u) << 6 | (b >> 6 & 1u) << 5;
  return t;
}
constexpr std::array<uint32_t, 128> kPackedFlags = make_packed_flags();

// armv4t::pack_cpsr by table.
inline uint32_t packed_cpsr(const armv4t::CPSR& p) {
  uint8_t bytes[2];
  std::memcpy(bytes, &p, 2);
  return kPackedFlags[bytes[0] & 0x7Fu] | (bytes[1] & 0x1Fu);
}

inline void store_registers(const armv4t::CPUState& st) {
  std::memcpy(g_cpu.R, st.R, sizeof g_cpu.R);
  g_cpu.cpsr = packed_cpsr(st.cpsr);
}

inline void store_all(const armv4t::CPUState& st) { korvane::store_interp_into_arm_cpu(st, g_cpu); }

inline void reload(armv4t::CPUState& st) { korvane::load_arm_cpu_into_interp(g_cpu, st); }

// The interpreter's bus in a bridged run. Data accesses go through the
// memory bridge as ForceInterpBus's do; timing questions go to the console
// bus's wait table. Between instructions g_cpu is brought up to date only
// when something outside the loop is to run; inside an instruction only its
// data accesses look at it, so the first one stores the registers as they
// stand at the instruction's start (no handler changes a register before its
// first access). An access outside the memories that only hold data (I/O,
// cartridge devices, save memory, unmapped space) may have run the devices,
// DMA or a hook, and is noted.
class BridgeDataBus final : public armv4t::Bus {
 public:
  BridgeDataBus(gba::GbaBus* bus, const armv4t::CPUState* st) : bus_(bus), st_(st) {}
  ~BridgeDataBus() override {}
  BridgeDataBus(const BridgeDataBus&) = delete;
  BridgeDataBus& operator=(const BridgeDataBus&) = delete;

  uint8_t read8(uint32_t address) override {
    if (direct && work_ram(address)) return *ram_read(address);
    before(address, kQuietReads);
    return static_cast<uint8_t>(bus_read_u8(address));
  }
  uint16_t read16(uint32_t address) override {
    if (direct && work_ram(address)) return load<uint16_t>(ram_read(address & ~1u));
    before(address, kQuietReads);
    return static_cast<uint16_t>(bus_read_u16(address));
  }
  uint32_t read32(uint32_t address) override {
    if (direct && work_ram(address)) return load<uint32_t>(ram_read(address & ~3u));
    before(address, kQuietReads);
    return bus_read_u32(address);
  }
  void write8(uint32_t address, uint8_t value) override {
    if (direct && work_ram(address)) return ram_write(address, value);
    before(address, kQuietWrites);
    bus_write_u8(address, value);
  }
  void write16(uint32_t address, uint16_t value) override {
    if (direct && work_ram(address)) return ram_write(address & ~1u, value);
    before(address, kQuietWrites);
    bus_write_u16(address, value);
  }
  void write32(uint32_t address, uint32_t value) override {
    if (direct && work_ram(address)) return ram_write(address & ~3u, value);
    before(address, kQuietWrites);
    bus_write_u32(address, value);
  }
  uint32_t access_cycles(uint32_t address, uint8_t width, bool sequential) const override {
    return gba::waits_access_cycles(*bus_->waits, address, width, sequential);
  }
  uint32_t code_wait(uint32_t address, bool thumb, bool sequential) const override {
    return gba::waits_code(*bus_->waits, address, thumb, sequential);
  }
  int prefetch_stall(int cycles, uint32_t pc, bool thumb) override { return bus_->prefetch_stall(cycles, pc, thumb); }

  // g_cpu's registers and CPSR made those of the record, unless they are.
  void sync() {
    if (synced) return;
    store_registers(*st_);
    synced = true;
  }

  // g_cpu's registers and CPSR are the record's.
  bool synced = true;
  // An access since the flag was cleared may have run something.
  bool eventful = false;
  // Work RAM is read and written here, as the memory bridge would: set while
  // the loop is calm (no read override, no bus observer, this bus active).
  bool direct = false;
  // Cycles the calm loop charged that the clocks have not had yet: it adds
  // them up while nothing can look at the clocks (see run_calm).
  uint64_t deferred = 0;

  // The deferred cycles given to the clocks, as runtime_tick would have.
  void settle_charges() {
    if (deferred == 0) return;
    g_runtime_cycles += deferred;
    g_pending_cycles += deferred;
    g_event_budget -= static_cast<int64_t>(deferred);
    deferred = 0;
  }

 private:
  // Work RAM, but for the word the camera-read trace watches.
  static bool work_ram(uint32_t address) {
    const uint32_t region = address >> 24;
    return region == 0x02u || (region == 0x03u && (address & ~3u) != 0x0300001Cu);
  }
  static uint8_t* ram_at(gba::GbaBus& bus, uint32_t a) {
    return (a >> 24) == 0x02u ? bus.ewram + (a & 0x3FFFFu) : bus.iwram + (a & 0x7FFFu);
  }
  template <class T>
  static T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // The bridge's read: the bus gets the CPU context of g_cpu (the record's
  // at the instruction's start), then the bytes.
  const uint8_t* ram_read(uint32_t a) {
    sync();
    bus_->in_bios = st_->R[15] < 0x4000u;
    bus_->cpu_pc = st_->R[15];
    bus_->cpu_thumb = st_->cpsr.t != 0;
    return ram_at(*bus_, a);
  }
  // The bridge's write: the bytes, and a disturbance a polling loop can see.
  // Nothing looks at g_cpu, and until its last access a transfer changes no
  // register, so a later access of the instruction still stores the
  // registers as they stood at its start.
  template <class T>
  void ram_write(uint32_t a, T value) {
    std::memcpy(ram_at(*bus_, a), &value, sizeof value);
    ++g_idle_disturb_epoch;
  }

  // Regions (address bits 24-31) whose accesses only move data: the BIOS,
  // work RAM, palette, VRAM, OAM, and for reads the cartridge ROM.
  static constexpr uint32_t kQuietWrites = 1u << 2 | 1u << 3 | 1u << 5 | 1u << 6 | 1u << 7;
  static constexpr uint32_t kQuietReads = kQuietWrites | 1u << 0 | 0x3Fu << 8;

  void before(uint32_t address, uint32_t quiet) {
    // The memory bridge and what it runs read the clocks.
    settle_charges();
    sync();
    const uint32_t region = address >> 24;
    eventful |= region > 15 || ((quiet >> region) & 1u) == 0;
  }

  gba::GbaBus* bus_;
  const armv4t::CPUState* st_;
};

inline bool mod_took(uint32_t pc, bool thumb) {
  return g_runtime_mod_function_entry != nullptr && g_runtime_mod_function_entry(pc, thumb ? 1u : 0u, &g_cpu);
}

inline bool is_ram(uint32_t pc) { return (pc - 0x02000000u < 0x40000u) | (pc - 0x03000000u < 0x8000u); }

// runtime_has_static_entry(pc, thumb) for a pc with bit 0 clear. Outside
// RAM only a table can answer, and an empty one (as in this tree) answers
// without a lookup; in RAM the variant lookup and run-time translation are
// asked as usual.
inline bool has_static_entry(uint32_t pc, bool thumb) {
  if (!is_ram(pc) && (pc <= 0x3FFFu ? kBiosDispatchTableLen : kDispatchTableLen) == 0) return false;
  if (kDispatchTableLen == 0 && kBiosDispatchTableLen == 0 && g_runtime_static_ram_variant_lookup == nullptr)
    return false;
  return runtime_has_static_entry(pc, thumb ? 1u : 0u);
}

// One for every bridged run and single step: a record stays valid only
// until the next lookup, so callers copy what they need of it before they
// call out of the loop.
armv4t::DecodeCache s_decode_cache;

// The record of the instruction at pc, fetched with the console bus's own
// reads (BIOS protection keyed to the fetching pc).
[[gnu::always_inline]] inline const armv4t::PreparedInstr& fetch(gba::GbaBus& bus, uint32_t pc, bool thumb) {
  bus.in_bios = pc < 0x4000u;
  if (g_runtime_insn_trace) runtime_insn_fp();
  return thumb ? s_decode_cache.thumb(bus.fetch16(pc), pc) : s_decode_cache.arm(bus.fetch32(pc), pc);
}

// What the loop needs of an instruction whose step did not simply move on
// or branch, copied out of its record.
struct Unusual {
  armv4t::StepResult result;
  uint32_t cycles;
  uint32_t pc;
  uint32_t swi_comment;
  bool thumb;
};

inline Unusual unusual_step(armv4t::StepResult result, uint32_t cycles, const armv4t::Instr& in) {
  return Unusual{result, cycles, in.pc, in.imm, in.thumb};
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
  uint64_t limit = 0;
  uint32_t saved_stack[kCallReturnStackSize];
  VectorRuns vector_runs;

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
// stopping at `vector_stop`.
[[gnu::noinline]] bool finish_unusual_step(armv4t::CPUState& st, const Unusual& s, uint32_t old_mode,
                                           const BridgeRun& run, bool& vector_run, uint32_t& vector_stop) {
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

// The innermost vector run ended as its bridge would have returned; its
// holder goes on after the software interrupt with the state in g_cpu.
uint64_t end_vector_run(BridgeRun& run, gba::GbaBus& bus, armv4t::CPUState& st) {
  finish_at_stop(run, bus);
  reload(st);
  return run.vector_runs.pop();
}

// What lets the loop run an instruction without looking outside it: no
// hook takes instructions or watches fetches and reads, the yield check
// would answer false at once outside the BIOS, and a charge below the next
// device event is the whole of runtime_tick. Only the runtime, a device or
// a hook can change any of it, so it is worked out again after each of
// those and after every eventful access. With it go the rules of the stop
// test as they stand.
struct Calm {
  // Which pcs the static-entry stop test asks about.
  enum class StaticStops : uint8_t { None, Ram, All };

  bool on = false;
  bool bios_watched = false;  // the yield check runs at every BIOS instruction
  bool service = false;       // charges count towards the host service
  bool stop_at_address = false;
  StaticStops static_stops = StaticStops::None;  // a static entry other than the bridged pc stops
  uint32_t stop = 0;
  uint32_t bridged = 0;

  static Calm now(const BridgeRun& run, const gba::GbaBus& bus, bool yield_watch, bool unwatched) {
    Calm c;
    const uintptr_t busy =
        reinterpret_cast<uintptr_t>(g_runtime_mod_function_entry) | static_cast<uintptr_t>(g_runtime_insn_trace) |
        reinterpret_cast<uintptr_t>(g_rom_read16_override) | reinterpret_cast<uintptr_t>(g_rom_read32_override) |
        reinterpret_cast<uintptr_t>(g_runtime_bus_read_override) | reinterpret_cast<uintptr_t>(bus.observer) |
        static_cast<uintptr_t>(g_session_execution) | static_cast<uintptr_t>(g_runtime_shadow_tick != 0) |
        reinterpret_cast<uintptr_t>(g_runtime_tick_adjust) | static_cast<uintptr_t>(korvane::g_cycle_probe_on) |
        static_cast<uintptr_t>(korvane::g_active_bus != &bus) |
        static_cast<uintptr_t>(korvane::g_active_ppu == nullptr) | static_cast<uintptr_t>(bus.io.dma_steal) |
        static_cast<uintptr_t>(bus.io.wake_line) | static_cast<uintptr_t>(g_dispatch_suspended);
    if (busy != 0) return c;
    if (yield_watch && !(unwatched && korvane::runtime_yield_is_quiet_apart_from_pc(bus))) return c;
    c.on = true;
    c.bios_watched = yield_watch;
    c.service = static_cast<bool>(g_host_service_hook);
    c.stop_at_address = !run.irq_mode;
    // With empty tables only RAM code can have a static entry, through the
    // variant lookup or run-time translation (has_static_entry).
    if (run.irq_mode || run.depth == 0) {
      if (kDispatchTableLen != 0 || kBiosDispatchTableLen != 0)
        c.static_stops = StaticStops::All;
      else if (g_runtime_static_ram_variant_lookup != nullptr)
        c.static_stops = StaticStops::Ram;
    }
    c.stop = run.current_stop();
    c.bridged = run.current_bridged();
    return c;
  }
};

// runtime_tick(cycles) while calm, when it would only add the cycles up:
// false leaves the charge to runtime_tick.
[[gnu::always_inline]] inline bool calm_charge(const Calm& calm, uint32_t cycles) {
  if (cycles == 0) return true;  // runtime_tick drops it
  const int64_t budget = g_event_budget;
  if (budget <= static_cast<int64_t>(cycles)) return false;
  if (calm.service) {
    if (((korvane::g_host_service_divider + 1) & 0x3FFFu) == 0) return false;
    ++korvane::g_host_service_divider;
  }
  g_runtime_cycles += cycles;
  g_pending_cycles += cycles;
  g_event_budget = budget - cycles;
  return true;
}

// A block of host memory that holds guest code as the console bus's fetches
// read it (work RAM, plain cartridge ROM): guest [lo, lo + span) is
// base[0, span). What makes ROM plain (the mapper, the image) changes only
// through eventful accesses or outside the loop, so a window lasts while the
// loop stays calm.
struct CodeWindow {
  uint32_t lo = 0;
  uint32_t span = 0;
  const uint8_t* base = nullptr;

  bool covers(uint32_t a, uint32_t width) const { return uint64_t{a - lo} + width <= span; }

  // The window holding a (aligned to width) as GbaBus::fetch16/fetch32 read
  // it; false when that read takes the bus's own path.
  bool refill(const gba::GbaBus& bus, uint32_t a, uint32_t width) {
    const uint32_t region = a >> 24;
    if (region == 0x03) return set(a & ~0x7FFFu, 0x8000, bus.iwram);
    if (region == 0x02) return set(a & ~0x3FFFFu, 0x40000, bus.ewram);
    if (region - 0x08u > 4u || bus.rom == nullptr) return false;
    const uint32_t first = bus.mapper.enabled && gba::GbaMatrixMemory::kApertureSize > 0x100u
                               ? gba::GbaMatrixMemory::kApertureSize
                               : 0x100u;
    const uint64_t end = bus.mapper.physical_size < 0x02000000u ? bus.mapper.physical_size : 0x02000000u;
    const uint32_t off = a & 0x01FFFFFFu;
    if (off < first || off + width > end) return false;
    return set((a & 0xFE000000u) + first, static_cast<uint32_t>(end - first), bus.rom + first);
  }

 private:
  bool set(uint32_t l, uint32_t s, const uint8_t* b) {
    lo = l;
    span = s;
    base = b;
    return true;
  }
};

// fetch(bus, pc, thumb) while calm, where no instruction fingerprint is
// taken, for a caller that keeps the bus's in_bios right. A fetch outside
// the windows is the bus's own read, which is given the clocks first.
[[gnu::always_inline]] inline const armv4t::PreparedInstr& calm_fetch(gba::GbaBus& bus, BridgeDataBus& data_bus,
                                                                      CodeWindow& window, uint32_t pc, bool thumb) {
  if (thumb) {
    const uint32_t a = pc & ~1u;
    uint16_t half;
    if (window.covers(a, 2) || window.refill(bus, a, 2)) {
      std::memcpy(&half, window.base + (a - window.lo), 2);
    } else {
      data_bus.settle_charges();
      half = bus.read16(pc);
    }
    return s_decode_cache.thumb(half, pc);
  }
  const uint32_t a = pc & ~3u;
  uint32_t word;
  if (window.covers(a, 4) || window.refill(bus, a, 4)) {
    std::memcpy(&word, window.base + (a - window.lo), 4);
  } else {
    data_bus.settle_charges();
    word = bus.read32(pc);
  }
  return s_decode_cache.arm(word, pc);
}

// An instruction that ran and needs the loop's full treatment afterwards.
struct RanStep {
  armv4t::StepResult result;
  uint32_t cycles;
  uint32_t old_mode;
  bool banks;  // armv4t::changes_banks
  Unusual unusual;
};

enum class CalmExit : uint8_t {
  Careful,  // the next instruction needs a careful turn; nothing ran for it
  Ran,      // an instruction ran and needs the loop's full treatment
  Counted,  // an instruction ran, was charged and counted; the loop tests
            // the suspension, the stop and the limit
};

// Instructions while each needs nothing but itself, its charge and the
// stop test. A suspension cannot start in such an instruction. Without the
// host service the charges are added up in the data bus and given to the
// clocks at once before anything can read them (an access through the
// memory bridge, a fetch through the bus, the end of the stretch); `room`
// is the event budget less what is deferred.
template <bool kService, Calm::StaticStops kStatic>
[[gnu::noinline]] CalmExit run_calm(armv4t::CPUState& st, gba::GbaBus& bus, BridgeDataBus& data_bus,
                                    CodeWindow& window, const Calm& calm, uint64_t& n_out, uint64_t& steps_out,
                                    uint64_t limit, RanStep& ran) {
  int64_t room = g_event_budget;
  // The BIOS is left to careful turns when they watch it; otherwise in_bios
  // follows every instruction, as fetch() keeps it.
  const uint32_t careful_below = calm.bios_watched ? 0x4000u : 0u;
  const bool track_bios = !calm.bios_watched;
  bus.in_bios = st.R[15] < 0x4000u;
  data_bus.direct = true;
  // Instructions until one passes the limit.
  const uint64_t start_steps = steps_out;
  uint64_t left = steps_out < limit ? limit - steps_out + 1 : 1;
  const uint64_t start_left = left;
  // The stop rules in registers; a pc never has bit 0 set.
  const uint32_t stop_pc = calm.stop_at_address ? calm.stop : 1u;
  const uint32_t bridged = calm.bridged;
  CalmExit exit;
  for (;;) {
    const uint32_t pc = st.R[15];
    if (pc < careful_below) {
      exit = CalmExit::Careful;
      break;
    }
    if (track_bios) bus.in_bios = pc < 0x4000u;
    const uint32_t old_mode = st.cpsr.mode;
    const armv4t::PreparedInstr& p = calm_fetch(bus, data_bus, window, pc, st.thumb);
    uint32_t cycles = 1;
    const armv4t::StepResult result = armv4t::execute(st, data_bus, p, &cycles);
    data_bus.synced = false;
    bool charged = !__builtin_expect((result > armv4t::StepResult::Branch) | p.banks | data_bus.eventful, 0);
    if constexpr (kService)
      charged = charged && calm_charge(calm, cycles);
    else
      charged = charged && static_cast<int64_t>(cycles) < room;  // a charge of 0 is dropped
    if (!charged) {
      ran = RanStep{result, cycles, old_mode, p.banks, unusual_step(result, cycles, p.instr)};
      exit = CalmExit::Ran;
      break;
    }
    if constexpr (!kService) {
      room -= cycles;
      data_bus.deferred += cycles;
    }
    const uint32_t next = st.R[15] & ~1u;
    bool stop = (next == stop_pc) | (--left == 0);
    if constexpr (kStatic == Calm::StaticStops::All) {
      if (next != bridged) stop = stop || has_static_entry(next, st.thumb);
    } else if constexpr (kStatic == Calm::StaticStops::Ram) {
      if (is_ram(next) && next != bridged) stop = stop || has_static_entry(next, st.thumb);
    }
    if (stop) {
      exit = CalmExit::Counted;
      break;
    }
  }
  data_bus.direct = false;
  data_bus.settle_charges();
  // The instructions charged here, the last one included when it was.
  const uint64_t counted = start_left - left;
  n_out += counted;
  steps_out = start_steps + counted;
  return exit;
}

// run_calm in the form for calm's host service and static-entry stops.
CalmExit run_calm_as(const Calm& calm, armv4t::CPUState& st, gba::GbaBus& bus, BridgeDataBus& data_bus,
                     CodeWindow& window, uint64_t& n, uint64_t& steps, uint64_t limit, RanStep& ran) {
  using S = Calm::StaticStops;
  if (calm.service) {
    switch (calm.static_stops) {
      case S::None: return run_calm<true, S::None>(st, bus, data_bus, window, calm, n, steps, limit, ran);
      case S::Ram: return run_calm<true, S::Ram>(st, bus, data_bus, window, calm, n, steps, limit, ran);
      default: return run_calm<true, S::All>(st, bus, data_bus, window, calm, n, steps, limit, ran);
    }
  }
  switch (calm.static_stops) {
    case S::None: return run_calm<false, S::None>(st, bus, data_bus, window, calm, n, steps, limit, ran);
    case S::Ram: return run_calm<false, S::Ram>(st, bus, data_bus, window, calm, n, steps, limit, ran);
    default: return run_calm<false, S::All>(st, bus, data_bus, window, calm, n, steps, limit, ran);
  }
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
    RanStep ran;
    if (calm.on) {
      const CalmExit exit = run_calm_as(calm, st, bus, data_bus, window, n, steps, run.limit, ran);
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
      }
    }

    if (!ended && !counted) {
      bool vector_run = false;
      uint32_t vector_stop = 0;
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
        left_irq = finish_unusual_step(st, ran.unusual, ran.old_mode, run, vector_run, vector_stop);
      }
      ++n;
      ++steps;
      if (vector_run) {
        run.vector_runs.push(vector_stop, steps);
        steps = 0;
      }
      data_bus.eventful = false;
      tokens = SyncTokens();
      calm = Calm::now(run, bus, run.yield_checks && (resumable_irq || g_legacy_irq_context_active), unwatched);
      window = CodeWindow();
    }

    for (;;) {
      if (g_dispatch_suspended) {
        data_bus.sync();
        bus.in_bios = g_cpu.R[15] < 0x4000u;
        return 1;
      }
      if (!at_stop(run, st.R[15] & ~1u, st.thumb, left_irq)) break;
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

}  // namespace korvane
