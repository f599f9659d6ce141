// Textures and the script's shots in a real OpenGL window on a private X
// server (Mesa's software renderer).
#include <GL/gl.h>
#include <SDL.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/images/launcher_images.h"
#include "launcher/launcher_c_api.h"
#include "launcher/model/launcher_model.h"
#include "launcher/run/launcher_platform.h"
#include "launcher/script/launcher_debug.h"
#include "launcher/launcher_test_files.h"

namespace fs = std::filesystem;

namespace {

// Runs the texture loader and the debug script against a live OpenGL context, so that uploads,
// deletions and screenshots are checked by asking GL or reading pixels back. The fixture opens a
// small SDL window, makes its context current and records the drawable size in platform_, which
// the script step uses. One test follows textures from file to GL name and back to nothing; the
// other clears the window to a known colour, has the script shoot it and compares the PNG.
class GlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here skips the test body but not TearDown, which is why TearDown checks both
    // pointers for null. The context goes before its window.
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    platform_.window = SDL_CreateWindow("launcher display", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 160, 120,
                                        SDL_WINDOW_OPENGL);
    ASSERT_NE(platform_.window, nullptr) << SDL_GetError();
    platform_.gl_context = SDL_GL_CreateContext(platform_.window);
    ASSERT_NE(platform_.gl_context, nullptr) << SDL_GetError();
    SDL_GL_MakeCurrent(platform_.window, platform_.gl_context);
    // Drawable pixels can differ from the 160 by 120 asked for on a scaled display, so later size
    // checks use these values.
    SDL_GL_GetDrawableSize(platform_.window, &platform_.drawable_w, &platform_.drawable_h);
    dir_ = launcher_test::fresh_folder("display");
  }
  void TearDown() override {
    if (platform_.gl_context != nullptr) SDL_GL_DeleteContext(platform_.gl_context);
    if (platform_.window != nullptr) SDL_DestroyWindow(platform_.window);
    SDL_Quit();
    fs::remove_all(dir_);
  }
  LauncherPlatform platform_{};
  fs::path dir_;
};

TEST_F(GlWindow, TexturesUploadAndFreeOnce) {
  // A 5 by 3 picture with four bytes a pixel, 60 bytes in all. The unequal sides would reveal
  // swapped width and height.
  std::vector<unsigned char> rgba(5 * 3 * 4, 200);
  size_t size = 0;
  unsigned char* png = launcher_png_encode_bottom_up(rgba.data(), 5, 3, &size);
  ASSERT_NE(png, nullptr);
  launcher_test::put(dir_ / "pic.png", std::string(reinterpret_cast<char*>(png), size));
  free(png);

  LauncherTexture t{};
  launcher_texture_load(&t, (dir_ / "pic.png").c_str());
  ASSERT_NE(t.id, 0u);
  EXPECT_EQ(t.width, 5);
  EXPECT_EQ(t.height, 3);
  EXPECT_TRUE(glIsTexture(t.id));
  GLint w = 0;
  glBindTexture(GL_TEXTURE_2D, t.id);
  // Asks GL for the size of level 0, which shows that pixels were uploaded and not just that the
  // struct was filled in.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(w, 5);

  LauncherTexture keyed{};
  // The same file must get a GL name of its own, even with a negative tolerance.
  launcher_texture_load_colorkey(&keyed, (dir_ / "pic.png").c_str(), -3);
  EXPECT_NE(keyed.id, 0u);
  EXPECT_NE(keyed.id, t.id);

  // Kept aside because freeing sets the id to 0, and the old name is needed to ask GL whether it
  // is gone.
  const GLuint name = t.id;
  launcher_texture_free(&t);
  EXPECT_EQ(t.id, 0u);
  EXPECT_EQ(t.width, 5) << "sizes stay";
  EXPECT_FALSE(glIsTexture(name));
  // A second free must not delete a name GL has handed out again since.
  LauncherTexture again{};
  launcher_texture_load(&again, (dir_ / "pic.png").c_str());
  ASSERT_NE(again.id, 0u);
  const GLuint reused = again.id;
  t.id = 0;
  // The id 0 marks the texture as already freed, so this call must leave the new texture alone,
  // even if it was given the old name.
  launcher_texture_free(&t);
  EXPECT_TRUE(glIsTexture(reused));
  launcher_texture_free(&again);
  launcher_texture_free(&keyed);

  // Nonzero start values show that a failed load clears id and sizes and leaves nothing stale.
  LauncherTexture missing{7, 7, 7};
  launcher_texture_load(&missing, (dir_ / "none.png").c_str());
  EXPECT_EQ(missing.id, 0u);
  EXPECT_EQ(missing.width, 0);
  EXPECT_EQ(missing.height, 0);
  // GL keeps an error until it is asked for, so this covers the calls made so far in the test.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlWindow, ScriptShowsSettingsShootsAndQuits) {
  OstrikLauncherCHostInfo host{};
  host.machine_name = "GAME BOY ADVANCE";
  host.max_players = 1;
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  // As bytes these are 0.2 * 255 = 51, 0.4 * 255 = 102 and 0.6 * 255 = 153, the values expected in
  // the shot below.
  glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();

  const fs::path old = fs::current_path();
  // The script names its shot with a relative path, so the working folder decides where it lands.
  // It is restored before the checks.
  fs::current_path(dir_);
  testing::internal::CaptureStderr();
  launcher_debug_init_text(" view:settings;shot:a.png;quit");
  // Counts steps that return 0. The view and shot commands make two, and quit ends the loop; the
  // limit of 10 stops a script that does not finish.
  int steps = 0;
  while (launcher_debug_step(&platform_, model.get()) == 0 && steps < 10) ++steps;
  const std::string err = testing::internal::GetCapturedStderr();
  fs::current_path(old);

  EXPECT_EQ(model->view, 1);
  EXPECT_EQ(model->action, 2);
  EXPECT_EQ(steps, 2);
  const std::string shot_line = "[dbg] shot -> a.png (" + std::to_string(platform_.drawable_w) + "x" +
                                std::to_string(platform_.drawable_h) + ")\n";
  EXPECT_NE(err.find(shot_line), std::string::npos) << err;
  int w = 0, h = 0;
  unsigned char* px = launcher_image_load_rgba((dir_ / "a.png").c_str(), &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, platform_.drawable_w);
  EXPECT_EQ(h, platform_.drawable_h);
  // Samples every 97th pixel to keep the loop short. The margin of 1 allows for rounding in the
  // colour conversion.
  for (int i = 0; i < w * h; i += 97) {
    ASSERT_NEAR(px[i * 4 + 0], 51, 1) << i;
    ASSERT_NEAR(px[i * 4 + 1], 102, 1) << i;
    ASSERT_NEAR(px[i * 4 + 2], 153, 1) << i;
  }
  launcher_image_free(px);

  testing::internal::CaptureStderr();
  // One shot fails because its folder does not exist, the other because its width is 0. Both
  // return 0 and report their path on stderr.
  EXPECT_EQ(launcher_capture_png((dir_ / "no" / "b.png").c_str(), 4, 4), 0);
  EXPECT_EQ(launcher_capture_png("c.png", 0, 4), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[dbg] shot FAILED -> " + (dir_ / "no" / "b.png").string() + "\n[dbg] shot FAILED -> c.png\n");
  launcher_debug_init_text(nullptr);
}

}  // namespace
