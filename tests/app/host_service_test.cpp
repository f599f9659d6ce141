// The host service step, the pause step, the frame-rate poll and the present
// paths over recorded pump reports, through a recording stand-in of the
// window and pacer seam.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_util.h"
#include "app/run_state.h"
#include "app/solar_glue.h"
#include "debug/mods.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "host/frame_pacer.h"
#include "runtime/scheduler.h"

namespace {

using korvane::HostInput;
using korvane::RunState;

// Stands in for the window and pacer. Input comes from a queue of prepared reports, and most calls
// with an effect go into one log, so a test can compare their order. Pacer targets and audio
// blocks have lists of their own and do not show up in that log.
class RecordingHost : public korvane::WindowedHost {
 public:
  HostInput pump() override {
    ++pumps;
    log.push_back("pump");
    // Runs before the report is taken, with a pump number that starts at 1. A test can use it to
    // change the run in the middle of a present path.
    if (on_pump) on_pump(pumps);
    // An empty queue gives a default report, that is, no key held and no hotkey, so a test may
    // take more steps than it fed reports.
    if (reports.empty()) return HostInput{};
    HostInput in = reports.front();
    reports.pop_front();
    return in;
  }
  void present(const uint8_t* rgb) override {
    // A null picture is logged under its own name, so that a test comparing the log notices it.
    log.push_back(rgb != nullptr ? "present" : "present(null)");
    ++presents;
  }
  void push_audio_samples(const int16_t* samples, size_t count) override {
    // Copies the block, so the later comparison does not depend on the caller's buffer.
    audio.emplace_back(samples, samples + count);
  }
  void service_events() override { log.push_back("service_events"); }
  bool wait_for_foreground() override { return true; }
  int fullscreen() override { return fullscreen_mode; }
  void set_fullscreen(int mode) override {
    log.push_back("fullscreen " + std::to_string(mode));
    // The setters store what they are given, because the step reads the current value back: two
    // volume keys in one report build on each other.
    fullscreen_mode = mode;
  }
  void adjust_scale(int step) override { log.push_back("scale " + std::to_string(step)); }
  int volume() override { return volume_level; }
  void set_volume(int v) override {
    log.push_back("volume " + std::to_string(v));
    volume_level = v;
  }
  bool fps_readout() override { return readout; }
  void set_fps_readout(bool on) override {
    log.push_back(on ? "readout on" : "readout off");
    readout = on;
  }
  bool pacer_engaged() override { return engaged; }
  void pacer_wait() override { log.push_back("wait"); }
  void pacer_reset() override { log.push_back("pacer reset"); }
  void pacer_set_target_hz(double hz) override { targets.push_back(hz); }
  // Follows the result of the real adapter for the two cases tested further down: 2 at 120 Hz and
  // 1 at the console's rate.
  int presents_per_guest_frame(int hz) override { return hz >= 120 ? 2 : 1; }

  std::deque<HostInput> reports;
  std::function<void(int)> on_pump;
  std::vector<std::string> log;
  std::vector<double> targets;
  std::vector<std::vector<int16_t>> audio;  // every pushed block
  int pumps = 0;
  int presents = 0;
  int fullscreen_mode = 0;
  int volume_level = 100;
  bool readout = false;
  // While this is false, the frame rate poll must not set a target.
  bool engaged = true;
};

// Outlives the fixture, so a value left by one test is still there in the next. Tests that install
// test_frame_rate set it before they poll.
int s_frame_rate = 0;
int test_frame_rate() { return s_frame_rate; }

// Builds a run with a real bus and picture unit but a recorded host. Tests change run and options
// directly and then call one step at a time.
class HostService : public testing::Test {
 public:
  HostService() : run(options) {
    run.bus = std::make_unique<gba::GbaBus>();
    run.ppu = std::make_unique<gba::GbaPpu>();
    // The bus gets a plain pointer; run.ppu keeps ownership and has to stay in place while the bus
    // is used.
    run.bus->io.ppu = run.ppu.get();
    run.windowed = true;
    auto host = std::make_unique<RecordingHost>();
    // Taken before the move. run.host owns the object from then on, so this pointer is good until
    // run.host is replaced.
    recording = host.get();
    run.host = std::move(host);
    // -1 sets no frame limit, so present calls do not ask to quit because of a count.
    run.args.frames = -1;
  }
  void feed(std::initializer_list<HostInput> reports) {
    for (const HostInput& r : reports) recording->reports.push_back(r);
  }
  // Drops the pump entries, which come with each service step and would hide the order of the
  // effects.
  std::vector<std::string> log_without_pumps() const {
    std::vector<std::string> out;
    for (const std::string& e : recording->log) {
      if (e != "pump") out.push_back(e);
    }
    return out;
  }

  // Must stay declared before run, which is constructed from it. Tests change it after
  // construction and the run sees the change.
  korvane::RunOptions options{};
  RunState run;
  RecordingHost* recording = nullptr;
};

// Starts from a default report, so a test names just the fields it cares about.
HostInput report(std::function<void(HostInput&)> set) {
  HostInput in;
  set(in);
  return in;
}

TEST_F(HostService, NothingWithoutAWindow) {
  run.windowed = false;
  // The waiting quit report proves the point: without a window it is not even fetched.
  feed({report([](HostInput& i) { i.quit = true; })});
  korvane::host_service_step(run);
  EXPECT_EQ(recording->pumps, 0);
  EXPECT_FALSE(run.quit);
}

TEST_F(HostService, KeysAndQuitReachTheRun) {
  // Keys are active low: 0x3F6 is 0x3FF with bits 0 and 3 cleared, which means A and Start are
  // held. The second report has default keys, so 0x3FF, nothing held, replaces them.
  feed({report([](HostInput& i) { i.keys = 0x3F6; }), report([](HostInput& i) { i.quit = true; })});
  korvane::host_service_step(run);
  EXPECT_EQ(run.bus->io.host_keys, 0x3F6);
  EXPECT_FALSE(run.quit);
  korvane::host_service_step(run);
  EXPECT_EQ(run.bus->io.host_keys, 0x3FF);
  EXPECT_TRUE(run.quit);
  EXPECT_EQ(run.service_count, 2u);
  // A replayed trace owns the keys.
  run.replaying = true;
  // 0x000 would mean that all ten keys are held; during a replay it must not reach the bus.
  feed({report([](HostInput& i) { i.keys = 0x000; })});
  korvane::host_service_step(run);
  EXPECT_EQ(run.bus->io.host_keys, 0x3FF);
}

TEST_F(HostService, HotkeysInTheirOrder) {
  const HostInput all = report([](HostInput& i) {
    i.fullscreen = i.window_bigger = i.window_smaller = i.volume_up = i.volume_down = i.display_perf = i.pause = true;
  });
  // Up comes before down, with a step of 10 and a limit of 100: 95 goes to 100, then to 90. In the
  // opposite order the step would end at 95.
  recording->volume_level = 95;
  feed({all});
  korvane::host_service_step(run);
  EXPECT_EQ(log_without_pumps(), (std::vector<std::string>{"fullscreen 1", "scale 1", "scale -1", "volume 100",
                                                          "volume 90", "readout on"}));
  // Entering pause adds no "pacer reset" to the log above; leaving it does.
  EXPECT_TRUE(run.paused);
  recording->log.clear();
  feed({all});
  korvane::host_service_step(run);
  // Leaving pause re-anchors the pacer.
  EXPECT_EQ(log_without_pumps(), (std::vector<std::string>{"fullscreen 0", "scale 1", "scale -1", "volume 100",
                                                          "volume 90", "readout off", "pacer reset"}));
  EXPECT_FALSE(run.paused);
}

TEST_F(HostService, FullscreenEntersTheConfiguredModeAndVolumeClamps) {
  // The first press enters mode 2 instead of 1, and the next one returns to 0. Volume 4 minus 10
  // stops at 0.
  run.args.fullscreen = 2;
  recording->volume_level = 4;
  feed({report([](HostInput& i) { i.fullscreen = i.volume_down = true; }),
        report([](HostInput& i) { i.fullscreen = true; })});
  korvane::host_service_step(run);
  korvane::host_service_step(run);
  EXPECT_EQ(log_without_pumps(), (std::vector<std::string>{"fullscreen 2", "volume 0", "fullscreen 0"}));
}

TEST_F(HostService, FastForwardFromTurboAndItsGate) {
  // Turbo works while it is held: the second, default report switches fast-forward off again.
  run.ui.fast_forward_speed = 7;
  feed({report([](HostInput& i) { i.turbo = true; }), HostInput{}});
  korvane::host_service_step(run);
  EXPECT_TRUE(run.fast_forward);
  EXPECT_EQ(run.fast_forward_multiplier, 7);
  korvane::host_service_step(run);
  EXPECT_FALSE(run.fast_forward);
  // A speed of 50 is limited to 10. Here the setting itself turns fast-forward on, with no turbo
  // key involved.
  run.ui.fast_forward_speed = 50;
  run.ui.fast_forward = 1;
  korvane::host_service_step(run);
  EXPECT_TRUE(run.fast_forward);
  EXPECT_EQ(run.fast_forward_multiplier, 10);
  // A description that offers assist tools, with the switch off: no fast-forward.
  options.assist_tools_offered = 1;
  run.ui.assist_enabled = 0;
  feed({report([](HostInput& i) { i.turbo = true; })});
  korvane::host_service_step(run);
  EXPECT_FALSE(run.fast_forward);
  // No report is left in the queue, so fast-forward returns through ui.fast_forward, which is
  // still 1 from above.
  run.ui.assist_enabled = 1;
  korvane::host_service_step(run);
  EXPECT_TRUE(run.fast_forward);
}

TEST_F(HostService, AssistScriptEventsFireOnTheirStep) {
  std::string bad;
  // Steps count from 1 and two entries may share a step. Fast-forward holds from step 2 until step
  // 5 switches it off.
  ASSERT_TRUE(korvane::parse_assist_script("2:fast_on;3:save4;3:load10;4:rewind;5:fast_off", &run.assist_script, &bad));
  // The script's save and load reach the slots (slot 10 has no file).
  app_test::TempDir dir;
  // Slot files sit beside the ROM and take its name: game.gba with slot 4 gives game.state4.
  run.args.rom_path = dir / "game.gba";
  testing::internal::CaptureStdout();
  std::vector<bool> fast;
  for (int i = 0; i < 6; ++i) {
    korvane::host_service_step(run);
    fast.push_back(run.fast_forward);
  }
  // Both events of step 3 are printed before the save happens, so its line comes after load10. The
  // load of the missing slot 10 and the rewind add no line beyond their event.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "assist_script_event pump=2 action=fast_on\n"
            "assist_script_event pump=3 action=save4\n"
            "assist_script_event pump=3 action=load10\n"
            "savestate_saved slot=4 path=\"" + dir / "game.state4" + "\"\n"
            "assist_script_event pump=4 action=rewind\n"
            "assist_script_event pump=5 action=fast_off\n");
  EXPECT_EQ(fast, (std::vector<bool>{false, true, true, true, false, false}));
}

TEST_F(HostService, RecordingWritesTheFirstStepThenChanges) {
  app_test::TempDir dir;
  ASSERT_TRUE(run.recorder.open(dir / "keys.txt"));
  feed({HostInput{}, HostInput{}, report([](HostInput& i) { i.keys = 0x3FE; }),
        report([](HostInput& i) { i.keys = 0x3FE; }), HostInput{}});
  // Five steps give three rows: the first step, the press and the release. Repeated keys write
  // nothing, and the frame column stays 0 because no guest code runs.
  for (int i = 0; i < 5; ++i) korvane::host_service_step(run);
  // The file is read while the recorder is still open, so its rows must have reached the disk by
  // now.
  EXPECT_EQ(app_test::read_text(dir / "keys.txt"),
            "# korvane-keyinput-v1\n# frame,keyinput_active_low\n0,0x03FF\n0,0x03FE\n0,0x03FF\n");
}

TEST_F(HostService, GyroFromTheDeviceOrTheMouse) {
  std::vector<uint8_t> rom(256, 0);
  // Offset 0xAC is where the cartridge header holds its four-letter game code; with this code
  // configure turns the gyro on.
  std::memcpy(rom.data() + 0xAC, "RZWE", 4);
  run.bus->gyro.configure(rom.data(), rom.size());
  ASSERT_TRUE(run.bus->gyro.enabled());
  // The device path comes out as -z x sensitivity x calibration x 128. First: -1 x 4 x 4 x 128 =
  // -2048, limited to -1536. Last, with calibration counted as 1: 0.25 x 4 x 1 x 128 = 128.
  run.args.gyro_sensitivity = 4.0f;
  options.gyro_calibration = 4.0f;
  feed({report([](HostInput& i) { i.gyro_z = 1.0f; }),
        report([](HostInput& i) {
          // With the mouse held, its movement replaces the device reading, although gyro_z is 1.0
          // in the same report.
          i.mouse_held = true;
          i.mouse_dx = 2;
          i.gyro_z = 1.0f;
        }),
        report([](HostInput& i) { i.gyro_z = -0.25f; })});
  korvane::host_service_step(run);
  EXPECT_EQ(run.bus->gyro.sample_offset(), -1536);  // -2048, clamped
  korvane::host_service_step(run);
  EXPECT_EQ(run.bus->gyro.sample_offset(), 800);  // 2 x 25 x 16
  options.gyro_calibration = -1.0f;                // not positive: counts as 1
  korvane::host_service_step(run);
  EXPECT_EQ(run.bus->gyro.sample_offset(), 128);
}

TEST_F(HostService, SolarStepsBothWays) {
  run.bus->solar.configure(true);
  ASSERT_TRUE(run.bus->solar.enabled());
  // The override step lives in globals that outlast the fixture, so the test resets it here and
  // once more at its end.
  korvane::reset_solar_glue();
  const HostInput brighter = report([](HostInput& i) { i.solar_brighter = true; });
  const HostInput dimmer = report([](HostInput& i) { i.solar_dimmer = true; });
  const HostInput live = report([](HostInput& i) { i.solar_live = true; });
  const HostInput both = report([](HostInput& i) { i.solar_brighter = i.solar_dimmer = true; });
  testing::internal::CaptureStdout();
  // From -1, no override, brighter starts at the bottom (0) and dimmer at the top (8). Both keys
  // together cancel out and print nothing, so six steps give four lines. The printed level is the
  // step plus 1.
  feed({brighter, both, live, dimmer, dimmer, HostInput{}});
  std::vector<int> steps;
  for (int i = 0; i < 6; ++i) {
    korvane::host_service_step(run);
    steps.push_back(korvane::g_solar_override_step);
  }
  EXPECT_EQ(steps, (std::vector<int>{0, 0, -1, 8, 7, 7}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "solar_level=1/9 brightness=0 (override; SolarLive releases)\n"
            "solar_override=off (no provider, sensor dark)\n"
            "solar_level=9/9 brightness=159 (override; SolarLive releases)\n"
            "solar_level=8/9 brightness=127 (override; SolarLive releases)\n");
  EXPECT_EQ(korvane::solar_host_brightness(), 127);
  // To the top and back to the bottom, where it stays.
  testing::internal::CaptureStdout();
  // From step 7 the first press reaches 8, and two more leave it there.
  for (int i = 0; i < 3; ++i) feed({brighter});
  for (int i = 0; i < 3; ++i) korvane::host_service_step(run);
  EXPECT_EQ(korvane::g_solar_override_step, 8);
  for (int i = 0; i < 10; ++i) feed({dimmer});
  for (int i = 0; i < 10; ++i) korvane::host_service_step(run);
  EXPECT_EQ(korvane::g_solar_override_step, 0);
  testing::internal::GetCapturedStdout();
  // With a provider in place, releasing the override hands control to it: the brightness becomes
  // the provider's 42 instead of going dark.
  korvane::g_solar_game_provider = [] { return static_cast<uint8_t>(42); };
  testing::internal::CaptureStdout();
  feed({live});
  korvane::host_service_step(run);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "solar_override=off (game provider resumes)\n");
  EXPECT_EQ(korvane::solar_host_brightness(), 42);
  korvane::reset_solar_glue();
}

TEST_F(HostService, SolarKeysWithoutASensorDoNothing) {
  korvane::reset_solar_glue();
  // The solar sensor is not configured in this test, so the key must leave the step at -1.
  feed({report([](HostInput& i) { i.solar_brighter = true; })});
  korvane::host_service_step(run);
  EXPECT_EQ(korvane::g_solar_override_step, -1);
}

TEST_F(HostService, FrameRatePollFollowsTheGame) {
  options.frame_rate_hz = test_frame_rate;
  // 0 equals the rate the run starts with, so the first poll sets no target.
  s_frame_rate = 0;
  korvane::frame_rate_poll(run);
  EXPECT_TRUE(recording->targets.empty());
  s_frame_rate = 120;
  korvane::frame_rate_poll(run);
  korvane::frame_rate_poll(run);
  s_frame_rate = 0;
  korvane::frame_rate_poll(run);
  s_frame_rate = -5;
  korvane::frame_rate_poll(run);
  // 120 is set once although it was polled twice. Both 0 and -5 select the console's rate,
  // 16777216 / 280896 Hz, and since -5 is a change from 0 the target is set again.
  EXPECT_EQ(recording->targets, (std::vector<double>{120.0, 59.72750056960583, 59.72750056960583}));
  // The run remembers the game's raw value, not the rate that was derived from it; that is what
  // the next poll compares with.
  EXPECT_EQ(run.host_rate, -5);
  recording->engaged = false;
  s_frame_rate = 60;
  korvane::frame_rate_poll(run);
  EXPECT_EQ(recording->targets.size(), 3u);
}

// Two frames of the sound unit's samples (2194 at 65536 Hz) go to the window
// in blocks of at most 2048, through the mods' mixer; fast-forward drops them.
TEST_F(HostService, AudioHandOffDrainsMixesAndPushes) {
  // The CPU cycles of one video frame. A sample takes 256 cycles, so two frames give 561792 / 256
  // = 2194 whole samples.
  const uint32_t frame_cycles = 280896;
  run.bus->audio.tick(2 * frame_cycles);
  const size_t produced = run.bus->audio.samples_available();
  ASSERT_GT(produced, 2048u);
  ASSERT_LT(produced, 4096u);
  // The first call pushes 2048 samples, the second the remaining 146. One call does not loop until
  // the queue is empty.
  korvane::audio_hand_off(run);
  korvane::audio_hand_off(run);
  korvane::audio_hand_off(run);  // nothing left: nothing pushed
  ASSERT_EQ(recording->audio.size(), 2u);
  EXPECT_EQ(recording->audio[0].size(), 2048u);
  EXPECT_EQ(recording->audio[1].size(), produced - 2048u);

  // The mods' mixer works on each pushed block: a looping clip shows in it.
  const std::vector<int16_t> clip(4096, 1000);
  // Registered at 65536 Hz, the sound unit's own rate, so that clip samples map one to one onto
  // the output.
  const uint32_t id = gba_mod_audio_register_pcm_s16_mono(clip.data(), static_cast<uint32_t>(clip.size()), 65536);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(gba_mod_audio_set_enabled(id, 1), 1);
  ASSERT_EQ(gba_mod_audio_play(id, 100, 1), 1);
  run.bus->audio.tick(frame_cycles / 2);
  korvane::audio_hand_off(run);
  ASSERT_EQ(recording->audio.size(), 3u);
  // No sound channel is set up, so the unit's output is flat and its first sample serves as the
  // base. The clip must add exactly 1000 to each sample of the block.
  for (int16_t s : recording->audio[2]) ASSERT_EQ(s, recording->audio[0][0] + 1000);
  // The mixer is reached through free functions, not through the run, so a clip left playing could
  // be heard in later tests.
  gba_mod_audio_reset();

  run.fast_forward = true;
  run.bus->audio.tick(frame_cycles);
  korvane::audio_hand_off(run);
  EXPECT_EQ(recording->audio.size(), 3u);
  EXPECT_EQ(run.bus->audio.samples_available(), 0u);  // drained all the same
}

TEST_F(HostService, PauseStepServicesPresentsAndResetsThePacer) {
  korvane::pause_step(run);  // not paused: nothing
  EXPECT_EQ(recording->pumps, 0);
  // A pause shows the last picture again, so the buffer needs a frame's size before the step
  // starts.
  run.present_buffer.assign(run.ppu->frame_bytes(), 0);
  run.paused = true;
  feed({HostInput{}, HostInput{}, report([](HostInput& i) { i.pause = true; })});
  korvane::pause_step(run);
  EXPECT_FALSE(run.paused);
  // Each pass pumps first and presents after it. The third report ends the pause: the service step
  // resets the pacer, the last picture is shown, and pause_step resets the pacer once more on its
  // way out.
  EXPECT_EQ(log_without_pumps(),
            (std::vector<std::string>{"present", "present", "pacer reset", "present", "pacer reset"}));
  // Quit ends a pause too.
  recording->log.clear();
  run.paused = true;
  feed({report([](HostInput& i) { i.quit = true; })});
  korvane::pause_step(run);
  EXPECT_TRUE(run.quit);
  // Quit leaves the loop without clearing the pause, so callers have to look at run.quit.
  EXPECT_TRUE(run.paused);
}

// Adds nothing to the fixture; it just groups the present tests under a name of their own.
class PresentPaths : public HostService {};

TEST_F(PresentPaths, InPlaceShowsEachNewFrameOnce) {
  EXPECT_FALSE(korvane::present_frame_in_place(run, 1));
  // Frame 1 again: neither a present nor a pump follows, so three calls end with two of each.
  EXPECT_FALSE(korvane::present_frame_in_place(run, 1));
  EXPECT_FALSE(korvane::present_frame_in_place(run, 2));
  EXPECT_EQ(recording->presents, 2);
  EXPECT_EQ(recording->pumps, 2);
  EXPECT_EQ(run.presented_frames, 2);
  EXPECT_EQ(run.last_presented_frame, 2u);
  EXPECT_EQ(run.present_buffer.size(), run.ppu->frame_bytes());
  // A frame limit quits after the last presented frame.
  run.args.frames = 3;
  EXPECT_TRUE(korvane::present_frame_in_place(run, 3));
}

TEST_F(PresentPaths, FastForwardShowsEveryFourthFrame) {
  run.ui.fast_forward = 1;
  run.ui.fast_forward_speed = 4;
  // Carries the ui settings over into run.fast_forward and its multiplier. This step is also the
  // extra pump in the 13 below: 1 + 12 frames.
  korvane::host_service_step(run);
  std::vector<uint64_t> shown;
  for (uint64_t f = 1; f <= 12; ++f) {
    const int before = recording->presents;
    korvane::present_frame_in_place(run, f);
    if (recording->presents != before) shown.push_back(f);
  }
  // With multiplier 4, the frames shown are those whose number divides by 4.
  EXPECT_EQ(shown, (std::vector<uint64_t>{4, 8, 12}));
  EXPECT_EQ(run.presented_frames, 3);
  EXPECT_EQ(recording->pumps, 13);  // every frame still services the host
}

TEST_F(PresentPaths, At120HzEachFrameIsPresentedTwice) {
  options.frame_rate_hz = test_frame_rate;
  s_frame_rate = 120;
  for (uint64_t f = 1; f <= 10; ++f) korvane::loop_present_path(run, f);
  EXPECT_EQ(recording->presents, 20);
  // Counts guest frames, not pictures: ten frames shown twice still count as 10.
  EXPECT_EQ(run.presented_frames, 10);
  EXPECT_EQ(recording->targets, (std::vector<double>{120.0}));
  // Each present after its own pacer wait, each followed by a host service step.
  std::vector<std::string> first(recording->log.begin(), recording->log.begin() + 6);
  EXPECT_EQ(first, (std::vector<std::string>{"wait", "present", "pump", "wait", "present", "pump"}));
  // Puts the shared rate back, so that it does not carry over into a later test.
  s_frame_rate = 0;
}

// A state load inside the present path's host service step sets the last
// presented frame for the restored machine; the path keeps that, so the next
// frame is still presented once, with its host service step.
TEST_F(PresentPaths, StateLoadDuringThePathKeepsTheNextFrame) {
  options.frame_rate_hz = test_frame_rate;
  s_frame_rate = 120;
  // Plays the part of a state load during the first pump: it raises the state epoch and sets the
  // last presented frame, the two things the present path has to notice.
  recording->on_pump = [this](int pump) {
    if (pump == 1) {
      ++g_runtime_state_epoch;
      run.last_presented_frame = 4;  // restored frame 5, minus 1
    }
  };
  // Both present paths go through the same checks. The unary plus turns the lambda into a function
  // pointer, and returning r.quit gives it the signature of present_frame_in_place, so one list
  // can hold both.
  for (auto* path : {&korvane::present_frame_in_place, +[](RunState& r, uint64_t f) {
                       korvane::loop_present_path(r, f);
                       return r.quit;
                     }}) {
    recording->log.clear();
    // The hook fires at pump 1, so this reset makes the load happen once more for the second path.
    recording->pumps = 0;
    recording->presents = 0;
    // A value that matches no real frame number, so frame 5 counts as new.
    run.last_presented_frame = ~0ull;
    path(run, 5);
    EXPECT_EQ(recording->presents, 1);  // the repeat of the old frame is skipped
    EXPECT_EQ(run.last_presented_frame, 4u);
    path(run, 5);
    // Frame 5 differs from the stored 4, so it is shown twice at 120 Hz: 1 + 2 = 3 presents, with
    // a pump after each.
    EXPECT_EQ(recording->presents, 3);
    EXPECT_EQ(recording->pumps, 3);
    EXPECT_EQ(run.last_presented_frame, 5u);
  }
  // The hook itself leaves a frame it handled alone (the loop's caller does).
  korvane::present_frame_in_place(run, 5);
  EXPECT_EQ(recording->presents, 3);
  s_frame_rate = 0;
}

TEST_F(PresentPaths, LoopPathDumpsFramesUpToTheCount) {
  app_test::TempDir dir;
  run.present_in_place = false;
  run.framedump_dir = dir.path();
  // From frame 2 with a count of 2, frames 2 and 3 are written; the second dump completes the
  // count and makes the run quit.
  run.framedump_start = 2;
  run.framedump_count = 2;
  for (uint64_t f = 1; f <= 3 && !run.quit; ++f) korvane::loop_present_path(run, f);
  EXPECT_TRUE(run.quit);
  EXPECT_FALSE(std::filesystem::exists(dir / "f_000001.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "f_000002.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "f_000003.png"));
  // Presentation in place never dumps.
  run.present_in_place = true;
  run.quit = false;
  // Clearing the count leaves room for another dump, so the missing file for frame 4 is due to the
  // in-place path and not to a used-up count.
  run.frame_dumps_written = 0;
  korvane::present_frame_in_place(run, 4);
  EXPECT_FALSE(std::filesystem::exists(dir / "f_000004.png"));
}

}  // namespace

namespace {

// The run's own adapter over the real pacer: the game's rate sets its period,
// and 0 restores the console's.
TEST(WindowedHostAdapter, FrameRatePollSetsThePacersPeriod) {
  korvane::RunOptions options{};
  options.frame_rate_hz = test_frame_rate;
  RunState run(options);
  korvane::FramePacer pacer;
  // The window is null because this test uses just the pacer side of the adapter.
  run.host = korvane::make_windowed_host(nullptr, &pacer);
  // The pacer starts with the console's period before any poll: 1000000000 / 59.7275 = 16742706
  // ns, with the fraction cut off.
  EXPECT_EQ(pacer.period_ns, 16742706);
  s_frame_rate = 120;
  korvane::frame_rate_poll(run);
  // 1000000000 / 120 = 8333333 ns, the time between two presents; with two presents per guest
  // frame the guest still runs at about 60 frames a second.
  EXPECT_EQ(pacer.period_ns, 8333333);
  EXPECT_EQ(run.host->presents_per_guest_frame(run.host_rate), 2);
  s_frame_rate = 0;
  korvane::frame_rate_poll(run);
  EXPECT_EQ(pacer.period_ns, 16742706);
  EXPECT_EQ(run.host->presents_per_guest_frame(run.host_rate), 1);
}

}  // namespace
