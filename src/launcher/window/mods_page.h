// The Mods page: the features tab, the installed packages, the option,
// resource, diagnostic and author widgets over the host's mod provider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_theme.h"

struct LauncherModel;

// Pure parts, checked without a display.
bool mod_text_matches(const char* query, const OstrikLauncherCModPackage& package);
bool mod_feature_matches(const char* query, const OstrikLauncherCModFeature& feature);
bool mod_feature_less(const OstrikLauncherCModFeature& a, const OstrikLauncherCModFeature& b);
// The earliest link name in `text` from `from` on (a tie goes to the earlier
// link; links without a name or address are skipped). False when none.
bool mod_find_author_link(const char* text, size_t from, const OstrikLauncherCModAuthorLink* links, int count,
                          size_t* at, int* which);
// An integer option's value text read as its edit value: not a whole decimal
// number gives the minimum; clamped to the range.
int64_t mod_integer_value(const OstrikLauncherCModOption& option, const char* text);
// A value put on the option's grid: clamped, then down to minimum + k * step
// (a step of 0 or less counts as 1). False when the range is empty
// (minimum above maximum): nothing can be written.
bool mod_integer_snap(const OstrikLauncherCModOption& option, int64_t value, int64_t* out);
// Provider records with their text fields cut within their sizes.
void mod_terminate(OstrikLauncherCModFeature* feature);
void mod_terminate(OstrikLauncherCModPackage* package);
void mod_terminate(OstrikLauncherCModOption* option);
void mod_terminate(OstrikLauncherCModChoice* choice);
void mod_terminate(OstrikLauncherCModVersion* version);
void mod_terminate(OstrikLauncherCModResource* resource);
void mod_terminate(OstrikLauncherCModDiagnostic* diagnostic);

// `mod_status` = the provider's last error, or the default text.
void mod_note_error(LauncherModel* model);
// "Disable all": every enabled, shown feature off, or none of them.
void mod_disable_all(LauncherModel* model);
// A feature's "##enabled" box; a feature switched on asks for its missing
// required files.
void mod_set_feature_enabled(LauncherModel* model, const char* pkg, const char* feat, bool enabled);
void prompt_missing_mod_resources(LauncherModel* model, const char* pkg, const char* feat, int first_index);
void pick_mod_feature_resource(LauncherModel* model, const char* pkg, const char* feat,
                               const OstrikLauncherCModResource& resource,
                               std::function<void(const char* path, bool ok)> continuation);
// The install button's picker and its result.
void mod_install_package(LauncherModel* model);

// Drawing.
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
void draw_linkified_mod_author(const char* authors, const OstrikLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& theme);
bool draw_mod_text_option(const OstrikLauncherCModOption& option, char value_out[128]);
bool draw_mod_integer_option(const OstrikLauncherCModOption& option, char value_out[128]);
// An option's control by its kind (switch, choice, text, integer) with its
// description as tooltip; `choice_at` reads a choice, false when it cannot.
// True when `value_out` holds a new value.
bool draw_mod_option_control(const OstrikLauncherCModOption& option,
                             const std::function<bool(int index, OstrikLauncherCModChoice* out)>& choice_at,
                             char value_out[128]);
void draw_mod_feature_diagnostics(const OstrikLauncherCModProvider* provider, const LauncherTheme& theme,
                                  const OstrikLauncherCModFeature& feature);
// Releases the integer options' edit state (at exit).
void mod_widgets_reset();
