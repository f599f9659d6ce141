// What the windowed road of the run asks of the window and the frame pacer,
// behind one seam so the host service step, the pause step and the present
// paths are driven by recorded pump reports in tests. The run's own adapter
// forwards to korvane::HostWindow and korvane::FramePacer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/host_input.h"

namespace korvane {

class HostWindow;
class FramePacer;

class WindowedHost {
 public:
  virtual ~WindowedHost() = default;

  virtual HostInput pump() = 0;
  virtual void present(const uint8_t* rgb) = 0;
  // The frame's sound; a host without sound may leave it.
  virtual void push_audio_samples(const int16_t* samples, size_t count) {}
  virtual void service_events() = 0;
  virtual bool wait_for_foreground() = 0;
  virtual int fullscreen() = 0;
  virtual void set_fullscreen(int mode) = 0;
  virtual void adjust_scale(int step) = 0;
  virtual int volume() = 0;
  virtual void set_volume(int volume) = 0;
  virtual bool fps_readout() = 0;
  virtual void set_fps_readout(bool on) = 0;

  // The frame pacer; every call but `pacer_engaged` is only made when it is.
  virtual bool pacer_engaged() = 0;
  virtual void pacer_wait() = 0;
  virtual void pacer_reset() = 0;
  virtual void pacer_set_target_hz(double hz) = 0;
  virtual int presents_per_guest_frame(int hz) = 0;
};

// The run's adapter over its open window and (optional) pacer; both are
// borrowed and must outlive it.
std::unique_ptr<WindowedHost> make_windowed_host(HostWindow* window, FramePacer* pacer);

}  // namespace korvane
