/*
 * Runs a compiled function and the interpreter from the same CPU state and memory, and collects an
 * Outcome from each for comparison. Both paths begin with restore(), so a checkpoint() has to come
 * before them. During a run g_recording points at that run's Outcome, and the replaced table
 * entries and the interpreter's RecordingBus append to it through the same helpers. Both paths
 * keep the registers in the global g_cpu, which is copied into the Outcome at the end. Since the
 * recorder, g_cpu and the active bus are all global, two runs must not overlap.
 */
#include "codegen_harness.h"

#include <cstring>
#include <random>
#include <sstream>

#include "armv4t/execute.h"
#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/force_interp_bus.h"
#include "runtime/interp_state.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"
#include "selfheal/overlay_callbacks.h"

namespace korvane::test {

namespace {

// The RAM the cases read and write: the start of each region, the stacks
// at the top of internal RAM included.
constexpr uint32_t kWindow = 0x1000;

// What the table's recording entries collect for the run in progress.
Outcome* g_recording = nullptr;

void record_write(uint32_t address, uint32_t width, uint32_t value) {
  if (g_recording != nullptr) g_recording->writes.push_back({address, width, value});
}

void rec_write32(uint32_t a, uint32_t v) {
  record_write(a, 4, v);
  bus_write_u32(a, v);
}
void rec_write16(uint32_t a, uint32_t v) {
  // The value is cut to the stored width before it is recorded, because the interpreter's side
  // records a uint16_t. A register holding 0x12345678 is listed as 0x5678 on both sides, so unused
  // upper bits cause no false difference.
  record_write(a, 2, v & 0xFFFFu);
  bus_write_u16(a, v);
}
void rec_write8(uint32_t a, uint32_t v) {
  record_write(a, 1, v & 0xFFu);
  bus_write_u8(a, v);
}
void rec_tick(uint32_t cycles) {
  if (g_recording != nullptr) g_recording->cycles += cycles;
}
// Only notes the request and returns to the emitted code; the target is not run, so the Outcome
// shows the state at the moment of leaving.
void rec_exit(Exit::Kind kind, uint32_t value) {
  if (g_recording != nullptr) g_recording->exits.push_back({kind, value});
}
void rec_dispatch(uint32_t t) { rec_exit(Exit::Dispatch, t); }
void rec_dispatch_exchange(uint32_t t) { rec_exit(Exit::DispatchExchange, t); }
void rec_swi(uint32_t c) { rec_exit(Exit::Swi, c); }
void rec_idle(uint32_t t) { rec_exit(Exit::Idle, t); }

// The interpreter's data bus: the forwarding bus, with the writes recorded.
class RecordingBus final : public armv4t::Bus {
 public:
  explicit RecordingBus(gba::GbaBus* bus) : inner_(bus) {}
  uint8_t read8(uint32_t a) override { return inner_.read8(a); }
  uint16_t read16(uint32_t a) override { return inner_.read16(a); }
  uint32_t read32(uint32_t a) override { return inner_.read32(a); }
  void write8(uint32_t a, uint8_t v) override {
    record_write(a, 1, v);
    inner_.write8(a, v);
  }
  void write16(uint32_t a, uint16_t v) override {
    record_write(a, 2, v);
    inner_.write16(a, v);
  }
  void write32(uint32_t a, uint32_t v) override {
    record_write(a, 4, v);
    inner_.write32(a, v);
  }
  uint32_t access_cycles(uint32_t a, uint8_t w, bool s) const override { return inner_.access_cycles(a, w, s); }
  uint32_t code_wait(uint32_t a, bool t, bool s) const override { return inner_.code_wait(a, t, s); }
  int prefetch_stall(int c, uint32_t pc, bool t) override { return inner_.prefetch_stall(c, pc, t); }

 private:
  korvane::ForceInterpBus inner_;
};

const char* exit_text(Exit::Kind k) {
  switch (k) {
    case Exit::Dispatch: return "dispatch";
    case Exit::DispatchExchange: return "dispatch_x";
    case Exit::Swi: return "swi";
    case Exit::Idle: return "idle";
  }
  return "?";
}

void compare_array(std::ostringstream& out, const char* name, const uint32_t* a, const uint32_t* b, unsigned n) {
  // The stream keeps its number base, so each entry ends by going back to decimal; otherwise index
  // 10 of a later line would print as [a].
  for (unsigned i = 0; i < n; ++i)
    if (a[i] != b[i]) out << name << "[" << i << "]: emitted 0x" << std::hex << a[i] << " interpreter 0x" << b[i]
                          << std::dec << "\n";
}

}  // namespace

std::string describe(const Outcome& o) {
  std::ostringstream s;
  s << std::hex;
  for (unsigned i = 0; i < 16; ++i) s << "r" << std::dec << i << std::hex << "=" << o.cpu.R[i] << (i % 8 == 7 ? "\n" : " ");
  s << "cpsr=" << o.cpu.cpsr << " spsr=";
  for (uint32_t v : o.cpu.spsr) s << v << ",";
  s << "\nr13_bank=";
  for (uint32_t v : o.cpu.r13_bank) s << v << ",";
  s << " r14_bank=";
  for (uint32_t v : o.cpu.r14_bank) s << v << ",";
  s << "\nwrites:";
  for (const Write& w : o.writes) s << " [" << w.address << "/" << w.width << "]=" << w.value;
  s << "\nexits:";
  for (const Exit& e : o.exits) s << " " << exit_text(e.kind) << "(" << e.value << ")";
  s << std::dec << "\ncycles=" << o.cycles << "\n";
  return s.str();
}

std::string compare_outcomes(const Outcome& e, const Outcome& i) {
  std::ostringstream out;
  compare_array(out, "R", e.cpu.R, i.cpu.R, 16);
  if (e.cpu.cpsr != i.cpu.cpsr)
    out << "cpsr: emitted 0x" << std::hex << e.cpu.cpsr << " interpreter 0x" << i.cpu.cpsr << std::dec << "\n";
  compare_array(out, "r13_bank", e.cpu.r13_bank, i.cpu.r13_bank, 6);
  compare_array(out, "r14_bank", e.cpu.r14_bank, i.cpu.r14_bank, 6);
  compare_array(out, "spsr", e.cpu.spsr, i.cpu.spsr, 6);
  compare_array(out, "usr_r8_r12", e.cpu.usr_r8_r12, i.cpu.usr_r8_r12, 5);
  compare_array(out, "fiq_r8_r12", e.cpu.fiq_r8_r12, i.cpu.fiq_r8_r12, 5);
  // The order counts: the same writes in another sequence are a difference. Only the fact is
  // reported here, and describe() lists the entries themselves.
  if (e.writes != i.writes) out << "writes differ\n";
  if (e.exits != i.exits) out << "exits differ\n";
  if (e.cycles != i.cycles) out << "cycles: emitted " << e.cycles << " interpreter " << i.cycles << "\n";
  return out.str();
}

CodegenBench::CodegenBench() : rom_(0x10000) {
  // A fixed seed gives the same ROM bytes in every process, so a failing case can be repeated.
  std::mt19937 rng(0x5EED);
  for (auto& b : rom_) b = static_cast<uint8_t>(rng());
  bios_.loaded = true;
  bus_.bios = &bios_;
  bus_.set_rom(rom_.data(), rom_.size());
  bus_.io.ppu = &ppu_;
  bus_.io.bus = &bus_;
  set_active_bus(&bus_);
  set_active_ppu(&ppu_);
  runtime_init(&bus_);
  // Compiled code is only ever left by returning.
  runtime_set_return_yield(true);
  // The fill comes first because it would otherwise overwrite the eight recording entries set
  // below.
  overlay_fill_callbacks(table_);
  table_.bus_write_u32 = rec_write32;
  table_.bus_write_u16 = rec_write16;
  table_.bus_write_u8 = rec_write8;
  table_.runtime_tick = rec_tick;
  table_.runtime_dispatch = rec_dispatch;
  table_.runtime_dispatch_with_exchange = rec_dispatch_exchange;
  table_.runtime_swi = rec_swi;
  table_.runtime_idle_backedge = rec_idle;
}

CodegenBench::~CodegenBench() {
  runtime_set_return_yield(false);
  // This test needs the active bus pointer, so it has to come before the pointer is cleared. The
  // runtime is shut down here only while this bench's bus is the active one.
  if (active_bus() == &bus_) runtime_shutdown();
  set_active_bus(nullptr);
  set_active_ppu(nullptr);
}

void CodegenBench::set_waitcnt(uint16_t value) { bus_write_u16(0x04000204u, value); }

void CodegenBench::fill_memory(uint32_t seed) {
  // One generator feeds the four windows in turn, so changing their order or size gives other
  // bytes for the same seed.
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < kWindow; ++i) bus_.ewram[i] = static_cast<uint8_t>(rng());
  for (uint32_t i = 0; i < kWindow; ++i) bus_.iwram[i] = static_cast<uint8_t>(rng());
  for (uint32_t i = 0; i < kWindow; ++i) bus_.iwram[gba::GbaBus::kIwramSize - kWindow + i] = static_cast<uint8_t>(rng());
  for (uint32_t i = 0; i < kWindow; ++i) bus_.vram[i] = static_cast<uint8_t>(rng());
}

void CodegenBench::checkpoint() {
  saved_waits_ = g_runtime_waits;
  saved_ewram_.assign(bus_.ewram, bus_.ewram + kWindow);
  saved_iwram_.assign(bus_.iwram, bus_.iwram + kWindow);
  // The top window is stored behind the low one in the same vector, and restore() finds it at
  // offset kWindow.
  saved_iwram_.insert(saved_iwram_.end(), bus_.iwram + gba::GbaBus::kIwramSize - kWindow,
                      bus_.iwram + gba::GbaBus::kIwramSize);
  saved_vram_.assign(bus_.vram, bus_.vram + kWindow);
}

// Needs an earlier checkpoint(): the saved vectors start out empty, and kWindow bytes or more are
// read from each. Only the windows are put back, so a case that writes elsewhere in memory hands
// that change on to the next run.
void CodegenBench::restore() {
  g_runtime_waits = saved_waits_;
  std::memcpy(bus_.ewram, saved_ewram_.data(), kWindow);
  std::memcpy(bus_.iwram, saved_iwram_.data(), kWindow);
  std::memcpy(bus_.iwram + gba::GbaBus::kIwramSize - kWindow, saved_iwram_.data() + kWindow, kWindow);
  std::memcpy(bus_.vram, saved_vram_.data(), kWindow);
  runtime_call_stack_clear();
  // A VBlank an earlier run left unyielded would stop the interpreter before
  // an instruction whose emitted form asks no yield (condition 15).
  g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
}

Outcome CodegenBench::run_emitted(void (*fn)(), const ArmCpuState& start) {
  restore();
  Outcome o;
  g_cpu = start;
  // The BIOS fills the first 16 KiB of the address space, so a start pc below 0x4000 counts as
  // running inside it.
  bus_.in_bios = start.R[15] < 0x4000u;
  // Set after restore() and cleared before the return, because it points at a local that ends with
  // this function.
  g_recording = &o;
  fn();
  g_recording = nullptr;
  o.cpu = g_cpu;
  return o;
}

Outcome CodegenBench::run_interpreted(const std::vector<armv4t::Instr>& instrs, const ArmCpuState& start) {
  restore();
  Outcome o;
  g_cpu = start;
  bus_.in_bios = start.R[15] < 0x4000u;
  g_recording = &o;
  RecordingBus data(&bus_);
  for (const armv4t::Instr& in : instrs) {
    // As the bridge's single step does: the yield check, then the step.
    if (runtime_should_yield()) break;
    armv4t::CPUState st;
    // The state is loaded from g_cpu for each instruction and stored back after it, so the code
    // below can read the new pc and T bit there.
    load_arm_cpu_into_interp(g_cpu, st);
    // Taken before the step, because an exception return replaces the mode and the runtime is told
    // which one was left.
    const uint32_t old_mode = st.cpsr.mode;
    const armv4t::PreparedInstr p(in);
    uint32_t cycles = 1;
    const armv4t::StepResult result = armv4t::execute(st, data, p, &cycles);
    store_interp_into_arm_cpu(st, g_cpu);
    bool leaves = false;
    switch (result) {
      case armv4t::StepResult::Swi:
        // The pc is moved past the instruction: a Thumb swi at 0x08000100 leaves 0x08000102, an
        // ARM one 0x08000104. The step's cycles are not added in this case, unlike the others.
        g_cpu.R[15] = in.pc + (in.thumb ? 2u : 4u);
        rec_swi(in.imm);
        leaves = true;
        break;
      case armv4t::StepResult::ExceptionReturn:
        runtime_note_interpreted_exception_return(old_mode);
        o.cycles += cycles;
        leaves = true;
        break;
      case armv4t::StepResult::Branch: {
        o.cycles += cycles;
        // A branch is taken to end the run. A call whose target is the next instruction takes this
        // back below, and the loop goes on with the next entry.
        leaves = true;
        const uint32_t target = g_cpu.R[15];
        if (in.op == armv4t::IrOp::BX) {
          // Bit 0 carries the new state, so a BX to Thumb code at 0x08000100 is recorded as
          // 0x08000101.
          rec_dispatch_exchange(target | ((g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u));
        } else if (in.op == armv4t::IrOp::BL || in.op == armv4t::IrOp::BL_LO) {
          // A call of the next instruction only reads the pc.
          if (target != in.pc + (in.thumb ? 2u : 4u)) rec_dispatch(target);
          else leaves = false;
        } else if (!(in.op == armv4t::IrOp::B && target == in.pc)) {
          rec_dispatch(target);  // a branch to the function's own entry returns
        }
        break;
      }
      case armv4t::StepResult::Next:
        o.cycles += cycles;
        break;
      default:
        o.cycles += cycles;
        o.exits.push_back({Exit::Idle, 0xDEADu});  // not a step the cases expect
        leaves = true;
        break;
    }
    if (leaves) break;
  }
  g_recording = nullptr;
  o.cpu = g_cpu;
  return o;
}

const std::string& library_prelude() {
  // Built on the first call and kept, so the returned reference stays valid. The text must compile
  // as C and as C++; under C++ the extern "C" keeps names unmangled, so a function can be found by
  // the name it was given.
  static const std::string prelude =
      "#include \"overlay_runtime_arm.h\"\n\n"
      "#ifdef __cplusplus\n"
      "#define OVL_EXPORT extern \"C\" __attribute__((visibility(\"default\")))\n"
      "#else\n"
      "#define OVL_EXPORT __attribute__((visibility(\"default\")))\n"
      "#endif\n\n"
      "const GbaOverlayCallbacks* g_ovl = 0;\n"
      "OVL_EXPORT uint32_t overlay_abi(void) { return 9u; }\n"
      "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }\n\n";
  return prelude;
}

std::string exported_function(const std::string& name, const std::string& body) {
  // The closing brace follows the body directly, so a body that ends in a line comment needs its
  // own newline.
  return "OVL_EXPORT void " + name + "(void) {\n" + body + "}\n";
}

}  // namespace korvane::test
