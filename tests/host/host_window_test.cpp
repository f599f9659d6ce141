/*
 * Drives HostWindow through its life: closed, opened, changed by its setters, fullscreen, and
 * closed again. Results are checked three ways, through the getters, through the state behind
 * backend(), and by asking SDL about the real window, so a setter that stores a value without
 * applying it is caught. backend() is null until open() succeeds, and setters called before that
 * are dropped rather than kept for later. g_haptic_window follows the open window and is null once
 * it closes. The tests that open a window need an SDL video driver that can create one.
 */
#include "host/host_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/host_backend.h"

namespace korvane {
namespace {

// A window that was never opened must accept the whole interface, so callers need no is_open()
// check of their own. The setters are given values unlike the defaults, so one that took effect
// would show when the getters are read again.
TEST(ClosedWindow, EveryOperationAnswersItsDefault) {
  HostWindow w;
  EXPECT_TRUE(HostWindow::is_available());
  EXPECT_FALSE(w.is_open());
  EXPECT_EQ(w.backend(), nullptr);
  EXPECT_EQ(w.fullscreen(), 0);
  EXPECT_EQ(w.window_scale(), 1);
  EXPECT_EQ(w.volume(), 100);
  EXPECT_FALSE(w.linear_filter());
  EXPECT_FLOAT_EQ(w.px_per_mm(), 3.7795277f);
  EXPECT_FALSE(w.fps_readout());
  EXPECT_FALSE(w.wait_for_foreground());
  EXPECT_FALSE(w.set_surface_size(480, 320));
  EXPECT_FALSE(w.set_window_size(1280, 800));
  // Sizes no drawable can have, to show that a refused call leaves the caller's variable
  // untouched.
  int dw = -1, dh = -1;
  EXPECT_FALSE(w.drawable_size(&dw, &dh));
  EXPECT_EQ(dw, -1);
  // Setters on a closed window change nothing and do no SDL work.
  w.set_fullscreen(1);
  w.adjust_scale(3);
  w.set_volume(20);
  w.set_linear_filter(true);
  w.set_fps_readout(true);
  w.set_title("x");
  w.set_resize_driven_view(true);
  w.set_view_margins(1, 2, 3, 4);
  w.set_presentation_anchor_top(true);
  w.set_runtime_ui(nullptr);
  w.set_host_overlay(nullptr);
  w.service_events();
  w.haptic_pulse(10, 1.0f);
  host_haptic_pulse(10, 1.0f);
  // Three bytes are far less than a frame, so present() has to return before it reads any pixels.
  const uint8_t pixel[3] = {};
  w.present(pixel);
  w.present(nullptr);
  EXPECT_EQ(w.fullscreen(), 0);
  EXPECT_EQ(w.window_scale(), 1);
  EXPECT_EQ(w.volume(), 100);
  EXPECT_FALSE(w.linear_filter());
  EXPECT_FALSE(w.fps_readout());
  // Closing is allowed without an open and more than once.
  w.close();
  w.close();
  EXPECT_FALSE(w.is_open());
}

// Zero and null stand for defaults: scale 0 becomes 1, a 0x0 view becomes 240x160, and a null
// title becomes "korvane". Without a colour name the conversion is the identity, and packed_color
// stays empty.
TEST(OpenWindow, ZeroArgumentsGiveTheNativeViewAtScaleOne) {
  HostWindow w;
  ASSERT_TRUE(w.open(0, 0, 0, nullptr, nullptr, false, false, false, false));
  EXPECT_TRUE(w.is_open());
  EXPECT_EQ(g_haptic_window, &w);
  HostWindow::Backend* b = w.backend();
  ASSERT_NE(b, nullptr);
  int ww = 0, wh = 0;
  SDL_GetWindowSize(b->gfx.window, &ww, &wh);
  EXPECT_EQ(ww, 240);
  EXPECT_EQ(wh, 160);
  EXPECT_EQ(w.window_scale(), 1);
  EXPECT_EQ(b->view.width, 240);
  EXPECT_EQ(b->view.height, 160);
  EXPECT_FALSE(b->view.non_native);
  EXPECT_STREQ(SDL_GetWindowTitle(b->gfx.window), "korvane");
  EXPECT_TRUE(b->color->identity);
  EXPECT_TRUE(b->packed_color.empty());
  EXPECT_TRUE(b->menu.imgui_ready);
  // The renderer's logical size is the view's size and not the window's; the two only agree here
  // because the scale is 1.
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(b->gfx.renderer, &lw, &lh);
  EXPECT_EQ(lw, 240);
  EXPECT_EQ(lh, 160);

  // A second open changes nothing.
  EXPECT_TRUE(w.open(3, 480, 320, "other", "frontlit", true, true, true, true));
  // Opening again reports success but keeps the first window. All the arguments differ from the
  // first call, so a scale, view, colour or filter that was taken over would show in these checks.
  EXPECT_EQ(w.backend(), b);
  SDL_GetWindowSize(b->gfx.window, &ww, &wh);
  EXPECT_EQ(ww, 240);
  EXPECT_EQ(w.window_scale(), 1);
  EXPECT_EQ(b->view.width, 240);
  EXPECT_TRUE(b->color->identity);
  EXPECT_FALSE(w.linear_filter());

  w.close();
  EXPECT_FALSE(w.is_open());
  EXPECT_EQ(g_haptic_window, nullptr);
}

// Opening with no settings must leave the built-in binds in place. Hotkeys are stored as SDL key
// codes with a modifier mask, the assist binds as plain numbers.
TEST(OpenWindow, DefaultBindsAndHotkeys) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "binds", nullptr, false, false, false, false));
  const InputState& in = w.backend()->input;
  for (int i = 0; i < kKeyBitCount; ++i) EXPECT_EQ(in.binds.binds[i], kDefaultBinds[i]);
  const HotkeySpec* h = in.binds.hotkeys;
  EXPECT_EQ(h[kHotkeyFullscreen].key, static_cast<uint32_t>(SDLK_RETURN));
  EXPECT_EQ(h[kHotkeyFullscreen].mod, kModAlt);
  EXPECT_EQ(h[kHotkeyPause].key, static_cast<uint32_t>(SDLK_p));
  EXPECT_EQ(h[kHotkeyPause].mod, kModShift);
  EXPECT_EQ(h[kHotkeyTurbo].key, static_cast<uint32_t>(SDLK_TAB));
  EXPECT_EQ(h[kHotkeyDisplayPerf].key, static_cast<uint32_t>(SDLK_f));
  // These hotkeys have no default; key 0 means unbound.
  for (int i : {3, 4, 5, 6, 8, 9, 10}) EXPECT_EQ(h[i].key, 0u) << i;
  EXPECT_EQ(in.binds.rewind_key, 30);
  EXPECT_EQ(in.binds.fast_pad, 111);
  EXPECT_EQ(in.controller_id, -1);
}

// adjust_scale takes a relative step and clamps the result: 2 + 20 stops at 8, giving 1920x1280,
// and 8 - 20 stops at 1. The window is resized along with it.
TEST(OpenWindow, ScaleStepsStopAtEightAndOne) {
  HostWindow w;
  ASSERT_TRUE(w.open(2, 240, 160, "scale", nullptr, false, false, false, false));
  SDL_Window* window = w.backend()->gfx.window;
  int ww = 0, wh = 0;
  SDL_GetWindowSize(window, &ww, &wh);
  EXPECT_EQ(ww, 480);
  w.adjust_scale(+20);
  EXPECT_EQ(w.window_scale(), 8);
  SDL_GetWindowSize(window, &ww, &wh);
  EXPECT_EQ(ww, 1920);
  EXPECT_EQ(wh, 1280);
  w.adjust_scale(-20);
  EXPECT_EQ(w.window_scale(), 1);
  SDL_GetWindowSize(window, &ww, &wh);
  EXPECT_EQ(ww, 240);
  EXPECT_EQ(wh, 160);
}

TEST(OpenWindow, WindowSizeNeedsTheNativeMinimumAndWindowedMode) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "size", nullptr, false, false, false, false));
  SDL_Window* window = w.backend()->gfx.window;
  // Each refused size is one pixel short in one dimension only, so width and height are shown to
  // be checked separately.
  EXPECT_FALSE(w.set_window_size(239, 200));
  EXPECT_FALSE(w.set_window_size(300, 159));
  EXPECT_TRUE(w.set_window_size(1280, 800));
  int ww = 0, wh = 0;
  SDL_GetWindowSize(window, &ww, &wh);
  EXPECT_EQ(ww, 1280);
  EXPECT_EQ(wh, 800);
  // Window and drawable sizes agree as long as the display has one pixel per window unit.
  int dw = 0, dh = 0;
  ASSERT_TRUE(w.drawable_size(&dw, &dh));
  EXPECT_EQ(dw, 1280);
  EXPECT_EQ(dh, 800);
}

// The second of open()'s four flags turns the sharp scaler on, which the filter check below needs
// as its starting point.
TEST(OpenWindow, SettersClampAndStore) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "set", nullptr, false, true, false, false));
  HostWindow::Backend* b = w.backend();
  EXPECT_TRUE(b->view.sharp);
  w.set_volume(150);
  EXPECT_EQ(w.volume(), 100);
  w.set_volume(-3);
  EXPECT_EQ(w.volume(), 0);
  w.set_volume(55);
  EXPECT_EQ(w.volume(), 55);
  w.set_linear_filter(true);  // linear turns the sharp scaler off
  EXPECT_TRUE(w.linear_filter());
  EXPECT_FALSE(b->view.sharp);
  // Starts as the opposite of the expected mode, so a failed query cannot pass for a linear
  // texture.
  SDL_ScaleMode mode = SDL_ScaleModeNearest;
  SDL_GetTextureScaleMode(b->gfx.frame, &mode);
  EXPECT_EQ(mode, SDL_ScaleModeLinear);
  w.set_view_margins(1, 2, 3, 4);
  EXPECT_EQ(b->geometry.margins[0], 1u);
  EXPECT_EQ(b->geometry.margins[3], 4u);
  w.set_presentation_anchor_top(true);
  EXPECT_TRUE(b->geometry.anchor_top);
  w.set_title("renamed");
  EXPECT_STREQ(SDL_GetWindowTitle(b->gfx.window), "renamed");
  // A null title is ignored and the previous one stays, unlike in open(), where null selects the
  // default.
  w.set_title(nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(b->gfx.window), "renamed");
  w.set_resize_driven_view(true);
  EXPECT_TRUE(b->view.resize_driven);
  int lw = -1, lh = -1;
  SDL_RenderGetLogicalSize(b->gfx.renderer, &lw, &lh);
  EXPECT_EQ(lw, 0);  // the window lays a resize-driven view out itself
  // Leaving the mode must restore the logical size, or the fixed view would no longer be scaled to
  // the window.
  w.set_resize_driven_view(false);
  SDL_RenderGetLogicalSize(b->gfx.renderer, &lw, &lh);
  EXPECT_EQ(lw, 240);
  EXPECT_EQ(lh, 160);
}

TEST(OpenWindow, FullscreenClampsAndRefusesWindowSizes) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "fs", nullptr, false, false, false, false));
  w.set_fullscreen(5);  // acts as 2
  if (w.fullscreen() == 0) GTEST_SKIP() << "this video driver refuses fullscreen (the display test covers it)";
  EXPECT_EQ(w.fullscreen(), 2);
  // In fullscreen the window has no size of its own to set: set_window_size refuses, and
  // adjust_scale leaves the stored scale alone.
  EXPECT_FALSE(w.set_window_size(1280, 800));
  w.adjust_scale(1);
  EXPECT_EQ(w.window_scale(), 1);
  // Negative modes clamp to 0, windowed, and sizes are accepted again.
  w.set_fullscreen(-1);
  EXPECT_EQ(w.fullscreen(), 0);
  EXPECT_TRUE(w.set_window_size(1280, 800));
}

TEST(OpenWindow, WaitForForegroundEndsOnForegroundOrQuit) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "bg", nullptr, false, false, false, false));
  // Puts the window in the background by hand, with a finger still marked as down in slot 3.
  // Coming back must release that finger, since its lift may never have been reported.
  w.backend()->geometry.in_background = true;
  w.backend()->touch.slots[3].in_use = true;
  SDL_Event e{};
  e.type = SDL_APP_DIDENTERFOREGROUND;
  // The event has to be queued before the call, which waits until one arrives that ends it.
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  EXPECT_TRUE(w.wait_for_foreground());
  EXPECT_FALSE(w.backend()->geometry.in_background);
  EXPECT_FALSE(w.backend()->touch.slots[3].in_use);
  e.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  // The quit answer is false, so the caller can tell leaving the program from resuming it.
  EXPECT_FALSE(w.wait_for_foreground());
}

// No close() is called: the destructor has to release everything, or the next round could not open
// and g_haptic_window would be left pointing at a dead object.
TEST(OpenWindow, TwoWindowsOneAfterTheOther) {
  for (int i = 0; i < 3; ++i) {
    HostWindow w;
    ASSERT_TRUE(w.open(2, 240, 160, "again", nullptr, false, false, false, false));
    EXPECT_EQ(w.window_scale(), 2);
  }
  EXPECT_EQ(g_haptic_window, nullptr);
}

}  // namespace
}  // namespace korvane
