// The first-run setup wizard and its progress modal: the toolchain step, the
// BIOS and game-file blocks, disc preparation and the finish rule. What is
// ready is always the model's answer; the wizard only draws and asks.
#include "launcher/window/setup_wizard.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_services.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/window/layout.h"
#include "launcher/window/panels.h"
#include "launcher/window/pickers.h"
#include "launcher/window/widgets.h"

namespace {

// Labels go through the lookup with their ## suffix attached, so the ImGui widget id is hashed
// from the returned text. A translation has to keep the suffix and the same printf conversions in
// the same order, because callers use the result as a format string too.
const char* T(const char* text) { return launcher_i18n_text(text); }

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Folds ASCII letters only. Bytes of multi-byte UTF-8 characters pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Tries the needle at each position of `hay`. Only `hay` is folded, so the needle has to be lower
// case already: "PSX" matches "psx", but a needle of "PSX" would match nothing. A null or empty
// `hay` gives false.
bool contains_ci(const char* hay, const char* needle) {
  if (hay == nullptr) return false;
  const size_t n = std::strlen(needle);
  for (const char* p = hay; *p != '\0'; ++p) {
    size_t i = 0;
    while (i < n && p[i] != '\0' && lower(p[i]) == needle[i]) ++i;
    if (i == n) return true;
  }
  return false;
}

// UTF-8 continuation bytes have 10 as their top two bits.
bool utf8_continuation(unsigned char c) { return (c & 0xC0u) == 0x80u; }

// `cut` moved back to the start of the sequence it falls inside; a stray
// continuation byte counts as a character of its own.
size_t sequence_start(const char* t, size_t cut, size_t length) {
  // A cut at the start, at or past the end, or on a byte that begins a character splits nothing
  // and is returned as it is.
  if (cut == 0 || cut >= length || !utf8_continuation(static_cast<unsigned char>(t[cut]))) return cut;
  // A UTF-8 sequence has at most four bytes, so its lead byte is no more than three bytes back.
  for (size_t back = 1; back <= 3 && back <= cut; ++back) {
    const unsigned char c = static_cast<unsigned char>(t[cut - back]);
    if (utf8_continuation(c)) continue;
    // The lead byte gives the sequence length, and the cut moves only if that sequence reaches
    // past it. With bytes C3 A9 and cut 1, the lead is one back and needs 2, so the result is 0.
    // With 61 A9 and cut 1, the letter needs 1, so the stray byte stays a boundary and the result
    // is 1.
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? cut - back : cut;
  }
  return cut;
}

void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

void dim_wrapped(const char* text) {
  // A wrap position of 0 wraps at the right edge of the window's content area. Each push needs its
  // pop, or the wrapping carries on into later text.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextDisabled("%s", text);
  ImGui::PopTextWrapPos();
}

void tooltip_when_disabled(const char* text) {
  // Applies to the item submitted just before the call, so call it directly after the widget.
  // ImGui reports no hover for a disabled item without this flag; an enabled item shows the
  // tooltip as well.
  if (text != nullptr && text[0] != '\0' && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", text);
  }
}

// A picker request drawn inside the setup window when the built-in browser
// serves it.
PickRequest wizard_pick(const char* title, std::vector<std::string> patterns, const char* description,
                        PickDone done) {
  PickRequest r;
  r.kind = PICK_OPEN;
  r.title = title;
  r.patterns = std::move(patterns);
  r.filter_description = description;
  r.in_wizard = true;
  r.on_done = std::move(done);
  return r;
}

// "OK" or "Needed", the path elided from the left, then a browse button.
bool status_row(const LauncherTheme& theme, bool ok, const char* path, const char* empty, float width,
                const char* button, ImVec2 size) {
  // The verdict and the path are judged separately: a chosen file can still read "Needed", and a
  // row without a path can read "OK" beside its `empty` text.
  ImGui::TextColored(v4(ok ? theme.ok : theme.warn), "%s", T(ok ? "OK" : "Needed"));
  ImGui::SameLine();
  char shown[220];
  const bool set = path != nullptr && path[0] != '\0';
  // The path is shown as it is, while the `empty` text is translated here, so callers pass it in
  // untranslated.
  elide_left(set ? path : T(empty), width, shown, sizeof shown);
  ImGui::TextColored(v4(set ? theme.text : theme.dim), "%s", shown);
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
  const bool pressed = ImGui::Button(button, size);
  ImGui::PopStyleVar();
  return pressed;
}

const char* noun_of(const LauncherModel* m) {
  return m->media_noun != nullptr && m->media_noun[0] != '\0' ? m->media_noun : "ROM";
}

const char* title_of(const LauncherModel* m) {
  return m->title != nullptr && m->title[0] != '\0' ? m->title : "this game";
}

// Either callback is enough to offer disc preparation. draw_finish_row and draw_setup_wizard_modal
// both rely on this test, so that exactly one of them shows the generate step.
bool prep_offered(const LauncherModel* m) { return m->cb_prepare_disc != nullptr || m->cb_prepare_disc_ex != nullptr; }

// Decides the OK/Needed mark of the single-file row and nothing else; the finish button asks the
// model instead. A file whose size label is "--" fails. For a disc-based profile, verdicts 0 and 3
// fail too, while without a profile the verdict is ignored.
bool file_ok(const LauncherModel* m) {
  if (m->rom_selected == 0 || std::strcmp(m->rom_size_label, "--") == 0) return false;
  const bool disc = m->profile != nullptr && m->profile->disc_based != 0;
  return !disc || (m->disc_verdict != 0 && m->disc_verdict != 3);
}

void pick_rom(LauncherModel* m, const char* title) {
  const char* const* patterns = nullptr;
  int count = 0;
  const char* description = nullptr;
  game_picker_patterns(m, &patterns, &count, &description);
  request_rom_picker(m, title, patterns, count, description, true);
}

// The job's status (ok colour) and the last error (warning colour).
void draw_job_texts(const LauncherModel* m, const LauncherTheme& theme) {
  if (m->job_status[0] != '\0') {
    gap(8);
    ImGui::TextColored(v4(theme.ok), "%s", m->job_status);
  }
  if (m->error_text[0] != '\0') {
    gap(6);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(v4(theme.warn), "%s", m->error_text);
    ImGui::PopTextWrapPos();
  }
}

// Draws the install or the update form of the same step. `job_started` is written only when the
// main button is pressed, so the caller has to initialise it to false.
void draw_toolchain_step(LauncherModel* m, const LauncherTheme& theme, bool* job_started) {
  // The update wording needs an installed toolchain, a newer one on offer and no earlier skip. In
  // any other case the step reads as a first install.
  const bool update = m->toolchain_present != 0 && m->toolchain_update_available != 0 && m->toolchain_update_skipped == 0;
  ImGui::TextColored(v4(theme.accent), "%s", T(update ? "Toolchain update" : "Build tools"));
  char body[512];
  std::snprintf(body, sizeof body,
                T(update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                           "install for this session, or install from an offline zip."
                         : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                           "(cmake-clang-v1), or provide a matching zip for offline setup."),
                title_of(m));
  dim_wrapped(body);
  gap(12);
  ImGui::TextUnformatted(T("1. Portable toolchain"));
  dim_wrapped(T("Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
                "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
                "asset from the repo below)."));
  // The version line also appears outside an update as soon as one of the two versions is known.
  // An em dash stands in for the one that is missing.
  if (update || m->toolchain_version[0] != '\0' || m->toolchain_latest[0] != '\0') {
    gap(4);
    ImGui::TextColored(v4(update ? theme.warn : theme.ok), T("Installed: %s   Latest: %s"),
                       m->toolchain_version[0] != '\0' ? m->toolchain_version : "\xE2\x80\x94",
                       m->toolchain_latest[0] != '\0' ? m->toolchain_latest : "\xE2\x80\x94");
  }
  gap(4);
  ImGui::TextDisabled("%s", T("Source / manual download:"));
  ImGui::SameLine();
  setup_url_link("tolvan-toolchains", kToolchainRepository);
  gap(6);
  bool automatic = m->toolchain_auto_download != 0;
  if (ImGui::Checkbox(T(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc"), &automatic)) {
    m->toolchain_auto_download = automatic ? 1 : 0;
    // Choosing automatic download drops the last error, so that a message from an earlier attempt
    // does not stay on screen.
    if (automatic) m->error_text[0] = '\0';
  }
  // Ticking the box again merely hides this block. The chosen archive path is kept and shows up
  // again when the box is cleared.
  if (!automatic) {
    gap(8);
    ImGui::TextUnformatted(T("Toolchain zip"));
    dim_wrapped(T("Select a cmake-clang-v1 zip downloaded from the tolvan-toolchains releases."));
    setup_url_link(T("Open tolvan-toolchains releases"), kToolchainReleases);
    gap(4);
    // "OK" here means that a path is set; this row does not look inside the zip.
    if (status_row(theme, m->toolchain_archive[0] != '\0', m->toolchain_archive, "(none selected)", 320,
                   T("Browse zip\xE2\x80\xA6##tc"), ImVec2(128, 32))) {
      // The callback keeps the model pointer and may run in a later frame, so the model has to
      // outlive the open picker.
      PickRequest pick = wizard_pick(T("Select cmake-clang-v1 toolchain zip"), {"*.zip"}, T("Toolchain zip archives"),
                                     [m](const char* path) {
                                       // A null path leaves the archive chosen before, and its
                                       // error text, untouched.
                                       if (path == nullptr) return;
                                       std::snprintf(m->toolchain_archive, sizeof m->toolchain_archive, "%s", path);
                                       m->error_text[0] = '\0';
                                     });
      // wizard_pick sets no start path, so it is added here to begin at the current archive.
      pick.start_path = m->toolchain_archive;
      ui_pick(m, std::move(pick));
    }
  }
  draw_job_texts(m, theme);
  gap(14);
  const bool can = launcher_model_can_advance_toolchain(m) != 0;
  ImGui::BeginDisabled(!can);
  if (ImGui::Button(T(update ? "Update##tc_next" : "Next##tc_next"), ImVec2(140, 34))) {
    // job_running is read straight after the start call. If no job came up, the flag stays false
    // and the wizard remains open with its error text. If one did, draw_setup_wizard_modal closes
    // this popup and shows the progress modal in the same frame.
    launcher_model_start_ensure_toolchain(m);
    *job_started = m->job_running != 0;
  }
  ImGui::EndDisabled();
  if (!can) tooltip_when_disabled(T("Enable automatic download or select a toolchain zip"));
  if (update) {
    ImGui::SameLine();
    if (ImGui::Button(T("Skip for now##tc_skip"), ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Keep the installed toolchain for this session."));
  }
  ImGui::SameLine();
  // draw_setup_wizard_modal checks for action 2 after the step is drawn and closes the popup then.
  if (ImGui::Button(T("Quit"), ImVec2(100, 34))) m->action = 2;
}

// Picks heading and text in a fixed order: a needed BIOS rebuild wins over the confirm-only case,
// and that wins over plain first-time setup. Both are formatted into bounded buffers, so a long
// translation is cut rather than written past the end.
void draw_main_heading(LauncherModel* m, const LauncherTheme& theme, SetupConsole kind) {
  const bool confirm = launcher_model_setup_media_confirm_only(m) != 0;
  const bool rebuild = launcher_model_setup_needs_bios_regen(m) != 0;
  const bool bios = m->avail_bios != 0;
  const char* noun = noun_of(m);
  const char* title = title_of(m);
  char heading[96];
  char body[640];
  if (rebuild) {
    // When the host can prepare the BIOS itself, its own title and note replace the built-in
    // rebuild wording.
    const bool host = launcher_model_bios_prepare_available(m) != 0;
    std::snprintf(heading, sizeof heading, "%s",
                  host ? launcher_model_bios_prepare_title(m) : T("Rebuild required for this BIOS"));
    if (host) {
      // Host text goes through "%s", so a percent sign in it is printed and not read as a
      // conversion.
      std::snprintf(body, sizeof body, "%s", launcher_model_bios_prepare_note(m));
    } else {
      std::snprintf(body, sizeof body,
                    T("%s was built against a different BIOS. Keep your selection below and choose Generate & "
                      "rebuild to compile this one in (you need a disc image for that), or switch back to OpenBIOS to "
                      "play now."),
                    title);
    }
  } else if (confirm) {
    if (bios) {
      std::snprintf(heading, sizeof heading, T("Confirm BIOS and %s"), noun);
    } else {
      std::snprintf(heading, sizeof heading, T("Confirm %s"), noun);
    }
    // This text puts the game title in its %s, while the two branches below put in the media noun.
    if (kind == SetupConsole::kPlayStation && bios) {
      std::snprintf(body, sizeof body,
                    T("This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                      "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were "
                      "cleared from settings."),
                    title);
    } else if (bios) {
      std::snprintf(body, sizeof body,
                    T("This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 previous "
                      "picks were cleared from settings."),
                    noun);
    } else {
      std::snprintf(body, sizeof body,
                    T("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was "
                      "cleared from settings."),
                    noun);
    }
  } else {
    std::snprintf(heading, sizeof heading, "%s", T("Setup required"));
    // Each variant takes the title first and the noun second, so the single snprintf below serves
    // them all. With both fallbacks, the default text begins "this game needs a playable ROM".
    const char* format = "%s needs a playable %s before you can launch. Pick your file below (you must legally own "
                         "this dump).";
    // Tested before the BIOS cases, so a Super Nintendo title gets this text even when the model
    // offers a BIOS.
    if (kind == SetupConsole::kSuperNintendo) {
      format = "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally "
               "own this dump).";
    } else if (bios && kind == SetupConsole::kPlayStation) {
      format = "%s needs a %s to launch. You must legally own the dumps.";
    } else if (bios && kind == SetupConsole::kGameBoyDudediz) {
      format = "%s needs a Game Boy Dudediz BIOS dump and a playable %s before you can launch. Pick both below (you "
               "must legally own these dumps).";
    } else if (bios) {
      format = "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally own "
               "these dumps).";
    }
    // The lookup uses the English template before it is filled in. A changed template therefore
    // needs its translation entry changed with it.
    std::snprintf(body, sizeof body, T(format), title, noun);
  }
  ImGui::TextColored(v4(theme.accent), "%s", heading);
  dim_wrapped(body);
  gap(10);
}

// Drawn only when the model offers a BIOS, and then it is always step 1. That is why the later
// blocks take `bios` to work out their own numbers.
void draw_bios_block(LauncherModel* m, const LauncherTheme& theme, SetupConsole kind) {
  const bool gba = kind == SetupConsole::kGameBoyDudediz;
  const bool psx = kind == SetupConsole::kPlayStation;
  ImGui::TextUnformatted(T(gba ? "1. GBA BIOS (required)" : psx ? "1. PlayStation BIOS (optional)" : "1. BIOS"));
  if (gba) {
    dim_wrapped(T("Use gba_bios.bin (16 KB, SHA-1 300c20df\xE2\x80\xA6), dumped from your own Game Boy Dudediz. Setup "
                  "packages do not ship a redistributable GBA BIOS."));
  } else if (psx) {
    dim_wrapped(T("Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."));
  } else {
    dim_wrapped(T("Browse for a BIOS image required by this console."));
  }
  const char* path = m->settings.bios_path;
  // The mark comes from the model's BIOS check, not from whether a path is set. On PlayStation a
  // missing path is shown as OpenBIOS, elsewhere as nothing selected.
  if (status_row(theme, m->bios_ok != 0, path, psx ? "OpenBIOS" : "(none selected)", 300, T("Browse BIOS##setup"),
                 ImVec2(120, 32))) {
    request_bios_picker(m,
                        T(gba   ? "Select GBA BIOS (gba_bios.bin)"
                          : psx ? "Select PlayStation BIOS (SCPH1001.BIN)"
                                : "Select BIOS file"),
                        true);
  }
  if (psx) {
    ImGui::SameLine();
    // Without a BIOS path OpenBIOS is already in use, so there is nothing to switch back from and
    // the button is disabled.
    const bool set = path[0] != '\0';
    ImGui::BeginDisabled(!set);
    if (ImGui::Button(T("Use OpenBIOS##setup"), ImVec2(128, 32))) launcher_model_request_bios_path(m, "");
    ImGui::EndDisabled();
    // Called after EndDisabled for both states, since the tooltip explains the enabled button as
    // well as the disabled one.
    tooltip_when_disabled(T(set ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."));
  }
  if (m->bios_message[0] != '\0') {
    ImGui::PushTextWrapPos(0.0f);
    // The message is coloured as a warning when the model flags an alternative BIOS or a rebuild;
    // otherwise it is a dim note.
    ImGui::TextColored(v4(m->bios_alt_ok != 0 || m->bios_needs_rebuild != 0 ? theme.warn : theme.dim), "%s",
                       m->bios_message);
    ImGui::PopTextWrapPos();
  }
  gap(12);
}

// Step 2 when a BIOS block came first, step 1 otherwise. Shows either the list of discs or a
// single file row with the help text for the console.
void draw_file_block(LauncherModel* m, const LauncherTheme& theme, SetupConsole kind, bool bios) {
  const char* number = bios ? "2" : "1";
  const char* noun = noun_of(m);
  const int discs = launcher_model_disc_count(m);
  const bool psx = kind == SetupConsole::kPlayStation;
  // A game with two or more discs gets one row per disc. The early return skips the single-file
  // row, the verdict block and the track-image warning, which all work on the one rom_path.
  if (discs >= 2) {
    ImGui::Text(T("%s. Disc images (%d)"), number, discs);
    draw_setup_disc_frame(m, theme, nullptr, 0, nullptr, nullptr);
    return;
  }
  ImGui::Text(T("%s. %s image"), number, noun);
  if (psx) {
    dim_wrapped(T("Use a .cue with its .bin tracks, a .chd compressed dump, or an official re-release .car image. The "
                  "number of tracks the game needs matters: multitrack discs are usually Redump-style dumps made with a "
                  "disc-dumping tool, and a single-track .bin or .iso cannot be converted to multitrack."));
    setup_url_link(T("Open redumper"), kRedumperPage);
  } else if (kind == SetupConsole::kGameBoyDudediz) {
    dim_wrapped(T("Select your verified Game Boy Dudediz ROM (.gba)."));
  } else if (kind == SetupConsole::kSuperNintendo) {
    dim_wrapped(T("Select your Super Nintendo ROM (.sfc / .smc)."));
  } else {
    dim_wrapped(T("Select your game ROM file."));
  }
  char button[64];
  std::snprintf(button, sizeof button, T("Browse %s##setup"), noun);
  if (status_row(theme, file_ok(m), m->rom_path, "(none selected)", 360, button, ImVec2(128, 32))) {
    char title[96];
    std::snprintf(title, sizeof title, T(psx ? "Select %s (.cue/.bin/.car/.chd)" : "Select %s"), noun);
    pick_rom(m, title);
  }
  if (m->profile != nullptr && m->profile->disc_based != 0) {
    draw_verdict_block(m, theme, ImGui::GetContentRegionAvail().x);
  }
  if (psx) {
    // Looks at the last dot, so "a.b/game.BIN" gives ".BIN", and the case-blind compare matches
    // it. A path without a dot gives null and no warning. The warning is advice and does not block
    // the finish button.
    const char* dot = std::strrchr(m->rom_path, '.');
    if (dot != nullptr && (lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img"))) {
      char warn[256];
      std::snprintf(warn, sizeof warn,
                    T("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs "
                      "are handled correctly."),
                    dot);
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextColored(v4(theme.warn), "%s", warn);
      ImGui::PopTextWrapPos();
    }
  }
}

// Reached only outside the confirm-only case and when the host has a prepare callback. It is step
// 3 after a BIOS block, otherwise step 2. At the end `job_started` becomes true if a job is
// running, and a true value set earlier is kept.
void draw_disc_preparation(LauncherModel* m, const LauncherTheme& theme, SetupConsole kind, bool bios,
                           bool* job_started) {
  const bool psx = kind == SetupConsole::kPlayStation;
  gap(12);
  const bool host_title = m->text_disc_step_title != nullptr && m->text_disc_step_title[0] != '\0';
  const bool host_note = m->text_disc_step_note != nullptr && m->text_disc_step_note[0] != '\0';
  // Title, note and button label are overridden one by one, so a host may supply some of them and
  // leave the rest to the defaults. Host text is drawn without translation.
  if (host_title) {
    ImGui::Text("%s. %s", bios ? "3" : "2", m->text_disc_step_title);
  } else if (psx) {
    ImGui::TextUnformatted(T(bios ? "3. Generate from disc" : "2. Generate from disc"));
  } else {
    ImGui::TextUnformatted(T(bios ? "3. Convert raw dump (optional)" : "2. Convert raw dump (optional)"));
  }
  if (host_note) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(m->text_disc_step_note);
    ImGui::PopTextWrapPos();
  } else if (psx) {
    dim_wrapped(T("Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with the local "
                  "SDK, then verifies digests against the game identity. Always point Generate at the .cue when one "
                  "exists."));
  } else {
    dim_wrapped(T("If your disc image is a raw dump that this game cannot boot directly, convert it here. Output is "
                  "written next to the game."));
  }
  // The first match wins: the host's label, then the rebuild wording, which needs both the flag
  // and a rebuild callback, then the PlayStation label, then the general one.
  const char* label = m->text_disc_step_button != nullptr && m->text_disc_step_button[0] != '\0'
                          ? m->text_disc_step_button
                      : m->rebuild_after_disc != 0 && m->cb_rebuild != nullptr ? T("Generate & rebuild\xE2\x80\xA6")
                      : psx                                                    ? T("Prepare disc\xE2\x80\xA6")
                                                                               : T("Convert raw dump\xE2\x80\xA6");
  if (m->disc_use_selected != 0) {
    // The host prepares the file already chosen above; one that could not be
    // read ("--") is nothing to prepare.
    const bool usable = m->rom_selected != 0 && std::strcmp(m->rom_size_label, "--") != 0;
    ImGui::BeginDisabled(!usable);
    if (ImGui::Button(label, ImVec2(240, 32))) launcher_model_start_prepare_disc(m, m->rom_path);
    ImGui::EndDisabled();
    if (!usable) {
      char tip[96];
      std::snprintf(tip, sizeof tip, T("Select a verified %s first"), noun_of(m));
      tooltip_when_disabled(tip);
    }
  } else if (ImGui::Button(label, ImVec2(240, 32))) {
    // The job starts when the picker answers, which can be in a later frame.
    // draw_setup_wizard_modal then notices it through job_running rather than through
    // `job_started`.
    PickDone done = [m](const char* path) {
      if (path != nullptr) launcher_model_start_prepare_disc(m, path);
    };
    if (psx) {
      ui_pick(m, wizard_pick(T("Select disc (.cue/.bin/.car)"), {"*.cue", "*.bin", "*.car"},
                             T("PlayStation disc (.cue/.bin/.car)"), std::move(done)));
    } else {
      ui_pick(m, wizard_pick(T("Select raw disc dump to convert"), {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"},
                             T("Disc dump"), std::move(done)));
    }
  }
  *job_started = *job_started || m->job_running != 0;
}

// Draws one of three forms, for a BIOS rebuild, for a build that has to finish first, or for the
// plain confirm button, and ends the row with Quit in each case. Every form that draws a button
// leaves the cursor on the same line for the next one.
void draw_finish_row(LauncherModel* m, const LauncherTheme& theme, bool confirm, bool rebuild) {
  (void)theme;
  if (m->avail_toolchain == 1) {
    if (ImGui::Button(T("Back"), ImVec2(100, 34))) {
      // Clearing this flag sends the next frame back to the toolchain step. Clearing the skip flag
      // as well lets a skipped update be offered again, and old status and error texts are dropped
      // with them.
      m->setup_toolchain_ok = 0;
      m->toolchain_update_skipped = 0;
      m->job_status[0] = '\0';
      m->error_text[0] = '\0';
    }
    ImGui::SameLine();
  }
  // When disc preparation is offered and this is not the confirm-only case, draw_disc_preparation
  // already shows the generate button. The rebuild button would then appear twice, so the row
  // falls through to the other forms.
  if (rebuild && (!prep_offered(m) || confirm)) {
    // A null or empty blocker means the rebuild may start. Any other text disables the button and
    // becomes its tooltip.
    const char* blocker = launcher_model_setup_bios_regen_blocker(m);
    const bool blocked = blocker != nullptr && blocker[0] != '\0';
    const char* button = launcher_model_bios_prepare_available(m) != 0 ? launcher_model_bios_prepare_button(m)
                                                                        : T("Generate & rebuild");
    ImGui::BeginDisabled(blocked);
    if (ImGui::Button(button, ImVec2(220, 34))) launcher_model_setup_start_bios_regen(m);
    ImGui::EndDisabled();
    if (blocked) tooltip_when_disabled(blocker);
    ImGui::SameLine();
    if (ImGui::Button(T("Use OpenBIOS"), ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Play now with the bundled OpenBIOS (no rebuild)."));
    ImGui::SameLine();
  } else if (m->setup_requires_build != 0) {
    // This form has no button: setup finishes by itself in the first frame in which the model
    // allows it. While action is 3 it holds back.
    if (launcher_model_can_finish_setup(m) != 0 && m->action != 3) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
  } else {
    char label[64];
    if (confirm) {
      std::snprintf(label, sizeof label, T(m->avail_bios != 0 ? "Confirm BIOS and %s" : "Confirm %s"), noun_of(m));
    } else {
      std::snprintf(label, sizeof label, "%s", T("Continue to launcher"));
    }
    const bool can = launcher_model_can_finish_setup(m) != 0;
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(label, ImVec2(220, 34))) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    // The first reason that applies is shown, starting with a missing file, then a running job,
    // the BIOS and last the netplay disc check. If none applies, `why` stays empty and no tooltip
    // appears.
    if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      char why[96] = {};
      const bool disc = m->profile != nullptr && m->profile->disc_based != 0;
      if (m->rom_selected != 0) {
        if (m->job_running != 0) {
          std::snprintf(why, sizeof why, "%s", T("Wait for the current job to finish"));
        } else if (m->avail_bios != 0 && m->bios_needs_rebuild != 0) {
          std::snprintf(why, sizeof why, "%s",
                        T(launcher_model_bios_prepare_available(m) != 0
                              ? "Prepare this BIOS first, or switch to OpenBIOS"
                              : "Generate & rebuild with this BIOS first, or switch to OpenBIOS"));
        } else if (m->avail_bios != 0 && m->bios_ok == 0) {
          std::snprintf(why, sizeof why, "%s", T("BIOS check required"));
        } else if (m->avail_netplay != 0 && disc && launcher_model_netplay_disc_ok(m) == 0) {
          std::snprintf(why, sizeof why, "%s", T("Disc mount / track layout not accepted"));
        }
      } else {
        std::snprintf(why, sizeof why, T("Select a %s first"), noun_of(m));
      }
      if (why[0] != '\0') ImGui::SetTooltip("%s", why);
    }
    ImGui::SameLine();
  }
  if (ImGui::Button(T("Quit"), ImVec2(100, 34))) m->action = 2;
}

}  // namespace

// These are used further up, so an included header has to declare them. That declaration must be
// extern, since a const pointer at namespace scope is otherwise private to its source file.
const char* const kToolchainRepository = "https://github.com/tolvan/tolvan-toolchains";
const char* const kToolchainReleases = "https://github.com/tolvan/tolvan-toolchains/releases";
const char* const kRedumperPage = "https://github.com/tolvan/redumper";

// Sorts the machine name by substring, in this order, with lower-case needles as contains_ci
// requires. "Super Nintendo" and "SNES" both give kSuperNintendo; a null or unknown name gives
// kOther. The result selects wording, file filters and the OpenBIOS controls.
SetupConsole setup_console_kind(const char* machine) {
  if (contains_ci(machine, "playstation") || contains_ci(machine, "psx") || contains_ci(machine, "ps1")) {
    return SetupConsole::kPlayStation;
  }
  if (contains_ci(machine, "game boy advance") || contains_ci(machine, "gba")) return SetupConsole::kGameBoyDudediz;
  if (contains_ci(machine, "super nintendo") || contains_ci(machine, "snes")) return SetupConsole::kSuperNintendo;
  return SetupConsole::kOther;
}

bool lps_streq_ci(const char* a, const char* b) {
  // Null equals nothing, not even another null.
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  // The loop stops at the first terminator, so the strings are equal only if both ended there.
  // ".bi" against ".bin" compares a terminator with 'n' and gives false.
  return *a == *b;
}

// Writes to `out` the whole text if `fits` accepts it, otherwise the longest accepted prefix with
// an ellipsis, and returns the number of text bytes kept. The binary search needs `fits` to be
// monotone: if a prefix fits, shorter ones must fit too.
size_t setup_two_line_prefix(const char* text, const std::function<bool(const char* shown)>& fits, char* out,
                             size_t size) {
  const size_t length = std::strlen(text);
  std::snprintf(out, size, "%s", text);
  if (fits(out)) return length;
  // The longest byte length whose "%.*s…" still fits, at a sequence start.
  size_t lo = 0;
  size_t hi = length;
  size_t best = 0;
  // For "abcdefgh", with at most three letters fitting beside the ellipsis, mid 4 fails and hi
  // becomes 3. Then 1, 2 and 3 fit in turn, lo reaches 4 and the loop ends with best 3, giving
  // "abc…".
  while (lo <= hi) {
    size_t mid = lo + (hi - lo) / 2;
    const size_t cut = sequence_start(text, mid, length);
    std::snprintf(out, size, "%.*s\xE2\x80\xA6", static_cast<int>(cut), text);
    if (fits(out)) {
      best = cut;
      // The bounds move by `mid`, not by `cut`, which may lie before it. With a four-byte
      // character at the start and lo = hi = 1, cut is 0, and lo = cut + 1 would stay at 1
      // forever.
      lo = mid + 1;
    } else {
      // The bounds are unsigned, so 0 - 1 would wrap to a huge value and the search would run on.
      // Leaving here keeps best at 0, and the result is the ellipsis alone.
      if (mid == 0) break;
      hi = mid - 1;
    }
  }
  // `out` holds the last attempt, which may be one that did not fit, so the best one is written
  // again.
  std::snprintf(out, size, "%.*s\xE2\x80\xA6", static_cast<int>(best), text);
  return best;
}

void setup_url_link(const char* label, const char* url) {
  // The fallback colour lets the link be drawn while no theme is set.
  const ImVec4 color = g_th != nullptr ? v4(g_th->link) : ImVec4(0.5f, 0.6f, 1.0f, 1.0f);
  korvane::imgui_compat::link_text(label, url, color);
}

// The last four parameters are unnamed and ignored; the list comes entirely from the model. It
// shows how many discs are located, one row per disc, and a button that looks for the missing
// ones.
void draw_setup_disc_frame(LauncherModel* m, const LauncherTheme& theme, const char* const*, int, const char*,
                           const char*) {
  const int count = launcher_model_disc_count(m);
  const int ready = launcher_model_discs_ready_count(m);
  ImGui::TextColored(v4(ready == count ? theme.ok : theme.warn), T("%d of %d located"), ready, count);
  ImGui::SameLine();
  ImGui::TextDisabled("%s", T("- all discs are required."));
  ImGui::SameLine();
  ImGui::TextDisabled("(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(T("Dunmarsh games accept a .cue with its .bin tracks, a .chd compressed dump, or an official "
                             "re-release .car image. A single-track .bin or .iso cannot become multitrack; Redump-style "
                             "dumps are the usual source and can be made from the game's own disc with a disc-dumping "
                             "tool. Always point Generate at the .cue when one exists."));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  // The child is sized to hold all rows without scrolling: four rows of 30 pixels with 8 pixels of
  // padding make 4 * 30 + 2 * 8 = 136. Anything that makes a row taller has to be added here, as
  // there is no scrollbar to reach the rest.
  korvane::imgui_compat::begin_bordered_child(
      "##setup_discs",
      ImVec2(0, static_cast<float>(count) * ImGui::GetFrameHeightWithSpacing() + 2.0f * style.WindowPadding.y),
      ImGuiWindowFlags_NoScrollbar);
  for (int i = 0; i < count; ++i) {
    // All rows have a button with the same label. The pushed index gives each its own id; without
    // it they would clash.
    ImGui::PushID(i);
    const char* label = launcher_model_disc_label(m, i);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label != nullptr ? label : "");
    ImGui::SameLine(72);
    // Keeps 88 pixels for the Browse button and 12 for the space before it, so 500 available
    // pixels leave 400 for the path.
    const float width = ImGui::GetContentRegionAvail().x - 88.0f - 12.0f;
    if (launcher_model_disc_ready(m, i) != 0) {
      const char* path = launcher_model_disc_path(m, i);
      char shown[220];
      elide_left(path != nullptr ? path : "", width, shown, sizeof shown);
      ImGui::TextUnformatted(shown);
      // The row may show a shortened path, so the tooltip gives it in full.
      if (ImGui::IsItemHovered() && path != nullptr) ImGui::SetTooltip("%s", path);
    } else {
      const char* suggested = launcher_model_disc_suggested_name(m, i);
      if (suggested != nullptr && suggested[0] != '\0') {
        ImGui::TextDisabled("%s", suggested);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(T("Look for a file named:\n%s"), suggested);
      } else {
        ImGui::TextDisabled("%s", T("(not selected)"));
      }
    }
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88.0f);
    if (ImGui::Button(T("Browse"), ImVec2(88, 0))) {
      // The count of 6 passed to rom_pick_request has to match the length of this array.
      static const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
      char title[128];
      std::snprintf(title, sizeof title, T("Select %s (.cue/.bin/.car/.chd)"), label != nullptr ? label : "");
      PickRequest pick;
      rom_pick_request(&pick, m, title, kDiscPatterns, 6, T("Disc image (.cue .bin .img .iso .car .chd)"), true);
      // Set after rom_pick_request so that this handler is the one in force and the file goes to
      // this row's disc. `i` is captured by value because the loop moves on before the picker
      // answers; a null path leaves the slot as it was.
      pick.on_done = [m, i](const char* path) {
        if (path != nullptr) launcher_model_set_disc_path(m, i, path);
      };
      ui_pick(m, std::move(pick));
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  const bool all = ready == count;
  // The search starts from a disc already located, so it needs at least one, and with all of them
  // located there is nothing left to find.
  ImGui::BeginDisabled(all || ready == 0);
  if (ImGui::Button(T("Find other discs"), ImVec2(150, 28))) {
    const int found = launcher_model_autofill_sibling_discs(m);
    // The outcome goes into job_status, which draw_job_texts prints further down the wizard.
    if (found > 0) {
      std::snprintf(m->job_status, sizeof m->job_status, T("Located %d more disc image(s)."), found);
    } else {
      std::snprintf(m->job_status, sizeof m->job_status, "%s",
                    T("No sibling disc images found next to the one you picked -- browse for them."));
    }
  }
  ImGui::EndDisabled();
  if (ready == 0) tooltip_when_disabled(T("Pick one disc first, then this looks for the rest."));
}

// Shows the running job's title, status, progress and last error. It opens its own popup when
// needed, so callers can simply call it in any frame with a job, but outside another popup, since
// ImGui ties a popup's id to the window it is opened from.
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& theme) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot of one half on both axes puts the window's centre, not its corner, at the middle of
  // the viewport.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0));
  if (!ImGui::IsPopupOpen(T("Setup progress"))) ImGui::OpenPopup(T("Setup progress"));
  // EndPopup may be called only when this returns true, hence the plain return. The null second
  // argument leaves out a close button.
  if (!ImGui::BeginPopupModal(T("Setup progress"), nullptr,
                              ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse)) {
    return;
  }
  const char* heading = m->job_title[0] != '\0' ? m->job_title : T("Setup");
  ImGui::TextColored(v4(theme.accent), "%s", heading);
  char wait[256];
  std::snprintf(wait, sizeof wait, T("Please wait \xE2\x80\x94 %s is working. Do not close this window."), title_of(m));
  dim_wrapped(wait);
  gap(14);
  const char* line = m->job_status[0] != '\0' ? m->job_status : T("Working\xE2\x80\xA6");
  // The warning colour depends on the wording of the status itself, with exact case. A job that
  // changes or translates these phrases loses the colour.
  const bool warning = std::strncmp(line, "WARNING", 7) == 0 || std::strstr(line, "Do not close") != nullptr ||
                       std::strstr(line, "DO NOT") != nullptr;
  // Two text lines and one pixel of slack for rounding: at a line height of 16 the limit is 33, so
  // two lines (32) fit and three (48) do not.
  const float limit = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
  const float wrap = ImGui::GetContentRegionAvail().x;
  char shown[260];
  setup_two_line_prefix(
      line, [wrap, limit](const char* t) { return ImGui::CalcTextSize(t, nullptr, false, wrap).y <= limit; }, shown,
      sizeof shown);
  const float y0 = ImGui::GetCursorPosY();
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(v4(warning ? theme.warn : theme.accent), "%s", shown);
  ImGui::PopTextWrapPos();
  // Moves to a fixed distance below the start of the status, whether it took one line or two, so
  // the progress bar does not jump as the text changes.
  ImGui::SetCursorPosY(y0 + limit);
  gap(8);
  // A negative progress means there is no known fraction, and the spinner value moves the bar
  // instead. The empty overlay text suppresses ImGui's default percentage.
  ImGui::ProgressBar(m->job_progress >= 0.0f ? m->job_progress : m->job_spinner, ImVec2(-1.0f, 14.0f), "");
  if (m->error_text[0] != '\0') {
    gap(8);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(v4(theme.warn), "%s", m->error_text);
    ImGui::PopTextWrapPos();
  }
  ImGui::EndPopup();
}

// Meant to be called each frame while the launcher draws. A running job shows the progress modal
// alone; otherwise the wizard window shows the built-in picker, the toolchain step or the media
// steps, in that order of preference. The first test also lets a job through when setup is closed,
// so its progress is still shown.
void draw_setup_wizard_modal(LauncherModel* m) {
  if (g_th == nullptr || m->avail_setup == 0 || (m->setup_open == 0 && m->job_running == 0)) return;
  const LauncherTheme& theme = *g_th;
  // Polled before job_running is read, so the choice between progress and wizard uses the state
  // after the poll.
  launcher_model_poll_prepare_disc(m);
  if (m->job_running != 0) {
    draw_setup_progress_modal(m, theme);
    return;
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Width is at least 520 and height at most 92 percent of the viewport, so a window 1000 pixels
  // high allows 920 and the wizard stays on screen.
  ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, viewport->Size.y * 0.92f));
  // True while the built-in picker serves a wizard request. It then takes over this same window,
  // made wider, instead of opening a second one over the modal.
  const bool browsing = g_picker.open && g_picker.in_wizard;
  ImGui::SetNextWindowSize(ImVec2(browsing ? 720.0f : 640.0f, 0));
  if (!ImGui::IsPopupOpen(T("First-run setup"))) ImGui::OpenPopup(T("First-run setup"));
  if (!ImGui::BeginPopupModal(T("First-run setup"), nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
    return;
  }
  if (browsing) {
    draw_builtin_rom_picker_contents(m, theme, false);
    ImGui::EndPopup();
    return;
  }
  const SetupConsole kind = setup_console_kind(m->machine_name);
  bool job_started = false;
  // The media steps stay hidden until the toolchain step is settled. The Back button in
  // draw_finish_row clears the same flag to return here.
  if (m->avail_toolchain == 1 && m->setup_toolchain_ok == 0) {
    draw_toolchain_step(m, theme, &job_started);
  } else {
    // Read before the blocks are drawn, because their buttons can change the model. Disc
    // preparation and the finish row then decide on the same answers within one frame.
    const bool confirm = launcher_model_setup_media_confirm_only(m) != 0;
    const bool rebuild = launcher_model_setup_needs_bios_regen(m) != 0;
    const bool bios = m->avail_bios != 0;
    draw_main_heading(m, theme, kind);
    if (bios) draw_bios_block(m, theme, kind);
    draw_file_block(m, theme, kind, bios);
    if (!confirm && prep_offered(m)) draw_disc_preparation(m, theme, kind, bios, &job_started);
    draw_job_texts(m, theme);
    gap(14);
    draw_finish_row(m, theme, confirm, rebuild);
  }
  // CloseCurrentPopup acts on the popup being drawn, so it has to come before EndPopup.
  if (job_started || m->action == 2) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  // Drawn after EndPopup so that the progress modal is opened from the outer window and not nested
  // in the wizard that is closing. Doing it in the same frame avoids a frame with neither window.
  if (job_started) draw_setup_progress_modal(m, theme);
}
