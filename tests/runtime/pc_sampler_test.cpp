/*
 * Checks the text of the profiling reports, by whole strings or by counting lines. The histogram
 * tests hand a map of pc to sample count straight to sample_hist_text, whose header also draws on
 * g_cpu, the cycle counter and, once a machine exists, the picture unit. The phase test sets the
 * two scanline counters and compares the one line made from them.
 */
#include "runtime/pc_sampler.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "runtime/bus_bridge.h"
#include "runtime/scheduler.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::RuntimeTest;

size_t lines_of(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

class SampleDump : public RuntimeTest {};

TEST_F(SampleDump, HeaderAndRowsHottestFirst) {
  g_cpu.R[15] = 0x08000123u;
  g_cpu.cpsr = 0x3Fu;
  g_runtime_cycles = 4242;
  static const GbaSymbolEntry kSymbols[] = {{0x08000100u, 0, "main_loop"}};
  gba_symbol_register_cart(kSymbols, 1);
  // 3 of 4 samples make 75.00%. The first pc lies 0x10 past main_loop and gets a label; 0x00000010
  // lies below the only symbol and stays bare.
  const std::string text = korvane::sample_hist_text("exit", {{0x08000110u, 3}, {0x00000010u, 1}});
  gba_symbol_register_cart(nullptr, 0);
  EXPECT_EQ(text,
            "[sample] exit samples=4 current_pc=0x08000123 cpsr=0x0000003F cycles=4242\n"
            "  0x08000110 <main_loop+0x10>  75.00%  (3)\n"
            "  0x00000010  25.00%  (1)\n");
  EXPECT_EQ(korvane::sample_hist_text(nullptr, {{0x10u, 1}}).rfind("[sample] dump samples=1 ", 0), 0u);
}

TEST_F(SampleDump, AtMostThirtyRowsAndThePictureUnitWhenActive) {
  std::unordered_map<uint32_t, uint64_t> hist;
  // 29 rows and the header give 30 lines; with 31 entries the row limit holds the text at 30 + 1.
  for (uint32_t i = 0; i < 29; ++i) hist[0x08000000u + 4 * i] = i + 1;
  EXPECT_EQ(lines_of(korvane::sample_hist_text("live", hist)), 30u);
  hist[0x09000000u] = 100;
  hist[0x09000004u] = 100;
  const std::string many = korvane::sample_hist_text("live", hist);
  EXPECT_EQ(lines_of(many), 31u);
  EXPECT_EQ(many.find("ppu_frame="), std::string::npos);
  EXPECT_EQ(many.find("0x08000000 "), std::string::npos);  // the coldest one is left out

  auto m = korvane::test::make_machine();
  const std::string with_ppu = korvane::sample_hist_text("live", hist);
  EXPECT_NE(with_ppu.find(" ppu_frame=0 vcount=0\n"), std::string::npos) << with_ppu;
}

TEST_F(SampleDump, NothingForAnEmptyHistogramOrNoSamples) {
  EXPECT_EQ(korvane::sample_hist_text("exit", {}), "");
  EXPECT_EQ(korvane::sample_hist_text("exit", {{0x10u, 0}}), "");
}

TEST(PhaseProfile, ExitLine) {
  // No fixture resets these globals here, so the test puts them back itself.
  const uint64_t ns = g_prof_scanline_ns, count = g_prof_scanline_count;
  g_prof_scanline_ns = 0;
  g_prof_scanline_count = 0;
  EXPECT_EQ(korvane::phase_profile_text(), "[phase] render_scanline: 0 ns over 0 calls (avg 0.0 ns/call)\n");
  g_prof_scanline_ns = 1001;
  g_prof_scanline_count = 4;
  // 1001 / 4 = 250.25, a tie at one decimal, prints as 250.2.
  EXPECT_EQ(korvane::phase_profile_text(), "[phase] render_scanline: 1001 ns over 4 calls (avg 250.2 ns/call)\n");
  g_prof_scanline_ns = ns;
  g_prof_scanline_count = count;
}

}  // namespace
