#include "gba/ppu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debug/snapshot.h"
#include "gba/ppu_kernels.h"
#include "gba/ppu_present.h"
#include "gba/ppu_render.h"
#include "gba/ppu_wide.h"
#include "gba/ws_globals.h"

GbaAffineGroundProvider g_affine_ground_provider = nullptr;
GbaAffineGroundRun g_affine_ground_run;

namespace gba {

namespace {

constexpr uint32_t kNativeRowBytes = 240 * 3;
constexpr size_t kLatchedRegisterBytes = 96;

int32_t sign_extend28(uint32_t v) { return static_cast<int32_t>(v << 4) >> 4; }
int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

GbaPpu::GbaPpu()
    : caches_(new ppu::LineCaches()),
      live_(new uint8_t[kFramebufferBytes]()),
      presented_(new uint8_t[kFramebufferBytes]()) {}

GbaPpu::~GbaPpu() = default;

void GbaPpu::reset() {
  frame_count_ = 0;
  frame_latched_ = 0;
  line_ = 0;
  dot_ = 0;
  cycle_remainder_ = 0;
  vcount_ = 0;
  reset_affine_points();
  std::memset(live_.get(), 0xFF, kFramebufferBytes);
  std::memset(presented_.get(), 0xFF, kFramebufferBytes);
  live_behind_ = 0;
  margins_differ_ = 0;
}

void GbaPpu::settle_live() const {
  if (!live_behind_) return;
  // The rows this frame has drawn are the live buffer's own; every other
  // byte, margins included, is still the presented buffer's.
  static_assert(kVisibleLines == 160);
  const bool all_drawn = (rows_drawn_[0] & rows_drawn_[1] & (rows_drawn_[2] | ~uint64_t{0xFFFFFFFF})) == ~uint64_t{0};
  for (uint32_t line = 0; line < kVisibleLines && !all_drawn; ++line)
    if (((rows_drawn_[line >> 6] >> (line & 63)) & 1) == 0)
      std::memcpy(live_.get() + line * kNativeRowBytes, presented_.get() + line * kNativeRowBytes, kNativeRowBytes);
  if (margins_differ_)
    std::memcpy(live_.get() + kNativeFrameBytes, presented_.get() + kNativeFrameBytes,
                kFramebufferBytes - kNativeFrameBytes);
  margins_differ_ = 0;
  live_behind_ = 0;
}

void GbaPpu::set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
  const uint32_t next[4] = {std::min(left, kMaxSideMargin), std::min(right, kMaxSideMargin),
                            std::min(top, kMaxVerticalMargin), std::min(bottom, kMaxVerticalMargin)};
  // A presented picture of the old geometry must never be shown in the new.
  if (!std::equal(next, next + 4, margins_)) frame_latched_ = 0;
  std::copy(next, next + 4, margins_);
  draws_native_rows_ = rasterization_enabled_ && margins_zero() ? 1 : 0;
  straight_line_ = kNoStraightLine;
}

void GbaPpu::set_rasterization_enabled(bool enabled) {
  rasterization_enabled_ = enabled ? 1 : 0;
  draws_native_rows_ = rasterization_enabled_ && margins_zero() ? 1 : 0;
  straight_line_ = kNoStraightLine;
  if (!enabled) {
    live_behind_ = 0;
    margins_differ_ = 0;
    std::memset(live_.get(), 0, kFramebufferBytes);
    std::memset(presented_.get(), 0, kFramebufferBytes);
  }
}

uint32_t GbaPpu::tick(uint32_t cycles, uint16_t lyc) {
  // The remainder stays below 4 between calls, so this cannot overflow.
  uint64_t pending = static_cast<uint64_t>(cycle_remainder_) + cycles;
  if (pending < kCyclesPerDot) {
    cycle_remainder_ = static_cast<uint32_t>(pending);
    return 0;
  }
  uint64_t dots = pending / kCyclesPerDot;
  cycle_remainder_ = static_cast<uint32_t>(pending % kCyclesPerDot);
  uint32_t events = 0;
  // Whole stretches at a time: to the HBlank dot, then to the line's end.
  while (dots > 0) {
    if (dot_ < kHBlankDot) {
      const uint32_t to_hblank = kHBlankDot - dot_;
      if (dots < to_hblank) {
        dot_ += static_cast<uint32_t>(dots);
        break;
      }
      dots -= to_hblank;
      dot_ = kHBlankDot;
      events |= kEventHBlank;
      continue;
    }
    const uint32_t to_line_end = dot_ < kDotsPerLine ? kDotsPerLine - dot_ : 1;
    if (dots < to_line_end) {
      dot_ += static_cast<uint32_t>(dots);
      break;
    }
    dots -= to_line_end;
    dot_ = 0;
    if (++line_ >= kLinesPerFrame) {
      line_ = 0;
      ++frame_count_;
      vcount_ = 0;
      events |= kEventFrameWrap;
    } else {
      vcount_ = static_cast<uint16_t>(line_);
      if (line_ == kVisibleLines) events |= kEventVBlank;
    }
    if (static_cast<uint16_t>(line_) == lyc) events |= kEventVCountMatch;
  }
  return events;
}

uint32_t GbaPpu::cycles_until_next_event() const {
  const uint32_t target = dot_ < kHBlankDot ? kHBlankDot : kDotsPerLine;
  const int64_t distance =
      static_cast<int64_t>(target) * kCyclesPerDot - static_cast<int64_t>(dot_) * kCyclesPerDot - cycle_remainder_;
  return distance > 0 ? static_cast<uint32_t>(distance) : 1;
}

uint32_t GbaPpu::cycles_until_next_planned_event(uint16_t dispstat) const {
  const bool hblank_irq = (dispstat & 0x10) != 0;
  const bool vcount_irq = (dispstat & 0x20) != 0;
  const uint32_t lyc = dispstat >> 8;
  const uint32_t next = cycles_until_next_event();
  if (line_ < kVisibleLines || hblank_irq) {
    // Every HBlank here is planned: the next event, or the HBlank after a
    // line start that nothing waits for.
    if (dot_ < kHBlankDot) return next;
    const uint32_t into = line_ + 1 < kLinesPerFrame ? line_ + 1 : 0;
    if (into == kVisibleLines || into == 0 || (vcount_irq && into == lyc)) return next;
    return next + kHBlankDot * kCyclesPerDot;
  }
  // A VBlank line without the HBlank interrupt: the start of line 0, or of
  // the VCOUNT interrupt's line if that comes first.
  const uint32_t target = vcount_irq && lyc > line_ && lyc < kLinesPerFrame ? lyc : kLinesPerFrame;
  const uint32_t to_line_end =
      dot_ < kHBlankDot ? (kDotsPerLine - dot_) * kCyclesPerDot - cycle_remainder_ : next;
  return to_line_end + (target - line_ - 1) * kCyclesPerLine;
}

void GbaPpu::note_affine_reference_write(uint32_t bg, bool y) {
  if (bg != 2 && bg != 3) return;
  affine_reload_ = static_cast<uint8_t>(affine_reload_ | 1u << (2 * (bg - 2) + (y ? 1 : 0)));
}

void GbaPpu::reset_affine_points() {
  std::fill(affine_points_, affine_points_ + 4, 0);
  affine_reload_ = 0xF;
  straight_line_ = kNoStraightLine;
}

namespace {
// Reference register k (BG2X, BG2Y, BG3X, BG3Y) and the parameter it steps
// by per line (PB, PD, PB, PD), as offsets into the I/O bytes.
constexpr uint32_t reference_register(int k) { return 0x28 + 16 * (k >> 1) + 4 * (k & 1); }
constexpr uint32_t reference_step(int k) { return 0x22 + 16 * (k >> 1) + 4 * (k & 1); }
}  // namespace

[[gnu::always_inline]] inline void GbaPpu::latch_affine_references(const uint8_t* io, uint32_t line) {
  // Line 0 starts every point over from its register.
  if (const uint32_t reload = line == 0 ? 0xFu : affine_reload_) {
    for (int k = 0; k < 4; ++k)
      if ((reload >> k) & 1) affine_points_[k] = sign_extend28(ppu::load32(io + reference_register(k)));
    affine_reload_ = 0;
  }
  for (int k = 0; k < 4; ++k)
    affine_points_[k] = wrapping_add(affine_points_[k], static_cast<int16_t>(ppu::load16(io + reference_step(k))));
}

[[gnu::always_inline]] inline uint32_t GbaPpu::latched_reference(const uint8_t* io, uint32_t line, int k) const {
  // The point stood one step back when the line started.
  const uint32_t step = static_cast<uint32_t>(static_cast<int16_t>(ppu::load16(io + reference_step(k))));
  return (static_cast<uint32_t>(affine_points_[k]) - (line + 1) * step) & 0x0FFFFFFFu;
}

const ppu::LineCaches* GbaPpu::caches(const uint8_t* io, const uint8_t* oam, const uint8_t* palette) const {
  caches_->refresh(io, oam, palette);
  return caches_.get();
}

void GbaPpu::render_scanline_latching(uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                                      const uint8_t* oam, const uint8_t* palette, uint64_t oam_generation,
                                      uint64_t palette_generation) {
  latch_affine_references(io, line);
  straight_line_ = kNoStraightLine;
  // A mode 3 row shown as it stands needs neither the registers' copy nor
  // the caches; the next line may follow it straight (draw_straight_row).
  // Any other line (and the first, which picks the passes) takes the full
  // road.
  const ppu::LineKernels* kernels = ppu::line_kernels_if_picked();
  if (kernels != nullptr && line < kVisibleLines && draws_native_rows_ &&
      ppu::is_straight_bitmap_candidate(dispcnt, io)) {
    const ppu::AffineLine bg2 =
        ppu::plain_affine_line(io, latched_reference(io, line, 0), latched_reference(io, line, 1), line);
    if (const uint8_t* source = ppu::straight_bitmap_source(dispcnt, bg2, vram)) {
      if (ppu::load16(io + 0x22) == 0 && line + 1 < kVisibleLines) {
        std::memcpy(&straight_params_, io + 0x20, sizeof straight_params_);
        straight_line_ = line + 1;
        straight_y0_ =
            static_cast<uint32_t>(bg2.y0) + static_cast<uint32_t>(static_cast<int16_t>(ppu::load16(io + 0x26)));
      }
      note_native_row(line);
      return kernels->straight_bitmap_row(live_.get() + line * kNativeRowBytes, source);
    }
  }
#if __has_cpp_attribute(clang::musttail)
  [[clang::musttail]]
#endif
  return render_scanline_in_full(line, dispcnt, io, vram, oam, palette, oam_generation, palette_generation);
}

[[gnu::noinline]] void GbaPpu::render_scanline_in_full(uint32_t line, uint16_t dispcnt, const uint8_t* io,
                                                       const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                                                       uint64_t oam_generation, uint64_t palette_generation) {
  if (!rasterization_enabled_ || line >= kVisibleLines) return;
  const bool native = margins_zero();
  uint8_t regs[kLatchedRegisterBytes];
  if (native) {
    // Sprites and the object window off: the sprite index is not needed;
    // a plain bitmap line needs no cache at all.
    if (!ppu::is_plain_bitmap_line(dispcnt, io))
      caches_->refresh(io, oam, palette, oam_generation, (dispcnt & 0x9000) != 0, palette_generation);
    // Only affine and bitmap backgrounds (modes 1 to 5) read the reference
    // registers, which the line sees as latched; text modes read none.
    const uint8_t* line_io = io;
    if ((dispcnt & 7) - 1u < 5u) {
      std::memcpy(regs, io, sizeof regs);
      for (int k = 0; k < 4; ++k) ppu::store32(regs + reference_register(k), latched_reference(io, line, k));
      line_io = regs;
    }
    ppu::line_kernels().native_line(live_.get() + line * kNativeRowBytes, line, dispcnt, line_io, vram, oam, palette,
                                    caches_.get());
    note_native_row(line);
    return;
  }
  std::memcpy(regs, io, sizeof regs);
  for (int k = 0; k < 4; ++k) ppu::store32(regs + reference_register(k), latched_reference(io, line, k));
  settle_live();
  margins_differ_ = 1;
  if (line == 0 && (margins_[2] != 0 || margins_[3] != 0)) {
    const int top = static_cast<int>(margins_[2]);
    const int bottom = static_cast<int>(margins_[3]);
    for (int row = -top; row < 0; ++row) draw_row_with_margins(live_.get(), row, dispcnt, io, vram, oam, palette);
    for (int row = 160; row < 160 + bottom; ++row)
      draw_row_with_margins(live_.get(), row, dispcnt, io, vram, oam, palette);
  }
  draw_row_with_margins(live_.get(), static_cast<int>(line), dispcnt, regs, vram, oam, palette);
}

void GbaPpu::render_presentation_scanline(const GbaPpu& source, uint32_t line, uint16_t dispcnt, const uint8_t* io,
                                          const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) {
  std::copy(source.affine_points_, source.affine_points_ + 4, affine_points_);
  affine_reload_ = source.affine_reload_;
  straight_line_ = kNoStraightLine;
  render_scanline(line, dispcnt, io, vram, oam, palette);
}

void GbaPpu::draw_row_with_margins(uint8_t* out, int row, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                                   const uint8_t* oam, const uint8_t* palette,
                                   const ppu::LineCaches* line_caches) const {
  ppu::render_scanline_wide(out, row, dispcnt, io, vram, oam, palette, frame_width(), margins_[0], margins_[2],
                            line_caches != nullptr ? line_caches : caches(io, oam, palette));
}

void GbaPpu::draw_frame(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                        const uint8_t* palette) const {
  if (margins_zero()) {
    const ppu::LineCaches* line_caches = caches(io, oam, palette);
    for (uint32_t line = 0; line < kVisibleLines; ++line)
      ppu::render_native_line(out + line * kNativeRowBytes, line, dispcnt, io, vram, oam, palette, line_caches);
    return;
  }
  const int top = static_cast<int>(margins_[2]);
  const int bottom = static_cast<int>(margins_[3]);
  // The memory stays as it is for the whole frame: the caches are brought
  // up to date once.
  const ppu::LineCaches* line_caches = caches(io, oam, palette);
  for (int row = -top; row < 160 + bottom; ++row)
    draw_row_with_margins(out, row, dispcnt, io, vram, oam, palette, line_caches);
}

void GbaPpu::render(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                    const uint8_t* palette) const {
  draw_frame(out, dispcnt, io, vram, oam, palette);
}

bool GbaPpu::render_presentation_backgrounds(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                                             const uint8_t* oam, const uint8_t* palette,
                                             const PresentationBackgrounds& backgrounds,
                                             const PresentationLineSplit* split) const {
  if (out == nullptr || io == nullptr || vram == nullptr || oam == nullptr || palette == nullptr) return false;
  const uint32_t width = backgrounds.width;
  const uint32_t height = backgrounds.height;
  if (width < 240 || width > 4096 || height < 160 || height > 4096 || (dispcnt & 7) != 1) return false;
  if (dispcnt & 0x80) {
    std::memset(out, 0xFF, static_cast<size_t>(width) * height * 3);
    return true;
  }
  // Everything the bands share is made here and only read by them: the
  // line caches and what the sprites prepare; each band has its own scratch
  // and writes only its lines' rows.
  struct Lines {
    uint8_t* out;
    uint16_t dispcnt;
    const uint8_t *io, *vram, *oam, *palette;
    const PresentationBackgrounds* backgrounds;
    const ppu::LineCaches* caches;
    uint64_t picture;
  } lines{out, dispcnt, io, vram, oam, palette, &backgrounds, caches(io, oam, palette),
          ppu::next_presentation_picture()};
  if (backgrounds.objects != nullptr) backgrounds.objects->prepare(width, height);
  const PresentationLineSplit::Band band = [](void* context, uint32_t begin, uint32_t end) {
    const Lines& l = *static_cast<const Lines*>(context);
    // Kept per thread: a new one for every band would allocate and fill
    // some 330 KB at 3240 pixels wide.
    thread_local ppu::PresentationObjectScratch scratch;
    // Bands are mostly one line each: a thread's next band of the same
    // picture keeps what its last one prepared.
    if (scratch.picture != l.picture) {
      scratch.prepared = false;
      scratch.picture = l.picture;
    }
    for (uint32_t line = begin; line < end && line < kVisibleLines; ++line)
      ppu::render_presentation_line(l.out, line, l.dispcnt, l.io, l.vram, l.oam, l.palette, *l.backgrounds, scratch,
                                    l.caches);
  };
  if (split != nullptr && split->run != nullptr && backgrounds.suppress_providers != 0)
    split->run(split->owner, kVisibleLines, band, &lines);
  else
    band(&lines, 0, kVisibleLines);
  return true;
}

void GbaPpu::latch_framebuffer(uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                               const uint8_t* palette) {
  if (rasterization_enabled_) {
    settle_live();
    if (!margins_zero()) margins_differ_ = 1;
    draw_frame(live_.get(), dispcnt, io, vram, oam, palette);
  }
  mark_framebuffer_latched();
}

void GbaPpu::mark_framebuffer_latched() {
  if (rasterization_enabled_) {
    settle_live();
    if (margins_zero()) {
      // A native frame is handed over by swapping the buffers: the live
      // one catches up (settle_live) only where the next frame does not
      // draw a row before something reads it.
      live_.swap(presented_);
      live_behind_ = 1;
    } else {
      std::memcpy(presented_.get(), live_.get(), frame_bytes());
    }
  }
  rows_drawn_[0] = rows_drawn_[1] = rows_drawn_[2] = 0;
  frame_latched_ = 1;
}

void GbaPpu::serialize(korvane::debug::SnapshotWriter& w) const {
  w.u32(line_);
  w.u32(dot_);
  w.u32(cycle_remainder_);
  w.u16(vcount_);
  w.u64(frame_count_);
  w.byte(frame_latched_ ? 1 : 0);
  if (margins_zero()) {
    w.raw(presented_.get(), kNativeFrameBytes);
    return;
  }
  const size_t width = frame_width();
  for (size_t y = 0; y < kVisibleLines; ++y)
    w.raw(presented_.get() + ((margins_[2] + y) * width + margins_[0]) * 3, kNativeRowBytes);
}

void GbaPpu::deserialize(korvane::debug::SnapshotReader& r) {
  // One length only; a refused body leaves the unit as it was.
  if (r.remaining() != kSnapshotBytes || r.cur == nullptr) {
    std::fprintf(stderr, "[gba:ppu] state refused: body of %zu bytes, expected %zu\n", r.remaining(), kSnapshotBytes);
    r.ok = false;
    return;
  }
  const uint8_t* const start = r.cur;
  const uint32_t line = r.u32();
  const uint32_t dot = r.u32();
  const uint32_t remainder = r.u32();
  const uint16_t vcount = r.u16();
  const uint64_t frames = r.u64();
  const bool latched = r.byte() != 0;
  // Counters outside their ranges would never meet the line and frame ends.
  if (line >= kLinesPerFrame || dot >= kDotsPerLine || remainder >= kCyclesPerDot || vcount >= kLinesPerFrame) {
    std::fprintf(stderr, "[gba:ppu] state refused: line %u dot %u remainder %u vcount %u out of range\n", line, dot,
                 remainder, static_cast<unsigned>(vcount));
    r.cur = start;
    r.ok = false;
    return;
  }
  line_ = line;
  dot_ = dot;
  cycle_remainder_ = remainder;
  vcount_ = vcount;
  frame_count_ = frames;
  if (margins_zero()) {
    frame_latched_ = latched ? 1 : 0;
    settle_live();
    r.raw(presented_.get(), kNativeFrameBytes);
    std::memcpy(live_.get(), presented_.get(), kNativeFrameBytes);
  } else {
    // The stored picture has no margins: draw a fresh frame before showing
    // one, and start the margins over from what the providers author.
    frame_latched_ = 0;
    settle_live();
    const size_t width = frame_width();
    for (size_t y = 0; y < kVisibleLines; ++y)
      r.raw(live_.get() + ((margins_[2] + y) * width + margins_[0]) * 3, kNativeRowBytes);
    g_ws_pillarbox = g_ws_authored_margin_layers == 0 ? 1 : 0;
    g_ws_pillarbox_left = 0;
    g_ws_pillarbox_right = 0;
  }
  // The next line reloads both references from their registers.
  reset_affine_points();
}

}  // namespace gba
