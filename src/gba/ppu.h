// The console's picture unit: dot and line timing with its events, the
// affine reference latch of backgrounds 2 and 3, the live and presented
// RGB888 frame buffers with optional view margins, and its save-state
// section. It owns no video memory: every render call is handed the I/O
// register bytes, video RAM, OAM and palette RAM, in that order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace korvane::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace korvane::debug

// Asked by the affine background drawer for each window-enabled pixel before
// the map is read: background number, its control value, the integer map
// coordinates and where to store a palette index. A non-zero result makes
// the stored index the pixel (0 transparent). Null: off.
using GbaAffineGroundProvider = int32_t (*)(uint32_t bg, uint32_t bgcnt, int32_t x, int32_t y, uint8_t* out);
extern GbaAffineGroundProvider g_affine_ground_provider;

// The same questions for a run of columns of one line in one call, where a
// call a pixel would cost more than the answer: column i is asked the point
// ((x + i * pa) >> 8, (y + i * pc) >> 8), the sums wrapping at 32 bits as the
// picture unit's do, when mask is null or bit bg of mask[i] is set; hit[i]
// and out[i] are what `owner` would have returned and stored (hit 0 for a
// column not asked; out then unwritten). Used only while `owner` is the
// installed provider.
struct GbaAffineGroundRun {
  GbaAffineGroundProvider owner = nullptr;
  void (*run)(uint32_t bg, uint32_t bgcnt, int32_t x, int32_t y, int32_t pa, int32_t pc, const uint8_t* mask,
              int count, uint8_t* out, uint8_t* hit) = nullptr;
};
extern GbaAffineGroundRun g_affine_ground_run;

namespace gba {

namespace ppu {
struct LineCaches;
// The mode 3 row pass of the line-pass build in use (ppu_kernels.h),
// null until one is picked: 240 colours as they stand to RGB888.
using StraightRowPass = void (*)(uint8_t* row_out, const uint8_t* source);
extern std::atomic<StraightRowPass> g_straight_row_pass;
}  // namespace ppu

class GbaPpu {
 public:
  // Event bits of tick().
  static constexpr uint32_t kEventVBlank = 0x1;
  static constexpr uint32_t kEventHBlank = 0x100;
  static constexpr uint32_t kEventVCountMatch = 0x10000;
  static constexpr uint32_t kEventFrameWrap = 0x1000000;

  static constexpr uint32_t kCyclesPerDot = 4;
  static constexpr uint32_t kDotsPerLine = 308;
  static constexpr uint32_t kHBlankDot = 252;
  static constexpr uint32_t kLinesPerFrame = 228;
  static constexpr uint32_t kVisibleLines = 160;
  static constexpr uint32_t kCyclesPerLine = kCyclesPerDot * kDotsPerLine;
  static constexpr uint32_t kCyclesPerFrame = kCyclesPerLine * kLinesPerFrame;

  static constexpr uint32_t kMaxSideMargin = 328;
  static constexpr uint32_t kMaxVerticalMargin = 352;
  static constexpr size_t kFramebufferBytes = (240 + 2 * kMaxSideMargin) * (160 + 2 * kMaxVerticalMargin) * 3;
  static constexpr size_t kNativeFrameBytes = 240 * 160 * 3;
  static constexpr size_t kSnapshotBytes = 23 + kNativeFrameBytes;

  class PresentationObjectSink {
   public:
    virtual ~PresentationObjectSink() = default;
    // One opaque pixel at output column x of the current row, of the sprite
    // in OAM slot `slot`, coloured with object palette entry `index`.
    virtual void sample(uint32_t x, uint32_t slot, uint32_t index, bool semi_transparent) = 0;
    // A run of one sprite's pixels on the current row: columns x to
    // x + count - 1, entry 0 where that column shows nothing.
    virtual void samples(uint32_t x, uint32_t count, uint32_t slot, const uint8_t* indices, bool semi_transparent) {
      for (uint32_t k = 0; k < count; ++k)
        if (indices[k] != 0) sample(x + k, slot, indices[k], semi_transparent);
    }
    // Null, or the current row's blocks of 16 columns (bit x / 16 % 64 of
    // word x / 1024) where no sample can change the picture: a sampler may
    // leave their columns out.
    const uint64_t* hidden = nullptr;
  };
  class PresentationObjects {
   public:
    virtual ~PresentationObjects() = default;
    virtual bool replaces(uint32_t slot) const = 0;
    // Rows of one picture may be asked for on several threads at once (see
    // PresentationLineSplit), after prepare(width, height) on the calling
    // thread.
    virtual void row(uint32_t y, uint32_t width, uint32_t height, PresentationObjectSink& sink) const = 0;
    virtual void prepare(uint32_t /*width*/, uint32_t /*height*/) const {}
  };
  struct PresentationBackgrounds {
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* layers[4] = {};
    const PresentationObjects* objects = nullptr;
    uint8_t suppress_providers = 0;
    // Optional: of the plane scanned_layer, each row's blocks of 16 whose
    // bytes are all set (presentation_hidden_blocks with every block open,
    // four words a row from scanned_blocks), found by whoever drew the rows
    // before a line reads them. That layer's rows are then not scanned again.
    const uint8_t* scanned_layer = nullptr;
    const uint64_t* scanned_blocks = nullptr;
  };

  // Spreads a presentation picture's native lines over threads: run(owner,
  // lines, band, context) calls band(context, begin, end) for contiguous
  // bands covering [0, lines) once each, on any threads, and returns when
  // every band is done.
  struct PresentationLineSplit {
    using Band = void (*)(void* context, uint32_t begin, uint32_t end);
    void (*run)(void* owner, uint32_t lines, Band band, void* context) = nullptr;
    void* owner = nullptr;
  };

  GbaPpu();
  ~GbaPpu();
  GbaPpu(const GbaPpu&) = delete;
  GbaPpu& operator=(const GbaPpu&) = delete;

  void reset();
  void set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom);
  void set_rasterization_enabled(bool enabled);

  uint32_t tick(uint32_t cycles, uint16_t lyc);
  uint32_t cycles_until_next_event() const;
  // What the scheduler plans by, for DISPSTAT as it stands: the next event
  // that does anything. An HBlank of lines 160-227 without the HBlank
  // interrupt, and a line end into a line other than 160 and 0 without a
  // VCOUNT interrupt for it, only move the line and dot, which the unit
  // works out when it is stepped over them; they are left out.
  uint32_t cycles_until_next_planned_event(uint16_t dispstat) const;

  // oam_generation, palette_generation: values that move whenever this OAM
  // or palette RAM may have changed (GbaBus::oam_generation and
  // palette_generation), or 0 when unknown.
  [[gnu::always_inline]] void render_scanline(uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                                              const uint8_t* oam, const uint8_t* palette, uint64_t oam_generation = 0,
                                              uint64_t palette_generation = 0) {
    if (!draw_straight_row(line, dispcnt, io, vram))
      render_scanline_latching(line, dispcnt, io, vram, oam, palette, oam_generation, palette_generation);
  }
  // Lets a second unit draw a line exactly as `source` would.
  void render_presentation_scanline(const GbaPpu& source, uint32_t line, uint16_t dispcnt, const uint8_t* io,
                                    const uint8_t* vram, const uint8_t* oam, const uint8_t* palette);
  // Called by the I/O unit on writes to BG2X/BG2Y (bg 2) or BG3X/BG3Y (bg 3).
  void note_affine_reference_write(uint32_t bg, bool y);

  void mark_framebuffer_latched();
  void latch_framebuffer(uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                         const uint8_t* palette);
  // A whole frame in the current margin geometry into out, which must hold
  // frame_bytes(); changes nothing in the unit.
  void render(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
              const uint8_t* palette) const;

  // The high-resolution picture of presentation mode, backgrounds.width x
  // backgrounds.height RGB888 at out, from the given registers without the
  // affine latch. False, drawing nothing, for null memory, a size outside
  // 240..4096 x 160..4096 or a mode other than 1.
  // With split, lines are drawn on its threads when the providers are
  // suppressed (a provider is called from the emulation thread only); the
  // picture is the same.
  bool render_presentation_backgrounds(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                                       const uint8_t* oam, const uint8_t* palette,
                                       const PresentationBackgrounds& backgrounds,
                                       const PresentationLineSplit* split = nullptr) const;

  void serialize(korvane::debug::SnapshotWriter& w) const;
  void deserialize(korvane::debug::SnapshotReader& r);

  uint32_t line() const { return line_; }
  uint32_t dot() const { return dot_; }
  uint16_t vcount() const { return vcount_; }
  uint64_t frame_count() const { return frame_count_; }
  bool framebuffer_latched() const { return frame_latched_ != 0; }
  bool rasterization_enabled() const { return rasterization_enabled_ != 0; }
  uint32_t margin_left() const { return margins_[0]; }
  uint32_t margin_right() const { return margins_[1]; }
  uint32_t margin_top() const { return margins_[2]; }
  uint32_t margin_bottom() const { return margins_[3]; }
  uint32_t frame_width() const { return 240 + margins_[0] + margins_[1]; }
  uint32_t frame_height() const { return 160 + margins_[2] + margins_[3]; }
  size_t frame_bytes() const { return static_cast<size_t>(frame_width()) * frame_height() * 3; }
  // The picture being drawn and the one last completed, each frame_bytes()
  // long, row after row.
  const uint8_t* live_framebuffer() const {
    settle_live();
    return live_.get();
  }
  const uint8_t* presented_framebuffer() const { return presented_.get(); }

 private:
  bool margins_zero() const { return (margins_[0] | margins_[1] | margins_[2] | margins_[3]) == 0; }
  // After a latch that swapped the buffers the live one holds an older
  // picture: its rows not drawn since are the presented ones'. This copies
  // them, so the live buffer holds what a copying latch would have left.
  void settle_live() const;
  void note_native_row(uint32_t line) { rows_drawn_[line >> 6] |= uint64_t{1} << (line & 63); }
  // Every internal reference point to be loaded from its register at the
  // next line.
  void reset_affine_points();
  // Steps the internal reference points of backgrounds 2 and 3 past this
  // line.
  void latch_affine_references(const uint8_t* io, uint32_t line);
  // After that step, the value of reference register k (BG2X, BG2Y, BG3X,
  // BG3Y) that makes the drawer, which starts a line at register + line *
  // PB (or PD), start this line at the internal reference point.
  uint32_t latched_reference(const uint8_t* io, uint32_t line, int k) const;
  // The common bitmap line: a mode 3 row shown as it stands, the line
  // after one that was, with PA to PD as they stood (PB 0, so the row
  // starts at x 0 again and its bitmap row follows from the last by PD),
  // no reference to reload. Drawn here, without a call of its own: the
  // references stepped, the row passed on. False, changing nothing, for
  // any other line.
  [[gnu::always_inline]] bool draw_straight_row(uint32_t line, uint16_t dispcnt, const uint8_t* io,
                                                const uint8_t* vram) {
    const ppu::StraightRowPass pass = ppu::g_straight_row_pass.load(std::memory_order_relaxed);
    uint64_t params;
    std::memcpy(&params, io + 0x20, sizeof params);
    // Background 2 alone in mode 3 (no sprites, windows or forced blank),
    // without mosaic or colour effects.
    if (line != straight_line_ || params != straight_params_ || pass == nullptr || affine_reload_ != 0 ||
        (dispcnt & 0xF487) != 0x0403 || (io[0x50] & 0xC0) != 0 || (io[0x0C] & 0x40) != 0)
      return false;
    const uint32_t row = static_cast<uint32_t>(static_cast<int32_t>(straight_y0_) >> 8);
    if (row >= kVisibleLines) return false;
    const uint32_t pd = static_cast<uint32_t>(static_cast<int16_t>(params >> 48));
    step_affine_point(1, pd);
    int16_t bg3_steps[4];  // BG3PA..BG3PD
    std::memcpy(bg3_steps, io + 0x30, sizeof bg3_steps);
    step_affine_point(2, static_cast<uint32_t>(bg3_steps[1]));
    step_affine_point(3, static_cast<uint32_t>(bg3_steps[3]));
    straight_y0_ += pd;
    straight_line_ = line + 1 < kVisibleLines ? line + 1 : kNoStraightLine;
    note_native_row(line);
    pass(live_.get() + line * 720, vram + row * 480);
    return true;
  }
  void step_affine_point(int k, uint32_t step) {
    affine_points_[k] = static_cast<int32_t>(static_cast<uint32_t>(affine_points_[k]) + step);
  }
  // Any line: the references latched (reloaded where due, stepped) and the
  // line drawn by whichever road it needs.
  void render_scanline_latching(uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                                const uint8_t* oam, const uint8_t* palette, uint64_t oam_generation,
                                uint64_t palette_generation);
  // Any line but a mode 3 row shown as it stands, the references stepped.
  void render_scanline_in_full(uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                               const uint8_t* oam, const uint8_t* palette, uint64_t oam_generation,
                               uint64_t palette_generation);
  void draw_frame(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                  const uint8_t* palette) const;
  // line_caches: up to date for this memory, or null to bring them up to
  // date for this row.
  void draw_row_with_margins(uint8_t* out, int row, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                             const uint8_t* oam, const uint8_t* palette,
                             const ppu::LineCaches* line_caches = nullptr) const;

  // What the line renderer keeps between lines; follows memory by itself.
  const ppu::LineCaches* caches(const uint8_t* io, const uint8_t* oam, const uint8_t* palette) const;

  std::unique_ptr<ppu::LineCaches> caches_;
  uint8_t rasterization_enabled_ = 1;
  // Rasterization on and no margins: rows go straight into the native
  // picture.
  uint8_t draws_native_rows_ = 1;
  uint32_t line_ = 0;
  uint32_t dot_ = 0;
  uint32_t cycle_remainder_ = 0;
  uint16_t vcount_ = 0;
  uint64_t frame_count_ = 0;
  std::unique_ptr<uint8_t[]> live_;
  std::unique_ptr<uint8_t[]> presented_;
  // Native rows drawn since the last latch, and whether the live buffer
  // waits for settle_live.
  mutable uint64_t rows_drawn_[3] = {};
  mutable uint8_t live_behind_ = 0;
  // The buffers' bytes past the native picture may differ (a picture with
  // margins was drawn since both were last made equal there).
  mutable uint8_t margins_differ_ = 0;
  uint8_t frame_latched_ = 0;
  // The internal reference points BG2X, BG2Y, BG3X, BG3Y, and which of
  // them (bit k) are to be loaded from their registers at the next line:
  // never loaded yet, or the register written since.
  int32_t affine_points_[4] = {};
  uint8_t affine_reload_ = 0xF;
  // The straight row draw_straight_row may draw next: its line (or
  // kNoStraightLine), the PA..PD bytes it expects and where its bitmap row
  // starts (BG2Y's start, 8 fraction bits). Only it, and the latching road
  // after a straight row with PB 0, set them; anything else that moves the
  // reference points or the drawing target clears the line.
  uint64_t straight_params_ = 0;
  static constexpr uint32_t kNoStraightLine = ~0u;
  uint32_t straight_line_ = kNoStraightLine;
  uint32_t straight_y0_ = 0;
  uint32_t margins_[4] = {};  // left, right, top, bottom
};

}  // namespace gba
