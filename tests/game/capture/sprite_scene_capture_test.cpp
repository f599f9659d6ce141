/*
 * Checks the sprite capture from slot records to poses and the files written by it and by the
 * motion trace. A slot record is filled by hand next to the matching OAM entry; finalize()
 * compares the two and settles the record, and poses() then turns the complete ones into centres
 * and matrices. The file tests run only with their environment variables set and skip otherwise.
 * They write more records than the limit allows and read the binary file back word by word.
 */
#include "game/capture/sprite_scene_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "game/capture/motion_trace.h"
#include "game/render/compose_hd_scene.h"
#include "game/render/renderer_state.h"
#include "hd_scene_fixture.h"

namespace velt {
namespace {

using test::HdSceneFixture;

// An OAM entry is eight bytes, with three little-endian attributes in the first six. Bytes 6 and 7
// are left alone because they belong to the affine matrices.
void set_oam(gba::GbaBus& bus, int slot, uint16_t a0, uint16_t a1, uint16_t a2) {
  const uint16_t a[3] = {a0, a1, a2};
  for (int k = 0; k < 3; ++k) {
    bus.oam[8 * slot + 2 * k] = uint8_t(a[k]);
    bus.oam[8 * slot + 2 * k + 1] = uint8_t(a[k] >> 8);
  }
}

// What the scene hook leaves for a sprite copied to OAM from an actor whose
// record words were read.
void captured(SpriteSceneCapture& c, int slot, uint32_t source, uint16_t a0, uint16_t a1, uint16_t a2) {
  // Words 16 to 18 are the attributes that finalize() compares with OAM, and words 2, 3 and 5
  // return as the key of the pose. Word 27 is the status; slot 4 below, with 1 in place of 3, gets
  // no pose.
  auto& r = c.slots[size_t(slot)];
  r[0] = uint32_t(slot);
  r[1] = source;
  r[2] = 0x02001000 + 0x40 * uint32_t(slot);
  r[3] = 0x08123456;
  r[5] = 77;
  r[16] = a0;
  r[17] = a1;
  r[18] = a2;
  r[27] = 3;
}

TEST(SpriteSceneCapture, PosesFromTheCapturedSlots) {
  HdSceneFixture f;
  SpriteSceneCapture c;
  const uint16_t prio3 = 3 << 10;
  // 16x16 square at x = 500, y = 200: centred at (-4, -48).
  set_oam(*f.bus, 0, 200, uint16_t(500 | 1 << 14), prio3);
  captured(c, 0, 0x02002000, 200, uint16_t(500 | 1 << 14), prio3);
  // Affine double-size 32x16 wide sprite with group 2's matrix.
  const uint16_t a0 = uint16_t(10 | 0x300 | 1 << 14), a1 = uint16_t(20 | 2 << 9 | 2 << 14);
  set_oam(*f.bus, 1, a0, a1, prio3);
  captured(c, 1, 0x02002008, a0, a1, prio3);
  const int16_t m[4] = {128, -64, 64, 512};
  for (int k = 0; k < 4; ++k) {
    // A matrix is spread over bytes 6 and 7 of four entries in a row. Group 2 starts at 2 * 32 =
    // 64, and its next values follow 8 bytes apart.
    f.bus->oam[64 + 6 + 8 * k] = uint8_t(uint16_t(m[k]));
    f.bus->oam[64 + 7 + 8 * k] = uint8_t(uint16_t(m[k]) >> 8);
  }
  // Changed after the capture: keeps its record, loses its actor, no pose.
  set_oam(*f.bus, 2, 30, 40, prio3);
  // The record says 41 where OAM holds 40. finalize() takes over the OAM value and clears word 2,
  // but keeps the source address in word 1.
  captured(c, 2, 0x02002010, 30, 41, prio3);
  // Priority 2: not a world sprite.
  set_oam(*f.bus, 3, 30, 40, 2 << 10);
  captured(c, 3, 0x02002018, 30, 40, 2 << 10);
  // Status without the actor's record words.
  set_oam(*f.bus, 4, 30, 40, prio3);
  captured(c, 4, 0x02002020, 30, 40, prio3);
  c.slots[4][27] = 1;

  const uint64_t counts = c.finalize(*f.bus);
  // One 64-bit result carries two counts: the world sprites in the upper half, those complete
  // enough for a pose in the lower.
  EXPECT_EQ(counts >> 32, 4u);         // slots 0, 1, 2, 4
  EXPECT_EQ(uint32_t(counts), 2u);     // slots 0 and 1
  EXPECT_EQ(c.slots[2][2], 0u);
  EXPECT_EQ(c.slots[2][1], 0x02002010u);
  EXPECT_EQ(c.slots[2][17], 40u);
  // Positions wrap like the hardware's: x is 500 - 512 = -12 and y is 200 - 256 = -56, stored as
  // unsigned words. Half of 16 added to each gives the centre (-4, -48).
  EXPECT_EQ(c.slots[0][23], uint32_t(-12));
  EXPECT_EQ(c.slots[0][24], uint32_t(-56));

  const auto poses = c.poses(*f.bus);
  ASSERT_EQ(poses.size(), 2u);
  EXPECT_EQ(poses[0].slot, 0u);
  EXPECT_EQ(poses[0].center_x, -4.0);
  EXPECT_EQ(poses[0].center_y, -48.0);
  // A sprite without a matrix gets the identity, where 256 stands for 1.0.
  EXPECT_EQ(poses[0].pa, 256.0);
  EXPECT_TRUE(poses[0].valid);
  EXPECT_EQ(poses[0].key, (std::array<uint32_t, 3>{0x02001000, 0x08123456, 77}));
  EXPECT_EQ(poses[1].slot, 1u);
  // Double size makes the 32x16 sprite's box 64x32, so the centre lies 32 right of and 16 below
  // its corner.
  EXPECT_EQ(poses[1].center_x, 20 + 32.0);
  EXPECT_EQ(poses[1].center_y, 10 + 16.0);
  EXPECT_EQ(poses[1].pb, -64.0);
  EXPECT_EQ(poses[1].pd, 512.0);
}

TEST(CaptureLimit, FromTheSwitchText) {
  // Unset means 120; other texts are held between 1 and 512, and one that is no number counts as
  // 1.
  const struct {
    const char* text;
    uint32_t limit;
  } cases[] = {{nullptr, 120}, {"0", 1}, {"1", 1}, {"2", 2}, {"600", 512}, {"512", 512}, {"-5", 1}, {"x", 1}};
  for (const auto& c : cases) EXPECT_EQ(capture_record_limit(c.text), c.limit) << (c.text ? c.text : "unset");
}

// Puts the little-endian bytes together. The cast to uint8_t keeps a char of 0x80 or more from
// being sign-extended into the upper bits.
uint32_t word(const std::vector<char>& b, size_t at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= uint32_t(uint8_t(b[at + size_t(k)])) << (8 * k);
  return v;
}

std::vector<char> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One CTest entry per VELT_SPRITE_CAPTURE_LIMIT / VELT_MOTION_TRACE_LIMIT
// setting, with VELT_TEST_EXPECT_RECORDS the number of records the file
// must end with after 600 writes.
TEST(CaptureFiles, SpriteScenes) {
  const char* dir = std::getenv("VELT_SPRITE_CAPTURE_DIR");
  const char* expect = std::getenv("VELT_TEST_EXPECT_RECORDS");
  if (!dir || !expect) GTEST_SKIP() << "runs with VELT_SPRITE_CAPTURE_DIR and VELT_TEST_EXPECT_RECORDS";
  std::filesystem::create_directories(dir);
  HdSceneFixture f;
  SpriteSceneCapture c;
  c.projected = 5;
  c.commits = 6;
  c.invalid = 7;
  testing::internal::CaptureStderr();
  // 600 writes are more than the highest limit, 512, so the limit decides how many records the
  // file holds.
  for (int n = 0; n < 600; ++n) c.write(*f.bus, 1000 + uint64_t(n), 1620, 1080);
  const std::string err = testing::internal::GetCapturedStderr();
  // A record is a 64-byte header, 128 slots of 128 bytes, 0x18000 bytes of video memory and three
  // blocks of 0x400: 117824 bytes together.
  const size_t expected = size_t(std::atoi(expect)), record = 64 + 128 * 128 + 0x18000 + 3 * 0x400;
  const auto b = file_bytes(std::filesystem::path(dir) / "sprite-scenes.bin");
  ASSERT_EQ(b.size(), expected * record);
  EXPECT_EQ(std::string(b.data(), 4), "VLSP");
  // The four letters and these 15 words fill the 64-byte header. The second word is the record's
  // number counted from 1, which is why the last record must hold the expected count.
  const uint32_t head[] = {1, 1, 128, 1000, 0, 1620, 1080, 128, 0x18000, 0x400, 0x400, 0x400, 5, 6, 7};
  for (size_t k = 0; k < 15; ++k) EXPECT_EQ(word(b, 4 + 4 * k), head[k]) << k;
  EXPECT_EQ(word(b, 64 + 128 * 5), 5u);  // slot record 5 names its slot
  EXPECT_EQ(word(b, (expected - 1) * record + 8), expected);
  EXPECT_EQ(std::memcmp(b.data() + 64 + 128 * 128, f.bus->vram, 0x18000), 0);
  EXPECT_EQ(err.find("sprite_scene: n=1 projected=5 commits=6 world=0 mapped=0 invalid=7\n"), 0u) << err;
  // The fifth write prints no status line, so not every record is reported.
  EXPECT_EQ(err.find("n=5 "), std::string::npos);
}

TEST(CaptureFiles, MotionScenes) {
  const char* dir = std::getenv("VELT_MOTION_TRACE_DIR");
  const char* expect = std::getenv("VELT_TEST_EXPECT_RECORDS");
  if (!dir || !expect) GTEST_SKIP() << "runs with VELT_MOTION_TRACE_DIR and VELT_TEST_EXPECT_RECORDS";
  ASSERT_TRUE(motion_trace_enabled());
  std::filesystem::create_directories(dir);
  std::vector<char> b;
  {
    // The inner block ends the writer before the file is read, as bytes still buffered in it could
    // be missing from the count.
    MotionTraceWriter trace;
    ASSERT_NE(trace.file, nullptr);
    std::vector<std::array<uint32_t, 48>> rows(3);
    // A marker in the last word of the middle row, found again at 64 + 192 + 47 * 4, which pins
    // down both the row size and the row order.
    rows[1][47] = 0xABCD;
    const GroundCamera camera{-5, 70000, -256, 3, 4, 512};
    for (int n = 0; n < 600; ++n) trace.write(rows, camera, 9 + uint64_t(n), 3240, 2160);
  }
  b = file_bytes(std::filesystem::path(dir) / "scenes.bin");
  const size_t expected = size_t(std::atoi(expect)), record = 64 + 3 * 192;
  ASSERT_EQ(b.size(), expected * record);
  EXPECT_EQ(std::string(b.data(), 4), "VLMO");
  // Negative camera values are compared as their 32-bit two's complement, so -5 is 0xFFFFFFFB.
  const uint32_t head[] = {1, 1, 3, 9, 0, 3240, 2160, uint32_t(-5), 70000, uint32_t(-256), 3, 4, 512, 192, 0};
  for (size_t k = 0; k < 15; ++k) EXPECT_EQ(word(b, 4 + 4 * k), head[k]) << k;
  EXPECT_EQ(word(b, 64 + 192 + 47 * 4), 0xABCDu);
  EXPECT_EQ(word(b, (expected - 1) * record + 8), expected);
}

// VELT_SPRITE_CAPTURE_DIR naming a file: the error is printed and the
// frame is composed all the same.
TEST(CaptureFiles, DirectoryThatIsAFile) {
  const char* dir = std::getenv("VELT_SPRITE_CAPTURE_DIR");
  if (!dir || !std::getenv("VELT_TEST_CAPTURE_DIR_IS_FILE")) GTEST_SKIP() << "runs with a capture directory that is a file";
  // Only the parent folder is made. A plain file then takes the directory's own name, so nothing
  // can be opened beneath it.
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path());
  std::ofstream(dir) << "not a directory";
  // The object history outlives a scene, so it is cleared before and after to keep other tests'
  // objects out of this frame and this frame's out of theirs.
  clear_hd_object_history();
  HdSceneFixture f;
  HdScene scene = f.capture(480, 320, 10, 1);
  testing::internal::CaptureStderr();
  const auto out = compose_hd_scene(scene, *f.bus, f.ppu);
  const std::string err = testing::internal::GetCapturedStderr();
  // The full frame, 480 x 320 pixels of three values, shows that the failed open did not cut
  // composing short.
  EXPECT_EQ(out.size(), 480u * 320 * 3);
  EXPECT_NE(err.find("sprite_scene_error: open failed\n"), std::string::npos) << err;
  clear_hd_object_history();
}

}  // namespace
}  // namespace velt
