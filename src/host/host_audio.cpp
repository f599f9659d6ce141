// Sound out of the window: pushes from the emulation thread, either into the
// resampling ring that SDL's audio thread drains through the callback, or
// straight onto SDL's queue (KORVANE_AUDIO_DIRECT), with the probe lines of
// KORVANE_AUDIO_PROBE.
#include "host/host_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/host_backend.h"
#include "host/host_window.h"
#include "runtime/env_switch.h"

namespace korvane {

uint64_t (*g_host_compile_ns)() = nullptr;

const AudioQueueCalls kSdlAudioQueue = {
    SDL_GetQueuedAudioSize,
    SDL_QueueAudio,
    SDL_PauseAudioDevice,
};

RabConfig window_ring_config(int32_t out_rate) {
  // Every field is set here, not left to the ring's defaults.
  RabConfig c;
  std::memset(&c, 0, sizeof c);
  c.channels = 1;
  c.in_rate = kConsoleSampleRate;
  c.out_rate = out_rate;
  c.taps = 32;
  c.phases = 512;
  c.target_ms = 60.0;
  c.max_ms = 150.0;
  // A filtered relative error of 0.25 times this gain gives 0.005, which is already the limit
  // below.
  c.kp = 0.02;
  c.max_adjust = 0.005;
  c.error_tau_ms = 75.0;
  c.slew_pct_per_s = 0.75;
  c.deadband_ms = 1.0;
  c.reserved_a = 12.0;
  c.reserved_b = 105.0;
  c.start_ms = 250.0;
  c.conceal = 1;
  c.conceal_min_period_ms = 5.0;
  c.conceal_max_period_ms = 25.0;
  c.crossfade_ms = 4.0;
  c.conceal_max_ms = 80.0;
  return c;
}

void SDLCALL gba_audio_callback(void* userdata, Uint8* stream, int length) {
  auto* b = static_cast<HostWindow::Backend*>(userdata);
  // SDL expects the callback to fill the whole stream, so silence is written explicitly. This test
  // must come before the lock, because the mutex is only known to exist once the ring is ready.
  if (b == nullptr || !b->audio.ring_ready) {
    std::memset(stream, 0, static_cast<size_t>(length));
    return;
  }
  SDL_LockMutex(b->audio.mutex);
  // The length is in bytes and a mono 16-bit frame takes two, so 2048 bytes ask for 1024 frames.
  // The ring has no lock of its own, hence the mutex shared with the pushing thread.
  rab_pull(&b->audio.ring, reinterpret_cast<int16_t*>(stream), length / 2);
  SDL_UnlockMutex(b->audio.mutex);
}

const int16_t* scale_volume(const int16_t* samples, size_t count, int32_t volume, std::vector<int16_t>& scratch) {
  // Full volume hands back the caller's own pointer without a copy, so the result lives only as
  // long as the input; otherwise it lasts until the scratch is next used.
  if (volume == 100) return samples;
  // The scratch only grows, so its size may exceed the count and must not be taken as the block's
  // length.
  if (scratch.size() < count) scratch.resize(count);
  // Integer division cuts toward zero: -3 at volume 50 gives -150 / 100 = -1.
  for (size_t i = 0; i < count; ++i) scratch[i] = static_cast<int16_t>(volume * samples[i] / 100);
  return scratch.data();
}

namespace {

// Mono 16-bit sound takes two bytes per sample; at 65536 Hz that is 131.072 bytes per millisecond,
// so 16384 bytes make 125 ms.
double queue_ms(Uint32 bytes, int32_t rate) { return bytes / (rate * 2 / 1000.0); }

}  // namespace

void direct_queue_push(AudioState& a, const int16_t* block, size_t count, bool probe) {
  static bool s_reported_queue_failure = false;
  const AudioQueueCalls& calls = *a.queue;
  DirectQueueProbe& p = a.probe;

  const Uint32 before = calls.queued_bytes(a.device);
  // An empty queue counts as an under-run only while the device is started. During the first fill
  // or a refill the flag is false, so the same gap is not counted again.
  if (before == 0 && a.queue_started) {
    // Ran dry: wait until it has refilled.
    ++p.underruns;
    a.queue_started = false;
    calls.pause(a.device, 1);
  }
  // The minimum is taken before this block is added and the maximum after, so the pair spans both
  // the low and high points of the queue.
  p.min_queue = std::min(p.min_queue, before);
  if (calls.queue(a.device, block, static_cast<Uint32>(count * 2)) != 0) {
    if (!s_reported_queue_failure) {
      s_reported_queue_failure = true;
      std::fprintf(stderr, "host_window: SDL_QueueAudio failed: %s\n", SDL_GetError());
    }
    // A refused block leaves the push and sample totals alone and cannot start the device.
    return;
  }
  const Uint32 after = calls.queued_bytes(a.device);
  p.max_queue = std::max(p.max_queue, after);
  ++p.pushes;
  p.samples += count;
  if (!a.queue_started && after >= kDirectQueueStartBytes) {
    a.queue_started = true;
    calls.pause(a.device, 0);
  }
  if (!probe) return;

  // The totals above are kept with or without the probe; only this scan over the samples is left
  // out when it is off.
  for (size_t i = 0; i < count; ++i) {
    const int32_t s = block[i];
    if (s != 0) ++p.block_nonzero;
    p.sum_squares += static_cast<long double>(s) * s;
    p.peak = std::max(p.peak, s < 0 ? -s : s);
  }
  p.block_samples += count;
  if (p.pushes % 120 != 0) return;
  const double rms = p.block_samples > 0 ? std::sqrt(static_cast<double>(p.sum_squares / p.block_samples)) : 0.0;
  std::fprintf(stderr,
               "[gba-audio-probe] direct pushes=%llu audio=%.1fs queue=%.1fms min=%.1fms max=%.1fms underrun=%llu "
               "block_nonzero=%zu/%zu rms=%.1f peak=%d\n",
               static_cast<unsigned long long>(p.pushes), static_cast<double>(p.samples) / kConsoleSampleRate,
               queue_ms(after, a.output_rate), queue_ms(p.min_queue, a.output_rate),
               queue_ms(p.max_queue, a.output_rate), static_cast<unsigned long long>(p.underruns), p.block_nonzero,
               p.block_samples, rms, p.peak);
  p.block_nonzero = 0;
  p.block_samples = 0;
  p.sum_squares = 0;
  p.peak = 0;
  // Both extremes restart from the present queue size, since a minimum reset to 0 could never rise
  // again. Pushes, samples and under-runs are not reset and run on as totals.
  p.min_queue = after;
  p.max_queue = after;
}

void HostWindow::push_audio_samples(const int16_t* samples, size_t count) {
  Backend* b = backend();
  if (b == nullptr || count == 0 || samples == nullptr || b->audio.device == 0) return;
  AudioState& a = b->audio;
  // Scaling comes before the paths split, so the volume applies to both the queue and the ring.
  const int16_t* block = scale_volume(samples, count, b->window.volume, b->window.volume_scratch);

  if (a.direct_queue) {
    static int s_direct_probe = -1;
    // The environment is read at the first push and the answer kept for the life of the process;
    // -1 means not read yet.
    if (s_direct_probe < 0) s_direct_probe = env::on_unless_zero("KORVANE_AUDIO_PROBE") ? 1 : 0;
    direct_queue_push(a, block, count, s_direct_probe == 1);
    return;
  }
  if (!a.ring_ready) return;

  static int s_probe = -1;
  static uint64_t s_pushes = 0;
  static uint64_t s_samples = 0;
  static uint64_t s_prev_cc_ns = 0;
  if (s_probe < 0) s_probe = env::on_unless_zero("KORVANE_AUDIO_PROBE") ? 1 : 0;

  RabStats stats;
  double fill_ms = 0.0;
  SDL_LockMutex(a.mutex);
  for (size_t done = 0; done < count;) {
    // The ring counts in int32_t, so a larger block goes in pieces of at most 2^30 frames. In mono
    // a sample is a frame, so the offset needs no scaling.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(count - done, 1u << 30));
    rab_push(&a.ring, block + done, n);
    done += static_cast<size_t>(n);
  }
  if (s_probe == 1) {
    // Copied while the audio thread is held off; the line is formatted after.
    rab_get_stats(&a.ring, &stats);
    fill_ms = rab_fill_ms(&a.ring);
  }
  SDL_UnlockMutex(a.mutex);
  if (s_probe != 1) return;

  ++s_pushes;
  s_samples += count;
  if (s_pushes % 120 != 0) return;
  // Seconds of sound pushed, not time on the clock; the under-run rate below is relative to this.
  const double seconds = static_cast<double>(s_samples) / kConsoleSampleRate;
  const uint64_t cc_ns = g_host_compile_ns != nullptr ? g_host_compile_ns() : 0;
  const double cc_ms = static_cast<double>(cc_ns) / 1e6;
  // The min keeps the unsigned difference at 0 if the counter ever reads lower than before,
  // instead of wrapping to a huge value. The first line printed shows the whole total as growth.
  const double cc_growth_ms = static_cast<double>(cc_ns - std::min(cc_ns, s_prev_cc_ns)) / 1e6;
  s_prev_cc_ns = cc_ns;
  std::fprintf(stderr,
               "[gba-audio-probe] pushes=%llu audio=%.1fs bridge_underrun=%llu(%.2f/s) stretch=%.0fms(ev=%llu) "
               "overflow_drops=%llu fill_ms=%.1f corr=%+.3f%% gt_compile=%.1fms(+%.1fms)\n",
               static_cast<unsigned long long>(s_pushes), seconds,
               static_cast<unsigned long long>(stats.underrun_frames),
               seconds > 0.0 ? static_cast<double>(stats.underrun_frames) / seconds : 0.0,
               static_cast<double>(stats.concealed_frames) * 1000.0 / a.ring.config.out_rate,
               static_cast<unsigned long long>(stats.conceal_events),
               static_cast<unsigned long long>(stats.dropped_frames), fill_ms, stats.rate_adjust * 100.0, cc_ms,
               cc_growth_ms);
}

void HostWindow::set_audio_enabled(bool on) {
  Backend* b = backend();
  if (b != nullptr && b->audio.device != 0) SDL_PauseAudioDevice(b->audio.device, on ? 0 : 1);
}

bool HostWindow::audio_enabled() const {
  const Backend* b = backend();
  // Asks SDL for the actual state, so a direct queue paused while it refills also reads as not
  // enabled.
  return b != nullptr && b->audio.device != 0 && SDL_GetAudioDeviceStatus(b->audio.device) == SDL_AUDIO_PLAYING;
}

}  // namespace korvane
