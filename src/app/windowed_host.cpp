/*
 * Forwards the WindowedHost calls to a window and an optional frame pacer. The adapter keeps no
 * state beyond the two pointers, so each answer comes straight from the object behind it.
 */
#include "app/windowed_host.h"

#include "host/frame_pacer.h"
#include "host/host_window.h"

namespace korvane {

namespace {

// The run's window and pacer, as the windowed road calls them.
class WindowAndPacer final : public WindowedHost {
 public:
  // Neither pointer is checked here. The window must not be null, because the window calls use it
  // directly; a null pacer is allowed and means that pacing is off.
  WindowAndPacer(HostWindow* window, FramePacer* pacer) : window_(window), pacer_(pacer) {}

  HostInput pump() override { return window_->pump(); }
  void present(const uint8_t* rgb) override { window_->present(rgb); }
  void push_audio_samples(const int16_t* samples, size_t count) override {
    window_->push_audio_samples(samples, count);
  }
  void service_events() override { window_->service_events(); }
  bool wait_for_foreground() override { return window_->wait_for_foreground(); }
  int fullscreen() override { return window_->fullscreen(); }
  void set_fullscreen(int mode) override { window_->set_fullscreen(mode); }
  void adjust_scale(int step) override { window_->adjust_scale(step); }
  int volume() override { return window_->volume(); }
  void set_volume(int volume) override { window_->set_volume(volume); }
  bool fps_readout() override { return window_->fps_readout(); }
  void set_fps_readout(bool on) override { window_->set_fps_readout(on); }

  // Callers must ask this first, since the wait, reset and target calls below use pacer_ without a
  // test.
  bool pacer_engaged() override { return pacer_ != nullptr; }
  void pacer_wait() override { pacer_->wait_for_next_frame(); }
  void pacer_reset() override { pacer_->reset(); }
  void pacer_set_target_hz(double hz) override { pacer_->set_target_hz(hz); }
  // Goes to a free function, so it touches neither pointer.
  int presents_per_guest_frame(int hz) override { return host_presents_per_guest_frame(hz); }

 private:
  HostWindow* window_;
  FramePacer* pacer_;
};

}  // namespace

std::unique_ptr<WindowedHost> make_windowed_host(HostWindow* window, FramePacer* pacer) {
  return std::make_unique<WindowAndPacer>(window, pacer);
}

}  // namespace korvane
