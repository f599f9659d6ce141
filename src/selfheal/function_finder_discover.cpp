// Discovery of one function: a linear scan from the entry to the first
// return, computed jump or unconditional branch, noting every target it can
// reach and following register values far enough to resolve jump tables.
#include <cstdio>

#include "armv4t/decoder.h"
#include "selfheal/function_finder.h"

namespace korvane {
namespace {

using armv4t::Cond;
using armv4t::Instr;
using armv4t::IrOp;
using armv4t::ShiftType;

// Scans one function instruction by instruction while tracking what is known of each register and
// of a few stored words. Each step first uses the facts from before the instruction to resolve
// jumps and match a pending table load, and just then updates compare bounds, stored words and
// registers; that order matters where an instruction overwrites its own operand. Constants and
// index bounds flow through moves, shifts and adds until a load reads a table and a later jump
// uses the word. Targets go to the function's call list or to the finder's seed lists. A
// speculative scan that touched a data range is discarded at the end.
struct RegFact {
  bool has_const = false;
  uint32_t value = 0;
  // The register holds the same value as register root.
  bool has_copy = false;
  uint8_t root = 0;
  // The value is shift_reg shifted left by shift_k, with the index bound known at that moment kept
  // beside it.
  bool has_shift = false;
  uint8_t shift_reg = 0, shift_k = 0;
  bool shift_bounded = false;
  uint32_t shift_bound = 0;
  // The value is scaled_base plus an index times scale, the address of a table entry.
  bool has_scaled = false;
  uint32_t scaled_base = 0, scale = 0;
  bool scaled_bounded = false;
  uint32_t scaled_bound = 0;
  // Inclusive upper limit taken from a compare and branch, or handed over through seed_bounds.
  bool has_bound = false;
  uint32_t bound = 0;
};

// A word known to be stored at register root plus offset; negative offsets are kept modulo 2^32.
struct Slot {
  bool valid = false;
  uint8_t root = 0;
  uint32_t offset = 0;
  uint32_t value = 0;
};

// A word just loaded from a possible jump table into reg, waiting for a jump that uses it; count
// means something only when bounded.
struct PendingLoad {
  bool valid = false;
  uint8_t reg = 0;
  uint32_t base = 0;
  bool bounded = false;
  uint32_t count = 0;
};

// Relies on the enumerators from AND to MVN standing together; the tests below depend on the enum
// order in the same way.
bool is_data_processing(IrOp op) { return op >= IrOp::AND && op <= IrOp::MVN; }
bool is_single_transfer(IrOp op) { return op >= IrOp::LDR && op <= IrOp::LDRSH; }
bool is_store(IrOp op) { return op == IrOp::STR || op == IrOp::STRB || op == IrOp::STRH; }

// The destination register field of instructions that have one (compares
// and stores included); -1 for branches, block transfers, SWI and MSR.
int dest_reg(const Instr& in) {
  if (is_data_processing(in.op) || is_single_transfer(in.op)) return in.rd;
  if (in.op == IrOp::SWP || in.op == IrOp::SWPB || in.op == IrOp::MRS) return in.rd;
  if (in.op >= IrOp::MUL && in.op <= IrOp::SMLAL) return in.rd;
  return -1;
}

bool unshifted_reg(const armv4t::Op2& op2) {
  return op2.is_reg && !op2.shift_by_reg && op2.shift == ShiftType::LSL && op2.shift_amount == 0;
}

// Zero is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t ror32(uint32_t v, unsigned n) { return n ? (v >> n) | (v << (32 - n)) : v; }

struct Scan {
  RegFact regs[16];
  Slot slots[8];
  PendingLoad load;

  // One step is enough, because a copy is recorded with the root of its source and not with the
  // source itself.
  uint8_t root_of(uint8_t r) const { return regs[r].has_copy ? regs[r].root : r; }

  void drop_slots_rooted(uint8_t r) {
    for (Slot& s : slots)
      if (s.valid && s.root == r) s.valid = false;
  }
  void drop_all_slots() {
    for (Slot& s : slots) s.valid = false;
  }
  // Drops r's value facts (and the bound unless keep_bound), with the
  // slots and copies rooted at r.
  void clear(uint8_t r, bool keep_bound) {
    RegFact& f = regs[r];
    const bool had_bound = f.has_bound;
    const uint32_t bound = f.bound;
    f = RegFact{};
    if (keep_bound) {
      f.has_bound = had_bound;
      f.bound = bound;
    }
    drop_slots_rooted(r);
    // Copies of r still hold the old value, so they keep their constants and lose just the link to
    // r.
    for (RegFact& o : regs)
      if (o.has_copy && o.root == r) o.has_copy = false;
  }
  const Slot* find_slot(uint8_t root, uint32_t offset) const {
    for (const Slot& s : slots)
      if (s.valid && s.root == root && s.offset == offset) return &s;
    return nullptr;
  }
  void put_slot(uint8_t root, uint32_t offset, uint32_t value) {
    Slot* target = nullptr;
    // An existing slot for the same place is looked for before a free one, so a place is not held
    // twice with different values.
    for (Slot& s : slots)
      if (s.valid && s.root == root && s.offset == offset) target = &s;
    if (!target)
      for (Slot& s : slots)
        if (!s.valid) {
          target = &s;
          break;
        }
    // With all eight slots in use the first is given up, which costs at most a resolvable target.
    if (!target) target = &slots[0];
    *target = {true, root, offset, value};
  }
  void drop_slot(uint8_t root, uint32_t offset) {
    for (Slot& s : slots)
      if (s.valid && s.root == root && s.offset == offset) s.valid = false;
  }
};

}  // namespace

void FunctionFinder::discover_one(uint32_t addr, CpuMode mode, const std::string& name,
                                  uint32_t source, bool is_speculative) {
  // A given source is used as it stands; 0 means the address is mapped through the code copies.
  // Either way, bytes outside the image end the call with nothing recorded.
  if (source != 0) {
    if (!in_image(source)) return;
  } else {
    source = map_or_self(addr);
    if (!in_image(source)) return;
  }
  const uint64_t key = function_key(addr, mode);
  if (discovered.count(key)) return;
  // Set after the early returns and before the scan, because record_collision chooses by this flag
  // between reporting and dropping.
  speculative = is_speculative;
  collision_seen = false;

  Function fn;
  fn.entry = addr;
  fn.source = source;
  fn.mode = mode;
  if (name.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s_%08X", mode == CpuMode::Thumb ? "tfunc" : "afunc", addr);
    fn.name = buf;
  } else {
    fn.name = name;
  }
  fn.end = addr;
  // Reserves the index the function will get; this holds because the scan adds nothing to
  // functions before the push at the end.
  discovered[key] = functions.size();

  Scan sc;
  // A branch scanned earlier may have proved a limit on a register at this entry, such as a switch
  // body reached through a range check.
  if (auto it = seed_bounds.find(addr); it != seed_bounds.end() && it->second.reg < 16) {
    sc.regs[it->second.reg].has_bound = true;
    sc.regs[it->second.reg].bound = it->second.bound;
  }
  // Added to a guest address, this gives the image address: entry 0x03000000 with source
  // 0x08001000 gives 0x05001000, so 0x03000010 is read at 0x08001010. It is signed and 64-bit
  // since either address may be the larger.
  const int64_t delta = int64_t(source) - int64_t(addr);
  const bool thumb = mode == CpuMode::Thumb;
  const uint32_t s = instr_size(mode);
  const bool jt_on = jump_table_detection_enabled();

  const auto note = [&](uint32_t t, CpuMode m) {
    // Zero and unreadable targets are ignored quietly, while a target in a data range counts as a
    // collision. The other mode needs a scan of its own, so such a target becomes a seed that
    // inherits the speculative flag.
    t &= ~1u;
    if (t == 0 || !can_read_at(t, instr_size(m))) return;
    if (addr_in_data_range(t)) {
      record_collision(t, fn.entry, fn.name, "branch");
      return;
    }
    if (m == mode) {
      fn.calls.push_back(t);
    } else {
      FunctionSeed seed;
      seed.address = t;
      seed.mode = m;
      seed.speculative = speculative;
      cross_mode_seeds.push_back(std::move(seed));
    }
    ++stats.noted_targets;
  };
  // For targets encoded in the instruction itself: they keep the function's mode, and readability
  // is not tested here.
  const auto direct = [&](uint32_t t) {
    if (addr_in_data_range(t)) {
      record_collision(t, fn.entry, fn.name, "branch");
    } else {
      fn.calls.push_back(t);
      ++stats.noted_targets;
    }
  };
  const auto note_by_bit0 = [&](uint32_t v) { note(v, (v & 1) ? CpuMode::Thumb : CpuMode::Arm); };
  // Finds the function's own bytes through delta, not through the code copies, so an explicit
  // source is honoured for the whole scan.
  const auto image_at = [&](uint32_t guest, uint32_t n, uint32_t* m) {
    const int64_t a = int64_t(guest) + delta;
    if (a < int64_t(base) || a > int64_t(UINT32_MAX)) return false;
    *m = uint32_t(a);
    return uint64_t(*m - base) + n <= length;
  };
  // Both raw readers take an image address that image_at has already accepted.
  const auto raw16 = [&](uint32_t m) {
    const uint8_t* p = image + (m - base);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  };
  const auto raw32 = [&](uint32_t m) {
    const uint8_t* p = image + (m - base);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  // Value of r15 as an operand, and as stored.
  const auto pc_operand = [&](uint32_t pc) { return thumb ? ((pc + 4) & ~3u) : pc + 8; };
  // An ARM store of r15 writes the instruction's address plus 12, not the plus 8 seen by an
  // operand.
  const auto pc_stored = [&](uint32_t pc) { return thumb ? ((pc + 4) & ~3u) : pc + 12; };
  const auto load_rotated = [&](uint32_t a, uint32_t* out) {
    // An unaligned word load reads the aligned word and rotates it right by 8 bits per byte of
    // misalignment, as ARMv4T does.
    if (!can_read_at(a & ~3u, 4)) return false;
    *out = ror32(read_u32(a & ~3u), 8 * (a & 3));
    return true;
  };
  // A transfer's base: r15 as an operand, or a known constant.
  const auto base_value = [&](uint8_t rb, uint32_t pc, uint32_t* b) {
    if (rb == 15) {
      *b = pc_operand(pc);
      return true;
    }
    if (rb > 15 || !sc.regs[rb].has_const) return false;
    *b = sc.regs[rb].value;
    return true;
  };
  // Recognises a call through a small Thumb stub that begins with BX on the given register; the
  // target is read as Thumb whatever the mode of this function.
  const auto first_halfword_is_bx = [&](uint32_t t, uint8_t reg) {
    if (!can_read_at(t, 2)) return false;
    const Instr bx = armv4t::ThumbDecoder::decode(read_u16(t), t);
    return bx.op == IrOp::BX && bx.rm == reg;
  };

  bool cmp_valid = false;
  uint32_t cmp_addr = 0, cmp_imm = 0;
  uint8_t cmp_reg = 0;
  uint32_t cur = addr;
  // Limits a scan that meets no end to 4096 instructions, 16 KiB of ARM or 8 KiB of Thumb.
  for (unsigned count = 0; count < 4096; ++count) {
    uint32_t m;
    if (!image_at(cur, s, &m)) break;
    // Running into data ends the scan, and end stays just before the range.
    if (addr_in_data_range(cur)) {
      record_collision(cur, fn.entry, fn.name, "branch");
      break;
    }
    const Instr in = thumb ? armv4t::ThumbDecoder::decode(raw16(m), cur)
                           : armv4t::ArmDecoder::decode(raw32(m), cur);
    if (in.undefined) {
      ++stats.undefined_instructions;
      break;
    }
    // One half of a Thumb BL does not give a complete target, so the halves are kept out of the
    // direct case and joined below.
    const bool bl_half = in.op == IrOp::BL_HI || in.op == IrOp::BL_LO;
    if (in.writes_pc && !in.indirect && in.target != 0 && !bl_half) direct(in.target);

    uint32_t bl_pair_target = 0;
    if (thumb && in.op == IrOp::BL_HI) {
      uint32_t m2;
      if (image_at(cur + 2, 2, &m2)) {
        const Instr lo = armv4t::ThumbDecoder::decode(raw16(m2), cur + 2);
        if (lo.op == IrOp::BL_LO) {
          // The first half carries the upper part of the target and the second adds its offset.
          // The loop still steps by one halfword, so the second half is decoded again on its own.
          bl_pair_target = (in.target + lo.imm) & ~1u;
          if (bl_pair_target != 0 && can_read_at(bl_pair_target, s)) direct(bl_pair_target);
          // The call returns here, so the address is noted as a place where execution can enter.
          if (can_read_at(cur + 4, 2)) note(cur + 4, mode);
        }
      }
    }
    // Execution resumes after the software interrupt, so the next instruction is noted too.
    if (in.op == IrOp::SWI) note(cur + s, mode);

    if (in.indirect) {
      fn.has_indirect = true;
      ++stats.indirect_branches;
      if (is_data_processing(in.op) && in.rd == 15) {
        const IrOp op = in.op;
        const bool unary = op == IrOp::MOV || op == IrOp::MVN;
        // Operations that use the carry flag are left out, since flags are not tracked and their
        // result would be unknown.
        const bool known_op = unary || op == IrOp::AND || op == IrOp::EOR || op == IrOp::SUB ||
                              op == IrOp::RSB || op == IrOp::ADD || op == IrOp::ORR ||
                              op == IrOp::BIC;
        bool have2 = false;
        uint32_t b = 0;
        // The second operand is known as an immediate or as an unshifted register holding a
        // constant.
        if (!in.op2.is_reg) {
          have2 = true;
          b = in.op2.imm;
        } else if (unshifted_reg(in.op2) && in.op2.rm < 15 && sc.regs[in.op2.rm].has_const) {
          have2 = true;
          b = sc.regs[in.op2.rm].value;
        }
        // MOV and MVN have no first operand, so it counts as known.
        bool have1 = unary;
        uint32_t a = 0;
        if (!unary) {
          if (in.rn == 15) {
            a = pc_operand(cur);
            have1 = true;
          } else if (sc.regs[in.rn].has_const) {
            a = sc.regs[in.rn].value;
            have1 = true;
          }
        }
        if (known_op && have1 && have2) {
          uint32_t t = 0;
          switch (op) {
            case IrOp::MOV: t = b; break;
            case IrOp::MVN: t = ~b; break;
            case IrOp::AND: t = a & b; break;
            case IrOp::EOR: t = a ^ b; break;
            case IrOp::SUB: t = a - b; break;
            case IrOp::RSB: t = b - a; break;
            case IrOp::ADD: t = a + b; break;
            case IrOp::ORR: t = a | b; break;
            default: t = a & ~b; break;
          }
          // An odd result selects Thumb just when the second operand is an immediate and the first
          // is not r15; otherwise the scan's mode is kept.
          if (!in.op2.is_reg && (t & 1) && (unary || in.rn != 15)) note(t, CpuMode::Thumb);
          else note(t, mode);
        }
      } else if (in.op == IrOp::LDR && in.rd == 15 && !in.mem_offset_is_reg) {
        const uint8_t rb = in.mem_base;
        uint32_t b = 0;
        const bool have = base_value(rb, cur, &b);
        const uint32_t off = in.mem_up ? in.mem_offset_imm : 0u - in.mem_offset_imm;
        uint32_t w;
        // A pre-indexed load adds the offset to the address, while a post-indexed one reads at the
        // plain base.
        if (have && load_rotated(in.mem_pre ? b + off : b, &w)) {
          note(w, (w & 1) ? CpuMode::Thumb : mode);
        } else if (rb < 15) {
          // When the word cannot be read from the image, a value stored earlier in this scan at
          // the same root and offset may still give the target.
          if (const Slot* sl = sc.find_slot(sc.root_of(rb), in.mem_pre ? off : 0))
            note(sl->value, (sl->value & 1) ? CpuMode::Thumb : mode);
        }
      } else if (in.op == IrOp::LDM && in.block_base < 15 &&
                 (in.reglist == 0 || (in.reglist & 0x8000))) {
        uint32_t off;
        if (in.reglist == 0) {
          // With an empty list ARMv4T transfers r15 alone but moves the base by 64 bytes, so a
          // descending form finds the word at -64 or -60.
          off = in.block_up ? (in.block_pre ? 4u : 0u) : (in.block_pre ? uint32_t(-64) : uint32_t(-60));
        } else {
          // r15 has the highest register number and so the highest address. Loading r4, r5 and r15
          // upwards from the base gives b = 2 and offset 8; the descending form that decrements
          // first gives 8 - 12 = -4.
          const uint32_t n = uint32_t(__builtin_popcount(in.reglist));
          const uint32_t b = uint32_t(__builtin_popcount(in.reglist & 0x7FFF));
          off = in.block_up ? (in.block_pre ? 4 + 4 * b : 4 * b)
                            : (in.block_pre ? 4 * b - 4 * n : 4 + 4 * b - 4 * n);
        }
        if (const Slot* sl = sc.find_slot(sc.root_of(in.block_base), off)) note(sl->value, mode);
      }
    }

    if (in.op == IrOp::BX) {
      if (in.rm == 15) note_by_bit0(pc_operand(cur));
      else if (sc.regs[in.rm].has_const) note_by_bit0(sc.regs[in.rm].value);
      // A constant in r14 is the return address of a call made with BX. In ARM code, copying r15
      // to r14 at address A gives A + 8, the instruction after a BX at A + 4.
      if (in.rm != 14 && sc.regs[14].has_const) note_by_bit0(sc.regs[14].value);
    }

    if (sc.load.valid) {
      const uint8_t lr = sc.load.reg;
      // The loaded word can be used by BX on the register, by a data-processing write to r15 with
      // the register as plain operand, or by a call to a stub that starts with that BX. Kind 1
      // takes the mode from bit 0 of each word, kind 0 keeps the scan's mode.
      int kind = -1;
      if (in.op == IrOp::BX && in.rm == lr) kind = 1;
      else if (is_data_processing(in.op) && in.rd == 15 && unshifted_reg(in.op2) && in.op2.rm == lr)
        kind = 0;
      else if (in.link && in.target != 0 && !bl_half && first_halfword_is_bx(in.target, lr))
        kind = 1;
      else if (thumb && in.op == IrOp::BL_HI && bl_pair_target != 0 &&
               first_halfword_is_bx(bl_pair_target, lr))
        kind = 1;
      if (kind >= 0) {
        const PendingLoad pl = sc.load;
        sc.load.valid = false;
        ++stats.jump_table_sites;
        // The site is counted above in any case, but a table base is judged once, by the first
        // site that reaches it.
        if (examined_tables.insert(pl.base).second) {
          const uint32_t limit = pl.bounded ? pl.count : 1024;
          // Without a bound the words themselves must show where the table ends, so each target
          // has to pass the longer decoding test.
          const bool strict = !pl.bounded;
          struct Case {
            uint32_t target;
            CpuMode mode;
          };
          std::vector<Case> cases;
          bool overlap = false;
          for (uint32_t i = 0; i < limit; ++i) {
            const uint32_t ea = pl.base + 4 * i;
            if (!can_read_at(ea, 4)) break;
            if (addr_in_data_range(ea)) {
              // Just a data range at the very first entry counts as overlap; a later one merely
              // ends the table.
              overlap = i == 0;
              break;
            }
            const uint32_t w = read_u32(ea);
            CpuMode cm = mode;
            uint32_t t;
            if (kind == 1) {
              cm = (w & 1) ? CpuMode::Thumb : CpuMode::Arm;
              t = w & ~1u;
            } else {
              t = w & (thumb ? ~1u : ~3u);
            }
            // The first word that is no plausible entry ends the table.
            if (t == 0 || !entry_test(t, cm, strict)) break;
            cases.push_back({t, cm});
          }
          // A bounded table must be complete: a limit of 5 gives count 6, and five good entries
          // are rejected. An unbounded one needs at least two.
          const bool accept = pl.bounded ? cases.size() == pl.count : cases.size() >= 2;
          const char* verdict = accept ? "EMIT" : overlap ? "overlap" : "reject";
          if (jt_report_enabled())
            std::fprintf(stderr, "[jt] base=0x%08X site=0x%08X %-6s bound=%-4s want=%u got=%zu -> %s\n",
                         pl.base, cur, kind == 1 ? "BX" : "MOVpc", pl.bounded ? "yes" : "no",
                         pl.bounded ? pl.count : 0u, cases.size(), verdict);
          if (!accept) {
            ++(overlap ? stats.jump_tables_overlapping
                       : pl.bounded ? stats.jump_tables_rejected_bounded
                                    : stats.jump_tables_rejected_unbounded);
          } else {
            // Marks the table words as data, so that later scans stop in front of them and later
            // tests refuse them as code.
            add_data_range(pl.base, pl.base + 4 * uint32_t(cases.size()), "auto jump_table");
            for (size_t i = 0; i < cases.size(); ++i) {
              char buf[40];
              std::snprintf(buf, sizeof buf, "autojt_%08X_%02u", pl.base, unsigned(i));
              FunctionSeed seed;
              seed.address = cases[i].target;
              seed.mode = cases[i].mode;
              seed.name = buf;
              // Cases of either mode go through this list and are left non-speculative, so a
              // collision in one of them is reported.
              cross_mode_seeds.push_back(std::move(seed));
              ++stats.jump_table_cases;
            }
            jump_tables.push_back({pl.base, 4, uint32_t(cases.size()), cur, mode,
                                   uint8_t(kind), pl.bounded});
            ++stats.jump_tables_emitted;
          }
        }
      } else if (dest_reg(in) == lr) {
        // The register is named as a destination before a jump used it, so the pending load is
        // given up.
        sc.load.valid = false;
      }
    }

    // Comes after the match above, so a load cannot pair with itself, and before the register
    // update, so the base and index facts are still the old ones when the load overwrites either.
    if (jt_on && in.op == IrOp::LDR && in.rd < 16) {
      if (in.mem_offset_is_reg && in.mem_offset_shift == ShiftType::LSL &&
          in.mem_offset_shift_amount == 2 && in.mem_pre && in.mem_up && in.mem_base < 15 &&
          sc.regs[in.mem_base].has_const && in_image(sc.regs[in.mem_base].value)) {
        const RegFact& idx = sc.regs[in.mem_offset_rm];
        // The bound is inclusive, so a limit of 5 means six entries.
        sc.load = {true, in.rd, sc.regs[in.mem_base].value, idx.has_bound, idx.bound + 1};
      } else if (!in.mem_offset_is_reg && in.mem_base < 15 && sc.regs[in.mem_base].has_scaled &&
                 sc.regs[in.mem_base].scale == 4) {
        const RegFact& f = sc.regs[in.mem_base];
        // Covers code that forms the entry address with an add first; a constant offset in the
        // load then shifts the table base.
        const uint32_t off = !in.mem_pre ? 0 : in.mem_up ? in.mem_offset_imm : 0u - in.mem_offset_imm;
        sc.load = {true, in.rd, f.scaled_base + off, f.scaled_bounded, f.scaled_bound + 1};
      }
    }

    // A compare counts just for the instruction directly after it, since later ones may have
    // changed the flags or the register.
    if (cmp_valid && in.writes_pc && cur == cmp_addr + s) {
      bool have = false;
      uint32_t bound = 0;
      // After a compare with 5, HI leaves 5 as the limit on the path not taken and LS gives it to
      // the path taken. CS and CC exclude the compared value, so the limit is 4; a zero there
      // would wrap and is skipped.
      if (in.cond == Cond::HI || in.cond == Cond::LS) {
        have = true;
        bound = cmp_imm;
      } else if ((in.cond == Cond::CS || in.cond == Cond::CC) && cmp_imm != 0) {
        have = true;
        bound = cmp_imm - 1;
      }
      if (have) {
        // HI and CS jump away when the index is too large, so the limit holds for the code that
        // follows here. LS and CC jump when it is in range, so the limit is kept for the discovery
        // of the target.
        if (in.cond == Cond::HI || in.cond == Cond::CS) {
          sc.regs[cmp_reg].has_bound = true;
          sc.regs[cmp_reg].bound = bound;
        } else if (in.target != 0) {
          seed_bounds[in.target] = {cmp_reg, bound};
        }
      }
    }
    cmp_valid = false;
    if (in.op == IrOp::CMP && !in.op2.is_reg && in.rn < 16) {
      cmp_valid = true;
      cmp_addr = cur;
      cmp_reg = in.rn;
      cmp_imm = in.op2.imm;
    }

    // Stack slots.
    if (is_store(in.op)) {
      // Just a word store at a plain offset can be followed; another form might overwrite a
      // tracked word, so all slots are dropped.
      if (in.op != IrOp::STR || in.mem_writeback || !in.mem_pre || in.mem_base == 15 ||
          in.mem_offset_is_reg) {
        sc.drop_all_slots();
      } else {
        bool have = false;
        uint32_t v = 0;
        if (in.rd == 15) {
          v = pc_stored(cur);
          have = true;
        } else if (sc.regs[in.rd].has_const) {
          v = sc.regs[in.rd].value;
          have = true;
        }
        // Storing an unknown value also drops everything, as the address may coincide with a slot
        // held under another root.
        if (!have) sc.drop_all_slots();
        else sc.put_slot(sc.root_of(in.mem_base), in.mem_up ? in.mem_offset_imm : 0u - in.mem_offset_imm, v);
      }
    } else if (in.op == IrOp::STM) {
      const uint8_t rb = in.block_base;
      if (rb >= 15 || in.reglist == 0) {
        sc.drop_all_slots();
      } else if (in.block_writeback && sc.regs[rb].has_copy) {
        // After writeback the base no longer equals its root, so offsets from that root would not
        // describe the new slots.
        sc.drop_all_slots();
      } else {
        // Old slots are measured from the base value that writeback is about to change.
        if (in.block_writeback) sc.drop_slots_rooted(rb);
        const uint32_t n = uint32_t(__builtin_popcount(in.reglist));
        // Offset of the lowest word from the old base; registers are stored upwards from there in
        // number order.
        const uint32_t first = in.block_up ? (in.block_pre ? 4u : 0u)
                                           : (in.block_pre ? 0u - 4 * n : 4u - 4 * n);
        const uint32_t moved = in.block_writeback ? (in.block_up ? 4 * n : 0u - 4 * n) : 0u;
        const uint8_t root = sc.root_of(rb);
        uint32_t j = 0;
        for (uint8_t r = 0; r < 16; ++r) {
          if (!(in.reglist & (1u << r))) continue;
          // Measured from the base after writeback. Pushing r4 and r14 gives first = -8 and moved
          // = -8, so r14 lands at offset 4, where a pop of r4 and r15 looks for it.
          const uint32_t off = first + 4 * j++ - moved;
          if (r == 15) sc.put_slot(root, off, pc_stored(cur));
          else if (sc.regs[r].has_const) sc.put_slot(root, off, sc.regs[r].value);
          else sc.drop_slot(root, off);
        }
      }
    } else if (in.op == IrOp::LDM) {
      // An empty list loads r15 alone.
      const uint16_t list = in.reglist ? in.reglist : 0x8000;
      for (uint8_t r = 0; r < 16; ++r)
        if (list & (1u << r)) sc.clear(r, false);
      if (in.block_writeback && in.block_base < 16) sc.clear(in.block_base, false);
    }

    // Register facts.
    const int rd_field = dest_reg(in);
    if (rd_field >= 0 && rd_field < 16) {
      const auto rd = static_cast<uint8_t>(rd_field);
      const bool keep_bound = in.writes_pc;
      // Built from the old facts before rd is cleared, because rd may also be a source, as in
      // adding a constant to a register in place.
      RegFact next;
      bool set = false;
      const RegFact* rn = in.rn < 16 ? &sc.regs[in.rn] : nullptr;
      if (in.op == IrOp::MOV && !in.op2.is_reg) {
        next.has_const = true;
        next.value = in.op2.imm;
        set = true;
      } else if (in.op == IrOp::MOV && unshifted_reg(in.op2)) {
        const uint8_t rm = in.op2.rm;
        if (rm == 15) {
          next.has_const = true;
          next.value = pc_operand(cur);
        } else {
          // A move carries over the facts about the value but not the index bound, which stays
          // with the compared register.
          const RegFact& f = sc.regs[rm];
          next.has_const = f.has_const;
          next.value = f.value;
          next.has_shift = f.has_shift;
          next.shift_reg = f.shift_reg;
          next.shift_k = f.shift_k;
          next.shift_bounded = f.shift_bounded;
          next.shift_bound = f.shift_bound;
          next.has_scaled = f.has_scaled;
          next.scaled_base = f.scaled_base;
          next.scale = f.scale;
          next.scaled_bounded = f.scaled_bounded;
          next.scaled_bound = f.scaled_bound;
          // Moving a copy back into its root must not make the register a copy of itself.
          next.has_copy = rd != sc.root_of(rm);
          next.root = sc.root_of(rm);
        }
        set = true;
      } else if (in.op == IrOp::MOV && in.op2.is_reg && !in.op2.shift_by_reg &&
                 in.op2.shift == ShiftType::LSL && in.op2.shift_amount != 0) {
        const RegFact& f = sc.regs[in.op2.rm];
        next.has_shift = true;
        next.shift_reg = in.op2.rm;
        next.shift_k = in.op2.shift_amount;
        // The bound is saved with the shift, because the shift may overwrite the index register
        // itself and erase it there.
        next.shift_bounded = f.has_bound;
        next.shift_bound = f.bound;
        set = true;
      } else if ((in.op == IrOp::ADD || in.op == IrOp::SUB) && !in.op2.is_reg && rn) {
        // Adding an immediate to r15 forms an address near the code, a usual way to reach a table.
        if (in.rn == 15 && in.op == IrOp::ADD) {
          next.has_const = true;
          next.value = pc_operand(cur) + in.op2.imm;
          set = true;
        } else if (in.rn != 15 && rn->has_const) {
          next.has_const = true;
          next.value = in.op == IrOp::ADD ? rn->value + in.op2.imm : rn->value - in.op2.imm;
          set = true;
        }
      } else if (in.op == IrOp::ADD && in.op2.is_reg && !in.op2.shift_by_reg && rn && in.rn != 15 &&
                 in.op2.rm != 15) {
        const RegFact& m2 = sc.regs[in.op2.rm];
        if (in.op2.shift == ShiftType::LSL && in.op2.shift_amount != 0) {
          // A table can be read just from the image, so a constant base outside it is of no use.
          if (rn->has_const && in_image(rn->value)) {
            next.has_scaled = true;
            next.scaled_base = rn->value;
            // A shift of 2 gives scale 4, the one the table load above accepts.
            next.scale = 1u << in.op2.shift_amount;
            next.scaled_bounded = m2.has_bound;
            next.scaled_bound = m2.bound;
            set = true;
          }
        } else if (unshifted_reg(in.op2)) {
          const RegFact* c = nullptr;
          const RegFact* x = nullptr;
          // The base and the shifted index may stand in either order, so both are tried.
          if (rn->has_const && in_image(rn->value) && m2.has_shift) {
            c = rn;
            x = &m2;
          } else if (m2.has_const && in_image(m2.value) && rn->has_shift) {
            c = &m2;
            x = rn;
          }
          if (c) {
            next.has_scaled = true;
            next.scaled_base = c->value;
            next.scale = 1u << x->shift_k;
            const RegFact& ix = sc.regs[x->shift_reg];
            // Prefers the bound saved when the shift was made and falls back on the one the index
            // register has now.
            next.scaled_bounded = x->shift_bounded || ix.has_bound;
            next.scaled_bound = x->shift_bounded ? x->shift_bound : ix.bound;
            set = true;
          }
        }
      } else if (in.op == IrOp::LDR && !in.mem_offset_is_reg && !in.mem_writeback && in.mem_pre) {
        const uint8_t rb = in.mem_base;
        uint32_t b = 0;
        const bool have = base_value(rb, cur, &b);
        uint32_t w;
        if (have && load_rotated(in.mem_up ? b + in.mem_offset_imm : b - in.mem_offset_imm, &w)) {
          next.has_const = true;
          next.value = w;
          set = true;
          // Words loaded relative to r15 come from literal pools, where code keeps addresses, so
          // each is tried both as a function pointer and as a pointer table.
          if (rb == 15) {
            offer_literal(w);
            harvest_aot_pointer_table(w);
          }
        }
      }
      (void)set;
      // Clearing must come before the new facts are stored, or it would erase them; it also cuts
      // the slots and copies tied to the old value.
      sc.clear(rd, keep_bound);
      const bool bound_kept = sc.regs[rd].has_bound;
      const uint32_t bound = sc.regs[rd].bound;
      sc.regs[rd] = next;
      if (keep_bound) {
        sc.regs[rd].has_bound = bound_kept;
        sc.regs[rd].bound = bound;
      }
    }
    // Writeback moves the base by an amount not followed here, so its value facts and slots go
    // while its bound stays.
    if (is_single_transfer(in.op) && in.mem_writeback && in.mem_base < 16) {
      const bool had_bound = sc.regs[in.mem_base].has_bound;
      const uint32_t bound = sc.regs[in.mem_base].bound;
      sc.clear(in.mem_base, false);
      sc.regs[in.mem_base].has_bound = had_bound;
      sc.regs[in.mem_base].bound = bound;
    }

    cur += s;
    fn.end = cur;
    const bool conditional = in.cond != Cond::AL;
    // When the condition fails, execution continues here; the scan still ends, so the continuation
    // is noted as an entry of its own.
    if ((in.is_return || in.indirect) && conditional) note(cur, mode);
    if (in.is_return || in.indirect) break;
    // An unconditional jump without link does not come back. Its target was listed above, and a
    // conditional branch lets the scan go on.
    if (in.op == IrOp::B && !in.link && !conditional) break;
  }

  if (collision_seen) {
    // Frees the key so that a later seed can try the address again. The seed lists are emptied
    // whole, so seeds of earlier functions must have been taken out before this call.
    discovered.erase(key);
    cross_mode_seeds.clear();
    literal_seed_list.clear();
    pointer_table_seeds.clear();
    collision_seen = false;
    return;
  }
  // Lands at the index reserved in discovered before the scan.
  functions.push_back(std::move(fn));
}

}  // namespace korvane
