// Launcher images as OpenGL textures (the 1.1 entry points of the system's
// libGL; the launcher's context is current on the main thread).
#include <GL/gl.h>

#include "launcher/images/launcher_images.h"

namespace {

// A negative tolerance means no colour key. The texture is zeroed first and filled in only at the
// end, so a failed load leaves id 0.
LauncherTexture* load(LauncherTexture* texture, const char* path, int tolerance) {
  if (texture == nullptr) return nullptr;
  *texture = LauncherTexture{0, 0, 0};
  int w = 0;
  int h = 0;
  unsigned char* pixels = launcher_image_load_rgba(path, &w, &h);
  if (pixels == nullptr) return texture;
  if (tolerance >= 0) launcher_image_colorkey(pixels, w, h, tolerance);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The default minifying filter expects mipmaps; with only level 0 uploaded, the texture would be
  // incomplete without this.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 0x812F /* GL_CLAMP_TO_EDGE */);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 0x812F);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  // glTexImage2D has copied the pixels by the time it returns, so they can go at once.
  launcher_image_free(pixels);
  *texture = LauncherTexture{name, w, h};
  return texture;
}

}  // namespace

extern "C" LauncherTexture* launcher_texture_load(LauncherTexture* texture, const char* path) {
  return load(texture, path, -1);
}

extern "C" LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* texture, const char* path,
                                                           int tolerance) {
  // Raised to 0 because load takes a negative value as "no key"; -3 thus keys exact matches only.
  return load(texture, path, tolerance < 0 ? 0 : tolerance);
}

extern "C" void launcher_texture_free(LauncherTexture* texture) {
  if (texture == nullptr || texture->id == 0) return;
  const GLuint name = texture->id;
  glDeleteTextures(1, &name);
  // Clearing the id makes a second call harmless. The struct itself stays with the caller.
  texture->id = 0;
}
