/*
 * Writes one little-endian binary record per call: a 64-byte header with frame, size and camera,
 * then 192 bytes for each row. The constructor decides whether there is a file; while it is null,
 * write returns at once, so a disabled trace needs no check by the caller.
 */
#include "game/capture/motion_trace.h"

#include <string>

#include "game/capture/sprite_scene_capture.h"
#include "game/render/renderer_state.h"
#include "runtime/env_switch.h"

namespace {

// Low byte first whatever the host's order: 0x0102 in 4 bytes becomes 02 01 00 00. The caller must
// have sized the buffer.
void put(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

}  // namespace

MotionTraceWriter::MotionTraceWriter() {
  if (!motion_trace_enabled()) return;
  const char* limit_text = korvane::env::value("VELT_MOTION_TRACE_LIMIT");
  if (limit_text != nullptr) limit = capture_record_limit(limit_text);
  file = std::fopen((std::string(korvane::env::value("VELT_MOTION_TRACE_DIR")) + "/scenes.bin").c_str(), "wb");
  if (file == nullptr) std::fputs("motion_trace_error: cannot open output\n", stderr);
}

MotionTraceWriter::~MotionTraceWriter() {
  if (file != nullptr) std::fclose(file);
}

void MotionTraceWriter::write(const std::vector<std::array<uint32_t, 48>>& rows, const velt::GroundCamera& camera,
                              uint64_t frame_id, uint32_t width, uint32_t height) {
  if (file == nullptr || written >= limit) return;
  // Counted before the header is filled, so records are numbered from 1.
  ++written;
  std::vector<uint8_t> out(64 + rows.size() * 192, 0);
  out[0] = 'V', out[1] = 'L', out[2] = 'M', out[3] = 'O';
  put(out, 4, 1, 4);
  put(out, 8, written, 4);
  put(out, 12, rows.size(), 4);
  put(out, 16, frame_id, 8);
  put(out, 24, width, 4);
  put(out, 28, height, 4);
  put(out, 32, uint32_t(camera.x), 4);
  put(out, 36, uint32_t(camera.y), 4);
  const int16_t m[4] = {camera.pa, camera.pb, camera.pc, camera.pd};
  // Widened with its sign: -256 is stored as FFFFFF00.
  for (size_t k = 0; k < 4; ++k) put(out, 40 + 4 * k, uint32_t(int32_t{m[k]}), 4);
  put(out, 56, 192, 8);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t w = 0; w < 48; ++w) put(out, 64 + 192 * r + 4 * w, rows[r][w], 4);
  }
  // Flushed per record, so finished frames are already handed to the system if the process dies.
  // After a failure the null file stops later writes and keeps the destructor from closing twice.
  if (std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fflush(file) != 0) {
    std::fputs("motion_trace_error: write failed\n", stderr);
    std::fclose(file);
    file = nullptr;
  }
}
