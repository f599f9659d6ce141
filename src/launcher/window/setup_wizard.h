// The first-run setup wizard's pieces beside the modal itself.
#pragma once

#include <cstddef>
#include <functional>

#include "launcher/launcher_theme.h"

struct LauncherModel;

enum class SetupConsole { kPlayStation, kGameBoyDudediz, kSuperNintendo, kOther };

// The console's texts by its machine name (ASCII case ignored), in this
// order: PlayStation, PSX or PS1; Game Boy Advance or GBA; Super Nintendo or
// SNES; anything else.
SetupConsole setup_console_kind(const char* machine_name);
// Case-insensitive ASCII equality; false when either is null.
bool lps_streq_ci(const char* a, const char* b);
// `text` as it stands when `fits` accepts it, else its longest prefix that
// ends at a UTF-8 sequence start and fits with "…" after it. Returns the
// bytes of `text` kept.
size_t setup_two_line_prefix(const char* text, const std::function<bool(const char* shown)>& fits, char* out,
                             size_t size);
// A link that opens a web address in the system browser.
void setup_url_link(const char* label, const char* url);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_setup_disc_frame(LauncherModel* model, const LauncherTheme& theme, const char* const* unused_patterns,
                           int unused_count, const char* unused_title, const char* unused_description);

// The toolchain pack's and the disc-dumping tool's public pages.
extern const char* const kToolchainRepository;
extern const char* const kToolchainReleases;
extern const char* const kRedumperPage;
