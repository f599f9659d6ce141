// The console's devices through the real program: our device cartridges run
// by VeltAdvanceOstrik as a child process, each checking its own results
// and ending at the pass marker. What the hardware unit tests wire by hand
// (the I/O unit's bus for DMA, the timers' sound hook, the save memory
// behind DMA 3, the replayed keys) must be wired here by the run set-up.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <sstream>
#include <string>
#include <vector>

#include "cartridge_run.h"

namespace {

using app_test::ProcessResult;
using app_test::Verdict;

class DeviceCartridge : public testing::Test {
 public:
  ProcessResult run(const std::string& name, std::vector<std::string> extra, std::vector<std::string> env = {}) {
    env.push_back("KORVANE_IWRAM_DUMP=iwram.bin");
    return app_test::run_process(app_test::cartridge_command(name, dir_.path(), extra), scratch_, env, dir_.path());
  }
  Verdict verdict() const { return app_test::read_verdict(dir_ / "iwram.bin"); }

  // The run ended normally with the cartridge's pass marker.
  void expect_pass(const std::string& name, const ProcessResult& r) const {
    ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
    const Verdict v = verdict();
    ASSERT_TRUE(v.dumped) << name;
    EXPECT_TRUE(v.passed()) << name << ": verdict 0x" << std::hex << v.word << std::dec << ", failed check "
                            << v.detail << ", progress " << v.progress;
  }

  app_test::TempDir dir_;
  app_test::TempDir scratch_;
};

struct Rgb {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

Rgb decode_png(const std::string& path) {
  Rgb image;
  int channels = 0;
  stbi_uc* p = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
  if (p == nullptr) return image;
  image.pixels.assign(p, p + size_t(image.width) * size_t(image.height) * 3);
  stbi_image_free(p);
  return image;
}

TEST_F(DeviceCartridge, DmaRunsOnEveryChannelAndTiming) {
  const ProcessResult r = run("dma", {"--no-window", "--frames", "40", "--dump-png", "dma.png"});
  expect_pass("dma", r);
  // The HBlank DMA writes background 0's scroll once per line: the 8-pixel
  // white and red stripes shift by one pixel per line, so the
  // colour of (x, y) follows (x + y).
  const Rgb image = decode_png(dir_ / "dma.png");
  ASSERT_EQ(image.width, 240);
  ASSERT_EQ(image.height, 160);
  int wrong = 0;
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 240; ++x) {
      const bool white = ((x + y) >> 3 & 1) == 0;
      const uint8_t* p = image.at(x, y);
      const bool looks_white = p[0] > 128 && p[1] > 128 && p[2] > 128;
      const bool looks_red = p[0] > 128 && p[1] < 64 && p[2] < 64;
      if (white ? !looks_white : !looks_red) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels off the sheared stripes";
}

// The run's I/O write capture: (address, value, width) of every write.
struct MmioWrite {
  uint32_t address;
  uint32_t value;
  uint32_t width;
};

std::vector<MmioWrite> read_mmio_dump(const std::string& path) {
  std::vector<MmioWrite> writes;
  std::istringstream in(app_test::read_text(path));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string f; std::getline(cells, f, ',');) fields.push_back(f);
    if (fields.size() != 6) continue;
    writes.push_back({static_cast<uint32_t>(std::stoul(fields[3], nullptr, 16)),
                      static_cast<uint32_t>(std::stoul(fields[4], nullptr, 16)),
                      static_cast<uint32_t>(std::stoul(fields[5]))});
  }
  return writes;
}

std::vector<uint32_t> fifo_a_words(const std::vector<MmioWrite>& writes) {
  std::vector<uint32_t> words;
  for (const MmioWrite& w : writes) {
    if (w.address == 0x040000A0u && w.width == 4) words.push_back(w.value);
  }
  return words;
}

TEST_F(DeviceCartridge, SoundFifoIsFedByDma1FromTimer0) {
  const ProcessResult r = run("sound_fifo", {"--no-window", "--frames", "10"}, {"KORVANE_MMIO_DUMP=mmio.csv"});
  expect_pass("sound_fifo", r);
  const uint32_t refills = verdict().extra;
  EXPECT_GE(refills, 40u);
  // DMA 1's word writes to FIFO A, four per refill, carry the cartridge's
  // samples in order: byte i is (i * 37 + 11) mod 256.
  const std::vector<uint32_t> words = fifo_a_words(read_mmio_dump(dir_ / "mmio.csv"));
  EXPECT_EQ(words.size(), 4 * refills);
  for (size_t k = 0; k < words.size(); ++k) {
    uint32_t expected = 0;
    for (int b = 3; b >= 0; --b) expected = expected << 8 | static_cast<uint8_t>((4 * k + b) * 37 + 11);
    ASSERT_EQ(words[k], expected) << "word " << k;
  }
}

TEST_F(DeviceCartridge, EepromThroughDma3KeepsItsSaveForTheNextRun) {
  ProcessResult r = run("eeprom_dma", {"--no-window", "--frames", "5"});
  expect_pass("eeprom_dma first run", r);
  EXPECT_EQ(verdict().extra, 1u) << "the first run found an erased EEPROM";
  const std::string save = app_test::read_text(dir_ / "eeprom_dma.sav");
  ASSERT_EQ(save.size(), 8192u);
  // Block 0 holds the marker with run count 1, most significant byte first.
  EXPECT_EQ(save.substr(0, 8), std::string("KVANE\0\0\x01", 8));
  EXPECT_EQ(save.substr(8, 8), std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8));

  r = run("eeprom_dma", {"--no-window", "--frames", "5"});
  expect_pass("eeprom_dma second run", r);
  EXPECT_NE(r.out.find("save_loaded path=\"" + dir_ / "eeprom_dma.sav" + "\" size=8192/8192"), std::string::npos)
      << r.out;
  EXPECT_EQ(verdict().extra, 2u) << "the second run read the first one's blocks";
  EXPECT_EQ(app_test::read_text(dir_ / "eeprom_dma.sav").substr(7, 1), "\x02");
}

TEST_F(DeviceCartridge, TimersCountAndInterrupt) {
  expect_pass("timers", run("timers", {"--no-window", "--frames", "20"}));
}

TEST_F(DeviceCartridge, SerialNormalModeWithoutADeviceReadsAllOnes) {
  expect_pass("serial", run("serial", {"--no-window", "--frames", "10"}));
}

TEST_F(DeviceCartridge, ReplayedKeysRaiseTheKeypadInterrupt) {
  app_test::write_file(dir_ / "keys.txt",
                       "# korvane-keyinput-v1\n# frame,keyinput_active_low\n0,0x03FF\n10,0x03FE\n20,0x03FF\n"
                       "30,0x03FD\n40,0x03FC\n50,0x03FF\n");
  expect_pass("keypad", run("keypad", {"--no-window", "--frames", "60"}, {"KORVANE_INPUT_REPLAY=keys.txt"}));
}

}  // namespace
