// The asynchronous HD road on the emulation thread: frozen scenes submitted
// to the render queue's workers, finished pictures adopted up to the
// committed sequence, and errors that reset the road's history.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>

namespace velt {
struct AsyncSceneFrame;
struct WorldSceneSnapshot;
}

// The job's sequence, 0 for a null world.
uint64_t submit_async_scene(std::shared_ptr<const velt::WorldSceneSnapshot> world, uint64_t native_hash,
                            uint64_t cycles);
void poll_async_scene();
// A queued job's picture, as the queue's worker makes it: the worker
// counted as working for the row pool throughout, the picture rendered into
// a kept plane.
velt::AsyncSceneFrame render_queued_scene(const velt::WorldSceneSnapshot& world);
// The new isolated_hd_version.
uint64_t async_scene_error(const std::exception& error);
// At the end of a run: pending jobs dropped, running ones finished, the
// queue released, so a later run starts a new one.
void stop_async_scenes();

// How old the pictures are (VELT_ASYNC_AGE_REPORT exactly "1", read once),
// in guest frames (frame starts): from the frame a job was captured in to
// the frame its picture is first shown in, and the age of the picture on
// show at every frame start. The run's end prints one "async_scene_age:"
// line, and an "async_scene_age_detail:" line: the ages on show (all, and
// after the first 60 frames on show), and how long the emulation thread
// spent in each submission and poll.
bool async_scene_age_enabled();
// Whether renders that can no longer be shown are stopped: unless a switch
// asks for every job's picture hash or line, or waits for every picture.
bool stop_unneeded_renders();
// VELT_ASYNC_DIAGNOSTICS exactly "1", read once: commit and present lines.
bool async_scene_diagnostics_enabled();
// At the frame start, before its commit; and after its poll.
void note_async_scene_frame_start();
void note_async_scene_on_show();
// Before the isolated render's copy run (VELT_ASYNC_TIMELINE).
void note_async_scene_copy_start();
struct AsyncSceneAges {
  uint64_t frames = 0;  // frame starts with a picture on show
  uint64_t shown = 0;   // pictures adopted
  uint32_t first_median = 0, first_max = 0, median = 0, max = 0;
  uint64_t at_most_two = 0;  // frames on show with a picture at most 2 frames old
  // The same after the first 60 frames on show (the cold start).
  uint64_t settled = 0, settled_at_most_two = 0;
  uint32_t settled_median = 0, settled_max = 0;
  std::array<uint64_t, 64> counts{};  // frames on show by age, the last 63 and more
  uint64_t submits = 0, submits_over_100us = 0, polls = 0, polls_over_100us = 0;
  double submit_max_us = 0, poll_max_us = 0;
};
AsyncSceneAges async_scene_ages();
