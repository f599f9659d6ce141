// Single transfers, swaps and block transfers.
#include "armv4t/arm_codegen.h"

#include <cstring>
#include <utility>
#include <vector>

#include "armv4t/codegen_text.h"

namespace armv4t {

using codegen::appendf;
using codegen::hex;

namespace {

// Turns decoded ARM and Thumb load, store, swap and block-transfer instructions into lines of C
// text appended to `out`. Locals shared between emitted lines carry the instruction's address in
// their names, so later lines refer to earlier ones by exact spelling. The emitted code works out
// the address, charges the access cycles, touches memory and then settles the registers; a load
// into r15 ends in a dispatch. In a batched run the text is first printed with ordinary bus calls,
// which `batch_accesses` then renames. With `clear` set it is also cut just after the address is
// known, and `clear_access` prints the remainder twice, once for host RAM and once for the
// ordinary road.
unsigned transfer_width(IrOp op) {
  switch (op) {
    case IrOp::LDR: case IrOp::STR: return 4;
    case IrOp::LDRH: case IrOp::STRH: case IrOp::LDRSH: return 2;
    // The byte transfers LDRB, STRB and LDRSB end up here.
    default: return 1;
  }
}

// Masks a loaded r15 in the loading state: ARM ignores bits 0 and 1.
const char* pc_mask(const Instr& in) { return in.thumb ? "~1u" : "~3u"; }

// The shifted register offset of a single transfer.
void emit_offset_shift(std::string& out, const Instr& in, const char* I, uint32_t p) {
  ShiftType shift = in.mem_offset_shift;
  const unsigned k = in.mem_offset_shift_amount;
  // In the ARM encoding a ROR by 0 stands for RRX, a rotate by one bit through the carry. After
  // this line the ROR case has an amount of at least 1, so its left shift by 32 - k stays below
  // 32.
  if (shift == ShiftType::ROR && k == 0) shift = ShiftType::RRX;
  switch (shift) {
    case ShiftType::LSL:
      if (k == 0)
        appendf(out, "%s_off_%08X = _morm_%08X;\n", I, p, p);
      else
        appendf(out, "%s_off_%08X = _morm_%08X << %u;\n", I, p, p, k);
      break;
    case ShiftType::LSR:
      // An amount of 0 encodes LSR #32, which leaves nothing of the register. C does not define a
      // 32-bit shift by 32, so the result is printed as a constant.
      if (k == 0)
        appendf(out, "%s_off_%08X = 0u;\n", I, p);
      else
        appendf(out, "%s_off_%08X = _morm_%08X >> %u;\n", I, p, p, k);
      break;
    case ShiftType::ASR:
      // An amount of 0 encodes ASR #32: every result bit is a copy of bit 31, so 0x80000000 gives
      // 0xFFFFFFFF and 0x7FFFFFFF gives 0.
      if (k == 0)
        appendf(out, "%s_off_%08X = (_morm_%08X & 0x80000000u) ? 0xFFFFFFFFu : 0u;\n", I, p, p);
      else
        appendf(out, "%s_off_%08X = (uint32_t)((int32_t)_morm_%08X >> %u);\n", I, p, p, k);
      break;
    case ShiftType::ROR:
      appendf(out, "%s_off_%08X = (_morm_%08X >> %u) | (_morm_%08X << %u);\n", I, p, p, k, p, 32 - k);
      break;
    case ShiftType::RRX:
      appendf(out, "%s_off_%08X = (_morm_%08X >> 1) | (cpsr_c() << 31);\n", I, p, p);
      break;
  }
}

unsigned list_size(uint16_t list) {
  unsigned n = 0;
  // Each pass clears the lowest set bit, so the loop runs once per listed register: 0x8011 goes to
  // 0x8010, 0x8000 and 0, which counts 3. An empty list gives 0.
  for (; list != 0; list &= static_cast<uint16_t>(list - 1)) ++n;
  return n;
}

// In a batched run the accesses from `from` on go to the library's own
// work-RAM path (which falls back on these calls).
void batch_accesses(std::string& out, size_t from) {
  static const char* const kCalls[] = {"bus_read_u", "bus_write_u"};
  for (const char* call : kCalls) {
    const size_t n = std::strlen(call);
    // The new prefix is 14 characters against 4, so the name grows by 10 and the search resumes
    // right behind it. Starting at `from` leaves the text of earlier instructions alone.
    for (size_t at = out.find(call, from); at != std::string::npos; at = out.find(call, at + 10 + n))
      out.replace(at, 4, "korvane_batch_");  // "bus_" -> "korvane_batch_"
  }
}

// Replaces every `from` in `t` by `to`.
void replace_all(std::string& t, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so `to` may itself contain `from`. `from` must
  // not be empty: an empty string matches everywhere and the loop would not end.
  for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size())) t.replace(at, from.size(), to);
}

// The clear pass of a batched loop (set apart by the function-body emitter,
// which names `_bm` and `_wt` for it): an access that falls in work RAM,
// outside any kept word and (for several words) without wrapping at the
// end of the RAM's mirror, goes straight to the host's copy with its cycles
// read off the wait table once; any other takes the run's own road. `head`
// ends where the address is known (`addr`, `words` words from it), `rest`
// is the road, whose cycle calls `cycles` turns into the table's entries.
// Only the bus reads r15, the read context and the idle detector's count
// (none of them runs while the pass goes on the host copy), so the pass
// keeps the last read's address in `_rcx` (with bit 0 set) and its writes
// in `_iex`, and hands both over (KORVANE_CLEAR_FLUSH) before the road and
// at each way out; r15 is set on the road alone.
std::string clear_access(const Instr& in, const std::string& head, const std::string& rest, const char* addr,
                         unsigned words, bool load, const std::vector<std::pair<std::string, std::string>>& cycles,
                         const std::string& indent) {
  const char* I = indent.c_str();
  const uint32_t p = in.pc;
  std::string out = head;
  // The top address byte selects the region, 3 for `iwram` and 2 for `ewram`; any other value
  // gives a null host pointer and so takes the else branch.
  appendf(out, "%suint32_t _rg_%08X = %s >> 24;\n", I, p, addr);
  appendf(out, "%suint8_t* _hb_%08X = _rg_%08X == 3u ? _bm->iwram : _rg_%08X == 2u ? _bm->ewram : (uint8_t*)0;\n", I, p,
          p, p);
  appendf(out, "%sif (KORVANE_LIKELY(_hb_%08X != 0", I, p);
  // Compares the offset of the last word with the last word of the mirror. Four words at
  // 0x03007FF0 end at offset 0x7FFC and pass; from 0x03007FF4 they would reach 0x8000 and take the
  // road.
  if (words > 1)
    appendf(out, " && (%s & (_rg_%08X == 3u ? 0x7FFCu : 0x3FFFCu)) + %uu <= (_rg_%08X == 3u ? 0x7FFCu : 0x3FFFCu)", addr, p,
            4 * words - 4, p);
  // One unsigned comparison covers both sides of the range. For two words at 0x03000100 a kept
  // word at 0x03000104 gives 4, below 8, and is refused, while one below the address wraps to a
  // huge number and passes. Stores do not make this test.
  if (load) appendf(out, " && (uint32_t)(_bm->kept_word - (%s & ~3u)) >= %uu", addr, 4 * words);
  out += ")) {\n";
  std::string fast;
  size_t at = 0;
  bool context = false;
  while (at < rest.size()) {
    size_t end = rest.find('\n', at);
    end = end == std::string::npos ? rest.size() : end + 1;
    std::string line = rest.substr(at, end - at);
    at = end;
    // The whole line is dropped, so the test must not share its line with a statement the host
    // path needs.
    if (line.find("goto S_") != std::string::npos) continue;  // the road's own test
    // This is a plain text match: the strings in `cycles` must equal what the emitters print,
    // character for character, or the call stays in the host path.
    for (const auto& [from, to] : cycles) replace_all(line, from, to);
    char hb[40];
    // The string starts with a parenthesis that `w` already supplies, hence `hb + 1` below.
    // `bus_read_u32(x)` becomes `korvane_hread_u32(` followed by the host pointer, the region and
    // x.
    std::snprintf(hb, sizeof hb, "(_hb_%08X, _rg_%08X, ", p, p);
    bool read = false, write = false;
    for (const char* w : {"u32(", "u16(", "u8("}) {
      read = line.find(std::string("bus_read_") + w) != std::string::npos || read;
      write = line.find(std::string("bus_write_") + w) != std::string::npos || write;
      replace_all(line, std::string("bus_read_") + w, std::string("korvane_hread_") + w + (hb + 1));
      replace_all(line, std::string("bus_write_") + w, std::string("korvane_hwrite_") + w + (hb + 1));
    }
    // Once per instruction is enough, since all its reads share one address. It is also needed for
    // the syntax: LDRSH prints an `if` line and an `else` line that both read, and a statement
    // between them would break the pair.
    if (read && !context) {
      appendf(fast, "%s_rcx = %s;\n", I, hex(p | 1u).c_str());
      context = true;
    }
    fast += line;
    // Counts one per line that writes. A store-multiple prints each word's write on its own line,
    // so four registers add 4.
    if (write) appendf(fast, "%s++_iex;\n", I);
  }
  out += fast;
  appendf(out, "%s} else {\n", I);
  appendf(out, "%sKORVANE_CLEAR_FLUSH(%uu);\n", I, in.thumb ? 1u : 0u);
  appendf(out, "%sg_cpu.R[15] = %s;\n", I, hex(p).c_str());
  // The road keeps its `bus_` calls here; the caller's `batch_accesses` renames them afterwards.
  // Whatever `rest` declares exists only inside its own branch, so nothing emitted later may use
  // it.
  out += rest;
  appendf(out, "%s}\n", I);
  return out;
}

// A batched run runs only with a bus whose wait table the library reads
// itself.
const char* mem_cycles_fn(bool batched) { return batched ? "korvane_batch_mem_cycles" : "runtime_mem_cycles"; }

// What a store-multiple writes for r15.
uint32_t stored_pc(const Instr& in) { return in.thumb ? (in.pc & ~2u) + 8 : in.pc + 12; }

}  // namespace

// Returns false with `out` untouched when the operation is not a single transfer, and true once
// the text has been appended.
bool ArmCodegen::emit_memory(std::string& out, const Instr& in, const std::string& indent, bool batched, bool clear) {
  const auto code = static_cast<unsigned>(in.op);
  // Depends on the order of the enumerators: the single transfers must lie together, with LDR
  // first and LDRSH last.
  if (code < static_cast<unsigned>(IrOp::LDR) || code > static_cast<unsigned>(IrOp::LDRSH)) return false;
  const size_t from = out.size();
  if (batched && clear) {
    std::string t;
    emit_single_transfer(t, in, indent, true);
    char post[32], ea[16], mc[96], table[96];
    std::snprintf(post, sizeof post, "uint32_t _post_%08X = ", in.pc);
    std::snprintf(ea, sizeof ea, "_ea_%08X", in.pc);
    const unsigned width = transfer_width(in.op);
    std::snprintf(mc, sizeof mc, "korvane_batch_mem_cycles(_ea_%08X, %uu, 0u)", in.pc, width);
    // Halfwords and bytes share the `n16` entry and words use `n32`. The printed + 1 makes the
    // entry stand in for the whole cycle call in `mc`.
    std::snprintf(table, sizeof table, "((uint32_t)_wt->%s[_rg_%08X] + 1u)", width == 4 ? "n32" : "n16", in.pc);
    // Cuts behind the `_post_` line, the last one that only computes addresses. The leave test,
    // the cycles and the access all fall in the second part. Renaming `_post_`, or moving it in
    // `emit_single_transfer`, means changing this search too.
    const size_t cut = t.find('\n', t.find(post)) + 1;
    out += clear_access(in, t.substr(0, cut), t.substr(cut), ea, 1,
                        in.op == IrOp::LDR || in.op == IrOp::LDRB || in.op == IrOp::LDRH || in.op == IrOp::LDRSB ||
                            in.op == IrOp::LDRSH,
                        {{mc, table}}, indent);
  } else {
    emit_single_transfer(out, in, indent, batched);
  }
  // Must come after `clear_access`, which looks for the `bus_` names to build its host path.
  if (batched) batch_accesses(out, from);
  return true;
}

// Prints one load or store. The order of the emitted lines matters: base and offset are copied
// into locals first, so later register writes cannot disturb the address.
void ArmCodegen::emit_single_transfer(std::string& out, const Instr& in, const std::string& indent, bool batched) {
  const char* I = indent.c_str();
  const uint32_t p = in.pc;
  const std::string pc = hex(p);
  const unsigned rn = in.mem_base;
  std::string base = read_reg_expr(rn, in);
  if (in.thumb && rn == 15) base += " & ~3u";  // the literal pool is word-aligned
  appendf(out, "%suint32_t _base_%08X = %s;\n", I, p, base.c_str());
  appendf(out, "%suint32_t _off_%08X;\n", I, p);
  if (!in.mem_offset_is_reg) {
    appendf(out, "%s_off_%08X = %s;\n", I, p, hex(in.mem_offset_imm).c_str());
  } else {
    appendf(out, "%suint32_t _morm_%08X = %s;\n", I, p, read_reg_expr(in.mem_offset_rm, in).c_str());
    emit_offset_shift(out, in, I, p);
  }
  const char sign = in.mem_up ? '+' : '-';
  // Pre-indexed transfers access base plus or minus offset, post-indexed ones the base itself.
  // With base 0x03000010 and offset 4 upwards, `_ea` is 0x03000014 or 0x03000010, while `_post` is
  // 0x03000014 in both.
  if (in.mem_pre)
    appendf(out, "%suint32_t _ea_%08X = _base_%08X %c _off_%08X;\n", I, p, p, sign, p);
  else
    appendf(out, "%suint32_t _ea_%08X = _base_%08X;\n", I, p, p);
  appendf(out, "%suint32_t _post_%08X = _base_%08X %c _off_%08X;\n", I, p, p, sign, p);
  const unsigned width = transfer_width(in.op);
  const bool load = in.op == IrOp::LDR || in.op == IrOp::LDRB || in.op == IrOp::LDRH || in.op == IrOp::LDRSB ||
                    in.op == IrOp::LDRSH;
  // The test is printed before any cycles are added and before any register or memory changes, so
  // leaving the run here leaves nothing half done.
  if (batched) {
    std::string ok;
    appendf(ok, "%s(_ea_%08X)", load ? "KORVANE_BATCH_READ_OK" : "KORVANE_BATCH_WRITE_OK", p);
    out += batch_leave_unless(in, ok, indent);
  }
  appendf(out, "%suint32_t _mc_%08X = %s(_ea_%08X, %uu, 0u);\n", I, p, mem_cycles_fn(batched), p, width);
  appendf(out, "%s_cyc_%08X += _mc_%08X;\n", I, p, p);
  char mc[24], ea[16];
  // A load hands the prefetch correction one cycle more than the access cost, matching the
  // internal cycle of an ARM load. `_cyc` itself receives only `_mc` above.
  std::snprintf(mc, sizeof mc, load ? "_mc_%08X + 1u" : "_mc_%08X", p);
  std::snprintf(ea, sizeof ea, "_ea_%08X", p);
  out += prefetch_adjust_stmt(in, mc, ea, indent);
  // A post-indexed transfer moves the base whether or not the writeback flag is set.
  const bool moves_base = in.mem_writeback || !in.mem_pre;
  const char* moved = in.mem_pre ? "_ea" : "_post";

  if (!load) {
    std::string s;
    // A stored r15 reads as the instruction's address plus 12, known at generation time and so
    // printed as a constant.
    if (in.rd == 15)
      s = hex(p + 12);
    else
      appendf(s, "g_cpu.R[%u]", in.rd);
    const char* v = s.c_str();
    switch (in.op) {
      case IrOp::STRH:
        appendf(out,
                "%sif (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, %s, _ea_%08X & ~1u, "
                "(uint32_t)(%s & 0xFFFFu), 2u);\n",
                I, pc.c_str(), p, v);
        appendf(out, "%sbus_write_u16(_ea_%08X & ~1u, (uint16_t)(%s & 0xFFFFu));\n", I, p, v);
        break;
      case IrOp::STRB:
        appendf(out,
                "%sif (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, %s, _ea_%08X, "
                "(uint32_t)(%s & 0xFFu), 1u);\n",
                I, pc.c_str(), p, v);
        appendf(out, "%sbus_write_u8(_ea_%08X, (uint8_t)(%s & 0xFFu));\n", I, p, v);
        break;
      default:  // STR
        appendf(out,
                "%sif (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, %s, _ea_%08X & ~3u, %s, "
                "4u);\n",
                I, pc.c_str(), p, v);
        appendf(out, "%sbus_write_u32(_ea_%08X & ~3u, %s);\n", I, p, v);
        break;
    }
    // Comes after the write, so a store whose `rd` is also the base puts the old base value in
    // memory.
    if (moves_base) appendf(out, "%sg_cpu.R[%u] = %s_%08X;\n", I, rn, moved, p);
    return;
  }

  appendf(out, "%suint32_t _v_%08X;\n", I, p);
  switch (in.op) {
    // A misaligned word load reads the aligned word and rotates the addressed byte to the bottom:
    // 0x44332211 read at an address ending in 1 gives 0x11443322. The test for 0 avoids a shift by
    // 32.
    case IrOp::LDR:
      appendf(out,
              "%s{ uint32_t _w = bus_read_u32(_ea_%08X & ~3u); uint32_t _rot = (_ea_%08X & 3u) * 8u; _v_%08X = (_rot == "
              "0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }\n",
              I, p, p, p);
      break;
    case IrOp::LDRB:
      appendf(out, "%s_v_%08X = bus_read_u8(_ea_%08X);\n", I, p, p);
      break;
    // At an odd address the halfword is rotated by 8 bits within 32: 0x2211 gives 0x11000022.
    case IrOp::LDRH:
      appendf(out,
              "%s{ uint32_t _h = bus_read_u16(_ea_%08X & ~1u); if (_ea_%08X & 1u) _v_%08X = ((_h >> 8) | (_h << 24)); "
              "else _v_%08X = _h; }\n",
              I, p, p, p, p);
      break;
    case IrOp::LDRSB:
      appendf(out, "%s_v_%08X = (uint32_t)(int32_t)(int8_t)bus_read_u8(_ea_%08X);\n", I, p, p);
      break;
    default:  // LDRSH
      // At an odd address only that byte is loaded and sign-extended, though the cycles were
      // charged for a halfword.
      appendf(out, "%sif (_ea_%08X & 1u) _v_%08X = (uint32_t)(int32_t)(int8_t)bus_read_u8(_ea_%08X);\n", I, p, p, p);
      appendf(out, "%selse _v_%08X = (uint32_t)(int32_t)(int16_t)bus_read_u16(_ea_%08X);\n", I, p, p);
      break;
  }
  // Both numbers are literals: the C compiler settles the test. A loaded
  // base keeps the loaded value.
  if (moves_base) appendf(out, "%sif (%uu != %uu) g_cpu.R[%u] = %s_%08X;\n", I, rn, in.rd, rn, moved, p);
  if (in.rd != 15) {
    appendf(out, "%sg_cpu.R[%u] = _v_%08X;\n", I, in.rd, p);
    return;
  }
  // From here on r15 was loaded, which is a jump: refill cycles are added, the total is ticked,
  // and control is dispatched to the masked target. The tick has to precede the dispatch, which
  // ends this path.
  const char* mask = pc_mask(in);
  appendf(out, "%sg_cpu.R[15] = _v_%08X & %s;\n", I, p, mask);
  char target[24];
  std::snprintf(target, sizeof target, "_v_%08X & %s", p, mask);
  out += dynamic_refill_stmt(in, target, in.thumb ? "1u" : "0u", indent);
  appendf(out, "%sruntime_tick(_cyc_%08X);\n", I, p);
  appendf(out, "%sKORVANE_TAIL_DISPATCH(%s);\n", I, target);
  return;
}

// Returns false for anything but SWP and SWPB. The old memory value waits in `_o` until `rm` has
// been written, so `rd` and `rm` may be the same register.
bool ArmCodegen::emit_swap(std::string& out, const Instr& in, const std::string& indent) {
  if (in.op != IrOp::SWP && in.op != IrOp::SWPB) return false;
  const char* I = indent.c_str();
  const uint32_t p = in.pc;
  const std::string pc = hex(p);
  appendf(out, "%suint32_t _a_%08X = g_cpu.R[%u];\n", I, p, in.rn);
  if (in.op == IrOp::SWP)
    appendf(out, "%suint32_t _sa_%08X = runtime_mem_cycles(_a_%08X & ~3u, 4u, 0u);\n", I, p, p);
  else
    appendf(out, "%suint32_t _sa_%08X = runtime_mem_cycles(_a_%08X, 1u, 0u);\n", I, p, p);
  // The read and the write use the same address, both non-sequentially, so the cost is looked up
  // once and doubled.
  appendf(out, "%s_cyc_%08X += 2u * _sa_%08X;\n", I, p, p);
  char sa1[24], sa[16], a[16];
  std::snprintf(sa1, sizeof sa1, "_sa_%08X + 1u", p);
  std::snprintf(sa, sizeof sa, "_sa_%08X", p);
  std::snprintf(a, sizeof a, "_a_%08X", p);
  // One correction for each access; the read's carries the extra internal cycle.
  out += prefetch_adjust_stmt(in, sa1, a, indent);
  out += prefetch_adjust_stmt(in, sa, a, indent);
  if (in.op == IrOp::SWP) {
    appendf(out, "%suint32_t _o_%08X = bus_read_u32(_a_%08X & ~3u);\n", I, p, p);
    // Only the value read is rotated, as for LDR; `rm` is written to the aligned word unrotated.
    appendf(out,
            "%s{ uint32_t _rot = (_a_%08X & 3u) * 8u; if (_rot) _o_%08X = (_o_%08X >> _rot) | (_o_%08X << (32u - "
            "_rot)); }\n",
            I, p, p, p, p);
    appendf(out,
            "%sif (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, %s, _a_%08X & ~3u, "
            "g_cpu.R[%u], 4u);\n",
            I, pc.c_str(), p, in.rm);
    appendf(out, "%sbus_write_u32(_a_%08X & ~3u, g_cpu.R[%u]);\n", I, p, in.rm);
  } else {
    appendf(out, "%suint8_t _o_%08X = bus_read_u8(_a_%08X);\n", I, p, p);
    appendf(out,
            "%sif (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, %s, _a_%08X, "
            "(uint32_t)(g_cpu.R[%u] & 0xFFu), 1u);\n",
            I, pc.c_str(), p, in.rm);
    appendf(out, "%sbus_write_u8(_a_%08X, (uint8_t)(g_cpu.R[%u] & 0xFFu));\n", I, p, in.rm);
  }
  appendf(out, "%sg_cpu.R[%u] = _o_%08X;\n", I, in.rd, p);
  return true;
}

void ArmCodegen::emit_block_transfer(std::string& out, const Instr& in, const std::string& indent, bool batched,
                                     bool clear) {
  const size_t from = out.size();
  // An empty list is kept out because the body returns before printing the `_lo_` line that the
  // cut below searches for.
  if (batched && clear && in.reglist != 0) {
    std::string t;
    emit_block_transfer_body(t, in, indent, true);
    char lo[32], a[16], n[96], s[96], tn[96], ts[96];
    std::snprintf(lo, sizeof lo, "uint32_t _lo_%08X = ", in.pc);
    std::snprintf(a, sizeof a, "_a_%08X", in.pc);
    // The first word is charged as non-sequential and the others as sequential, so two call texts
    // need replacing, by `n32` and `s32`. The region of the first address serves for every word,
    // since the host path refuses a transfer that would wrap.
    std::snprintf(n, sizeof n, "korvane_batch_mem_cycles(_a_%08X & ~3u, 4u, 0u)", in.pc);
    std::snprintf(s, sizeof s, "korvane_batch_mem_cycles(_a_%08X & ~3u, 4u, 1u)", in.pc);
    std::snprintf(tn, sizeof tn, "((uint32_t)_wt->n32[_rg_%08X] + 1u)", in.pc);
    std::snprintf(ts, sizeof ts, "((uint32_t)_wt->s32[_rg_%08X] + 1u)", in.pc);
    const size_t cut = t.find('\n', t.find(lo)) + 1;
    out += clear_access(in, t.substr(0, cut), t.substr(cut), a, list_size(in.reglist), in.op == IrOp::LDM,
                        {{n, tn}, {s, ts}}, indent);
  } else {
    emit_block_transfer_body(out, in, indent, batched);
  }
  if (batched) batch_accesses(out, from);
}

// Prints a block transfer one register at a time, from r0 up to r15 and from the lowest address
// upwards, whichever direction the instruction names.
void ArmCodegen::emit_block_transfer_body(std::string& out, const Instr& in, const std::string& indent, bool batched) {
  const char* I = indent.c_str();
  const uint32_t p = in.pc;
  const std::string pc = hex(p);
  const unsigned rn = in.block_base & 15u;
  const bool load = in.op == IrOp::LDM;
  const bool up = in.block_up, pre = in.block_pre, s_bit = in.block_psr, wb = in.block_writeback;
  const char* t = in.thumb ? "1u" : "0u";
  const char* mask = pc_mask(in);
  // The privileged exception return of a loaded r15 with S, one line.
  const auto exception_return = [&] {
    appendf(out,
            "%s%s _cyc_%08X += runtime_exception_return_refill(_pc_%08X & ~1u); runtime_tick(_cyc_%08X); "
            "runtime_exception_return(_pc_%08X & ~1u); return; }\n",
            I, codegen::kPrivilegedTest, p, p, p, p);
  };
  appendf(out, "%suint32_t _b_%08X = g_cpu.R[%u];\n", I, p, rn);

  if (in.reglist == 0) {
    // r15 alone, with the base moved by 0x40.
    const char* start = up ? (pre ? "_b_%08X + 4u" : "_b_%08X") : (pre ? "_b_%08X - 0x40u" : "_b_%08X - 0x3Cu");
    // The addresses are those of a full 16-word list with only its lowest word used. For a base of
    // 0x03000100: up gives 0x03000100, or 0x03000104 with pre; down gives 0x030000C4, or
    // 0x030000C0 with pre.
    std::string s;
    appendf(s, start, p);
    appendf(out, "%suint32_t _a_%08X = %s;\n", I, p, s.c_str());
    appendf(out, "%suint32_t _fb_%08X = _b_%08X %c 0x40u;\n", I, p, p, up ? '+' : '-');
    appendf(out, "%suint32_t _mc_%08X = runtime_mem_cycles(_a_%08X & ~3u, 4u, 0u);\n", I, p, p);
    appendf(out, "%s_cyc_%08X += _mc_%08X;\n", I, p, p);
    char mc[24], a[16];
    std::snprintf(mc, sizeof mc, load ? "_mc_%08X + 1u" : "_mc_%08X", p);
    std::snprintf(a, sizeof a, "_a_%08X", p);
    out += prefetch_adjust_stmt(in, mc, a, indent);
    if (load) {
      appendf(out, "%suint32_t _pc_%08X = bus_read_u32(_a_%08X & ~3u);\n", I, p, p);
      // The base must be written before the exception return, which leaves the function.
      if (wb) appendf(out, "%sg_cpu.R[%u] = _fb_%08X;\n", I, rn, p);
      if (s_bit) exception_return();
      appendf(out, "%sg_cpu.R[15] = _pc_%08X & %s;\n", I, p, mask);
      out += dynamic_refill_stmt(in, "g_cpu.R[15]", t, indent);
      appendf(out, "%sruntime_tick(_cyc_%08X);\n", I, p);
      appendf(out, "%sKORVANE_TAIL_DISPATCH(g_cpu.R[15]);\n", I);
    } else {
      const std::string v = hex(stored_pc(in));
      appendf(out,
              "%sif (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, %s, _a_%08X & ~3u, %s, "
              "4u);\n",
              I, pc.c_str(), p, v.c_str());
      appendf(out, "%sbus_write_u32(_a_%08X & ~3u, %s);\n", I, p, v.c_str());
      if (wb) appendf(out, "%sg_cpu.R[%u] = _fb_%08X;\n", I, rn, p);
    }
    return;
  }

  const unsigned n = list_size(in.reglist);
  std::string start;
  // The lowest register goes to the lowest address, so a downward transfer starts at its bottom
  // end. Three registers and base 0x03000100 start at 0x030000F8, or at 0x030000F4 with pre.
  if (up)
    appendf(start, pre ? "_b_%08X + 4u" : "_b_%08X", p);
  else
    appendf(start, "_b_%08X - %uu", p, pre ? 4 * n : 4 * n - 4);
  appendf(out, "%suint32_t _a_%08X = %s;\n", I, p, start.c_str());
  appendf(out, "%suint32_t _fb_%08X = _b_%08X %c %uu;\n", I, p, p, up ? '+' : '-', 4 * n);
  // `_a` advances with each word; `_lo` keeps the first address for the prefetch correction.
  appendf(out, "%suint32_t _lo_%08X = _a_%08X;\n", I, p, p);
  if (batched) {
    // First and last word in one region of plain memory.
    std::string ok;
    // The exclusive-or compares the top bytes of the first and last word. Two words from
    // 0x02FFFFFC end at 0x03000000, the shift leaves 1, and the batch is left. Loads use the write
    // test as well.
    appendf(ok, "KORVANE_BATCH_WRITE_OK(_a_%08X) && ((_a_%08X ^ (_a_%08X + %uu)) >> 24) == 0u", p, p, p, 4 * n - 4);
    out += batch_leave_unless(in, ok, indent);
  }
  appendf(out, "%suint32_t _ba_%08X = 0u;\n", I, p);
  const bool pc_in_list = (in.reglist & 0x8000u) != 0;
  const bool base_in_list = (in.reglist & (1u << rn)) != 0;
  // When a load's list includes the base, the loaded value wins and no writeback is printed.
  const bool writeback = wb && !(load && base_in_list);
  bool written_back = false;
  unsigned highest = 0;
  for (unsigned i = 0; i < 16; ++i)
    if (in.reglist & (1u << i)) highest = i;
  // `__builtin_ctz` is undefined for 0; the empty list has already returned.
  const unsigned lowest = static_cast<unsigned>(__builtin_ctz(in.reglist));
  char ba[24], lo[16];
  std::snprintf(ba, sizeof ba, load ? "_ba_%08X + 1u" : "_ba_%08X", p);
  std::snprintf(lo, sizeof lo, "_lo_%08X", p);
  for (unsigned i = 0; i < 16; ++i) {
    if (!(in.reglist & (1u << i))) continue;
    appendf(out, "%s_ba_%08X += %s(_a_%08X & ~3u, 4u, %s);\n", I, p, mem_cycles_fn(batched), p,
            i == lowest ? "0u" : "1u");
    // The sum is complete once the last register's cost is in. It must reach `_cyc` before that
    // register's load, because an exception return ticks `_cyc` and leaves from inside the loop.
    if (i == highest) {
      appendf(out, "%s_cyc_%08X += _ba_%08X;\n", I, p, p);
      if (load) out += prefetch_adjust_stmt(in, ba, lo, indent);
    }
    if (load) {
      if (i < 15) {
        // With S set and r15 absent, a load fills the user-mode registers; with r15 in the list, S
        // means an exception return and the current registers are loaded.
        if (s_bit && !pc_in_list)
          appendf(out, "%sruntime_write_user_reg(%uu, bus_read_u32(_a_%08X & ~3u));\n", I, i, p);
        else
          appendf(out, "%sg_cpu.R[%u] = bus_read_u32(_a_%08X & ~3u);\n", I, i, p);
      } else {
        appendf(out, "%suint32_t _pc_%08X = bus_read_u32(_a_%08X & ~3u);\n", I, p, p);
        if (s_bit) {
          // Done early because the exception return would skip the writeback after the loop;
          // `written_back` keeps it from being printed twice.
          if (writeback) {
            appendf(out, "%sg_cpu.R[%u] = _fb_%08X;\n", I, rn, p);
            written_back = true;
          }
          exception_return();
        }
        appendf(out, "%sg_cpu.R[15] = _pc_%08X & %s;\n", I, p, mask);
      }
    } else {
      // A base in a store list is saved with its old value if it is the lowest register, otherwise
      // with its final one. With writeback, pre and down, base r1 at 0x03000100 and list r0, r1,
      // the word stored for r1 is 0x030000F8. This choice, like that for r15, comes ahead of S.
      std::string s;
      if (i == 15)
        s = hex(stored_pc(in));
      else if (i == rn && wb && i != lowest)
        appendf(s, "_fb_%08X", p);
      else if (s_bit)
        appendf(s, "runtime_read_user_reg(%uu)", i);
      else
        appendf(s, "g_cpu.R[%u]", i);
      appendf(out,
              "%sif (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, %s, _a_%08X & ~3u, %s, "
              "4u);\n",
              I, pc.c_str(), p, s.c_str());
      appendf(out, "%sbus_write_u32(_a_%08X & ~3u, %s);\n", I, p, s.c_str());
    }
    appendf(out, "%s_a_%08X += 4u;\n", I, p);
  }
  // A store's prefetch correction follows its writes, which may have
  // rewritten the wait-state control (as the interpreter charges it).
  if (!load) out += prefetch_adjust_stmt(in, ba, lo, indent);
  // For a store this follows every write, so the registers read in the loop still hold their old
  // values.
  if (writeback && !written_back) appendf(out, "%sg_cpu.R[%u] = _fb_%08X;\n", I, rn, p);
  if (load && pc_in_list) {
    out += dynamic_refill_stmt(in, "g_cpu.R[15]", t, indent);
    appendf(out, "%sruntime_tick(_cyc_%08X);\n", I, p);
    // Loading r15 through r13 is the usual way to return from a function, so the runtime is asked
    // whether to return to the C caller instead of dispatching. The cycles are ticked before
    // either way out.
    if (rn == 13) appendf(out, "%sif (runtime_call_should_return(g_cpu.R[15])) return;\n", I);
    appendf(out, "%sKORVANE_TAIL_DISPATCH(g_cpu.R[15]);\n", I);
  }
}

}  // namespace armv4t
