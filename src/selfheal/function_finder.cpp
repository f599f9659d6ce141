// The finder's inputs, address mapping and readers, and the code tests and
// seed harvesters built on them.
#include "selfheal/function_finder.h"

#include <cassert>
#include <cstdlib>

#include "armv4t/decoder.h"

namespace korvane {

// Turns guest addresses into image bytes and judges whether code lies there. An address passes
// through the code copies first and the image bounds second, and the readers and the tests share
// that mapping. The tests add alignment, data ranges and trial decoding; the harvesters build on
// them to turn literal words, pointer tables and copied blocks into speculative seeds. Answers are
// worked out from the current lists, so data ranges and code copies must be added before a test
// that should respect them.
bool jump_table_detection_enabled() {
  static const bool enabled = std::getenv("KORVANE_NO_JT") == nullptr;
  return enabled;
}

bool jt_report_enabled() {
  // The variable's presence decides, whatever its value, and the answer is fixed at the first
  // call.
  static const bool enabled = std::getenv("KORVANE_JT_REPORT") != nullptr;
  return enabled;
}

// The image is borrowed, not copied, so its bytes must outlive the finder.
FunctionFinder::FunctionFinder(const uint8_t* image_bytes, uint64_t image_length, uint32_t image_base)
    : image(image_bytes), length(image_length), base(image_base) {}

FunctionFinder::~FunctionFinder() = default;

void FunctionFinder::add_seed(const FunctionSeed& seed) {
  // A hook seed is stored twice, as a key here and as a seed below; repeated seeds are not
  // filtered.
  if (seed.hook) hooks.insert(function_key(seed.address, seed.mode));
  seeds.push_back(seed);
}

void FunctionFinder::add_data_range(uint32_t lo, uint32_t hi, const std::string& why) {
  data_ranges.push_back({lo, hi, why});
}

void FunctionFinder::add_code_copy(uint32_t ram, uint32_t rom, uint32_t len, const std::string& why) {
  code_copies.push_back({ram, rom, len, why});
}

void FunctionFinder::add_exclude(uint32_t entry, const std::string& why) {
  // Excludes go by address alone, so one entry covers both modes, and a second call for the same
  // address replaces the reason.
  excludes.insert(entry);
  exclude_reasons[entry] = why;
}

uint32_t FunctionFinder::map_or_self(uint32_t addr) const {
  // The subtraction wraps for an address below ram, so one compare tests both ends: with ram
  // 0x03000000, address 0x02FFFFFC gives 0xFFFFFFFC and fails. The first copy that matches wins.
  for (const CodeCopyRange& c : code_copies)
    if (addr - c.ram < c.len) return addr - c.ram + c.rom;
  return addr;
}

bool FunctionFinder::map_addr_to_source(uint32_t addr, uint32_t* out) const {
  const uint32_t m = map_or_self(addr);
  // On false, *out is left untouched.
  if (!in_image(m)) return false;
  *out = m;
  return true;
}

bool FunctionFinder::can_read_at(uint32_t addr, uint32_t n) const {
  const uint32_t m = map_or_self(addr);
  // Just the first address is mapped; the n bytes are then taken as contiguous in the image. With
  // base 0x08000000 and length 0x100, four bytes at 0x080000FC end at 0x100 and pass, while at
  // 0x080000FE they end at 0x102 and fail.
  return in_image(m) && uint64_t(uint32_t(m + n - base)) <= length;
}

const DataRange* FunctionFinder::find_data_range(uint32_t addr) const {
  // Where ranges overlap, the one added first is returned.
  for (const DataRange& r : data_ranges)
    if (r.lo <= addr && addr < r.hi) return &r;
  return nullptr;
}

bool FunctionFinder::addr_in_data_range(uint32_t addr) const { return find_data_range(addr) != nullptr; }

void FunctionFinder::record_collision(uint32_t addr, uint32_t function_entry,
                                      const std::string& function_name, const std::string& what) {
  // A speculative discovery reports nothing: the flag makes discover_one drop the function once
  // its scan ends.
  if (speculative) {
    collision_seen = true;
    return;
  }
  // The range fields stay 0 and the reason empty when no data range holds addr.
  DataRangeCollision c{addr, function_entry, function_name, what, 0, 0, {}};
  if (const DataRange* r = find_data_range(addr)) {
    c.range_lo = r->lo;
    c.range_hi = r->hi;
    c.range_why = r->why;
  }
  collisions.push_back(std::move(c));
}

uint32_t FunctionFinder::read_u32(uint32_t addr) const {
  uint32_t m = map_or_self(addr);
  // Once can_read_at has succeeded, the mapped address is in the image and this fallback to the
  // unmapped one is not taken.
  if (!in_image(m)) m = addr;
  assert(in_image(m) && uint64_t(m - base) + 4 <= length);
  const uint8_t* p = image + (m - base);
  // Built byte by byte as little-endian, so neither the host's byte order nor the alignment of the
  // image matters.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t FunctionFinder::read_u16(uint32_t addr) const {
  uint32_t m = map_or_self(addr);
  if (!in_image(m)) m = addr;
  assert(in_image(m) && uint64_t(m - base) + 2 <= length);
  const uint8_t* p = image + (m - base);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t FunctionFinder::read_u32_public(uint32_t addr) const {
  // A 0 may also be a stored zero word; callers that must tell the two apart ask can_read_at
  // first.
  return can_read_at(addr, 4) ? read_u32(addr) : 0;
}

// Step 4 of the code test: n defined instructions, where running out of
// image after at least one counts as success.
bool FunctionFinder::decode_run_ok(uint32_t addr, CpuMode mode, bool strict) const {
  const uint32_t s = instr_size(mode);
  // Strict wants six instructions, 24 bytes of ARM or 12 of Thumb, because data often decodes as
  // one valid instruction by chance.
  const int n = strict ? 6 : 1;
  for (int i = 0; i < n; ++i) {
    const uint32_t a = addr + uint32_t(i) * s;
    if (!can_read_at(a, s)) return i > 0;
    const armv4t::Instr in = mode == CpuMode::Thumb ? armv4t::ThumbDecoder::decode(read_u16(a), a)
                                                    : armv4t::ArmDecoder::decode(read_u32(a), a);
    if (in.undefined) return false;
  }
  return true;
}

// A RAM address inside a code copy can pass, because the readability test maps it before checking
// the image.
bool FunctionFinder::looks_like_code(uint32_t addr, CpuMode mode, bool strict) const {
  if (addr & (instr_size(mode) - 1)) return false;
  if (!can_read_at(addr, instr_size(mode))) return false;
  if (addr_in_data_range(addr)) return false;
  return decode_run_ok(addr, mode, strict);
}

bool FunctionFinder::entry_test(uint32_t addr, CpuMode mode, bool strict) const {
  if (addr & (instr_size(mode) - 1)) return false;
  // Unlike looks_like_code, this tests the address before mapping, so one that reaches the image
  // just through a code copy fails.
  if (!in_image(addr)) return false;
  if (addr_in_data_range(addr)) return false;
  for (const CodeCopyRange& c : code_copies) {
    if (addr - c.ram < c.len) {
      if (!in_image(addr - c.ram + c.rom)) return false;
      // Stops at the first copy holding the address, the same one map_or_self picks, so the
      // decoding below reads from the place checked here.
      break;
    }
  }
  return decode_run_ok(addr, mode, strict);
}

// Matches a store-multiple that decrements r13 before storing and writes it back, the ARM form of
// a push. The register list is left to the callers.
static bool is_push_stm(const armv4t::Instr& in) {
  return in.op == armv4t::IrOp::STM && in.block_writeback && in.block_base == 13 && in.block_pre &&
         !in.block_up;
}

bool FunctionFinder::is_arm_func_prologue(uint32_t addr) const {
  const auto push_lr = [&](uint32_t a) {
    const armv4t::Instr in = armv4t::ArmDecoder::decode(read_u32(a), a);
    return is_push_stm(in) && (in.reglist & 0x4000) != 0;
  };
  if (!can_read_at(addr, 4)) return false;
  if (push_lr(addr)) return true;
  // The push may also be the second instruction, since one setup instruction can come before it.
  return can_read_at(addr + 4, 4) && push_lr(addr + 4);
}

bool FunctionFinder::is_thumb_func_prologue(uint32_t addr) const {
  // Compares the high byte alone, so the register list in the low byte is free. Alignment and
  // decoding are not tested here.
  return can_read_at(addr, 2) && (read_u16(addr) >> 8) == 0xB5;
}

void FunctionFinder::offer_literal(uint32_t v) {
  if (!literal_seeds) return;
  ++stats.literal_candidates;
  FunctionSeed seed;
  seed.speculative = true;
  // Bit 0 marks a Thumb pointer: 0x08000101 offers Thumb code at 0x08000100. An even word says
  // much less about being a pointer, so the ARM case below also demands a prologue.
  if (v & 1) {
    seed.address = v & ~1u;
    seed.mode = CpuMode::Thumb;
    if (!entry_test(seed.address, CpuMode::Thumb, true)) return;
  } else {
    if (v & 2) return;
    seed.address = v;
    seed.mode = CpuMode::Arm;
    if (!entry_test(v, CpuMode::Arm, true) || !is_arm_func_prologue(v)) return;
  }
  ++stats.literal_seeds;
  literal_seed_list.push_back(std::move(seed));
}

void FunctionFinder::harvest_aot_pointer_table(uint32_t t) {
  // An empty code window switches the harvest off, which is the state until code_lo and code_hi
  // are set.
  if ((t & 3) || code_lo >= code_hi || !in_image(t)) return;
  // The address is remembered before the verdict, so a rejected table is not examined again
  // either.
  if (!examined_pointer_tables.insert(t).second) return;
  struct PointerWord {
    uint32_t word, target;
  };
  std::vector<PointerWord> words;
  for (uint32_t i = 0; i < 1024; ++i) {
    const uint32_t a = t + 4 * i;
    if (!can_read_at(a, 4)) break;
    const uint32_t w = read_u32(a);
    // Bit 1 without bit 0 is neither a Thumb pointer nor a word-aligned ARM address, so the table
    // ends here.
    if ((w & 3) == 2) break;
    const uint32_t target = w & ~1u;
    if (target < code_lo || target >= code_hi) break;
    words.push_back({w, target});
  }
  if (words.size() < 2) return;
  std::unordered_set<uint32_t> all, odd, thumb_pro, arm_pro;
  for (const PointerWord& pw : words) {
    // Votes count distinct targets, so a default case repeated many times weighs once.
    if (!all.insert(pw.target).second) continue;
    if ((pw.word & 1) && looks_like_code(pw.target, CpuMode::Thumb, true)) odd.insert(pw.target);
    const bool tp = is_thumb_func_prologue(pw.target) && looks_like_code(pw.target, CpuMode::Thumb, true);
    if (tp) thumb_pro.insert(pw.target);
    else if (is_arm_func_prologue(pw.target) && looks_like_code(pw.target, CpuMode::Arm, true))
      arm_pro.insert(pw.target);
  }
  const size_t n = all.size();
  enum class Pick { PerWord, Thumb, Arm } pick;
  // A reading needs at least two votes and half of the distinct targets: with five targets, three
  // odd ones pass (6 >= 5) and two do not (4 < 5). The prologue readings also require that no
  // target votes for the other mode.
  if (odd.size() >= 2 && odd.size() * 2 >= n) pick = Pick::PerWord;
  else if (thumb_pro.size() >= 2 && thumb_pro.size() * 2 >= n && arm_pro.empty()) pick = Pick::Thumb;
  else if (arm_pro.size() >= 2 && arm_pro.size() * 2 >= n && thumb_pro.empty()) pick = Pick::Arm;
  else return;
  bool any = false;
  for (const PointerWord& pw : words) {
    const CpuMode mode = pick == Pick::PerWord ? ((pw.word & 1) ? CpuMode::Thumb : CpuMode::Arm)
                         : pick == Pick::Thumb ? CpuMode::Thumb
                                               : CpuMode::Arm;
    // Half of the targets may have failed the vote, so each one is tested again in the mode
    // chosen.
    if (!looks_like_code(pw.target, mode, true)) continue;
    if (mode == CpuMode::Arm && !is_arm_func_prologue(pw.target)) continue;
    // The keys are shared by all tables, so a function listed in two of them is seeded once.
    if (!pointer_table_keys.insert(function_key(pw.target, mode)).second) continue;
    FunctionSeed seed;
    seed.address = pw.target;
    seed.mode = mode;
    seed.speculative = true;
    pointer_table_seeds.push_back(std::move(seed));
    const bool pro = mode == CpuMode::Thumb ? is_thumb_func_prologue(pw.target)
                                            : is_arm_func_prologue(pw.target);
    ++(pro ? stats.pointer_table_seeds_with_prologue : stats.pointer_table_seeds_without_prologue);
    any = true;
  }
  // A table whose targets were all seeded before does not count as accepted.
  if (any) ++stats.pointer_tables_accepted;
}

std::vector<FunctionSeed> FunctionFinder::collect_code_copy_seeds() const {
  std::vector<FunctionSeed> out;
  std::unordered_set<uint64_t> keys;
  // Preloading the known seeds keeps them from being offered a second time.
  for (const FunctionSeed& s : seeds) keys.insert(function_key(s.address, s.mode));
  if (seeds.empty()) return out;
  for (const CodeCopyRange& c : code_copies) {
    bool arm = false, thumb = false;
    for (const FunctionSeed& s : seeds) {
      // Only the modes of seeds already inside the copy are scanned for; a copy without a seed
      // yields nothing.
      if (s.address - c.ram >= c.len) continue;
      (s.mode == CpuMode::Arm ? arm : thumb) = true;
    }
    // 64-bit arithmetic keeps the end from wrapping when a copy reaches the top of the address
    // space.
    const uint64_t stop = uint64_t(c.ram) + c.len;
    const auto add = [&](uint32_t at, CpuMode mode) {
      if (!looks_like_code(at, mode, true)) return;
      if (!keys.insert(function_key(at, mode)).second) return;
      FunctionSeed seed;
      seed.address = at;
      seed.mode = mode;
      // The source is taken from this copy, so discovery need not search the copies again.
      seed.source = at - c.ram + c.rom;
      seed.speculative = true;
      out.push_back(std::move(seed));
    };
    if (arm) {
      // Rounds up to a word boundary: a copy at 0x03000002 is scanned from 0x03000004.
      for (uint64_t i = (uint64_t(c.ram) + 3) & ~uint64_t(3); i + 4 <= stop; i += 4) {
        const auto a = static_cast<uint32_t>(i);
        if (!can_read_at(a, 4)) break;
        const armv4t::Instr in = armv4t::ArmDecoder::decode(read_u32(a), a);
        if (!is_push_stm(in) || in.reglist == 0) continue;
        uint32_t cand = a;
        // When this particular word stands just before the push, the function starts there. The
        // bound on i keeps the step back inside the copy.
        if (i >= uint64_t(c.ram) + 4 && read_u32_public(a - 4) == 0xE1A0C00Du) cand = a - 4;
        add(cand, CpuMode::Arm);
      }
    }
    if (thumb) {
      for (uint64_t i = (uint64_t(c.ram) + 1) & ~uint64_t(1); i + 2 <= stop; i += 2) {
        const auto a = static_cast<uint32_t>(i);
        if (!can_read_at(a, 2)) break;
        const uint16_t h = read_u16(a);
        // The mask leaves bit 8 free, so both push forms match; a push with none of its nine
        // register bits set is refused.
        if ((h & 0xFE00) != 0xB400 || (h & 0x1FF) == 0) continue;
        add(a, CpuMode::Thumb);
      }
    }
  }
  return out;
}

}  // namespace korvane
