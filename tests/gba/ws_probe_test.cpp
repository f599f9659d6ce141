// The provenance probe: its function-entry hook called as translated code
// would, and its report on a console bus.
#include "gba/ws_probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "gba/bus.h"
#include "gba/ws_globals.h"
#include "runtime/bus_bridge.h"
#include "runtime/runtime_arm.h"

namespace {

// Drives the probe the way translated code would: cell and block coordinates go into R1 to R3 and
// the global entry hook is called with the routine's address. The hook records which block owns
// each cell of a 32 x 32 ring, and a dump compares those owners with the blocks the scroll
// registers call for, then writes a text report that the tests read back. Probe state, hook, CPU
// registers and active bus are all global, so a test must arm before it draws and the fixture
// resets them around each test.
constexpr uint32_t kRoutine = 0x08000100;

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = std::make_unique<gba::GbaBus>();
    korvane::set_active_bus(bus.get());
    // Arming an armed probe changes nothing, so a configuration left from an earlier test would
    // silently stay in force without this.
    korvane::ws_provenance_disarm();
    g_runtime_fn_entry_hook = nullptr;
    // Tests of this suite run side by side: each writes its own report.
    path = testing::TempDir() + "ws_probe_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           std::to_string(getpid()) + ".txt";
  }
  void TearDown() override {
    korvane::ws_provenance_disarm();
    // The fixture still owns the bus here and frees it afterwards; the global pointer must let go
    // of it first.
    korvane::set_active_bus(nullptr);
    std::remove(path.c_str());
  }
  // Passes the routine with bit 0 set, the Thumb form of the address, so the tests that arm this
  // way also rely on the probe clearing it. An address left at 0 stands for one that is not
  // configured.
  void arm(uint32_t camera = 0, uint32_t main_state = 0, uint32_t callback = 0) {
    korvane::WsProbeConfig c;
    c.draw_metatile = kRoutine | 1;
    c.camera = camera;
    c.main_state = main_state;
    c.overworld_callback = callback;
    testing::internal::CaptureStderr();
    korvane::ws_provenance_arm(c);
    armed_line = testing::internal::GetCapturedStderr();
  }
  // One routine entry: block owner (x, y) drawn at ring cell `cell`.
  static void draw(uint32_t cell, int32_t x, int32_t y) {
    g_cpu.R[1] = cell;
    g_cpu.R[2] = static_cast<uint32_t>(x);
    g_cpu.R[3] = static_cast<uint32_t>(y);
    g_runtime_fn_entry_hook(kRoutine);
  }
  // A refused dump gives an empty string, so searches for report text then fail instead of
  // matching something stale.
  std::string dump(int extra_px) {
    testing::internal::CaptureStderr();
    const int written = korvane::ws_provenance_dump(path.c_str(), extra_px);
    wrote_line = testing::internal::GetCapturedStderr();
    return written ? read_file(path) : std::string();
  }

  std::unique_ptr<gba::GbaBus> bus;
  std::string path, armed_line, wrote_line;
};

TEST_F(Probe, ArmingInstallsTheHookOnce) {
  EXPECT_FALSE(korvane::ws_provenance_armed());
  arm(0x03000010, 0x03000020, 0x08000301);
  EXPECT_TRUE(korvane::ws_provenance_armed());
  EXPECT_EQ(g_runtime_fn_entry_hook, ws_prov_fn_entry_hook);
  EXPECT_EQ(armed_line.rfind("[ws-probe] armed: ", 0), 0u) << armed_line;
  EXPECT_NE(armed_line.find("0x08000100"), std::string::npos);
  EXPECT_NE(armed_line.find("0x03000010"), std::string::npos);
  EXPECT_NE(armed_line.find("0x08000300"), std::string::npos) << "callback with bit 0 cleared";
  // Already armed: nothing changes.
  korvane::WsProbeConfig other;
  // Differs from the armed address, so the check below can tell whether the second call replaced
  // the configuration.
  other.draw_metatile = 0x08000200;
  korvane::ws_provenance_arm(other);
  EXPECT_EQ(korvane::ws_provenance_config().draw_metatile, kRoutine);
}

TEST_F(Probe, EntryRecordsFourCellsOfTheRing) {
  arm();
  // Cells wrap at 1024: 1023 + 1 gives 0, 1023 + 32 = 1055 gives 31, and 1023 + 33 = 1056 gives
  // 32.
  draw(1023, 40, 7);  // cells 1023, 0, 31 and 32
  g_cpu.R[1] = 5;
  // Had this entry counted, there would be 2 draws, and cells 5, 6, 37 and 38 would raise the
  // valid slots from 4 to 8.
  g_runtime_fn_entry_hook(kRoutine + 4);  // another function: ignored
  EXPECT_EQ(korvane::ws_provenance_draws(), 1u);
  const std::string report = dump(8);
  EXPECT_NE(report.find("valid_slots=4/1024  incoherent_cols=0  incoherent_rows=0\n"), std::string::npos) << report;
  // Row 0 of the ring: columns 31 and 0 are owned, 1 is not.
  EXPECT_NE(report.find("  -1       31   (40,7)  39  RED(wrong-owner)  <margin>\n"), std::string::npos) << report;
  // A block is two tiles wide, so the expected x advances every second column: 39 at column -1, 40
  // at columns 0 and 1.
  EXPECT_NE(report.find("   0        0   (40,7)  40  green(ok)\n"), std::string::npos) << report;
  EXPECT_NE(report.find("   1        1   (0,0)  40  MAGENTA(untracked)\n"), std::string::npos) << report;
}

// The game's visible blocks 10..24 at ring row 0, and block 25 wrapping onto
// the ring's last two columns.
TEST_F(Probe, ReportInItsFormat) {
  bus->write16(0x04000000, 0x1341);
  bus->write16(0x04000014, 0);   // BG1 HOFS: base column 0
  bus->write16(0x04000016, 0);   // BG1 VOFS: base row 0
  bus->write16(0x04000018, 77);  // BG2: tile column 9
  // 300 / 8 is tile row 37, which wraps in the 32-row ring to the 5 the report shows.
  bus->write16(0x0400001A, 300);
  // The callback is read at main_state + 4. Its bit 0 is set while the armed value has it cleared,
  // and the report must still say YES.
  bus->write32(0x03000404, 0x08000301);
  for (uint32_t k = 0; k < 12; ++k) bus->write16(0x03000500 + 2 * k, static_cast<uint16_t>(0x1100 + k));
  arm(0x03000500, 0x03000400, 0x08000301);
  // Block 10 goes to cell 0 and block 24 to cell 28, two columns apiece. With block 25 at cell 30
  // that makes 16 draws of 4 cells, the 64 valid slots below.
  for (int32_t bx = 10; bx <= 24; ++bx) draw(static_cast<uint32_t>(2 * (bx - 10)), bx, 5);
  draw(30, 25, 5);
  // 16 pixels are 2 extra tiles on either side, so the span is 30 + 4 = 34 columns.
  const std::string report = dump(16);
  const std::string head =
      "# widescreen tilemap-provenance report\n"
      "draw_metatile=0x08000100 draws=16 extra_px=16\n"
      "DISPCNT=0x1341  mode=1\n"
      "BG0 HOFS=0 VOFS=0 (tilecol=0 tilerow=0)\n"
      "BG1 HOFS=0 VOFS=0 (tilecol=0 tilerow=0)\n"
      "BG2 HOFS=77 VOFS=300 (tilecol=9 tilerow=5)\n"
      "BG3 HOFS=0 VOFS=0 (tilecol=0 tilerow=0)\n"
      "main_state+4=0x08000301 overworld=YES\n"
      "camera@0x03000500: 1100 1101 1102 1103 1104 1105 1106 1107 1108 1109 110A 110B\n"
      "\n# owner-grid coherence (valid slots only)\n"
      "valid_slots=64/1024  incoherent_cols=0  incoherent_rows=0\n"
      "\n# expanded-span alias map: BG1, base_col=0 base_row=0 ref_world_x=10 extra_tiles=2\n"
      "# o  tmap_col  owner(wx,wy)  expected_wx  status\n"
      "  -2       30   (25,5)  9  RED(wrong-owner)  <margin>\n"
      "  -1       31   (25,5)  9  RED(wrong-owner)  <margin>\n"
      "   0        0   (10,5)  10  green(ok)\n"
      "   1        1   (10,5)  10  green(ok)\n"
      "   2        2   (11,5)  11  green(ok)\n";
  EXPECT_EQ(report.substr(0, head.size()), head);
  // Columns 30 and 31 hold the expected block 25, but offsets -2 and -1 land on the same ring
  // columns. They therefore count as alias, while the left margin, which wanted block 9, counts as
  // wrong.
  EXPECT_NE(report.find("  29       29   (24,5)  24  green(ok)\n"
                        "  30       30   (25,5)  25  YELLOW(alias)  <margin>\n"
                        "  31       31   (25,5)  25  YELLOW(alias)  <margin>\n"),
            std::string::npos)
      << report;
  const std::string tail =
      "\nSUMMARY: span=34 tiles  green=30  alias=2  wrong=2  untracked=0\n"
      "  central(30 tiles): correct=30 incorrect=0   margins(4 tiles): seam(alias|wrong|untracked)=4\n"
      "  central correct + margin seam confirms: the central 240px view is\n"
      "  faithful, but every margin tile is alias/wrong/untracked \xE2\x80\x94 the 256px\n"
      "  ring cannot supply a 272-px span. Step C extended-tilemap injection is\n"
      "  required (camera panning alone cannot fix it: text BGs wrap mod 256).\n";
  // Must stop the test here: with a shorter report the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(report.size(), tail.size());
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
  EXPECT_EQ(wrote_line, "[ws-probe] wrote " + path + " (draws=16 alias=2)\n");
}

TEST_F(Probe, MainStateAndCameraAreReadOnlyInIwram) {
  // The matching callback really is in memory, but in EWRAM, so the report has to show 0 and
  // no/unknown.
  bus->write32(0x02000004, 0x08000301);
  arm(0x02000100, 0x02000000, 0x08000301);
  const std::string report = dump(0);
  EXPECT_NE(report.find("main_state+4=0x00000000 overworld=no/unknown\n"), std::string::npos) << report;
  EXPECT_NE(report.find("camera@0x02000100: 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000\n"),
            std::string::npos);
}

TEST_F(Probe, DumpNeedsAnArmedProbeAPathAndABus) {
  EXPECT_EQ(korvane::ws_provenance_dump(path.c_str(), 0), 0) << "not armed";
  arm();
  EXPECT_EQ(korvane::ws_provenance_dump("", 0), 0);
  EXPECT_EQ(korvane::ws_provenance_dump(nullptr, 0), 0);
  EXPECT_EQ(korvane::ws_provenance_dump((testing::TempDir() + "no/such/dir/r.txt").c_str(), 0), 0);
  korvane::set_active_bus(nullptr);
  EXPECT_EQ(korvane::ws_provenance_dump(path.c_str(), 0), 0);
  korvane::set_active_bus(bus.get());
  // Same path and probe as the refusals above, so those came from the missing precondition and did
  // not disarm anything.
  EXPECT_EQ(korvane::ws_provenance_dump(path.c_str(), 0), 1);
}

}  // namespace
