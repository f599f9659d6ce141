// The asynchronous HD road on the emulation thread: frozen scenes submitted
// to the render queue's workers, finished pictures adopted up to the
// committed sequence, and errors that reset the road's history.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

namespace velt {
struct WorldSceneSnapshot;
}

// The job's sequence, 0 for a null world.
uint64_t submit_async_scene(std::shared_ptr<const velt::WorldSceneSnapshot> world, uint64_t native_hash,
                            uint64_t cycles);
void poll_async_scene();
// The new isolated_hd_version.
uint64_t async_scene_error(const std::exception& error);
// At the end of a run: pending jobs dropped, running ones finished, the
// queue released, so a later run starts a new one.
void stop_async_scenes();
