// The "--tcp" run through the real program: a client on 127.0.0.1 drives
// the savestate cartridge (stand-in BIOS) frame by frame, saves and loads
// states, and ends the run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app_test_util.h"
#include "app/state_run.h"
#include "app/tcp_client.h"
#include "debug/json_check.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the built program as a child process over its debug port and compares the replies with
// exact text or with values read earlier in the same run. The fixture prepares a directory with a
// cartridge and a BIOS, starts the child there, waits for its listening line and connects one
// client. Tests then send one request at a time, end with "quit" and collect the exit status
// through finish(). The setenv sits in an initializer so that it runs before the tests; its last
// argument of 0 keeps a value the caller has already set.
const int kResumable = setenv("KORVANE_RESUMABLE_CART_IRQ", "1", 0);

using app_test::free_port;
using app_test::value_of;

// A missing key gives an empty text, on which stoull throws, so the test fails there instead of
// going on with a made-up number.
uint64_t number(const std::string& reply, const std::string& key) {
  return std::stoull(value_of(reply, key));
}

// GoogleTest builds a new object for each test, so files, port and child are not shared between
// tests. pid_ is above 0 only while there is a child still to be waited for; whoever collects the
// child sets it back to -1.
class TcpRun : public testing::Test {
 public:
  // The hashes are taken from the copies, the same files the program is told to open. A test that
  // replaces game.gba must compute rom_sha1_ again before start().
  void SetUp() override {
    fs::copy_file(state_run::cartridge("savestate.gba"), dir / "game.gba");
    fs::copy_file(state_run::cartridge("standin_bios.bin"), dir / "bios.bin");
    rom_sha1_ = state_run::lower_sha1(state_run::read_bytes(dir / "game.gba"));
    bios_sha1_ = state_run::lower_sha1(state_run::read_bytes(dir / "bios.bin"));
  }
  // Reached with a live child when a fatal assertion left the test before finish(). The kill comes
  // first, since without "quit" the wait might not end.
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      app_test::wait_process(pid_, scratch);
    }
  }
  std::vector<std::string> argv(int port, const std::vector<std::string>& extra) const {
    // The file names are relative and resolve because the child is spawned with dir as its working
    // directory.
    std::vector<std::string> a = {KORVANE_PROGRAM_PATH, "--bios", "bios.bin", "--bios-sha1", bios_sha1_,
                                  "--rom",              "game.gba", "--rom-sha1", rom_sha1_, "--tcp",
                                  std::to_string(port)};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // Starts the program on a free port (another process may take the port
  // between our probe and its bind: then again on another).
  void start(const std::vector<std::string>& extra = {}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_port();
      pid_ = app_test::spawn_process(argv(port_, extra), scratch, {}, dir.path());
      ASSERT_GT(pid_, 0);
      // The port and the line feed are part of the search, so a half-written line does not match,
      // nor does port 4000 match a line for port 40001.
      const std::string line = "native: tcp_debug_server listening on 127.0.0.1:" + std::to_string(port_) + "\n";
      // 2000 rounds with a 5 ms sleep give the program at least 10 s to come up.
      for (int i = 0; i < 2000; ++i) {
        if (app_test::read_text(scratch / "child.out").find(line) != std::string::npos) {
          connect_client();
          return;
        }
        // The bind failure is looked for apart from the child's end, because the text can appear
        // while the process is still shutting down. pid_ then stays set and the wait below
        // collects it.
        if (app_test::read_text(scratch / "child.err").find("tcp_debug_server: bind") != std::string::npos) break;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          // waitpid has already collected the child, so its number must not be waited for or
          // signalled again.
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(5ms);
      }
      if (pid_ > 0) app_test::wait_process(pid_, scratch);
      pid_ = -1;
      // Only a lost port is worth another attempt; a child that ended for some other reason would
      // do so again, and its error output goes into the failure.
      if (app_test::read_text(scratch / "child.err").find("tcp_debug_server: bind") == std::string::npos) break;
    }
    FAIL() << "no listening line: " << app_test::read_text(scratch / "child.err");
  }
  void connect_client() { ASSERT_TRUE(client_.connect(port_)); }
  std::string ask(const std::string& request) { return client_.ask(request); }
  // Call it after "quit", as it waits for the child to end by itself. Clearing pid_ keeps TearDown
  // from signalling a process that is gone.
  app_test::ProcessResult finish() {
    app_test::ProcessResult r = app_test::wait_process(pid_, scratch);
    pid_ = -1;
    return r;
  }
  // Cuts off what stands before r0 so that register sets can be compared as text. The comma stays,
  // and value_of still finds r15 in the rest. A reply without r0 makes substr throw.
  static std::string registers_of(const std::string& reply) { return reply.substr(reply.find(",\"r0\":")); }

  // dir holds what the program reads and writes, scratch the captured output; a second start() in
  // the same test finds the states and saves of the first.
  app_test::TempDir dir;
  app_test::TempDir scratch;
  std::string rom_sha1_;
  std::string bios_sha1_;
  pid_t pid_ = -1;
  app_test::TcpClient client_;
  int port_ = 0;
};

TEST_F(TcpRun, ClientDrivesStepsStatesAndTheEnd) {
  start();
  std::string r = ask("{\"cmd\":\"run_status\"}");
  EXPECT_EQ(value_of(r, "run"), "paused") << r;
  EXPECT_EQ(value_of(r, "parked"), "true") << r;
  // The first step reaches the VBlank of the frame the machine starts on.
  EXPECT_EQ(value_of(ask("{\"cmd\":\"step\"}"), "ok"), "true");
  // Later frame numbers are checked relative to this one, so the test does not depend on where the
  // machine starts counting.
  const uint64_t f0 = number(ask("{\"cmd\":\"frame\"}"), "frame");

  r = ask("{\"cmd\":\"run_frames\",\"n\":10}");
  EXPECT_EQ(r, "{\"ok\":true,\"frames\":10,\"frame\":" + std::to_string(f0 + 10) + "}");
  EXPECT_EQ(ask("{\"cmd\":\"step\"}"), "{\"ok\":true,\"frame\":" + std::to_string(f0 + 11) + "}");
  r = ask("{\"cmd\":\"step_inst\"}");
  EXPECT_EQ(value_of(r, "ok"), "true") << r;
  EXPECT_EQ(value_of(r, "pc"), value_of(r, "r15")) << r;
  EXPECT_NE(value_of(r, "cpsr"), "") << r;

  r = ask("{\"cmd\":\"counters\"}");
  EXPECT_GT(number(r, "steps"), 0u) << r;
  EXPECT_EQ(number(r, "swi_entries"), 0u) << r;
  EXPECT_EQ(number(r, "vblank_irqs_raised"), 0u) << r;
  EXPECT_GT(number(r, "cycles_elapsed"), 0u) << r;
  // Ten frames and one step since f0; the single instruction after them did not add a frame.
  EXPECT_EQ(number(r, "sync_frames"), f0 + 11) << r;

  // While it runs, reads go through the gate between two slices.
  EXPECT_EQ(ask("{\"cmd\":\"resume\"}"), "{\"ok\":true,\"run\":\"running\"}");
  std::this_thread::sleep_for(100ms);
  r = ask("{\"cmd\":\"registers\"}");
  EXPECT_EQ(value_of(r, "ok"), "true") << r;
  r = ask("{\"cmd\":\"frame\"}");
  // The machine had 100 ms to run, so the exact frame is unknown and only progress past f0 + 11
  // can be checked.
  EXPECT_GT(number(r, "frame"), f0 + 11) << r;
  EXPECT_EQ(value_of(ask("{\"cmd\":\"run_status\"}"), "run"), "running");
  r = ask("{\"cmd\":\"pause\"}");
  EXPECT_EQ(value_of(r, "run"), "paused") << r;
  EXPECT_EQ(value_of(r, "parked"), "true") << r;

  // Save, run on, load: the machine is back where it was saved.
  const std::string saved_regs = registers_of(ask("{\"cmd\":\"registers\"}"));
  const uint64_t saved_frame = number(ask("{\"cmd\":\"frame\"}"), "frame");
  EXPECT_EQ(ask("{\"cmd\":\"savestate_save\",\"path\":\"a.state\"}"), "{\"ok\":true,\"saved\":\"a.state\"}");
  ask("{\"cmd\":\"run_frames\",\"n\":20}");
  // Shows that the 20 frames really changed the registers; otherwise the comparison after the load
  // would pass even if the load did nothing.
  EXPECT_NE(registers_of(ask("{\"cmd\":\"registers\"}")), saved_regs);
  r = ask("{\"cmd\":\"savestate_load\",\"path\":\"a.state\"}");
  EXPECT_EQ(number(r, "frame"), saved_frame) << r;
  EXPECT_EQ(value_of(r, "pc"), value_of(saved_regs, "r15")) << r;
  EXPECT_EQ(registers_of(ask("{\"cmd\":\"registers\"}")), saved_regs);

  // Refused states change nothing.
  app_test::write_file(dir / "bad.state", "GBAS garbage");
  // A directory is a path that exists but cannot be read as a state, a different failure from a
  // file with wrong contents.
  fs::create_directory(dir / "folder");
  ask("{\"cmd\":\"run_frames\",\"n\":3}");
  const std::string before = ask("{\"cmd\":\"registers\"}");
  const std::string frame_before = ask("{\"cmd\":\"frame\"}");
  for (const char* path : {"bad.state", "folder"}) {
    r = ask(std::string("{\"cmd\":\"savestate_load\",\"path\":\"") + path + "\"}");
    // rfind with position 0 tests for a prefix: the reason after "snapshot: " differs between the
    // two paths and is left open.
    EXPECT_EQ(r.rfind("{\"ok\":false,\"error\":\"snapshot: ", 0), 0u) << r;
    EXPECT_EQ(ask("{\"cmd\":\"registers\"}"), before);
    EXPECT_EQ(ask("{\"cmd\":\"frame\"}"), frame_before);
  }

  // The touch commands come through the extension to the run's touch hub.
  r = ask("{\"cmd\":\"touch_status\"}");
  EXPECT_EQ(r.rfind("{\"ok\":true,\"claims\":0,\"active_pointers\":0,", 0), 0u) << r;
  EXPECT_EQ(ask("{\"cmd\":\"touch_down\",\"x\":120,\"y\":80}"), "{\"ok\":true}");
  r = ask("{\"cmd\":\"touch_events\"}");
  // The touch at 120,80 comes back with dx 480 and dy 320, four times the sent values, while vx
  // keeps the 120 as sent.
  EXPECT_NE(r.find("\"phase\":\"down\",\"source\":\"tcp\",\"dx\":480.0,\"dy\":320.0,\"vx\":120.00,"), std::string::npos)
      << r;
  // One point makes no drag; the refusal is the case just below the minimum of two.
  EXPECT_EQ(ask("{\"cmd\":\"touch_drag\",\"points\":[[0,0]]}"),
            "{\"ok\":false,\"error\":\"touch_drag needs points:[[x,y],...] (>=2)\"}");

  EXPECT_EQ(ask("{\"cmd\":\"quit\"}"), "{\"ok\":true,\"bye\":true}");
  const app_test::ProcessResult end = finish();
  EXPECT_EQ(end.status, 0) << end.err;
  // The save file appears beside the cartridge when the run ends through "quit".
  EXPECT_TRUE(fs::exists(dir / "game.sav")) << end.out;

  // A start from the saved state.
  client_.close();
  start({"--load-state", "a.state"});
  EXPECT_NE(app_test::read_text(scratch / "child.out").find("savestate_loaded path=\"a.state\""), std::string::npos);
  // The program starts paused, so nothing has run since the load, and both the frame and the
  // registers must still equal the saved ones.
  EXPECT_EQ(number(ask("{\"cmd\":\"frame\"}"), "frame"), saved_frame);
  EXPECT_EQ(registers_of(ask("{\"cmd\":\"registers\"}")), saved_regs);
  ask("{\"cmd\":\"quit\"}");
  EXPECT_EQ(finish().status, 0);
}

// The game's renderer commands through the run driver's extension: the
// settings stored, the HD status and camera distances read, the isolated
// render refused on a cartridge away from the game's scene entry, the
// probe not ready, and the screenshot left to the server while no
// isolated image exists.
TEST_F(TcpRun, GameRendererCommands) {
  start();
  // The requests go out in this order to one running program, so the settings are in place before
  // the 10 frames run. A null reply means that only "ok" is checked, as the frame number is not
  // known beforehand.
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {"{\"cmd\":\"velt_frame_rate\",\"value\":3}", "{\"ok\":false,\"error\":\"frame rate must be 0..2\"}"},
      {"{\"cmd\":\"velt_frame_rate\",\"value\":1}", "{\"ok\":true}"},
      {"{\"cmd\":\"velt_hd_resolution\",\"value\":5}", "{\"ok\":false,\"error\":\"resolution must be 0..4\"}"},
      {"{\"cmd\":\"velt_hd_resolution\",\"value\":1}", "{\"ok\":true}"},
      {"{\"cmd\":\"velt_camera_zoom\",\"value\":-1}", "{\"ok\":false,\"error\":\"zoom must be 0..3\"}"},
      {"{\"cmd\":\"velt_camera_zoom\",\"value\":3}", "{\"ok\":true,\"velt_camera_zoom\":3}"},
      {"{\"cmd\":\"run_frames\",\"n\":10}", nullptr},
      {"{\"cmd\":\"velt_hd_status\"}",
       "{\"ok\":true,\"active\":false,\"w\":0,\"h\":0,\"draws\":0,\"failures\":0,\"hash\":\"CBF29CE484222325\"}"},
      {"{\"cmd\":\"velt_isolated_scene\",\"zoom\":3}",
       "{\"ok\":false,\"error\":\"isolated scene failed boundary, completion or state-preservation check\"}"},
      {"{\"cmd\":\"velt_temporal_probe\"}", "{\"ok\":true,\"ready\":false}"},
  };
  for (const auto& c : cases) {
    const std::string r = ask(c.request);
    // Refusals too must be complete JSON documents, which the text searches in value_of would not
    // notice.
    EXPECT_TRUE(json_check::Parser(r).document()) << r;
    if (c.reply) {
      EXPECT_EQ(r, c.reply) << c.request;
    } else {
      EXPECT_EQ(value_of(r, "ok"), "true") << r;
    }
  }
  std::string r = ask("{\"cmd\":\"velt_camera_status\"}");
  EXPECT_EQ(r.rfind("{\"ok\":true,\"native_height\":", 0), 0u) << r;
  EXPECT_EQ(value_of(r, "isolated_draws"), "0") << r;
  EXPECT_EQ(value_of(r, "isolated_failures"), "0") << r;
  r = ask("{\"cmd\":\"screenshot\"}");
  // A failure prints only the first 200 characters, since a screenshot reply may be very long.
  EXPECT_EQ(value_of(r, "ok"), "true") << r.substr(0, 200);
  EXPECT_EQ(value_of(r, "w"), "240");
  EXPECT_TRUE(json_check::Parser(r).document());
  EXPECT_EQ(ask("{\"cmd\":\"quit\"}"), "{\"ok\":true,\"bye\":true}");
  EXPECT_EQ(finish().status, 0);
}

// Uses run_process and not start(), which would answer the bind failure by trying another port.
TEST_F(TcpRun, PortInUseEndsTheRunWithExitOne) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one, which getsockname then reports. The
  // holder stays open until the child has ended; closing it earlier would free the port.
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  const app_test::ProcessResult r = app_test::run_process(argv(port, {}), scratch, {}, dir.path());
  ::close(holder);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tcp_debug_server: bind 127.0.0.1:" + std::to_string(port) + " failed\n"), std::string::npos)
      << r.err;
}

}  // namespace

// Reads of a running guest never tear: the stm_count cartridge stores its
// count into two IWRAM words with one STM in a tight loop, and every read
// comes between two slices. After "pause" the reads are the paused machine.
TEST_F(TcpRun, MemoryReadsOfARunningGuestNeverTear) {
  // SetUp has already put a cartridge under this name, and copy_file fails on an existing target
  // without the overwrite option.
  fs::copy_file(state_run::cartridge("stm_count.gba"), dir / "game.gba", fs::copy_options::overwrite_existing);
  rom_sha1_ = state_run::lower_sha1(state_run::read_bytes(dir / "game.gba"));
  start();
  ASSERT_EQ(value_of(ask("{\"cmd\":\"run_frames\",\"n\":2}"), "ok"), "true");
  ASSERT_EQ(ask("{\"cmd\":\"resume\"}"), "{\"ok\":true,\"run\":\"running\"}");
  const std::string read = "{\"cmd\":\"read_iwram\",\"addr\":\"0x03000100\",\"len\":8}";
  std::string first;
  std::string last;
  int differ = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string data = value_of(ask(read), "data");
    // Eight bytes come back as 16 hex digits, 8 for each word.
    ASSERT_EQ(data.size(), 16u) << data;
    // Both words hold the same count, so 0500000005000000 is whole, while different halves mean
    // the read fell inside the store.
    if (data.substr(0, 8) != data.substr(8, 8)) ++differ;
    if (i == 0) first = data;
    last = data;
  }
  EXPECT_EQ(differ, 0);
  // Without this a guest standing still would pass, as two words that never change also never
  // differ.
  EXPECT_NE(first, last) << "the guest did not run";
  // Paused: the words stand still and are the registers' count, or one
  // behind when the pause fell between the additions and the store.
  const std::string paused = ask("{\"cmd\":\"pause\"}");
  EXPECT_EQ(value_of(paused, "parked"), "true") << paused;
  const std::string a = value_of(ask(read), "data");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(value_of(ask(read), "data"), a);
  // Turns the first 8 digits into a number, lowest byte first as the guest stores it: 01020000 is
  // read from the last byte back and gives 0x0201, or 513.
  auto word = [](const std::string& hex) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<uint32_t>(std::stoul(hex.substr(b * 2, 2), nullptr, 16));
    return v;
  };
  const uint32_t stored = word(a);
  const std::string regs = ask("{\"cmd\":\"registers\"}");
  const uint64_t r0 = number(regs, "r0");
  // The sum is done in 32 bits, so a stored FFFFFFFF plus one is 0, just as the guest's register
  // wraps.
  EXPECT_TRUE(r0 == stored || r0 == stored + 1u) << regs << " stored " << stored;
  EXPECT_EQ(ask("{\"cmd\":\"quit\"}"), "{\"ok\":true,\"bye\":true}");
  EXPECT_EQ(finish().status, 0);
}
