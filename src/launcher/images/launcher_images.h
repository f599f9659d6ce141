/* Launcher artwork: image files decoded to RGBA and OpenGL textures made of
 * them, optionally with the picture's background keyed out. */
#ifndef OSTRIK_LAUNCHER_IMAGES_H
#define OSTRIK_LAUNCHER_IMAGES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LauncherTexture {
  uint32_t id; /* GL texture name; 0 none */
  int32_t width;
  int32_t height;
} LauncherTexture;

/* RGBA pixels, top row first, or null (null or empty path, undecodable file,
   no pixels). Free with launcher_image_free. */
unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(unsigned char* pixels);

/* Alpha 0 on every pixel whose R, G and B each lie within `tolerance` of the
   top-left pixel's (a negative tolerance counts as 0). */
void launcher_image_colorkey(unsigned char* rgba, int width, int height, int tolerance);

/* Textures for the current GL context; a file that does not load gives an
   all-zero texture. */
LauncherTexture* launcher_texture_load(LauncherTexture* texture, const char* path);
LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* texture, const char* path, int tolerance);
void launcher_texture_free(LauncherTexture* texture);

#ifdef __cplusplus
}
#endif

#endif
