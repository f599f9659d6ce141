// The observing debug server beside a windowed run of the demo on SDL's
// dummy drivers: the program as a subprocess, a client on 127.0.0.1 reading
// the running game and queuing a save and a load.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tcp_client.h"
#include "cartridge_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// With these SDL opens no real window and plays no sound, so the windowed path runs on a machine
// without display or audio device.
const std::vector<std::string> kDummyDrivers = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                                "SDL_RENDER_DRIVER=software"};

using app_test::free_port;
using app_test::value_of;

const std::string kStartLine = "[korvane:runtime] windowed observe TCP on 127.0.0.1:";

// One child process and one client connection per test. start() spawns the run and connects, ask()
// talks to it, finish() waits until it ends by itself. pid_ is above 0 only while a child is left
// to reap, so TearDown kills just what a test that stopped early left running.
class ObserveRun : public testing::Test {
 public:
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      app_test::wait_process(pid_, scratch_);
    }
  }
  // Starts the windowed demo with the observing server on a free port
  // (another process may take it between the probe and the bind: then again).
  void start(const std::vector<std::string>& extra, bool by_environment = false) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_port();
      std::vector<std::string> args = extra;
      std::vector<std::string> env = kDummyDrivers;
      env.push_back("KORVANE_FRAME_PHASE=" + (dir_ / "phases.csv"));
      if (by_environment) {
        env.push_back("KORVANE_TCP_OBSERVE=" + std::to_string(port_));
      } else {
        args.insert(args.begin(), {"--tcp-observe", std::to_string(port_)});
      }
      pid_ = app_test::spawn_process(app_test::cartridge_command("demo", dir_.path(), args), scratch_, env,
                                     dir_.path());
      ASSERT_GT(pid_, 0);
      const std::string listening = "tcp_debug_server listening on 127.0.0.1:" + std::to_string(port_) + "\n";
      // 4000 polls with 5 ms between them give the program at least 20 seconds to come up before
      // this attempt is dropped.
      for (int i = 0; i < 4000; ++i) {
        if (app_test::read_text(scratch_ / "child.out").find(listening) != std::string::npos) {
          connect_client();
          return;
        }
        // A failed bind leaves the polling loop for the kill below, and the next attempt asks for
        // another free port.
        if (app_test::read_text(scratch_ / "child.err").find("tcp_debug_server: bind") != std::string::npos) break;
        int status = 0;
        // waitpid has already reaped the child here, so pid_ is cleared; otherwise TearDown would
        // signal a process id that no longer belongs to the test.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          FAIL() << "the run ended: " << app_test::read_text(scratch_ / "child.err");
        }
        std::this_thread::sleep_for(5ms);
      }
      ::kill(pid_, SIGKILL);
      app_test::wait_process(pid_, scratch_);
      pid_ = -1;
    }
    FAIL() << "no listening line: " << app_test::read_text(scratch_ / "child.err");
  }
  void connect_client() { ASSERT_TRUE(client_.connect(port_)); }
  std::string ask(const std::string& request) { return client_.ask(request); }
  // Sends no signal, so the run has to end through its own --frames limit. Clearing pid_ tells
  // TearDown that the child is gone.
  app_test::ProcessResult finish() {
    app_test::ProcessResult r = app_test::wait_process(pid_, scratch_);
    pid_ = -1;
    return r;
  }
  // The frames the run presented, in order (the frame-phase record).
  std::vector<uint64_t> presented() const {
    std::vector<uint64_t> frames;
    std::istringstream in(app_test::read_text(dir_ / "phases.csv"));
    std::string line;
    // The first line is read and dropped; from the others only the number before the first comma
    // is kept.
    std::getline(in, line);
    while (std::getline(in, line)) frames.push_back(std::stoull(line.substr(0, line.find(','))));
    return frames;
  }

  // Holds the cartridge, the saved state and phases.csv; the child's output goes to scratch_,
  // where start() looks for the listening line.
  app_test::TempDir dir_;
  app_test::TempDir scratch_;
  pid_t pid_ = -1;
  app_test::TcpClient client_;
  int port_ = 0;
};

TEST_F(ObserveRun, ReadsAndQueuedStatesBesideTheRunningGame) {
  // There is no --uncapped here: at about 60 frames a second, 420 frames last some 7 seconds,
  // which leaves room for the sleeps below while the game still runs.
  start({"--window", "--frames", "420"});
  const std::string regs = ask("{\"cmd\":\"registers\"}");
  EXPECT_EQ(value_of(regs, "ok"), "true") << regs;
  const std::string a = ask("{\"cmd\":\"read_iwram\",\"addr\":\"0x03000000\",\"len\":64}");
  // Two hexadecimal digits for each byte: 64 bytes make 128 characters.
  EXPECT_EQ(value_of(a, "data").size(), 128u) << a;
  EXPECT_EQ(value_of(ask("{\"cmd\":\"run_status\"}"), "run"), "windowed");
  // The game's renderer commands at the observer step.
  EXPECT_EQ(ask("{\"cmd\":\"velt_camera_zoom\",\"value\":3}"), "{\"ok\":true,\"velt_camera_zoom\":3}");
  EXPECT_EQ(value_of(ask("{\"cmd\":\"velt_hd_status\"}"), "active"), "false");
  EXPECT_EQ(ask("{\"cmd\":\"velt_isolated_scene\"}"),
            "{\"ok\":false,\"error\":\"isolated scene failed boundary, completion or state-preservation check\"}");
  EXPECT_EQ(ask("{\"cmd\":\"velt_camera_zoom\",\"value\":0}"), "{\"ok\":true,\"velt_camera_zoom\":0}");
  const uint64_t f1 = std::stoull(value_of(ask("{\"cmd\":\"frame\"}"), "frame"));
  std::this_thread::sleep_for(200ms);
  const uint64_t f2 = std::stoull(value_of(ask("{\"cmd\":\"frame\"}"), "frame"));
  EXPECT_GT(f2, f1) << "the game runs on";

  const std::string path = (dir_ / "observed.state");
  EXPECT_EQ(ask("{\"cmd\":\"savestate_save\",\"path\":\"" + path + "\"}"),
            "{\"ok\":true,\"saved\":\"" + path + "\"}");
  // Lets the game move past the saved frame, so that the load shows up as a step back in the frame
  // record.
  std::this_thread::sleep_for(500ms);
  const std::string loaded = ask("{\"cmd\":\"savestate_load\",\"path\":\"" + path + "\"}");
  EXPECT_EQ(value_of(loaded, "ok"), "true") << loaded;
  EXPECT_EQ(ask("{\"cmd\":\"step\"}"), "{\"ok\":false,\"error\":\"step callback not wired\"}");
  // The run ends by itself with the client still connected.
  const app_test::ProcessResult r = finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kStartLine + std::to_string(port_) +
                       " (reads, touch_*, game commands, queued savestates; no step)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("observer_savestate_saved path=\"" + path + "\" ok=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("observer_savestate_loaded path=\"" + path + "\" ok=1\n"), std::string::npos) << r.out;

  // The presented frames run in order, go back once to the loaded frame and
  // show it once, then go on one by one.
  const std::vector<uint64_t> frames = presented();
  ASSERT_GT(frames.size(), 100u);
  size_t back = 0;
  int backs = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    // For 50, 51, 52, 50, 51 the step back is at index 3 and frames[back] is 50. Equal numbers
    // count as a step back too, so a frame presented twice in a row would make backs 2 and fail.
    if (frames[i] <= frames[i - 1]) {
      back = i;
      ++backs;
    } else {
      EXPECT_EQ(frames[i], frames[i - 1] + 1) << "at " << i;
    }
  }
  ASSERT_EQ(backs, 1);
  const uint64_t restored = frames[back];
  // Shown once before the load and once after it: in that example 50 stands at indexes 0 and 3.
  EXPECT_EQ(std::count(frames.begin(), frames.end(), restored), 2);
  const uint64_t answered = std::stoull(value_of(loaded, "frame"));
  EXPECT_TRUE(answered == restored || answered == restored + 1) << loaded << " restored " << restored;
}

TEST_F(ObserveRun, TheEnvironmentStartsItAndOutOfRangeValuesLeaveItOff) {
  start({"--window", "--frames", "120", "--uncapped"}, true);
  EXPECT_EQ(value_of(ask("{\"cmd\":\"ping\"}"), "ok"), "true");
  app_test::ProcessResult r = finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kStartLine + std::to_string(port_)), std::string::npos) << r.err;
  // Both values lie outside the port range of 1 to 65535. The run must then end normally without
  // having started a server.
  for (const char* value : {"0", "70000"}) {
    std::vector<std::string> env = kDummyDrivers;
    env.push_back(std::string("KORVANE_TCP_OBSERVE=") + value);
    // start() would wait for a listening line that must not come, so the run is started and waited
    // for in one call.
    r = app_test::run_process(app_test::cartridge_command("demo", dir_.path(), {"--window", "--frames", "30", "--uncapped"}),
                              scratch_, env, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("windowed observe TCP"), std::string::npos) << value << r.err;
    EXPECT_EQ(r.out.find("tcp_debug_server listening"), std::string::npos) << value << r.out;
  }
}

}  // namespace
