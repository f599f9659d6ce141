// Discovery of single functions: where a scan ends, what it notes, and the
// jump tables it recognises.
#include <gtest/gtest.h>

#include <cstdlib>

#include "finder_image.h"
#include "selfheal/function_finder.h"

using namespace finder_test;
using korvane::CpuMode;
using korvane::FunctionFinder;

namespace {

constexpr uint32_t kRom = 0x08000000;
using Calls = std::vector<uint32_t>;

Image thumb_image() {
  Image img(kRom, 0x400);
  // Filling with no-ops lets a scan run through the gaps, so it ends only at something a test has
  // placed.
  for (uint32_t a = kRom; a < kRom + 0x400; a += 2) img.w16(a, kTNop);
  return img;
}

Image arm_image() {
  Image img(kRom, 0x400);
  for (uint32_t a = kRom; a < kRom + 0x400; a += 4) img.w32(a, kANop);
  return img;
}

// The ARM switch: cmp r0, #4; bhi def; lsl r0, r0, #2; ldr r1, =tbl;
// add r1, r1, r0; ldr r1, [r1]; mov pc, r1; five case words at 0x120.
Image arm_switch(bool bad_word) {
  Image img = arm_image();
  // The ldr at 0x10C reads 0x10C + 8 + 8 = 0x11C, the last word here, which holds the table
  // address 0x120. The bhi leaves for values above 4, so the table has five cases.
  img.arm(kRom + 0x100, {0xE3500004, a_b(8, kRom + 0x104, kRom + 0x180), 0xE1A00100, 0xE59F1008,
                         0xE0811000, 0xE5911000, 0xE1A0F001, kRom + 0x120});
  // The bad word replaces the third case, which leaves two good ones before it.
  img.arm(kRom + 0x120, {kRom + 0x140, kRom + 0x150, bad_word ? 0u : kRom + 0x160, kRom + 0x170,
                         kRom + 0x180});
  return img;
}

// ldr r1, =tbl; ldr r0, [r1, r2, lsl #2]; bx r0: no bound, two good words.
Image arm_unbounded() {
  Image img = arm_image();
  // The first ldr reads 0x100 + 8 + 4 = 0x10C, which points at the table right behind it.
  img.arm(kRom + 0x100, {0xE59F1004, 0xE7910102, 0xE12FFF10, kRom + 0x110});
  img.arm(kRom + 0x110, {kRom + 0x140, kRom + 0x160, 0});
  return img;
}

// A Thumb switch whose jump goes through a bl to a "bx r0" trampoline.
Image thumb_trampoline_switch() {
  Image img = thumb_image();
  // The literal load sits at 0x106, so its base is 0x10A rounded down to 0x108, and 12 more
  // reaches the table address at 0x114. The compare with 2 allows three cases.
  img.thumb(kRom + 0x100, {t_cmp_imm(0, 2), t_bcond(8, kRom + 0x102, kRom + 0x140), 0x0080,
                           t_ldr_pc(1, 12), 0x1808, 0x6800});
  img.thumb_bl(kRom + 0x10C, kRom + 0x130);
  img.thumb(kRom + 0x110, {kTBxLr, kTNop});
  // Case words have bit 0 set because a bx takes the Thumb state from it.
  img.arm(kRom + 0x114, {kRom + 0x118, kRom + 0x141, kRom + 0x151, kRom + 0x161});
  img.thumb(kRom + 0x130, {t_bx(0)});
  return img;
}

TEST(FunctionDiscovery, ScanEndsAndNotes) {
  struct Case {
    const char* what;
    Image img;
    CpuMode mode;
    uint32_t end;
    Calls calls;
  };
  std::vector<Case> cases;
  {
    Image img = thumb_image();
    img.thumb(kRom + 0x100, {kTPushR4Lr});
    img.thumb_bl(kRom + 0x102, kRom + 0x200);
    img.thumb(kRom + 0x106, {kTPopR4Pc});
    // The calls list holds more than call targets: after the bl's target comes 0x106, the address
    // it returns to.
    cases.push_back({"push/bl/pop", img, CpuMode::Thumb, kRom + 0x108, {kRom + 0x200, kRom + 0x106}});
  }
  {
    Image img = thumb_image();
    img.thumb(kRom + 0x100, {t_bcond(0, kRom + 0x100, kRom + 0x108), kTNop, kTNop, kTNop, kTBxLr});
    // A forward branch notes its target, and the scan carries on past it until the bx lr at 0x108.
    cases.push_back({"conditional b forward", img, CpuMode::Thumb, kRom + 0x10A, {kRom + 0x108}});
  }
  {
    Image img = arm_image();
    img.arm(kRom + 0x100, {0x012FFF1E, kABxLr});  // bxeq lr
    // The scan stops even at a conditional return, and the address where execution goes on if the
    // condition fails is noted as a further start.
    cases.push_back({"conditional bx lr", img, CpuMode::Arm, kRom + 0x104, {kRom + 0x104}});
  }
  {
    Image img = thumb_image();
    img.thumb(kRom + 0x100, {kTSwi5, kTNop, kTBxLr});
    // The swi does not end the function, but the address after it is noted.
    cases.push_back({"swi in the middle", img, CpuMode::Thumb, kRom + 0x106, {kRom + 0x102}});
  }
  {
    Image img = thumb_image();
    img.thumb(kRom + 0x100, {kTNop, kTUndefined});
    // The end is the address of the undefined halfword itself, so that halfword is not part of the
    // function.
    cases.push_back({"undefined", img, CpuMode::Thumb, kRom + 0x102, {}});
  }
  {
    Image img = arm_image();
    img.arm(kRom + 0x100, {kANop, a_b(14, kRom + 0x104, kRom + 0x100)});
    cases.push_back({"unconditional b back", img, CpuMode::Arm, kRom + 0x108, {kRom + 0x100}});
  }
  for (const Case& c : cases) {
    FunctionFinder f(c.img.data(), c.img.size(), kRom);
    f.discover_one(kRom + 0x100, c.mode, "", 0, false);
    ASSERT_EQ(f.functions.size(), 1u) << c.what;
    EXPECT_EQ(f.functions[0].end, c.end) << c.what;
    EXPECT_EQ(f.functions[0].calls, c.calls) << c.what;
    EXPECT_EQ(f.functions[0].name, c.mode == CpuMode::Thumb ? "tfunc_08000100" : "afunc_08000100");
  }
}

TEST(FunctionDiscovery, LiteralThenBx) {
  // Bit 0 of the literal selects the state of the bx target. An odd value stays in Thumb and goes
  // to `calls` with the bit removed; an even one switches to ARM and becomes a cross-mode seed.
  for (uint32_t x : {kRom + 0x181, kRom + 0x180}) {
    Image img = thumb_image();
    img.thumb(kRom + 0x100, {t_ldr_pc(0, 4), t_bx(0), kTNop, kTNop});
    // The ldr at 0x100 reads 0x104 + 4 = 0x108, the second word after the bx.
    img.w32(kRom + 0x108, x);
    // The target is filled with ARM no-ops, because the Thumb ones in the rest of the image would
    // not read as the same thing in ARM state.
    for (uint32_t a = kRom + 0x180; a < kRom + 0x1A0; a += 4) img.w32(a, kANop);
    img.w32(kRom + 0x184, kAPushR4Lr);
    FunctionFinder f(img.data(), img.size(), kRom);
    f.code_lo = kRom;
    f.code_hi = kRom + 0x400;
    f.discover_one(kRom + 0x100, CpuMode::Thumb, "", 0, false);
    ASSERT_EQ(f.functions.size(), 1u);
    EXPECT_EQ(f.functions[0].end, kRom + 0x104);
    EXPECT_TRUE(f.functions[0].has_indirect);
    EXPECT_EQ(f.stats.literal_candidates, 1u);
    if (x & 1) {
      EXPECT_EQ(f.functions[0].calls, Calls{kRom + 0x180});
      EXPECT_TRUE(f.cross_mode_seeds.empty());
    } else {
      EXPECT_TRUE(f.functions[0].calls.empty());
      ASSERT_EQ(f.cross_mode_seeds.size(), 1u);
      EXPECT_EQ(f.cross_mode_seeds[0].address, kRom + 0x180);
      EXPECT_EQ(f.cross_mode_seeds[0].mode, CpuMode::Arm);
      ASSERT_EQ(f.literal_seed_list.size(), 1u);  // an ARM prologue in its second word
      EXPECT_EQ(f.examined_pointer_tables.count(kRom + 0x180), 1u);
    }
  }
}

TEST(FunctionDiscovery, ArmJumpTable) {
  if (!korvane::jump_table_detection_enabled()) GTEST_SKIP() << "KORVANE_NO_JT is set";
  Image img = arm_switch(false);
  FunctionFinder f(img.data(), img.size(), kRom);
  f.discover_one(kRom + 0x100, CpuMode::Arm, "", 0, false);
  ASSERT_EQ(f.jump_tables.size(), 1u);
  const korvane::AutoJumpTable& t = f.jump_tables[0];
  EXPECT_EQ(t.base, kRom + 0x120);
  EXPECT_EQ(t.count, 5u);
  EXPECT_EQ(t.site, kRom + 0x118);
  EXPECT_EQ(t.kind, 0);
  EXPECT_TRUE(t.bounded);
  // The function ends after the jump at 0x118, so the literal word at 0x11C is left out.
  EXPECT_EQ(f.functions[0].end, kRom + 0x11C);
  // Only the bhi target is in `calls`. The cases go to cross_mode_seeds even though they are ARM
  // like the switch itself.
  EXPECT_EQ(f.functions[0].calls, Calls{kRom + 0x180});
  ASSERT_EQ(f.cross_mode_seeds.size(), 5u);
  for (unsigned i = 0; i < 5; ++i) {
    // The name joins the table address and a two-digit index. The literal 0 in front is enough
    // here because there are fewer than ten cases.
    EXPECT_EQ(f.cross_mode_seeds[i].name, "autojt_08000120_0" + std::to_string(i));
    EXPECT_EQ(f.cross_mode_seeds[i].address, kRom + 0x140 + 0x10 * i);
    EXPECT_EQ(f.cross_mode_seeds[i].mode, CpuMode::Arm);
    EXPECT_FALSE(f.cross_mode_seeds[i].speculative);
  }
  ASSERT_EQ(f.data_ranges.size(), 1u);
  EXPECT_EQ(f.data_ranges[0].lo, kRom + 0x120);
  // The upper bound is exclusive: 0x120 plus five words of 4 bytes is 0x134.
  EXPECT_EQ(f.data_ranges[0].hi, kRom + 0x134);
  EXPECT_EQ(f.stats.jump_tables_emitted, 1u);
  EXPECT_EQ(f.stats.jump_table_cases, 5u);

  // A later scan stops at the table and records the collision.
  f.discover_one(kRom + 0x11C, CpuMode::Arm, "", 0, false);
  ASSERT_EQ(f.functions.size(), 2u);
  // The scan starts on the literal 0x08000120, which also decodes as a conditional block store, so
  // it passes that word and meets the table.
  EXPECT_EQ(f.functions[1].end, kRom + 0x120);
  ASSERT_EQ(f.collisions.size(), 1u);
  EXPECT_EQ(f.collisions[0].address, kRom + 0x120);
  EXPECT_EQ(f.collisions[0].range_why, "auto jump_table");

  Image bad = arm_switch(true);
  FunctionFinder g(bad.data(), bad.size(), kRom);
  g.discover_one(kRom + 0x100, CpuMode::Arm, "", 0, false);
  // With a known bound of five, one bad word rejects the whole table, and the two good cases
  // before it leave no seeds or data range behind.
  EXPECT_TRUE(g.jump_tables.empty());
  EXPECT_TRUE(g.data_ranges.empty());
  EXPECT_TRUE(g.cross_mode_seeds.empty());
  EXPECT_EQ(g.stats.jump_tables_rejected_bounded, 1u);
}

TEST(FunctionDiscovery, ThumbTableThroughTrampolineAndUnboundedTable) {
  if (!korvane::jump_table_detection_enabled()) GTEST_SKIP() << "KORVANE_NO_JT is set";
  Image img = thumb_trampoline_switch();
  FunctionFinder f(img.data(), img.size(), kRom);
  f.discover_one(kRom + 0x100, CpuMode::Thumb, "", 0, false);
  ASSERT_EQ(f.jump_tables.size(), 1u);
  EXPECT_EQ(f.jump_tables[0].base, kRom + 0x118);
  EXPECT_EQ(f.jump_tables[0].count, 3u);
  // The site is the bl in the switch, not the bx in the trampoline.
  EXPECT_EQ(f.jump_tables[0].site, kRom + 0x10C);
  EXPECT_EQ(f.jump_tables[0].kind, 1);
  EXPECT_EQ(f.jump_tables[0].mode, CpuMode::Thumb);
  ASSERT_EQ(f.cross_mode_seeds.size(), 3u);
  // The case word is 0x08000161; bit 0 is removed from the address and shows up as the mode.
  EXPECT_EQ(f.cross_mode_seeds[2].address, kRom + 0x160);
  EXPECT_EQ(f.cross_mode_seeds[2].mode, CpuMode::Thumb);
  EXPECT_EQ(f.functions[0].end, kRom + 0x112);
  // In the order met: the bhi target, the trampoline, then the address after the bl. That address
  // holds a bx lr, which is why the function ends at 0x112.
  EXPECT_EQ(f.functions[0].calls, (Calls{kRom + 0x140, kRom + 0x130, kRom + 0x110}));

  Image u = arm_unbounded();
  FunctionFinder g(u.data(), u.size(), kRom);
  g.discover_one(kRom + 0x100, CpuMode::Arm, "", 0, false);
  ASSERT_EQ(g.jump_tables.size(), 1u);
  // Without a bound the count comes from the words alone: two point into the image and the zero
  // after them ends the table, which is still accepted.
  EXPECT_EQ(g.jump_tables[0].count, 2u);
  EXPECT_FALSE(g.jump_tables[0].bounded);
}

TEST(FunctionDiscovery, SpeculativeRunIntoDataLeavesNothing) {
  Image img = thumb_image();
  img.thumb(kRom + 0x100, {t_ldr_pc(0, 0), kTNop});
  // The literal is also in the scan's path. Its halfwords, 0x0181 and 0x0800, decode as Thumb
  // shifts, so the scan reaches the data range at 0x108.
  img.w32(kRom + 0x104, kRom + 0x181);
  FunctionFinder f(img.data(), img.size(), kRom);
  f.add_data_range(kRom + 0x108, kRom + 0x110, "data");
  f.discover_one(kRom + 0x100, CpuMode::Thumb, "", 0, true);
  EXPECT_TRUE(f.functions.empty());
  EXPECT_TRUE(f.collisions.empty());
  // The address must be forgotten too, or the second scan below would be turned away as already
  // discovered.
  EXPECT_TRUE(f.discovered.empty());
  EXPECT_TRUE(f.literal_seed_list.empty());
  EXPECT_FALSE(f.collision_seen);
  EXPECT_EQ(f.stats.literal_seeds, 1u);  // it was found, then dropped with the function

  f.discover_one(kRom + 0x100, CpuMode::Thumb, "", 0, false);  // not a guess: kept
  ASSERT_EQ(f.functions.size(), 1u);
  EXPECT_EQ(f.collisions.size(), 1u);
  f.discover_one(kRom + 0x100, CpuMode::Thumb, "again", 0, false);  // key discovered before
  EXPECT_EQ(f.functions.size(), 1u);
  EXPECT_EQ(f.collisions.size(), 1u);
}

// Run only under their own CTest entries, which set the variables.
TEST(JumpTableSwitch, NoJt) {
  if (!std::getenv("KORVANE_NO_JT")) GTEST_SKIP() << "needs KORVANE_NO_JT";
  for (Image img : {arm_switch(false), arm_unbounded(), thumb_trampoline_switch()}) {
    FunctionFinder f(img.data(), img.size(), kRom);
    // Offset 0x101 is the high byte of the first Thumb halfword: cmp r0, #2 is 0x2802, stored as
    // 02 28. The ARM images hold 0x00 and 0x10 there.
    f.discover_one(kRom + 0x100, img.bytes[0x101] == 0x28 ? CpuMode::Thumb : CpuMode::Arm, "", 0, false);
    EXPECT_TRUE(f.jump_tables.empty());
    EXPECT_TRUE(f.data_ranges.empty());
    // The switch acts before counting, so candidate sites are not even tallied.
    EXPECT_EQ(f.stats.jump_table_sites, 0u);
  }
}

TEST(JumpTableSwitch, Report) {
  if (!std::getenv("KORVANE_JT_REPORT")) GTEST_SKIP() << "needs KORVANE_JT_REPORT";
  testing::internal::CaptureStderr();
  struct Run {
    Image img;
    CpuMode mode;
  } runs[] = {{arm_switch(false), CpuMode::Arm},
              {arm_switch(true), CpuMode::Arm},
              {arm_unbounded(), CpuMode::Arm},
              {thumb_trampoline_switch(), CpuMode::Thumb}};
  // Each scan must print exactly one line, in this order, as the captured text is compared whole.
  // The rejected table shows want=5 got=2, and a table without a bound shows want=0.
  for (const Run& r : runs) {
    FunctionFinder f(r.img.data(), r.img.size(), kRom);
    f.discover_one(kRom + 0x100, r.mode, "", 0, false);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[jt] base=0x08000120 site=0x08000118 MOVpc  bound=yes  want=5 got=5 -> EMIT\n"
            "[jt] base=0x08000120 site=0x08000118 MOVpc  bound=yes  want=5 got=2 -> reject\n"
            "[jt] base=0x08000110 site=0x08000108 BX     bound=no   want=0 got=2 -> EMIT\n"
            "[jt] base=0x08000118 site=0x0800010C BX     bound=yes  want=3 got=3 -> EMIT\n");
}

}  // namespace
