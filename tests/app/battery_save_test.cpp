/*
 * Exercises the writing of cartridge save memory to disk and the frame counting that decides when
 * a write is due. The write tests change a GbaSave through its chip interface, pass it to
 * write_battery_save, then compare the result code, the file and the dirty flag, which carries
 * over from one write to the next. The policy tests need neither a file nor a clock: they hand
 * due() a dirty flag, a change number and a frame number. A policy object remembers earlier calls,
 * so each test feeds one object with rising frame numbers.
 */
#include "app/battery_save.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app_test_util.h"
#include "gba/save.h"

namespace {

namespace fs = std::filesystem;
using app_test::read_text;
using app_test::TempDir;
using app_test::write_file;
using korvane::BatteryFlushPolicy;
using korvane::BatterySaveResult;
using korvane::write_battery_save;

// Built from the iterator range, the string keeps zero bytes and the full length, so it compares
// directly with what read_text returns.
std::string sram_image(gba::GbaSave& save) {
  const std::vector<uint8_t> b = save.sram_bytes();
  return std::string(b.begin(), b.end());
}

TEST(BatterySave, WritesTheSaveMemoryOnceAndOnlyWhenDirty) {
  TempDir dir;
  const std::string path = dir / "game.sav";
  gba::GbaSave save;
  save.configure_sram(32768);
  // Configuring the chip alone leaves the memory clean, so no file may appear yet.
  EXPECT_EQ(write_battery_save(save, path, true, nullptr), BatterySaveResult::NothingToWrite);
  EXPECT_FALSE(fs::exists(path));

  save.sram_write(5, 0x42);
  ASSERT_TRUE(save.dirty());
  // The capture has to begin before the call. The output is compared whole, so one extra printed
  // line would fail the test.
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_battery_save(save, path, false, nullptr), BatterySaveResult::Written);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "save_flushed path=\"" + path + "\" size=32768\n");
  EXPECT_FALSE(save.dirty());
  EXPECT_EQ(read_text(path), sram_image(save));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_FALSE(fs::exists(path + ".bak"));

  // Quitting again without a new write changes nothing.
  fs::remove(path);
  // With the file deleted, a needless second write would be visible. The clean flag alone decides
  // here; a missing file does not cause a rewrite.
  EXPECT_EQ(write_battery_save(save, path, false, nullptr), BatterySaveResult::NothingToWrite);
  EXPECT_FALSE(fs::exists(path));
}

TEST(BatterySave, EachKindWritesItsOwnImage) {
  TempDir dir;
  struct Case {
    const char* name;
    void (*setup)(gba::GbaSave&);
    size_t size;
    size_t offset;  // where the written byte lands in the image
    uint8_t value;
  } cases[] = {
      {"sram", [](gba::GbaSave& s) { s.configure_sram(32768); s.sram_write(3, 1); }, 32768, 3, 1},
      {"flash", [](gba::GbaSave& s) {
         s.configure_flash(131072);
         // The chip's program sequence for one byte.
         s.flash_write(0x5555, 0xAA);
         // These writes complete the three-step command prefix; only the write after it carries
         // data, so 0x5A lands at offset 0x10.
         s.flash_write(0x2AAA, 0x55);
         s.flash_write(0x5555, 0xA0);
         s.flash_write(0x10, 0x5A);
       }, 131072, 0x10, 0x5A},
      {"eeprom", [](gba::GbaSave& s) {
         s.configure_eeprom(512);
         // A write request: "10", six address bits, 64 data bits, stop bit.
         std::vector<uint16_t> bits = {1, 0, 0, 0, 0, 0, 0, 1};
         // Address bits 000001 select block 1 and a block holds 8 bytes, so the data starts at
         // offset 8. Bits go highest first: 0x5A is sent as 0,1,0,1,1,0,1,0, followed by 56 zero
         // bits.
         for (int i = 0; i < 64; ++i) bits.push_back(i < 8 ? (0x5A >> (7 - i)) & 1 : 0);
         bits.push_back(0);
         for (uint16_t b : bits) s.eeprom_write_bit(b);
       }, 512, 8, 0x5A},
  };
  for (const Case& c : cases) {
    gba::GbaSave save;
    c.setup(save);
    const std::string path = dir / (std::string(c.name) + ".sav");
    // Stops here if the chip did not accept the setup sequence, before the file is judged.
    ASSERT_TRUE(save.dirty()) << c.name;
    ASSERT_EQ(write_battery_save(save, path, true, nullptr), BatterySaveResult::Written) << c.name;
    const std::string image = read_text(path);
    ASSERT_EQ(image.size(), c.size) << c.name;
    // The size was asserted first, so the offset is within the image.
    EXPECT_EQ(static_cast<uint8_t>(image[c.offset]), c.value) << c.name;
  }
}

TEST(BatterySave, NoSaveMemoryWritesNoFiles) {
  TempDir dir;
  gba::GbaSave save;
  EXPECT_EQ(write_battery_save(save, dir / "game.sav", false, nullptr), BatterySaveResult::NothingToWrite);
  // An empty folder also rules out a leftover temporary file.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(BatterySave, CreatesAMissingFolder) {
  TempDir dir;
  // Two levels are missing, saves and slot, so creating just the last one would not be enough.
  const std::string path = dir / "saves/slot/game.sav";
  gba::GbaSave save;
  save.configure_sram(32768);
  save.sram_write(1, 9);
  EXPECT_EQ(write_battery_save(save, path, true, nullptr), BatterySaveResult::Written);
  EXPECT_TRUE(fs::exists(path));
}

// Every failure keeps the old save as it was and the memory dirty, so the
// next flush tries again.
TEST(BatterySave, FailuresLeaveTheOldSaveAlone) {
  // Writes to this device fail as on a full disk. Systems without it skip the whole test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  struct Case {
    const char* name;
    std::string save_path;
    void (*arrange)(const std::string& save_path);
    std::string message;
  } cases[] = {
      {"folder in the way", dir / "blocker/game.sav",
       [](const std::string& p) { write_file(fs::path(p).parent_path().string(), "a file"); },
       "could not create save directory " + dir / "blocker" + ": "},
      {"temporary not writable", dir / "a.sav",
       [](const std::string& p) { fs::create_directories(p + ".tmp"); },
       "could not open save file for write " + dir / "a.sav.tmp"},
      // A full disk: the temporary file's writes fail, so it is never renamed
      // over the good save.
      {"disk full", dir / "b.sav",
       [](const std::string& p) { fs::create_symlink("/dev/full", p + ".tmp"); },
       "could not write save file " + dir / "b.sav.tmp"},
  };
  for (const Case& c : cases) {
    c.arrange(c.save_path);
    // In the first case the parent path is a plain file, so there is no old save to write or to
    // compare afterwards.
    const bool has_old = fs::is_directory(fs::path(c.save_path).parent_path());
    if (has_old) write_file(c.save_path, "old save");
    gba::GbaSave save;
    save.configure_sram(32768);
    save.sram_write(0, 0x77);
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_battery_save(save, c.save_path, false, &error), BatterySaveResult::Failed) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the rest of the message free.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.name << ": " << error;
    EXPECT_EQ(err, "[korvane:runtime] " + error + "\n") << c.name;
    EXPECT_TRUE(save.dirty()) << c.name;
    if (has_old) EXPECT_EQ(read_text(c.save_path), "old save") << c.name;
  }
  // The failed write must remove its temporary name. The check follows the link to an existing
  // device, so a link left behind would count as existing.
  EXPECT_FALSE(fs::exists(dir / "b.sav.tmp"));
}

// Change 1 is first seen at frame 10, so it falls due at 10 + 60 = 70. That answer restarts the
// wait, which gives 130 next.
TEST(BatteryFlushPolicy, WaitsForSixtyQuietFrames) {
  BatteryFlushPolicy policy;
  EXPECT_FALSE(policy.due(false, 0, 5));
  EXPECT_FALSE(policy.due(true, 1, 10));
  for (uint64_t f = 11; f < 70; ++f) EXPECT_FALSE(policy.due(true, 1, f)) << f;
  EXPECT_TRUE(policy.due(true, 1, 70));
  // A write that failed (still dirty) is tried again 60 frames later.
  EXPECT_FALSE(policy.due(true, 1, 129));
  EXPECT_TRUE(policy.due(true, 1, 130));
}

// The change number moves with the frame, so the quiet wait never completes and the upper limit
// applies: 10 + 600 = 610, then 610 + 600 = 1210. The next would be 1810, past the end of the
// loop.
TEST(BatteryFlushPolicy, AMemoryWrittenEveryFrameIsStillFlushedEvery600Frames) {
  BatteryFlushPolicy policy;
  std::vector<uint64_t> flushed;
  for (uint64_t f = 10; f <= 1300; ++f) {
    if (policy.due(true, f, f)) flushed.push_back(f);
  }
  EXPECT_EQ(flushed, (std::vector<uint64_t>{610, 1210}));
}

TEST(BatteryFlushPolicy, ACleanMemoryForgetsItsFirstDirtyFrame) {
  BatteryFlushPolicy policy;
  EXPECT_FALSE(policy.due(true, 1, 10));
  // A clean call drops the pending wait, so counting starts anew at frame 30 and ends at 90.
  EXPECT_FALSE(policy.due(false, 1, 20));
  EXPECT_FALSE(policy.due(true, 2, 30));
  EXPECT_FALSE(policy.due(true, 2, 89));
  EXPECT_TRUE(policy.due(true, 2, 90));
  // A change restarts the quiet wait.
  EXPECT_FALSE(policy.due(true, 3, 100));
  // The wait runs from the change seen at frame 100, not from the flush at 90, which would have
  // ended it at 150.
  EXPECT_FALSE(policy.due(true, 3, 159));
  EXPECT_TRUE(policy.due(true, 3, 160));
}

}  // namespace
