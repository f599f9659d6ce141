// The game's own debug-protocol commands: the renderer's settings, its
// isolated picture and HD status, the camera distances and the temporal
// probe. Each reply is one JSON object handed over in one call.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/game_hooks.h"
#include "game/game_settings.h"
#include "game/isolated/isolated_render.h"
#include "game/render/image_hash.h"
#include "game/render/renderer_state.h"
#include "game/temporal/temporal_probe.h"
#include "gba/bus.h"
#include "runtime/bus_bridge.h"

namespace {

using Reply = void (*)(void* user, const char* text, size_t length);

// Three bytes for each of 38,400 pixels, 115,200 in all. picture_reply reads exactly this many
// from a bare pointer, so its callers must have that much behind it.
constexpr size_t kNativeRgbBytes = 240 * 160 * 3;

// Finds the quoted name anywhere in the line, without parsing the JSON. The quotes belong to the
// pattern: "zoom" with both quotes does not match inside "velt_camera_zoom", where an underscore
// precedes the word.
const char* find_command(const char* line, const char* quoted) { return std::strstr(line, quoted); }

// "%d" after the first ':' behind `name`.
bool read_value(const char* name, size_t name_length, int& value) {
  // The search starts behind the name. %d skips blanks and stops at the first character that is no
  // digit, so ": 2.9" gives 2, while a quoted number fails.
  const char* colon = std::strchr(name + name_length, ':');
  return colon != nullptr && std::sscanf(colon + 1, "%d", &value) == 1;
}

// The pointer is good only during the call, since callers pass temporaries; a receiver that needs
// the text later must copy it.
void send(Reply reply, void* user, const std::string& text) { reply(user, text.data(), text.size()); }

// prefix, the 240x160 picture as lowercase hexadecimal in a JSON string, "}".
std::string picture_reply(const char* prefix, const uint8_t* rgb) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t head = std::strlen(prefix);
  std::string out;
  // Sized once for the prefix, two quotes, two digits per byte and the closing brace, so the
  // writes below need no bounds checks.
  out.resize(head + 2 + 2 * kNativeRgbBytes + 1);
  char* p = out.data();
  std::memcpy(p, prefix, head);
  p += head;
  *p++ = '"';
  // High half first: the byte 0x3C becomes "3c".
  for (size_t i = 0; i < kNativeRgbBytes; ++i) {
    *p++ = kHex[rgb[i] >> 4];
    *p++ = kHex[rgb[i] & 15];
  }
  *p++ = '"';
  *p = '}';
  return out;
}

// Returns false, with nothing sent and value untouched, when the name is absent. Otherwise it has
// replied, and value holds the accepted number or -1 for a refused one, so low must not be
// negative.
bool setting_command(const char* line, const char* quoted, int low, int high, const char* error, Reply reply,
                     void* user, int& value) {
  const char* at = find_command(line, quoted);
  if (at == nullptr) return false;
  value = 0;
  const bool ok = read_value(at, std::strlen(quoted), value) && value >= low && value <= high;
  send(reply, user, ok ? "{\"ok\":true}" : error);
  if (!ok) value = -1;
  return true;
}

}  // namespace

// Returns 1 after exactly one reply and 0 without any. The tests run in order, so a line holding
// several command names is answered by the first that matches here.
int handle_debug_command(const char* line, Reply reply, void* user) {
  if (line == nullptr) return 0;
  int value = 0;
  if (setting_command(line, "\"velt_frame_rate\"", 0, 2, "{\"ok\":false,\"error\":\"frame rate must be 0..2\"}",
                      reply, user, value)) {
    if (value >= 0) selected_frame_rate.exchange(value);
    return 1;
  }
  // The renderer's hooks are in place even before the first frame start.
  if (camera_bus == nullptr && korvane::active_bus() != nullptr) apply_camera_zoom(korvane::active_bus());

  if (find_command(line, "\"screenshot\"") != nullptr) {
    // With no isolated picture the command falls through; unless another name matches, the
    // function returns 0 and the caller still has the request to answer.
    if (const uint8_t* rgb = isolated_pixels(240, 160)) {
      send(reply, user, picture_reply("{\"ok\":true,\"w\":240,\"h\":160,\"data\":", rgb));
      return 1;
    }
  }
  if (find_command(line, "\"velt_isolated_scene\"") != nullptr) {
    int zoom = 3;
    if (const char* key = find_command(line, "\"zoom\"")) {
      // The 6 is the length of "zoom" with its quotes. An unreadable number falls back to 3, but a
      // readable one is passed on without a range check.
      if (!read_value(key, 6, zoom)) zoom = 3;
    }
    const IsolatedSceneResult result = render_isolated_scene(zoom);
    // The size test also keeps picture_reply from reading past the end of the vector.
    if (!result.ok || result.native_rgb.size() != kNativeRgbBytes) {
      send(reply, user,
           "{\"ok\":false,\"error\":\"isolated scene failed boundary, completion or state-preservation check\"}");
      return 1;
    }
    // The longest prefix is 48 fixed characters, 20 digits and 24 more, 92 in all, which leaves
    // room for the terminator.
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "{\"ok\":true,\"state_unchanged\":true,\"draw_cycles\":%" PRIu64
                  ",\"w\":240,\"h\":160,\"data\":", result.draw_cycles);
    send(reply, user, picture_reply(prefix, result.native_rgb.data()));
    return 1;
  }
  if (setting_command(line, "\"velt_hd_resolution\"", 0, 4, "{\"ok\":false,\"error\":\"resolution must be 0..4\"}",
                      reply, user, value)) {
    if (value >= 0) selected_resolution.exchange(value);
    return 1;
  }
  if (find_command(line, "\"velt_temporal_probe\"") != nullptr) {
    send(reply, user, temporal_scene_probe());
    return 1;
  }
  if (find_command(line, "\"velt_hd_status\"") != nullptr) {
    uint32_t w = 0, h = 0;
    const uint8_t* rgb = isolated_hd_pixels(&w, &h);
    if (rgb == nullptr) w = h = 0;
    // Widening w first keeps the product out of 32-bit arithmetic. Without a picture the reply
    // still says ok, with active false, zero sizes and the hash of no bytes, CBF29CE484222325.
    const uint64_t hash = rgb ? velt::fnv1a64(rgb, size_t{w} * h * 3) : velt::kFnvOffsetBasis;
    char text[192];
    std::snprintf(text, sizeof text,
                  "{\"ok\":true,\"active\":%s,\"w\":%u,\"h\":%u,\"draws\":%" PRIu64 ",\"failures\":%" PRIu64
                  ",\"hash\":\"%016" PRIX64 "\"}",
                  rgb ? "true" : "false", w, h, hd_draws, hd_failures, hash);
    send(reply, user, text);
    return 1;
  }
  if (find_command(line, "\"velt_camera_status\"") != nullptr) {
    uint32_t native_height = 0;
    // Stays 0 until a bus is known.
    if (camera_bus != nullptr) std::memcpy(&native_height, camera_bus->iwram + 0x1C, 4);
    const bool isolated = isolated_enabled() && selected_camera_zoom.load() != 0;
    // The isolated heights count only with the switch on and a nonzero zoom; each one that is
    // still 0 falls back to its last_render counterpart on its own.
    const uint32_t render_native =
        isolated && isolated_native_height != 0 ? isolated_native_height : last_render_native_height;
    const uint32_t render_height = isolated && isolated_render_height != 0 ? isolated_render_height : last_render_height;
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"ok\":true,\"native_height\":%u,\"render_native_height\":%u,\"render_height\":%u,"
                  "\"camera_update_reads\":%u,\"isolated_draws\":%" PRIu64 ",\"isolated_failures\":%" PRIu64 "}",
                  native_height, render_native, render_height, camera_update_reads, isolated_draws,
                  isolated_failures);
    send(reply, user, text);
    return 1;
  }
  if (const char* at = find_command(line, "\"velt_camera_zoom\"")) {
    int zoom = 0;
    // Written out instead of using setting_command because the reply repeats the accepted zoom.
    if (!read_value(at, std::strlen("\"velt_camera_zoom\""), zoom) || zoom < 0 || zoom > 3) {
      send(reply, user, "{\"ok\":false,\"error\":\"zoom must be 0..3\"}");
      return 1;
    }
    selected_camera_zoom.exchange(zoom);
    char text[64];
    std::snprintf(text, sizeof text, "{\"ok\":true,\"velt_camera_zoom\":%d}", zoom);
    send(reply, user, text);
    return 1;
  }
  return 0;
}
