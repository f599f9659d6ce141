// The BIOS functions the high-level emulation performs, written once over a
// guest-memory accessor. Production code instantiates them with the memory
// bridge (bios_hle.cpp), so every access has the effects of a guest access;
// the accessor keeps the algorithms testable on a plain array as well.
//
// An accessor provides read8/read16/read32 (zero-extended results) and
// write8/write16/write32 taking the value in the low bits, all on 32-bit
// guest addresses used as given.
#pragma once

#include <cmath>
#include <cstdint>

namespace gba::bios_hle_ops {

// r0 to r3 of the guest, in and out.
using SwiRegs = uint32_t[4];

// The builtin is undefined for 0, so that case is answered separately.
inline uint32_t leading_zeros(uint32_t v) { return v == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(v)); }

// Float to integer, truncated toward zero; saturating and NaN-safe, since a
// guest can hand in any scale or frequency.
inline int32_t float_to_i32(float v) {
  // NaN is the one value that differs from itself. The limits below are powers of two, which a
  // float holds exactly, so the final cast always sees a value in range.
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}
inline uint32_t float_to_u32(float v) {
  // Written as a negated comparison so that NaN gives 0 along with zero and negative input.
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}
inline uint32_t clamp_cycles(uint64_t c) { return c > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(c); }

// ---- Division ----

struct DivResult {
  uint32_t quotient, remainder, abs_quotient, cycles;
};

// Signed division that also estimates the BIOS routine's time from the distance between the top
// bits. For 100 / 7 the leading zeros are 25 and 29, so k = 4 and the cost is 13 * 4 + 11 = 63.
// The count uses raw bit patterns, so a negative operand has no leading zeros.
inline DivResult divide(uint32_t numerator, uint32_t denominator) {
  DivResult out{};
  int32_t k = static_cast<int32_t>(leading_zeros(denominator)) - static_cast<int32_t>(leading_zeros(numerator));
  out.cycles = k >= 2 ? 13u * static_cast<uint32_t>(k) + 11u : 24u;
  auto n = static_cast<int32_t>(numerator);
  auto d = static_cast<int32_t>(denominator);
  // A zero divisor must not reach the host's division, which is undefined for it. The guest gets 1
  // or -1 by the numerator's sign, with the numerator as remainder.
  if (d == 0) {
    out.quotient = n >= 0 ? 1u : 0xFFFFFFFFu;
    out.remainder = numerator;
    out.abs_quotient = 1;
  } else if (numerator == 0x80000000u && d == -1) {
    // The true quotient, 2^31, does not fit a signed 32-bit value, and the host division would be
    // undefined. The result wraps back to 0x80000000.
    out.quotient = 0x80000000u;
    out.remainder = 0;
    out.abs_quotient = 0x80000000u;
  } else {
    int32_t q = n / d;
    out.quotient = static_cast<uint32_t>(q);
    // The remainder takes the numerator's sign: -7 / 2 gives quotient -3, remainder -1 and
    // absolute quotient 3.
    out.remainder = static_cast<uint32_t>(n % d);
    out.abs_quotient = q < 0 ? 0u - static_cast<uint32_t>(q) : static_cast<uint32_t>(q);
  }
  return out;
}

// ---- Square root (Newton iteration with the BIOS's cycle accounting) ----

struct SqrtResult {
  uint32_t root, cycles;
};

// Returns the root rounded down. For n = 10 the first guess is 4; 10 / 4 gives 2 and the mean 3,
// then 10 / 3 gives 3 and the mean no longer falls, so the result is 3 after 91 cycles.
inline SqrtResult square_root(uint32_t n) {
  if (n == 0) return {0, 53};
  uint32_t cycles = 15;
  uint32_t x = 1;
  if (n != 1) {
    // Halves n while doubling x until they meet. That guess is never below the rounded-down root,
    // so the iteration can approach from above and stop at the first step that does not fall.
    uint32_t t = n;
    do {
      t >>= 1;
      x <<= 1;
      cycles += 6;
    } while (x < t);
  }
  const uint32_t h = n >> 1;
  for (;;) {
    cycles += 14;
    uint32_t d = x, d0;
    do {
      d0 = d;
      // Doubling only while d is at most n / 2 keeps d within n, so it cannot overflow. d stays x
      // times a power of two, so the walk down meets x exactly.
      if (d <= h) d <<= 1;
      cycles += 5;
    } while (d0 < h);
    // Restoring division n / x, d walking down from its high position to x.
    uint32_t rem = n;
    uint32_t bit = n >= d ? 1u : 0u;
    uint32_t q = bit;
    while (d != x) {
      if (bit) rem -= d;
      d >>= 1;
      cycles += 8;
      bit = rem >= d ? 1u : 0u;
      q = (q << 1) | bit;
    }
    uint32_t y = static_cast<uint32_t>((uint64_t(x) + q) >> 1);
    // The guess has stopped shrinking, so x is the root. This is the only way out of the loop.
    if (y >= x) return {x, cycles};
    x = y;
  }
}

// ---- Arctangent ----

struct ArcTanResult {
  int32_t angle;  // bits 16..31 of the product, sign-extended
  uint32_t m, t, cycles;
};

// Multiplication time on the ARM7 depends on how many low bytes of the operand matter. 0xFF and
// -0x100 cost 1, while 0x100 costs 2.
inline uint32_t arctan_mul_cost(int32_t v) {
  if (v >= -0x100 && v <= 0xFF) return 1;
  if (v >= -0x10000 && v <= 0xFFFF) return 2;
  if (v >= -0x1000000 && v <= 0xFFFFFF) return 3;
  return 4;
}

// Multiplies as unsigned because signed overflow is undefined in C++, while the guest simply keeps
// the low 32 bits.
inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The polynomial core, for a tangent in 1.14 fixed point.
inline ArcTanResult arc_tan(int32_t a) {
  // For a tangent of 1.0, a = 0x4000: the scaled square is 0x4000, the series ends with t =
  // 0x8000, and t * a >> 16 is 0x2000. A full turn is 0x10000, so that is 45 degrees.
  const uint32_t s = static_cast<uint32_t>(a) * static_cast<uint32_t>(a);
  uint32_t cycles = s < 0x100 ? 38 : s < 0x10000 ? 39 : s < 0x1000000 ? 40 : 41;
  const auto s14 = static_cast<int32_t>(s >> 14);
  const int32_t m = -s14;
  int32_t t = s14 * -169;
  static constexpr int32_t kTerms[] = {0x390, 0x91C, 0xFB6, 0x16AA, 0x2081, 0x3651};
  // Horner's scheme, highest power first. Multiplying by the negated square in each round gives
  // the series its alternating signs. The cost has to be taken before t is replaced, since it
  // depends on the old operand.
  for (int32_t c : kTerms) {
    cycles += arctan_mul_cost(t);
    t = wrap_mul((t >> 14) + c, m);
  }
  cycles += arctan_mul_cost(t);
  t = (t >> 14) + 0xA2F9;
  auto angle = static_cast<int16_t>(static_cast<uint32_t>(wrap_mul(t, a)) >> 16);
  return {angle, static_cast<uint32_t>(m), static_cast<uint32_t>(t), cycles};
}

struct ArcTan2Result {
  uint32_t angle, r1, cycles;
};

// Always divides the smaller magnitude by the larger, which keeps the tangent within 1.0, and then
// shifts or mirrors the angle into the right quadrant. For x = -1, y = 1 the core gives -0x2000,
// and adding 0x8000 makes 0x6000, or 135 degrees.
inline ArcTan2Result arc_tan2(int32_t x, int32_t y) {
  // Tested before x, so the point (0, 0) gives angle 0. Together the two axis tests also keep a
  // zero divisor out of the core.
  if (y == 0) return {x < 0 ? 0x8000u : 0u, static_cast<uint32_t>(y), 11};
  if (x == 0) return {y > 0 ? 0x4000u : 0xC000u, static_cast<uint32_t>(y), 11};
  auto core = [](int32_t n, int32_t d) {
    auto shifted = static_cast<int32_t>(static_cast<uint32_t>(n) << 14);
    // Division by -1 is done as a wrapping negation, because dividing the most negative value by
    // -1 is undefined. The shift before it keeps only the low 32 bits.
    int32_t q = d == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(shifted)) : shifted / d;
    return arc_tan(q);
  };
  // Unsigned negation also handles 0x80000000, which has no positive signed counterpart.
  const uint32_t ax = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  const uint32_t ay = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
  ArcTanResult r;
  uint32_t angle;
  if (x > 0 && y > 0) {
    if (ax >= ay) {
      r = core(y, x);
      angle = static_cast<uint32_t>(r.angle);
    } else {
      r = core(x, y);
      angle = 0x4000u - static_cast<uint32_t>(r.angle);
    }
  } else if (x < 0 && y > 0) {
    if (ay <= ax) {
      r = core(y, x);
      angle = static_cast<uint32_t>(r.angle) + 0x8000u;
    } else {
      r = core(x, y);
      angle = 0x4000u - static_cast<uint32_t>(r.angle);
    }
  } else if (x < 0) {  // y < 0
    if (ay >= ax) {
      r = core(x, y);
      angle = 0xC000u - static_cast<uint32_t>(r.angle);
    } else {
      r = core(y, x);
      angle = static_cast<uint32_t>(r.angle) + 0x8000u;
    }
  } else {  // x > 0, y < 0
    if (ax < ay) {
      r = core(x, y);
      angle = 0xC000u - static_cast<uint32_t>(r.angle);
    } else {
      r = core(y, x);
      angle = static_cast<uint32_t>(r.angle);
    }
  }
  // The mask turns negative angles into the upper half of the circle: x = 1, y = -1 gives -0x2000,
  // returned as 0xE000.
  return {angle & 0xFFFFu, r.m, r.cycles};
}

// ---- Copy and fill ----

template <class Mem>
uint32_t cpu_set(Mem& mem, uint32_t src, uint32_t dst, uint32_t control, bool always_words, bool round_to_blocks) {
  // Only the low 21 bits are the count, in units of a word or halfword rather than bytes. Bits 24
  // and 26 select fill and word size.
  uint32_t count = control & 0x1FFFFF;
  // The fast variant moves whole blocks of 8 words, as the console's own
  // routine does; a partial block is completed.
  if (round_to_blocks) count = (count + 7u) & ~7u;
  // A fill leaves the source address in place, but the source is still read again for every unit.
  const bool fill = (control & (1u << 24)) != 0;
  const bool words = always_words || (control & (1u << 26)) != 0;
  const uint32_t unit = words ? 4 : 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (words)
      mem.write32(dst, mem.read32(src));
    else
      mem.write16(dst, mem.read16(src));
    dst += unit;
    if (!fill) src += unit;
  }
  return 2u * count + 10u;
}

// ---- Affine set-up ----

struct AffineParams {
  float pa, pb, pc, pd;
};

// Only the upper byte of the 16-bit angle counts, giving 256 steps per turn: 0x4000 becomes 64 /
// 128 of pi, a quarter turn. The scales are signed with 8 fraction bits, so 0x0100 is 1.0.
inline AffineParams affine_params(uint32_t sx_raw, uint32_t sy_raw, uint32_t angle_raw) {
  const float theta = static_cast<float>((angle_raw & 0xFFFF) >> 8) / 128.0f * 3.1415927f;
  const float sx = static_cast<float>(static_cast<int16_t>(sx_raw)) / 256.0f;
  const float sy = static_cast<float>(static_cast<int16_t>(sy_raw)) / 256.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  return {sx * c, -sx * s, sy * s, sy * c};
}

// Back to 8 fraction bits, truncated and cut to 16 bits: 1.0 becomes 0x0100 and -0.5 becomes
// 0xFF80.
inline uint32_t affine_fixed(float v) { return static_cast<uint32_t>(float_to_i32(v * 256.0f)) & 0xFFFFu; }

template <class Mem>
uint32_t bg_affine_set(Mem& mem, uint32_t src, uint32_t dst, uint32_t count_raw) {
  // The count is signed, so zero or a negative value does no work and costs 10 cycles.
  const auto count = static_cast<int32_t>(count_raw);
  const uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0u;
  // Each source entry occupies 20 bytes, of which 18 are used; the result is four halfwords and
  // two words, 16 bytes.
  for (uint32_t i = 0; i < n; ++i, src += 20, dst += 16) {
    const auto tex_x = static_cast<int32_t>(mem.read32(src));
    const auto tex_y = static_cast<int32_t>(mem.read32(src + 4));
    const auto scr_x = static_cast<int16_t>(mem.read16(src + 8));
    const auto scr_y = static_cast<int16_t>(mem.read16(src + 10));
    const AffineParams p = affine_params(mem.read16(src + 12), mem.read16(src + 14), mem.read16(src + 16));
    mem.write16(dst, affine_fixed(p.pa));
    mem.write16(dst + 2, affine_fixed(p.pb));
    mem.write16(dst + 4, affine_fixed(p.pc));
    mem.write16(dst + 6, affine_fixed(p.pd));
    const float fx = static_cast<float>(scr_x), fy = static_cast<float>(scr_y);
    // Chooses the start so that the given screen point shows the given texture point. With no
    // rotation, scale 1.0, texture x 128.0 and screen x 120, it is (128 - 120) * 256 = 0x800. The
    // unrounded matrix is used, not the halfwords just stored.
    const float start_x = (static_cast<float>(tex_x) / 256.0f - (fx * p.pa + fy * p.pb)) * 256.0f;
    const float start_y = (static_cast<float>(tex_y) / 256.0f - (fx * p.pc + fy * p.pd)) * 256.0f;
    mem.write32(dst + 8, static_cast<uint32_t>(float_to_i32(start_x)));
    mem.write32(dst + 12, static_cast<uint32_t>(float_to_i32(start_y)));
  }
  return clamp_cycles(60ull * n + 10);
}

template <class Mem>
uint32_t obj_affine_set(Mem& mem, uint32_t src, uint32_t dst, uint32_t count_raw, uint32_t stride) {
  const auto count = static_cast<int32_t>(count_raw);
  const uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0u;
  // Source entries are 8 bytes apart with 6 used. The stride is the distance in bytes between two
  // parameters, so 2 packs them and 8 spreads them over the gaps in object attribute memory.
  for (uint32_t i = 0; i < n; ++i, src += 8, dst += 4 * stride) {
    const AffineParams p = affine_params(mem.read16(src), mem.read16(src + 2), mem.read16(src + 4));
    mem.write16(dst, affine_fixed(p.pa));
    mem.write16(dst + stride, affine_fixed(p.pb));
    mem.write16(dst + 2 * stride, affine_fixed(p.pc));
    mem.write16(dst + 3 * stride, affine_fixed(p.pd));
  }
  return clamp_cycles(40ull * n + 10);
}

// ---- Bit unpacking ----

template <class Mem>
void bit_unpack(Mem& mem, SwiRegs& r) {
  // r2 points to a small block: a halfword with the source length in bytes, a byte for each unit
  // width, and a word with the offset.
  const uint32_t info = r[2];
  const uint32_t length = mem.read16(info);
  const uint32_t src_width = mem.read8(info + 2);
  const uint32_t dst_width = mem.read8(info + 3);
  const uint32_t offset = mem.read32(info + 4);
  const bool src_ok = src_width == 1 || src_width == 2 || src_width == 4 || src_width == 8;
  const bool dst_ok = dst_width == 1 || dst_width == 2 || dst_width == 4 || dst_width == 8 || dst_width == 16 ||
                      dst_width == 32;
  // An unsupported width writes nothing and leaves the registers alone. The accepted source widths
  // also divide 8, so no unit crosses a byte.
  if (!src_ok || !dst_ok) return;
  uint32_t src = r[0], dst = r[1];
  const uint32_t mask = (1u << src_width) - 1u;
  // The top bit of the offset word is a flag that makes zero units receive the offset too; only
  // the other 31 bits are added.
  const bool zero_data = (offset & 0x80000000u) != 0;
  const uint32_t add = offset & 0x7FFFFFFFu;
  uint32_t word = 0, used = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t byte = mem.read8(src++);
    for (uint32_t bit = 0; bit < 8; bit += src_width) {
      uint32_t v = (byte >> bit) & mask;
      // Widening 1-bit units to 4 bits with offset 2 and the flag clear turns byte 0x05 into the
      // word 0x00000303: set bits become 3 and clear bits stay 0.
      if (v != 0 || zero_data) v += add;
      word |= v << used;
      used += dst_width;
      // Memory is written in whole words only, so output bits that do not fill a last word are not
      // stored.
      if (used >= 32) {
        mem.write32(dst, word);
        dst += 4;
        word = 0;
        used = 0;
      }
    }
  }
  r[0] = src;
  r[1] = dst;
}

// ---- Decompressors ----

// Output of the byte (mode 1) and halfword (mode 2) variants. In mode 2 a
// byte for an even address waits for its odd partner.
template <class Mem>
struct ByteSink {
  Mem& mem;
  uint32_t dst;
  bool halfwords;
  uint32_t pending = 0;

  // Halfword mode exists because video memory does not take single-byte writes as such. Bytes must
  // therefore arrive in address order, with the even one stored together with its odd neighbour.
  void put(uint32_t b) {
    b &= 0xFF;
    if (!halfwords)
      mem.write8(dst, b);
    else if (dst & 1)
      mem.write16(dst - 1, (pending & 0xFF) | (b << 8));
    else
      pending = b;
    ++dst;
  }
  // A byte already produced, for back-references. The pending byte is not
  // in memory yet, so it is served from here.
  uint32_t produced(uint32_t address) const {
    if (!halfwords) return mem.read8(address);
    // Needed for a back-reference to the byte just produced: with dst odd, the byte at dst - 1 is
    // still in pending and memory holds an old value.
    if ((dst & 1) && address == dst - 1) return pending & 0xFF;
    return (mem.read16(address & ~1u) >> ((address & 1) * 8)) & 0xFF;
  }
};

// A source byte; in mode 2 through the halfword that holds it.
template <class Mem>
uint32_t source_byte(Mem& mem, uint32_t address, bool halfwords) {
  if (!halfwords) return mem.read8(address);
  return (mem.read16(address & ~1u) >> ((address & 1) * 8)) & 0xFF;
}

template <class Mem>
uint32_t do_unLz77(Mem& mem, SwiRegs& r, int mode) {
  const bool halfwords = mode == 2;
  uint32_t src = r[0];
  uint32_t header = 0;
  for (uint32_t i = 0; i < 4; ++i) header |= source_byte(mem, src + i, halfwords) << (8 * i);
  src += 4;
  // The upper 24 header bits are the unpacked size. A size of 0 skips the loop, so only the header
  // is consumed.
  int64_t remaining = header >> 8;
  uint32_t cycles = 20;
  ByteSink<Mem> out{mem, r[1], halfwords};
  uint32_t flags = 0, flag_bits = 0;
  while (remaining > 0) {
    if (flag_bits == 0) {
      // One flag byte governs the next eight items, highest bit first; a set bit means a
      // back-reference and a clear one a literal.
      flags = source_byte(mem, src++, halfwords);
      flag_bits = 8;
      cycles += 14;
    }
    const bool block = (flags & 0x80) != 0;
    flags <<= 1;
    --flag_bits;
    if (!block) {
      out.put(source_byte(mem, src++, halfwords));
      --remaining;
      cycles += 32;
      continue;
    }
    const uint32_t b0 = source_byte(mem, src++, halfwords);
    const uint32_t b1 = source_byte(mem, src++, halfwords);
    // Lengths run from 3 to 18 and distances from 1 to 4096 bytes back. The bytes 0x30 0x05 mean 6
    // bytes, starting 6 back.
    const uint32_t length = (b0 >> 4) + 3;
    const uint32_t distance = ((b0 & 0x0F) << 8) | b1;
    // The whole block is copied even when it runs past the declared size.
    for (uint32_t i = 0; i < length; ++i) {
      // Copies one byte at a time on purpose: source and destination may overlap, and a stored
      // distance of 0 repeats the last byte for the whole length.
      out.put(out.produced(out.dst - distance - 1));
      if (remaining > 0) --remaining;
    }
    cycles += halfwords ? 14 * (length - 3) + 74 : 10 * (length - 3) + 62;
  }
  r[0] = src;
  r[1] = out.dst;
  r[3] = 0;
  return cycles;
}

template <class Mem>
void do_unRl(Mem& mem, SwiRegs& r, int mode) {
  const bool halfwords = mode == 2;
  uint32_t src = r[0];
  const uint32_t size = mem.read32(src & ~3u) >> 8;
  src += 4;
  int64_t remaining = size;
  // Zero bytes needed to reach a multiple of four: a size of 5 gives 3.
  int32_t padding = static_cast<int32_t>((0u - size) & 3u);
  ByteSink<Mem> out{mem, r[1], halfwords};
  while (remaining > 0) {
    const uint32_t flag = mem.read8(src++);
    if (flag & 0x80) {
      // Runs repeat one byte 3 to 130 times, and literal stretches below hold 1 to 128 bytes. Both
      // stop at the declared size, even in the middle of an item.
      uint32_t n = (flag & 0x7F) + 3;
      const uint32_t b = mem.read8(src++);
      for (; n > 0 && remaining > 0; --n, --remaining) out.put(b);
    } else {
      uint32_t n = (flag & 0x7F) + 1;
      for (; n > 0 && remaining > 0; --n, --remaining) out.put(mem.read8(src++));
    }
  }
  uint32_t dst = out.dst;
  if (!halfwords) {
    for (; padding > 0; --padding) mem.write8(dst++, 0);
  } else {
    if (dst & 1) {
      ++dst;
      --padding;
    }
    for (; padding > 0; padding -= 2, dst += 2) mem.write16(dst, 0);
  }
  r[0] = src;
  r[1] = dst;
}

template <class Mem>
void do_unHuffman(Mem& mem, SwiRegs& r) {
  const uint32_t src = r[0] & ~3u;
  const uint32_t header = mem.read32(src);
  uint32_t width = header & 0x0F;
  if (width == 0) width = 8;
  // Units must fill a 32-bit word exactly, since the output test waits for used to equal 32. This
  // lets through widths 2, 4 and 8; others return with nothing written.
  if (32 % width != 0 || width == 1) return;
  int64_t remaining = header >> 8;
  const uint32_t tree_size = mem.read8(src + 4);
  const uint32_t root = src + 5;
  // The size byte and tree table together take 2 * (tree_size + 1) bytes after the header. A size
  // byte of 3 puts the stream at src + 12.
  uint32_t stream = src + 2 * tree_size + 6;
  // Malformed trees that never reach a leaf would read input forever. No
  // path through the tree table is longer than its node count, so well-formed
  // data never needs more input bits than output bits times that depth.
  const uint64_t depth = 2ull * tree_size + 1;
  const uint64_t bit_limit = static_cast<uint64_t>(remaining) * 8 * depth;
  uint64_t bits_used = 0;
  const uint32_t leaf_mask = (1u << width) - 1u;
  uint32_t dst = r[1];
  uint32_t node = root, word = 0, used = 0;
  while (remaining > 0 && bits_used < bit_limit) {
    const uint32_t input = mem.read32(stream);
    stream += 4;
    for (int i = 31; i >= 0 && remaining > 0; --i) {
      const uint32_t bit = (input >> i) & 1u;
      const uint32_t nb = mem.read8(node);
      // Children sit in pairs at an even address, and the input bit picks one of them. With the
      // root at 0x1005 and a low field of 0, they are 0x1006 and 0x1007.
      const uint32_t child = (node & ~1u) + 2 * (nb & 0x3F) + 2 + bit;
      // The parent says whether a child is data: 0x80 for the child of bit 0, 0x40 for that of bit
      // 1.
      const bool leaf = (nb & (bit ? 0x40u : 0x80u)) != 0;
      if (!leaf) {
        node = child;
        continue;
      }
      word |= (mem.read8(child) & leaf_mask) << used;
      used += width;
      node = root;
      if (used == 32) {
        mem.write32(dst, word);
        dst += 4;
        // Progress counts in whole words, so a declared size of 5 produces 8 bytes. Input is also
        // fetched by the word, and r0 ends after the last word read.
        remaining -= 4;
        word = 0;
        used = 0;
      }
    }
    bits_used += 32;
  }
  r[0] = stream;
  r[1] = dst;
}

// ---- Difference unfilters ----

template <class Mem>
void diff_unfilter8(Mem& mem, SwiRegs& r, bool halfwords) {
  uint32_t src = r[0] & ~3u;
  const uint32_t size = mem.read32(src) >> 8;
  src += 4;
  uint32_t dst = r[1];
  uint32_t sum = 0;
  if (!halfwords) {
    for (uint32_t i = 0; i < size; ++i) {
      // Each stored byte is a difference from the previous result, modulo 256: 10, 5, 0xFF unpack
      // to 10, 15, 14.
      sum = (sum + mem.read8(src++)) & 0xFF;
      mem.write8(dst++, sum);
    }
  } else {
    int64_t remaining = size;
    uint32_t low = 0;
    while (remaining > 0) {
      sum = (sum + mem.read8(src)) & 0xFF;
      // The data starts at an aligned address, so the source parity tells low byte from high. An
      // odd size is completed to a full halfword by reading one more byte.
      if (src & 1) {
        mem.write16(dst, low | (sum << 8));
        dst += 2;
        remaining -= 2;
      } else {
        low = sum;
      }
      ++src;
    }
  }
  r[0] = src;
  r[1] = dst;
}

template <class Mem>
void diff_unfilter16(Mem& mem, SwiRegs& r) {
  uint32_t src = r[0] & ~3u;
  const uint32_t size = mem.read32(src) >> 8;
  src += 4;
  uint32_t dst = r[1];
  uint32_t sum = 0;
  // The size is in bytes and is rounded up to halfwords: 5 bytes make 3 units.
  for (uint32_t i = 0; i < (size + 1) / 2; ++i, src += 2, dst += 2) {
    sum = (sum + mem.read16(src)) & 0xFFFF;
    mem.write16(dst, sum);
  }
  r[0] = src;
  r[1] = dst;
}

// ---- MIDI key to frequency ----

template <class Mem>
uint32_t midi_key_to_freq(Mem& mem, uint32_t wave, uint32_t key, uint32_t fine) {
  const auto f = static_cast<float>(mem.read32(wave + 4));
  // Key 180 with fine 0 returns the frequency word at wave + 4 unchanged, and each 12 keys lower
  // halve it. fine counts in 1/256 of a key.
  const float exponent = (180.0f - static_cast<float>(key) - static_cast<float>(fine) / 256.0f) / 12.0f;
  return float_to_u32(f / std::pow(2.0f, exponent));
}

// ---- The function table ----

inline bool handled_swi(uint32_t number) { return number >= 0x06 && number <= 0x1F && (number < 0x1A || number == 0x1F); }

// Performs SWI `number` on r and guest memory. False (nothing touched) for
// the numbers left to the BIOS; true with the cycle cost otherwise.
template <class Mem>
bool perform_swi(uint32_t number, SwiRegs& r, Mem& mem, uint32_t& cycles) {
  if (!handled_swi(number)) return false;
  switch (number) {
    case 0x06:
    case 0x07: {
      // The two division calls differ only in which register holds the numerator.
      const bool swapped = number == 0x07;
      const DivResult d = divide(swapped ? r[1] : r[0], swapped ? r[0] : r[1]);
      r[0] = d.quotient;
      r[1] = d.remainder;
      r[3] = d.abs_quotient;
      cycles = d.cycles;
      break;
    }
    case 0x08: {
      const SqrtResult s = square_root(r[0]);
      r[0] = s.root;
      cycles = s.cycles;
      break;
    }
    case 0x09: {
      const ArcTanResult a = arc_tan(static_cast<int32_t>(r[0]));
      r[0] = static_cast<uint32_t>(a.angle);
      r[1] = a.m;
      r[3] = a.t;
      cycles = a.cycles;
      break;
    }
    case 0x0A: {
      const ArcTan2Result a = arc_tan2(static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1]));
      r[0] = a.angle;
      r[1] = a.r1;
      r[3] = 0x170;
      cycles = a.cycles;
      break;
    }
    // The copy calls leave r0 to r3 as the guest passed them; unlike the decompressors they do not
    // return advanced addresses.
    case 0x0B:
      cycles = cpu_set(mem, r[0], r[1], r[2], false, false);
      break;
    case 0x0C:
      cycles = cpu_set(mem, r[0], r[1], r[2], true, true);
      break;
    case 0x0D:
      r[0] = 0xBAAE187Fu;
      r[1] = 1;
      r[3] = 0x4000;
      cycles = 45;
      break;
    case 0x0E:
      cycles = bg_affine_set(mem, r[0], r[1], r[2]);
      break;
    case 0x0F:
      cycles = obj_affine_set(mem, r[0], r[1], r[2], r[3]);
      break;
    case 0x10:
      bit_unpack(mem, r);
      // A flat cost of 45 whatever the amount of data; the same holds for the Huffman, run-length
      // and difference calls.
      cycles = 45;
      break;
    case 0x11:
    case 0x12:
      cycles = do_unLz77(mem, r, number == 0x11 ? 1 : 2);
      break;
    case 0x13:
      do_unHuffman(mem, r);
      cycles = 45;
      break;
    case 0x14:
    case 0x15:
      do_unRl(mem, r, number == 0x14 ? 1 : 2);
      cycles = 45;
      break;
    case 0x16:
    case 0x17:
      diff_unfilter8(mem, r, number == 0x17);
      cycles = 45;
      break;
    case 0x18:
      diff_unfilter16(mem, r);
      cycles = 45;
      break;
    case 0x19:
      // Sets the sound bias register in a single write. 0x200 is also the value the sound unit
      // starts with.
      mem.write16(0x04000088u, r[0] != 0 ? 0x200u : 0u);
      cycles = 45;
      break;
    case 0x1F:
      r[0] = midi_key_to_freq(mem, r[0], r[1], r[2]);
      cycles = 45;
      break;
  }
  return true;
}

}  // namespace gba::bios_hle_ops
