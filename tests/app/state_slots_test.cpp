// The run's save-state duties on a run of the savestate cartridge: slot,
// suspend and marker files, slot saves and loads with their lines, the
// menu's requests, the assist gate, rewind, background and terminate
// events, the start-up resume, and a slot load inside the present hook.
#include "app/state_slots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "app/state_run.h"
#include "debug/mods.h"
#include "debug/save_state.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace {

namespace fs = std::filesystem;
using korvane::HostInput;
using state_run::StateRun;

// The cartridge's interrupts in the resumable style, as the program runs them.
const int kResumable = setenv("KORVANE_RESUMABLE_CART_IRQ", "1", 0);

HostInput input(std::function<void(HostInput&)> set) {
  HostInput in;
  set(in);
  return in;
}

class StateSlots : public testing::Test {
 public:
  StateSlots() : m(dir.path(), options) {}
  void SetUp() override {
    ASSERT_TRUE(m.bios_ok);
    m.run_to_frame(30);
  }
  std::string out_of(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    err = testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout();
  }
  std::string path(const std::string& name) const { return dir / name; }

  app_test::TempDir dir;
  korvane::RunOptions options{};
  StateRun m;
  std::string err;
};

TEST_F(StateSlots, FileNames) {
  EXPECT_EQ(path("game.state3"), korvane::slot_path(m.run, 3));
  EXPECT_EQ(path("game.suspend.state"), korvane::suspend_state_path(m.run));
  EXPECT_EQ(path("game.suspend.pending"), korvane::suspend_marker_path(m.run));
  m.run.args.state_dir = path("states");
  EXPECT_EQ(path("states") + "/state3", korvane::slot_path(m.run, 3));
  EXPECT_EQ(path("states") + "/state12", korvane::slot_path(m.run, 12));
}

TEST_F(StateSlots, RewindHistorySizes) {
  struct Case {
    uint8_t seconds, interval;
    size_t capacity;
    uint64_t step;
  };
  for (const Case& c : {Case{0, 15, 0, 15}, Case{2, 15, 9, 15}, Case{2, 1, 121, 1}, Case{2, 0, 121, 1},
                        Case{1, 7, 10, 7}}) {
    options.rewind_seconds = c.seconds;
    options.rewind_interval = c.interval;
    korvane::set_up_rewind(m.run);
    EXPECT_EQ(c.capacity, m.run.rewind.capacity) << int(c.seconds) << "/" << int(c.interval);
    EXPECT_EQ(c.step, m.run.rewind.interval);
  }
}

TEST_F(StateSlots, SlotSaveAndLoadWithTheirLines) {
  const uint64_t epoch = g_runtime_state_epoch;
  std::string out = out_of([&] { m.step(input([](HostInput& i) { i.save_slot = 3; })); });
  EXPECT_EQ("savestate_saved slot=3 path=\"" + path("game.state3") + "\"\n", out);
  const std::vector<uint8_t> saved = m.image();
  EXPECT_TRUE(state_run::read_bytes(path("game.state3")) == saved);
  const uint32_t pc = g_cpu.R[15];
  m.run_to_frame(50);
  out = out_of([&] { m.step(input([](HostInput& i) { i.load_slot = 3; })); });
  char expected[512];
  std::snprintf(expected, sizeof expected, "savestate_loaded slot=3 path=\"%s\" pc=0x%08x frame=30\n",
                path("game.state3").c_str(), pc);
  EXPECT_EQ(expected, out);
  EXPECT_TRUE(m.image() == saved);
  EXPECT_EQ(30u, m.run.frames_seen);
  EXPECT_EQ(29u, m.run.last_presented_frame);
  EXPECT_EQ(0u, g_runtime_cycles);
  EXPECT_EQ(epoch + 1, g_runtime_state_epoch);

  // A slot without a file: the line, and the machine as it was.
  m.run_to_frame(40);
  const std::vector<uint8_t> before = m.image();
  out = out_of([&] { m.step(input([](HostInput& i) { i.load_slot = 5; })); });
  EXPECT_EQ("", out);
  EXPECT_EQ("[korvane:runtime] savestate load (slot 5) failed: snapshot: cannot open for read: " +
                path("game.state5") + "\n",
            err);
  EXPECT_TRUE(m.image() == before);
  EXPECT_EQ(epoch + 1, g_runtime_state_epoch);

  // A save into a folder that is not there.
  m.run.args.state_dir = path("missing");
  out_of([&] { m.step(input([](HostInput& i) { i.save_slot = 2; })); });
  EXPECT_EQ("[korvane:runtime] savestate save (slot 2) failed: snapshot: cannot open for write: " +
                path("missing") + "/state2.tmp\n",
            err);
}

TEST_F(StateSlots, SaveBeforeLoadInOneStep) {
  m.run_to_frame(31);
  const std::vector<uint8_t> now = m.image();
  const std::string out = out_of([&] {
    m.step(input([](HostInput& i) {
      i.save_slot = 4;
      i.load_slot = 4;
    }));
  });
  EXPECT_EQ(0u, out.find("savestate_saved slot=4"));
  EXPECT_NE(std::string::npos, out.find("savestate_loaded slot=4"));
  EXPECT_TRUE(m.image() == now);
}

TEST_F(StateSlots, TheMenusRequestWinsOverTheKeys) {
  m.run.ui.pending_save_slot = 2;
  std::string out = out_of([&] { m.step(input([](HostInput& i) { i.save_slot = 1; })); });
  EXPECT_EQ("savestate_saved slot=2 path=\"" + path("game.state2") + "\"\n", out);
  EXPECT_EQ(0, m.run.ui.pending_save_slot);
  EXPECT_FALSE(fs::exists(path("game.state1")));
  m.run.ui.pending_load_slot = 2;
  out = out_of([&] { m.step(input([](HostInput& i) { i.load_slot = 1; })); });
  EXPECT_EQ(0u, out.find("savestate_loaded slot=2 "));
  EXPECT_EQ(0, m.run.ui.pending_load_slot);
  EXPECT_EQ("", err);
}

TEST_F(StateSlots, TheAssistGateDropsSlotsAndRewind) {
  options.assist_tools_offered = 1;
  options.rewind_seconds = 2;
  options.rewind_interval = 1;
  korvane::set_up_rewind(m.run);
  m.run.ui.assist_enabled = 0;
  m.run.ui.pending_rewind = 1;
  m.run.ui.pending_save_slot = 6;
  const std::string out = out_of([&] {
    m.step(input([](HostInput& i) {
      i.save_slot = 1;
      i.load_slot = 1;
      i.rewind = true;
    }));
  });
  EXPECT_EQ("", out);
  EXPECT_EQ("", err);
  EXPECT_EQ(0, m.run.ui.pending_rewind);
  EXPECT_FALSE(fs::exists(path("game.state1")));
  EXPECT_FALSE(fs::exists(path("game.state6")));
  EXPECT_TRUE(m.run.rewind.points.empty());
  // With the switch on, the same step acts.
  m.run.ui.assist_enabled = 1;
  out_of([&] { m.step(input([](HostInput& i) { i.save_slot = 1; })); });
  EXPECT_TRUE(fs::exists(path("game.state1")));
  EXPECT_EQ(1u, m.run.rewind.points.size());
}

TEST_F(StateSlots, RewindGoesBackASecondAndDropsNewerEntries) {
  options.rewind_seconds = 2;
  options.rewind_interval = 1;
  korvane::set_up_rewind(m.run);
  // Nothing old enough yet.
  std::string out = out_of([&] { m.step(input([](HostInput& i) { i.rewind = true; })); });
  EXPECT_EQ("", out);
  EXPECT_EQ("[korvane:runtime] rewind history is not ready yet\n", err);
  const uint8_t* reused = nullptr;
  for (uint64_t f = 31; f <= 200; ++f) {
    m.run_to_frame(f);
    if (m.run.rewind.points.size() == m.run.rewind.capacity) reused = m.run.rewind.spare.data();
    m.step(HostInput{});
    if (reused != nullptr) {
      // Full: the evicted entry's buffer took the newest image.
      EXPECT_EQ(reused, m.run.rewind.points.back().image.data());
      reused = nullptr;
    }
  }
  EXPECT_EQ(121u, m.run.rewind.points.size());
  EXPECT_EQ(80u, m.run.rewind.points.front().frame);
  // At frame 200 the target is frame 140; the entries after it go.
  const std::vector<uint8_t> at_140 = m.run.rewind.points[60].image;
  ASSERT_EQ(140u, m.run.rewind.points[60].frame);
  HostInput rewind = input([](HostInput& i) { i.rewind = true; });
  out = out_of([&] { korvane::slot_and_rewind_step(m.run, rewind); });
  EXPECT_EQ("rewind_loaded frame=140\n", out);
  EXPECT_EQ("", err);
  EXPECT_EQ(140u, m.frame());
  EXPECT_EQ(139u, m.run.last_presented_frame);
  EXPECT_EQ(141u, m.run.rewind.next_capture);
  EXPECT_EQ(61u, m.run.rewind.points.size());
  EXPECT_EQ(140u, m.run.rewind.points.back().frame);
  EXPECT_TRUE(m.image() == at_140);
  // The history's own images stay as they were: a rewind never saves.
  EXPECT_TRUE(m.run.rewind.points.back().image == at_140);

  // After a slot load the history is gone.
  out_of([&] { m.step(input([](HostInput& i) { i.save_slot = 1; })); });
  out_of([&] { m.step(input([](HostInput& i) { i.load_slot = 1; })); });
  EXPECT_TRUE(m.run.rewind.points.empty());
  out = out_of([&] { m.step(input([](HostInput& i) { i.rewind = true; })); });
  EXPECT_EQ("[korvane:runtime] rewind history is not ready yet\n", err);
}

TEST_F(StateSlots, WithoutRewindSecondsNothingIsCapturedAndNothingRewinds) {
  options.rewind_seconds = 0;
  korvane::set_up_rewind(m.run);
  for (uint64_t f = 31; f <= 100; ++f) {
    m.run_to_frame(f);
    m.step(HostInput{});
  }
  EXPECT_TRUE(m.run.rewind.points.empty());
  m.run.ui.pending_rewind = 1;
  EXPECT_EQ("", out_of([&] { m.step(HostInput{}); }));
  EXPECT_EQ("[korvane:runtime] rewind history is not ready yet\n", err);
  EXPECT_EQ(0, m.run.ui.pending_rewind);
}

TEST_F(StateSlots, ARewindAtFrameThirtyTakesOnlyFrameZero) {
  options.rewind_seconds = 2;
  options.rewind_interval = 1;
  korvane::set_up_rewind(m.run);
  m.run.rewind.points.push_back({1, m.image()});
  HostInput rewind = input([](HostInput& i) { i.rewind = true; });
  EXPECT_EQ("", out_of([&] { korvane::slot_and_rewind_step(m.run, rewind); }));
  EXPECT_EQ("[korvane:runtime] rewind history is not ready yet\n", err);
  m.run.rewind.points.front().frame = 0;
  EXPECT_EQ("rewind_loaded frame=30\n", out_of([&] { korvane::slot_and_rewind_step(m.run, rewind); }));
}

// A stream whose own samples are silence, at half the game's gain.
uint32_t silent_stream(void*, int16_t*, uint32_t capacity) { return capacity; }

int16_t mixed_sample() {
  int16_t s = 1000;
  gba_mod_audio_mix(&s, 1);
  return s;
}

TEST_F(StateSlots, ARewindKeepsTheModAudioGainASlotLoadResetsIt) {
  options.rewind_seconds = 2;
  options.rewind_interval = 1;
  korvane::set_up_rewind(m.run);
  gba_mod_audio_reset();
  korvane::mod_audio_engine_private::begin_stream_activation();
  const uint64_t stream = gba_mod_audio_stream_register_s16_mono(silent_stream, nullptr);
  korvane::mod_audio_engine_private::end_stream_activation();
  ASSERT_NE(0u, stream);
  ASSERT_EQ(1, gba_mod_audio_stream_set_enabled(stream, 1));
  ASSERT_EQ(1, gba_mod_audio_stream_play(stream, 100));
  ASSERT_EQ(1, gba_mod_audio_stream_set_native_gain_percent(stream, 50));
  const int16_t half = mixed_sample();
  ASSERT_NE(1000, half);
  m.step(HostInput{});  // a capture at frame 30
  out_of([&] { m.step(input([](HostInput& i) { i.save_slot = 1; })); });
  m.run_to_frame(95);
  EXPECT_EQ("rewind_loaded frame=30\n", out_of([&] { m.step(input([](HostInput& i) { i.rewind = true; })); }));
  EXPECT_EQ(half, mixed_sample());
  out_of([&] { m.step(input([](HostInput& i) { i.load_slot = 1; })); });
  EXPECT_EQ(1000, mixed_sample());
  gba_mod_audio_reset();
}

TEST_F(StateSlots, BackgroundWritesTheSuspendStateAndItsMarker) {
  state_run::ScriptedHost& host = m.make_windowed();
  const std::string state = path("game.suspend.state");
  const std::string marker = path("game.suspend.pending");
  // The game wrote SRAM: the battery save is flushed first.
  ASSERT_TRUE(m.run.bus->save.dirty());
  host.foreground = true;
  std::string out = out_of([&] { m.step(input([](HostInput& i) { i.entered_background = true; })); });
  EXPECT_EQ("[korvane:runtime] entering background: save=flushed suspend_state=" + state + "\n", err);
  EXPECT_TRUE(fs::exists(path("game.sav")));
  EXPECT_TRUE(state_run::read_bytes(state) == m.image());
  EXPECT_EQ(1, host.foreground_waits);
  // Back in the foreground: the marker goes.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(m.run.quit);

  // Still in the background when the window must close: the run quits, the
  // marker stays with the frame number.
  host.foreground = false;
  out_of([&] { m.step(input([](HostInput& i) { i.entered_background = true; })); });
  EXPECT_TRUE(m.run.quit);
  EXPECT_EQ("30\n", app_test::read_text(marker));
  EXPECT_FALSE(m.run.terminate_wrote_suspend);

  // A terminate event remembers its suspend state for the shutdown.
  fs::remove(marker);
  out_of([&] { m.step(input([](HostInput& i) { i.terminating = true; })); });
  EXPECT_EQ("[korvane:runtime] terminating: save=flushed suspend_state=" + state + "\n", err);
  EXPECT_EQ("30\n", app_test::read_text(marker));
  EXPECT_TRUE(m.run.terminate_wrote_suspend);
  EXPECT_EQ(2, host.foreground_waits);
  // The shutdown keeps the marker after a terminate (its reports go to a
  // scratch folder).
  const fs::path cwd = fs::current_path();
  app_test::TempDir reports;
  fs::current_path(reports.path());
  out_of([&] { korvane::shut_down_run(m.run); });
  fs::current_path(cwd);
  EXPECT_EQ("30\n", app_test::read_text(marker));
}

TEST_F(StateSlots, ANormalShutdownRemovesTheMarker) {
  app_test::write_file(path("game.suspend.pending"), "12\n");
  const fs::path cwd = fs::current_path();
  app_test::TempDir reports;
  fs::current_path(reports.path());
  out_of([&] { korvane::shut_down_run(m.run); });
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(path("game.suspend.pending")));
}

TEST_F(StateSlots, AFailedSuspendSaveWritesNoMarker) {
  m.make_windowed();
  const std::string state = path("game.suspend.state");
  fs::create_directory(state + ".tmp");
  out_of([&] { m.step(input([](HostInput& i) { i.terminating = true; })); });
  EXPECT_EQ("[korvane:runtime] terminating: save=flushed suspend_state=FAILED snapshot: cannot open for write: " +
                state + ".tmp\n",
            err);
  EXPECT_FALSE(fs::exists(path("game.suspend.pending")));
  EXPECT_FALSE(m.run.terminate_wrote_suspend);
}

TEST_F(StateSlots, TheSuspendResumeAtStart) {
  const std::string state = path("game.suspend.state");
  const std::string marker = path("game.suspend.pending");
  std::string error;
  ASSERT_TRUE(korvane::debug::save_state(state.c_str(), korvane::state_context(m.run), &error)) << error;
  const std::vector<uint8_t> saved = m.image();
  m.run_to_frame(45);
  // Without the description's consent nothing happens.
  app_test::write_file(marker, "30\n");
  EXPECT_EQ(-1, korvane::start_up_loads(m.run));
  EXPECT_EQ(45u, m.frame());
  options.resume_suspend_at_start = 1;
  std::string out;
  out = out_of([&] { EXPECT_EQ(-1, korvane::start_up_loads(m.run)); });
  EXPECT_EQ("suspend_resumed path=\"" + state + "\" frame=30\n", out);
  EXPECT_TRUE(m.image() == saved);
  EXPECT_EQ(29u, m.run.last_presented_frame);
  EXPECT_FALSE(fs::exists(marker));
  // A marker without its state stays, and nothing is loaded.
  fs::remove(state);
  app_test::write_file(marker, "30\n");
  m.run_to_frame(50);
  out = out_of([&] { EXPECT_EQ(-1, korvane::start_up_loads(m.run)); });
  EXPECT_EQ("", out);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(50u, m.frame());
  // A damaged state: the game boots normally and the marker goes.
  app_test::write_file(state, "GBAS");
  out = out_of([&] { EXPECT_EQ(-1, korvane::start_up_loads(m.run)); });
  EXPECT_EQ("[korvane:runtime] suspend resume failed: snapshot: version mismatch (file v0, runtime v2) (booting "
            "normally)\n",
            err);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(50u, m.frame());
}

// Frames as the window receives them: the digests of the pictures.
std::map<uint64_t, std::string> presented_after(StateRun& m, state_run::ScriptedHost& host, uint64_t frames) {
  std::map<uint64_t, std::string> digests;
  host.on_present = [&](const uint8_t* rgb) { digests[m.frame()] = gba::sha1(rgb, m.run.ppu->frame_bytes()).hex(); };

  const uint64_t end = m.frame() + frames;
  while (m.frame() < end) korvane::run_guest_slice(m.run);
  host.on_present = nullptr;
  return digests;
}

TEST_F(StateSlots, ASlotLoadInsideThePresentHookResumesAtTheLoadedMachine) {
  state_run::ScriptedHost& host = m.make_windowed();
  // The assist script saves slot 3 at the fifth host service step and loads it
  // at the twentieth, both inside the present hook.
  ASSERT_TRUE(korvane::parse_assist_script("5:save3;20:load3", &m.run.assist_script, nullptr));
  runtime_set_frame_present_hook([this] { return korvane::run_game_present_hook(m.run); });
  const uint64_t epoch = g_runtime_state_epoch;
  std::string out = out_of([&] {
    while (g_runtime_state_epoch == epoch) korvane::run_guest_slice(m.run);
  });
  ASSERT_NE(std::string::npos, out.find("savestate_loaded slot=3")) << out;
  // The slice ended with the hook: the machine is the saved one, not one
  // instruction further (the cartridge counts its loop in IWRAM).
  const std::vector<uint8_t> slot = state_run::read_bytes(path("game.state3"));
  std::vector<uint8_t> now = m.image();
  // META (the run's counters) moved with the slice's own bookkeeping.
  ASSERT_EQ(slot.size(), now.size());
  const size_t meta_tail = 8 + 28;
  EXPECT_TRUE(std::equal(slot.begin(), slot.end() - meta_tail, now.begin()));
  const uint64_t loaded_frame = m.frame();
  const std::map<uint64_t, std::string> after_load = presented_after(m, host, 30);

  // A run that starts from the same state shows the same frames.
  runtime_set_frame_present_hook({});
  StateRun fresh(dir.path(), options);
  state_run::ScriptedHost& fresh_host = fresh.make_windowed();
  fresh.run.args.load_state = path("game.state3");
  out = out_of([&] { EXPECT_EQ(-1, korvane::start_up_loads(fresh.run)); });
  EXPECT_EQ(loaded_frame, fresh.frame());
  runtime_set_frame_present_hook([&fresh] { return korvane::run_game_present_hook(fresh.run); });
  std::map<uint64_t, std::string> from_start = presented_after(fresh, fresh_host, 30);
  // The start-up run also shows the loaded frame itself; from the next one
  // on both show the same frames, and the pictures move.
  ASSERT_FALSE(after_load.empty());
  from_start.erase(from_start.begin(), from_start.lower_bound(after_load.begin()->first));
  EXPECT_EQ(loaded_frame + 1, after_load.begin()->first);
  EXPECT_EQ(after_load, from_start);
  EXPECT_GE(after_load.size(), 29u);
  EXPECT_NE(after_load.begin()->second, after_load.rbegin()->second);
}

}  // namespace
