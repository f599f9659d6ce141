// The picture unit without a bus: dot and line timing and its events, view
// margins, the frame buffers, the affine reference latch and the PPU0 save
// state.
#include "gba/ppu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "debug/snapshot.h"
#include "snapshot_cuts.h"
#include "gba/ppu_test_scene.h"
#include "gba/ws_globals.h"

namespace {

using gba::GbaPpu;
using korvane::debug::SnapshotReader;
using korvane::debug::SnapshotWriter;
using ppu_test::rgb15;
using ppu_test::Scene;

constexpr uint32_t kV = GbaPpu::kEventVBlank;
constexpr uint32_t kH = GbaPpu::kEventHBlank;
constexpr uint32_t kMatch = GbaPpu::kEventVCountMatch;
constexpr uint32_t kWrap = GbaPpu::kEventFrameWrap;

struct TickStep {
  uint32_t cycles;
  uint16_t lyc;
  uint32_t events;
  uint32_t line, dot;
  uint32_t next_event;  // cycles_until_next_event() afterwards
};
struct TickCase {
  const char* name;
  std::vector<TickStep> steps;
};

TEST(GbaPpuTiming, TickSequences) {
  const TickCase cases[] = {
      {"odd cycles carry over", {{3, 0, 0, 0, 0, 1005}, {1, 0, 0, 0, 1, 1004}, {6, 0, 0, 0, 2, 998}}},
      {"to HBlank, then to the next line",
       {{0, 1, 0, 0, 0, 1008}, {1008, 1, kH, 0, 252, 224}, {224, 1, kMatch, 1, 0, 1008}}},
      {"next line without a match", {{1008, 0, kH, 0, 252, 224}, {224, 0, 0, 1, 0, 1008}}},
      {"HBlank and line change in one call", {{1232, 1, kH | kMatch, 1, 0, 1008}}},
      {"just short of HBlank", {{1004, 0, 0, 0, 251, 4}, {3, 0, 0, 0, 251, 1}, {1, 0, kH, 0, 252, 224}}},
      {"VBlank on entering line 160", {{159 * 1232, 0, kH, 159, 0, 1008}, {1232, 0, kH | kV, 160, 0, 1008}}},
      {"no VBlank on later lines", {{160 * 1232, 0, kH | kV, 160, 0, 1008}, {1232, 0, kH, 161, 0, 1008}}},
      {"frame wrap with lyc 0 is a match",
       {{227 * 1232, 0, kH | kV, 227, 0, 1008}, {1232, 0, kH | kWrap | kMatch, 0, 0, 1008}}},
  };
  for (const TickCase& c : cases) {
    GbaPpu ppu;
    int n = 0;
    for (const TickStep& s : c.steps) {
      SCOPED_TRACE(testing::Message() << c.name << ", step " << n++);
      EXPECT_EQ(ppu.tick(s.cycles, s.lyc), s.events);
      EXPECT_EQ(ppu.line(), s.line);
      EXPECT_EQ(ppu.dot(), s.dot);
      EXPECT_EQ(ppu.vcount(), s.line);
      EXPECT_EQ(ppu.cycles_until_next_event(), s.next_event);
    }
  }
}

TEST(GbaPpuTiming, WholeFrameInOneCall) {
  const struct {
    uint16_t lyc;
    bool match;
  } cases[] = {{0, true},   {1, true},    {100, true},  {159, true},  {160, true},
               {227, true}, {228, false}, {255, false}, {1000, false}};
  for (const auto& c : cases) {
    GbaPpu ppu;
    EXPECT_EQ(ppu.tick(GbaPpu::kCyclesPerFrame, c.lyc), kV | kH | kWrap | (c.match ? kMatch : 0)) << c.lyc;
    EXPECT_EQ(ppu.frame_count(), 1u);
    EXPECT_EQ(ppu.line(), 0u);
    EXPECT_EQ(ppu.dot(), 0u);
  }
}

// The scheduler's plan leaves out only events that do nothing for DISPSTAT
// as it stands (an HBlank of lines 160-227 without its interrupt, a line
// end into a line other than 160 and 0 without a VCOUNT interrupt for it):
// a unit stepped from planned event to planned event stands where one
// stepped event by event stands, having reported the same events, and the
// planned event is the first one that does something.
TEST(GbaPpuTiming, PlannedStepsLeaveOutOnlyEventsThatDoNothing) {
  const uint16_t cases[] = {0x0000,           0x0010,           0x0020 | 42 << 8,  0x0020 | 200 << 8,
                            0x0030 | 5 << 8,  0x0020 | 250 << 8, 0x0008 | 0 << 8,   0x0020 | 0 << 8,
                            0x0020 | 161 << 8, 0x0020 | 227 << 8, 0x0020 | 160 << 8, 0x0030 | 170 << 8};
  for (const uint16_t dispstat : cases) {
    SCOPED_TRACE(::testing::Message() << "DISPSTAT " << std::hex << dispstat);
    const uint16_t lyc = dispstat >> 8;
    const auto does_something = [&](uint32_t ev, uint32_t line) {
      return (ev & (GbaPpu::kEventVBlank | GbaPpu::kEventFrameWrap)) != 0 ||
             ((ev & GbaPpu::kEventHBlank) && (line < 160 || (dispstat & 0x10))) ||
             ((ev & GbaPpu::kEventVCountMatch) && (dispstat & 0x20));
    };
    GbaPpu planned, exact;
    planned.tick(3, lyc);  // off the dot grid
    exact.tick(3, lyc);
    int steps = 0;
    while (planned.frame_count() < 2) {
      const uint32_t step = planned.cycles_until_next_planned_event(dispstat);
      const uint32_t ev = planned.tick(step, lyc);
      uint32_t seen = 0, done = 0, last = 0;
      while (done < step) {
        const uint32_t part = std::min(exact.cycles_until_next_event(), step - done);
        last = exact.tick(part, lyc);
        done += part;
        seen |= last;
        if (done < step) ASSERT_FALSE(does_something(last, exact.line())) << "line " << exact.line();
      }
      ASSERT_TRUE(does_something(last, exact.line())) << "line " << exact.line();
      ASSERT_EQ(ev, seen);
      ASSERT_EQ(planned.line(), exact.line());
      ASSERT_EQ(planned.dot(), exact.dot());
      ASSERT_EQ(planned.vcount(), exact.vcount());
      ++steps;
    }
    // 160 visible HBlanks and VBlank and the frame's start, more with the
    // interrupts.
    EXPECT_GE(steps, 2 * 162 - 1);
  }
}

// Stepping event by event as the scheduler does: every line 0 to 227 has
// exactly one HBlank, every step ends on an HBlank or a line start, and the
// VCount match falls at the start of line LYC.
TEST(GbaPpuTiming, SchedulerStepsSeeEveryEvent) {
  GbaPpu ppu;
  const uint16_t lyc = 42;
  std::vector<int> hblanks(228, 0);
  int vblanks = 0, wraps = 0, matches = 0;
  uint64_t cycles = 0;
  while (wraps == 0) {
    const uint32_t line = ppu.line();
    const uint32_t step = ppu.cycles_until_next_event();
    const uint32_t ev = ppu.tick(step, lyc);
    cycles += step;
    if (ev & kH) {
      ++hblanks[line];
      EXPECT_EQ(ppu.dot(), 252u);
      EXPECT_EQ(ppu.line(), line);
    } else {
      EXPECT_EQ(ppu.dot(), 0u);
      EXPECT_EQ(ppu.line(), (line + 1) % 228);
    }
    if (ev & kV) {
      ++vblanks;
      EXPECT_EQ(ppu.line(), 160u);
    }
    if (ev & kMatch) {
      ++matches;
      EXPECT_EQ(ppu.line(), lyc);
    }
    if (ev & kWrap) ++wraps;
  }
  for (int line = 0; line < 228; ++line) EXPECT_EQ(hblanks[line], 1) << line;
  EXPECT_EQ(vblanks, 1);
  EXPECT_EQ(matches, 1);
  EXPECT_EQ(cycles, GbaPpu::kCyclesPerFrame);
}

TEST(GbaPpuMargins, ClampAndLatchedFlag) {
  GbaPpu ppu;
  ppu.mark_framebuffer_latched();
  ppu.set_view_margins(400, 10, 500, 0);
  EXPECT_EQ(ppu.margin_left(), 328u);
  EXPECT_EQ(ppu.margin_right(), 10u);
  EXPECT_EQ(ppu.margin_top(), 352u);
  EXPECT_EQ(ppu.margin_bottom(), 0u);
  EXPECT_FALSE(ppu.framebuffer_latched());
  EXPECT_EQ(ppu.frame_width(), 578u);
  EXPECT_EQ(ppu.frame_height(), 512u);
  ppu.mark_framebuffer_latched();
  ppu.set_view_margins(400, 10, 500, 0);  // the same after clamping
  EXPECT_TRUE(ppu.framebuffer_latched());
  ppu.set_view_margins(328, 328, 352, 352);
  EXPECT_EQ(ppu.frame_bytes(), GbaPpu::kFramebufferBytes);
}

// A small scene: BG0 one colour, so every drawn pixel is known.
Scene plain_scene(uint16_t colour) {
  Scene s;
  s.bg_colour(0, rgb15(1, 2, 3));
  s.bg_colour(1, colour);
  s.solid4(0, 1, 1);
  s.bgcnt(0, 0, 0, 28);
  s.map_rect(28, 0, 0, 32, 32, Scene::entry(1));
  s.dispcnt = 0x0100;
  return s;
}

void run_frame(GbaPpu& ppu, const Scene& s) {
  for (uint32_t line = 0; line < 160; ++line)
    ppu.render_scanline(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
}

bool all_bytes(const uint8_t* p, size_t n, uint8_t v) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != v) return false;
  return true;
}

TEST(GbaPpuFrames, LatchCopiesTheLiveFrame) {
  GbaPpu ppu;
  const Scene s = plain_scene(rgb15(31, 0, 0));
  run_frame(ppu, s);
  EXPECT_FALSE(ppu.framebuffer_latched());
  EXPECT_TRUE(all_bytes(ppu.presented_framebuffer(), GbaPpu::kNativeFrameBytes, 0));
  ppu.mark_framebuffer_latched();
  EXPECT_TRUE(ppu.framebuffer_latched());
  EXPECT_EQ(std::memcmp(ppu.presented_framebuffer(), ppu.live_framebuffer(), GbaPpu::kNativeFrameBytes), 0);
  EXPECT_EQ(ppu.presented_framebuffer()[0], 0xFF);
  EXPECT_EQ(ppu.presented_framebuffer()[1], 0);
}

// Frames drawn in part, between latches, with margins on and off: each
// latch presents, and the live picture holds, what one drawn into a single
// buffer and copied at every latch would.
TEST(GbaPpuFrames, LatchesOfFramesDrawnInPartKeepTheRowsBefore) {
  GbaPpu ppu;
  std::vector<uint8_t> live(GbaPpu::kFramebufferBytes), presented(GbaPpu::kFramebufferBytes);
  ppu.reset();
  std::fill(live.begin(), live.end(), 0xFF);
  std::fill(presented.begin(), presented.end(), 0xFF);
  struct Step {
    uint16_t colour;
    uint32_t first, end;  // lines drawn
    uint32_t left, top;   // margins
    bool latch;
  };
  const Step steps[] = {
      {rgb15(31, 0, 0), 0, 160, 0, 0, true},   {rgb15(0, 31, 0), 0, 80, 0, 0, true},
      {rgb15(0, 0, 31), 40, 60, 0, 0, false},  {rgb15(0, 0, 31), 60, 160, 0, 0, true},
      {rgb15(9, 9, 9), 0, 160, 8, 2, true},    {rgb15(20, 5, 5), 0, 30, 8, 2, true},
      {rgb15(7, 7, 30), 120, 160, 8, 2, false},
      {rgb15(5, 20, 5), 0, 160, 0, 0, true},   {rgb15(5, 5, 20), 100, 120, 0, 0, true},
      {rgb15(31, 31, 0), 10, 20, 8, 2, true},  {rgb15(0, 31, 31), 0, 160, 0, 0, true},
  };
  for (size_t k = 0; k < std::size(steps); ++k) {
    const Step& st = steps[k];
    ppu.set_view_margins(st.left, st.left, st.top, st.top);
    const Scene s = plain_scene(st.colour);
    for (uint32_t line = st.first; line < st.end; ++line)
      ppu.render_scanline(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    // The reference: the same lines drawn into one buffer.
    GbaPpu one;
    one.set_view_margins(st.left, st.left, st.top, st.top);
    std::vector<uint8_t> drawn(one.frame_bytes());
    one.render(drawn.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    const size_t row = one.frame_width() * 3;
    if (st.top != 0 && st.first == 0) {  // the margin rows, drawn at line 0
      const size_t bottom = (st.top + 160) * row;
      std::copy(drawn.begin(), drawn.begin() + st.top * row, live.begin());
      std::copy(drawn.begin() + bottom, drawn.end(), live.begin() + bottom);
    }
    for (uint32_t line = st.first; line < st.end; ++line) {
      const size_t at = (st.top + line) * row;
      std::copy(drawn.begin() + at, drawn.begin() + at + row, live.begin() + at);
    }
    if (st.latch) {
      ppu.mark_framebuffer_latched();
      std::copy(live.begin(), live.begin() + ppu.frame_bytes(), presented.begin());
      ASSERT_EQ(0, std::memcmp(presented.data(), ppu.presented_framebuffer(), ppu.frame_bytes())) << "step " << k;
    }
    ASSERT_EQ(0, std::memcmp(live.data(), ppu.live_framebuffer(), GbaPpu::kFramebufferBytes)) << "step " << k;
  }
}

TEST(GbaPpuFrames, RasterizationOffDrawsNothingButLatches) {
  GbaPpu ppu;
  ppu.reset();
  ppu.set_rasterization_enabled(false);
  EXPECT_TRUE(all_bytes(ppu.live_framebuffer(), GbaPpu::kFramebufferBytes, 0));
  const Scene s = plain_scene(rgb15(31, 0, 0));
  run_frame(ppu, s);
  ppu.mark_framebuffer_latched();
  EXPECT_TRUE(ppu.framebuffer_latched());
  ppu.latch_framebuffer(s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  EXPECT_TRUE(all_bytes(ppu.presented_framebuffer(), GbaPpu::kFramebufferBytes, 0));
  EXPECT_TRUE(all_bytes(ppu.live_framebuffer(), GbaPpu::kFramebufferBytes, 0));
}

TEST(GbaPpuFrames, ResetWhitensBuffersAndKeepsSettings) {
  GbaPpu ppu;
  ppu.set_view_margins(8, 8, 0, 0);
  ppu.set_rasterization_enabled(false);
  ppu.tick(5000, 0);
  ppu.mark_framebuffer_latched();
  ppu.reset();
  EXPECT_EQ(ppu.line(), 0u);
  EXPECT_EQ(ppu.dot(), 0u);
  EXPECT_EQ(ppu.cycles_until_next_event(), 1008u);
  EXPECT_EQ(ppu.frame_count(), 0u);
  EXPECT_FALSE(ppu.framebuffer_latched());
  EXPECT_EQ(ppu.margin_left(), 8u);
  EXPECT_FALSE(ppu.rasterization_enabled());
  EXPECT_TRUE(all_bytes(ppu.live_framebuffer(), GbaPpu::kFramebufferBytes, 0xFF));
  EXPECT_TRUE(all_bytes(ppu.presented_framebuffer(), GbaPpu::kFramebufferBytes, 0xFF));
}

TEST(GbaPpuFrames, WholeFrameMatchesLineByLine) {
  GbaPpu ppu;
  const Scene s = plain_scene(rgb15(3, 20, 9));
  run_frame(ppu, s);
  std::vector<uint8_t> whole(GbaPpu::kNativeFrameBytes);
  ppu.render(whole.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  EXPECT_EQ(std::memcmp(whole.data(), ppu.live_framebuffer(), whole.size()), 0);
}

// With margins the native picture sits at (left, top) of the larger one;
// the background goes on into the side margins, and the margin rows stay
// black without a provider to author them.
TEST(GbaPpuFrames, MarginsFrameTheNativePicture) {
  GbaPpu ppu;
  ppu.set_view_margins(3, 2, 1, 4);
  const Scene s = plain_scene(rgb15(31, 31, 31));
  std::vector<uint8_t> out(ppu.frame_bytes(), 0x55);
  ppu.render(out.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  const size_t width = ppu.frame_width();
  auto at = [&](const uint8_t* frame, size_t x, size_t y) { return frame[(y * width + x) * 3]; };
  EXPECT_EQ(at(out.data(), 3, 1), 0xFF);
  EXPECT_EQ(at(out.data(), 242, 160), 0xFF);
  EXPECT_EQ(at(out.data(), 2, 1), 0xFF);
  EXPECT_EQ(at(out.data(), 243, 1), 0xFF);
  EXPECT_EQ(at(out.data(), 3, 0), 0);
  EXPECT_EQ(at(out.data(), 3, 164), 0);
  // Line by line, with the margin rows drawn at line 0.
  std::memset(const_cast<uint8_t*>(ppu.live_framebuffer()), 0x55, ppu.frame_bytes());
  run_frame(ppu, s);
  EXPECT_EQ(std::memcmp(out.data(), ppu.live_framebuffer(), out.size()), 0);
}

// Mode 3 bitmap whose colours code their row: the row a line samples shows
// at column 0 as green + 32 x blue.
Scene row_coded_bitmap() {
  Scene s;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 240; ++x)
      Scene::put16(s.vram, static_cast<uint32_t>((y * 240 + x) * 2), rgb15(x & 31, y & 31, y >> 5));
  s.affine(2, 256, 0, 0, 256, 0, 0);
  s.dispcnt = 3 | 0x0400;
  return s;
}

int sampled_row(const GbaPpu& ppu, int line) {
  const uint8_t* p = ppu.live_framebuffer() + line * 720;
  return (p[1] >> 3) + 32 * (p[2] >> 3);
}
int sampled_column(const GbaPpu& ppu, int line) { return ppu.live_framebuffer()[line * 720] >> 3; }

TEST(GbaPpuAffine, ReferenceWritesReloadOnTheNextLine) {
  Scene s = row_coded_bitmap();
  GbaPpu ppu;
  auto draw = [&](uint32_t line) {
    ppu.render_scanline(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  };
  for (uint32_t line = 0; line < 50; ++line) draw(line);
  // A register change that was not reported as a write is not reloaded.
  s.reg32(ppu_test::kBg2Y, 100 << 8);
  draw(50);
  EXPECT_EQ(sampled_row(ppu, 50), 50);
  ppu.note_affine_reference_write(1, true);  // not an affine background
  draw(51);
  EXPECT_EQ(sampled_row(ppu, 51), 51);
  s.reg32(ppu_test::kBg2Y, 10 << 8);
  ppu.note_affine_reference_write(2, true);
  draw(52);
  draw(53);
  EXPECT_EQ(sampled_row(ppu, 52), 10);
  EXPECT_EQ(sampled_row(ppu, 53), 11);
  s.reg32(ppu_test::kBg2X, 5 << 8);
  ppu.note_affine_reference_write(2, false);
  draw(54);
  EXPECT_EQ(sampled_column(ppu, 54), 5);
  EXPECT_EQ(sampled_row(ppu, 54), 12);
  // Line 0 reloads both references.
  draw(0);
  EXPECT_EQ(sampled_row(ppu, 0), 10);
  EXPECT_EQ(sampled_column(ppu, 0), 5);
}

TEST(GbaPpuAffine, LatchRunsWithRasterizationOffAndCopiesToASecondUnit) {
  const Scene s = row_coded_bitmap();
  GbaPpu ppu;
  ppu.set_rasterization_enabled(false);
  for (uint32_t line = 0; line < 60; ++line)
    ppu.render_scanline(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  ppu.set_rasterization_enabled(true);
  // The references reach line 60 without the register moving.
  Scene moved = s;
  moved.reg32(ppu_test::kBg2Y, 0);
  GbaPpu second;
  second.render_presentation_scanline(ppu, 60, moved.dispcnt, moved.io.data(), moved.vram.data(), moved.oam.data(),
                                      moved.pal.data());
  EXPECT_EQ(sampled_row(second, 60), 60);
  GbaPpu fresh;
  fresh.render_scanline(60, moved.dispcnt, moved.io.data(), moved.vram.data(), moved.oam.data(), moved.pal.data());
  EXPECT_EQ(sampled_row(fresh, 60), 0);
  ppu.render_scanline(60, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  EXPECT_EQ(sampled_row(ppu, 60), 60);
}

// Text lines do not look at the reference registers, so the line road
// hands them the registers as they stand, and affine lines the latched
// points. A frame that moves between text and affine modes, with
// reference writes during the text lines, must give every line what a
// model of the latch gives: the point loaded at line 0 or on the line
// after a write, stepped by PB and PD after every line.
TEST(GbaPpuAffine, TextLinesBetweenAffineOnesKeepTheLatch) {
  Scene s;
  uint32_t seed = 19;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (unsigned i = 0; i < 512; ++i) Scene::put16(s.pal, 2 * i, static_cast<uint16_t>(next() >> 17));
  for (uint32_t i = 0; i < 0x10000; ++i) s.vram[i] = static_cast<uint8_t>(next() >> 24);
  s.bgcnt(0, 1, 0, 30);
  s.bgcnt(2, 0, 1, 28);
  s.bgcnt(3, 2, 2, 29);
  s.reg16(ppu_test::kBg0Cnt + 4, static_cast<uint16_t>(s.io[0x0C] | s.io[0x0D] << 8 | 0x2000));  // BG2 wraps
  s.affine(2, 0x0F0, 0x021, -0x013, 0x0E8, 0x1234, 0x5678);
  s.affine(3, 0x110, -0x030, 0x018, 0x0F8, -0x4321, 0x2345);
  struct Stretch {
    uint32_t first;
    uint16_t mode;
  };
  const Stretch stretches[] = {{0, 0}, {30, 1}, {60, 0}, {90, 2}, {110, 0}, {130, 1}, {150, 2}};
  int32_t points[4] = {};
  bool reload[4] = {true, true, true, true};
  GbaPpu ppu;
  for (uint32_t line = 0; line < 160; ++line) {
    uint16_t mode = 0;
    for (const Stretch& st : stretches)
      if (line >= st.first) mode = st.mode;
    const uint16_t dispcnt = static_cast<uint16_t>(mode | ppu_test::kDispBg0 | ppu_test::kDispBg2 | ppu_test::kDispBg3);
    // Reference writes on text lines, one on an affine line.
    const struct {
      uint32_t line;
      int k;
      int32_t value;
    } writes[] = {{70, 1, 0x7654}, {75, 2, -0x1111}, {112, 0, 0x0ABCD}, {140, 3, 0x3333}};
    for (const auto& w : writes)
      if (w.line == line) {
        s.reg32(ppu_test::kBg2X + 16 * (w.k >> 1) + 4 * (w.k & 1), static_cast<uint32_t>(w.value) & 0x0FFFFFFFu);
        ppu.note_affine_reference_write(2 + (w.k >> 1), (w.k & 1) != 0);
        reload[w.k] = true;
      }
    // The model: each point as the line starts, given to the drawer as the
    // register value it starts line `line` from (register + line * step).
    Scene model = s;
    for (int k = 0; k < 4; ++k) {
      const uint32_t at = ppu_test::kBg2X + 16 * (k >> 1) + 4 * (k & 1);
      const uint32_t step_at = ppu_test::kBg2Pb + 16 * (k >> 1) + 4 * (k & 1);
      const int32_t step = static_cast<int16_t>(s.io[step_at] | s.io[step_at + 1] << 8);
      if (line == 0 || reload[k]) {
        const uint32_t reg = s.io[at] | s.io[at + 1] << 8 | s.io[at + 2] << 16 | static_cast<uint32_t>(s.io[at + 3]) << 24;
        points[k] = static_cast<int32_t>(reg << 4) >> 4;
        reload[k] = false;
      }
      model.reg32(at, (static_cast<uint32_t>(points[k]) - line * static_cast<uint32_t>(step)) & 0x0FFFFFFFu);
      points[k] = static_cast<int32_t>(static_cast<uint32_t>(points[k]) + static_cast<uint32_t>(step));
    }
    ppu.render_scanline(line, dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    std::vector<uint8_t> want(GbaPpu::kNativeFrameBytes);
    ppu.render(want.data(), dispcnt, model.io.data(), model.vram.data(), model.oam.data(), model.pal.data());
    ASSERT_EQ(0, std::memcmp(ppu.live_framebuffer() + line * 720, want.data() + line * 720, 720))
        << "line " << line << " mode " << mode;
  }
}

std::vector<uint8_t> snapshot(const GbaPpu& ppu) {
  SnapshotWriter w;
  ppu.serialize(w);
  return w.take();
}

// A unit mid-frame with a latched picture.
void busy_unit(GbaPpu& ppu, uint16_t colour) {
  const Scene s = plain_scene(colour);
  ppu.tick(3 * GbaPpu::kCyclesPerFrame + 77 * 1232 + 130 * 4 + 3, 0);
  ppu.latch_framebuffer(s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
}

TEST(GbaPpuSnapshot, RoundTripIsByteIdentical) {
  for (bool margins : {false, true}) {
    GbaPpu ppu;
    if (margins) ppu.set_view_margins(16, 8, 4, 2);
    busy_unit(ppu, rgb15(9, 19, 29));
    const std::vector<uint8_t> first = snapshot(ppu);
    ASSERT_EQ(first.size(), GbaPpu::kSnapshotBytes);
    GbaPpu loaded;
    if (margins) loaded.set_view_margins(16, 8, 4, 2);
    SnapshotReader r(first);
    loaded.deserialize(r);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(loaded.line(), 77u);
    EXPECT_EQ(loaded.dot(), 130u);
    EXPECT_EQ(loaded.frame_count(), 3u);
    EXPECT_EQ(loaded.framebuffer_latched(), !margins);
    if (!margins) EXPECT_EQ(snapshot(loaded), first) << "margins " << margins;
    // Ticking on from the loaded state matches the original, remainder too.
    EXPECT_EQ(loaded.cycles_until_next_event(), ppu.cycles_until_next_event());
  }
}

TEST(GbaPpuSnapshot, LoadWithMarginsDrawsAFreshFrameFirst) {
  GbaPpu source;
  busy_unit(source, rgb15(31, 31, 31));
  const std::vector<uint8_t> bytes = snapshot(source);
  GbaPpu ppu;
  ppu.set_view_margins(2, 0, 1, 0);
  ppu.mark_framebuffer_latched();
  SnapshotReader r(bytes);
  ppu.deserialize(r);
  EXPECT_FALSE(ppu.framebuffer_latched());
  const size_t width = ppu.frame_width();
  EXPECT_EQ(ppu.live_framebuffer()[(1 * width + 2) * 3], 0xFF);
  EXPECT_EQ(ppu.live_framebuffer()[(1 * width + 1) * 3], 0);
  EXPECT_TRUE(all_bytes(ppu.presented_framebuffer(), GbaPpu::kFramebufferBytes, 0));
  // Without margins the stored flag and picture are taken over.
  GbaPpu plain;
  SnapshotReader again(bytes);
  plain.deserialize(again);
  EXPECT_TRUE(plain.framebuffer_latched());
  EXPECT_EQ(std::memcmp(plain.presented_framebuffer(), source.presented_framebuffer(), GbaPpu::kNativeFrameBytes), 0);
  EXPECT_EQ(std::memcmp(plain.live_framebuffer(), source.presented_framebuffer(), GbaPpu::kNativeFrameBytes), 0);
}

// Every refusal, of a cut, a longer body or a counter out of range, prints
// one line and leaves the unit as it was: counters, both pictures, the
// latched flag and the widescreen pillarbox state.
TEST(GbaPpuSnapshot, RefusedBodiesChangeNothing) {
  GbaPpu source;
  busy_unit(source, rgb15(31, 31, 31));
  const std::vector<uint8_t> full = snapshot(source);
  std::vector<gba_test::BadBody> bad = gba_test::cut_bodies(full, {full.size()});
  bad.push_back({"cut inside the counters", std::vector<uint8_t>(full.begin(), full.begin() + 10)});
  bad.push_back(gba_test::with_word("line out of range", full, 0, 228));
  bad.push_back(gba_test::with_word("vcount out of range", full, 12, 300, 2));
  for (bool margins : {false, true}) {
    SCOPED_TRACE(margins ? "with margins" : "without margins");
    GbaPpu ppu;
    if (margins) ppu.set_view_margins(16, 8, 4, 2);
    busy_unit(ppu, rgb15(1, 1, 1));
    g_ws_pillarbox = 7;
    g_ws_pillarbox_left = 3;
    g_ws_pillarbox_right = 5;
    const auto state = [&ppu] {
      std::vector<uint8_t> bytes = snapshot(ppu);
      bytes.insert(bytes.end(), ppu.live_framebuffer(), ppu.live_framebuffer() + ppu.frame_bytes());
      bytes.insert(bytes.end(), ppu.presented_framebuffer(), ppu.presented_framebuffer() + ppu.frame_bytes());
      for (int32_t v : {g_ws_pillarbox, g_ws_pillarbox_left, g_ws_pillarbox_right}) bytes.push_back(uint8_t(v));
      bytes.push_back(ppu.framebuffer_latched() ? 1 : 0);
      return bytes;
    };
    gba_test::expect_refused_unchanged(bad, state, [&ppu](SnapshotReader& r) {
      testing::internal::CaptureStderr();
      ppu.deserialize(r);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err.rfind("[gba:ppu] state refused", 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    });
  }
  g_ws_pillarbox = 0;
  g_ws_pillarbox_left = 0;
  g_ws_pillarbox_right = 0;
}

// Counters out of range would never meet a line or frame end: such a
// section is refused and the unit left as it was.
TEST(GbaPpuSnapshot, OutOfRangeCountersAreRefused) {
  const struct {
    size_t offset;
    uint32_t value;
  } cases[] = {{0, 228}, {4, 308}, {8, 4}, {0, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    GbaPpu source;
    busy_unit(source, rgb15(31, 31, 31));
    std::vector<uint8_t> bytes = snapshot(source);
    for (int k = 0; k < 4; ++k) bytes[c.offset + k] = static_cast<uint8_t>(c.value >> (8 * k));
    GbaPpu ppu;
    busy_unit(ppu, rgb15(1, 1, 1));
    const std::vector<uint8_t> before = snapshot(ppu);
    SnapshotReader r(bytes);
    testing::internal::CaptureStderr();
    ppu.deserialize(r);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.ok) << c.offset;
    EXPECT_NE(err.find("[gba:ppu]"), std::string::npos);
    EXPECT_EQ(snapshot(ppu), before) << c.offset;
  }
}

}  // namespace
