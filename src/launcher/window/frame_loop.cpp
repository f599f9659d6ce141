// The launcher's frame loop: Dear ImGui over SDL2 and OpenGL 3, the images
// and fonts, one draw_ui per frame until the user decides, and the teardown.
#include <SDL.h>
#include <SDL_opengl.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/images/launcher_images.h"
#include "launcher/imgui_compat.h"
#include "launcher/input/launcher_input.h"
#include "launcher/launcher_services.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/netplay/launcher_emoji.h"
#include "launcher/netplay/launcher_moderation.h"
#include "launcher/script/launcher_debug.h"
#include "launcher/window/bind_capture.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/layout.h"
#include "launcher/window/mod_preparation.h"
#include "launcher/window/widgets.h"


namespace {

// Runs the launcher window from creating the ImGui context to destroying it, and returns the
// model's action to the caller. Each pass of the loop hands SDL events to ImGui or to bind
// capture, rebuilds the fonts when the scale has changed, polls the pads, draws the pages or a
// progress window, and presents. The loop, the event handler and the small accessors share the
// globals below, so they serve one run at a time. While a commit job is busy, input polling stops
// and a quit is only noted, then honoured once the job has been joined.
constexpr Uint32 kCloseRequestEvent = 0x7FFFFFF0u;

LauncherWindowTextures g_tex;
// Filled by the poll in the loop, which is skipped while a commit is busy, so the entries then
// keep their last state. They are read once more after the loop to prepare the launch.
LauncherPadInfo g_pads[LAUNCHER_INPUT_MAX_PADS];
int g_pad_count = 0;
// Set by the first pad button pressed outside bind capture and kept for the rest of the run.
// Gamepad navigation stays off until then.
bool s_pad_nav_armed = false;
// Holds for one frame: the loop clears it just before reading events, and a B or Start press sets
// it again.
bool s_pad_focus_pressed = false;
// A quit that arrived during a commit. The loop turns it into platform->quit after joining the
// job.
bool s_deferred_quit = false;
// Points at a local of launcher_backend_run and is null outside a run, so check it before use.
LauncherModPreparation* s_launch_commit = nullptr;
// The scale the fonts were last built for. Each run resets it to 0, so any positive platform scale
// triggers a build in the first frame.
float g_font_scale = 0.0f;
bool g_fonts_built_once = false;
bool g_backend_line_printed = false;
std::string g_font_paths[3];  // body, Japanese, symbols

// 1.86's SDL back end turns each key event into a key state at once, so a
// key that goes down and up inside one frame never reads as pressed. Such a
// key-up reaches ImGui one frame late.
std::vector<SDL_Event> g_held_key_ups;
// Indexed by scancode: the keys whose key-down went to ImGui during the current frame.
std::array<bool, SDL_NUM_SCANCODES> g_down_this_frame{};

// Hover delays of our own (1.86 has none): keyed on the item asked about,
// restarted when it was not asked about in the frame before.
struct Tooltip {
  // With -2 the slot counts as stale even at frame 0, because -2 is below 0 - 1.
  ImGuiID id = 0;
  int frame = -2;
  double since = 0.0;
} g_tooltip;

void load_texture(LauncherTexture* t, const std::string& name) {
  launcher_texture_load(t, launcher_window::asset(name.c_str()).c_str());
}

std::string img(const char* name) { return std::string("assets/img/") + name; }

// Reads the 18-byte TGA header, where byte 16 holds the bits per pixel. A missing or short file
// gives false.
bool tga_is_32_bit(const std::string& path) {
  unsigned char header[18];
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool ok = std::fread(header, 1, sizeof header, f) == sizeof header;
  std::fclose(f);
  return ok && header[16] == 32;
}

void load_textures(const LauncherModel* model) {
  const LauncherSystemProfile* prof = model->profile;
  if (model->boxart_path != nullptr && model->boxart_path[0] != '\0') {
    launcher_texture_load(&g_tex.boxart, launcher_window::asset(model->boxart_path).c_str());
  } else {
    load_texture(&g_tex.boxart, img("boxart.tga"));
  }
  const char* pad_name = prof != nullptr && prof->pad_image != nullptr ? prof->pad_image : "pad.tga";
  const std::string pad_path = launcher_window::asset(img(pad_name).c_str());
  // A 32-bit image brings its own alpha channel. Anything else, including a file that could not be
  // read, goes to the colour-key loader.
  if (tga_is_32_bit(pad_path)) {
    launcher_texture_load(&g_tex.pad, pad_path.c_str());
  } else {
    launcher_texture_load_colorkey(&g_tex.pad, pad_path.c_str(), 24);
  }
  // The analog and digital pictures have no default, so their textures stay unloaded when the
  // profile names none.
  if (prof != nullptr && prof->pad_analog_image != nullptr) load_texture(&g_tex.pad_analog, img(prof->pad_analog_image));
  if (prof != nullptr && prof->pad_digital_image != nullptr) {
    load_texture(&g_tex.pad_digital, img(prof->pad_digital_image));
  }
  // Null and empty differ here: a null name falls back to the default mark, while an empty one
  // means no brand image at all.
  const char* brand = prof != nullptr && prof->brand_image != nullptr ? prof->brand_image : "brand_mark.tga";
  if (brand[0] != '\0') load_texture(&g_brand, img(brand));
  if (prof != nullptr && prof->wordmark_image != nullptr && prof->wordmark_image[0] != '\0') {
    load_texture(&g_wordmark, img(prof->wordmark_image));
  }
  if (model->avail_transfer_pak != 0) {
    static const char* const kCarts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                          "cart_green.tga"};
    for (int i = 0; i < 5; ++i) load_texture(&g_tex.cart[i], img(kCarts[i]));
    load_texture(&g_tex.tpak, img("tpak_empty.tga"));
  }
  load_texture(&g_tex.verdict_ok, img("verdict_ok.tga"));
  load_texture(&g_tex.verdict_warn, img("verdict_warn.tga"));
  load_texture(&g_tex.verdict_bad, img("verdict_bad.tga"));
  load_texture(&g_tex.verdict_none, img("verdict_none.tga"));
  load_texture(&g_tex.memcard, img("memcard.tga"));
}

void free_textures() {
  // g_brand and g_wordmark live outside g_tex but are loaded by load_textures, so they are
  // released here too. A texture added there needs an entry in this list.
  LauncherTexture* all[] = {&g_tex.boxart,     &g_tex.pad,          &g_tex.pad_analog,   &g_tex.pad_digital,
                            &g_tex.cart[0],    &g_tex.cart[1],      &g_tex.cart[2],      &g_tex.cart[3],
                            &g_tex.cart[4],    &g_tex.tpak,         &g_tex.verdict_ok,   &g_tex.verdict_warn,
                            &g_tex.verdict_bad, &g_tex.verdict_none, &g_tex.memcard,      &g_brand,
                            &g_wordmark};
  for (LauncherTexture* t : all) launcher_texture_free(t);
}

// Asked before each AddFontFromFileTTF call because ImGui asserts when it cannot open a font file.
// This way a missing font is merely skipped.
bool readable(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// Rebuilds the whole font atlas and style. It must run outside NewFrame and Render, since ImGui
// locks the atlas between them.
void apply_scale(const LauncherTheme& theme, float scale) {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  const float s = scale > 0.0f ? scale : 1.0f;
  // 1.86 has no rasterizer density: fonts are built at the pixel size and
  // drawn scaled back to layout units.
  const float density = s > 1.0f ? s : 1.0f;
  // With a font size of 16 and a scale of 1.5, glyphs are rasterised at 24 pixels and drawn at
  // 1/1.5, which is 16 layout units again. A scale below 1 keeps density at 1, so fonts are never
  // built smaller than the theme's size.
  const float px = theme.font_size * density;
  io.FontGlobalScale = 1.0f / density;
  // Pairs of first and last code point, ended by 0. The arrays are static because ImGui keeps the
  // pointer and reads it only when the atlas is built.
  static const ImWchar kLatin[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
  static const ImWchar kSymbols[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                     0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
  ImFontConfig cfg;
  cfg.OversampleH = 2;
  cfg.OversampleV = 2;
  ImFont* body = nullptr;
  if (readable(g_font_paths[0])) body = io.Fonts->AddFontFromFileTTF(g_font_paths[0].c_str(), px, &cfg, kLatin);
  // Some font must exist before the merges below, because merge mode adds glyphs to the font
  // before it. The built-in font fills that place when the body font is missing.
  if (body == nullptr) {
    ImFontConfig fallback;
    fallback.SizePixels = px;
    body = io.Fonts->AddFontDefault(&fallback);
  }
  // Merged glyphs join the body font, so one string can mix Latin, Japanese and symbols. Where
  // ranges overlap, the font added first wins: U+2013 is in both kLatin and kSymbols and comes
  // from the body font if it has that glyph.
  ImFontConfig merge = cfg;
  merge.MergeMode = true;
  if (readable(g_font_paths[1])) {
    io.Fonts->AddFontFromFileTTF(g_font_paths[1].c_str(), px, &merge, io.Fonts->GetGlyphRangesJapanese());
  }
  ImFontConfig snap = merge;
  snap.PixelSnapH = true;
  if (readable(g_font_paths[2])) io.Fonts->AddFontFromFileTTF(g_font_paths[2].c_str(), px, &snap, kSymbols);
  // The order matters: the emoji step prepares while the atlas is still open, Build packs it and
  // creates the pixels, and the fill follows. The texture is recreated last so that it picks up
  // the finished pixels.
  emoji_atlas_prepare(body, px);
  io.Fonts->Build();
  emoji_atlas_fill();
  if (!g_backend_line_printed) {
    g_backend_line_printed = true;
    std::fprintf(stderr, "[oku] color emoji backend: %s; flags: %s\n", ostrik_emoji_backend_name(),
                 ostrik_emoji_flags_available() ? "bundled sheet" : "provider");
  }
  korvane::imgui_compat::gl_recreate_font_texture();

  // Starts from a fresh style and replaces the current one whole, so repeated calls do not build
  // on each other. Sizes are not multiplied by the scale because the pages are laid out in layout
  // units.
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(theme.space[3], theme.space[3]);
  style.WindowRounding = theme.window_radius;
  style.ChildRounding = theme.window_radius;
  style.ChildBorderSize = 1.0f;
  style.FramePadding = ImVec2(theme.space[2], theme.space[1]);
  style.ItemSpacing = ImVec2(theme.space[2], theme.space[1]);
  style.FrameRounding = theme.radius;
  style.GrabRounding = theme.radius;
  style.FrameBorderSize = 1.0f;
  auto c = [](const LauncherColor& x) { return ImVec4(x.r, x.g, x.b, x.a); };
  ImVec4* colors = style.Colors;
  colors[ImGuiCol_Text] = c(theme.text);
  colors[ImGuiCol_TextDisabled] = c(theme.dim);
  colors[ImGuiCol_WindowBg] = c(theme.bg);
  colors[ImGuiCol_ChildBg] = c(theme.panel);
  colors[ImGuiCol_PopupBg] = c(theme.panel);
  colors[ImGuiCol_Border] = c(theme.border);
  colors[ImGuiCol_FrameBg] = c(theme.frame);
  colors[ImGuiCol_FrameBgHovered] = c(theme.hovered);
  colors[ImGuiCol_FrameBgActive] = c(theme.hovered);
  colors[ImGuiCol_ScrollbarBg] = c(theme.panel);
  colors[ImGuiCol_ScrollbarGrab] = c(theme.border);
  colors[ImGuiCol_ScrollbarGrabHovered] = c(theme.hovered);
  colors[ImGuiCol_CheckMark] = c(theme.accent);
  colors[ImGuiCol_Button] = c(theme.frame);
  colors[ImGuiCol_ButtonHovered] = c(theme.hovered);
  colors[ImGuiCol_ButtonActive] = c(theme.accent);
  colors[ImGuiCol_Header] = c(theme.hovered);
  colors[ImGuiCol_HeaderHovered] = c(theme.hovered);
  colors[ImGuiCol_HeaderActive] = c(theme.accent);
  colors[ImGuiCol_Separator] = c(theme.border);
  colors[korvane::imgui_compat::kColNavCursor] = c(theme.focus);
  ImGui::GetStyle() = style;
  // Stores the scale as given, not the corrected s, because the loop compares it with
  // platform->scale. Storing s would rebuild the fonts every frame for a scale of 0.
  g_font_scale = scale;
  if (!g_fonts_built_once) {
    g_fonts_built_once = true;
    launcher_boot_timing_mark("oku:fonts_built");
  }
}

// Turns window coordinates into layout units in place, so ImGui and bind capture both see the
// converted event. With a ratio of 1.5, x = 300 becomes 200. The cast drops fractions, so a
// relative move of 1 becomes 0.
void scale_mouse(SDL_Event* e, float ratio) {
  if (ratio == 1.0f) return;
  auto div = [ratio](Sint32 v) { return static_cast<Sint32>(static_cast<float>(v) / ratio); };
  if (e->type == SDL_MOUSEMOTION) {
    e->motion.x = div(e->motion.x);
    e->motion.y = div(e->motion.y);
    e->motion.xrel = div(e->motion.xrel);
    e->motion.yrel = div(e->motion.yrel);
  } else if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
    e->button.x = div(e->button.x);
    e->button.y = div(e->button.y);
  }
}

void to_imgui(const SDL_Event& e) {
  if (e.type == SDL_KEYDOWN) {
    g_down_this_frame[e.key.keysym.scancode] = true;
  } else if (e.type == SDL_KEYUP && g_down_this_frame[e.key.keysym.scancode]) {
    g_held_key_ups.push_back(e);
    return;
  }
  korvane::imgui_compat::process_event(&e);
}

bool commit_busy() { return s_launch_commit != nullptr && s_launch_commit->commit.busy; }

void handle_event(LauncherPlatform* platform, LauncherModel* model, SDL_Event* e) {
  scale_mouse(e, platform->window_ratio);
  const bool busy = commit_busy();
  // When idle, a close request sets quit and the event goes no further. During a commit it sets
  // the deferred flag and still falls through to ImGui.
  if (e->type == SDL_QUIT || e->type == kCloseRequestEvent ||
      (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_CLOSE)) {
    // The commit is never abandoned midway: the quit waits for it.
    if (!busy) {
      platform->quit = 1;
      return;
    }
    s_deferred_quit = true;
  }
  // Returning here keeps a running commit from changing binds or arming pad navigation.
  if (busy) {
    to_imgui(*e);
    return;
  }
  // Pad flags are set only outside capture, so a button pressed to be bound neither arms
  // navigation nor counts as a focus press.
  if (!capture_active(model)) {
    if (e->type == SDL_CONTROLLERBUTTONDOWN || e->type == SDL_JOYBUTTONDOWN) s_pad_nav_armed = true;
    if (e->type == SDL_CONTROLLERBUTTONDOWN &&
        (e->cbutton.button == SDL_CONTROLLER_BUTTON_B || e->cbutton.button == SDL_CONTROLLER_BUTTON_START)) {
      s_pad_focus_pressed = true;
    }
    to_imgui(*e);
    return;
  }
  // ImGui gets nothing during capture, so the input being bound does not also operate the page.
  capture_event(model, *e);
}

// Must run after the platform back end's new-frame call, which fills these fields in window units,
// and before ImGui::NewFrame, which reads them. A ratio of 1 needs no correction.
void mouse_fixup(const LauncherPlatform* platform) {
  if (platform->window_ratio == 1.0f || platform->layout_w <= 0) return;
  ImGuiIO& io = ImGui::GetIO();
  const bool minimised = (SDL_GetWindowFlags(platform->window) & SDL_WINDOW_MINIMIZED) != 0;
  io.DisplaySize = minimised ? ImVec2(0, 0)
                             : ImVec2(static_cast<float>(platform->layout_w), static_cast<float>(platform->layout_h));
  io.DisplayFramebufferScale = ImVec2(platform->scale, platform->scale);
  const char* driver = SDL_GetCurrentVideoDriver();
  static const char* const kGlobal[] = {"windows", "cocoa", "x11", "DIVE", "VMAN"};
  bool global = false;
  for (const char* d : kGlobal) global = global || (driver != nullptr && std::strcmp(driver, d) == 0);
  // Under these video drivers the back end takes the pointer from the global mouse state,
  // bypassing the events scale_mouse converted. The position is therefore worked out again:
  // pointer at 900, window at 300 and a ratio of 1.5 give 400.
  if (global && SDL_GetKeyboardFocus() == platform->window) {
    int gx = 0;
    int gy = 0;
    int wx = 0;
    int wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(platform->window, &wx, &wy);
    io.MousePos = ImVec2(static_cast<float>(gx - wx) / platform->window_ratio,
                         static_cast<float>(gy - wy) / platform->window_ratio);
  }
}

// Instead of the pages while the commit job runs.
void draw_preparing_window(const LauncherTheme& theme, bool to_launch) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  draw_crt_background(viewport->Pos, viewport->Size);
  // The pivot of 0.5, 0.5 centres the window on that point. Its width is fixed, and a height of 0
  // lets ImGui fit it to the content.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(theme.bg.r, theme.bg.g, theme.bg.b, theme.bg.a));
  ImGui::Begin(launcher_i18n_text("Preparing game##launch_commit"), nullptr,
               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
  korvane::imgui_compat::indeterminate_progress_bar(ImVec2(-1.0f, 12.0f));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(launcher_i18n_text(to_launch ? "Closing when preparation finishes."
                                                      : "Checking and preparing your selected content. Please wait."));
  ImGui::PopTextWrapPos();
  ImGui::End();
  ImGui::PopStyleColor();
}

// 1.86's gamepad navigation opens controller 0 each frame and never closes
// it; give that reference back so the launcher's own poll decides.
void give_back_nav_pad() {
  // Without the flag no reference was taken this frame, and closing one here would drop somebody
  // else's.
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) == 0) return;
  if (SDL_NumJoysticks() < 1 || !SDL_IsGameController(0)) return;
  // This lookup returns the open controller without adding a reference, so the close below lowers
  // SDL's count by exactly one.
  SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(0));
  if (pad != nullptr) SDL_GameControllerClose(pad);
}

}  // namespace

const LauncherWindowTextures& launcher_window_textures() { return g_tex; }

// Returns the live array, not a copy: the next poll overwrites it, and only the first *count
// entries are current.
const LauncherPadInfo* launcher_window_pads(int* count) {
  *count = g_pad_count;
  return g_pads;
}

bool launcher_window_pad_focus_pressed() { return s_pad_focus_pressed; }
void (*launcher_frame_observer)(double imgui_ms, double gl_ms, double frame_ms) = nullptr;

bool launcher_window_commit_busy() { return commit_busy(); }
LauncherModPreparation* launcher_launch_commit() { return s_launch_commit; }

// Expects to be asked about the hovered item in every frame, since there is one slot and a skipped
// frame restarts the wait. With the short delay, an item first asked about at 2.00 s is due from
// 2.15 s.
bool launcher_window_tooltip_due(ImGuiID id, bool short_delay) {
  const double now = ImGui::GetTime();
  const int frame = ImGui::GetFrameCount();
  if (g_tooltip.id != id || g_tooltip.frame < frame - 1) {
    g_tooltip.id = id;
    g_tooltip.since = now;
  }
  g_tooltip.frame = frame;
  return now - g_tooltip.since >= (short_delay ? 0.15 : 0.40);
}

namespace launcher_window {

std::string asset(const char* name) {
  // SDL allocates this string and the caller must release it with SDL_free. It can be null, in
  // which case an empty base is passed on.
  char* base = SDL_GetBasePath();
  std::string out = asset_path(name, base != nullptr ? base : "");
  SDL_free(base);
  return out;
}

}  // namespace launcher_window

extern "C" const char* launcher_backend_name(void) { return "Dear ImGui"; }

extern "C" int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
  // A missing argument returns 2, the same value as a plain quit outside a game.
  if (platform == nullptr || model == nullptr || theme == nullptr) return 2;
  LauncherModPreparation prep;
  s_launch_commit = &prep;
  s_deferred_quit = false;
  launcher_boot_timing_mark("oku:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // A null name stops ImGui from reading or writing a settings file.
  io.IniFilename = nullptr;
  s_pad_nav_armed = false;
  const char* nav_always = std::getenv("QRV_NAV_ALWAYS");
  const bool keep_nav = nav_always != nullptr && nav_always[0] == '1';
  g_th = theme;
  korvane::imgui_compat::gl_init(platform->window, platform->gl_context);
  launcher_boot_timing_mark("oku:imgui_gl_ready");

  load_textures(model);
  if (!ostrik_emoji_flags_load(launcher_window::asset("assets/img/flags.png").c_str())) {
    std::fputs("[oku] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n", stderr);
  }
  launcher_boot_timing_mark("oku:textures_loaded");

  g_font_paths[0] = launcher_window::asset("assets/fonts/LatoLatin-Regular.ttf");
  g_font_paths[1] = launcher_window::asset("assets/fonts/NotoSansJP-Subset.ttf");
  g_font_paths[2] = launcher_window::asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
  launcher_debug_init();
  ostrik_moderation_load(launcher_window::asset("").c_str());
  const char* smoke_text = std::getenv("QRV_SMOKE_FRAMES");
  // Text that is not a number gives 0, which means no frame limit.
  const int smoke_frames = smoke_text != nullptr ? std::atoi(smoke_text) : 0;
  capture_reset();
  g_font_scale = 0.0f;
  g_tooltip = Tooltip{};
  g_held_key_ups.clear();

  int frames = 0;
  bool first_swap = true;
  for (;;) {
    // The job is joined before its ok and error fields are read. This sits ahead of the exit test,
    // so a result that sets an action or quit ends the loop in the same pass.
    if (commit_busy() && prep.commit.finished()) {
      prep.commit.join_finished();
      // A waiting quit comes before the result, so even a successful commit no longer launches.
      if (platform->quit != 0 || s_deferred_quit) {
        platform->quit = 1;
      } else if (prep.commit.ok) {
        model->mod_status[0] = '\0';
        if (prep.launch_after_commit) model->action = 1;
      } else {
        std::snprintf(model->mod_status, sizeof model->mod_status, "%s", prep.commit.error);
        launcher_model_set_view(model, 4);
      }
    }
    // A running commit keeps the loop going whatever was asked.
    if (!commit_busy() && (model->action != 0 || platform->quit != 0)) break;
    if (smoke_frames > 0 && frames >= smoke_frames) {
      if (!commit_busy()) {
        platform->quit = 1;
        break;
      }
      s_deferred_quit = true;
    }
    // The marks are cleared before the held key-ups are replayed, and the replay bypasses
    // to_imgui, so a key-up is delayed by one frame at most.
    g_down_this_frame.fill(false);
    s_pad_focus_pressed = false;
    for (const SDL_Event& held : g_held_key_ups) korvane::imgui_compat::process_event(&held);
    g_held_key_ups.clear();
    SDL_Event event;
    // Waits up to 16 ms for the first event, which keeps an idle launcher from spinning, then
    // drains the rest of the queue without waiting.
    if (SDL_WaitEventTimeout(&event, 16) != 0) {
      handle_event(platform, model, &event);
      while (SDL_PollEvent(&event) != 0) handle_event(platform, model, &event);
    }
    const Uint64 frame_start = SDL_GetPerformanceCounter();
    launcher_platform_refresh_metrics(platform);
    // Runs after the metrics refresh, so it sees this frame's scale, and before NewFrame, while
    // the atlas may still change. A dirty emoji atlas forces the same full rebuild.
    if (platform->scale != g_font_scale || g_emoji_atlas_dirty != 0) apply_scale(*theme, platform->scale);

    // Read once so that polling, navigation and drawing agree for the whole frame. The checks
    // after rendering ask again, because a commit may have started by then.
    const bool busy = commit_busy();
    if (!busy) {
      g_pad_count = launcher_input_poll(g_pads, LAUNCHER_INPUT_MAX_PADS, model->avail_gyro);
      launcher_binds_sync_psx_pad_sources(model, g_pads, g_pad_count);
      launcher_binds_hydrate_snes_pad_names(model, g_pads, g_pad_count);
      capture_frame(model);
    }
    // The prepare worker reports once a frame.
    launcher_model_poll_prepare_disc(model);

    // The flag has to be settled before platform_new_frame, which reads the pad for navigation
    // only when it is set.
    const bool pad_nav = !busy && !capture_active(model) && s_pad_nav_armed;
    if (pad_nav) {
      io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    } else {
      io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    }
    korvane::imgui_compat::gl_new_frame();
    korvane::imgui_compat::platform_new_frame();
    give_back_nav_pad();
    mouse_fixup(platform);
    ImGui::NewFrame();
    if (keep_nav) korvane::imgui_compat::keep_nav_highlight();
    if (busy) {
      draw_preparing_window(*theme, prep.launch_after_commit);
    } else {
      draw_ui(model, *theme, platform->layout_w);
    }
    // A script counts its waits in frames while a modal's dimming fades in
    // over real time: under a script the dimming is drawn at its end at once,
    // so what a script captures does not depend on how fast frames come.
    if (launcher_debug_active() != 0) {
      ImGui::GetCurrentContext()->DimBgRatio = ImGui::GetTopMostPopupModal() != nullptr ? 1.0f : 0.0f;
    }
    ImGui::Render();
    const Uint64 imgui_end = SDL_GetPerformanceCounter();
    // Preparation is attempted only when nothing is in progress: no action, quit, job, active item
    // or open popup, and none of the four excluded views. The AnyPopup flags make ImGui ignore the
    // empty name and look for any popup at all.
    if (!busy && model->action == 0 && platform->quit == 0 && model->rom_selected != 0 && model->job_running == 0 &&
        model->view != 3 && model->view != 7 && model->view != 8 && model->view != 9 && !ImGui::IsAnyItemActive() &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
      const int r = prep.prepare_if_changed(model->mod_provider, model->in_game != 0,
                                            launcher_model_effective_rom_path(model));
      // 1 clears the status text and 3 shows the error on view 4. Other results leave both alone.
      if (r == 1) {
        model->mod_status[0] = '\0';
      } else if (r == 3) {
        std::snprintf(model->mod_status, sizeof model->mod_status, "%s", prep.error);
        launcher_model_set_view(model, 4);
      }
    }
    // The job starts after Render, so this frame's pages are finished before it runs. A quit
    // already set is also noted as deferred, and the next frame draws the progress window.
    if (prep.commit.start_pending) {
      if (platform->quit != 0) s_deferred_quit = true;
      prep.commit.start();
    }

    // The viewport is in drawable pixels, unlike the layout units used for the pages.
    glViewport(0, 0, platform->drawable_w, platform->drawable_h);
    glClearColor(theme->bg.r, theme->bg.g, theme->bg.b, theme->bg.a);
    glClear(GL_COLOR_BUFFER_BIT);
    korvane::imgui_compat::gl_render(ImGui::GetDrawData());
    // Waits for the GPU so that the measured GL time covers the actual drawing. It stalls the
    // pipeline, hence only when someone observes.
    if (launcher_frame_observer != nullptr) glFinish();
    const Uint64 gl_end = SDL_GetPerformanceCounter();
    // Runs before presenting, while the back buffer still holds the frame just drawn. During a
    // commit the step is not run, and a pending one becomes a deferred quit instead.
    if (!commit_busy()) {
      launcher_debug_step(platform, model);
    } else if (launcher_debug_step_pending(platform) != 0) {
      s_deferred_quit = true;
    }
    launcher_platform_present(platform);
    if (first_swap) {
      first_swap = false;
      launcher_boot_timing_mark("oku:first_swap");
    }
    // The three times cover building the interface, GL drawing, and the whole frame including the
    // present. The wait for events lies before frame_start and is not counted.
    if (launcher_frame_observer != nullptr) {
      const double ms = 1000.0 / static_cast<double>(SDL_GetPerformanceFrequency());
      launcher_frame_observer(static_cast<double>(imgui_end - frame_start) * ms,
                              static_cast<double>(gl_end - imgui_end) * ms,
                              static_cast<double>(SDL_GetPerformanceCounter() - frame_start) * ms);
    }
    ++frames;
  }

  launcher_boot_timing_mark("oku:action_requested");
  launcher_input_shutdown();
  launcher_boot_timing_mark("oku:input_closed");
  // Textures go first, while the GL context is still in use. Both back ends shut down before
  // DestroyContext because they keep their state in the ImGui context.
  free_textures();
  korvane::imgui_compat::gl_shutdown();
  korvane::imgui_compat::platform_shutdown();
  ImGui::DestroyContext();
  launcher_boot_timing_mark("oku:backend_closed");

  // Closing the window without choosing anything still needs an action. During a game the mods are
  // applied and the result is 1 even if that fails, with the reason left in mod_status; otherwise
  // it is 2.
  if (platform->quit != 0 && model->action == 0) {
    if (model->in_game != 0) {
      const OstrikLauncherCModProvider* mods = model->mod_provider;
      if (mods != nullptr && mods->apply != nullptr &&
          mods->apply(mods->user_data, launcher_model_effective_rom_path(model)) == 0) {
        const char* why = mods->last_error != nullptr ? mods->last_error(mods->user_data) : nullptr;
        std::snprintf(model->mod_status, sizeof model->mod_status, "%s",
                      why != nullptr && why[0] != '\0' ? why : launcher_i18n_text("The mod operation failed."));
      }
      model->action = 1;
    } else {
      model->action = 2;
    }
  }
  // Input is already shut down here, so this works from the pad list of the last poll.
  if (model->action == 1 || model->action == 3) launcher_binds_prepare_psx_launch(model, g_pads, g_pad_count);
  s_launch_commit = nullptr;
  // prep is a local that the worker uses, so the thread must have ended before this function
  // returns.
  if (prep.commit.thread.joinable()) prep.commit.thread.join();
  return model->action;
}
