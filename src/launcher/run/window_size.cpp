// "launcher-window.ini": the window size the user last left, in layout units.
#include <cstdio>
#include <cstring>

#include "launcher/run/launcher_run.h"

namespace {

// The longest folder part, separator included. With the 20 bytes of the file name and its zero
// byte this makes 1024, the size of the buffer the launcher run passes.
constexpr size_t kFolderMax = 1004;
constexpr char kFileName[] = "launcher-window.ini";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Puts the file beside the config file: "cfg/game.ini" gives "cfg/launcher-window.ini", and a bare
// "game.ini" gives just the file name. On failure `out` is an empty string if it has any room.
extern "C" int launcher_window_size_path(const char* config_path, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return 0;
  out[0] = '\0';
  if (config_path == nullptr || config_path[0] == '\0') return 0;
  const char* slash = std::strrchr(config_path, '/');
  const char* back = std::strrchr(config_path, '\\');
  // Both separators are accepted, and the later one ends the folder.
  const char* sep = slash > back ? slash : back;
  const size_t folder = sep != nullptr ? static_cast<size_t>(sep - config_path) + 1 : 0;
  if (folder > kFolderMax || folder + sizeof kFileName > out_size) return 0;
  std::memcpy(out, config_path, folder);
  std::memcpy(out + folder, kFileName, sizeof kFileName);
  return 1;
}

// Returns 0 for anything unusable, so callers need no separate error flag. "800\r\n" is read as
// 800 if the limits allow it, while "800px", "-5" and an empty value give 0.
extern "C" int launcher_window_size_value(const char* text) {
  if (text == nullptr) return 0;
  long value = 0;
  int digits = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (++digits > 6) return 0;  // far past the largest size; no overflow
    value = value * 10 + (*p - '0');
  }
  if (digits == 0) return 0;
  for (; *p != '\0'; ++p) {
    if (!is_blank(*p)) return 0;
  }
  return value >= LAUNCHER_SIZE_MIN && value <= LAUNCHER_SIZE_MAX ? static_cast<int>(value) : 0;
}

extern "C" void launcher_window_size_read(const char* path, int* width, int* height) {
  int w = 0;
  int h = 0;
  FILE* f = path != nullptr && path[0] != '\0' ? std::fopen(path, "rb") : nullptr;
  if (f != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      static constexpr char kW[] = "logical_width=";
      static constexpr char kH[] = "logical_height=";
      if (std::strncmp(line, kW, sizeof kW - 1) == 0) {
        w = launcher_window_size_value(line + sizeof kW - 1);
      } else if (std::strncmp(line, kH, sizeof kH - 1) == 0) {
        h = launcher_window_size_value(line + sizeof kH - 1);
      }
    }
    std::fclose(f);
  }
  // The two values stand or fall together: one missing or bad line drops the other as well, so a
  // saved width is never paired with a default height.
  if (w == 0 || h == 0) {
    w = LAUNCHER_DEFAULT_WIDTH;
    h = LAUNCHER_DEFAULT_HEIGHT;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

extern "C" void launcher_window_size_write(const char* path, int width, int height) {
  if (path == nullptr || path[0] == '\0') return;
  // A size outside the limits is not written, which leaves the previous file in place; the reader
  // would refuse it anyway.
  if (width < LAUNCHER_SIZE_MIN || width > LAUNCHER_SIZE_MAX || height < LAUNCHER_SIZE_MIN ||
      height > LAUNCHER_SIZE_MAX) {
    return;
  }
  char text[128];
  const int n = std::snprintf(text, sizeof text,
                              "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                              width, height);
  (void)launcher_replace_file(path, text, static_cast<size_t>(n));
}
