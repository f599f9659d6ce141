// The run's set-up, in the order it happens: arguments, BIOS and ROM, the
// machine, the save memory, the runtime, the run's switches and hooks; then
// the frame loop and the shutdown.
#include "app/run_game.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/assets.h"
#include "app/exit_reports.h"
#include "app/observer.h"
#include "app/run_state.h"
#include "app/tcp_mode.h"
#include "app/runtime_menu.h"
#include "app/solar_glue.h"
#include "app/state_slots.h"
#include "app/touch_input.h"
#include "app/touch_setup.h"
#include "app/view_setup.h"
#include "game/isolated/isolated_render.h"
#include "gba/bios_hle.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "gba/sha1.h"
#include "gba/ws_globals.h"
#include "host/display_probe.h"
#include "host/frame_pacer.h"
#include "host/host_audio.h"
#include "host/host_window.h"
#include "runtime/bus_bridge.h"
#include "runtime/dispatch.h"
#include "runtime/env_switch.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime/self_heal.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "selfheal/overlay_dispatch.h"
#include "selfheal/overlay_loader.h"

namespace korvane {

namespace fs = std::filesystem;

RunState::RunState(const RunOptions& o) : options(o) {}
// Destroying the unique_ptr members needs their complete types, which the headers included above
// supply.
RunState::~RunState() = default;

namespace {

constexpr const char* kTag = "[korvane:runtime] ";

// The configuration folder: the program's own folder, else ".".
std::string config_folder(const std::string& program_path) {
  // A program path of "/opt/x/game" gives "/opt/x"; a bare "game" has an empty parent and gives
  // ".".
  const std::string parent = fs::path(program_path).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

// Opens the window of a windowed run and gives it what the run knows: the
// binds, the overlay, the margins, fullscreen, volume, readout; then the
// menu context, the menu, the present buffer and the pacer. -1 to go on,
// else the exit code.
int open_window(RunState& run, bool resize_driven) {
  const RunOptions& options = run.options;
  config::Args& args = run.args;
  HostWindow& window = *run.window;
  const uint32_t left = run.ppu->margin_left();
  const uint32_t right = run.ppu->margin_right();
  const uint32_t top = run.ppu->margin_top();
  const uint32_t bottom = run.ppu->margin_bottom();
  const char* title = options.game_title != nullptr && options.game_title[0] != '\0' ? options.game_title : "korvane";
  // The description's window option has no receiver in this window (0 here).
  if (!window.open(args.scale, static_cast<int>(240 + left + right), static_cast<int>(160 + top + bottom), title,
                   args.screen.empty() ? nullptr : args.screen.c_str(), args.linear_filter != 0, args.sharp_filter != 0,
                   resize_driven, options.window_resizable != 0)) {
    // Translation and the runtime are already started when a window is opened, so this failure has
    // to undo both, as fail_bound() does.
    overlay_loader_shutdown();
    runtime_shutdown();
    return 1;
  }
  const std::string folder = config_folder(run.program_path);
  window.load_input_config(folder.c_str(), options.assist_enabled_default != 0, options.fast_forward_default);
  configure_window_touch(run, folder);
  window.set_host_overlay(options.overlay);
  window.set_view_margins(left, right, top, bottom);
  start_observer(run);
  if (args.fullscreen != 0) window.set_fullscreen(args.fullscreen);
  window.set_volume(args.volume);
  g_host_compile_ns = [] { return overlay_game_thread_compile_ns(); };
  window.set_fps_readout(options.fps_readout_default != 0);

  RuntimeUiContext& ui = run.ui;
  ui.window = &window;
  ui.gyro_factor = &args.gyro_sensitivity;
  ui.assist_tools_offered = options.assist_tools_offered;
  // This and the speed below are read back from the window after load_input_config() was given the
  // defaults, so the menu starts from the window's state and not from the description.
  ui.assist_enabled = window.assist_tools_enabled() ? 1 : 0;
  ui.fast_forward_speed = window.fast_forward_multiplier();
  // A count of 0 means 9 slots, and larger counts stop at 10: a description asking for 12 gets 10.
  ui.state_slot_count = options.state_slot_count == 0 ? 9 : std::min<int32_t>(options.state_slot_count, 10);
  create_runtime_menu(run);

  view_update(run);
  // Allocated only when view_update() left it empty, so a buffer already sized there is kept.
  if (run.present_buffer.empty()) run.present_buffer.assign(run.ppu->frame_bytes(), 0);

  run.pacer = std::make_unique<FramePacer>();
  // The catch-up is capped at 250 ms, while the message below reports the value asked for: 400 is
  // logged as 400 but used as 250.
  run.pacer->catch_up_ms = std::min<int64_t>(options.frame_catchup_ms, 250);
  if (options.frame_catchup_ms != 0) {
    std::fprintf(stderr, "host_frame_catchup: requested_ms=%u\n", static_cast<unsigned>(options.frame_catchup_ms));
  }
  run.pacer->uncapped = args.uncapped != 0;
  // The host is handed plain pointers to the window and the pacer, so both must exist before it
  // and live as long as it is used.
  run.host = make_windowed_host(run.window.get(), run.pacer.get());
  return -1;
}

// Returns the exit code 1, so that set-up steps can print and leave in one statement. It undoes
// nothing and therefore fits only failures before translation is started.
int fail(const std::string& text) {
  std::fprintf(stderr, "%s%s\n", kTag, text.c_str());
  return 1;
}

// A failure once run-time translation is started and the runtime is bound.
int fail_bound(const std::string& text) {
  std::fprintf(stderr, "%s%s\n", kTag, text.c_str());
  overlay_loader_shutdown();
  runtime_shutdown();
  return 1;
}

// KORVANE_BIOS_HLE and its siblings: when set, on exactly when non-empty and
// not starting with "0".
void apply_switch_override(const char* name, uint8_t* target) {
  // An unset variable leaves the configured value alone, while one set to an empty text turns the
  // switch off.
  if (env::is_set(name)) *target = env::on_unless_zero(name) ? 1 : 0;
}

// Replaces only the last extension: "a.b.gba" with ".sav" becomes "a.b.sav". A path without an
// extension gets one added.
std::string with_extension(const std::string& path, const char* extension) {
  return fs::path(path).replace_extension(extension).string();
}

// The save file, when there is one, into the configured save memory.
int load_battery_save(RunState& run) {
  gba::GbaSave& save = run.bus->save;
  const gba::SaveType type = run.save_config.type;
  if (type == gba::SaveType::None) return 0;
  std::error_code ec;
  // A missing file is the normal first start and counts as success. The error-code overload does
  // not throw, so a path that cannot be examined is treated as missing too.
  if (!fs::exists(run.args.save_path, ec)) return 0;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!config::read_file(run.args.save_path, bytes, error)) return fail(error);
  const bool sram = type == gba::SaveType::Sram;
  const bool eeprom = type == gba::SaveType::Eeprom;
  const size_t capacity = save.capacity();
  // Only a file larger than the configured memory is refused here. With a capacity of 32768 bytes,
  // one of 32769 fails, and a shorter one goes on to the loader with its real length.
  if (bytes.size() > capacity) {
    char line[1024];
    std::snprintf(line, sizeof line, "save file too large: %s (%zu bytes, %s is %zu bytes)", run.args.save_path.c_str(),
                  bytes.size(), sram ? "SRAM" : eeprom ? "EEPROM" : "flash", capacity);
    return fail(line);
  }
  // None has returned above, so whatever is neither SRAM nor EEPROM is one of the two flash types,
  // which share a loader.
  const bool loaded = sram     ? save.load_sram_bytes(bytes.data(), bytes.size())
                      : eeprom ? save.load_eeprom_bytes(bytes.data(), bytes.size())
                               : save.load_flash_bytes(bytes.data(), bytes.size());
  if (!loaded) {
    return fail(std::string("failed to load ") + (sram ? "SRAM" : eeprom ? "EEPROM" : "flash") + " save " +
                run.args.save_path);
  }
  if (!run.quiet) {
    std::printf("save_loaded path=\"%s\" size=%zu/%zu\n", run.args.save_path.c_str(), bytes.size(), capacity);
  }
  return 0;
}

void reset_guest_registers() {
  // Clearing comes first, since it wipes the banked registers as well as the current ones; the
  // stack pointers set below would be lost otherwise.
  std::memset(&g_cpu, 0, sizeof g_cpu);
  g_cpu.R[13] = 0x03007FE0u;
  // 0xD3 is 0x80 + 0x40 + 0x13: IRQ and FIQ masked, ARM state, supervisor mode. The current R13
  // therefore equals the supervisor bank's value set below, while the system and IRQ banks get
  // stacks of their own.
  g_cpu.cpsr = 0xD3u;
  g_cpu.r13_bank[runtime_mode_slot(0x1F)] = 0x03007F00u;
  g_cpu.r13_bank[runtime_mode_slot(0x12)] = 0x03007FA0u;
  g_cpu.r13_bank[runtime_mode_slot(0x13)] = 0x03007FE0u;
}

}  // namespace

// Returns -1 when the run can start, otherwise the exit code. The steps depend on each other:
// files are checked before the machine is built, the save memory is configured before it is
// filled, and the machine is published before anything boots or loads a state.
int set_up_run(RunState& run, int argc, char** argv) {
  const RunOptions& options = run.options;
  config::Args& args = run.args;
  // With no usable argv[0] the path is empty, and config_folder() then falls back to the current
  // folder.
  run.program_path = argc > 0 && argv[0] != nullptr ? argv[0] : "";

  // Nothing of an earlier run or game stays hooked in.
  g_rom_read16_override = nullptr;
  g_rom_read32_override = nullptr;
  ws_reset_hooks();
  g_runtime_fn_entry_hook = nullptr;
  g_runtime_thumb_alu_imm_override = nullptr;
  g_runtime_bus_read_override = nullptr;
  g_runtime_bus_read_filter = {};

  // Description, configuration file, command line.
  std::string error;
  if (!config::build_args(argc, argv, options, &args, &error)) return fail(error);

  // Gyro calibration.
  const float calibration =
      std::isfinite(options.gyro_calibration) && options.gyro_calibration > 0.0f ? options.gyro_calibration : 1.0f;
  // A calibration that is not finite, zero or negative has become 1 above, and then no line is
  // printed. A user value of 0.25 with a calibration of 2 is reported as effective=0.50x.
  if (calibration != 1.0f && options.gyro_supported) {
    std::fprintf(stderr, "gyro_sensitivity: user=%.2fx calibration=%.2f effective=%.2fx\n", args.gyro_sensitivity,
                 calibration, args.gyro_sensitivity * calibration);
  }

  // A netplay match would need the host object the description names.
  const bool netplay = options.netplay_host != nullptr && options.netplay_host->active != 0;
  g_ws_affine_filter_enabled = netplay ? 0 : args.affine_filter;

  // BIOS, the expected ROM digest, ROM.
  const AssetSpec bios_spec = bios_asset_spec(args);
  const AssetResult bios_found = resolve_asset(args.bios_path, bios_spec, run.program_path);
  if (!bios_found.ok) return fail("BIOS resolution failed: " + bios_found.error);
  args.bios_path = bios_found.path;
  // The expected digest is checked before the ROM is looked for, so a problem with it is reported
  // ahead of a ROM that cannot be found.
  if (!check_expected_rom_sha1(args, &error)) return fail(error);
  // An explicit image past 64 MiB fails on its size, as it would once read,
  // without reading it.
  std::error_code size_error;
  if (!args.rom_path.empty() && fs::is_regular_file(args.rom_path, size_error)) {
    const uint64_t on_disk = fs::file_size(args.rom_path, size_error);
    // Only a file that is too large ends the run here. Other size errors wait for the check on the
    // bytes actually read.
    if (!size_error && !check_rom_size(on_disk, &error) && on_disk > kMaxRomSize) return fail(error);
  }
  const AssetSpec rom_spec = rom_asset_spec(args);
  const AssetResult rom_found = resolve_asset(args.rom_path, rom_spec, run.program_path);
  if (!rom_found.ok) return fail("ROM resolution failed: " + rom_found.error);
  args.rom_path = rom_found.path;

  // A run that chose no mode: a window when one can be shown, else one
  // frame. Only that choice asks SDL whether there is a screen.
  const bool mode_open = !args.steps_given && !args.frames_given && args.tcp_port <= 0 && !netplay &&
                         !args.window_explicit;
  config::complete_run_mode(&args, mode_open && HostWindow::is_available() && host_can_show_window(), netplay);
  // Must be read after complete_run_mode(), which may have just chosen the window or the single
  // headless frame.
  run.windowed = args.window != 0;
  run.quiet = args.quiet != 0;

  // The images themselves.
  if (!run.bios.load_from_file(args.bios_path, config::lower_ascii(effective_bios_sha1(args)), &error)) {
    return fail(error);
  }
  if (!read_rom_image(args.rom_path, run.rom, error)) return fail(error);
  // Repeats the size check on the loaded image, because the one above saw only an explicitly named
  // file and acted only on the upper limit.
  if (!check_rom_size(run.rom.size(), &error)) return fail(error);
  // The digest is worked out once and reused below for the comparison, the isolated render, the
  // program identity and the translation cache.
  run.rom_sha1 = config::lower_ascii(gba::sha1(run.rom.data(), run.rom.size()).hex());
  const std::string expected = config::lower_ascii(args.rom_sha1);
  // Both sides are in lower case, so a digest configured in capitals still matches.
  if (run.rom_sha1 != expected) return fail("ROM SHA-1 mismatch: got " + run.rom_sha1 + " expected " + expected);
  run.header = gba::parse_rom(run.rom.data(), run.rom.size());
  if (!run.header.valid) return fail("invalid ROM header: " + run.header.error);
  // Only files that passed every check are remembered for the next start.
  remember_asset(bios_spec, run.program_path, bios_found);
  remember_asset(rom_spec, run.program_path, rom_found);

  // Netplay is not part of this build.
  if (netplay) {
    // The refusal comes after the files have been checked and remembered, and before any part of
    // the machine exists.
    std::fprintf(stderr, "[korvane:netplay] netplay is not available in this build\n");
    return 1;
  }

  // What was loaded.
  if (!run.quiet) {
    std::printf("bios_loaded sha1=%s size=%zu\n", run.bios.sha1_hex.c_str(), static_cast<size_t>(gba::GbaBios::kSize));
    std::printf("rom_loaded sha1=%s size=%zu title=\"%s\" code=%s entry=0x%08x save=%s signature=%s\n",
                run.rom_sha1.c_str(), run.rom.size(), run.header.title.c_str(), run.header.game_code.c_str(),
                run.header.entry_target, gba::save_type_name(run.header.save_type),
                run.header.save_signature.c_str());
  }

  // The machine.
  run.bus = std::make_unique<gba::GbaBus>();
  run.ppu = std::make_unique<gba::GbaPpu>();
  // The bus and its I/O unit are linked by plain pointers to members of run. The run owns them
  // all, so none may be replaced while the machine is in use.
  run.bus->bios = &run.bios;
  run.bus->shadow_flag = args.audio_shadow != 0;
  run.bus->io.ppu = run.ppu.get();
  // The I/O unit moves DMA through the bus; without it no transfer runs.
  run.bus->io.bus = run.bus.get();

  // BIOS emulation and the back-end lines.
  apply_switch_override("KORVANE_BIOS_HLE", &args.bios_hle);
  apply_switch_override("KORVANE_BIOS_HLE_KEEP_INTRO", &args.bios_hle_keep_intro);
  // This setting has a third state, -1 for the game's default, so it is written only when the
  // variable is set and cannot go through the two-state helper.
  if (env::is_set("KORVANE_BIOS_SKIP_INTRO")) args.bios_skip_intro = env::on_unless_zero("KORVANE_BIOS_SKIP_INTRO");
  // The mode is set only now, after the environment had its chance to change args.bios_hle.
  gba::bios_hle_set_mode(args.bios_hle ? gba::BiosHleMode::Hle : gba::BiosHleMode::Lle);
  if (!run.quiet) std::printf("bios_backend=%s\n", gba::bios_hle_mode_name(gba::bios_hle_mode()));
  std::printf("scanline_backend=HLE (tile-span native-color composition)\n");
  if (!run.quiet) std::printf("dma_ram_backend=%s\n", gba::dma_ram_implementation());

  // CPU back end.
  g_force_interp = env::on_unless_zero("KORVANE_FORCE_INTERP") ? 1 : 0;
  std::fprintf(stderr, "cpu_backend=%s\n", g_force_interp ? "interpreter (KORVANE_FORCE_INTERP)" : "static-recompiled");
  // Forcing the interpreter and insisting on the generated code contradict each other, so the run
  // ends instead of silently preferring one.
  if (g_force_interp && env::on_unless_zero("KORVANE_STRICT_STATIC")) {
    std::fprintf(stderr, "force_interp=REJECTED strict static mode requires the generated native backend\n");
    return 1;
  }
  if (!run.quiet) {
    std::printf("force_interp=%s\n", g_force_interp ? "ENABLED" : "DISABLED");
    if (g_force_interp) std::printf("force-interp: main-thread instructions interpreted (ostrik backend disabled)\n");
  }

  // Environment overrides.
  run.ws_wip = env::on_unless_zero("KORVANE_WS_WIP");
  if (env::is_set("KORVANE_RESIZE_VIEW")) args.resize_view = env::on_unless_zero("KORVANE_RESIZE_VIEW");
  if (env::is_set("KORVANE_TOUCH_EMULATION")) args.touch_emulation = env::on_unless_zero("KORVANE_TOUCH_EMULATION");
  if (env::is_set("KORVANE_VIEW_DENSITY")) args.view_density = env::on_unless_zero("KORVANE_VIEW_DENSITY");
  if (const char* v = env::value("KORVANE_TCP_OBSERVE")) {
    // Text that is not a number reads as 0 and fails the range test, so "abc" or "70000" leaves
    // the configured port in place.
    const int port = std::atoi(v);
    if (port >= 1 && port <= 65535) args.tcp_observe_port = port;
  }
  if (const char* v = env::value("KORVANE_VIEW_ZOOM")) {
    // Unreadable text gives 0.0 and falls outside the range, as do 0.2 and 5: the configured zoom
    // then stays.
    const double zoom = std::atof(v);
    if (zoom >= 0.25 && zoom <= 4.0) args.view_zoom = static_cast<float>(zoom);
  }

  // The view.
  ViewRequest view;
  view.view_width = args.view_width;
  view.fullscreen = args.fullscreen;
  view.windowed = run.windowed;
  view.resize_view = args.resize_view != 0;
  view.quiet = run.quiet;
  view.ws_wip = run.ws_wip;
  view.env_view_width = env::value("KORVANE_VIEW_WIDTH");
  view.env_widescreen = env::value("KORVANE_WIDESCREEN");
  view.widescreen_max_width = options.widescreen_max_width;
  view.resize_view_capable = options.resize_view_capable;
  view.resize_max_width = options.resize_max_width;
  const ViewPlan plan = plan_view(view);
  std::fputs(plan.messages.c_str(), stderr);
  // The menu's context starts with slot 1 of 9 and speed 4; a window
  // completes it.
  run.ui = RuntimeUiContext{};
  run.ui.options = &options;
  // Resizing takes precedence as mode 2; otherwise a width of 241 or more gives 1 and 240 gives 0.
  // This has to look at args.view_width before it is overwritten below with the width in effect.
  run.ui.view_mode = plan.resize_driven ? 2 : args.view_width >= 241 ? 1 : 0;
  run.ppu->set_view_margins(plan.margin_left, plan.margin_right, 0, 0);
  // Read back from the PPU, so that the width, the published view and the message use the margins
  // it really holds. Margins of 40 and 40 make the view 320 wide.
  const uint32_t left = run.ppu->margin_left();
  const uint32_t right = run.ppu->margin_right();
  args.view_width = static_cast<int32_t>(240 + left + right);
  ws_publish_view(left, right);
  if (g_ws_active && options.install_widescreen != nullptr) {
    run.widescreen_installed = true;
    options.install_widescreen();
  }
  if ((left | right) != 0 && !run.quiet) {
    std::fprintf(stderr, "%sextended view ON: requested=%dx160 effective=%ux%u margins=%u/%u; %s\n", kTag,
                 plan.requested_width, run.ppu->frame_width(), run.ppu->frame_height(), left, right,
                 "set --view-width 240 for the faithful view");
  }

  // Cartridge and save memory.
  run.bus->solar_enabled = options.has_solar_sensor != 0 || env::on_unless_zero("KORVANE_SOLAR");
  run.bus->set_rom(run.rom.data(), run.rom.size());
  // The isolated render's snapshots carry this digest: not worked out again.
  isolated_use_rom_digest(run.rom.data(), run.rom.size(), run.rom_sha1);
  if (!run.quiet && run.bus->mapper.enabled) {
    std::printf("matrix_mapper=active physical_size=%zu aperture=%zu page_size=%zu\n", run.rom.size(),
                static_cast<size_t>(8192), static_cast<size_t>(512));
  }
  reset_solar_glue();
  if (run.bus->solar.enabled()) {
    // The sensor calls solar_host_brightness, and the description's own source is kept beside it
    // in a global.
    g_solar_game_provider = options.solar_value;
    run.bus->solar.provider = solar_host_brightness;
  }
  // Stays empty unless a type was given, because the default 0 in args.save_type would otherwise
  // pass for a deliberate choice.
  std::optional<gba::SaveType> configured;
  if (args.save_type_set) configured = static_cast<gba::SaveType>(args.save_type);
  if (!resolve_save_configuration(run.header.save_type, configured, args.save_size, env::value("KORVANE_SAVE_TYPE"),
                                  &run.save_config, &error)) {
    std::fprintf(stderr, "%s%s\n", kTag, error.c_str());
    runtime_shutdown();
    return 1;
  }
  // Reported, even in a quiet run, whenever the type did not come from the ROM's signature; the
  // line shows both the chosen and the detected type.
  if (run.save_config.source != SaveTypeSource::RomSignature) {
    std::printf("save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n",
                save_type_source_name(run.save_config.source), gba::save_type_name(run.save_config.type),
                static_cast<size_t>(run.save_config.size), gba::save_type_name(run.header.save_type),
                run.header.save_signature.c_str(), run.header.save_signature_offset);
  }
  // Overwrites the detected type, so later readers of the header see the one in use. The message
  // above needs the detected value and must come before this.
  run.header.save_type = run.save_config.type;
  args.save_size = run.save_config.size;
  // A size of 0 selects the usual size for the type: Flash64K then gets 65536 bytes and Flash128K
  // 131072. Any other value is passed on as it is.
  const uint64_t size = run.save_config.size;
  switch (run.save_config.type) {
    case gba::SaveType::Sram:
      run.bus->save.configure_sram(size ? size : 32768);
      break;
    case gba::SaveType::Eeprom:
      run.bus->save.configure_eeprom(size ? size : 8192);
      break;
    case gba::SaveType::Flash64K:
      run.bus->save.configure_flash(size ? size : 65536);
      break;
    case gba::SaveType::Flash128K:
      run.bus->save.configure_flash(size ? size : 131072);
      break;
    case gba::SaveType::None:
      break;
  }
  // Without a configured path the save lies beside the ROM: "roms/game.gba" gives "roms/game.sav".
  if (args.save_path.empty()) args.save_path = with_extension(args.rom_path, ".sav");
  // Needs the memory configured above, whose capacity it checks the file against. The reason for a
  // failure has already been printed.
  if (load_battery_save(run) != 0) return 1;

  // Publish the machine; the guest starts as the BIOS reset leaves it.
  set_active_bus(run.bus.get());
  set_active_ppu(run.ppu.get());
  runtime_init(run.bus.get());
  runtime_trace_reset();
  // Comes before the boot skip below, since clearing the registers afterwards would wipe whatever
  // the skip had put there.
  reset_guest_registers();

  // Boot.
  self_heal_reset();
  // An explicit 0 or 1 decides alone. Otherwise the intro is skipped only under BIOS emulation
  // that was not told to keep it: hle=1, keep=0 and skip=-1 give true, while skip=0 gives false.
  const bool skip_intro =
      args.bios_skip_intro == 0 || args.bios_skip_intro == 1 ? args.bios_skip_intro == 1
                                                             : (args.bios_hle && !args.bios_hle_keep_intro);
  // 0x08000000 is where cartridge ROM starts in the guest's address space. The skip is left out
  // when a state is to be loaded.
  if (skip_intro && args.load_state.empty()) gba::bios_hle_boot_skip(0x08000000u);
  if (!run.quiet && args.load_state.empty()) {
    std::printf("bios_boot=%s (%s)\n", args.bios_hle ? "HLE" : "LLE", skip_intro ? "intro skipped" : "real intro");
  }

  // Run-time translation and the widescreen diagnostics.
  self_heal_set_program_identity(run.header.title.c_str(), run.header.game_code.c_str(), run.rom_sha1.c_str());
  // From here on a failure has to leave through fail_bound(), so that translation and the runtime
  // are shut down again.
  overlay_loader_init("ostrik_cache", run.rom_sha1, &run.bios);
  ws_provenance_init_from_env();
  if (run.ws_wip) ws_sidecar_init_from_env();

  // The run counters start at zero (RunState's initial values).

  // Memory trace.
  if (const char* trace_path = env::value("KORVANE_WRAM_TRACE")) {
    // Setting the variable is enough to turn the trace on; an empty value picks the default file
    // name.
    const std::string path = trace_path[0] != '\0' ? trace_path : "korvane_trace.jsonl";
    const char* lo = env::value("KORVANE_WRAM_TRACE_LO");
    const char* hi = env::value("KORVANE_WRAM_TRACE_HI");
    // Base 0 accepts "0x02000000" as well as decimal, and unreadable text counts as 0. With
    // neither bound set, the whole address range is traced.
    const uint32_t low = lo != nullptr ? static_cast<uint32_t>(std::strtoul(lo, nullptr, 0)) : 0;
    const uint32_t high = hi != nullptr ? static_cast<uint32_t>(std::strtoul(hi, nullptr, 0)) : 0xFFFFFFFFu;
    // A trace file that cannot be opened is reported but does not stop the run.
    if (!run.memory_trace.open(path, low, high, *run.bus)) {
      std::fprintf(stderr, "%scould not open memory trace %s\n", kTag, path.c_str());
    }
  }

  // Frame start.
  if (options.frame_start != nullptr || options.frame_view != nullptr) {
    runtime_set_frame_start_hook([&run] { frame_start_hook(run); });
    // Called once directly as well, so the first view does not have to wait for the hook.
    if (options.frame_view != nullptr) call_frame_view(run);
  }

  // Touch input, only for a description with a touch handler (never this game).
  set_up_touch_input(run);

  // The debug server modes.
  // "--tcp": no window; a named state is loaded before the server starts,
  // since the boot skip has already been left out for it.
  if (args.tcp_port > 0) {
    // This mode returns before a window object exists, so the input traces, the assist script and
    // the presentation hooks set up below do not apply to it.
    if (const int code = start_up_loads(run); code >= 0) return code;
    std::fflush(stdout);
    return -1;
  }

  // The window object and the frame-dump and phase switches.
  run.window = std::make_unique<HostWindow>();
  if (const char* dir = env::value("KORVANE_FRAMEDUMP_DIR")) run.framedump_dir = dir;
  if (const char* start = env::value("KORVANE_FRAMEDUMP_START")) run.framedump_start = std::strtoull(start, nullptr, 10);
  if (const char* count = env::value("KORVANE_FRAMEDUMP_COUNT")) run.framedump_count = std::atoi(count);
  run.phases = FramePhaseRing::from_environment(
      [] { return static_cast<int64_t>(overlay_game_thread_compile_ns()); });

  // Windowed runs.
  if (run.windowed) {
    // Here a window was asked for, so its absence is an error; a run that chose no mode has
    // already fallen back to a headless frame.
    if (!HostWindow::is_available()) {
      return fail_bound("--window requested but SDL2 is not available in this build");
    }
    // A code of 0 or more ends the run, and open_window() has then done its own clean-up.
    if (const int code = open_window(run, plan.resize_driven); code >= 0) return code;
  }

  // Frame rate.
  run.host_rate = options.frame_rate_hz != nullptr ? options.frame_rate_hz() : 0;
  // A rate of 0 keeps the pacer's own target. Headless runs have no pacer, since only
  // open_window() creates one.
  if (run.host_rate > 0 && run.pacer != nullptr) run.pacer->set_target_hz(run.host_rate);

  // Fast-forward and rewind.
  run.fast_forward_multiplier = std::clamp(run.window->fast_forward_multiplier(), 2, 10);
  set_up_rewind(run);

  // Input trace.
  const char* record_path = env::value("KORVANE_INPUT_RECORD");
  const char* replay_path = env::value("KORVANE_INPUT_REPLAY");
  // An empty value counts as not set, for recording and replaying alike.
  const bool recording = record_path != nullptr && record_path[0] != '\0';
  run.replaying = replay_path != nullptr && replay_path[0] != '\0';
  if (recording && run.replaying) {
    return fail_bound("KORVANE_INPUT_RECORD and KORVANE_INPUT_REPLAY are mutually exclusive");
  }
  if (recording) {
    // A file already at this path is truncated now, even if a later step of the set-up fails.
    if (!run.recorder.open(record_path)) return fail_bound(std::string("could not create input trace ") + record_path);
    if (!run.quiet) std::printf("input_record=ENABLED path=\"%s\"\n", record_path);
  }
  if (run.replaying) {
    std::ifstream in(replay_path, std::ios::binary);
    if (!in.is_open()) return fail_bound(std::string("could not open input trace ") + replay_path);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string bad_line;
    if (!parse_input_trace(text, &run.replay_events, &bad_line)) {
      return fail_bound("invalid input trace line: " + bad_line);
    }
    // A file of nothing but comments and empty lines parses without error yet holds no keys to
    // replay, so it is refused separately.
    if (run.replay_events.empty()) return fail_bound(std::string("input trace has no events: ") + replay_path);
    if (!run.quiet) {
      std::printf("input_replay=ENABLED path=\"%s\" events=%zu\n", replay_path, run.replay_events.size());
    }
  } else if (!run.quiet) {
    std::printf("input_replay=DISABLED\n");
  }

  // Assist script.
  if (const char* script = env::value("KORVANE_ASSIST_SCRIPT"); script != nullptr && script[0] != '\0') {
    std::string bad_entry;
    // An entry names a service step and an action: "120:save1;300:load1" gives two events, at
    // steps 120 and 300.
    if (!parse_assist_script(script, &run.assist_script, &bad_entry)) {
      return fail_bound("invalid Assist script event: " + bad_entry);
    }
    if (!run.quiet) std::printf("assist_script=ENABLED events=%zu\n", run.assist_script.size());
  }

  // The window keeps responding during long guest computations.
  if (run.windowed) runtime_set_host_service_hook([&run] { run_game_host_service_hook(run); });

  // Presentation in place: windowed runs show each frame from inside the
  // guest's own call stack.
  const char* in_place = env::value("KORVANE_PRESENT_IN_PLACE");
  // On by default: only a value starting with "0" turns it off, so an empty one leaves it on,
  // unlike the switches read through env::on_unless_zero. The sidecar turns it off regardless.
  run.present_in_place = !(in_place != nullptr && in_place[0] == '0') && !ws_sidecar_enabled();
  if (run.present_in_place && run.windowed) {
    std::fprintf(stderr,
                 "%spresent-in-place ON (frame-boundary resume misses eliminated structurally; "
                 "KORVANE_PRESENT_IN_PLACE=0 to disable)\n",
                 kTag);
    runtime_set_frame_present_hook([&run] { return run_game_present_hook(run); });
  }

  // Step limit.
  if (args.steps_given) run.step_limit = args.steps > 0 ? args.steps : 0;

  // Start position. The frame the machine starts on is not shown: the first
  // present is of the first frame the guest completes.
  run.last_presented_frame = run.ppu->frame_count();
  // Follows the assignment above, so that a value the loads leave in last_presented_frame is not
  // overwritten.
  if (const int code = start_up_loads(run); code >= 0) return code;

  // Scripted input of unattended headless runs.
  if (const char* demo = env::value("KORVANE_DEMO_INPUT"); demo != nullptr && demo[0] != '\0' && !run.windowed) {
    run.demo_input = demo;
  }
  if (const char* boss = env::value("KORVANE_BOSS_STRATEGY")) run.boss_strategy = boss;

  // A bounded headless run unwinds the guest only at its final frame.
  if (run.present_in_place && !run.windowed && args.frames >= 0 && args.tcp_port <= 0 && run.demo_input.empty() &&
      !run.replaying) {
    // Uses the same hook as the windowed case above; the two conditions exclude each other, so
    // neither replaces the other. Runs with scripted input or a replay keep the ordinary path.
    runtime_set_frame_present_hook([&run] { return headless_present_hook(run); });
    std::fprintf(stderr,
                 "%sheadless present-in-place ON (unwind at final frame only; KORVANE_PRESENT_IN_PLACE=0 to "
                 "disable)\n",
                 kTag);
  }

  // Taken once ahead of the frame loop, so the keys for the starting frame are in place before the
  // guest runs on.
  if (run.replaying) input_replay_step(run);
  if (run.windowed) host_service_step(run);
  std::fflush(stdout);
  return -1;
}

RunHookGuard::~RunHookGuard() {
  // The frame start hook holds a reference to run and must be gone before the run is destroyed.
  runtime_set_vblank_input_hook({});
  runtime_set_frame_start_hook({});
  // Shuts the runtime down only while it is still bound to this run's bus. A set-up that failed
  // before publishing the machine, or a run no longer bound, is left alone.
  if (run.bus != nullptr && active_bus() == run.bus.get()) runtime_shutdown();
}

int run_game(int argc, char** argv, const RunOptions& options) {
  int code = 1;
  {
    // Locals are destroyed in reverse order: the observer guard joins the server thread first, the
    // hook guard then detaches the runtime, and only after that does the state both refer to go
    // away.
    RunState run(options);
    const RunHookGuard guard{run};
    const ObserverGuard observer_guard{run};
    code = set_up_run(run, argc, argv);
    if (code < 0 && run.args.tcp_port > 0) {
      // The shutdown runs even when the server could not serve, and its code is then replaced by 1
      // so that the failure shows in the exit code.
      const bool served = run_tcp_mode(run);
      code = shut_down_run(run);
      if (!served) code = 1;
    } else if (code < 0) {
      run_frame_loop(run);
      code = shut_down_run(run);
    }
  }
  // Cleared after the run and its guards are gone, so neither hook outlasts this call.
  g_runtime_ram_dispatch_hook = nullptr;
  g_runtime_force_interp_hook = nullptr;
  std::fflush(stdout);
  return code;
}

}  // namespace korvane
