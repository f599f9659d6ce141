// The automation script: QRV_SCRIPT's commands, one per frame, for tests and
// screenshots. It is run once per process.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "launcher/controls/launcher_controls.h"
#include "launcher/model/launcher_model.h"
#include "launcher/script/launcher_debug.h"

namespace {

constexpr int kMaxCommands = 64;

struct Script {
  char text[2048];
  // These point into `text` above, so the text must stay unchanged while the script runs.
  const char* commands[kMaxCommands];
  int count;
  int cursor;
  int countdown;
  // Stays set after the last command, so later steps keep reporting the end until a new script is
  // loaded.
  bool active;
  bool quit;
  char last_text[256];
};

Script g_script;

bool starts(const char* command, const char* prefix, const char** arg) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(command, prefix, n) != 0) return false;
  *arg = command + n;
  return true;
}

// Lists the commands that write through the model pointer. A new command that does so must be
// added here, or the step without a model would run it with null.
bool needs_model(const char* command) {
  static const char* const kModel[] = {"view:", "player:", "capbtn:", "caphk:"};
  for (const char* prefix : kModel) {
    if (std::strncmp(command, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

void run_view(LauncherModel* model, const char* name) {
  static const struct {
    const char* name;
    int view;
  } kViews[] = {{"dashboard", 0}, {"settings", 1},     {"controller", 2}, {"netplay", 3},     {"mods", 4},
                {"assist_tools", 5}, {"credits", 6}, {"lobby", 7},        {"netplay_mode", 8}};
  for (const auto& v : kViews) {
    if (std::strcmp(name, v.name) != 0) continue;
    launcher_model_set_view(model, v.view);
    // Opening the netplay page by script also leaves any open lobby room, so the page starts from
    // the same state each time.
    if (v.view == 3) model->lobby_room_open = 0;
    return;
  }
}

// The text is queued as one SDL text event for the window with keyboard focus, or window id 0
// without one. The event's own array is shorter than last_text and takes only what fits.
void push_text(const char* text) {
  std::snprintf(g_script.last_text, sizeof g_script.last_text, "%s", text);
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  SDL_Window* focus = SDL_GetKeyboardFocus();
  e.text.windowID = focus != nullptr ? SDL_GetWindowID(focus) : 0;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", g_script.last_text);
  SDL_PushEvent(&e);
}

void execute(LauncherPlatform* platform, LauncherModel* model, const char* command) {
  const char* arg = nullptr;
  if (starts(command, "view:", &arg)) {
    run_view(model, arg);
  } else if (starts(command, "player:", &arg)) {
    const int n = std::atoi(arg);
    // Kept within 0 to 7: "player:9" selects 7, and text without a number selects 0.
    model->config_player = n < 0 ? 0 : n > 7 ? 7 : n;
  } else if (starts(command, "capbtn:", &arg)) {
    launcher_model_begin_capture(model, std::atoi(arg));
  } else if (starts(command, "caphk:", &arg)) {
    launcher_model_begin_hk_capture(model, std::atoi(arg));
  } else if (starts(command, "size:", &arg)) {
    int w = 0;
    int h = 0;
    if (std::sscanf(arg, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && platform != nullptr &&
        platform->window != nullptr) {
      SDL_SetWindowSize(platform->window, w, h);
      const LauncherWindowOps* ops = launcher_window_ops();
      // The metrics are refreshed at once because a following "shot:" takes its width and height
      // from the platform's drawable size.
      if (ops->platform_refresh_metrics != nullptr) ops->platform_refresh_metrics(platform);
    }
  } else if (starts(command, "click:", &arg)) {
    float x = 0;
    float y = 0;
    // Fractions are accepted but dropped: "click:10.9,20" clicks at 10,20.
    if (std::sscanf(arg, "%f,%f", &x, &y) == 2) synth_click(platform, static_cast<int>(x), static_cast<int>(y));
  } else if (starts(command, "key:", &arg)) {
    const SDL_Keycode key = std::strcmp(arg, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(arg);
    if (key == SDLK_UNKNOWN) {
      std::fprintf(stderr, "[dbg] unknown key: %s\n", arg);
    } else {
      synth_key(key);
    }
  } else if (starts(command, "text:", &arg)) {
    push_text(arg);
  } else if (starts(command, "wait:", &arg)) {
    const int n = std::atoi(arg);
    // The count starts with the next step: after "wait:3" three steps pass idle and the fourth
    // runs the following command.
    g_script.countdown = n > 0 ? n : 0;
  } else if (starts(command, "shot:", &arg)) {
    // Without a platform the size is 0 by 0, which the capture reports as a failed shot.
    launcher_capture_png(arg, platform != nullptr ? platform->drawable_w : 0,
                         platform != nullptr ? platform->drawable_h : 0);
  } else if (std::strcmp(command, "quit") == 0) {
    g_script.quit = true;
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", command);
  }
}

// One step; true when the script has ended or quit.
bool step(LauncherPlatform* platform, LauncherModel* model, bool have_model) {
  if (!g_script.active) return false;
  // Once the model has an action set, the script holds still, so it neither runs more commands nor
  // overwrites that action.
  if (have_model && model->action != 0) return false;
  if (g_script.countdown > 0) {
    --g_script.countdown;
    return false;
  }
  // Checked after the countdown, so a wait at the end of the script delays the end instead of
  // being skipped.
  if (g_script.quit || g_script.cursor >= g_script.count) return true;
  const char* command = g_script.commands[g_script.cursor];
  // The cursor is not moved, so the command stays next in line and runs at the first step that has
  // a model.
  if (!have_model && needs_model(command)) return false;
  // Moved on before the command runs, so no command is executed twice.
  ++g_script.cursor;
  execute(platform, model, command);
  // "quit" ends the script in its own step, whereas a script that simply runs out is reported one
  // step later, by the cursor check above.
  return g_script.quit;
}

}  // namespace

// Replaces any script in progress. The copy is cut in place at each semicolon, with leading spaces
// and empty commands skipped: "view:mods; wait:3;;quit" gives three commands. Trailing spaces stay
// part of a command, and commands past the 64th are ignored.
extern "C" void launcher_debug_init_text(const char* text) {
  g_script = Script{};
  if (text == nullptr || text[0] == '\0') return;
  std::snprintf(g_script.text, sizeof g_script.text, "%s", text);
  char* p = g_script.text;
  while (*p != '\0' && g_script.count < kMaxCommands) {
    char* end = std::strchr(p, ';');
    if (end != nullptr) *end = '\0';
    char* command = p;
    while (*command == ' ') ++command;
    if (*command != '\0') g_script.commands[g_script.count++] = command;
    if (end == nullptr) break;
    p = end + 1;
  }
  if (g_script.count > 0) {
    g_script.active = true;
    std::fprintf(stderr, "[dbg] script: %d commands\n", g_script.count);
  }
}

extern "C" void launcher_debug_init(void) {
  // Only the first call reads the variable, so calling again does not restart a running script.
  static bool done = false;
  if (done) return;
  done = true;
  launcher_debug_init_text(SDL_getenv("QRV_SCRIPT"));
}

extern "C" int launcher_debug_active(void) { return g_script.active ? 1 : 0; }

extern "C" int launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) {
  if (model == nullptr) return launcher_debug_step_pending(platform);
  if (!step(platform, model, true)) return 0;
  // The action set here makes the following steps return 0 for as long as it stays set.
  model->action = 2;
  return 1;
}

extern "C" int launcher_debug_step_pending(LauncherPlatform* platform) {
  return step(platform, nullptr, false) ? 1 : 0;
}

// Queues motion, press and release in that order; they take effect when the event loop reads them,
// not during this call. The real pointer is moved too, so code that asks SDL for the mouse
// position agrees with the events.
extern "C" void synth_click(LauncherPlatform* platform, int x, int y) {
  SDL_Window* window = platform != nullptr ? platform->window : nullptr;
  const Uint32 id = window != nullptr ? SDL_GetWindowID(window) : 0;
  if (window != nullptr) SDL_WarpMouseInWindow(window, x, y);
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = id;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
  for (const Uint32 type : {static_cast<Uint32>(SDL_MOUSEBUTTONDOWN), static_cast<Uint32>(SDL_MOUSEBUTTONUP)}) {
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }
}

// Queues a press and a release for the focused window. The scancode is looked up from the keycode,
// so handlers that read either field see the same key.
extern "C" void synth_key(int32_t keycode) {
  SDL_Window* focus = SDL_GetKeyboardFocus();
  SDL_Event e;
  for (const Uint32 type : {static_cast<Uint32>(SDL_KEYDOWN), static_cast<Uint32>(SDL_KEYUP)}) {
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.key.windowID = focus != nullptr ? SDL_GetWindowID(focus) : 0;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = keycode;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(keycode);
    SDL_PushEvent(&e);
  }
}
