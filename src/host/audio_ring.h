/* The resampling audio ring between the emulation thread and the audio
 * device. Frames are pushed in bursts at the console's rate and pulled in the
 * device's rhythm at its own rate; a polyphase windowed-sinc resampler, whose
 * step a slow controller trims, keeps the fill near a target latency. A
 * pre-fill gate, a 3 ms gain ramp and a bounded under-run concealment keep the
 * output free of clicks.
 *
 * Plain C so any host can use it. The ring takes no lock: the caller holds one
 * mutex around every call on the same buffer, including `rab_fill_ms` and
 * `rab_get_stats` while the other thread may run. Only `rab_init` allocates. */
#ifndef KORVANE_HOST_AUDIO_RING_H
#define KORVANE_HOST_AUDIO_RING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RabConfig {
  int32_t channels;              /* interleaved channels per frame, 1 or 2 */
  double in_rate;                /* pushed frames per second */
  double out_rate;               /* pulled frames per second */
  int32_t taps;                  /* filter length in input frames, even, at least 4 */
  int32_t phases;                /* fractional positions of the table, at least 16 */
  double target_ms;              /* fill the controller steers to */
  double max_ms;                 /* latency the ring must hold (sizes it) */
  double kp;                     /* filtered relative error to rate adjustment */
  double max_adjust;             /* limit of the rate adjustment */
  double error_tau_ms;           /* time constant of the error low-pass */
  double slew_pct_per_s;         /* fastest change of the rate adjustment */
  double deadband_ms;            /* fill error ignored around the target */
  double reserved_a;             /* not read by the ring */
  double reserved_b;             /* not read by the ring */
  double start_ms;               /* pre-fill before the first output */
  int32_t conceal;               /* nonzero: conceal under-runs */
  double conceal_min_period_ms;  /* shortest concealment loop */
  double conceal_max_period_ms;  /* longest concealment loop */
  double crossfade_ms;           /* cross-fade at the loop's seam, ms of input */
  double conceal_max_ms;         /* longest concealment per under-run, ms of output; <= 0 unbounded */
} RabConfig;

typedef struct RabStats {
  uint64_t frames_pushed;
  uint64_t frames_pulled;
  uint64_t underrun_frames;   /* output frames held for lack of input after the gate */
  uint64_t dropped_frames;    /* input frames dropped by a full ring */
  uint64_t concealed_frames;  /* output frames made by concealment */
  uint64_t conceal_events;    /* concealment loops set up */
  double fill_ms;             /* fill at the start of the last pull */
  double rate_adjust;         /* rate adjustment after the last pull */
} RabStats;

/* Caller-owned state; `rab_init` clears all of it first. */
typedef struct RabBuffer {
  RabConfig config;
  int32_t half_taps;
  float* coeffs;           /* `phases` rows of `taps` values */
  float* ring;             /* `capacity` frames of `channels` samples */
  int64_t capacity;        /* frames */
  uint64_t write_pos;      /* frames written since init */
  double read_pos;         /* fractional read position on the same count */
  double step;             /* input frames per output frame */
  double err_filtered;
  double rate_adjust;
  double gain;             /* 0..1 */
  int32_t started;         /* the pre-fill gate has opened; never cleared */
  double start_fill_ms;
  float last_out[2];       /* last produced frame before gain */
  int32_t concealing;
  double conceal_anchor;   /* loop start, input frames */
  double conceal_period;   /* loop length, input frames */
  double conceal_cursor;
  uint64_t conceal_run;    /* output frames concealed since the last normal one */
  RabStats stats;
} RabBuffer;

/* rab_init results. */
enum {
  RAB_OK = 0,
  RAB_ERR_NULL = 1,
  RAB_ERR_CHANNELS = 2,
  RAB_ERR_TAPS = 3,
  RAB_ERR_PHASES = 4,
  RAB_ERR_RATE = 5,
  RAB_ERR_COEFFS = 6,
  RAB_ERR_RING = 7
};

void rab_config_defaults(RabConfig* config);
/* 0, or the first failing check (see the enum). On 1 to 5 the buffer is
 * untouched; on any failure nothing stays allocated. */
int32_t rab_init(RabBuffer* buffer, const RabConfig* config);
/* Frees both buffers; null and repeated calls are harmless. */
void rab_free(RabBuffer* buffer);
double rab_fill_ms(const RabBuffer* buffer);
/* Appends `count` interleaved frames, dropping the oldest when full. A null
 * pointer or a count of 0 or less changes nothing. Returns the count taken. */
int32_t rab_push(RabBuffer* buffer, const int16_t* frames, int32_t count);
/* Writes exactly `count` interleaved frames. A null pointer or a count of 0 or
 * less changes nothing. Returns the count written. */
int32_t rab_pull(RabBuffer* buffer, int16_t* out, int32_t count);
void rab_get_stats(const RabBuffer* buffer, RabStats* stats);

#ifdef __cplusplus
}
#endif

#endif
