// The finder's inputs, readers and code heuristics over small images.
#include "selfheal/function_finder.h"

#include <gtest/gtest.h>

#include "finder_image.h"

using namespace finder_test;
using korvane::CpuMode;
using korvane::FunctionFinder;
using korvane::FunctionSeed;

namespace {

// Calls the finder's helpers one at a time over tiny hand-written images and checks the lists,
// maps and counters they leave behind. A test first writes instructions or marker bytes into an
// Image, then builds a finder over it with kRom as the base address. Code copies, data ranges,
// seeds and the code window have to be set before the call that depends on them. Results that
// build up inside a finder carry over to later checks, so several tests build a fresh finder for
// the next case.
constexpr uint32_t kRom = 0x08000000;

TEST(FunctionFinderInputs, MappingAndReadability) {
  Image img(kRom, 0x100);
  // Each byte holds its own offset, so a value read back tells where it came from: 0x13121110 at
  // 0x03000000 can only come from offset 0x10.
  for (uint32_t i = 0; i < 0x100; ++i) img.bytes[i] = uint8_t(i);
  FunctionFinder f(img.data(), img.size(), kRom);
  // Arguments are the running address, the source address and the size. The first two copies
  // overlap at 0x03000010 to 0x0300001F; the third starts inside the image but has its source
  // outside it.
  f.add_code_copy(0x03000000, kRom + 0x10, 0x20, "first");
  f.add_code_copy(0x03000010, kRom + 0x80, 0x20, "second");
  f.add_code_copy(kRom + 0xC0, 0x02000000, 0x10, "outside");

  // For 0x03000018 the first copy gives 0x10 + 0x18 = 0x28, where the second would give 0x80 + 8 =
  // 0x88. At 0x03000028 only the second copy applies: 0x80 + 0x18 = 0x98.
  struct Case {
    uint32_t addr;
    bool ok;
    uint32_t mapped;
  } cases[] = {
      {0x03000000, true, kRom + 0x10},
      {0x03000018, true, kRom + 0x28},  // both copies hold it: the first wins
      {0x03000028, true, kRom + 0x98},
      {kRom + 0xC4, false, 0},          // in the image, but its copy maps outside
      {kRom + 0x40, true, kRom + 0x40},
      {kRom + 0x100, false, 0},
      {kRom - 1, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t m = 0;
    EXPECT_EQ(f.map_addr_to_source(c.addr, &m), c.ok) << std::hex << c.addr;
    // The mapped address is compared only on success; what a failed call leaves in m is not pinned
    // here.
    if (c.ok) EXPECT_EQ(m, c.mapped) << std::hex << c.addr;
  }
  // Reading goes through the same mapping, so an address whose copy leads outside the image is
  // unreadable even though the image has a byte there.
  EXPECT_FALSE(f.can_read_at(kRom + 0xC4, 1));
  EXPECT_FALSE(f.can_read_at(kRom + 0x100 - 2, 4));
  EXPECT_TRUE(f.can_read_at(kRom + 0x100 - 4, 4));
  // A word that would cross the end of the image reads as 0, not as the three bytes that are left;
  // one byte lower it fits exactly.
  EXPECT_EQ(f.read_u32_public(kRom + 0x100 - 3), 0u);
  EXPECT_EQ(f.read_u32_public(kRom + 0x100 - 4), 0xFFFEFDFCu);
  EXPECT_EQ(f.read_u32_public(0x03000000), 0x13121110u);
  EXPECT_EQ(f.read_u16(kRom + 0x41), 0x4241u);  // unaligned, little-endian
}

TEST(FunctionFinderInputs, DataRangesCollisionsExcludesSeeds) {
  Image img(kRom, 0x40);
  FunctionFinder f(img.data(), img.size(), kRom);
  // Ranges include their start and exclude their end. In the overlap 0x18 to 0x1F the range added
  // first answers, 0x20 already belongs to b, and 0x30 to none. The inverted range matches
  // nothing, not even 0x36 between its two bounds.
  f.add_data_range(kRom + 0x10, kRom + 0x20, "a");
  f.add_data_range(kRom + 0x18, kRom + 0x30, "b");
  f.add_data_range(kRom + 0x38, kRom + 0x34, "inverted");
  ASSERT_NE(f.find_data_range(kRom + 0x1C), nullptr);
  EXPECT_EQ(f.find_data_range(kRom + 0x1C)->why, "a");
  EXPECT_EQ(f.find_data_range(kRom + 0x24)->why, "b");
  EXPECT_EQ(f.find_data_range(kRom + 0x20)->why, "b");
  EXPECT_FALSE(f.addr_in_data_range(kRom + 0x30));
  EXPECT_FALSE(f.addr_in_data_range(kRom + 0x36));

  // An address in no data range is still recorded, with zero bounds and an empty reason.
  f.record_collision(kRom + 0x3C, 0x1234, "fn", "branch");
  f.record_collision(kRom + 0x12, 0, "seed", "seed");
  ASSERT_EQ(f.collisions.size(), 2u);
  EXPECT_EQ(f.collisions[0].range_lo, 0u);
  EXPECT_EQ(f.collisions[0].range_hi, 0u);
  EXPECT_EQ(f.collisions[0].range_why, "");
  EXPECT_EQ(f.collisions[0].function_entry, 0x1234u);
  EXPECT_EQ(f.collisions[1].range_lo, kRom + 0x10);
  EXPECT_EQ(f.collisions[1].range_why, "a");
  EXPECT_EQ(f.collisions[1].what, "seed");
  // With speculative set, the collision is not added to the list, and collision_seen is the only
  // trace checked.
  f.speculative = true;
  f.record_collision(kRom + 0x12, 0, "guess", "branch");
  EXPECT_EQ(f.collisions.size(), 2u);
  EXPECT_TRUE(f.collision_seen);

  // Excluding an address twice keeps one entry, and the later reason replaces the earlier one.
  f.add_exclude(kRom + 4, "first");
  f.add_exclude(kRom + 4, "second");
  EXPECT_EQ(f.excludes.size(), 1u);
  EXPECT_EQ(f.exclude_reasons.at(kRom + 4), "second");

  FunctionSeed plain{kRom, CpuMode::Thumb, "", 0, false, false};
  f.add_seed(plain);
  EXPECT_TRUE(f.hooks.empty());
  // The last field marks a hook. Hooks are keyed by address and mode, so adding the same one twice
  // leaves one key, while the seed list keeps every addition, duplicates included.
  FunctionSeed hook{kRom + 8, CpuMode::Thumb, "h", 0, false, true};
  f.add_seed(hook);
  f.add_seed(hook);
  EXPECT_EQ(f.hooks.size(), 1u);
  EXPECT_EQ(f.hooks.count(korvane::function_key(kRom + 8, CpuMode::Thumb)), 1u);
  EXPECT_EQ(f.seeds.size(), 3u);
}

TEST(FunctionFinderHeuristics, LooksLikeCodeAndPrologues) {
  Image img(kRom, 0x40);
  // The undefined halfword lands at offset 0xE. A strict check from 0 covers offsets 0 to 0xA and
  // passes; from 4 it reaches 0xE as its sixth halfword and fails.
  img.thumb(kRom, {0xB500, 0xB400, 0xB410, kTNop, kTNop, kTNop, kTNop, kTUndefined});
  img.arm(kRom + 0x10, {kANop, kAPushR4Lr, kAPushR4, kANop, kANop, kANop});
  img.thumb(kRom + 0x3E, {kTNop});
  FunctionFinder f(img.data(), img.size(), kRom);
  struct Case {
    uint32_t addr;
    CpuMode mode;
    bool strict, want;
  } cases[] = {
      {kRom + 1, CpuMode::Thumb, false, false},   // odd
      {kRom + 0x12, CpuMode::Arm, false, false},  // 2 mod 4
      {kRom, CpuMode::Thumb, false, true},
      {kRom, CpuMode::Thumb, true, true},          // six defined halfwords
      {kRom + 4, CpuMode::Thumb, true, false},     // the sixth is undefined
      {kRom + 0xE, CpuMode::Thumb, false, false},  // undefined itself
      {kRom + 0x3E, CpuMode::Thumb, true, true},   // out of image after one good one
      {kRom + 0x40, CpuMode::Thumb, false, false},
      {kRom + 0x10, CpuMode::Arm, true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.looks_like_code(c.addr, c.mode, c.strict), c.want) << std::hex << c.addr;
  // The same address passed the strict check above; marking it as data makes even the loose check
  // refuse it.
  f.add_data_range(kRom + 0x10, kRom + 0x14, "data");
  EXPECT_FALSE(f.looks_like_code(kRom + 0x10, CpuMode::Arm, false));

  // 0xB500 pushes LR. 0xB400 has an empty register list and 0xB410 pushes only r4, so neither
  // counts as a function start here.
  EXPECT_TRUE(f.is_thumb_func_prologue(kRom));
  EXPECT_FALSE(f.is_thumb_func_prologue(kRom + 2));
  EXPECT_FALSE(f.is_thumb_func_prologue(kRom + 4));
  EXPECT_TRUE(f.is_arm_func_prologue(kRom + 0x10));   // push with LR in the second word
  EXPECT_TRUE(f.is_arm_func_prologue(kRom + 0x14));
  EXPECT_FALSE(f.is_arm_func_prologue(kRom + 0x18));  // push without LR, then a nop
  // This is the last word of the image, so there is no second word to look at.
  EXPECT_FALSE(f.is_arm_func_prologue(kRom + 0x3C));
}

TEST(FunctionFinderHeuristics, PointerTables) {
  Image img(kRom, 0x200);
  // The nops give every target a run of defined instructions after its push.
  for (uint32_t a = kRom + 0x100; a < kRom + 0x200; a += 2) img.w16(a, kTNop);
  img.thumb(kRom + 0x100, {kTPushR4Lr});
  img.thumb(kRom + 0x140, {kTPushR4Lr});
  img.thumb(kRom + 0x180, {kTPushR4Lr});
  // Table at 0x10: three Thumb pointers, then a word with bit 1 set.
  img.arm(kRom + 0x10, {kRom + 0x101, kRom + 0x141, kRom + 0x181, kRom + 0x182, kRom + 0x101});
  // Table at 0x40: only two words before the bit-1 word.
  img.arm(kRom + 0x40, {kRom + 0x101, kRom + 0x141, kRom + 0x142});

  {
    FunctionFinder f(img.data(), img.size(), kRom);
    f.harvest_aot_pointer_table(kRom + 0x10);
    EXPECT_TRUE(f.pointer_table_seeds.empty());  // the default window is empty
  }
  FunctionFinder f(img.data(), img.size(), kRom);
  // The window limits which targets are believed, so it must be set before harvesting.
  f.code_lo = kRom;
  f.code_hi = kRom + 0x200;
  f.harvest_aot_pointer_table(kRom + 0x12);  // unaligned
  EXPECT_TRUE(f.pointer_table_seeds.empty());
  // The scan stops at the word ending in 0x182, so the valid pointer after it adds nothing.
  f.harvest_aot_pointer_table(kRom + 0x10);
  ASSERT_EQ(f.pointer_table_seeds.size(), 3u);
  for (const FunctionSeed& s : f.pointer_table_seeds) {
    EXPECT_EQ(s.mode, CpuMode::Thumb);
    EXPECT_TRUE(s.speculative);
    EXPECT_EQ(s.source, 0u);
  }
  EXPECT_EQ(f.pointer_table_seeds[2].address, kRom + 0x180);
  EXPECT_EQ(f.stats.pointer_tables_accepted, 1u);
  EXPECT_EQ(f.stats.pointer_table_seeds_with_prologue, 3u);
  // Clearing the output list does not make the finder forget the table, so a second harvest of the
  // same address yields no seeds.
  f.pointer_table_seeds.clear();
  f.harvest_aot_pointer_table(kRom + 0x10);  // examined before
  EXPECT_TRUE(f.pointer_table_seeds.empty());
  f.harvest_aot_pointer_table(kRom + 0x40);  // two words, targets already taken
  EXPECT_TRUE(f.pointer_table_seeds.empty());
  EXPECT_EQ(f.stats.pointer_tables_accepted, 1u);

  // Even words: Arm only with Arm prologues and no Thumb prologue target.
  Image arm(kRom, 0x200);
  // Even pointers carry no Thumb bit, so the mode has to be judged from what the targets hold.
  for (uint32_t a = kRom + 0x100; a < kRom + 0x200; a += 4) arm.w32(a, kANop);
  arm.arm(kRom + 0x100, {kAPushR4Lr});
  arm.arm(kRom + 0x140, {kAMovR12Sp, kAPushR4Lr});
  arm.arm(kRom + 0x10, {kRom + 0x100, kRom + 0x140, 0});
  FunctionFinder g(arm.data(), arm.size(), kRom);
  // The table at 0x10 lies below this window and is still accepted: the bounds apply to the
  // targets, not to the table's own address.
  g.code_lo = kRom + 0x100;
  g.code_hi = kRom + 0x200;
  g.harvest_aot_pointer_table(kRom + 0x10);
  ASSERT_EQ(g.pointer_table_seeds.size(), 2u);
  EXPECT_EQ(g.pointer_table_seeds[0].mode, CpuMode::Arm);
  // The seed keeps the pointer's own address, at the mov, although the push is one word later.
  EXPECT_EQ(g.pointer_table_seeds[1].address, kRom + 0x140);

  // Mixed prologues decide nothing.
  arm.thumb(kRom + 0x180, {kTPushR4Lr, kTNop, kTNop, kTNop, kTNop, kTNop});
  // The third target starts with a Thumb push while the first two start as ARM functions, so the
  // table as a whole is dropped.
  arm.arm(kRom + 0x20, {kRom + 0x100, kRom + 0x140, kRom + 0x180, 0});
  FunctionFinder h(arm.data(), arm.size(), kRom);
  h.code_lo = kRom + 0x100;
  h.code_hi = kRom + 0x200;
  h.harvest_aot_pointer_table(kRom + 0x20);
  EXPECT_TRUE(h.pointer_table_seeds.empty());
}

TEST(FunctionFinderHeuristics, LiteralRule) {
  Image img(kRom, 0x200);
  for (uint32_t a = kRom + 0x100; a < kRom + 0x200; a += 4) img.w32(a, kANop);
  img.arm(kRom + 0x104, {kAPushR4Lr});
  for (uint32_t a = kRom + 0x180; a < kRom + 0x1C0; a += 2) img.w16(a, kTNop);
  img.w16(kRom + 0x1C0, kTUndefined);
  // A Thumb value needs no prologue: 0x180 holds only nops and passes. An ARM value does, so 0x120
  // fails on equally valid nops. 0x1BD starts at 0x1BC and meets the undefined halfword at 0x1C0
  // as its third.
  struct Case {
    uint32_t value;
    bool accepted;
    CpuMode mode;
    uint32_t addr;
  } cases[] = {
      {kRom + 0x181, true, CpuMode::Thumb, kRom + 0x180},
      {kRom + 0x100, true, CpuMode::Arm, kRom + 0x100},   // prologue in the second word
      {kRom + 0x120, false, CpuMode::Arm, 0},             // no prologue
      {kRom + 0x102, false, CpuMode::Arm, 0},             // bit 1 set
      {kRom + 0x1BD, false, CpuMode::Thumb, 0},           // runs into an undefined halfword
      {0x02000001, false, CpuMode::Thumb, 0},             // outside the image
  };
  for (const Case& c : cases) {
    // A literal load at 0x10 offers the value; nothing else comes from the scan.
    Image probe = img;
    // The load at 0x10 sees a PC of 0x14 and adds 4, which gives the literal's address 0x18. The
    // two zero halfwords fill the gap after the return.
    probe.thumb(kRom + 0x10, {t_ldr_pc(0, 4), kTBxLr, 0, 0});
    probe.w32(kRom + 0x18, c.value);
    FunctionFinder p(probe.data(), probe.size(), kRom);
    p.discover_one(kRom + 0x10, CpuMode::Thumb, "", 0, false);
    // The counter covers values offered, so it is 1 for refused ones too.
    EXPECT_EQ(p.stats.literal_candidates, 1u);
    ASSERT_EQ(p.literal_seed_list.size(), c.accepted ? 1u : 0u) << std::hex << c.value;
    if (c.accepted) {
      EXPECT_EQ(p.literal_seed_list[0].address, c.addr);
      EXPECT_EQ(p.literal_seed_list[0].mode, c.mode);
      EXPECT_TRUE(p.literal_seed_list[0].speculative);
    }
  }
}

TEST(FunctionFinderHeuristics, CodeCopySeeds) {
  Image img(kRom, 0x100);
  for (uint32_t a = kRom; a < kRom + 0x100; a += 4) img.w32(a, kANop);
  img.arm(kRom + 0x20, {kAMovR12Sp, kAPushR4});  // a push without LR qualifies here
  img.arm(kRom + 0x40, {kAPushR4Lr});
  img.thumb(kRom + 0x80, {0xB400, 0xB410, kTNop, kTNop, kTNop, kTNop, kTNop, kTNop});
  const uint32_t ram = 0x03000000;

  FunctionFinder none(img.data(), img.size(), kRom);
  none.add_code_copy(ram, kRom, 0x100, "copy");
  EXPECT_TRUE(none.collect_code_copy_seeds().empty());  // no seed given

  FunctionFinder thumb_only(img.data(), img.size(), kRom);
  thumb_only.add_code_copy(ram, kRom, 0x100, "copy");
  // The seed only tells which mode the copy runs in. With a Thumb seed, the ARM pushes at 0x24 and
  // 0x40 are not reported.
  thumb_only.add_seed({ram + 0x90, CpuMode::Thumb, "", 0, false, false});
  auto t = thumb_only.collect_code_copy_seeds();
  ASSERT_EQ(t.size(), 1u);  // 0xB400 has an empty list; no ARM scan
  // 0xB410 pushes no LR and fails is_thumb_func_prologue, yet it is enough for a seed inside a
  // copy. The address is the running one in RAM, the source its place in ROM.
  EXPECT_EQ(t[0].address, ram + 0x82);
  EXPECT_EQ(t[0].mode, CpuMode::Thumb);
  EXPECT_EQ(t[0].source, kRom + 0x82);
  EXPECT_TRUE(t[0].speculative);
  // The candidates are only returned; the finder's own seed list is unchanged.
  EXPECT_TRUE(thumb_only.seeds.size() == 1u);

  FunctionFinder arm(img.data(), img.size(), kRom);
  arm.add_code_copy(ram, kRom, 0x100, "copy");
  arm.add_seed({ram + 0x40, CpuMode::Arm, "", 0, false, false});
  auto a = arm.collect_code_copy_seeds();
  ASSERT_EQ(a.size(), 1u);  // 0x40 is the given seed's own key
  // The push sits at 0x24, and the seed starts one word earlier so that the mov belongs to the
  // function.
  EXPECT_EQ(a[0].address, ram + 0x20);  // moved back to the mov r12, sp
  EXPECT_EQ(a[0].mode, CpuMode::Arm);
  EXPECT_EQ(a[0].source, kRom + 0x20);
}

}  // namespace
