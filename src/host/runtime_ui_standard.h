/* The standard menu's constant texts, for hosts and tests. */
#ifndef KORVANE_HOST_RUNTIME_UI_STANDARD_H
#define KORVANE_HOST_RUNTIME_UI_STANDARD_H

#include "host/runtime_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char* const kFullscreenChoices[3];
extern const char* const kTextureFilterChoices[2];
extern const char* const kFmvFilterChoices[4];
extern const char kReturnToLauncherConfirmText[];
extern const char kQuitConfirmText[];

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KORVANE_HOST_RUNTIME_UI_STANDARD_H */
