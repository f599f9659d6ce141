// Overlay source and function bodies. The analysis pass finds loop labels,
// idle back edges, returns and calls whose callee overwrites lr; the
// emission pass frames the emitter's statements for each instruction.
#include "selfheal/overlay_source.h"

#include <cstdarg>
#include <cstring>
#include <set>
#include <span>
#include <vector>

#include "armv4t/arm_codegen.h"
#include "armv4t/decoder.h"
#include "selfheal/overlay_callbacks.h"

namespace korvane {
namespace {

using armv4t::Cond;
using armv4t::Instr;
using armv4t::IrOp;
using armv4t::ShiftType;

// Reads instructions at guest addresses whose bytes lie at image offset
// address - base (+ a shift for code whose bytes lie elsewhere).
struct CodeReader {
  const uint8_t* image;
  uint64_t size;
  uint32_t base;
  bool thumb;

  bool readable(uint32_t image_addr) const {
    const uint32_t n = thumb ? 2u : 4u;
    return image && image_addr >= base && uint64_t(image_addr - base) + n <= size;
  }
  Instr decode(uint32_t image_addr, uint32_t pc) const {
    const uint8_t* p = image + (image_addr - base);
    if (thumb) return armv4t::ThumbDecoder::decode(static_cast<uint16_t>(p[0] | p[1] << 8), pc);
    return armv4t::ArmDecoder::decode(
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24, pc);
  }
};

bool in_bios_or_rom(uint32_t a) { return a <= 0x3FFF || (a >= 0x08000000 && a <= 0x0DFFFFFF); }

bool is_alu(IrOp op) { return op >= IrOp::AND && op <= IrOp::MVN; }
bool is_compare(IrOp op) { return op >= IrOp::TST && op <= IrOp::CMN; }
bool is_load(IrOp op) {
  return op == IrOp::LDR || op == IrOp::LDRB || op == IrOp::LDRH || op == IrOp::LDRSB || op == IrOp::LDRSH;
}
bool is_long_multiply(IrOp op) { return op >= IrOp::UMULL && op <= IrOp::SMLAL; }
bool is_data_access(IrOp op) {
  return is_load(op) || op == IrOp::STR || op == IrOp::STRB || op == IrOp::STRH || op == IrOp::LDM ||
         op == IrOp::STM;
}

// Whether the shifter operand reads r.
bool op2_reads(const Instr& in, uint8_t r) {
  return in.op2.is_reg && (in.op2.rm == r || (in.op2.shift_by_reg && in.op2.shift_amount == r));
}

bool is_exit(const Instr& in) {
  switch (in.op) {
    case IrOp::B: case IrOp::BL: case IrOp::BX: case IrOp::BLX: case IrOp::BL_HI: case IrOp::BL_LO:
    case IrOp::STR: case IrOp::STRB: case IrOp::STRH: case IrOp::LDM: case IrOp::STM:
    case IrOp::SWP: case IrOp::SWPB: case IrOp::SWI: case IrOp::UND: case IrOp::MSR:
      return true;
    default:
      break;
  }
  if (in.undefined) return true;
  if (is_compare(in.op)) return false;
  if (is_alu(in.op) || is_load(in.op) || in.op == IrOp::MUL || in.op == IrOp::MLA || in.op == IrOp::MRS)
    return in.rd == 15;
  if (is_long_multiply(in.op)) return in.rd == 15 || in.rn == 15;
  return false;
}

// What the fast copy of a batched run takes: operations whose callbacks
// neither read the clock nor run the runtime (data accesses are checked as
// they happen), leaving only by a direct branch. Everything that writes r15
// otherwise, calls, changes mode or status, or traps goes one by one.
bool batchable(const Instr& in) {
  if (in.undefined || in.cond == Cond::NV) return false;
  const bool moves_base = in.mem_writeback || !in.mem_pre;
  switch (in.op) {
    case IrOp::B: case IrOp::BL_HI:
      return true;
    case IrOp::MUL: case IrOp::MLA: case IrOp::UMULL: case IrOp::UMLAL: case IrOp::SMULL: case IrOp::SMLAL:
      return in.rd != 15 && in.rn != 15 && in.rm != 15 && in.rs != 15;
    case IrOp::LDR: case IrOp::LDRB: case IrOp::LDRH: case IrOp::LDRSB: case IrOp::LDRSH:
      return in.rd != 15 && !(moves_base && in.mem_base == 15);
    case IrOp::STR: case IrOp::STRB: case IrOp::STRH:
      return !(moves_base && in.mem_base == 15);
    case IrOp::LDM: case IrOp::STM:
      return in.reglist != 0 && (in.reglist & 0x8000u) == 0 && !in.block_psr && (in.block_base & 15u) != 15;
    default:
      return is_alu(in.op) && in.rd != 15;
  }
}

bool link_dead_from(const uint8_t* image, uint64_t image_size, uint32_t image_base, uint32_t a, bool thumb,
                    std::set<uint32_t>& visited, uint32_t& budget) {
  if (!visited.insert(a).second) return true;
  const CodeReader rd{image, image_size, image_base, thumb};
  const uint32_t step = thumb ? 2 : 4;
  while (budget > 0) {
    if (!in_bios_or_rom(a)) return false;
    --budget;
    if (!rd.readable(a)) return false;
    const Instr in = rd.decode(a, a);
    if (in.undefined) return false;
    const bool always = in.cond == Cond::AL;
    const IrOp op = in.op;
    if (op == IrOp::B) {
      if (always) {
        a = in.target;
        if (!visited.insert(a).second) return true;
        continue;
      }
      return link_dead_from(image, image_size, image_base, in.target, thumb, visited, budget) &&
             link_dead_from(image, image_size, image_base, a + step, thumb, visited, budget);
    }
    if (op == IrOp::BL) return always;
    if (op == IrOp::BL_HI) return true;
    if (in.writes_pc || in.pc_from_data || op == IrOp::BL_LO || op == IrOp::SWI || op == IrOp::MSR)
      return false;
    switch (op) {
      case IrOp::AND: case IrOp::EOR: case IrOp::SUB: case IrOp::RSB: case IrOp::ADD:
      case IrOp::ADC: case IrOp::SBC: case IrOp::RSC: case IrOp::ORR: case IrOp::BIC:
        if (in.rn == 14 || op2_reads(in, 14)) return false;
        if (in.rd == 14 && always) return true;
        break;
      case IrOp::MOV: case IrOp::MVN:
        if (op2_reads(in, 14)) return false;
        if (in.rd == 14 && always) return true;
        break;
      case IrOp::TST: case IrOp::TEQ: case IrOp::CMP: case IrOp::CMN:
        if (in.rn == 14 || op2_reads(in, 14)) return false;
        break;
      case IrOp::MRS:
        if (in.rd == 14 && always) return true;
        break;
      case IrOp::LDR: case IrOp::LDRB: case IrOp::LDRH: case IrOp::LDRSB: case IrOp::LDRSH:
        if (in.mem_base == 14 || (in.mem_offset_is_reg && in.mem_offset_rm == 14)) return false;
        if (in.rd == 14 && always) return true;
        break;
      case IrOp::STR: case IrOp::STRB: case IrOp::STRH:
        if (in.rd == 14 || in.mem_base == 14 || (in.mem_offset_is_reg && in.mem_offset_rm == 14)) return false;
        break;
      case IrOp::LDM:
        if (in.block_psr || in.block_base == 14) return false;
        if ((in.reglist & 0x4000) && always) return true;
        break;
      case IrOp::STM:
        if (in.block_psr || in.block_base == 14 || (in.reglist & 0x4000)) return false;
        break;
      case IrOp::SWP: case IrOp::SWPB:
        if (in.rn == 14 || in.rm == 14) return false;
        if (in.rd == 14 && always) return true;
        break;
      case IrOp::MUL: case IrOp::MLA: case IrOp::UMULL: case IrOp::UMLAL: case IrOp::SMULL: case IrOp::SMLAL:
        if (in.rd == 14 || in.rn == 14 || in.rs == 14 || in.rm == 14) return false;
        break;
      default:
        return false;
    }
    a += step;
    if (!visited.insert(a).second) return true;
  }
  return false;
}

// Wait-table entries named in `text` ("g_runtime_waits.s16[8]") become
// locals ("_ws16_8"), collected in `names`.
void rename_waits(std::string& text, std::set<std::string>& names) {
  static const std::string kTable = "g_runtime_waits.";
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = text.find(kTable, at)) != std::string::npos;) {
    const size_t row = hit + kTable.size();
    const size_t close = text.find(']', row);
    const bool entry = close != std::string::npos && close - row >= 5 && close - row <= 6 &&
                       (text[row] == 'n' || text[row] == 's') && text[row + 3] == '[' &&
                       (text.compare(row + 1, 2, "16") == 0 || text.compare(row + 1, 2, "32") == 0) &&
                       text.find_first_not_of("0123456789", row + 4) == close;
    out.append(text, at, hit - at);
    if (!entry) {
      out += kTable;
      at = row;
      continue;
    }
    const std::string name = "_w" + text.substr(row, 3) + "_" + text.substr(row + 4, close - row - 4);
    names.insert(name);
    out += name;
    at = close + 1;
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// Replaces every `from` in `t` by `to`.
void replace_all(std::string& t, const std::string& from, const std::string& to) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = t.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(t, at, hit - at);
    out += to;
  }
  out.append(t, at, std::string::npos);
  t = std::move(out);
}

// The fast copies of a run keep the guest registers they name (r0-r14),
// cpsr and the fetch waits in C locals, so the compiler holds them in host
// registers across the run and its passes instead of going through the CPU
// state and the table at each use. Only the bus reads the CPU state
// meanwhile (r15 and the state bit, which stay in place), and the waits
// change only by a store to the I/O area (which leaves the run). Every way
// out of the copies starts with a charge, so the registers are stored back
// before each charge; all is read again after the guard is asked anew
// (with `_ub`, the pass's bound, and the values of `worked` over the
// waits: the bound of what follows the loop, the fixed charges of a
// pass). `run` is rewritten in place; the declarations to put before the
// first pass are returned. Registers named in a way this does not follow
// stay in the CPU state.
std::string keep_state_local(std::string& run, const std::string& bound,
                             std::vector<std::pair<std::string, std::string>> worked) {
  static const std::pair<const char*, const char*> kRenames[] = {
      {"cpsr_c()", "((_lps >> 29) & 1u)"},
      {"arm_cond_passes(", "korvane_lcond_passes(_lps, "},
      {"arm_set_nz(", "korvane_lset_nz(_lps, "},
      {"arm_set_nzc_logic(", "korvane_lset_nzc_logic(_lps, "},
      {"arm_set_nzcv_add(", "korvane_lset_nzcv_add(_lps, "},
      {"arm_set_nzcv_adc(", "korvane_lset_nzcv_adc(_lps, "},
      {"arm_set_nzcv_sub(", "korvane_lset_nzcv_sub(_lps, "},
      {"arm_set_nzcv_sbc(", "korvane_lset_nzcv_sbc(_lps, "},
      {"g_cpu.cpsr", "_lps"},
  };
  // Where the text names cpsr only through the condition test and the
  // setters, the flags live in four locals of their own instead.
  static const std::pair<const char*, const char*> kFlagRenames[] = {
      {"cpsr_c()", "_fC"},
      {"arm_cond_passes(", "KORVANE_FCOND("},
      {"arm_set_nz(", "KORVANE_FSET_NZ("},
      {"arm_set_nzc_logic(", "KORVANE_FSET_NZC("},
      {"arm_set_nzcv_add(", "KORVANE_FSET_ADD("},
      {"arm_set_nzcv_adc(", "KORVANE_FSET_ADC("},
      {"arm_set_nzcv_sub(", "KORVANE_FSET_SUB("},
      {"arm_set_nzcv_sbc(", "KORVANE_FSET_SBC("},
  };
  static const std::string kReg = "g_cpu.R[";
  const bool flag_locals = run.find("g_cpu.cpsr") == std::string::npos;
  std::string text = run;
  for (const auto& [from, to] : flag_locals ? std::span<const std::pair<const char*, const char*>>(kFlagRenames)
                                       : std::span<const std::pair<const char*, const char*>>(kRenames))
    replace_all(text, from, to);
  uint16_t used = 0;
  bool local = true;
  std::string out;
  size_t at = 0;
  for (size_t hit; local && (hit = text.find(kReg, at)) != std::string::npos;) {
    const size_t close = text.find(']', hit);
    const std::string n =
        close == std::string::npos ? std::string() : text.substr(hit + kReg.size(), close - hit - kReg.size());
    if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos) {
      local = false;
      break;
    }
    const unsigned r = unsigned(std::stoul(n));
    out.append(text, at, hit - at);
    if (r >= 15) {
      out.append(text, hit, close + 1 - hit);
    } else {
      used |= uint16_t(1u << r);
      out += "_lr" + n;
    }
    at = close + 1;
  }
  out.append(text, at, std::string::npos);
  // Anything else of the CPU state (or its address) left in the text.
  for (size_t hit = out.find("g_cpu"); local && hit != std::string::npos; hit = out.find("g_cpu", hit + 1))
    local = out.compare(hit, 11, "g_cpu.R[15]") == 0;
  if (!local) {
    out = run;
    used = 0;
  }
  const bool flags = local && (flag_locals ? out.find("KORVANE_F") != std::string::npos || out.find("_fC") != std::string::npos
                                           : out.find("_lps") != std::string::npos);
  std::set<std::string> waits;
  std::string ub = bound;
  rename_waits(out, waits);
  rename_waits(ub, waits);
  bool wmax = ub.find("_wmax") != std::string::npos;
  for (auto& [name, value] : worked) {
    rename_waits(value, waits);
    wmax = wmax || value.find("_wmax") != std::string::npos;
  }
  std::string store, load, declare;
  for (unsigned r = 0; r < 15; ++r)
    if (used & (1u << r)) {
      appendf(store, "g_cpu.R[%u] = _lr%u; ", r, r);
      appendf(load, " _lr%u = g_cpu.R[%u];", r, r);
      appendf(declare, "    uint32_t _lr%u = g_cpu.R[%u];\n", r, r);
    }
  if (flags && flag_locals) {
    store += "g_cpu.cpsr = KORVANE_FPACK(g_cpu.cpsr); ";
    load += " KORVANE_FLOAD(g_cpu.cpsr);";
    declare += "    uint32_t _fN, _fZ, _fC, _fV;\n    KORVANE_FLOAD(g_cpu.cpsr);\n";
  } else if (flags) {
    store += "g_cpu.cpsr = _lps; ";
    load += " _lps = g_cpu.cpsr;";
    declare += "    uint32_t _lps = g_cpu.cpsr;\n";
  }
  for (const std::string& w : waits) {
    // "_ws16_8" reads g_runtime_waits.s16[8].
    const std::string entry = "g_runtime_waits." + w.substr(2, 3) + "[" + w.substr(6) + "]";
    appendf(load, " %s = %s;", w.c_str(), entry.c_str());
    appendf(declare, "    uint32_t %s = %s;\n", w.c_str(), entry.c_str());
  }
  if (wmax) {
    load += " _wmax = korvane_batch_access_max();";
    declare += "    uint32_t _wmax = korvane_batch_access_max();\n";
  }
  load += " _ub = " + ub + ";";
  declare += "    uint32_t _ub = " + ub + ";\n";
  for (const auto& [name, value] : worked) {
    load += " " + name + " = " + value + ";";
    declare += "    uint32_t " + name + " = " + value + ";\n";
  }
  static const std::string kCharge = "runtime_tick_batch(";
  static const std::string kAsk = "_room = runtime_batch_room(&_troom);";
  // One pass over the charges and the re-asks in order.
  std::vector<size_t> charges, asks;
  for (size_t hit = out.find(kCharge); hit != std::string::npos; hit = out.find(kCharge, hit + kCharge.size()))
    charges.push_back(hit);
  for (size_t hit = out.find(kAsk); hit != std::string::npos; hit = out.find(kAsk, hit + kAsk.size()))
    asks.push_back(hit);
  std::string done;
  done.reserve(out.size() + charges.size() * store.size() + asks.size() * load.size());
  at = 0;
  size_t next_ask = 0;
  for (size_t c = 0; c < charges.size(); ++c) {
    const size_t hit = charges[c];
    done.append(out, at, hit - at);
    done += store;
    while (next_ask < asks.size() && asks[next_ask] < hit) ++next_ask;
    const bool asks_again = next_ask < asks.size() && (c + 1 == charges.size() || asks[next_ask] < charges[c + 1]);
    const size_t upto = asks_again ? asks[next_ask] + kAsk.size() : hit + kCharge.size();
    done.append(out, hit, upto - hit);
    if (asks_again) done += load;
    at = upto;
  }
  done.append(out, at, std::string::npos);
  run = std::move(done);
  return declare;
}

struct FlagSetter {
  const char* name;
  unsigned bits;  // NZCV as bits 3..0
};
constexpr FlagSetter kFlagSetters[] = {{"arm_set_nz(", 0xC},        {"arm_set_nzc_logic(", 0xE},
                                       {"arm_set_nzcv_add(", 0xF}, {"arm_set_nzcv_adc(", 0xF},
                                       {"arm_set_nzcv_sub(", 0xF}, {"arm_set_nzcv_sbc(", 0xF}};

// The setter a text ends with (its line start and kind), if any.
const FlagSetter* find_setter(const std::string& t, size_t* line) {
  const FlagSetter* found = nullptr;
  for (const FlagSetter& setter : kFlagSetters)
    if (const size_t at = t.find(setter.name); at != std::string::npos) {
      const size_t nl = t.rfind('\n', at);
      *line = nl == std::string::npos ? 0 : nl + 1;
      found = &setter;
    }
  return found;
}

// Whether a text reads C. A copy into a carry-out (`_co_<pc> = cpsr_c()`)
// counts only where that carry is read (its name neither declared nor
// assigned), as by the setter of a logical operation.
bool text_reads_c(const std::string& t) {
  for (size_t at = t.find("cpsr_c()"); at != std::string::npos; at = t.find("cpsr_c()", at + 1)) {
    if (at < 15 || t.compare(at - 15, 4, "_co_") != 0 || t.compare(at - 3, 3, " = ") != 0) return true;
    const std::string name = t.substr(at - 15, 12);
    for (size_t n = t.find(name); n != std::string::npos; n = t.find(name, n + 1)) {
      const size_t after = n + name.size();
      const bool assigned = t.compare(after, 3, " = ") == 0;
      const bool declared = t.compare(after, 1, ";") == 0 && n >= 9 && t.compare(n - 9, 9, "uint32_t ") == 0;
      if (!assigned && !declared) return true;
    }
  }
  return false;
}

// Whether every way out of a text is a charge (one line each: the charge,
// then its goto), and there is at least one.
bool leaves_only_by_charges(const std::string& t) {
  if (t.find("return") != std::string::npos || t.find("KORVANE_TAIL") != std::string::npos) return false;
  bool any = false;
  for (size_t at = t.find("goto "); at != std::string::npos; at = t.find("goto ", at + 1)) {
    const size_t nl = t.rfind('\n', at);
    const size_t from = nl == std::string::npos ? 0 : nl + 1;
    const size_t charge = t.find("runtime_tick_batch(", from);
    if (charge == std::string::npos || charge > at) return false;
    any = true;
  }
  return any;
}

// The arguments of the call whose '(' is at `open`, split at top-level
// commas; false when the line holds anything else after it.
bool call_arguments(const std::string& t, size_t open, size_t line_end, std::vector<std::string>* args,
                    size_t* close) {
  int depth = 0;
  size_t from = open + 1;
  for (size_t i = open; i < line_end; ++i) {
    const char ch = t[i];
    if (ch == '(') {
      ++depth;
    } else if (ch == ')') {
      if (--depth == 0) {
        args->push_back(t.substr(from, i - from));
        *close = i;
        return t.compare(i, 2, ");") == 0 && i + 2 == line_end;
      }
    } else if (ch == ',' && depth == 1) {
      args->push_back(t.substr(from, i - from));
      from = i + 1;
    }
  }
  return false;
}

// A flag setter of a clear pass whose bits no instruction reads before a
// later setter sets them all again, but which a data access's way out
// (a charge, then the checked copy) passes in between, is worked out only
// on those ways out: its arguments are kept in pass-wide locals where it
// stood, and the setter runs on them just before each such charge. Passes
// that go through never work it out. The flags seen at any way out are
// those the instruction-by-instruction order gives: nothing between the
// setter and the way out touches the bits (a partial overwrite, a read or
// any other way out leaves the setter in place), so the bits it leaves
// alone are as they were where it stood.
void defer_flags_to_charges(std::vector<std::string>& texts, std::string& decls) {
  for (size_t k = 0; k < texts.size(); ++k) {
    std::string& t = texts[k];
    size_t line = 0;
    const FlagSetter* setter = find_setter(t, &line);
    // Only a setter every pass runs: none under a condition or in a block
    // of its own.
    if (setter == nullptr || t.find("arm_cond_passes(") != std::string::npos ||
        t.compare(line, 4, "    ") != 0 || t[line + 4] == ' ' || t.find("goto ") != std::string::npos ||
        t.find("return") != std::string::npos || t.find("KORVANE_TAIL") != std::string::npos)
      continue;
    std::vector<size_t> charges;
    bool covered = false;
    for (size_t m = k + 1; m < texts.size() && !covered; ++m) {
      const std::string& u = texts[m];
      size_t u_line = 0;
      const FlagSetter* later = find_setter(u, &u_line);
      const bool reads = u.find("arm_cond_passes(") != std::string::npos || u.find("g_cpu.cpsr") != std::string::npos ||
                         ((setter->bits & 0x2u) != 0 && text_reads_c(u));
      if (reads) break;
      const bool leaves = u.find("goto ") != std::string::npos || u.find("return") != std::string::npos ||
                          u.find("KORVANE_TAIL") != std::string::npos;
      if (leaves) {
        if (!leaves_only_by_charges(u)) break;
        charges.push_back(m);
      }
      if (later != nullptr) {
        if ((later->bits & setter->bits) == setter->bits)
          covered = true;
        else if ((later->bits & setter->bits) != 0)
          break;
      }
    }
    if (!covered || charges.empty()) continue;
    const size_t line_end = t.find('\n', line);
    if (line_end == std::string::npos) continue;
    const size_t open = t.find(setter->name, line) + std::strlen(setter->name) - 1;
    std::vector<std::string> args;
    size_t close = 0;
    if (!call_arguments(t, open, line_end, &args, &close)) continue;
    // Keep the arguments where the setter stood.
    std::string keep = t.substr(line, t.find_first_not_of(' ', line) - line);
    std::string call = std::string(setter->name);
    for (size_t a = 0; a < args.size(); ++a) {
      appendf(decls, "    uint32_t _df%zu_%zu;\n", k, a);
      appendf(keep, "_df%zu_%zu = (%s); ", k, a, args[a].c_str());
      appendf(call, "%s_df%zu_%zu", a == 0 ? "" : ", ", k, a);
    }
    keep.back() = '\n';
    call += "); ";
    t.replace(line, line_end + 1 - line, keep);
    for (const size_t m : charges) {
      std::string& u = texts[m];
      std::string out;
      size_t at = 0;
      for (size_t hit; (hit = u.find("runtime_tick_batch(", at)) != std::string::npos; at = hit) {
        out.append(u, at, hit - at);
        out += call;
        out.append(u, hit, 1);
        ++hit;
      }
      out.append(u, at, std::string::npos);
      u = std::move(out);
    }
  }
}

// Flags set by an instruction of a clear pass and set again before anyone
// reads them are not worked out: each text's flag setter (one line) is
// dropped where none of the bits it sets is live after it. Every way out of
// the pass (a data access that may leave, a branch, the pass's end) reads
// all four; a condition reads all, a carry-in C. Setters kept only for the
// data accesses' ways out are then moved onto them (defer_flags_to_charges;
// the locals it needs are declared in `decls`).
void drop_dead_flags(std::vector<std::string>& texts, std::string& decls) {
  constexpr unsigned kAll = 0xF, kC = 0x2;  // NZCV as bits 3..0
  unsigned live = kAll;
  for (size_t k = texts.size(); k-- > 0;) {
    std::string& t = texts[k];
    const bool leaves = t.find("goto ") != std::string::npos || t.find("return") != std::string::npos ||
                        t.find("KORVANE_TAIL") != std::string::npos;
    if (leaves) live = kAll;
    const bool conditional = t.find("arm_cond_passes(") != std::string::npos;
    size_t line = 0;
    const FlagSetter* setter = find_setter(t, &line);
    const unsigned sets = setter != nullptr ? setter->bits : 0;
    if (setter != nullptr && (sets & live) == 0) {
      const size_t end = t.find('\n', line);
      t.erase(line, end == std::string::npos ? std::string::npos : end + 1 - line);
    } else if (!conditional) {
      live &= ~sets;
    }
    if (conditional || t.find("g_cpu.cpsr") != std::string::npos) live = kAll;
    if (text_reads_c(t)) live |= kC;
    if (leaves) live = kAll;
  }
  defer_flags_to_charges(texts, decls);
}

// Drops each line whose text (after its indent) starts with `start`.
void drop_lines(std::string& t, const std::string& start) {
  std::string out;
  size_t at = 0;
  while (at < t.size()) {
    size_t end = t.find('\n', at);
    end = end == std::string::npos ? t.size() : end + 1;
    const size_t text = t.find_first_not_of(' ', at);
    if (text >= end || t.compare(text, start.size(), start) != 0) out.append(t, at, end - at);
    at = end;
  }
  t = std::move(out);
}

// An instruction of a clear pass reaches the batch memory, the wait table
// and r15 through the pass's locals `_bm`, `_wt` and `_cpu` (which no guest
// store can change, so they stay in host registers), and its work-RAM reads
// hand the bus the context the instruction sets (its address and state).
// The pass runs only where the guard allowed the run, which it never does
// while tracing, so the trace tests go; where the pass's bound holds only
// with the prefetch buffer off (`prefetch_off`), the buffer's corrections
// are 0 and go too. Returns whether the text names the locals.
bool clear_pass_locals(std::string& t, const Instr& in, bool prefetch_off) {
  drop_lines(t, "if (runtime_trace_enabled()) runtime_trace_event(");
  if (prefetch_off) {
    char line[48];
    std::snprintf(line, sizeof line, "_cyc_%08X += runtime_prefetch_adjust(", in.pc);
    drop_lines(t, line);
  }
  const std::string before = t;
  char context[40];
  std::snprintf(context, sizeof context, "(_bm, 0x%08Xu, %uu, ", in.pc, in.thumb ? 1u : 0u);
  for (const std::string width : {"u32", "u16", "u8"}) {
    replace_all(t, "korvane_batch_read_" + width + "(", "korvane_lread_" + width + context);
    replace_all(t, "korvane_batch_write_" + width + "(", "korvane_lwrite_" + width + "(_bm, ");
  }
  replace_all(t, "korvane_batch_mem_cycles(", "korvane_lmem_cycles(_wt, ");
  const bool named = t != before || t.find("_bm->") != std::string::npos || t.find("_wt->") != std::string::npos;
  replace_all(t, "g_cpu.R[15] = ", "_cpu->R[15] = ");
  return named || t.find("_cpu->") != std::string::npos;
}

// The fixed part of each charge of a loop's pass up to its last branch
// back (what its cycle variable starts at: fetches, and the failed
// condition's charge where it has one) is added once at the start of the
// pass, as one sum over the waits in locals; each instruction then adds
// what it charged beyond that (its data accesses, a condition that passed,
// a taken branch), and a way out takes back the fixed parts of the
// instructions it leaves before charging. The sums the charges see are the
// same; the pass no longer works out the running total of the fixed parts
// for ways out it almost never takes. `pc[k]` is text k's instruction;
// returns the sum (kept in `_pk` with the waits), or "" where a text has
// not the expected form (nothing is changed then).
std::string presum_fixed_charges(std::vector<std::string>& texts, const std::vector<uint32_t>& pc, size_t back) {
  std::vector<std::string> fixed(back + 1);
  std::vector<size_t> charged(back + 1);
  for (size_t k = 0; k <= back; ++k) {
    char decl[40], add[32];
    std::snprintf(decl, sizeof decl, "    uint32_t _cyc_%08X = ", pc[k]);
    std::snprintf(add, sizeof add, "_bc += _cyc_%08X;", pc[k]);
    const size_t at = texts[k].find(decl);
    const size_t end = at == std::string::npos ? at : texts[k].find(";\n", at);
    charged[k] = texts[k].find(add);
    if (end == std::string::npos || charged[k] == std::string::npos || charged[k] < end) return {};
    fixed[k] = texts[k].substr(at + std::strlen(decl), end - at - std::strlen(decl));
  }
  std::string all;
  for (size_t k = 0; k <= back; ++k) all += (k == 0 ? "(" : " + (") + fixed[k] + ")";
  for (size_t k = 0; k <= back; ++k) {
    // What a way out of text k has not run: from k on before k's own
    // charge, after k from there.
    const auto rest = [&](size_t from) {
      std::string r;
      for (size_t m = from; m <= back; ++m) r += (r.empty() ? "(" : " + (") + fixed[m] + ")";
      return r.empty() ? r : "_bc -= KORVANE_FIXED(" + r + "); ";
    };
    const std::string before = rest(k), after = rest(k + 1);
    std::string& t = texts[k];
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = t.find("runtime_tick_batch(", at)) != std::string::npos; at = hit) {
      out.append(t, at, hit - at);
      out += hit < charged[k] ? before : after;
      out += 'r';
      ++hit;
    }
    out.append(t, at, std::string::npos);
    char add[32];
    std::snprintf(add, sizeof add, "_bc += _cyc_%08X;", pc[k]);
    replace_all(out, add, "_bc += _cyc_" + std::string(add + 12, 8) + " - KORVANE_FIXED(" + fixed[k] + ");");
    t = std::move(out);
  }
  return all;
}

}  // namespace

void appendf(std::string& out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (size_t(n) < sizeof buf) {
    out.append(buf, size_t(n));
  } else {
    std::string big(size_t(n) + 1, '\0');
    const int m = std::vsnprintf(big.data(), big.size(), fmt, again);
    if (m >= 0) out.append(big.data(), size_t(m));
  }
  va_end(again);
}

bool link_register_dead_at(const uint8_t* image, uint64_t image_size, uint32_t image_base, uint32_t address,
                           bool thumb) {
  if (!image || !in_bios_or_rom(address)) return false;
  std::set<uint32_t> visited;
  uint32_t budget = 256;
  return link_dead_from(image, image_size, image_base, address & 0x0FFFFFFEu, thumb, visited, budget);
}

std::string emit_function_body_str(const Function& fn, const uint8_t* image, uint64_t image_size,
                                   uint32_t image_base,
                                   const std::unordered_map<uint64_t, std::string>& names,
                                   const std::unordered_set<uint32_t>* alu_imm_sites,
                                   const std::unordered_set<uint64_t>* hooks) {
  const bool thumb = fn.mode == CpuMode::Thumb;
  const uint32_t step = thumb ? 2 : 4;
  const uint32_t source = fn.source ? fn.source : fn.entry;
  const bool own_bytes = source == fn.entry;
  const CodeReader rd{image, image_size, image_base, thumb};
  const auto at = [&](uint32_t x) { return x - fn.entry + source; };

  std::set<uint32_t> labels;
  std::unordered_set<uint32_t> idle;
  std::unordered_set<uint32_t> returns;
  std::unordered_map<uint32_t, uint32_t> bl_jumps;
  bool lr_copy[16] = {};
  lr_copy[14] = true;
  int64_t last_exit = -1;
  bool have_prev = false;
  Instr prev;
  if (rd.readable(source - step)) {
    prev = rd.decode(source - step, fn.entry - step);
    have_prev = true;
  }

  for (uint32_t x = fn.entry; x < fn.end && rd.readable(at(x)); x += step) {
    const Instr in = rd.decode(at(x), x);
    if (in.op == IrOp::B && in.target >= fn.entry && in.target < fn.end && in.target < x) {
      labels.insert(in.target);
      if (last_exit < int64_t(in.target)) idle.insert(x);
    }
    if (own_bytes) {
      bool call = false;
      uint32_t t = 0;
      if (!thumb && in.op == IrOp::BL) {
        call = true;
        t = in.target;
      } else if (thumb && in.op == IrOp::BL_LO && rd.readable(at(x - 2))) {
        const Instr hi = rd.decode(at(x - 2), x - 2);
        if (hi.op == IrOp::BL_HI) {
          call = true;
          t = (hi.target + in.imm) & ~1u;
        }
      }
      if (call && t != x + step && in_bios_or_rom(t)) {
        std::set<uint32_t> visited;
        uint32_t budget = 256;
        if (link_dead_from(image, image_size, image_base, t & 0x0FFFFFFEu, thumb, visited, budget)) {
          bl_jumps[x] = t;
          if (t >= fn.entry && t < fn.end && t < x) labels.insert(t);
        }
      }
    }
    if (in.op == IrOp::BX && in.rm < 16) {
      if (have_prev && prev.op == IrOp::LDM && prev.block_base == 13 && prev.block_writeback &&
          prev.block_load && (prev.reglist & (1u << in.rm)))
        returns.insert(x);
      else if (lr_copy[in.rm])
        returns.insert(x);
    }
    const bool plain_move = in.op == IrOp::MOV && in.cond == Cond::AL && in.op2.is_reg &&
                            !in.op2.shift_by_reg && in.op2.shift == ShiftType::LSL &&
                            in.op2.shift_amount == 0 && in.op2.rm <= 15 && in.rd <= 15;
    const bool copied = plain_move && lr_copy[in.op2.rm];
    if ((is_alu(in.op) && !is_compare(in.op)) || is_load(in.op) || in.op == IrOp::SWP ||
        in.op == IrOp::SWPB || in.op == IrOp::MUL || in.op == IrOp::MLA || in.op == IrOp::MRS) {
      if (in.rd < 16) lr_copy[in.rd] = false;
    } else if (in.op == IrOp::BL || in.op == IrOp::BL_HI || in.op == IrOp::BL_LO) {
      lr_copy[14] = false;
    } else if (is_long_multiply(in.op)) {
      if (in.rd < 16) lr_copy[in.rd] = false;
      if (in.rn < 16) lr_copy[in.rn] = false;
    } else if (in.op == IrOp::LDM) {
      for (unsigned r = 0; r < 16; ++r)
        if (in.reglist & (1u << r)) lr_copy[r] = false;
    }
    if (plain_move) lr_copy[in.rd] = copied;
    if (is_exit(in)) last_exit = x;
    prev = in;
    have_prev = true;
  }

  armv4t::CodegenCtx ctx;
  ctx.names = &names;
  ctx.entry = fn.entry;
  ctx.end = fn.end;
  ctx.thumb = thumb;
  ctx.idle_backedges = &idle;
  ctx.alu_imm_sites = alu_imm_sites;
  ctx.bl_jumps = &bl_jumps;

  std::string out;
  const bool resumable = !fn.resume_points.empty();
  std::unordered_set<uint32_t> resume_set;
  if (resumable) {
    out += "    if (g_runtime_resume_pc) {\n";
    out += "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n";
    out += "        switch (_resume) {\n";
    for (uint32_t r : fn.resume_points) {
      resume_set.insert(r);
      appendf(out, "        case 0x%08Xu: goto L_%08X;\n", r, r);
    }
    out += "        default: break;\n";
    out += "        }\n";
    out += "    }\n";
  }
  if (hooks && hooks->count(function_key(fn.entry, fn.mode)))
    appendf(out, "    if (gba_mod_function_entry(0x%08Xu, %du, &g_cpu)) return;\n", fn.entry, thumb ? 1 : 0);
  appendf(out, "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x%08Xu);\n", fn.entry);
  std::vector<Instr> body;
  for (uint32_t x = fn.entry; x < fn.end && rd.readable(at(x)); x += step) body.push_back(rd.decode(at(x), x));
  const auto labelled = [&](uint32_t x) { return labels.count(x) != 0 || resume_set.count(x) != 0; };
  // run_end[i]: one past the batched run starting at i, or 0. A run is two
  // or more batchable instructions, entered only at its first (labels cut).
  std::vector<size_t> run_end(body.size(), 0);
  for (size_t i = 0; i < body.size();) {
    size_t j = i;
    while (j < body.size() && batchable(body[j]) && (j == i || !labelled(body[j].pc))) ++j;
    if (j - i >= 2) run_end[i] = j;
    i = j > i ? j : i + 1;
  }
  for (size_t i = 0; i < body.size(); ++i) {
    const Instr& in = body[i];
    const uint32_t x = in.pc;
    if (labelled(x)) appendf(out, "L_%08X:\n", x);
    if (run_end[i] != 0) {
      // The fast copy: one yield check and one charge for the run; its
      // per-instruction copy follows, for when the guard says no.
      const size_t j = run_end[i];
      appendf(out, "G_%08X:\n", x);
      appendf(out, "    g_cpu.R[15] = 0x%08Xu;\n", x);
      appendf(out, "    {\n    uint32_t _troom = %uu;\n    uint32_t _room = runtime_batch_room(&_troom);\n",
              static_cast<unsigned>(j - i));
      out += "    if (_room != 0u) {\n    uint32_t _bc = 0u, _bn = 0u;\n";
      ctx.batched = true;
      ctx.batch_start = x;
      ctx.batch_length = static_cast<uint32_t>(j - i);
      ctx.is_return = false;
      const uint32_t after = x + static_cast<uint32_t>(j - i) * step;
      std::string leave;
      appendf(leave, "    runtime_tick_batch(_bc, _bn, 0u);\n    goto %c_%08X;\n", j < body.size() && run_end[j] ? 'G' : 'S',
              after);
      // A run that loops on itself: a pass whose bound fits the room goes
      // without the test at each charge (and without the flags no one
      // reads), and the state stays in locals across passes; the checked
      // pass finds the charge that meets the event. A run gone through once
      // would spend more on loading and storing the locals than it saves.
      bool loops = false;
      for (size_t k = i; k < j; ++k)
        loops = loops || (body[k].op == IrOp::B && body[k].target == x && idle.count(body[k].pc) == 0);
      if (!loops) {
        std::string run;
        for (size_t k = i; k < j; ++k) run += "    {\n" + armv4t::ArmCodegen::emit_instr(body[k], ctx, nullptr) + "    }\n";
        ctx.batched = false;
        appendf(out, "F_%08X:\n", x);
        out += run + leave + "    }\n    }\n";
      } else {
        // A pass is bounded up to its last branch back: what follows the
        // loop is bounded again where the loop ends, and goes on by itself
        // when that bound no longer fits.
        size_t back = i;
        for (size_t k = i; k < j; ++k)
          if (body[k].op == IrOp::B && body[k].target == x && idle.count(body[k].pc) == 0) back = k;
        std::string bound, tail;
        bool prefetch_sites = false;
        std::vector<std::string> clear;
        ctx.clear = true;
        for (size_t k = i; k < j; ++k) {
          bool prefetch_site = false;
          std::string& sum = k <= back ? bound : tail;
          sum += (sum.empty() ? "" : " + ") + armv4t::ArmCodegen::batch_bound(body[k], &prefetch_site);
          prefetch_sites = prefetch_sites || prefetch_site;
          clear.push_back(armv4t::ArmCodegen::emit_instr(body[k], ctx, nullptr));
        }
        ctx.clear = false;
        if (!tail.empty())
          appendf(clear[back - i], "    if (_bc + _ut >= _room) { runtime_tick_batch(_bc, _bn, 0u); goto S_%08X; }\n",
                  body[back + 1].pc);
        bool locals = false;
        for (size_t k = i; k < j; ++k) locals = clear_pass_locals(clear[k - i], body[k], prefetch_sites) || locals;
        // The pass's locals live across passes: set once for the run, the
        // context and write count handed over at every way out of the pass
        // and where the checked copy takes over.
        std::string pass_locals, flush, pass_end;
        if (locals) {
          pass_locals =
              "    const KorvaneBatchMemory* const _bm = g_ovl->batch_memory;\n"
              "    const RuntimeWaitTable* const _wt = g_ovl->waits;\n"
              "    ArmCpuState* const _cpu = g_ovl->cpu;\n"
              "    uint32_t _rcx = 0u, _iex = 0u;\n";
          appendf(flush, "KORVANE_CLEAR_FLUSH(%uu); ", thumb ? 1u : 0u);
          // r15 as the last instruction that sets it in the pass left it
          // (a data access sets it on its road alone).
          for (size_t k = j; k-- > i;)
            if (is_data_access(body[k].op) || body[k].op == IrOp::B) {
              appendf(pass_end, "    _cpu->R[15] = 0x%08Xu;\n", body[k].pc);
              break;
            }
          pass_end += "    " + flush + "\n";
        }
        std::string deferred;
        drop_dead_flags(clear, deferred);
        // A data access hands them over on its road; the branches leave
        // by a charge of their own.
        if (locals)
          for (size_t k = i; k < j; ++k)
            if (body[k].op == IrOp::B) replace_all(clear[k - i], "runtime_tick_batch(", flush + "runtime_tick_batch(");
        std::vector<uint32_t> pcs;
        for (size_t k = i; k < j; ++k) pcs.push_back(body[k].pc);
        const std::string presum = presum_fixed_charges(clear, pcs, back - i);
        if (!presum.empty()) deferred += "    _bc += KORVANE_FIXED(_pk);\n";
        std::string run = "    if (KORVANE_LIKELY(_bc + _ub < _room)) {\n" + deferred;
        for (const std::string& text : clear) run += "    {\n" + text + "    }\n";
        run += pass_end + leave + "    }\n";
        if (locals) run += "    " + flush + "\n";
        for (size_t k = i; k < j; ++k) {
          run += "    {\n";
          run += armv4t::ArmCodegen::emit_instr(body[k], ctx, nullptr);
          run += "    }\n";
        }
        ctx.batched = false;
        run += leave;
        if (prefetch_sites) bound = "g_runtime_waits.prefetch ? 0x7FFFFFFFu : " + bound;
        std::vector<std::pair<std::string, std::string>> worked;
        if (!tail.empty()) worked.emplace_back("_ut", tail);
        if (!presum.empty()) worked.emplace_back("_pk", presum);
        out += keep_state_local(run, bound, worked) + pass_locals;
        appendf(out, "F_%08X:\n", x);
        out += run;
        out += "    }\n    }\n";
      }
    }
    appendf(out, "S_%08X:\n", x);
    appendf(out, "    /* %08X  %s */\n", x, armv4t::format_ir(in).c_str());
    ctx.is_return = returns.count(x) != 0;
    out += "    {\n";
    out += armv4t::ArmCodegen::emit_instr(in, ctx, nullptr);
    out += "    }\n";
  }
  appendf(out, "S_%08X:\n", body.empty() ? fn.end : body.back().pc + step);
  appendf(out, "    /* fall-through to 0x%08X */\n", fn.end);
  appendf(out, "    g_cpu.R[15] = 0x%08Xu;\n", fn.end);
  appendf(out, "    KORVANE_TAIL_DISPATCH(0x%08Xu);\n", fn.end);
  return out;
}

void emit_function_body(FILE* file, const Function& function, const uint8_t* image, uint64_t image_size,
                        uint32_t image_base, const std::unordered_map<uint64_t, std::string>& names,
                        const std::unordered_set<uint32_t>* alu_imm_sites,
                        const std::unordered_set<uint64_t>* hooks) {
  const std::string body =
      emit_function_body_str(function, image, image_size, image_base, names, alu_imm_sites, hooks);
  std::fwrite(body.data(), 1, body.size(), file);
}

namespace {

// The function the finder finds starting at pc in that mode, or null.
const Function* find_function(FunctionFinder& finder, uint32_t pc, CpuMode mode) {
  FunctionSeed seed;
  seed.address = pc;
  seed.mode = mode;
  finder.add_seed(seed);
  finder.run(256);
  for (const Function& f : finder.functions)
    if (f.entry == pc && f.mode == mode) return &f;
  return nullptr;
}

}  // namespace

bool overlay_function_end(uint32_t pc, bool thumb, const uint8_t* image, uint64_t image_size, uint32_t image_base,
                          uint32_t* end) {
  FunctionFinder finder(image, image_size, image_base);
  const Function* fn = find_function(finder, pc, thumb ? CpuMode::Thumb : CpuMode::Arm);
  if (!fn) return false;
  *end = fn->end;
  return true;
}

std::string emit_overlay_c(uint32_t pc, bool thumb, const uint8_t* image, uint64_t image_size,
                           uint32_t image_base, uint32_t* end) {
  const CpuMode mode = thumb ? CpuMode::Thumb : CpuMode::Arm;
  FunctionFinder finder(image, image_size, image_base);
  const Function* fn = find_function(finder, pc, mode);
  if (!fn) return {};
  if (end) *end = fn->end;
  const std::unordered_map<uint64_t, std::string> no_names;
  const std::unordered_set<uint64_t> hooks{function_key(pc, mode)};
  const std::string body = emit_function_body_str(*fn, image, image_size, image_base, no_names, nullptr, &hooks);

  std::string out;
  out.reserve(body.size() + 1024);
  char line[160];
  out += "// AUTO-GENERATED Stage-2 self-heal overlay. Do not edit.\n";
  std::snprintf(line, sizeof line, "// function 0x%08X mode=%s end=0x%08X\n", pc, thumb ? "thumb" : "arm", fn->end);
  out += line;
  out += "#include \"overlay_runtime_arm.h\"\n\n";
  out +=
      "#ifdef _WIN32\n"
      "#define OVL_DLLEXPORT __declspec(dllexport)\n"
      "#else\n"
      "#define OVL_DLLEXPORT __attribute__((visibility(\"default\")))\n"
      "#endif\n"
      "#ifdef __cplusplus\n"
      "#define OVL_EXPORT extern \"C\" OVL_DLLEXPORT\n"
      "#else\n"
      "#define OVL_EXPORT OVL_DLLEXPORT\n"
      "#endif\n\n";
  out += "const GbaOverlayCallbacks* g_ovl = 0;\n";
  std::snprintf(line, sizeof line, "OVL_EXPORT uint32_t overlay_abi(void) { return %uu; }\n",
                KORVANE_OVERLAY_ABI_VERSION);
  out += line;
  out += "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }\n\n";
  std::snprintf(line, sizeof line, "OVL_EXPORT void func_%08X(void) {\n", pc);
  out += line;
  out += body;
  out += "}\n";
  return out;
}

}  // namespace korvane
