/* One connected game controller as the launcher lists it each frame. */
#ifndef OSTRIK_LAUNCHER_PAD_INFO_H
#define OSTRIK_LAUNCHER_PAD_INFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LauncherPadInfo {
  uint32_t instance_id; /* SDL joystick instance id */
  char name[64];        /* "Gamepad" when SDL gives none */
  char guid[40];        /* SDL's GUID text; empty when unknown */
  int32_t has_gyro;     /* 1 when a gyroscope reading was taken this poll */
  float gyro;           /* the third component of that reading */
} LauncherPadInfo;

#ifdef __cplusplus
}
#endif

#endif
