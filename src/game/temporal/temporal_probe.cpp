/*
 * Renders five pictures from the previous committed scene to the current one and reports their
 * hashes as JSON, with the continuity result and the match counts. temporal_scene_probe takes its
 * own references to both scenes, passes them to probe, and turns an exception into a fixed error
 * object while the detail goes to stderr. When VELT_TEMPORAL_PROBE_DIR is set, the pictures are
 * also written there as image files.
 */
#include "game/temporal/temporal_probe.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "game/render/image_hash.h"
#include "game/render/renderer_state.h"
#include "game/snapshot/scene_snapshot.h"

namespace {

void write_probe_image(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("Cannot open temporal probe image");
  const bool header = std::fprintf(f, "P6\n%u %u\n255\n", width, height) > 0;
  // A failed header skips the pixels but still reaches the fclose below.
  const bool body = header && std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  // fclose comes first in the condition, so the file is closed even after a failed write. It also
  // flushes the buffer, which can be the first place where a full disk shows.
  if (std::fclose(f) != 0 || !body) throw std::runtime_error("Cannot write temporal probe image");
}

std::string probe(const velt::WorldSceneSnapshot& previous, const velt::WorldSceneSnapshot& current) {
  const bool continuous = previous.continuous_with(current);
  size_t matched_actors = 0;
  // The matches are counted without regard to `continuous`. They can be above zero although
  // render_between shows the first scene alone.
  for (const auto& entry : previous.intermediate_actor_transforms(current, 0.5)) matched_actors += entry.has_value();
  const size_t matched_shapes = previous.objects->matched_shapes(*current.objects);
  const char* dir = std::getenv("VELT_TEMPORAL_PROBE_DIR");
  const bool write = dir != nullptr && *dir != '\0';
  // These fractions are exact in binary, so the first and last meet render_between's tests for 0
  // and 1 and give the plain pictures of the two scenes.
  static constexpr double kFractions[5] = {0, 0.25, 0.5, 0.75, 1};
  uint64_t hashes[5];
  for (int k = 0; k < 5; ++k) {
    const std::vector<uint8_t> rgb = previous.render_between(current, kFractions[k]);
    hashes[k] = velt::fnv1a64(rgb.data(), rgb.size());
    if (write) {
      write_probe_image(std::string(dir) + "/probe-" + std::to_string(k) + ".ppm", previous.presentation.width,
                        previous.presentation.height, rgb);
    }
  }
  // snprintf returns the length it wanted to write, and the string below is built from that
  // length. Even with every number at its widest the text stays under 768 bytes.
  char text[768];
  const int n = std::snprintf(
      text, sizeof text,
      "{\"ok\":true,\"ready\":true,\"continuous\":%s,\"epoch\":%" PRIu64 ",\"sequence\":%" PRIu64
      ",\"firstCycles\":%" PRIu64 ",\"lastCycles\":%" PRIu64
      ",\"w\":%u,\"h\":%u,\"actors\":%zu,\"matchedActors\":%zu,\"matchedShapes\":%zu,\"hashes\":[\"%016" PRIX64
      "\",\"%016" PRIX64 "\",\"%016" PRIX64 "\",\"%016" PRIX64 "\",\"%016" PRIX64 "\"]}",
      continuous ? "true" : "false", isolated_async_epoch, isolated_committed_scene_sequence,
      isolated_previous_scene_cycles, isolated_current_scene_cycles, previous.presentation.width,
      previous.presentation.height, previous.actor_poses.size(), matched_actors, matched_shapes, hashes[0], hashes[1],
      hashes[2], hashes[3], hashes[4]);
  return std::string(text, size_t(n));
}

}  // namespace

std::string temporal_scene_probe() {
  try {
    // Held here so that a commit during the probe cannot release them.
    const std::shared_ptr<const velt::WorldSceneSnapshot> previous = isolated_previous_scene;
    const std::shared_ptr<const velt::WorldSceneSnapshot> current = isolated_current_scene;
    // A missing scene is a normal state soon after start, so it is reported as not ready and not
    // as an error.
    if (!temporal_scene_enabled() || !previous || !current) return "{\"ok\":true,\"ready\":false}";
    return probe(*previous, *current);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "temporal_scene_probe_error: %s\n", e.what());
    return "{\"ok\":false,\"error\":\"Temporal scene probe failed\"}";
  }
}
