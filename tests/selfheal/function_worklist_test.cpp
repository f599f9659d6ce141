// The discovery worklist: what is queued, the budget, and the clean-up.
#include <gtest/gtest.h>

#include "finder_image.h"
#include "selfheal/function_finder.h"

using namespace finder_test;
using korvane::CpuMode;
using korvane::FunctionFinder;
using korvane::FunctionSeed;

namespace {

// Runs whole discovery from seeds to finished functions and checks where each function starts and
// ends, how it was found and which seeds were dropped. A test writes short Thumb routines into a
// nop-filled image, adds seeds, copies and excludes, and only then calls run with a budget. The
// checks index the function list by ascending entry address, not by the order of the seeds.
constexpr uint32_t kRom = 0x08000000;

// Fills in a source of 0 and a non-speculative seed, so that a test names only what matters to it.
FunctionSeed seed(uint32_t addr, CpuMode mode = CpuMode::Thumb, std::string name = {}, bool hook = false) {
  return {addr, mode, std::move(name), 0, false, hook};
}

// Nops neither branch nor return, so a routine ends only where a test writes an ending.
Image thumb_image(uint32_t size = 0x400) {
  Image img(kRom, size);
  for (uint32_t a = kRom; a < kRom + size; a += 2) img.w16(a, kTNop);
  return img;
}

TEST(FunctionWorklist, ChainLongerThanTheBudgetIsFollowedWhole) {
  constexpr unsigned kCount = 300;
  Image img = thumb_image(0x100 + 4 * kCount + 4);
  // Function i is a nop and a branch to the very next address: the first is 0x100 and 0x102,
  // branching to 0x104. Only the last one returns.
  for (unsigned i = 0; i < kCount; ++i) {
    const uint32_t at = kRom + 0x100 + 4 * i;
    img.w16(at + 2, i + 1 < kCount ? t_b(at + 2, at + 4) : kTBxLr);
  }
  FunctionFinder f(img.data(), img.size(), kRom);
  f.add_seed(seed(kRom + 0x100));
  // The budget is smaller than the 300 functions, yet all are expected: entries reached by
  // branches from a given seed must not be cut off by it.
  f.run(256);
  ASSERT_EQ(f.functions.size(), kCount);
  for (unsigned i = 0; i < kCount; ++i) {
    EXPECT_EQ(f.functions[i].entry, kRom + 0x100 + 4 * i);
    EXPECT_EQ(f.functions[i].end, kRom + 0x104 + 4 * i);
  }
  EXPECT_EQ(f.stats.functions_total, kCount);
  EXPECT_EQ(f.stats.thumb_functions, kCount);
  EXPECT_EQ(f.stats.seeded_only, 1u);
  EXPECT_EQ(f.stats.discovered_only, kCount - 1);
}

TEST(FunctionWorklist, EndsCutNamesDuplicatesExcludes) {
  Image img = thumb_image();
  // 0x100: beq 0x104; nop; nop; bx lr. 0x104 becomes a function of its own.
  img.thumb(kRom + 0x100, {t_bcond(0, kRom + 0x100, kRom + 0x104), kTNop, kTNop, kTBxLr});
  img.thumb(kRom + 0x200, {kTNop, kTBxLr});
  FunctionFinder f(img.data(), img.size(), kRom);
  f.add_seed(seed(kRom + 0x100));
  f.add_seed(seed(kRom + 0x100));
  f.add_seed(seed(kRom + 0x104, CpuMode::Thumb, "given"));
  f.add_seed(seed(kRom + 0x200));
  f.add_seed(seed(kRom + 0x200, CpuMode::Arm));  // same address, other mode: its own key
  // The exclude names an address without a mode, so it drops both the Thumb and the ARM seed
  // there, which gives the count of 2 below.
  f.add_exclude(kRom + 0x200, "not wanted");
  f.run(256);
  ASSERT_EQ(f.functions.size(), 2u);
  EXPECT_EQ(f.functions[0].entry, kRom + 0x100);
  EXPECT_EQ(f.functions[0].end, kRom + 0x104);  // cut at the next function
  EXPECT_EQ(f.functions[1].entry, kRom + 0x104);
  EXPECT_EQ(f.functions[1].end, kRom + 0x108);
  EXPECT_EQ(f.functions[1].name, "given");
  EXPECT_EQ(f.stats.excluded, 2u);
  // Counts seeds as given, including the duplicate and the two excluded ones.
  EXPECT_EQ(f.stats.user_seeds, 5u);
  EXPECT_EQ(f.stats.seeded_and_discovered, 1u);  // 0x104: given and reached
}

TEST(FunctionWorklist, EndsCutOnlyWithinOneModeAndCopy) {
  Image img = thumb_image();
  img.thumb(kRom + 0x100, {kTNop, kTNop, kTNop, kTBxLr});
  FunctionFinder f(img.data(), img.size(), kRom);
  f.add_code_copy(0x03000000, kRom + 0x100, 0x10, "copy");
  f.add_seed(seed(kRom + 0x100));
  f.add_seed(seed(kRom + 0x104, CpuMode::Arm));  // other mode: no cut
  // This address reads ROM 0x102, inside the first function's bytes, but its distance from its
  // source differs from that of a function run in place.
  f.add_seed(seed(0x03000002));                   // same bytes, other difference: no cut
  f.run(256);
  ASSERT_EQ(f.functions.size(), 3u);
  EXPECT_EQ(f.functions[1].entry, kRom + 0x100);
  EXPECT_EQ(f.functions[1].end, kRom + 0x108);
  // Added last but listed first, since its RAM address is the lowest.
  EXPECT_EQ(f.functions[0].entry, 0x03000002u);
  EXPECT_EQ(f.functions[0].source, kRom + 0x102);
}

TEST(FunctionWorklist, CodeCopySeedsStopAtTheBudget) {
  Image img = thumb_image();
  // Four routines of 12 bytes, 0x10 apart, are there to be found by the copy scan; the given seed
  // is the fifth, at offset 0x40.
  for (uint32_t a = kRom + 0x100; a < kRom + 0x140; a += 0x10) img.thumb(a, {kTPushR4Lr, kTNop, kTNop, kTNop, kTNop, kTPopR4Pc});
  img.thumb(kRom + 0x140, {kTNop, kTBxLr});
  for (uint64_t budget : {1u, 16u}) {
    FunctionFinder f(img.data(), img.size(), kRom);
    f.add_code_copy(0x03000000, kRom + 0x100, 0x50, "copy");
    f.add_seed(seed(0x03000040));
    f.run(budget);
    // The scan finds four candidates under either budget. A budget of 1 leaves only the given
    // seed's function, while 16 lets the candidates in as well.
    EXPECT_EQ(f.stats.code_copy_seeds, 4u);
    EXPECT_EQ(f.functions.size(), budget == 1 ? 1u : 5u) << budget;
  }
}

TEST(FunctionWorklist, HookableEntries) {
  Image img = thumb_image();
  img.thumb(kRom + 0x100, {kTNop, kTNop, kTNop, kTBxLr});
  {
    FunctionFinder f(img.data(), img.size(), kRom);
    f.add_seed(seed(kRom + 0x100));
    // A plain seed in the middle of a function cuts it, as in EndsCutNamesDuplicatesExcludes; a
    // hook seed becomes a place to resume inside the function instead.
    f.add_seed(seed(kRom + 0x104, CpuMode::Thumb, "hooked", true));
    f.run(256);
    ASSERT_EQ(f.functions.size(), 1u);
    EXPECT_EQ(f.functions[0].entry, kRom + 0x100);
    EXPECT_EQ(f.functions[0].end, kRom + 0x108);  // not cut at the hookable entry
    EXPECT_EQ(f.functions[0].resume_points, std::vector<uint32_t>{kRom + 0x104});
    EXPECT_EQ(f.stats.resume_points, 1u);
    EXPECT_EQ(f.stats.functions_with_resume_points, 1u);
  }
  {
    FunctionFinder f(img.data(), img.size(), kRom);
    // With no function around it, the hookable entry becomes a function of its own.
    f.add_seed(seed(kRom + 0x104, CpuMode::Thumb, "hooked", true));
    f.run(256);
    ASSERT_EQ(f.functions.size(), 1u);
    EXPECT_EQ(f.functions[0].name, "hooked");
    EXPECT_TRUE(f.functions[0].resume_points.empty());
  }
  {
    FunctionFinder f(img.data(), img.size(), kRom);
    // Every instruction start after the entry becomes a resume point; the entry itself is not
    // listed.
    f.all_boundaries_resume = true;
    f.add_seed(seed(kRom + 0x100));
    f.run(256);
    ASSERT_EQ(f.functions.size(), 1u);
    EXPECT_EQ(f.functions[0].resume_points,
              (std::vector<uint32_t>{kRom + 0x102, kRom + 0x104, kRom + 0x106}));
  }
}

TEST(FunctionWorklist, BrakeStopsAHugeQueue) {
  Image img = thumb_image();
  FunctionFinder f(img.data(), img.size(), kRom);
  const FunctionSeed s = seed(kRom + 0x100);
  // One seed above the limit of 2000000. They are identical, so the length is judged before
  // duplicates are dropped.
  f.seeds.assign(2000001, s);
  f.add_exclude(kRom + 0x100, "x");
  testing::internal::CaptureStderr();
  f.run(256);
  // The exclude alone would leave the function list empty, so this message is what proves the
  // halt; pos=0 shows that it came before the first seed was handled.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[finder] WORKLIST BRAKE at 2000001 (pos=0 functions=0) \xE2\x80\x94 halting; "
            "discovery is not converging\n");
  EXPECT_TRUE(f.functions.empty());
  EXPECT_EQ(f.stats.user_seeds, 2000001u);
}

TEST(FunctionWorklist, BelowTheBrakeRunsNormally) {
  Image img = thumb_image();
  img.thumb(kRom + 0x100, {kTBxLr});
  FunctionFinder f(img.data(), img.size(), kRom);
  // Exactly at the limit the run goes ahead, and the identical seeds yield one function.
  f.seeds.assign(2000000, seed(kRom + 0x100));
  testing::internal::CaptureStderr();
  f.run(256);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(f.functions.size(), 1u);
}

}  // namespace
