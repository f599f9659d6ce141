// A small game host over the launcher library alone: it describes itself as
// this game's seam does, runs one launcher run and prints what came back.
//   launcher_probe [--config PATH] [--rom PATH] [--rom-sha1 HEX]
//                  [--bios PATH] [--in-game] [--players N]
//                  [--fake-netplay] [--machine NAME] [--title TEXT]
//                  [--fake-mods=ready|async|fail|throw] [--apply-hold PATH]
//                  [--close-in-apply] [--close-after MS] [--assist-tools]
//                  [--assist-range MIN:MAX] [--credits TEXT] [--rom-patch PATH]
//                  [--mod-load-errors N] [--setup] [--fake-setup=LIST]
//                  [--fake-netplay=URL] [--netplay-scene NAME] [--netplay-log PATH]
//                  [--player NAME] [--account ID] [--country XX]
// --fake-netplay=URL is a netplay host over the loopback lobby of the tests
// (tcp://127.0.0.1:PORT only); --netplay-scene an in-memory host set up for
// one page's shots; with --netplay-log either writes every call it is asked
// into that file as it comes (each frame's "pump(...)" names the open popups).
// --fake-mods also takes packages, packages-fail and packages-throw.
//                  [--host-defaults] [--bios-rebuild] [--offer=LIST]
//                  [--open-dialog=NAME]
//                  [--discs N] [--disc N] [--password] [--print-settings]
// --fake-setup takes the setup jobs of probe/fake_setup.h ("disc,fail" and
// the like); --setup-hold PATH holds them until the file exists.
// --virtual-pad attaches an SDL virtual game controller (--pad-player N
// gives it to player N; --pad-held PATH holds its stick off-centre until the
// file exists, --pad-chord PATH presses A and B together once it does).
// --offer takes "all" or names joined by ",": renderer, quality, aspect,
// languages, audio_devices, hdpack, msu1, shaders, solar, identity, tpak,
// multitap, stylus, pgo, fmv (the FMV timing job).
// --open-dialog opens a dialog no page of the launcher asks for, over the
// model before the first frame: "fmv-timing" (by the model's own request,
// with --offer=fmv) or "switch-openbios" ("Switch BIOS?" with no path
// pending).
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <SDL.h>

#include "launcher/launcher_c_api.h"
#include "launcher/model/launcher_model.h"
#include "launcher/run/launcher_platform.h"
#include "launcher/probe/fake_mods.h"
#include "probe/fake_setup.h"
#include "probe/virtual_pad.h"
#include "probe/loopback_host.h"
#include "probe/netplay_scenes.h"

namespace {

// The retail digest cannot be used here: a 16 KiB file of ours passes.
bool g_bios_rebuild = false;

int verify_generated_bios(const char* path, OstrikLauncherCBiosVerify* verdict) {
  std::memset(verdict, 0, sizeof *verdict);
  // Every question is logged, so a test can read the order of the calls.
  std::fprintf(stderr, "[probe] verify [%s]\n", path != nullptr ? path : "(null)");
  if (g_bios_rebuild && path != nullptr && path[0] != '\0') {
    verdict->needs_rebuild = 1;
    std::snprintf(verdict->message, sizeof verdict->message, "%s", "This BIOS needs a rebuild.");
    return 1;
  }
  FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  long size = -1;
  if (f != nullptr) {
    std::fseek(f, 0, SEEK_END);
    size = std::ftell(f);
    std::fclose(f);
  }
  verdict->ok = size == 16384;
  std::snprintf(verdict->message, sizeof verdict->message, "%s",
                verdict->ok ? "BIOS accepted" : "not a 16 KiB BIOS");
  // An answer was given: a file of another size is refused, not rebuilt.
  return 1;
}

// A netplay host that settles every record it is handed.
int np_accept(void*, const char* record, char* error, int size) {
  if (record[0] == '!') {
    std::snprintf(error, static_cast<size_t>(size), "%s", record + 1);
    return 1;
  }
  return 0;
}
int np_take(void*, OstrikLauncherCNetplayMatch* match) {
  match->settled = 1;
  match->seat_slot = 0;
  match->session_number = 7;
  return 1;
}

int pgo_job(const char*, char*, int, char*, int, OstrikLauncherCProgressFn, void*) { return 1; }
int fmv_timing_job(const char* game, char* output, int output_size, char*, int, OstrikLauncherCProgressFn, void*) {
  std::fprintf(stderr, "[probe] fmv timing [%s]\n", game != nullptr ? game : "(null)");
  std::snprintf(output, static_cast<size_t>(output_size), "%s", "/probe/rebuilt-game");
  return 1;
}

// The frame loop of the built-in window, after the model state of
// --open-dialog is set.
std::string g_open_dialog;
int run_with_dialog(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
  if (g_open_dialog == "fmv-timing") {
    launcher_model_request_fmv_timing_optimize(model);
  } else if (g_open_dialog == "switch-openbios") {
    model->confirm_bios_switch = 1;
    model->bios_pending_path[0] = '\0';
    std::snprintf(model->bios_message, sizeof model->bios_message, "%s", "This BIOS needs a rebuild.");
  }
  return launcher_builtin_window_ops()->backend_run(platform, model, theme);
}
int detect_quality(const struct LauncherModel*) { return 2; }

// A scene's calls into --netplay-log, flushed at each frame's pump.
std::FILE* g_scene_log = nullptr;
fake_np::Host* g_scene = nullptr;
void (*g_scene_pump)(void*) = nullptr;
size_t g_scene_logged = 0;
void scene_pump(void* user) {
  g_scene_pump(user);
  for (; g_scene_logged < g_scene->log.size(); ++g_scene_logged) {
    std::fprintf(g_scene_log, "%s\n", g_scene->log[g_scene_logged].c_str());
  }
  std::fflush(g_scene_log);
}

bool offered(const std::string& list, const char* name) {
  if (list == "all") return true;
  const std::string padded = "," + list + ",";
  return padded.find("," + std::string(name) + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  std::string config = "config.ini";
  const char* rom = nullptr;
  const char* sha1 = nullptr;
  const char* machine = "GAME BOY ADVANCE";
  const char* title = "Launcher probe";
  const char* bios = nullptr;
  bool fake_netplay = false;
  const char* netplay_url = nullptr;
  const char* scene = nullptr;
  const char* netplay_log = nullptr;
  const char* player = nullptr;
  std::string account = "acc-probe";
  std::string country = "US";
  bool in_game = false;
  bool host_defaults = false;
  bool password = false;
  bool print_settings = false;
  int discs = 0;
  int disc = 0;
  std::string offers;
  int players = 1;
  bool mods = false;
  fake_mods::Options mod_options;
  int close_after_ms = 0;
  bool assist = false;
  int assist_min = 2;
  int assist_max = 8;
  const char* rom_patch = nullptr;
  bool setup = false;
  bool fake_jobs = false;
  bool pad = false;
  int pad_player = 0;
  std::string pad_held;
  std::string pad_chord;
  fake_setup::Options setup_options;
  const char* credits = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--config" && more) {
      config = argv[++i];
    } else if (a == "--rom" && more) {
      rom = argv[++i];
    } else if (a == "--rom-sha1" && more) {
      sha1 = argv[++i];
    } else if (a == "--machine" && more) {
      machine = argv[++i];
    } else if (a == "--title" && more) {
      title = argv[++i];
    } else if (a == "--bios" && more) {
      bios = argv[++i];
    } else if (a == "--in-game") {
      in_game = true;
    } else if (a == "--players" && more) {
      players = std::atoi(argv[++i]);
    } else if (a == "--fake-netplay") {
      fake_netplay = true;
    } else if (a.rfind("--fake-netplay=", 0) == 0) {
      netplay_url = argv[i] + std::strlen("--fake-netplay=");
    } else if (a == "--netplay-scene" && more) {
      scene = argv[++i];
    } else if (a == "--netplay-log" && more) {
      netplay_log = argv[++i];
    } else if (a == "--player" && more) {
      player = argv[++i];
    } else if (a == "--account" && more) {
      account = argv[++i];
    } else if (a == "--country" && more) {
      country = argv[++i];
    } else if (a.rfind("--fake-mods=", 0) == 0 && fake_mods::parse_mode(argv[i] + 12, &mod_options.mode)) {
      mods = true;
    } else if (a == "--apply-hold" && more) {
      mod_options.hold_until = argv[++i];
    } else if (a == "--close-in-apply") {
      mod_options.close_in_apply = true;
    } else if (a == "--close-after" && more) {
      close_after_ms = std::atoi(argv[++i]);
    } else if (a == "--assist-tools") {
      assist = true;
    } else if (a == "--assist-range" && more) {
      std::sscanf(argv[++i], "%d:%d", &assist_min, &assist_max);
    } else if (a == "--setup") {
      setup = true;
    } else if (a.rfind("--fake-setup=", 0) == 0 && fake_setup::parse(a.substr(13), &setup_options)) {
      fake_jobs = true;
    } else if (a == "--virtual-pad") {
      pad = true;
    } else if (a == "--pad-player" && more) {
      pad_player = std::atoi(argv[++i]);
    } else if (a == "--pad-held" && more) {
      pad_held = argv[++i];
    } else if (a == "--pad-chord" && more) {
      pad_chord = argv[++i];
    } else if (a == "--setup-hold" && more) {
      setup_options.hold_until = argv[++i];
    } else if (a == "--mod-load-errors" && more) {
      mod_options.load_errors = std::atoi(argv[++i]);
    } else if (a == "--rom-patch" && more) {
      rom_patch = argv[++i];
    } else if (a == "--credits" && more) {
      credits = argv[++i];
    } else if (a.rfind("--offer=", 0) == 0) {
      offers = a.substr(8);
    } else if (a == "--discs" && more) {
      discs = std::atoi(argv[++i]);
    } else if (a == "--disc" && more) {
      disc = std::atoi(argv[++i]);
    } else if (a == "--print-settings") {
      print_settings = true;
    } else if (a == "--password") {
      password = true;
    } else if (a == "--host-defaults") {
      host_defaults = true;
    } else if (a == "--bios-rebuild") {
      g_bios_rebuild = true;
    } else if (a.rfind("--open-dialog=", 0) == 0) {
      g_open_dialog = a.substr(14);
      if (g_open_dialog != "fmv-timing" && g_open_dialog != "switch-openbios") {
        std::fprintf(stderr, "launcher_probe: unknown dialog %s\n", argv[i]);
        return 64;
      }
    } else {
      std::fprintf(stderr, "launcher_probe: unknown argument %s\n", argv[i]);
      return 64;
    }
  }
  const std::string folder = config.substr(0, config.find_last_of("/\\") + 1);
  const std::string binds = folder + "keybinds.ini";
  // The sidecars (rom.cfg and the like) go beside the config, not beside the
  // probe, so runs in parallel never see each other's.
  if (!folder.empty()) launcher_set_program_folder(folder.c_str());
  const char* sha1_list[1] = {sha1};

  OstrikLauncherCNetplayCallbacks netplay{};
  netplay.accept_launch_record = np_accept;
  netplay.take_launch_record = np_take;

  OstrikLauncherCHostInfo info{};
  info.title = "Probe Game";
  info.machine_name = machine;
  info.system_id = std::strcmp(machine, "GAME BOY ADVANCE") == 0 ? "gba" : nullptr;
  info.max_players = players;
  info.in_game = in_game ? 1 : 0;
  info.config_path = config.c_str();
  info.binds_path = binds.c_str();
  info.avail_screen_kind = 1;
  info.avail_bios = 1;
  info.media_noun = "ROM";
  info.expected_sha1 = sha1 != nullptr ? sha1_list : nullptr;
  info.expected_sha1_count = sha1 != nullptr ? 1 : 0;
  info.cb_bios_verify_path = verify_generated_bios;
  info.netplay = fake_netplay ? &netplay : nullptr;
  std::unique_ptr<loopback::Host> loop;
  std::unique_ptr<fake_np::Host> staged;
  if (netplay_url != nullptr) {
    loop = std::make_unique<loopback::Host>(netplay_url, netplay_log, account, country);
    loop->set_player(player);
    info.netplay = &loop->table;
    info.netplay_offered = 1;
  } else if (scene != nullptr) {
    staged = netplay_scenes::make(scene);
    if (staged == nullptr) {
      std::fprintf(stderr, "launcher_probe: unknown netplay scene %s\n", scene);
      return 64;
    }
    info.netplay = &staged->table;
    info.netplay_offered = 1;
    if (netplay_log != nullptr) {
      g_scene_log = std::fopen(netplay_log, "w");
      g_scene = staged.get();
      g_scene_pump = staged->table.pump;
      if (g_scene_log != nullptr) staged->table.pump = scene_pump;
    }
  }
  info.mod_provider = mods ? fake_mods::provider(mod_options) : nullptr;
  static const char* const kAssistNames[] = {"Aim assist", "Auto fire"};
  if (assist) {
    info.avail_assist = 1;
    info.assist_names = kAssistNames;
    info.assist_count = 2;
    info.binds_in_settings = 1;
    info.assist_value_min = assist_min;
    info.assist_value_max = assist_max;
  }
  info.credits_text = credits;
  info.avail_rom_patch = rom_patch != nullptr ? 1 : 0;
  // A setup step the host always asks for.
  info.avail_setup = setup ? 2 : 0;
  if (fake_jobs) fake_setup::install(setup_options, &info);

  static const char* const kRenderers[] = {"Software", "OpenGL"};
  static const char* const kAspects[] = {"Console", "Stretch", "Widescreen"};
  static const char* const kLanguages[] = {"English", "Deutsch"};
  static const char* const kAudioDevices[] = {"Built-in Audio Analog Stereo", "", "USB Headset"};
  static const LauncherDiscRow kDiscs[3] = {{1, "Disc", nullptr}, {2, "Disc", nullptr}, {3, "Disc", nullptr}};
  if (offered(offers, "renderer")) {
    info.avail_renderer = 1;
    info.renderer_labels = kRenderers;
    info.renderer_count = 2;
    info.avail_frame_interp = 1;
    info.avail_dynamic_resolution = 1;
    info.avail_aa = 1;
    info.avail_fmv_filter = 1;
    info.avail_scanlines = 1;
    info.avail_vsync = 1;
    info.avail_rewind = 1;
    info.avail_run_ahead = 1;
    info.avail_integer_scale = 1;
    info.avail_frame_blend = 1;
    info.avail_affine_filter = 1;
  }
  if (offered(offers, "quality")) {
    info.quality_preset_mask = 0xF;
    info.cb_quality_detect = detect_quality;
  }
  if (offered(offers, "aspect")) {
    info.aspect_labels = kAspects;
    info.aspect_count = 3;
    info.aspect_labels_given = 1;
  }
  if (offered(offers, "languages")) {
    info.language_labels = kLanguages;
    info.language_count = 2;
    info.avail_spu_hq = 1;
  }
  if (offered(offers, "audio_devices")) {
    info.audio_devices = kAudioDevices;
    info.audio_device_count = 3;
  }
  if (offered(offers, "hdpack")) info.avail_hdpack = 1;
  if (offered(offers, "msu1")) {
    info.avail_msu1 = 1;
    info.msu1_hint = "Put the MSU-1 tracks in one folder.";
  }
  if (offered(offers, "shaders")) info.avail_shader = 1;
  if (offered(offers, "solar")) info.avail_solar = 1;
  if (offered(offers, "identity")) {
    info.avail_identity_name = 1;
    info.identity_note = "Shown to other players.";
  }
  if (offered(offers, "tpak")) {
    info.avail_transfer_pak = 1;
    info.pak_port_limit = 1;
  }
  if (offered(offers, "multitap")) info.avail_virtual_stylus = 1;
  if (offered(offers, "stylus")) info.avail_virtual_stylus = 1;
  if (offered(offers, "pgo")) info.cb_pgo_optimize = pgo_job;
  if (offered(offers, "fmv")) info.cb_fmv_timing = fmv_timing_job;
  if (discs > 0) {
    info.disc_set = kDiscs;
    info.disc_set_count = discs < 3 ? discs : 3;
  }
  const std::string password_file = folder + "password.txt";
  if (password) info.password_text_path = password_file.c_str();
  const std::string save_file = folder + "game.sav";
  info.save_path = save_file.c_str();

  OstrikLauncherCSettings settings{};
  settings.window_scale = 3;
  settings.volume = 100;
  if (assist) {
    // Keys 1 and 2; the left trigger and a chord of A and B.
    settings.assist_keys[0] = 30;
    settings.assist_keys[1] = 31;
    settings.assist_pads[0] = 109;
    settings.assist_pads[1] = 1003;
  }
  if (rom_patch != nullptr) {
    settings.rom_patch_enabled = 1;
    std::snprintf(settings.rom_patch_path, sizeof settings.rom_patch_path, "%s", rom_patch);
  }
  settings.disc_number = disc;
  // A Transfer Pak in port 1, so the pak card shows.
  if (offered(offers, "tpak")) settings.tpak_enabled[0] = 1;
  OstrikLauncherCSettings defaults = settings;
  if (host_defaults) info.settings_defaults = &defaults;
  if (bios != nullptr) std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", bios);
  if (player != nullptr) std::snprintf(settings.player_name, sizeof settings.player_name, "%s", player);
  char pad_guid[40] = {};
  if (pad && virtual_pad::attach(pad_guid)) {
    if (pad_player >= 1 && pad_player <= OSTRIK_LAUNCHER_MAX_PLAYERS) {
      settings.source[pad_player - 1] = 2;
      std::snprintf(settings.guid[pad_player - 1], sizeof settings.guid[0], "%s", pad_guid);
    }
    virtual_pad::play(pad_held, pad_chord);
  }
  char chosen[1024] = {};
  // A user closing the window: SDL's quit event once the window is up.
  if (close_after_ms > 0) {
    std::thread([close_after_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(close_after_ms));
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }).detach();
  }
  LauncherWindowOps ops = *launcher_builtin_window_ops();
  if (!g_open_dialog.empty()) {
    ops.backend_run = run_with_dialog;
    launcher_set_window_ops(&ops);
  }
  const int result = ostrik_launcher_run_window(title, &settings, &info, nullptr, rom, chosen, sizeof chosen);
  virtual_pad::stop();
  if (g_scene_log != nullptr) std::fclose(g_scene_log);
  if (mods) {
    for (const std::string& call : fake_mods::calls()) std::printf("[fake-mods] call: %s\n", call.c_str());
  }
  // What the launcher committed, when asked (standard output keeps only the
  // answer line).
  if (print_settings) {
    std::fprintf(stderr, "[probe] settings volume=%d bios=[%s] solar_zip=[%s] skip=%d audio_device=[%s] assist_pad1=%d\n",
                 settings.volume, settings.bios_path, settings.solar_zip, settings.skip_launcher, settings.audio_device,
                 settings.assist_pads[0]);
  }
  std::printf("result=%d rom=%s\n", result, chosen);
  if (loop != nullptr && result == 0 && settings.netplay_match[0] != 0) {
    OstrikLauncherCNetplayMatch match;
    std::memcpy(&match, settings.netplay_match, sizeof match);
    std::printf("netplay_match settled=%d seat=%d session=%u\n", match.settled, match.seat_slot,
                match.session_number);
  }
  return 0;
}
