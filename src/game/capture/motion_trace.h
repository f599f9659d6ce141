// "scenes.bin": one record per composed frame with the motion record of each
// object command the game drew, for building and checking motion matching.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "game/ground/ground_map.h"

class MotionTraceWriter {
 public:
  // Opens VELT_MOTION_TRACE_DIR/scenes.bin when the motion trace is on.
  MotionTraceWriter();
  ~MotionTraceWriter();
  MotionTraceWriter(const MotionTraceWriter&) = delete;
  MotionTraceWriter& operator=(const MotionTraceWriter&) = delete;

  void write(const std::vector<std::array<uint32_t, 48>>& rows, const velt::GroundCamera& camera, uint64_t frame_id,
             uint32_t width, uint32_t height);

  FILE* file = nullptr;
  uint32_t written = 0;
  uint32_t limit = 120;
};
