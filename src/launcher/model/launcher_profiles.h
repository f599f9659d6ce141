/* The constant per-console profiles: buttons, pictures, player limits, save
   kinds, page panels, picker patterns and feature switches of every console
   the launcher serves. The model points at one; nothing changes a profile. */
#ifndef OSTRIK_LAUNCHER_PROFILES_H
#define OSTRIK_LAUNCHER_PROFILES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LauncherPadButton {
  const char* name;
  int32_t index; /* equals the entry's position */
} LauncherPadButton;

typedef struct LauncherPadMode {
  int32_t value; /* the number stored in the settings' pad modes */
  const char* label;
  int32_t button_count; /* buttons active in this mode */
} LauncherPadMode;

struct LauncherMemcardInfo;
struct LauncherDiscCheck;

typedef struct LauncherSystemProfile {
  const char* id;
  const LauncherPadButton* buttons;
  int32_t button_count;
  const char* pad_image;
  const char* pad_analog_image;
  const char* pad_digital_image;
  int32_t player_limit;
  int32_t key_slots;
  const LauncherPadMode* pad_mode_list;
  int32_t pad_mode_count;
  uint32_t pad_binding;
  const int32_t* bind_grid;
  int32_t bind_grid_columns;
  int32_t bind_grid_rows;
  uint32_t pak_rule;
  int32_t save_kind; /* 2 memory cards, 1 battery save, 0 none */
  int32_t memcard_slots;
  int (*inspect_memcard)(const char* path, struct LauncherMemcardInfo* out);
  uint32_t ws_cells_offered;
  uint32_t disc_based;
  int (*check_disc)(const char* path, struct LauncherDiscCheck* out);
  uint32_t hotkey_mask;
  const char* const* panels_dashboard; /* null-terminated */
  const char* const* panels_settings;
  const char* const* panels_controller;
  const char* const* screen_kinds;
  int32_t screen_kind_count;
  const char* const* rom_patterns;
  int32_t rom_pattern_count;
  const char* rom_pattern_description;
  const char* const* renderer_names; /* two names, or null */
  uint32_t fixed_sample_rate;
  const char* brand_image;
  const char* wordmark_image;
} LauncherSystemProfile;

extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfile_smsgg;
extern const LauncherSystemProfile kSystemProfile_vb;

extern const LauncherPadMode kGenesisPadModes[2];
extern const int32_t kSnesGamepadBindOrder[12];
extern const int32_t kN64GamepadBindOrder[18];
/* Screen kinds of consoles without their own, and the NES renderer names. */
extern const char* const kScreenKindNames[4];
extern const char* const kNesRendererLabels[2];

/* The profile a machine name selects (whole name, ASCII letters compared
   without case), or null when the name is none of the known ones. */
const LauncherSystemProfile* launcher_profile_for_machine(const char* machine_name);

#ifdef __cplusplus
}
#endif

#endif
