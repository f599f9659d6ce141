// The observing debug server's pieces on the savestate cartridge run
// headless: a test loop plays the emulation thread, calling the observer
// step once per frame, while a client on 127.0.0.1 asks.
#include "app/observer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "app/app_test_util.h"
#include "app/state_run.h"
#include "app/tcp_client.h"
#include "gba/bus.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvane::ObserverStateRequest;

// A static initializer, so the variable is set before the first test builds a machine; the last
// argument 0 keeps a value already in the environment.
const int kResumable = setenv("KORVANE_RESUMABLE_CART_IRQ", "1", 0);

using Client = app_test::TcpClient;

// Plays the emulation thread on the test's own thread. A request that needs the machine waits in
// the observer's slot until observer_request_step() runs, and the client blocks until its reply
// comes, so ask() and ask_held() put the client on another thread and keep stepping here.
class Observing : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(m.bios_ok);
    m.run_to_frame(10);
    // Port 0 lets the system pick a free one. observer_port() gives 0 until the server has it,
    // hence the polling, for about 2 seconds.
    korvane::start_observer_on(m.run, 0);
    for (int i = 0; i < 2000 && korvane::observer_port(m.run) == 0; ++i) std::this_thread::sleep_for(1ms);
    const int port = korvane::observer_port(m.run);
    ASSERT_GT(port, 0);
    client = std::make_unique<Client>(port);
    ASSERT_TRUE(client->connected());
  }
  // Also runs after the test that stops the observer itself, so stop_observer() has to accept a
  // run that has none.
  void TearDown() override {
    korvane::stop_observer(m.run);
    client.reset();
  }
  // One frame of the guest, then the observer step, as the host service
  // step of a windowed run does it.
  void frame() {
    m.run_to_frame(m.frame() + 1);
    korvane::observer_request_step(m.run);
  }
  // Asks on the client's thread while this one plays the emulation thread.
  std::string ask(const std::string& line) {
    // The lambda holds references to line and this object, which stay valid because reply.get() is
    // reached before the function returns.
    auto reply = std::async(std::launch::async, [&] { return client->ask(line); });
    for (int i = 0; i < 5000 && reply.wait_for(0ms) != std::future_status::ready; ++i) frame();
    return reply.get();
  }
  // The same with the guest held: only the observer step runs.
  std::string ask_held(const std::string& line) {
    // Since no guest frame runs, the machine still stands where the request was carried out when
    // the reply is back, and a test can read frame and registers from it.
    auto reply = std::async(std::launch::async, [&] { return client->ask(line); });
    for (int i = 0; i < 20000 && reply.wait_for(0ms) != std::future_status::ready; ++i) {
      korvane::observer_request_step(m.run);
      std::this_thread::sleep_for(100us);
    }
    return reply.get();
  }

  app_test::TempDir dir;
  korvane::RunOptions options{};
  // Built from dir and options, so it must be declared after both. The client below stays empty
  // until SetUp knows the port.
  state_run::StateRun m{dir.path(), options};
  std::unique_ptr<Client> client;
};

TEST_F(Observing, QueuedSaveAndLoadWithTheirLines) {
  const std::string path = (dir / "a.state");
  testing::internal::CaptureStdout();
  const std::string saved = ask_held("{\"cmd\":\"savestate_save\",\"path\":\"" + path + "\"}");
  const uint64_t saved_frame = m.frame();
  const uint32_t saved_pc = g_cpu.R[15];
  // A copy, because the frames that follow go on writing to the bus's own array.
  const std::vector<uint8_t> iwram(m.run.bus->iwram, m.run.bus->iwram + gba::GbaBus::kIwramSize);
  for (int i = 0; i < 12; ++i) frame();
  ASSERT_EQ(m.frame(), saved_frame + 12);
  // Read just before the load, which must raise it by exactly one.
  const uint64_t epoch = g_runtime_state_epoch;
  const std::string loaded = ask_held("{\"cmd\":\"savestate_load\",\"path\":\"" + path + "\"}");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(saved, "{\"ok\":true,\"saved\":\"" + path + "\"}");
  EXPECT_NE(out.find("observer_savestate_saved path=\"" + path + "\" ok=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("observer_savestate_loaded path=\"" + path + "\" ok=1\n"), std::string::npos) << out;
  EXPECT_EQ(loaded, "{\"ok\":true,\"pc\":" + std::to_string(saved_pc) + ",\"frame\":" + std::to_string(saved_frame) +
                        "}");
  // The post-load steps ran, and the restored frame is the next one shown.
  EXPECT_EQ(m.frame(), saved_frame);
  EXPECT_EQ(g_runtime_state_epoch, epoch + 1);
  EXPECT_EQ(m.run.frames_seen, saved_frame);
  // One less than the restored frame, so that this frame counts as not yet shown: saved at 10, the
  // run is at 22 before the load, then at 10 with 9 as the last presented.
  EXPECT_EQ(m.run.last_presented_frame, saved_frame - 1);
  EXPECT_TRUE(std::equal(iwram.begin(), iwram.end(), m.run.bus->iwram));
}

TEST_F(Observing, AFailedLoadAnswersItsTextAndChangesNothing) {
  fs::create_directories(dir / "folder");
  {
    std::ofstream bad(dir / "bad.state", std::ios::binary);
    bad << "GBAS not a state";
  }
  // One file with unusable content and one path that is a directory: both must fail with a
  // snapshot error and leave the machine alone.
  for (const std::string name : {"bad.state", "folder"}) {
    const std::string path = (dir / name);
    // The loop stands still while the request is served: compare the machine
    // right before and after the step that carries it out.
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
    auto reply = std::async(std::launch::async,
                            [&] { return client->ask("{\"cmd\":\"savestate_load\",\"path\":\"" + path + "\"}"); });
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5000 && reply.wait_for(0ms) != std::future_status::ready; ++i) {
      m.run_to_frame(m.frame() + 1);
      // Taken after the guest's frame, so that only the observer step lies between the two images.
      before = m.image();
      korvane::observer_request_step(m.run);
      after = m.image();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string r = reply.get();
    EXPECT_EQ(r.rfind("{\"ok\":false,\"error\":\"snapshot: ", 0), 0u) << r;
    EXPECT_NE(out.find("observer_savestate_loaded path=\"" + path + "\" ok=0\n"), std::string::npos) << out;
    EXPECT_EQ(before, after) << name;
  }
}

TEST_F(Observing, ReadsGoThroughTheSlotAndStatusIsTheWindowedOne) {
  const std::string regs = ask("{\"cmd\":\"registers\"}");
  EXPECT_EQ(regs.rfind("{\"ok\":true,\"r0\":", 0), 0u) << regs;
  const std::string words = ask("{\"cmd\":\"read_iwram\",\"addr\":\"0x03000000\",\"len\":16}");
  // The reply gives the base in decimal: 50331648 is 0x03000000.
  EXPECT_EQ(words.rfind("{\"ok\":true,\"base\":50331648,\"len\":16,\"data\":\"", 0), 0u) << words;
  const std::string status = ask("{\"cmd\":\"run_status\"}");
  const std::regex form(
      "\\{\"ok\":true,\"run\":\"windowed\",\"parked\":false,\"pc\":\"0x[0-9A-F]{8}\",\"frame\":[0-9]+,"
      "\"vblank_starts\":[0-9]+\\}");
  EXPECT_TRUE(std::regex_match(status, form)) << status;
  // The 8 skipped characters are the quoted key and its colon, which leaves the digits; SetUp had
  // already run to frame 10.
  EXPECT_GE(std::stoull(status.substr(status.find("\"frame\":") + 8)), 10u);
  EXPECT_EQ(ask("{\"cmd\":\"frame\"}").rfind("{\"ok\":true,\"frame\":", 0), 0u);
  // What this server cannot do.
  EXPECT_EQ(client->ask("{\"cmd\":\"pause\"}"), "{\"ok\":false,\"error\":\"pause callback not wired\"}");
  // The client is asked without any stepping here: these replies do not wait for the emulation
  // thread.
  EXPECT_EQ(client->ask("{\"cmd\":\"step\"}"), "{\"ok\":false,\"error\":\"step callback not wired\"}");
  EXPECT_EQ(client->ask("{\"cmd\":\"run_frames\",\"n\":1}"), "{\"ok\":false,\"error\":\"step callback not wired\"}");
  EXPECT_EQ(client->ask("{\"cmd\":\"step_inst\"}"), "{\"ok\":false,\"error\":\"step_inst callback not wired\"}");
  EXPECT_EQ(client->ask("{\"cmd\":\"fp_save\",\"path\":\"fp.bin\"}"),
            "{\"ok\":false,\"error\":\"fp_save callback not wired (insn fingerprinting unavailable)\"}");
  EXPECT_EQ(client->ask("{\"cmd\":\"resume\"}"), "{\"ok\":true,\"run\":\"running\"}");
  EXPECT_EQ(client->ask("{\"cmd\":\"continue\"}"), "{\"ok\":true,\"run\":\"running\"}");
}

// The server serves one client at a time, so two requests at once come
// only from two threads calling the slot directly.
TEST_F(Observing, ASecondRequestWhileOneWaitsIsRefused) {
  ObserverStateRequest first;
  first.kind = ObserverStateRequest::kSave;
  first.path = (dir / "first.state");
  auto waiting = std::async(std::launch::async, [&] { return korvane::observer_submit(m.run, first); });
  // The second request may only be sent once the first occupies the slot; otherwise either could
  // be the refused one.
  for (int i = 0; i < 2000 && !m.run.observer->slot.pending(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(m.run.observer->slot.pending());
  ObserverStateRequest second;
  second.kind = ObserverStateRequest::kLoad;
  second.path = first.path;
  auto refused = std::async(std::launch::async, [&] { return korvane::observer_submit(m.run, second); });
  EXPECT_FALSE(refused.get());
  EXPECT_EQ(second.error, "another request pending");
  // The refusal left the first request in place: it still waits, and the single frame() below
  // carries it out.
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  testing::internal::CaptureStdout();
  frame();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(first.done);
  EXPECT_TRUE(fs::is_regular_file(first.path));
}

TEST_F(Observing, StopWhileALoadWaitsAnswersShuttingDown) {
  const std::string path = (dir / "never.state");
  auto reply = std::async(std::launch::async,
                          [&] { return client->ask("{\"cmd\":\"savestate_load\",\"path\":\"" + path + "\"}"); });
  // Nothing steps the observer in this test, so the load stays in the slot until the stop.
  for (int i = 0; i < 2000 && !m.run.observer->slot.pending(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(m.run.observer->slot.pending());
  // Stop wakes the waiter before it joins the server's thread.
  korvane::stop_observer(m.run);
  EXPECT_EQ(m.run.observer, nullptr);
  EXPECT_EQ(reply.get(), "{\"ok\":false,\"error\":\"shutting down\"}");
  ObserverStateRequest late;
  late.kind = ObserverStateRequest::kSave;
  late.path = path;
  // With the observer gone, a submit gets the same answer as a waiter woken by the stop, and no
  // file is written.
  EXPECT_FALSE(korvane::observer_submit(m.run, late));
  EXPECT_EQ(late.error, "shutting down");
  korvane::stop_observer(m.run);  // again: nothing
  EXPECT_FALSE(fs::exists(path));
}

TEST(ObserverSlot, RequestsAfterShutDownAnswerAtOnce) {
  korvane::ObserverSlot slot;
  slot.shut_down();
  ObserverStateRequest r;
  // No other thread serves this slot, so submit() has to return by itself. It leaves nothing
  // pending, and serve() therefore does not call its function.
  EXPECT_FALSE(slot.submit(r));
  EXPECT_EQ(r.error, "shutting down");
  EXPECT_FALSE(slot.pending());
  bool served = false;
  slot.serve([&](ObserverStateRequest&) { served = true; });
  EXPECT_FALSE(served);
}

}  // namespace
