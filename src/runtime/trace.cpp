// The trace ring: the last 4096 runtime events with a register snapshot each,
// and the abort triggers that stop the process at the event that shows a
// fault in translated code, printing the history that led there.
#include "runtime/trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/env_switch.h"
#include "runtime/scheduler.h"

namespace {

// Keeps recent runtime events in a ring and prints them on demand or when an abort trigger fires.
// An event passes through runtime_trace_event: a memory write may first be echoed to standard
// error, then the event is stored with a register snapshot, and last the triggers are checked, so
// a dump ends with the event that fired. Triggers are reached only while recording is on, which is
// why the variables that arm them also switch recording on. Dumping and copying share the write
// index and count, and walk from the oldest wanted entry to the newest.
bool trace_recording_from_env() {
  if (korvane::env::on_unless_zero("KORVANE_RUNTIME_TRACE")) return true;
  static const char* const kAlsoRecord[] = {
      "KORVANE_TRACE_ON_DISPATCH_MISS", "KORVANE_ABORT_ON_BIOS_WRITE", "KORVANE_ABORT_ON_MEM_WRITE_ADDR",
      "KORVANE_ABORT_ON_MEM_READ_HIGH", "KORVANE_ABORT_AFTER_BRANCHES", "KORVANE_ABORT_ON_BRANCH_PC",
  };
  for (const char* name : kAlsoRecord)
    if (korvane::env::is_set(name)) return true;
  return false;
}

RuntimeTraceEntry s_ring[kTraceRingSize];
uint32_t s_write = 0;  // next slot
// Below the ring size this is also how far the slots have been filled; readers clamp to it, so a
// slot not yet written since the last reset is not shown.
uint32_t s_count = 0;  // valid entries, saturating at the ring size
uint32_t s_seq = 0;    // last sequence number handed out

// The kind is used as the index, so the order of the names must follow the RUNTIME_TRACE_ codes. A
// kind of 9 or more falls back to "unknown" instead of reading past the table.
const char* kind_name(uint32_t kind) {
  static const char* const kNames[] = {"unknown", "dispatch", "exchange", "swi", "mem_w",
                                       "branch",  "irq",      "call",     "mem_r"};
  return kind < sizeof(kNames) / sizeof(kNames[0]) ? kNames[kind] : kNames[0];
}

// " <name+0xOFF>" for a named address, "" otherwise.
void code_suffix(char* out, size_t size, uint32_t pc) {
  uint32_t off = 0;
  const char* name = gba_symbol_lookup(pc, &off);
  if (name)
    std::snprintf(out, size, " <%s+0x%X>", name, off);
  else
    out[0] = '\0';
}

// Like code_suffix, but through the data table, where an address beyond the span of the nearest
// symbol below it has no name. The output needs room for at least the terminator.
void data_suffix(char* out, size_t size, uint32_t addr) {
  uint32_t off = 0;
  const char* name = gba_data_symbol_lookup(addr, &off);
  if (name)
    std::snprintf(out, size, " <%s+0x%X>", name, off);
  else
    out[0] = '\0';
}

// Stores into the DMA registers, object memory or the game's object buffer
// are what a corrupt sprite shows; they can be printed as they happen.
bool is_sprite_write_address(uint32_t addr) {
  // The ranges are inclusive and test only the start address of the store, not its width.
  return (addr >= 0x040000B0u && addr <= 0x040000DFu) || (addr >= 0x07000000u && addr <= 0x070003FFu) ||
         (addr >= 0x0201CEC0u && addr <= 0x0201D6BFu);
}

void print_sprite_write(uint32_t pc, uint32_t addr, uint32_t value, uint32_t width) {
  static const bool on = korvane::env::on_unless_zero("KORVANE_TRACE_SPRITE_WRITES");
  static uint32_t printed = 0;
  // The limit of 32768 lines holds for the whole process; runtime_trace_reset does not restart it.
  if (!on || !is_sprite_write_address(addr) || printed >= 32768) return;
  ++printed;
  char line[512];
  int n = std::snprintf(line, sizeof line, "sprite_write: n=%u cycle=%llu pc=%08X addr=%08X value=%08X width=%u",
                        printed, static_cast<unsigned long long>(g_runtime_cycles), pc, addr, value, width);
  // Each snprintf continues at offset n. A register takes at most 13 characters, so sixteen add
  // about 200 and the line stays well inside the 512 bytes; widen the buffer if more fields are
  // added.
  for (uint32_t r = 0; r < 16; ++r)
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " r%u=%08X", r, g_cpu.R[r]);
  std::fprintf(stderr, "%s\n", line);
}

struct AbortSwitches {
  bool bios_write = false;
  bool mem_write_addr_set = false;
  // Held in 64 bits, so a configured value too large for a guest address matches nothing instead
  // of being cut down to a valid one.
  uint64_t mem_write_addr = 0;
  uint64_t mem_write_min_frame = 0;
  bool mem_write_value_set = false;
  uint32_t mem_write_value = 0;
  uint32_t mem_write_dump = 160;
  bool mem_read_high = false;
  bool branches_set = false;
  int64_t branches_left = 0;  // countdown; the branch that finds it at 0 fires
  bool branch_pc_set = false;
  uint64_t branch_pc = 0;
};

AbortSwitches read_abort_switches() {
  AbortSwitches s;
  s.bios_write = korvane::env::is_set("KORVANE_ABORT_ON_BIOS_WRITE");
  if (const char* v = korvane::env::value("KORVANE_ABORT_ON_MEM_WRITE_ADDR")) {
    s.mem_write_addr_set = true;
    s.mem_write_addr = std::strtoul(v, nullptr, 0);
  }
  if (const char* v = korvane::env::value("KORVANE_ABORT_ON_MEM_WRITE_MIN_FRAME"))
    s.mem_write_min_frame = std::strtoull(v, nullptr, 0);
  if (const char* v = korvane::env::value("KORVANE_ABORT_ON_MEM_WRITE_VALUE")) {
    s.mem_write_value_set = true;
    s.mem_write_value = static_cast<uint32_t>(std::strtoull(v, nullptr, 0));
  }
  if (const char* v = korvane::env::value("KORVANE_TRACE_DUMP_DEPTH")) {
    // Base 0 accepts decimal, 0x and leading-zero octal. Zero or text that does not parse keeps
    // the default of 160, and larger values are clamped before narrowing; the dump itself is
    // further limited to what the ring holds.
    unsigned long depth = std::strtoul(v, nullptr, 0);
    if (depth != 0) s.mem_write_dump = depth > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(depth);
  }
  s.mem_read_high = korvane::env::is_set("KORVANE_ABORT_ON_MEM_READ_HIGH");
  if (const char* v = korvane::env::value("KORVANE_ABORT_AFTER_BRANCHES")) {
    s.branches_set = true;
    s.branches_left = std::atoi(v);
  }
  if (const char* v = korvane::env::value("KORVANE_ABORT_ON_BRANCH_PC")) {
    s.branch_pc_set = true;
    s.branch_pc = std::strtoul(v, nullptr, 0);
  }
  return s;
}

// The flush comes first because abort does not promise to write out buffered output.
[[noreturn]] void abort_with_dump(uint32_t events) {
  runtime_trace_dump_recent(events);
  std::fflush(stderr);
  std::abort();
}

void check_abort_triggers(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux) {
  // Read once, at the first recorded event, and not static const because the branch countdown
  // lives in it. Later changes to the environment have no effect, and a trace reset leaves the
  // countdown where it stood.
  static AbortSwitches s = read_abort_switches();
  if (kind == RUNTIME_TRACE_MEM_WRITE) {
    if (s.bios_write && addr <= 0x3FFFu) {
      std::fprintf(stderr,
                   "runtime_trace: generated BIOS-region write pc=0x%08X addr=0x%08X value=0x%08X width=%u\n", pc,
                   addr, value, aux);
      abort_with_dump(96);
    }
    // The address must equal the start of the store: a word written at 0x02000000 does not match a
    // watch on 0x02000002. The minimum frame is compared with the count of VBlank starts, and the
    // value test applies only when a value was given.
    if (s.mem_write_addr_set && addr == s.mem_write_addr && g_runtime_vblank_starts >= s.mem_write_min_frame &&
        (!s.mem_write_value_set || value == s.mem_write_value)) {
      char pc_sym[160];
      char addr_sym[160];
      code_suffix(pc_sym, sizeof pc_sym, pc);
      data_suffix(addr_sym, sizeof addr_sym, addr);
      std::fprintf(stderr,
                   "runtime_trace: mem-write-addr abort pc=0x%08X%s addr=0x%08X%s value=0x%08X width=%u "
                   "(vblanks=%llu)\n",
                   pc, pc_sym, addr, addr_sym, value, aux, static_cast<unsigned long long>(g_runtime_vblank_starts));
      abort_with_dump(s.mem_write_dump);
    }
  } else if (kind == RUNTIME_TRACE_MEM_READ) {
    if (s.mem_read_high && addr >= 0x0E000000u) {
      std::fprintf(stderr, "runtime_trace: high mem-read abort pc=0x%08X addr=0x%08X value=0x%08X width=%u\n", pc,
                   addr, value, aux);
      abort_with_dump(160);
    }
  } else if (kind == RUNTIME_TRACE_BRANCH) {
    if (s.branches_set) {
      // Tested before the decrement, so a setting of 2 lets two branches pass and fires on the
      // third, while 0 fires on the first. A negative setting is never decremented and never
      // fires.
      if (s.branches_left == 0) {
        std::fprintf(stderr, "runtime_trace: branch abort at pc=0x%08X target=0x%08X\n", pc, addr);
        abort_with_dump(96);
      }
      if (s.branches_left > 0) --s.branches_left;
    }
    // Compares the address of the branch itself, not its target.
    if (s.branch_pc_set && pc == s.branch_pc) {
      std::fprintf(stderr, "runtime_trace: branch-pc abort at pc=0x%08X target=0x%08X\n", pc, addr);
      abort_with_dump(160);
    }
  }
}

}  // namespace

extern "C" {

// Set during static initialization, so recording can be on before the first reset;
// runtime_trace_reset evaluates the environment again.
int g_runtime_trace_enabled = trace_recording_from_env() ? 1 : 0;
int g_runtime_insn_trace = 0;

void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux) {
  if (!g_runtime_trace_enabled) return;
  if (kind == RUNTIME_TRACE_MEM_WRITE) print_sprite_write(pc, addr, value, aux);

  // The slot is filled in place, overwriting the oldest event once the ring is full. Sequence
  // numbers start at 1 and keep counting across the wrap, so they show an event's place in the
  // whole run.
  RuntimeTraceEntry& e = s_ring[s_write];
  e.seq = ++s_seq;
  e.cycle = g_runtime_cycles;
  e.kind = kind;
  e.pc = pc;
  e.cpsr = g_cpu.cpsr;
  e.addr = addr;
  e.value = value;
  e.aux = aux;
  e.r0 = g_cpu.R[0];
  e.r1 = g_cpu.R[1];
  e.r2 = g_cpu.R[2];
  e.r3 = g_cpu.R[3];
  e.r4 = g_cpu.R[4];
  e.r5 = g_cpu.R[5];
  e.r12 = g_cpu.R[12];
  e.sp = g_cpu.R[13];
  e.lr = g_cpu.R[14];
  s_write = (s_write + 1) % kTraceRingSize;
  if (s_count < kTraceRingSize) ++s_count;

  // Must come after the entry is stored and the index advanced, or the dump would lack the event
  // that set it off.
  check_abort_triggers(kind, pc, addr, value, aux);
}

void runtime_trace_dump_recent(uint32_t n) {
  uint32_t m = n < s_count ? n : s_count;
  std::fprintf(stderr, "runtime_trace: last %u event(s)\n", m);
  // Adding the ring size before subtracting keeps the unsigned sum from going below zero. With
  // s_write at 10 and m at 96, start is 4010: the loop reads slots 4010 to 4095, then 0 to 9.
  uint32_t start = (s_write + kTraceRingSize - m) % kTraceRingSize;
  for (uint32_t i = 0; i < m; ++i) {
    const RuntimeTraceEntry& e = s_ring[(start + i) % kTraceRingSize];
    char pc_sym[160];
    char addr_sym[160];
    code_suffix(pc_sym, sizeof pc_sym, e.pc);
    data_suffix(addr_sym, sizeof addr_sym, e.addr);
    std::fprintf(stderr,
                 "  #%u %-8s pc=0x%08X%s cpsr=0x%08X addr=0x%08X%s value=0x%08X aux=0x%X r0=0x%08X r1=0x%08X "
                 "r2=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r12=0x%08X sp=0x%08X lr=0x%08X\n",
                 e.seq, kind_name(e.kind), e.pc, pc_sym, e.cpsr, e.addr, addr_sym, e.value, e.aux, e.r0, e.r1, e.r2,
                 e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
  }
}

// Copies oldest first, and out must have room for max entries. It returns 0 while recording is
// off, even if the ring still holds events.
uint32_t runtime_trace_copy_recent(RuntimeTraceEntry* out, uint32_t max) {
  if (out == nullptr || max == 0 || !g_runtime_trace_enabled) return 0;
  uint32_t m = max < s_count ? max : s_count;
  uint32_t start = (s_write + kTraceRingSize - m) % kTraceRingSize;
  for (uint32_t i = 0; i < m; ++i) out[i] = s_ring[(start + i) % kTraceRingSize];
  return m;
}

// Old entries stay in memory but are out of reach once the count is 0. The guest cycle counter is
// zeroed here too, so cycle stamps start again together with the sequence numbers, and the
// fingerprint ring is emptied to match.
void runtime_trace_reset(void) {
  s_write = 0;
  s_count = 0;
  s_seq = 0;
  g_runtime_cycles = 0;
  g_runtime_trace_enabled = trace_recording_from_env() ? 1 : 0;
  g_runtime_insn_trace = korvane::env::on_unless_zero("KORVANE_INSN_TRACE") ? 1 : 0;
  runtime_fp_reset();
}

uint32_t runtime_current_pc(void) { return g_cpu.R[15]; }

}  // extern "C"
