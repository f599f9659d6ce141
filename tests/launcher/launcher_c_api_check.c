/* The launcher's C header as a C program sees it. */
#include <stddef.h>

#include "launcher/launcher_c_api.h"

/* Pins the byte layout of the launcher's records as a C compiler sees it. The assertions stop the
   build when a size or offset moves, and the small functions hand further sizes and offsets to the
   C++ test, which compares them with its own. */
_Static_assert(sizeof(OstrikLauncherCNetplayMatch) == 248, "match record");
_Static_assert(offsetof(OstrikLauncherCNetplayMatch, settled) == 0, "settled first");
_Static_assert(offsetof(OstrikLauncherCNetplayMatch, seat_slot) == 4, "seat slot second");
_Static_assert(offsetof(OstrikLauncherCNetplayMatch, session_number) == 8, "session number");
/* C has no way to name a member without an object. The null pointer is never followed, because
   sizeof does not evaluate its operand. */
_Static_assert(sizeof(((OstrikLauncherCBiosVerify*)0)->message) == 160, "verdict text");
_Static_assert(offsetof(OstrikLauncherCBiosVerify, message) == 8, "verdict text after the two flags");
_Static_assert(sizeof(((OstrikLauncherCSettings*)0)->netplay_match) == 248, "match in the settings");
_Static_assert(sizeof(((OstrikLauncherCSettings*)0)->key_binds) == 8 * 24 * 4, "key binds");
_Static_assert(sizeof(((OstrikLauncherCSettings*)0)->pad_binds) == 8 * 24 * 4, "pad binds");
_Static_assert(sizeof(((OstrikLauncherCSettings*)0)->bios_path) == 512, "paths");
_Static_assert(sizeof(((OstrikLauncherCSettings*)0)->guid) == 8 * 40, "guids");

/* Called from the C++ test, so the C view of the records is the one checked. */
size_t launcher_c_settings_size(void) { return sizeof(OstrikLauncherCSettings); }
size_t launcher_c_host_info_size(void) { return sizeof(OstrikLauncherCHostInfo); }
size_t launcher_c_host_info_config_offset(void) { return offsetof(OstrikLauncherCHostInfo, config_path); }
/* An offset shows a shift between fields that padding could hide in the total size. */
size_t launcher_c_settings_quality_offset(void) { return offsetof(OstrikLauncherCSettings, quality_last_preset); }
