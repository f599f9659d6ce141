// Compile requests, the worker, installation and native dispatch with the
// compile step replaced by one that starts no process: each "compiled"
// function is a function of this test that records its runs.
#include "selfheal/overlay_dispatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "gba/bus.h"
#include "gba/crc32.h"
#include "runtime/bus_bridge.h"
#include "runtime/dispatch.h"
#include "runtime/miss_bridge.h"
#include "runtime/self_heal.h"
#include "selfheal/overlay_loader.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Start of cartridge ROM in the address map. The tests add offsets that stay inside the 4096-byte
// image, except where a request is meant to fall outside it.
constexpr uint32_t kRom = 0x08000000u;

// Atomic because fake_step may run on the worker thread while the test thread reads the count or
// sets the failure switch.
std::atomic<int> g_compiles{0};
std::atomic<bool> g_fail{false};
// While set, the worker's compiles wait for the test to let them go.
std::mutex g_gate_mtx;
std::condition_variable g_gate_cv;
// Guarded by g_gate_mtx; SetUp writes it without the lock because it does so before it starts the
// loader.
bool g_gate_closed = false;
uint32_t g_ran_pc = 0;
int g_runs = 0;

// Plays the compiled code: it notes R15 as found on entry and leaves the CPU state alone. Its
// counters are plain because the tests dispatch from their own thread.
void native_body() {
  ++g_runs;
  g_ran_pc = g_cpu.R[15];
}

// A function of 16 bytes at pc, checked against the image it was given.
bool fake_step(const OverlayWorkItem& item, const std::string&, const GbaOverlayCallbacks*, bool, HealBackend,
               OverlayCompiled* out, std::string* error) {
  {
    std::unique_lock<std::mutex> lock(g_gate_mtx);
    // The wait comes before the count, so a held compile leaves g_compiles alone. The predicate
    // covers a spurious wake-up as well as a gate that is already open.
    g_gate_cv.wait(lock, [] { return !g_gate_closed; });
  }
  // Counted before the failure check, so a failed attempt shows too and a test can tell a retry
  // from a remembered failure.
  ++g_compiles;
  if (g_fail) {
    *error = "made to fail";
    return false;
  }
  // Reads the item's snapshot when it has one, else the image it points to. For pc 0x08000100 over
  // base 0x08000000 the checksum covers offsets 0x100 to 0x10F.
  const uint8_t* image = item.snapshot.empty() ? item.image : item.snapshot.data();
  *out = OverlayCompiled{item.pc, item.thumb, gba::crc32(image + (item.pc - item.image_base), 16), item.pc + 16,
                         nullptr, native_body};
  return true;
}

// Cleared before and after each test, so neither the caller's environment nor an earlier test
// steers the loader. A test that sets another switch has to add it here.
const char* const kSwitches[] = {"KORVANE_SYNC_OVERLAY_HEAL", "KORVANE_RAM_OVERLAY_HEAL",
                                 "KORVANE_RAM_OVERLAY_EXCLUDE", "KORVANE_SELFHEAL_VERBOSE", "KORVANE_HEAL_CACHE",
                                 "KORVANE_HEAL_LAZY_CACHE"};

// Gives each test its own cache folder, ROM image and bus, and a started loader whose compile step
// is fake_step.
class OverlayDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* s : kSwitches) unsetenv(s);
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char tmpl[] = "/tmp/overlay-dispatch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    rom_.assign(4096, 0);
    // The pattern repeats after 256 bytes, so offsets 0x500, 0x600 and 0x700 all start 3, 10, 17
    // and have equal checksums; only the pc tells those functions apart.
    for (size_t i = 0; i < rom_.size(); ++i) rom_[i] = uint8_t(i * 7 + 3);
    bus_ = std::make_unique<gba::GbaBus>();
    bus_->set_rom(rom_.data(), rom_.size());
    set_active_bus(bus_.get());
    // Put in place before the loader starts, so no request can reach the real compile step.
    overlay_set_compile_step(fake_step);
    g_compiles = 0;
    g_fail = false;
    g_runs = 0;
    g_gate_closed = false;
    testing::internal::CaptureStdout();
    overlay_loader_init(base_, "game", nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(overlay_enabled());
    // Native code is dispatched only in this mode, as NothingRunsOutsideReturnYieldMode checks.
    runtime_set_return_yield(true);
  }
  void TearDown() override {
    // Must come first: shutdown finishes queued compiles, so with the gate still closed after a
    // failed test it would wait forever.
    open_gate();
    overlay_loader_shutdown();
    // Taken away only after shutdown, since compiles still queued there need the fake step.
    overlay_set_compile_step(nullptr);
    runtime_set_return_yield(false);
    set_active_bus(nullptr);
    for (const char* s : kSwitches) unsetenv(s);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  static void close_gate() {
    std::lock_guard<std::mutex> lock(g_gate_mtx);
    g_gate_closed = true;
  }
  static void open_gate() {
    {
      std::lock_guard<std::mutex> lock(g_gate_mtx);
      g_gate_closed = false;
    }
    g_gate_cv.notify_all();
  }
  // Drains until the worker has handed back `n` results in all.
  static void drain_until_settled() {
    // Polls for at least two seconds before giving up. Results are installed by
    // overlay_drain_ready on the calling thread, so sleeping alone would never settle anything.
    // FAIL leaves just this helper; the test itself goes on.
    for (int i = 0; i < 2000; ++i) {
      overlay_drain_ready();
      uint64_t inflight = 1;
      overlay_counters(nullptr, nullptr, &inflight, nullptr);
      if (inflight == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the worker never finished";
  }
  // Index 0 is installed functions, 1 native runs, 2 requests in flight and 3 failures, in the
  // parameter order of overlay_counters.
  static uint64_t counter(int which) {
    uint64_t v[4] = {};
    overlay_counters(&v[0], &v[1], &v[2], &v[3]);
    return v[which];
  }

  std::string base_;
  // Declared before bus_, so it is destroyed after the bus that was given a pointer to its bytes.
  std::vector<uint8_t> rom_;
  std::unique_ptr<gba::GbaBus> bus_;
};

TEST_F(OverlayDispatchTest, ASecondRequestBeforeTheWorkerFinishesQueuesNothing) {
  close_gate();
  // False means not installed yet, not failed: the request is now waiting at the gate.
  EXPECT_FALSE(overlay_request_compile(kRom + 0x100, true));
  EXPECT_FALSE(overlay_request_compile(kRom + 0x101, true));  // bit 0 is not part of the key
  EXPECT_EQ(counter(2), 1u);
  EXPECT_FALSE(overlay_query(kRom + 0x100, true, nullptr));
  EXPECT_EQ(overlay_try_dispatch(kRom + 0x100, 1), 0);
  open_gate();
  drain_until_settled();
  EXPECT_EQ(g_compiles, 1);
  // The same call now answers true from the installed function, without another compile.
  EXPECT_TRUE(overlay_request_compile(kRom + 0x100, true));
  EXPECT_FALSE(overlay_query(kRom + 0x100, false, nullptr));  // the ARM key is another one
  g_cpu.R[15] = kRom + 0x100;
  EXPECT_EQ(overlay_try_dispatch(kRom + 0x100, 1), 1);
  EXPECT_EQ(g_runs, 1);
  uint64_t calls = 0;
  EXPECT_TRUE(overlay_query(kRom + 0x100, true, &calls));
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(counter(0), 1u);
  EXPECT_EQ(counter(1), 1u);
}

TEST_F(OverlayDispatchTest, AFailedRomKeyStaysFailedAndIsCounted) {
  g_fail = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(overlay_request_compile(kRom + 0x200, false));
  drain_until_settled();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("self_heal: compile FAILED for 0x08000200 (arm): made to fail - staying on the interpreter "
                     "bridge this session.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(counter(3), 1u);
  // From here a compile would succeed, so the false answer and the unchanged count show that the
  // failure was remembered.
  g_fail = false;
  EXPECT_FALSE(overlay_request_compile(kRom + 0x200, false));
  drain_until_settled();
  EXPECT_EQ(g_compiles, 1);
  EXPECT_EQ(counter(3), 1u);
  // Outside the image: failed at once, no compile.
  EXPECT_FALSE(overlay_request_compile(kRom + 0x100000, false));
  EXPECT_FALSE(overlay_request_compile(0x0A000000u, false));
  EXPECT_FALSE(overlay_request_compile(0x100, false));  // no BIOS copy
  // One failed compile plus the three refusals above; those never reached the compile step, so
  // g_compiles stays at 1.
  EXPECT_EQ(counter(3), 4u);
  EXPECT_EQ(g_compiles, 1);
}

TEST_F(OverlayDispatchTest, ASynchronousRequestRunsNativeInTheSameDispatch) {
  setenv("KORVANE_SYNC_OVERLAY_HEAL", "1", 1);
  setenv("KORVANE_SELFHEAL_VERBOSE", "1", 1);
  self_heal_reset();
  // System mode with the Thumb bit clear, which is why the line below says (arm).
  g_cpu.cpsr = 0x1F;
  g_cpu.R[15] = kRom + 0x300;
  testing::internal::CaptureStderr();
  // A dispatch miss asks for the compile and runs what it returned.
  EXPECT_EQ(runtime_dispatch_miss(kRom + 0x300), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_runs, 1);
  EXPECT_EQ(g_ran_pc, kRom + 0x300);
  // Checked in two pieces, so the text between "via " and the ending is left open.
  EXPECT_NE(err.find("self_heal: HEALED 0x08000300 (arm) -> native via "), std::string::npos) << err;
  EXPECT_NE(err.find("dispatching immediately.\n"), std::string::npos) << err;
  EXPECT_EQ(g_compiles, 1);
  // The compile ran inside the request, so nothing was handed to the worker.
  EXPECT_EQ(counter(2), 0u);
  EXPECT_EQ(overlay_game_thread_compile_ns(), 0u);
}

TEST_F(OverlayDispatchTest, NothingRunsOutsideReturnYieldMode) {
  setenv("KORVANE_SYNC_OVERLAY_HEAL", "1", 1);
  // An ASSERT, because zero runs below would prove nothing if the function had not been installed.
  ASSERT_TRUE(overlay_request_compile(kRom + 0x400, false));
  runtime_set_return_yield(false);
  EXPECT_EQ(overlay_try_dispatch(kRom + 0x400, 0), 0);
  EXPECT_EQ(g_runs, 0);
  runtime_set_return_yield(true);
  EXPECT_EQ(overlay_try_dispatch(kRom + 0x400, 0), 1);
  EXPECT_EQ(g_runs, 1);
}

TEST_F(OverlayDispatchTest, RamCodeCompilesAtOnceAndRunsOnlyWhileItsBytesMatch) {
  const uint32_t pc = 0x03000100u;
  // The switch off: failed at once, counted.
  EXPECT_FALSE(overlay_request_compile(pc, true));
  EXPECT_EQ(counter(3), 1u);
  EXPECT_EQ(overlay_ram_dispatch_enabled(), 0);
  // Drops the recorded failure and the counts; the check for zero failures at the end of the test
  // relies on it.
  overlay_dispatch_reset();
  setenv("KORVANE_RAM_OVERLAY_HEAL", "1", 1);
  EXPECT_EQ(overlay_ram_dispatch_enabled(), 1);
  // Fills exactly the 16 bytes the fake function covers, so the byte at 0x104 changed below lies
  // inside its checksum.
  std::memset(bus_->iwram + 0x100, 0x11, 16);
  // True at the first call although the synchronous switch is unset: a RAM request compiles within
  // the call.
  EXPECT_TRUE(overlay_request_compile(pc, true));
  EXPECT_EQ(g_compiles, 1);
  EXPECT_EQ(overlay_try_dispatch(pc, 1), 1);
  EXPECT_TRUE(overlay_request_compile(pc, true));  // installed: no second compile
  EXPECT_EQ(g_compiles, 1);
  // Rewritten: the old version no longer runs; a new request adds a second.
  bus_->iwram[0x104] = 0x22;
  EXPECT_EQ(overlay_try_dispatch(pc, 1), 0);
  EXPECT_FALSE(overlay_query(pc, true, nullptr));
  EXPECT_TRUE(overlay_request_compile(pc, true));
  EXPECT_EQ(g_compiles, 2);
  // Both versions stay installed under one pc, and the bytes now in RAM choose between them.
  EXPECT_EQ(counter(0), 2u);
  EXPECT_EQ(overlay_try_dispatch(pc, 1), 1);
  // Back to the first bytes: the first version runs again, nothing compiles.
  bus_->iwram[0x104] = 0x11;
  EXPECT_EQ(overlay_try_dispatch(pc, 1), 1);
  // The runs are the first version, the second, then the first again; the attempt on the rewritten
  // bytes added none.
  EXPECT_EQ(g_runs, 3);
  EXPECT_EQ(g_compiles, 2);
  // A failed RAM compile is remembered for those region bytes only.
  g_fail = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(overlay_request_compile(0x02000040u, false));
  EXPECT_FALSE(overlay_request_compile(0x02000040u, false));
  EXPECT_EQ(g_compiles, 3);
  // Far from the function at offset 0x40 but in the same region, and still enough to allow a new
  // attempt: the remembered failure covers the region's bytes, not just the function's.
  bus_->ewram[0x30000] = 1;
  EXPECT_FALSE(overlay_request_compile(0x02000040u, false));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_compiles, 4);
  EXPECT_NE(err.find("self_heal: sync compile FAILED for 0x02000040 (arm): made to fail"), std::string::npos) << err;
  EXPECT_EQ(counter(3), 0u);  // RAM failures are not in the failed count
}

TEST_F(OverlayDispatchTest, TheExcludeRangeBothWaysRound) {
  setenv("KORVANE_RAM_OVERLAY_HEAL", "1", 1);
  // Covers the whole 32 KB of IWRAM; the EWRAM address requested below lies outside it.
  setenv("KORVANE_RAM_OVERLAY_EXCLUDE", "0x03000000-0x03008000", 1);
  EXPECT_FALSE(overlay_request_compile(0x03000200u, false));
  EXPECT_EQ(g_compiles, 0);
  EXPECT_EQ(counter(3), 0u);  // nothing recorded
  EXPECT_TRUE(overlay_request_compile(0x02000200u, false));
  setenv("KORVANE_RAM_OVERLAY_EXCLUDE", "0x03008000-0x03000000", 1);  // lo not below hi: excludes nothing
  // The refusal above left no failed key behind, so the same address can compile now.
  EXPECT_TRUE(overlay_request_compile(0x03000200u, false));
  EXPECT_EQ(g_compiles, 2);
  // One bound alone, a missing low or high bound, and a trailing character: each counts as no
  // range, so the installed function keeps running.
  for (const char* malformed : {"0x03000000", "-0x03008000", "0x03000000-", "0x03000000-0x03008000x"}) {
    setenv("KORVANE_RAM_OVERLAY_EXCLUDE", malformed, 1);
    EXPECT_EQ(overlay_try_dispatch(0x03000200u, 0), 1) << malformed;
  }
  setenv("KORVANE_RAM_OVERLAY_EXCLUDE", "0x03000000-0x03008000", 1);
  // The range also holds back a function that is already installed, not just new requests.
  EXPECT_EQ(overlay_try_dispatch(0x03000200u, 0), 0);
}

TEST_F(OverlayDispatchTest, ShutdownCompilesAndInstallsEveryQueuedRequest) {
  close_gate();
  for (uint32_t off : {0x500u, 0x600u, 0x700u}) EXPECT_FALSE(overlay_request_compile(kRom + off, true));
  EXPECT_EQ(counter(2), 3u);
  // Shutdown blocks this thread until the queue is done, so another one has to open the gate. The
  // 20 ms let shutdown begin first, but the checks hold in either order.
  std::thread opener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    open_gate();
  });
  overlay_loader_shutdown();
  opener.join();
  EXPECT_EQ(g_compiles, 3);
  // Installed functions can still be queried after shutdown.
  for (uint32_t off : {0x500u, 0x600u, 0x700u}) EXPECT_TRUE(overlay_query(kRom + off, true, nullptr)) << off;
  EXPECT_EQ(counter(2), 0u);
}

TEST_F(OverlayDispatchTest, FlowTargetAnswersFromItsCacheUntilAnInstall) {
  close_gate();
  EXPECT_EQ(overlay_flow_target(kRom + 0x800, 0), 0);
  EXPECT_EQ(overlay_flow_target(kRom + 0x800, 0), 0);  // asked once only
  EXPECT_EQ(counter(2), 1u);
  open_gate();
  // Polls through overlay_flow_target itself, not the drain helper, so the result can only arrive
  // if that call drains.
  for (int i = 0; i < 2000 && overlay_flow_target(kRom + 0x800, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(overlay_flow_target(kRom + 0x800, 0), 1);  // the worker's result drained at a flow point
  EXPECT_EQ(g_compiles, 1);
  EXPECT_EQ(g_runs, 0);  // it never runs anything
  g_fail = true;
  testing::internal::CaptureStderr();
  setenv("KORVANE_SYNC_OVERLAY_HEAL", "1", 1);
  EXPECT_EQ(overlay_flow_target(kRom + 0x900, 1), 0);
  // Answered without a second attempt: the two compiles counted below are 0x800 and this one
  // failure.
  EXPECT_EQ(overlay_flow_target(kRom + 0x900, 1), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_compiles, 2);
  g_fail = false;
  // A fresh address, because 0x900 stays failed even with g_fail cleared.
  EXPECT_EQ(overlay_flow_target(kRom + 0xA00, 1), 1);  // synchronous: installed at once
}

TEST(StaticRamCodeCopies, ParseTable) {
  using C = StaticRamCopy;
  // One bad entry empties the whole list, as the trailing ';' after a good entry shows. Numbers
  // may be decimal or hex: 33554432 is 0x02000000. A range may end at 2^32 but not beyond:
  // 0xFFFFFFF0 plus 0x10 fits, plus 0x11 does not.
  const struct {
    const char* text;
    std::vector<C> copies;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"0x03000000:0x08001000:0x100", {{0x03000000u, 0x08001000u, 0x100u}}},
      {"0x03000000:0x08001000:16;33554432:0x08002000:0x20",
       {{0x03000000u, 0x08001000u, 16u}, {0x02000000u, 0x08002000u, 0x20u}}},
      {"0x03000000:0x08001000:16;", {}},    // a trailing ';'
      {"0x03000000:0x08001000:0", {}},      // zero length
      {"0xFFFFFFF0:0x08001000:0x10", {{0xFFFFFFF0u, 0x08001000u, 0x10u}}},  // ends at 2^32 exactly
      {"0xFFFFFFF0:0x08001000:0x11", {}},   // past 0x100000000
      {"0x03000000:0xFFFFFFFF:2", {}},
      {"0x100000000:0x08001000:1", {}},
      {"0x03000000;0x08001000:1", {}},
      {"0x03000000:0x08001000", {}},
      {"0x03000000:0x08001000:1 ", {}},
      {"x:0x08001000:1", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text != nullptr ? k.text : "(unset)");
    EXPECT_EQ(parse_static_ram_code_copies(k.text), k.copies);
  }
}

// KORVANE_RAM_STATIC_CODE_COPY and the mismatch trace are read once per
// process (their own CTest entry sets them): one copy of 32 bytes from ROM
// 0x08000100 to IWRAM 0x03000400.
TEST(StaticRamCodeCopySwitch, CopyCheckAndItsEightMismatchLines) {
  // With the variable unset the list would be empty, and setting it here could come too late for a
  // value read once per process.
  if (getenv("KORVANE_RAM_STATIC_CODE_COPY") == nullptr) GTEST_SKIP() << "run by selfheal_env.static_ram_copy";
  std::vector<uint8_t> rom(4096);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 5 + 1);
  gba::GbaBus bus;
  bus.set_rom(rom.data(), rom.size());
  set_active_bus(&bus);
  std::memcpy(bus.iwram + 0x400, rom.data() + 0x100, 32);
  EXPECT_EQ(overlay_ram_dispatch_enabled(), 1);  // the list is not empty
  // The copy spans 0x03000400 to 0x0300041F, so 0x410 is inside and 0x420 is the first address
  // past it.
  EXPECT_EQ(overlay_static_ram_dispatch_allowed(0x03000410u), 1);
  EXPECT_EQ(overlay_static_ram_dispatch_allowed(0x03000420u), 0);  // outside the copy
  // Offset 0x0C of the copy, ahead of the entry at 0x10: the whole copy is compared, not just the
  // bytes from the entry on. Its ROM counterpart is 0x100 + 0x0C = 0x10C, holding 3D against C2 in
  // RAM.
  bus.iwram[0x40C] ^= 0xFF;
  testing::internal::CaptureStderr();
  // Bit 0 is dropped, so the line names entry 03000410. Twenty mismatches are all refused, but
  // only the first eight are printed.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(overlay_static_ram_dispatch_allowed(0x03000411u), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  char line[160];
  std::snprintf(line, sizeof line,
                "[static-ram-mismatch] entry=03000410 address=0300040C live=%02X rom=%02X span=03000400:20\n",
                unsigned(bus.iwram[0x40C]), unsigned(rom[0x10C]));
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += line;
  EXPECT_EQ(err, eight);
  // The bus is a local, so it must be detached before it goes out of scope.
  set_active_bus(nullptr);
}

}  // namespace
}  // namespace korvane
