// The HD scene renderer's way onto the screen: when the surface function
// returns a usable image, the window shows it in place of the console frame;
// an unchanged revision lets it skip the upload. Both null until the renderer
// installs them.
#pragma once

#include <cstdint>

namespace korvane {

using PresentationSurfaceFn = const uint8_t* (*)(uint32_t* width, uint32_t* height);
using PresentationRevisionFn = uint64_t (*)();

extern PresentationSurfaceFn g_host_presentation_surface;
extern PresentationRevisionFn g_host_presentation_revision;

// Largest HD surface side the window takes.
inline constexpr uint32_t kMaxPresentationSide = 4096;

}  // namespace korvane
