/* The resampling audio ring: coefficient table, push, pull with its rate
 * controller, pre-fill gate, gain ramp and under-run concealment. */
#include "host/audio_ring.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#ifndef M_PI
/* Standard C does not require math.h to define this constant. */
#define M_PI 3.14159265358979323846
#endif

/* The controller's constants are scaled for one pull every 12 ms. */
#define RAB_PULL_PERIOD_MS 12.0
/* A full fade in or out takes 3 ms of output. */
#define RAB_FADE_S 0.003
/* Frames filtered per block of a steady run. */
#define RAB_BLOCK 256

/* With these values the controller reaches max_adjust at a filtered error of 0.25, as 0.25 * 0.02
   = 0.005; for a 50 ms target that is a fill of 62.5 ms. */
void rab_config_defaults(RabConfig* c) {
  if (c == NULL) return;
  memset(c, 0, sizeof *c);
  c->channels = 2;
  c->in_rate = 48000.0;
  c->out_rate = 48000.0;
  c->taps = 32;
  c->phases = 512;
  c->target_ms = 50.0;
  c->max_ms = 150.0;
  c->kp = 0.02;
  c->max_adjust = 0.005;
  c->error_tau_ms = 75.0;
  c->slew_pct_per_s = 0.75;
  c->deadband_ms = 1.0;
  c->reserved_a = 12.0;
  c->reserved_b = 105.0;
  c->start_ms = 0.0;
  c->conceal = 1;
  c->conceal_min_period_ms = 5.0;
  c->conceal_max_period_ms = 25.0;
  c->crossfade_ms = 4.0;
  c->conceal_max_ms = 80.0;
}

static double max2(double a, double b) { return a > b ? a : b; }
static double min2(double a, double b) { return a < b ? a : b; }
static double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

/* Allocates n elements of `size` bytes, zeroed; null when n does not fit. */
static void* rab_alloc(double n, size_t size) {
  /* Written so that a NaN fails as well. Sizes arrive as doubles, so a huge product shows up as a
     large number here instead of wrapping around as an integer would. */
  if (!(n >= 1.0) || n >= (double)(SIZE_MAX / size)) return NULL;
  return calloc((size_t)n, size);
}

/* Fills one row of filter taps per fractional position: row p serves positions p / phases past a
   frame. Tap half_taps - 1 lies on the frame at the floor of the position, so a row reaches
   half_taps - 1 frames back and half_taps ahead. */
static void rab_build_coeffs(RabBuffer* b) {
  const RabConfig* c = &b->config;
  /* The cutoff drops with the output rate when that is the lower one, so that frequencies it
     cannot carry are filtered out instead of folding back. */
  const double fc = c->out_rate < c->in_rate ? 0.92 * c->out_rate / c->in_rate : 0.92;
  for (int32_t p = 0; p < c->phases; ++p) {
    const double f = (double)p / c->phases;
    float* row = b->coeffs + (size_t)p * (size_t)c->taps;
    double sum = 0.0;
    for (int32_t j = 0; j < c->taps; ++j) {
      const double x = (double)(j - b->half_taps + 1) - f;
      /* u runs from -1 to 1 over the filter. The Blackman window below is 1 in the middle (0.42 +
         0.5 + 0.08) and 0 from |u| = 1 on. */
      const double u = x / b->half_taps;
      const double window =
          fabs(u) >= 1.0 ? 0.0 : 0.42 - 0.5 * cos(M_PI * (u + 1.0)) + 0.08 * cos(2.0 * M_PI * (u + 1.0));
      const double t = x * fc;
      /* The sinc is 0 / 0 at t = 0, so its limit is used there. */
      const double kernel = fabs(t) < 1e-9 ? fc : fc * sin(M_PI * t) / (M_PI * t);
      row[j] = (float)(window * kernel);
      sum += (double)row[j];
    }
    /* Scales the row to a sum of 1. Otherwise the level of a constant signal would vary slightly
       from phase to phase. */
    if (sum > 1e-12) {
      const float scale = (float)(1.0 / sum);
      for (int32_t j = 0; j < c->taps; ++j) row[j] *= scale;
    }
  }
}

/* Arguments are checked before the buffer is touched, so those errors leave it as it was. A buffer
   already initialised has to go through rab_free first, because the memset loses its pointers. */
int32_t rab_init(RabBuffer* b, const RabConfig* c) {
  if (b == NULL || c == NULL) return RAB_ERR_NULL;
  if (c->channels != 1 && c->channels != 2) return RAB_ERR_CHANNELS;
  if (c->taps < 4 || (c->taps % 2) != 0) return RAB_ERR_TAPS;
  if (c->phases < 16) return RAB_ERR_PHASES;
  if (!(c->in_rate > 0.0) || !(c->out_rate > 0.0)) return RAB_ERR_RATE;

  memset(b, 0, sizeof *b);
  b->config = *c;
  b->half_taps = c->taps / 2;
  b->coeffs = (float*)rab_alloc((double)c->phases * (double)c->taps, sizeof(float));
  if (b->coeffs == NULL) return RAB_ERR_COEFFS;
  rab_build_coeffs(b);

  const double span_ms = max2(max2(c->target_ms + 40.0, c->max_ms), c->start_ms + 40.0);
  /* The taps come on top of the time span, since the filter needs frames around the read position.
     The defaults give 150 ms * 48 + 32 + 2 = 7234 frames. */
  const double frames = trunc(span_ms * c->in_rate / 1000.0) + c->taps + 2;
  /* A ring the 64-bit positions cannot address counts as a failed allocation. */
  b->ring = frames < 9.0e18 ? (float*)rab_alloc(frames * c->channels, sizeof(float)) : NULL;
  if (b->ring == NULL) {
    free(b->coeffs);
    b->coeffs = NULL;
    return RAB_ERR_RING;
  }
  b->capacity = (int64_t)frames;
  /* The first position whose filter window starts at frame 0, so 15 for 32 taps. Positions count
     frames since the start and are reduced modulo the capacity on access. */
  b->read_pos = (double)(b->half_taps - 1);
  b->step = c->in_rate / c->out_rate;
  /* Playback does not begin below the target fill, even if start_ms is smaller. */
  b->start_fill_ms = max2(c->start_ms, c->target_ms);
  return RAB_OK;
}

/* Clearing the pointers makes a second call harmless and lets push and pull return 0 afterwards. */
void rab_free(RabBuffer* b) {
  if (b == NULL) return;
  free(b->coeffs);
  free(b->ring);
  b->coeffs = NULL;
  b->ring = NULL;
}

/* The read position starts ahead of the write position, so the difference can be negative; that
   counts as empty. */
static double rab_fill_frames(const RabBuffer* b) { return max2(0.0, (double)b->write_pos - b->read_pos); }

double rab_fill_ms(const RabBuffer* b) {
  if (b == NULL || b->config.in_rate <= 0.0) return 0.0;
  return rab_fill_frames(b) * 1000.0 / b->config.in_rate;
}

/* Stores the frames as floats in [-1, 1). When the ring is full the oldest frames give way to the
   new ones, so the result is `count` for valid input, and losses show up in dropped_frames. */
int32_t rab_push(RabBuffer* b, const int16_t* frames, int32_t count) {
  if (b == NULL || b->ring == NULL || frames == NULL || count <= 0) return 0;
  const int32_t ch = b->config.channels;
  const double full = (double)(b->capacity - 1);
  uint64_t slot = b->write_pos % (uint64_t)b->capacity;
  int32_t n = 0;
  while (n < count) {
    /* Frames that surely fit before the ring is full: stored without the
     * per-frame check, which only the last frames before full need. */
    const double room = floor(full - ((double)b->write_pos - b->read_pos)) - 1.0;
    int64_t run = room > 0.0 ? (int64_t)min2(room, (double)(count - n)) : 0;
    if (run == 0) {
      run = 1;
      /* Moves the reader one frame on to make room for one new frame. Adding a whole frame keeps
         the fractional part of the position. */
      if ((double)b->write_pos - b->read_pos >= full) {
        b->read_pos += 1.0;
        b->stats.dropped_frames += 1;
      }
    }
    /* Ends the run at the end of the ring; the rest goes on from slot 0 in the next round. */
    if (run > (int64_t)((uint64_t)b->capacity - slot)) run = (int64_t)((uint64_t)b->capacity - slot);
    const int16_t* src = frames + (size_t)n * (size_t)ch;
    float* dst = b->ring + slot * (uint64_t)ch;
    const int64_t samples = run * ch;
    for (int64_t k = 0; k < samples; ++k) dst[k] = (float)src[k] * (1.0f / 32768.0f);
    b->write_pos += (uint64_t)run;
    slot += (uint64_t)run;
    if (slot == (uint64_t)b->capacity) slot = 0;
    n += (int32_t)run;
  }
  b->stats.frames_pushed += (uint64_t)count;
  return count;
}

/* Dot products of one table row with `taps` consecutive ring frames, four
 * lanes at a time (a compiler vector type: plain C, no intrinsics). */
typedef float rab_v4 __attribute__((vector_size(16)));

/* memcpy allows any float address, whereas reading through a vector pointer would need 16-byte
   alignment. Ring frames and rows start at arbitrary floats. */
static rab_v4 rab_load4(const float* p) {
  rab_v4 v;
  memcpy(&v, p, sizeof v);
  return v;
}

/* Four separate sums let the products overlap instead of waiting on one another. The later loops
   take the rest: 38 taps are two rounds of 16, one of 4 and two single taps. */
static float rab_dot_mono(const float* c, const float* x, int32_t n) {
  rab_v4 a0 = {0, 0, 0, 0}, a1 = {0, 0, 0, 0}, a2 = {0, 0, 0, 0}, a3 = {0, 0, 0, 0};
  int32_t j = 0;
  for (; j + 16 <= n; j += 16) {
    a0 += rab_load4(c + j) * rab_load4(x + j);
    a1 += rab_load4(c + j + 4) * rab_load4(x + j + 4);
    a2 += rab_load4(c + j + 8) * rab_load4(x + j + 8);
    a3 += rab_load4(c + j + 12) * rab_load4(x + j + 12);
  }
  for (; j + 4 <= n; j += 4) a0 += rab_load4(c + j) * rab_load4(x + j);
  const rab_v4 a = (a0 + a1) + (a2 + a3);
  float s = (a[0] + a[1]) + (a[2] + a[3]);
  for (; j < n; ++j) s += c[j] * x[j];
  return s;
}

/* The window's filter length, unrolled. */
static float rab_dot32(const float* c, const float* x) {
  const rab_v4 a0 = rab_load4(c) * rab_load4(x) + rab_load4(c + 16) * rab_load4(x + 16);
  const rab_v4 a1 = rab_load4(c + 4) * rab_load4(x + 4) + rab_load4(c + 20) * rab_load4(x + 20);
  const rab_v4 a2 = rab_load4(c + 8) * rab_load4(x + 8) + rab_load4(c + 24) * rab_load4(x + 24);
  const rab_v4 a3 = rab_load4(c + 12) * rab_load4(x + 12) + rab_load4(c + 28) * rab_load4(x + 28);
  const rab_v4 a = (a0 + a1) + (a2 + a3);
  return (a[0] + a[1]) + (a[2] + a[3]);
}

static void rab_dot_stereo(const float* c, const float* x, int32_t n, float out[2]) {
  /* Lanes hold left, right, left, right of two consecutive frames. */
  rab_v4 a0 = {0, 0, 0, 0}, a1 = {0, 0, 0, 0};
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const rab_v4 cc = rab_load4(c + j);
    const rab_v4 lo = {cc[0], cc[0], cc[1], cc[1]};
    const rab_v4 hi = {cc[2], cc[2], cc[3], cc[3]};
    a0 += lo * rab_load4(x + 2 * j);
    a1 += hi * rab_load4(x + 2 * j + 4);
  }
  const rab_v4 a = a0 + a1;
  float l = a[0] + a[2];
  float r = a[1] + a[3];
  for (; j < n; ++j) {
    l += c[j] * x[2 * j];
    r += c[j] * x[2 * j + 1];
  }
  out[0] = l;
  out[1] = r;
}

/* The cast cuts toward zero, which is wrong below zero: -0.5 becomes 0, is found to be larger than
   the value and is corrected to -1. */
static int64_t rab_floor(double v) {
  int64_t i = (int64_t)v;
  return (double)i > v ? i - 1 : i;
}

/* The frame at fractional input position `pos`. `write_slot` is `write_pos`
 * modulo `capacity`, taken once per pull so the usual window needs no
 * division. Slot indices below 0 read frame 0 (only a concealment's
 * cross-fade reaches there). */
static void rab_interp(const RabBuffer* b, uint64_t write_slot, double pos, float out[2]) {
  const int32_t taps = b->config.taps;
  const int32_t ch = b->config.channels;
  const int64_t i = rab_floor(pos);
  /* Picks the row for the fractional part without blending neighbours: position 7200.25 with 512
     phases uses row 128. */
  int32_t p = (int32_t)((pos - (double)i) * b->config.phases);
  if (p > b->config.phases - 1) p = b->config.phases - 1;
  if (p < 0) p = 0;
  const float* row = b->coeffs + (size_t)p * (size_t)taps;
  const int64_t first = i - b->half_taps + 1;
  const int64_t cap = b->capacity;
  /* Distance from the start of the window to the write position. Above the capacity, part of the
     window has been overwritten; below the tap count, part of it is not written yet. */
  const int64_t back = (int64_t)b->write_pos - first;
  if (first >= 0 && back <= cap && back >= taps) {
    /* With capacity 7234, write_pos 7300 (slot 66) and 32 taps, position 7200 starts at frame
       7185: back = 115, and 66 - 115 + 7234 = 7185. */
    int64_t start = (int64_t)write_slot - back;
    if (start < 0) start += cap;
    if (start + taps <= cap) {
      const float* x = b->ring + start * ch;
      if (ch == 1) {
        out[0] = rab_dot_mono(row, x, taps);
        out[1] = 0.0f;
      } else {
        rab_dot_stereo(row, x, taps, out);
      }
      return;
    }
  }
  /* The window wraps around the end of the ring or starts before frame 0. */
  float l = 0.0f, r = 0.0f;
  for (int32_t j = 0; j < taps; ++j) {
    int64_t idx = first + j;
    if (idx < 0) idx = 0;
    const float* x = b->ring + (idx % cap) * ch;
    l += row[j] * x[0];
    if (ch == 2) r += row[j] * x[1];
  }
  out[0] = l;
  out[1] = r;
}

/* Reads the first channel alone, so for stereo the loop length is chosen from that channel.
   `frame` must not be negative. */
static double rab_sample(const RabBuffer* b, int64_t frame) {
  return (double)b->ring[(frame % b->capacity) * b->config.channels];
}

/* Loop length of a concealment: the lag of best self-correlation of the
 * newest written stretch, within the configured period range. */
static void rab_conceal_setup(RabBuffer* b) {
  const RabConfig* c = &b->config;
  const int64_t w = (int64_t)b->write_pos;
  const int64_t h = b->half_taps;
  /* Newest position whose filter window is fully written. Normal reading stops one frame later, so
     a loop ending here joins on at about the same phase. */
  int64_t last = w - h - 1;
  if (last < h + 2) last = h + 2;
  /* Oldest frame whose filter window is still in the ring. */
  int64_t oldest = w + h + 2 - b->capacity;
  if (oldest < h) oldest = h;
  /* At 48 kHz the default range is 240 to 1200 frames. pmin is also the length of the stretches
     compared; pmax shrinks below until the older stretch fits into the readable frames. */
  int64_t pmin = (int64_t)(c->in_rate * c->conceal_min_period_ms / 1000.0);
  if (pmin < 2) pmin = 1;
  int64_t pmax = (int64_t)(c->in_rate * c->conceal_max_period_ms / 1000.0);
  if (pmax < pmin) pmax = pmin;
  while (pmax > pmin && last - pmax - pmin < oldest) --pmax;

  int64_t period = pmin;
  /* With too little history even for the shortest lag, the loop keeps the minimum period without a
     search. */
  if (last - pmax - pmin >= oldest) {
    double saa = 0.0;
    for (int64_t k = 0; k < pmin; ++k) {
      const double a = rab_sample(b, last - k);
      saa += a * a;
    }
    double best = -1e30;
    for (int64_t lag = pmin; lag <= pmax; ++lag) {
      double sab = 0.0, sbb = 0.0;
      for (int64_t k = 0; k < pmin; ++k) {
        const double a = rab_sample(b, last - k);
        const double bb = rab_sample(b, last - k - lag);
        sab += a * bb;
        sbb += bb * bb;
      }
      /* Dividing by both energies compares shape and not loudness, or a louder older passage would
         win. The small term avoids 0 / 0 on silence, where the scores are 0 and the shortest lag
         stays chosen. */
      const double score = sab / (sqrt(saa * sbb) + 1e-9);
      if (score > best) {
        best = score;
        period = lag;
      }
    }
  }
  b->conceal_period = (double)period;
  /* The loop runs from here up to `last`, one period long. */
  b->conceal_anchor = max2((double)h, (double)(last - period));
  b->conceal_cursor = b->conceal_anchor;
  b->concealing = 1;
  b->stats.conceal_events += 1;
}

/* Rounds to nearest, ties to even: adding and taking away 1.5 x 2^52 leaves
 * the value rounded in the default rounding mode, without a library call. */
static int16_t rab_to_s16(float v, double gain) {
  /* The filter can overshoot full scale, and converting a value outside the int16_t range would
     not give a usable sample. */
  const double s = clampd((double)v * gain * 32768.0, -32768.0, 32767.0);
  const double k = 6755399441055744.0;
  return (int16_t)((s + k) - k);
}

/* Returns `count` frames for valid arguments, whatever the ring holds. It updates the rate
   controller once, then alternates between runs of normal frames and single frames that are
   concealed, held or silent. */
int32_t rab_pull(RabBuffer* b, int16_t* out, int32_t count) {
  if (b == NULL || b->ring == NULL || out == NULL || count <= 0) return 0;
  const RabConfig* c = &b->config;

  const double fill = rab_fill_frames(b) * 1000.0 / c->in_rate;
  b->stats.fill_ms = fill;
  /* Stays set once reached; a later under-run goes to concealment and does not wait for the start
     fill again. */
  if (!b->started && fill >= b->start_fill_ms) b->started = 1;
  /* Relative error, 0 inside the dead band: for a 50 ms target a fill of 50.5 ms counts as 0 and
     one of 60 ms as 0.2. */
  const double e = (fill > c->target_ms - c->deadband_ms && fill < c->target_ms + c->deadband_ms)
                       ? 0.0
                       : (fill - c->target_ms) / c->target_ms;
  /* First-order smoothing; with the default 75 ms each pull takes in 12 / 87 of the difference. */
  b->err_filtered += (e - b->err_filtered) * RAB_PULL_PERIOD_MS / (c->error_tau_ms + RAB_PULL_PERIOD_MS);
  const double desired = clampd(b->err_filtered * c->kp, -c->max_adjust, c->max_adjust);
  const double slew = c->slew_pct_per_s / 100.0 * (RAB_PULL_PERIOD_MS / 1000.0);
  /* Limits the change per pull so that pitch does not jump. The default 0.75 % per second is
     0.00009 a pull, about 56 pulls from 0 to the full 0.005. */
  b->rate_adjust += clampd(desired - b->rate_adjust, -slew, slew);
  b->stats.rate_adjust = b->rate_adjust;
  /* A fill above the target gives a longer step, which uses up input faster and brings the fill
     down. */
  b->step = (1.0 + b->rate_adjust) * c->in_rate / c->out_rate;
  /* Change of gain per output frame: 1 / 144 at 48 kHz. */
  const double ramp = 1.0 / (c->out_rate * RAB_FADE_S);
  /* At least one frame, because the cross-fade divides by it. */
  const double seam = max2(1.0, c->in_rate * c->crossfade_ms / 1000.0);
  const double conceal_limit = trunc(c->conceal_max_ms * c->out_rate / 1000.0);

  const int32_t ch = c->channels;
  const int64_t h = b->half_taps;
  const uint64_t write_slot = b->write_pos % (uint64_t)b->capacity;
  /* A full ring keeps `capacity - 1` frames past the read position, but the
   * filter window reaches `half_taps - 1` frames further back, into frames
   * the writer has already overwritten. Those frames count as dropped. */
  {
    const int64_t oldest_readable = (int64_t)b->write_pos - b->capacity + h - 1;
    /* The reader moves by whole frames and keeps its fraction. Early on the oldest position is
       negative, and nothing moves. */
    const int64_t behind = oldest_readable - rab_floor(b->read_pos);
    if (behind > 0) {
      b->read_pos += (double)behind;
      b->stats.dropped_frames += (uint64_t)behind;
    }
  }
  int32_t n = 0;
  while (n < count) {
    const int64_t w = (int64_t)b->write_pos;
    /* Needs the whole filter window written at one end and no frame before 0 at the other, so the
       first pass below yields at least one frame. */
    if (b->started && rab_floor(b->read_pos) + h < w && rab_floor(b->read_pos) - h >= -1) {
      /* A run of normal frames, the steady case, with its state in locals. */
      double pos = b->read_pos;
      double gain = b->gain;
      const double step = b->step;
      const double phases = (double)c->phases;
      const int32_t last_phase = c->phases - 1;
      const int32_t taps = c->taps;
      const int64_t cap = b->capacity;
      float frame[2] = {b->last_out[0], b->last_out[1]};
      /* Real input ends a concealment; the next under-run then searches for a new loop and gets
         its full time allowance again. */
      b->concealing = 0;
      b->conceal_run = 0;
      /* Filter a block first, then scale and convert it: two short loops
       * keep more frames in flight than one long one. */
      float block[2 * RAB_BLOCK];
      for (;;) {
        int32_t m = 0;
        const int32_t limit = count - n < RAB_BLOCK ? count - n : RAB_BLOCK;
        for (; m < limit; ++m) {
          /* pos >= 0 here, so truncation is the floor. */
          const int64_t i = (int64_t)pos;
          if (i + h >= w) break;
          int32_t p = (int32_t)((pos - (double)i) * phases);
          if (p > last_phase) p = last_phase;
          int64_t start = (int64_t)write_slot - (w - (i - h + 1));
          if (start < 0) start += cap;
          if (start + taps <= cap) {
            const float* row = b->coeffs + (size_t)p * (size_t)taps;
            const float* x = b->ring + start * ch;
            if (ch == 1) {
              block[m] = taps == 32 ? rab_dot32(row, x) : rab_dot_mono(row, x, taps);
            } else {
              rab_dot_stereo(row, x, taps, block + 2 * m);
            }
          } else {
            /* For mono the second value lands in the next element, which the next frame
               overwrites; after the last frame of a block there is still room for it. */
            rab_interp(b, write_slot, pos, block + m * ch);
          }
          pos += step;
        }
        /* Happens when the input ran out exactly at a block boundary; `frame` then still holds the
           previous block's last frame. */
        if (m == 0) break;
        int16_t* dst = out + (size_t)n * (size_t)ch;
        if (gain >= 1.0) {
          for (int32_t k = 0; k < m * ch; ++k) dst[k] = rab_to_s16(block[k], 1.0);
        } else {
          for (int32_t k = 0; k < m; ++k) {
            gain = min2(1.0, gain + ramp);
            for (int32_t q = 0; q < ch; ++q) dst[k * ch + q] = rab_to_s16(block[k * ch + q], gain);
          }
        }
        /* Kept without the gain, so that a fade after the run can start from the last frame at
           full scale. */
        frame[0] = block[(m - 1) * ch];
        frame[1] = ch == 2 ? block[(m - 1) * ch + 1] : 0.0f;
        n += m;
        /* A short block means the input ran out. The outer loop then continues with concealment
           for the frames still wanted. */
        if (m < limit || n == count) break;
      }
      b->read_pos = pos;
      b->gain = gain;
      b->last_out[0] = frame[0];
      b->last_out[1] = frame[1];
      continue;
    }

    /* One frame without usable input. The read position stays put, so playback resumes where it
       stopped once more is pushed. */
    const int64_t i = rab_floor(b->read_pos);
    double target = 0.0;
    /* conceal_max_ms of 0 or less means no time limit; the default 80 ms is 3840 frames at 48 kHz.
       Very little history leaves the gain target at 0. */
    if (b->started && c->conceal != 0 &&
        (c->conceal_max_ms <= 0.0 || (double)b->conceal_run < conceal_limit) && w > 2 * h + 4) {
      if (!b->concealing) rab_conceal_setup(b);
      float first[2];
      rab_interp(b, write_slot, b->conceal_cursor, first);
      /* Frames into the final seam of the loop. There the sound blends into what lies one period
         earlier, which leads up to the anchor, so the jump back is not heard as a click. With a
         period of 480 and a seam of 192, offset 384 gives o = 96 and equal weights. */
      const double o = b->conceal_cursor - (b->conceal_anchor + b->conceal_period - seam);
      if (o > 0.0 && b->conceal_period > seam) {
        float second[2];
        rab_interp(b, write_slot, b->conceal_cursor - b->conceal_period, second);
        const double wt = min2(1.0, o / seam);
        for (int k = 0; k < 2; ++k) first[k] = (float)((double)first[k] * (1.0 - wt) + (double)second[k] * wt);
      }
      b->last_out[0] = first[0];
      b->last_out[1] = first[1];
      b->conceal_cursor += b->step;
      /* Subtracting the period instead of returning to the anchor keeps the fraction by which the
         cursor overshot. */
      if (b->conceal_cursor >= b->conceal_anchor + b->conceal_period) b->conceal_cursor -= b->conceal_period;
      b->stats.concealed_frames += 1;
      b->conceal_run += 1;
      target = 1.0;
    } else if (b->started && i + h >= w) {
      /* Counts started playback without input that concealment did not cover, for instance after
         its time limit. */
      b->stats.underrun_frames += 1;
    }

    /* Moves the gain by one ramp step toward the target. Without concealment the last frame is
       held while it fades to 0; before the start both frame and gain are 0, which gives silence. */
    if (target > b->gain) {
      b->gain = min2(target, b->gain + ramp);
    } else if (target < b->gain) {
      b->gain = max2(target, b->gain - ramp);
    }
    int16_t* dst = out + (size_t)n * (size_t)ch;
    dst[0] = rab_to_s16(b->last_out[0], b->gain);
    if (ch == 2) dst[1] = rab_to_s16(b->last_out[1], b->gain);
    ++n;
  }
  /* Includes concealed, held and silent frames. */
  b->stats.frames_pulled += (uint64_t)count;
  return count;
}

/* fill_ms and rate_adjust date from the latest pull; rab_fill_ms gives the present fill. */
void rab_get_stats(const RabBuffer* b, RabStats* stats) {
  if (b == NULL || stats == NULL) return;
  *stats = b->stats;
}
