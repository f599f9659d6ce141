// The high-level BIOS functions on a plain guest memory: the function table,
// its cycle costs, and decompressor round trips against small encoders; then
// the handler as the runtime calls it, and the boot skip.
#include "gba/bios_hle_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "gba/bios_hle.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/bus_bridge.h"
#include "runtime/exceptions.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"

namespace {

using gba::bios_hle_ops::perform_swi;
using gba::bios_hle_ops::SwiRegs;

// Sparse guest memory; wider accesses are aligned to their width, as the
// console bus does. Counts accesses so tests can see how memory was reached.
struct TestMemory {
  // An address that was never written is absent here and reads as 0 through get(), so a test that
  // must tell "left alone" from "written as 0" first stores a marker such as 0xEE.
  std::unordered_map<uint32_t, uint8_t> bytes;
  // Keyed by the address after alignment, one count per access whatever its width: a 32-bit read
  // at 0x08001002 adds 1 at 0x08001000 and nothing at the other three bytes.
  std::map<uint32_t, int> reads_at;
  // These move only in write8, write16 and write32. The set-up helpers below store straight into
  // the map, so the counts show what the function under test did and not how the test prepared
  // memory.
  int byte_writes = 0, half_writes = 0, word_writes = 0;

  uint8_t get(uint32_t a) const {
    auto it = bytes.find(a);
    return it == bytes.end() ? 0 : it->second;
  }
  uint32_t read8(uint32_t a) {
    ++reads_at[a];
    return get(a);
  }
  uint32_t read16(uint32_t a) {
    a &= ~1u;
    ++reads_at[a];
    return get(a) | get(a + 1) << 8;
  }
  uint32_t read32(uint32_t a) {
    a &= ~3u;
    ++reads_at[a];
    // The top byte is widened before its shift because a uint8_t promotes to int, and a value of
    // 0x80 or more shifted by 24 does not fit a signed int. The lower three bytes fit as they are.
    return get(a) | get(a + 1) << 8 | get(a + 2) << 16 | uint32_t(get(a + 3)) << 24;
  }
  void write8(uint32_t a, uint32_t v) {
    ++byte_writes;
    bytes[a] = uint8_t(v);
  }
  void write16(uint32_t a, uint32_t v) {
    ++half_writes;
    a &= ~1u;
    bytes[a] = uint8_t(v);
    bytes[a + 1] = uint8_t(v >> 8);
  }
  void write32(uint32_t a, uint32_t v) {
    ++word_writes;
    a &= ~3u;
    for (int i = 0; i < 4; ++i) bytes[a + i] = uint8_t(v >> (8 * i));
  }

  // Stores without counting and without alignment, so a stream can start at an odd address and
  // expectations on writes() still begin from 0.
  void load(uint32_t a, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); ++i) bytes[a + uint32_t(i)] = data[i];
  }
  void put32(uint32_t a, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[a + i] = uint8_t(v >> (8 * i));
  }
  // Unlike write16 this does not clear bit 0 of the address; the bytes land exactly where the test
  // asks.
  void put16(uint32_t a, uint32_t v) {
    bytes[a] = uint8_t(v);
    bytes[a + 1] = uint8_t(v >> 8);
  }
  uint32_t get16(uint32_t a) const { return get(a) | get(a + 1) << 8; }
  uint32_t get32(uint32_t a) const { return get16(a) | get16(a + 2) << 16; }
  std::vector<uint8_t> dump(uint32_t a, size_t n) const {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = get(a + uint32_t(i));
    return out;
  }
  // Counts calls, not bytes: one word write adds 1, the same as one byte write.
  int writes() const { return byte_writes + half_writes + word_writes; }
};

struct Call {
  // The four registers as the function left them; run() fills them with the arguments first, so
  // one the function does not touch still holds its input.
  SwiRegs r;
  uint32_t cycles;
};

Call run(TestMemory& mem, uint32_t number, uint32_t r0, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0) {
  // The cost starts at 0, so the value returned is what this one call reported. A declined number
  // fails the expectation but does not end the test, and the caller then sees its own arguments
  // back.
  Call c{{r0, r1, r2, r3}, 0};
  EXPECT_TRUE(perform_swi(number, c.r, mem, c.cycles)) << "swi " << number;
  return c;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed, int alphabet) {
  // The engine's raw output is fixed by the C++ standard, and only % is applied to it, so a seed
  // gives the same bytes with every standard library. A distribution object would not promise
  // that.
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  // Runs and repeats, so the compressors have something to find.
  for (size_t i = 0; i < n;) {
    // Each run is 1 to 9 bytes long, and about one byte in four is replaced by a fresh draw. That
    // mixes repeats with literals, so both kinds of token turn up in the packed streams.
    size_t run = 1 + rng() % 9;
    uint8_t v = uint8_t(rng() % alphabet);
    for (size_t k = 0; k < run && i < n; ++k) out[i++] = (rng() % 4 == 0) ? uint8_t(rng() % alphabet) : v;
  }
  return out;
}

// Cartridge ROM and external work RAM in the console's memory map. TestMemory treats the two
// alike; what matters here is that source and destination lie far enough apart not to overlap.
constexpr uint32_t kSrc = 0x08001000, kDst = 0x02000000;

// ---- Declined numbers ----

TEST(BiosHle, DeclinesTheFunctionsLeftToTheBios) {
  // A declined number has to leave registers, cost and memory as they were, because the real BIOS
  // code then runs from that same state.
  for (uint32_t n : {0x00u, 0x01u, 0x02u, 0x03u, 0x04u, 0x05u, 0x1Au, 0x1Bu, 0x1Cu, 0x1Du, 0x1Eu, 0x20u, 0x2Au, 0xFFu}) {
    TestMemory mem;
    SwiRegs r = {1, 2, 3, 4};
    // A non-zero start value shows that the cost is not even reset to 0 when a call is declined.
    uint32_t cycles = 77;
    EXPECT_FALSE(perform_swi(n, r, mem, cycles)) << n;
    EXPECT_EQ(r[0], 1u);
    EXPECT_EQ(r[1], 2u);
    EXPECT_EQ(r[2], 3u);
    EXPECT_EQ(r[3], 4u);
    EXPECT_EQ(cycles, 77u);
    EXPECT_TRUE(mem.reads_at.empty());
    EXPECT_EQ(mem.writes(), 0);
  }
}

// ---- Division ----

struct DivCase {
  // Inputs are signed, while the expected results are the raw 32-bit register patterns, so a
  // quotient of -3 is written as uint32_t(-3).
  int32_t n, d;
  uint32_t q, r, abs_q, cycles;
};

TEST(BiosHle, DivisionTable) {
  // Every cost here equals 13 * max(1, clz(d) - clz(n)) + 11, with leading zeros counted on the
  // unsigned patterns and clz(0) = 32. For 100/3 that is 30 - 25 = 5, so 76; for -7/2 it is 30 - 0
  // = 30, so 401. Division by zero gives a quotient of 1 or -1 with the numerator as remainder,
  // and INT32_MIN / -1, which overflows a signed host division, wraps to 0x80000000.
  const DivCase cases[] = {
      {7, 0, 1, 7, 1, 13 * 3 + 11},
      {-7, 0, 0xFFFFFFFFu, uint32_t(-7), 1, 13 * 32 + 11},
      {INT32_MIN, -1, 0x80000000u, 0, 0x80000000u, 24},
      {-7, 2, uint32_t(-3), uint32_t(-1), 3, 13 * 30 + 11},
      {7, -2, uint32_t(-3), 1, 3, 24},
      {100, 3, 33, 1, 33, 13 * 5 + 11},
      {1, 1, 1, 0, 1, 24},
      {0, 5, 0, 0, 0, 24},
      {0x7FFFFFFF, 1, 0x7FFFFFFF, 0, 0x7FFFFFFF, 13 * 30 + 11},
  };
  for (const DivCase& c : cases) {
    TestMemory mem;
    // 0xAA in r2 is a marker: the function returns values in r0, r1 and r3 and must leave r2
    // alone.
    Call a = run(mem, 0x06, uint32_t(c.n), uint32_t(c.d), 0xAA, 0);
    EXPECT_EQ(a.r[0], c.q) << c.n << "/" << c.d;
    EXPECT_EQ(a.r[1], c.r) << c.n << "/" << c.d;
    EXPECT_EQ(a.r[2], 0xAAu);
    EXPECT_EQ(a.r[3], c.abs_q) << c.n << "/" << c.d;
    EXPECT_EQ(a.cycles, c.cycles) << c.n << "/" << c.d;
    // The swapped form takes the denominator first.
    Call b = run(mem, 0x07, uint32_t(c.d), uint32_t(c.n));
    EXPECT_EQ(b.r[0], c.q);
    EXPECT_EQ(b.r[1], c.r);
    EXPECT_EQ(b.r[3], c.abs_q);
    EXPECT_EQ(b.cycles, c.cycles);
  }
}

// ---- Square root ----

TEST(BiosHle, SquareRootExamplesAndCycles) {
  // The cost follows the input and does not simply grow with it: 2 costs more than 4, and 0 more
  // than 1. A change to the root loop that keeps the roots right can still break these numbers.
  const struct {
    uint32_t n, root, cycles;
  } cases[] = {{0, 0, 53}, {1, 1, 34}, {2, 1, 67}, {4, 2, 48}, {0xFFFFFFFFu, 65535, 552}};
  for (const auto& c : cases) {
    TestMemory mem;
    // The markers in r1 and r3 must come back unchanged, since only r0 carries the result.
    Call a = run(mem, 0x08, c.n, 0x11, 0x22, 0x33);
    EXPECT_EQ(a.r[0], c.root) << c.n;
    EXPECT_EQ(a.cycles, c.cycles) << c.n;
    EXPECT_EQ(a.r[1], 0x11u);
    EXPECT_EQ(a.r[3], 0x33u);
  }
}

TEST(BiosHle, SquareRootIsTheFloorRootEverywhere) {
  std::mt19937 rng(5);
  // 0xFFFE0001 is 65535 squared, the largest square that fits in 32 bits, and 0xFFFE0000 just
  // below it must already give 65534.
  std::vector<uint32_t> values = {3, 8, 9, 15, 16, 17, 0xFFFE0001u, 0xFFFE0000u, 0x80000000u, 0x7FFFFFFFu};
  // Exact squares and their direct neighbours are where a floor root goes wrong by one. The
  // largest k reached is 65512, so k * k stays inside 32 bits; k = 1 also covers n = 0.
  for (uint32_t k = 1; k < 65536; k += 251) values.insert(values.end(), {k * k, k * k - 1, k * k + 1});
  for (int i = 0; i < 2000; ++i) values.push_back(rng());
  for (uint32_t n : values) {
    // Held in 64 bits because the upper check squares root + 1, and for a root of 65535 that is
    // 2^32, which would wrap to 0 in 32 bits.
    uint64_t root = gba::bios_hle_ops::square_root(n).root;
    ASSERT_LE(root * root, n) << n;
    ASSERT_GT((root + 1) * (root + 1), uint64_t(n)) << n;
  }
}

// ---- Arctangents ----

TEST(BiosHle, ArcTangentExamples) {
  TestMemory mem;
  // Besides the angle, r1 and r3 are checked: the values the calculation leaves in them count as
  // part of the result a game can see.
  Call zero = run(mem, 0x09, 0);
  EXPECT_EQ(zero.r[0], 0u);
  EXPECT_EQ(zero.r[1], 0u);
  EXPECT_EQ(zero.r[3], 0xA2F9u);
  EXPECT_EQ(zero.cycles, 45u);
  // The argument has 14 fraction bits, so 0x4000 is 1.0, and the angle counts 0x10000 to a full
  // turn, so 45 degrees is 0x2000.
  Call one = run(mem, 0x09, 0x4000);
  EXPECT_EQ(one.r[0], 0x2000u);
  EXPECT_EQ(one.cycles, 67u);
  Call minus_one = run(mem, 0x09, uint32_t(-0x4000));
  // A negative angle is sign-extended over the whole register, 0xFFFFE000, and not cut to 16 bits.
  EXPECT_EQ(minus_one.r[0], uint32_t(-0x2000));
}

TEST(BiosHle, TwoArgumentArcTangentQuadrantsAndAxes) {
  // Angles run from 0 up to 0xFFFF, anticlockwise from the positive x axis. Points on an axis, the
  // origin included, cost a flat 11; the diagonals cost 67, the same as a single arctangent of 1.0
  // in the test above.
  const struct {
    int32_t x, y;
    uint32_t angle, cycles;
  } cases[] = {
      {100, 100, 0x2000, 67}, {-100, 100, 0x6000, 67}, {-100, -100, 0xA000, 67}, {100, -100, 0xE000, 67},
      {0, 0, 0, 11},          {-5, 0, 0x8000, 11},     {5, 0, 0, 11},           {0, 5, 0x4000, 11},
      {0, -5, 0xC000, 11},
  };
  for (const auto& c : cases) {
    TestMemory mem;
    Call a = run(mem, 0x0A, uint32_t(c.x), uint32_t(c.y), 0x55, 0);
    EXPECT_EQ(a.r[0], c.angle) << c.x << "," << c.y;
    EXPECT_EQ(a.r[2], 0x55u);
    // r3 ends as 0x170 on every path, the axis cases included.
    EXPECT_EQ(a.r[3], 0x170u);
    EXPECT_EQ(a.cycles, c.cycles) << c.x << "," << c.y;
    // r1 is only predictable from the arguments when a point lies on an axis, where it still holds
    // y. On the other paths the calculation overwrites it.
    if (c.x == 0 || c.y == 0) EXPECT_EQ(a.r[1], uint32_t(c.y));
  }
}

TEST(BiosHle, TwoArgumentArcTangentFollowsTheCircle) {
  // Every octant branch, against the host's atan2 in 1/65536 turns.
  for (int k = 0; k < 256; ++k) {
    // The offset of 0.37 keeps each sample off the axes and off the 45-degree lines, so no sample
    // sits on the border between two branches. The smallest coordinate is then about 182, and the
    // zero test below is just a guard.
    const double phi = (k + 0.37) * 2 * M_PI / 256;
    const auto x = int32_t(std::lround(20000 * std::cos(phi)));
    const auto y = int32_t(std::lround(20000 * std::sin(phi)));
    if (x == 0 || y == 0) continue;
    const uint32_t got = gba::bios_hle_ops::arc_tan2(x, y).angle;
    // atan2 returns -pi to pi, so the lower half of the circle comes out negative and is moved up
    // by a full turn to match the 0 to 65535 range.
    double want = std::atan2(double(y), double(x)) / (2 * M_PI) * 65536.0;
    if (want < 0) want += 65536.0;
    double diff = std::fabs(double(got) - want);
    // Distance is taken the short way round: 2 against 65534 differs by 4, not 65532.
    diff = std::min(diff, 65536.0 - diff);
    // 24 units are about 0.13 degrees, room for the error of the fixed-point approximation and for
    // the rounding of x and y.
    EXPECT_LT(diff, 24.0) << "x=" << x << " y=" << y << " got=" << got;
  }
}

// ---- Copy and fill ----

TEST(BiosHle, CpuSetCopiesAndFillsInHalfwordsOrWords) {
  TestMemory mem;
  for (uint32_t i = 0; i < 16; ++i) mem.bytes[kSrc + i] = uint8_t(0x10 + i);

  Call h = run(mem, 0x0B, kSrc, kDst, 3);
  EXPECT_EQ(h.cycles, 16u);
  // The two zeros at the end show that the copy stops after 3 halfwords, 6 bytes.
  EXPECT_EQ(mem.dump(kDst, 8), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0, 0}));
  EXPECT_EQ(mem.half_writes, 3);

  // The control word holds the count in its low bits, with bit 26 choosing words over halfwords
  // and bit 24 choosing fill over copy. The cost is 2 per unit plus 10, whatever the width: 16 for
  // 3 halfwords, 14 for 2 words.
  Call w = run(mem, 0x0B, kSrc, kDst + 0x100, 2 | (1u << 26));
  EXPECT_EQ(w.cycles, 14u);
  EXPECT_EQ(mem.get32(kDst + 0x100), 0x13121110u);
  EXPECT_EQ(mem.get32(kDst + 0x104), 0x17161514u);
  EXPECT_EQ(mem.word_writes, 2);

  // A fill reads its source again for every unit.
  mem.reads_at.clear();
  run(mem, 0x0B, kSrc, kDst + 0x200, 5 | (1u << 24) | (1u << 26));
  EXPECT_EQ(mem.reads_at[kSrc], 5);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(mem.get32(kDst + 0x200 + 4 * i), 0x13121110u);
  // Five words end at offset 0x14, so this is the first word past the fill.
  EXPECT_EQ(mem.get32(kDst + 0x214), 0u);
}

TEST(BiosHle, CpuSetWithCountZeroWritesNothing) {
  TestMemory mem;
  for (uint32_t number : {0x0Bu, 0x0Cu}) {
    // Both flag bits are set on purpose: the count has to be masked out of the control word before
    // it is compared with 0. Only the fixed cost of 10 remains.
    Call c = run(mem, number, kSrc, kDst, 0 | (1u << 26) | (1u << 24));
    EXPECT_EQ(c.cycles, 10u);
    EXPECT_EQ(mem.writes(), 0);
  }
}

TEST(BiosHle, CpuFastSetRoundsTheCountUpToBlocksOfEight) {
  const struct {
    uint32_t count, words;
  } cases[] = {{1, 8}, {3, 8}, {8, 8}, {9, 16}, {17, 24}};
  for (const auto& c : cases) {
    TestMemory mem;
    // 32 numbered words are more than the largest case moves (24), so a copy that runs too far
    // would store a non-zero word and be seen.
    for (uint32_t i = 0; i < 32; ++i) mem.put32(kSrc + 4 * i, 0xA0000000u + i);
    Call copy = run(mem, 0x0C, kSrc, kDst, c.count);
    // The charge is for the words really moved, not for those asked for: a count of 3 becomes 8
    // and costs 26.
    EXPECT_EQ(copy.cycles, 2 * c.words + 10) << c.count;
    // Checked before the fill below, which adds its own writes to the same counter.
    EXPECT_EQ(mem.word_writes, int(c.words)) << c.count;
    for (uint32_t i = 0; i < c.words; ++i) EXPECT_EQ(mem.get32(kDst + 4 * i), 0xA0000000u + i);
    EXPECT_EQ(mem.get32(kDst + 4 * c.words), 0u);

    // The fill starts at the third source word, 0xA0000002, so a version that reads from a wrong
    // base address or steps through the source gives a different value.
    Call fill = run(mem, 0x0C, kSrc + 8, kDst + 0x400, c.count | (1u << 24));
    EXPECT_EQ(fill.cycles, 2 * c.words + 10);
    for (uint32_t i = 0; i < c.words; ++i) EXPECT_EQ(mem.get32(kDst + 0x400 + 4 * i), 0xA0000002u);
    EXPECT_EQ(mem.get32(kDst + 0x400 + 4 * c.words), 0u);
  }
}

TEST(BiosHle, Checksum) {
  TestMemory mem;
  Call c = run(mem, 0x0D, 5, 6, 7, 8);
  // The well-known checksum of the console's BIOS. It is returned whatever the arguments are; r0,
  // r1 and r3 are replaced and r2 survives.
  EXPECT_EQ(c.r[0], 0xBAAE187Fu);
  EXPECT_EQ(c.r[1], 1u);
  EXPECT_EQ(c.r[2], 7u);
  EXPECT_EQ(c.r[3], 0x4000u);
  EXPECT_EQ(c.cycles, 45u);
}

// ---- Affine set-up ----

TEST(BiosHle, ObjectAffineSetRotatesAndScalesWithStride) {
  TestMemory mem;
  // Identity, then 90 degrees at double size.
  mem.put16(kSrc + 0, 0x100);
  // An input record is 8 bytes: two scale factors with 8 fraction bits (0x100 is 1.0), an angle
  // with 0x10000 to a turn, and two bytes of padding, so the second record starts at offset 8.
  mem.put16(kSrc + 2, 0x100);
  mem.put16(kSrc + 4, 0);
  mem.put16(kSrc + 8, 0x200);
  mem.put16(kSrc + 10, 0x200);
  mem.put16(kSrc + 12, 0x4000);
  // The stride of 8 lies between single matrix entries, not between records. The first matrix goes
  // to offsets 0, 8, 16 and 24, and the second starts at 32.
  Call c = run(mem, 0x0F, kSrc, kDst, 2, 8);
  EXPECT_EQ(c.cycles, 90u);
  EXPECT_EQ(mem.get16(kDst + 0), 0x100u);
  EXPECT_EQ(mem.get16(kDst + 8), 0u);
  EXPECT_EQ(mem.get16(kDst + 16), 0u);
  EXPECT_EQ(mem.get16(kDst + 24), 0x100u);
  EXPECT_LE(mem.get16(kDst + 32), 1u);  // cos(pi/2) in floats is not exactly 0
  // -2.0 with 8 fraction bits: the second entry is minus sine times scale, and the third, 0x200,
  // is the same product with a positive sign.
  EXPECT_EQ(mem.get16(kDst + 40), 0xFE00u);
  EXPECT_EQ(mem.get16(kDst + 48), 0x200u);
  EXPECT_LE(mem.get16(kDst + 56), 1u);
}

TEST(BiosHle, BackgroundAffineSetComputesTheStartPoint) {
  TestMemory mem;
  mem.put32(kSrc + 0, 0x1000);  // texture centre 16.0, 32.0
  mem.put32(kSrc + 4, 0x2000);
  mem.put16(kSrc + 8, 8);  // screen centre 8, 4
  mem.put16(kSrc + 10, 4);
  mem.put16(kSrc + 12, 0x100);
  mem.put16(kSrc + 14, 0x100);
  mem.put16(kSrc + 16, 0);
  Call c = run(mem, 0x0E, kSrc, kDst, 1);
  EXPECT_EQ(c.cycles, 70u);
  EXPECT_EQ(mem.get16(kDst + 0), 0x100u);
  EXPECT_EQ(mem.get16(kDst + 2), 0u);
  EXPECT_EQ(mem.get16(kDst + 4), 0u);
  EXPECT_EQ(mem.get16(kDst + 6), 0x100u);
  // Start point = texture centre minus the matrix applied to the screen centre. With the identity
  // matrix x is 16 - 8 = 8, stored with 8 fraction bits as 0x800.
  EXPECT_EQ(mem.get32(kDst + 8), uint32_t((16 - 8) * 256));
  EXPECT_EQ(mem.get32(kDst + 12), uint32_t((32 - 4) * 256));
}

TEST(BiosHle, AffineSetWithNoRecordsWritesNothing) {
  // The count is taken as signed, so 0xFFFFFFFF and 0x80000000 are negative and mean no records.
  // Read as unsigned they would start a loop of billions of writes.
  for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    TestMemory mem;
    EXPECT_EQ(run(mem, 0x0E, kSrc, kDst, count).cycles, 10u);
    EXPECT_EQ(run(mem, 0x0F, kSrc, kDst, count, 2).cycles, 10u);
    EXPECT_EQ(mem.writes(), 0);
  }
}

// ---- Bit unpacking ----

void put_unpack_info(TestMemory& mem, uint32_t at, uint32_t length, uint32_t src_w, uint32_t dst_w, uint32_t offset) {
  // The 8-byte parameter block: source length in bytes, the two field widths in bits, then a word
  // whose low 31 bits are the offset and whose bit 31 asks for the offset on zero fields too.
  mem.put16(at, length);
  mem.bytes[at + 2] = uint8_t(src_w);
  mem.bytes[at + 3] = uint8_t(dst_w);
  mem.put32(at + 4, offset);
}

TEST(BiosHle, BitUnpackWidensFieldsAndAddsTheOffset) {
  constexpr uint32_t kInfo = 0x03000000;
  TestMemory mem;
  mem.bytes[kSrc] = 0xA5;  // fields from bit 0: 1 0 1 0 0 1 0 1
  mem.bytes[kSrc + 1] = 0xFF;
  put_unpack_info(mem, kInfo, 2, 1, 4, 1);
  Call c = run(mem, 0x10, kSrc, kDst, kInfo);
  EXPECT_EQ(c.cycles, 45u);
  // The first field lands in the lowest nibble. The fields 1 0 1 0 0 1 0 1 become 2 0 2 0 0 2 0 2,
  // which reads 0x20200202 from the top; zero fields stay 0 because bit 31 of the offset is clear.
  EXPECT_EQ(mem.get32(kDst), 0x20200202u);
  EXPECT_EQ(mem.get32(kDst + 4), 0x22222222u);
  EXPECT_EQ(c.r[0], kSrc + 2);
  // Two bytes widened from 1 to 4 bits per field give 8 bytes of output.
  EXPECT_EQ(c.r[1], kDst + 8);

  // With the zero-data flag zero fields get the offset too.
  put_unpack_info(mem, kInfo, 1, 1, 4, 0x80000001u);
  run(mem, 0x10, kSrc, kDst, kInfo);
  EXPECT_EQ(mem.get32(kDst), 0x21211212u);

  // 4 bits to 8 bits: one byte gives half a word, which is not written.
  TestMemory part;
  part.bytes[kSrc] = 0xE4;
  put_unpack_info(part, kInfo, 1, 4, 8, 0);
  Call p = run(part, 0x10, kSrc, kDst, kInfo);
  EXPECT_EQ(part.word_writes, 0);
  // The source pointer moves past the byte although its fields were never stored, while the
  // destination pointer advances only by whole words.
  EXPECT_EQ(p.r[0], kSrc + 1);
  EXPECT_EQ(p.r[1], kDst);

  // 8 bits to 32 bits.
  TestMemory wide;
  wide.load(kSrc, {1, 0, 3});
  put_unpack_info(wide, kInfo, 3, 8, 32, 0x100);
  run(wide, 0x10, kSrc, kDst, kInfo);
  EXPECT_EQ(wide.get32(kDst), 0x101u);
  // A zero field still uses up its word but does not get the offset, as the flag is not set.
  EXPECT_EQ(wide.get32(kDst + 4), 0u);
  EXPECT_EQ(wide.get32(kDst + 8), 0x103u);
}

TEST(BiosHle, BitUnpackRefusesBadWidthsAndIgnoresLengthZero) {
  constexpr uint32_t kInfo = 0x03000000;
  // Each of the first five rows has one width outside the accepted set, and the last has valid
  // widths with nothing to do. All six still cost the fixed 45, leave both pointers in place and
  // write nothing.
  const struct {
    uint32_t length, src_w, dst_w;
  } cases[] = {{4, 3, 8}, {4, 1, 0}, {4, 1, 64}, {4, 16, 32}, {4, 0, 8}, {0, 1, 4}};
  for (const auto& c : cases) {
    TestMemory mem;
    mem.bytes[kSrc] = 0xFF;
    put_unpack_info(mem, kInfo, c.length, c.src_w, c.dst_w, 0);
    Call r = run(mem, 0x10, kSrc, kDst, kInfo, 9);
    EXPECT_EQ(r.cycles, 45u);
    EXPECT_EQ(r.r[0], kSrc);
    EXPECT_EQ(r.r[1], kDst);
    EXPECT_EQ(r.r[3], 9u);
    EXPECT_EQ(mem.writes(), 0) << c.src_w << "->" << c.dst_w;
  }
}

// ---- Encoders for the round trips ----

std::vector<uint8_t> header(uint8_t kind, size_t size) {
  // One kind byte, then the unpacked size as 24 bits, low byte first. A size of 16 MiB or more
  // would lose its upper bits.
  return {kind, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16)};
}

std::vector<uint8_t> lz77_encode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out = header(0x10, in.size());
  size_t i = 0;
  while (i < in.size()) {
    // The flag byte comes before its eight tokens but is only known after them, so a 0 is reserved
    // and patched later. It is kept as an index because push_back may move the buffer and leave a
    // pointer or reference dangling.
    size_t flag_at = out.size();
    out.push_back(0);
    for (int bit = 7; bit >= 0 && i < in.size(); --bit) {
      size_t best_len = 0, best_dist = 0;
      // The distance field has 12 bits and stores distance - 1, so 4096 is the farthest reach. A
      // distance of 1 is allowed for the halfword function as well, so its round trip relies on
      // that working.
      for (size_t dist = 1; dist <= std::min<size_t>(i, 4096); ++dist) {
        size_t len = 0;
        while (len < 18 && i + len < in.size() && in[i + len - dist] == in[i + len]) ++len;
        // The strict comparison keeps the nearest of several equally long matches. A match may run
        // on into bytes it produces itself, which is how a long run becomes one literal and a
        // block at distance 1.
        if (len > best_len) best_len = len, best_dist = dist;
      }
      // A block token takes 2 bytes, and its length nibble stores length - 3, so 3 to 18 can be
      // expressed and a shorter match has to go out as literals.
      if (best_len >= 3) {
        out[flag_at] |= uint8_t(1 << bit);
        size_t d = best_dist - 1;
        // Length 5 at distance 2 gives the bytes 0x20 0x01: length - 3 in the upper nibble, then
        // the 12 bits of distance - 1, high part first.
        out.push_back(uint8_t(((best_len - 3) << 4) | (d >> 8)));
        out.push_back(uint8_t(d));
        i += best_len;
      } else {
        out.push_back(in[i++]);
      }
    }
  }
  return out;
}

std::vector<uint8_t> rl_encode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out = header(0x30, in.size());
  size_t i = 0;
  while (i < in.size()) {
    size_t run = 1;
    while (i + run < in.size() && run < 130 && in[i + run] == in[i]) ++run;
    if (run >= 3) {
      // Bit 7 marks a run and the low seven bits hold length - 3, so the cap of 130 above is 127 +
      // 3.
      out.push_back(uint8_t(0x80 | (run - 3)));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    size_t start = i, n = 0;
    while (i < in.size() && n < 128) {
      // Literals stop where three equal bytes begin, leaving those to the next outer pass. This
      // cannot trigger on the first byte, since a run of 3 there was handled above; n is therefore
      // at least 1 and n - 1 below does not wrap.
      if (i + 2 < in.size() && in[i] == in[i + 1] && in[i] == in[i + 2]) break;
      ++i, ++n;
    }
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), in.begin() + long(start), in.begin() + long(i));
  }
  return out;
}

// A Huffman tree in the BIOS's node table; leaves are symbols of `width` bits.
std::vector<uint8_t> huffman_encode(const std::vector<uint8_t>& in, uint32_t width) {
  // The width must divide 8, and the input must not be empty: with no symbols there would be no
  // root to pick further down.
  std::vector<uint32_t> symbols;  // in output order: low field of each byte first
  for (uint8_t b : in)
    for (uint32_t s = 0; s < 8; s += width) symbols.push_back((b >> s) & ((1u << width) - 1));
  struct Node {
    uint64_t weight;
    int left = -1, right = -1;
    uint32_t symbol = 0;
  };
  std::vector<Node> nodes;
  std::map<uint32_t, uint64_t> freq;
  for (uint32_t s : symbols) ++freq[s];
  // The partner symbol has weight 0 and gets a code that is never emitted. Without it the root
  // would be a leaf, which the table cannot express because its first node has to point at a pair.
  if (freq.size() == 1) freq[freq.begin()->first ^ 1] = 0;  // a tree needs two leaves
  std::vector<int> live;
  for (auto [s, f] : freq) {
    nodes.push_back({f, -1, -1, s});
    live.push_back(int(nodes.size()) - 1);
  }
  while (live.size() > 1) {
    // Heaviest first, so the two lightest nodes can be popped from the back. Ties may fall
    // differently between libraries, but whichever tree results, the codes and the table are both
    // built from it.
    std::sort(live.begin(), live.end(), [&](int a, int b) { return nodes[a].weight > nodes[b].weight; });
    int a = live.back();
    live.pop_back();
    int b = live.back();
    live.pop_back();
    nodes.push_back({nodes[a].weight + nodes[b].weight, a, b, 0});
    live.push_back(int(nodes.size()) - 1);
  }
  const int root = live[0];
  std::map<uint32_t, std::vector<int>> codes;
  std::vector<std::pair<int, std::vector<int>>> stack = {{root, {}}};
  while (!stack.empty()) {
    auto [n, code] = stack.back();
    stack.pop_back();
    // A negative left child marks a leaf; inner nodes always get both children together.
    if (nodes[n].left < 0) {
      codes[nodes[n].symbol] = code;
      continue;
    }
    auto c0 = code, c1 = code;
    c0.push_back(0);
    c1.push_back(1);
    stack.push_back({nodes[n].left, c0});
    stack.push_back({nodes[n].right, c1});
  }
  // Table index 0 holds the size byte, the root sits at 1, child pairs follow
  // in breadth-first order.
  std::vector<uint8_t> table(2, 0);
  std::vector<std::pair<int, size_t>> queue = {{root, 1}};
  for (size_t q = 0; q < queue.size(); ++q) {
    // A copy, not a reference, because the push_back further down may move the queue's storage.
    auto [n, at] = queue[q];
    size_t pair = table.size();
    table.resize(pair + 2);
    // The decoder finds the child pair at (at & ~1) + offset * 2 + 2, and this is the inverse. The
    // root at 1 with its pair at 2 gives 0; a node at 3 with its pair at 6 gives 1.
    const size_t offset = (pair - (at & ~size_t(1)) - 2) / 2;
    // The offset has only six bits. A larger one would spill into the two leaf flags above it and
    // corrupt the tree without any other sign.
    EXPECT_LT(offset, 64u);
    uint8_t node_byte = uint8_t(offset);
    const int kids[2] = {nodes[n].left, nodes[n].right};
    for (int k = 0; k < 2; ++k) {
      if (nodes[kids[k]].left < 0) {
        // Bit 7 says child 0 is a leaf and bit 6 says the same of child 1; the table byte of such
        // a child is the symbol itself.
        node_byte |= uint8_t(k == 0 ? 0x80 : 0x40);
        table[pair + k] = uint8_t(nodes[kids[k]].symbol);
      } else {
        queue.push_back({kids[k], pair + k});
      }
    }
    table[at] = node_byte;
  }
  while (table.size() % 4) table.push_back(0);
  // The size byte stores table bytes / 2 - 1, so a 4-byte table gives 1. The padding before this
  // keeps the bit stream that follows on a word boundary.
  table[0] = uint8_t(table.size() / 2 - 1);
  std::vector<uint8_t> out = header(uint8_t(0x20 | width), in.size());
  out.insert(out.end(), table.begin(), table.end());
  uint32_t word = 0;
  int bits = 0;
  auto flush = [&] {
    // Codes fill a word from bit 31 down, but the word is stored low byte first, so the first code
    // bit of the stream ends up in the fourth byte.
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(word >> (8 * k)));
    word = 0;
    bits = 0;
  };
  for (uint32_t s : symbols) {
    for (int b : codes[s]) {
      word |= uint32_t(b) << (31 - bits);
      if (++bits == 32) flush();
    }
  }
  // Unused low bits of the last word stay 0; the decoder stops at the declared size and does not
  // take them for codes.
  if (bits) flush();
  return out;
}

std::vector<uint8_t> diff8_encode(const std::vector<uint8_t>& in, uint8_t kind) {
  std::vector<uint8_t> out = header(kind, in.size());
  uint8_t prev = 0;
  for (uint8_t b : in) {
    // Differences wrap modulo 256: 5 after 250 is stored as 0x0B, and adding that to 250 gives 5
    // again.
    out.push_back(uint8_t(b - prev));
    prev = b;
  }
  return out;
}

std::vector<uint8_t> diff16_encode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out = header(0x82, in.size());
  uint16_t prev = 0;
  // Works on whole little-endian halfwords. The header would still count an odd last byte that is
  // not encoded, so callers need an even size.
  for (size_t i = 0; i + 1 < in.size(); i += 2) {
    uint16_t v = uint16_t(in[i] | in[i + 1] << 8);
    uint16_t d = uint16_t(v - prev);
    out.push_back(uint8_t(d));
    out.push_back(uint8_t(d >> 8));
    prev = v;
  }
  return out;
}

// ---- Round trips ----

struct RoundTrip {
  const char* name;
  uint32_t swi;
  size_t size;
  int alphabet;
};

class DecompressorRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(DecompressorRoundTrip, RestoresTheOriginal) {
  const RoundTrip& p = GetParam();
  // The seed comes from the size and the function number, so every row has its own data and a
  // failure repeats exactly.
  const std::vector<uint8_t> data = random_bytes(p.size, uint32_t(p.size * 31 + p.swi), p.alphabet);
  std::vector<uint8_t> packed;
  switch (p.swi) {
    case 0x11:
    case 0x12:
      packed = lz77_encode(data);
      break;
    case 0x13:
      // Up to 16 byte values fit one nibble, so the 4-bit coder sees the value in one symbol and a
      // 0 in the other; larger alphabets need 8-bit symbols.
      packed = huffman_encode(data, p.alphabet <= 16 ? 4 : 8);
      break;
    case 0x14:
    case 0x15:
      packed = rl_encode(data);
      break;
    case 0x16:
      packed = diff8_encode(data, 0x81);
      break;
    case 0x17:
      packed = diff8_encode(data, 0x81);
      break;
    case 0x18:
      packed = diff16_encode(data);
      break;
  }
  TestMemory mem;
  mem.load(kSrc, packed);
  Call c = run(mem, p.swi, kSrc, kDst);
  EXPECT_EQ(mem.dump(kDst, data.size()), data);
  // Checks that the decoder stops exactly at the end of the stream, which correct output alone
  // would not show.
  EXPECT_EQ(c.r[0], kSrc + packed.size()) << "source end";
  const bool halfwords = p.swi == 0x12 || p.swi == 0x15 || p.swi == 0x17 || p.swi == 0x18;
  if (halfwords) EXPECT_EQ(mem.byte_writes, 0) << "halfword variants never write bytes";
  if (p.swi == 0x11 || p.swi == 0x12) EXPECT_EQ(c.r[3], 0u);
}

// The halfword rows use even sizes because an odd last byte is never written by that kind of
// function, as the edge case tests below show, and the comparison with the original would then
// fail.
INSTANTIATE_TEST_SUITE_P(
    BiosHle, DecompressorRoundTrip,
    ::testing::Values(RoundTrip{"lz77_bytes", 0x11, 1000, 5}, RoundTrip{"lz77_halfwords", 0x12, 998, 7},
                      RoundTrip{"huffman_4bit", 0x13, 512, 16}, RoundTrip{"huffman_8bit", 0x13, 600, 20},
                      RoundTrip{"rl_bytes", 0x14, 1000, 3}, RoundTrip{"rl_halfwords", 0x15, 1000, 3},
                      RoundTrip{"diff8_bytes", 0x16, 333, 256}, RoundTrip{"diff8_halfwords", 0x17, 334, 256},
                      RoundTrip{"diff16", 0x18, 500, 256}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Decompressor edge cases ----

TEST(BiosHle, Lz77DistanceZeroRepeatsThePreviousByteInBothModes) {
  for (uint32_t swi : {0x11u, 0x12u}) {
    TestMemory mem;
    // 1 literal 'A', then a block of 5 at distance 0.
    mem.load(kSrc, {0x10, 6, 0, 0, 0x40, 'A', 0x20, 0x00});
    // Flag byte 0x40 makes the first token a literal and the second a block; 0x20 0x00 is length 2
    // + 3 at a stored distance of 0, one byte back. 1 + 5 gives the 6 bytes declared.
    Call c = run(mem, swi, kSrc, kDst);
    EXPECT_EQ(mem.dump(kDst, 6), std::vector<uint8_t>(6, 'A')) << swi;
    EXPECT_EQ(c.r[0], kSrc + 8);
    EXPECT_EQ(c.r[1], kDst + 6);
  }
}

TEST(BiosHle, Lz77CopiesAWholeBlockPastTheDeclaredSize) {
  TestMemory mem;
  // Declared 4 bytes: "AB" then a block of 6 at distance 1 ("ABABAB").
  mem.load(kSrc, {0x10, 4, 0, 0, 0x20, 'A', 'B', 0x30, 0x01});
  Call c = run(mem, 0x11, kSrc, kDst);
  EXPECT_EQ(mem.dump(kDst, 9), (std::vector<uint8_t>{'A', 'B', 'A', 'B', 'A', 'B', 'A', 'B', 0}));
  // The size is compared between tokens and not inside one, so the pointer ends 8 bytes on
  // although 4 were declared.
  EXPECT_EQ(c.r[1], kDst + 8);
  EXPECT_EQ(c.cycles, 20u + 14 + 32 + 32 + 10 * 3 + 62);
}

TEST(BiosHle, HalfwordLz77OfOddSizeLeavesTheLastByteUnwritten) {
  TestMemory mem;
  mem.load(kSrc, {0x10, 3, 0, 0, 0x00, 'x', 'y', 'z'});
  // The marker makes the missing write visible, since an untouched byte would otherwise read as 0.
  mem.bytes[kDst + 2] = 0xEE;
  Call c = run(mem, 0x12, kSrc, kDst);
  EXPECT_EQ(mem.dump(kDst, 3), (std::vector<uint8_t>{'x', 'y', 0xEE}));
  // The pointer counts all three bytes even though the last had no partner to complete a halfword.
  EXPECT_EQ(c.r[1], kDst + 3);
  EXPECT_EQ(mem.half_writes, 1);
  // 20 fixed, 14 for the flag byte and 32 for each literal; the byte that was never stored is
  // charged too.
  EXPECT_EQ(c.cycles, 20u + 14 + 3 * 32);
}

TEST(BiosHle, RunLengthPadsToAWordBoundary) {
  for (uint32_t swi : {0x14u, 0x15u}) {
    TestMemory mem;
    for (uint32_t i = 0; i < 8; ++i) mem.bytes[kDst + i] = 0xEE;
    // 5 bytes: a run of 3 'r', then literals 's' 't'.
    mem.load(kSrc, {0x30, 5, 0, 0, 0x80, 'r', 0x01, 's', 't'});
    Call c = run(mem, swi, kSrc, kDst);
    EXPECT_EQ(mem.dump(kDst, 4), (std::vector<uint8_t>{'r', 'r', 'r', 's'})) << swi;
    // 0x80 is a run of 0 + 3 and 0x01 announces 1 + 1 literals, so the stream is 4 + 2 + 3 = 9
    // bytes long. Padding affects the destination only.
    EXPECT_EQ(c.r[0], kSrc + 9);
    if (swi == 0x14) {
      EXPECT_EQ(mem.dump(kDst + 4, 4), (std::vector<uint8_t>{'t', 0, 0, 0}));
      EXPECT_EQ(c.r[1], kDst + 8);
    } else {
      // The odd last byte stays pending; one zero halfword covers the padding.
      EXPECT_EQ(mem.dump(kDst + 4, 4), (std::vector<uint8_t>{0xEE, 0xEE, 0, 0}));
      EXPECT_EQ(c.r[1], kDst + 8);
      EXPECT_EQ(mem.byte_writes, 0);
    }
  }
}

TEST(BiosHle, HuffmanRefusesWidthsThatDoNotDivideAWord) {
  // Width 1 is refused as well, so the accepted widths are narrower than the divisors of 32.
  for (uint32_t width : {1u, 3u, 5u, 7u, 9u, 15u}) {
    TestMemory mem;
    mem.load(kSrc, {uint8_t(0x20 | width), 8, 0, 0, 1, 0xC0, 'a', 'b', 0xFF, 0xFF, 0xFF, 0xFF});
    Call c = run(mem, 0x13, kSrc, kDst);
    // The refusal comes before any pointer moves: r0 stays at the header and is not past the
    // table.
    EXPECT_EQ(c.r[0], kSrc);
    EXPECT_EQ(c.r[1], kDst);
    EXPECT_EQ(mem.writes(), 0) << width;
  }
}

TEST(BiosHle, HuffmanWithATreeThatNeverReachesALeafStops) {
  // The root's children are both inner nodes pointing at each other's pair,
  // all the way down: no bit sequence ends on a leaf.
  TestMemory mem;
  // A size byte of 1 means a table of (1 + 1) * 2 = 4 bytes, so the bit stream starts at kSrc + 8.
  // Nothing is loaded there, and it reads as zeros.
  std::vector<uint8_t> packed = {0x28, 8, 0, 0, 1, 0x00, 0x00, 0x00};
  mem.load(kSrc, packed);
  Call c = run(mem, 0x13, kSrc, kDst);
  EXPECT_EQ(mem.writes(), 0);
  // 8 bytes of output times a depth bound of 3 nodes: 192 bits, 6 words.
  EXPECT_EQ(c.r[0], kSrc + 8 + 6 * 4);
  EXPECT_EQ(c.r[1], kDst);
}

TEST(BiosHle, HuffmanOfSizeZeroReadsNoInput) {
  TestMemory mem;
  mem.load(kSrc, {0x28, 0, 0, 0, 1, 0xC0, 'a', 'b'});
  Call c = run(mem, 0x13, kSrc + 2, kDst);  // the source is aligned down
  // Even with nothing to unpack the source ends after the 4-byte header and the 4-byte table,
  // where the bit stream would begin.
  EXPECT_EQ(c.r[0], kSrc + 8);
  EXPECT_EQ(mem.writes(), 0);
}

// ---- Sound bias and MIDI ----

TEST(BiosHle, SoundBiasReplacesTheRegister) {
  TestMemory mem;
  // Every low bit and the two top bits are set, so the expectations show that the whole register
  // is replaced, not just the bias field. A non-zero argument gives 0x200 and zero gives 0.
  mem.put16(0x04000088, 0xC3FF);
  run(mem, 0x19, 1);
  EXPECT_EQ(mem.get16(0x04000088), 0x200u);
  run(mem, 0x19, 0);
  EXPECT_EQ(mem.get16(0x04000088), 0u);
}

TEST(BiosHle, MidiKeyToFrequency) {
  TestMemory mem;
  // The function takes the address of a wave record and reads its base frequency from offset 4.
  // Key 180 returns it unchanged, and 12 keys down or up halve or double it.
  mem.put32(0x03000104, 44100u * 1024u);
  EXPECT_EQ(run(mem, 0x1F, 0x03000100, 180, 0).r[0], 44100u * 1024u);
  EXPECT_EQ(run(mem, 0x1F, 0x03000100, 168, 0).r[0], 44100u * 512u);
  EXPECT_EQ(run(mem, 0x1F, 0x03000100, 192, 0).r[0], 44100u * 2048u);
  // The last argument is a fraction of 256 towards the next key, so key 179 with 128 lies half a
  // semitone below 180, a factor of 2^(0.5/12).
  const uint32_t half_step = run(mem, 0x1F, 0x03000100, 179, 128).r[0];
  EXPECT_NEAR(double(half_step), 44100.0 * 1024 / std::pow(2.0, 0.5 / 12), 64.0);
  // Far above the table the result saturates instead of overflowing.
  EXPECT_EQ(run(mem, 0x1F, 0x03000100, 0xFFFFFFFFu, 0).r[0], 0xFFFFFFFFu);
}

// ---- The installed handler ----

// The handler as the runtime calls it: registers in g_cpu, memory through
// the bridge to an active console bus, cycles charged to the scheduler.
class BiosHleHook : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bus, processor state and handler are process-wide globals, so each test sets them afresh;
    // the bus must be in place before a memory function is called.
    korvane::set_active_bus(&bus);
    korvane::set_active_ppu(&ppu);
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0x10;  // User mode: the handler must not need a privileged one
    gba::bios_hle_set_mode(gba::BiosHleMode::Hle);
  }
  void TearDown() override {
    // The handler is removed and the pointers are cleared while bus and ppu still exist; both are
    // destroyed with the fixture, and a later test would otherwise reach freed objects.
    gba::bios_hle_set_mode(gba::BiosHleMode::Lle);
    korvane::set_active_bus(nullptr);
    korvane::set_active_ppu(nullptr);
  }
  bool call(uint32_t number, uint32_t r0, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0) {
    g_cpu.R[0] = r0;
    g_cpu.R[1] = r1;
    g_cpu.R[2] = r2;
    g_cpu.R[3] = r3;
    // Goes through the global pointer, which is null outside Hle mode, so a test that switches the
    // mode must not use this helper afterwards.
    return g_bios_hle_hook(number);
  }

  gba::GbaBus bus;
  gba::GbaPpu ppu;
};

TEST_F(BiosHleHook, ModeInstallsAndRemovesTheHandler) {
  EXPECT_EQ(gba::bios_hle_mode(), gba::BiosHleMode::Hle);
  EXPECT_NE(g_bios_hle_hook, nullptr);
  gba::bios_hle_set_mode(gba::BiosHleMode::Lle);
  EXPECT_EQ(gba::bios_hle_mode(), gba::BiosHleMode::Lle);
  EXPECT_EQ(g_bios_hle_hook, nullptr);
  // A value outside the enumeration must leave no handler installed.
  gba::bios_hle_set_mode(static_cast<gba::BiosHleMode>(7));
  EXPECT_EQ(g_bios_hle_hook, nullptr);
  EXPECT_STREQ(gba::bios_hle_mode_name(gba::BiosHleMode::Lle), "LLE (translated BIOS)");
  EXPECT_STREQ(gba::bios_hle_mode_name(gba::BiosHleMode::Hle), "HLE (with LLE fallback)");
  EXPECT_STREQ(gba::bios_hle_mode_name(static_cast<gba::BiosHleMode>(2)), "unknown");
}

TEST_F(BiosHleHook, HandledCallWorksOnTheRegisterFileAndChargesItsCost) {
  g_cpu.R[0] = uint32_t(-7);
  g_cpu.R[1] = 2;
  g_cpu.R[2] = 0x22;
  g_cpu.R[4] = 0x44;
  // Bank 3 is the supervisor stack pointer. Handling the call directly must not go through an
  // exception entry, so this bank and the mode in cpsr have to stay as they are.
  g_cpu.r13_bank[3] = 0x5555;
  // The cycle counter runs on between tests, so costs are measured as differences from here.
  const uint64_t before = g_runtime_cycles;
  ASSERT_TRUE(g_bios_hle_hook(0x06));
  EXPECT_EQ(g_cpu.R[0], uint32_t(-3));
  EXPECT_EQ(g_cpu.R[1], uint32_t(-1));
  EXPECT_EQ(g_cpu.R[2], 0x22u);
  EXPECT_EQ(g_cpu.R[3], 3u);
  EXPECT_EQ(g_cpu.R[4], 0x44u);
  EXPECT_EQ(g_runtime_cycles - before, 13u * 30 + 11);
  EXPECT_EQ(g_cpu.cpsr, 0x10u);
  EXPECT_EQ(g_cpu.r13_bank[3], 0x5555u);

  g_cpu.R[0] = 0xFFFFFFFFu;
  ASSERT_TRUE(g_bios_hle_hook(0x08));
  EXPECT_EQ(g_cpu.R[0], 65535u);
  // Both calls are added up: 401 for the division and 552 for the root.
  EXPECT_EQ(g_runtime_cycles - before, 13u * 30 + 11 + 552);
}

TEST_F(BiosHleHook, DeclinedCallTouchesNothing) {
  for (uint32_t n : {0x00u, 0x04u, 0x05u, 0x1Au, 0x1Eu, 0x20u}) {
    g_cpu.R[0] = 9;
    const ArmCpuState before = g_cpu;
    const uint64_t cycles = g_runtime_cycles;
    EXPECT_FALSE(g_bios_hle_hook(n)) << n;
    // Compares the whole structure, so banked and status registers are covered without being
    // listed.
    EXPECT_EQ(std::memcmp(&before, &g_cpu, sizeof g_cpu), 0);
    EXPECT_EQ(g_runtime_cycles, cycles);
  }
}

TEST_F(BiosHleHook, MemoryFunctionsReachTheActiveBus) {
  // Halfword LZ77 straight into VRAM, which takes no byte writes.
  const std::vector<uint8_t> data = random_bytes(256, 3, 6);
  const std::vector<uint8_t> packed = lz77_encode(data);
  // Stored straight into the backing array; guest address 0x02001000 is offset 0x1000 of external
  // work RAM.
  for (size_t i = 0; i < packed.size(); ++i) bus.ewram[0x1000 + i] = packed[i];
  ASSERT_TRUE(call(0x12, 0x02001000, 0x06000000));
  EXPECT_EQ(std::vector<uint8_t>(bus.vram, bus.vram + data.size()), data);
  EXPECT_EQ(g_cpu.R[0], 0x02001000u + packed.size());
  EXPECT_EQ(g_cpu.R[1], 0x06000000u + data.size());

  // CpuFastSet of 3 words moves a block of 8.
  for (uint32_t i = 0; i < 16; ++i) bus.write32(0x02002000 + 4 * i, 0xC0DE0000u + i);
  ASSERT_TRUE(call(0x0C, 0x02002000, 0x03000100, 3));
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(bus.read32(0x03000100 + 4 * i), 0xC0DE0000u + i);
  // The ninth word was loaded at the source but must not arrive, which shows that 3 was rounded up
  // to 8 and no further.
  EXPECT_EQ(bus.read32(0x03000120), 0u);

  ASSERT_TRUE(call(0x19, 1));
  EXPECT_EQ(bus.read16(0x04000088), 0x200u);
}

TEST_F(BiosHleHook, BootSkipClearsTheInterruptHandlerSlot) {
  // A non-zero value is stored first, so the clearing can be told from memory that was empty
  // anyway.
  bus.write32(0x03007FFC, 0x03001234);
  gba::bios_hle_boot_skip(0x08000000);
  EXPECT_EQ(bus.read32(0x03007FFC), 0u);
  EXPECT_EQ(g_cpu.R[15], 0x08000000u);
}

TEST(BiosHleBootSkip, LeavesTheStateTheBiosHandsOver) {
  // No fixture here, so this test installs no bus, and the register part of the boot skip has to
  // work without one.
  g_cpu = ArmCpuState{};
  // Every register, bank and status slot gets its own value, so a cleared, moved or swapped one
  // can be identified from the failure.
  for (uint32_t i = 0; i < 16; ++i) g_cpu.R[i] = 0x100 + i;
  g_cpu.cpsr = 0xF00000D3;
  for (uint32_t i = 0; i < 6; ++i) {
    g_cpu.r13_bank[i] = 0x200 + i;
    g_cpu.r14_bank[i] = 0x300 + i;
    g_cpu.spsr[i] = 0x400 + i;
  }
  gba::bios_hle_boot_skip(0x08000000);
  for (uint32_t i = 0; i <= 12; ++i) EXPECT_EQ(g_cpu.R[i], 0u) << i;
  EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
  EXPECT_EQ(g_cpu.R[14], 0u);
  EXPECT_EQ(g_cpu.R[15], 0x08000000u);
  // System mode in ARM state, with the condition flags and both interrupt disable bits cleared
  // from 0xF00000D3.
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
  // Bank 0 belongs to User and System mode and has to agree with the live R13; banks 2 and 3 are
  // the interrupt and supervisor stacks.
  EXPECT_EQ(g_cpu.r13_bank[0], 0x03007F00u);
  EXPECT_EQ(g_cpu.r13_bank[2], 0x03007FA0u);
  EXPECT_EQ(g_cpu.r13_bank[3], 0x03007FE0u);
  EXPECT_EQ(g_cpu.r14_bank[2], 0u);
  EXPECT_EQ(g_cpu.r14_bank[3], 0u);
  // Other banks and every saved status register keep their values.
  for (uint32_t i : {1u, 4u, 5u}) {
    EXPECT_EQ(g_cpu.r13_bank[i], 0x200 + i);
    EXPECT_EQ(g_cpu.r14_bank[i], 0x300 + i);
  }
  // Bank 0 is only half rewritten: its stack slot is set above, but its link slot keeps the old
  // value even though the live R14 is 0.
  EXPECT_EQ(g_cpu.r14_bank[0], 0x300u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(g_cpu.spsr[i], 0x400 + i);
}

}  // namespace
