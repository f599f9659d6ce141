#include "game/scene/object_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "object_packets.h"

namespace velt {
namespace {

TEST(OwnedObjectCommand, CopiesAndRefuses) {
  auto packet = test::flat_triangle_packet({1, 2, 3, 4, 5, 6}, 7);
  std::vector<uint8_t> src(100, 9);
  ObjectSceneCommand c{packet, 1, 2, 3, 4, 0x03000000, src};
  ObjectMotionIdentity id;
  id.object = 42;
  OwnedObjectCommand owned(c, id);
  packet[8] = 99;  // the copy is independent of the capture
  const ObjectSceneCommand v = owned.view();
  EXPECT_EQ(v.packet[8], 1);
  EXPECT_EQ(v.packet.data(), owned.packet.data());
  EXPECT_EQ(v.source.size(), 100u);
  EXPECT_EQ(v.source_base, 0x03000000u);
  EXPECT_EQ(v.rect_orientation + v.rect_mirror_mode + v.rect_texture_table + v.texture, 10u);
  EXPECT_EQ(owned.identity.object, 42u);

  std::vector<uint8_t> p3 = {3, 0, 0, 3};
  std::vector<uint8_t> p73(73, 0);
  p73[3] = 73;
  std::vector<uint8_t> wrong = test::flat_triangle_packet({}, 0);
  wrong[3] = 31;
  std::vector<uint8_t> big(262145);
  const std::vector<std::pair<std::span<const uint8_t>, std::span<const uint8_t>>> bad = {
      {std::span(p3).first(3), {}}, {p73, {}}, {wrong, {}}, {packet, big}};
  for (const auto& [pk, s] : bad) {
    ObjectSceneCommand b{pk, 0, 0, 0, 0, 0x02000000, s};
    try {
      OwnedObjectCommand o(b, id);
      ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid owned object command");
    }
  }
  big.resize(262144);
  EXPECT_NO_THROW(OwnedObjectCommand(ObjectSceneCommand{packet, 0, 0, 0, 0, 0x02000000, big}, id));
}

std::array<uint32_t, 48> record(uint8_t kind, std::initializer_list<int32_t> vertex_words) {
  std::array<uint32_t, 48> w{};
  w[0] = 0x02001000;
  w[1] = 0x0800D52B;
  w[2] = 5;
  w[3] = 0x08200000;
  w[8] = 0x1234;
  w[9] = 1;
  w[10] = 2;
  w[11] = 3;
  w[39] = 77;
  w[46] = 1;
  w[20] = kind | (72u << 24);
  size_t k = 22;
  for (int32_t v : vertex_words) w[k++] = static_cast<uint32_t>(v);
  return w;
}

TEST(ObjectMotionIdentity, CapturePerKind) {
  struct Case {
    std::array<uint32_t, 48> w;
    std::optional<std::array<double, 4>> bounds;
  } cases[] = {
      {record(3, {10, 20, -5, 30, 300, 40}), std::array<double, 4>{-1, 19, 241, 41}},
      {record(19, {10, 20, 99, 99, 50, 5, 99, 99, 30, 60, 99, 99}), std::array<double, 4>{9, 4, 51, 61}},
      {record(28, {10, 20, 0, 0, 10, 40, 0, 0, 50, 40, 0, 0, 50, 20, 0, 0}), std::array<double, 4>{9, 19, 51, 41}},
      {record(28, {10, 20, 0, 0, 10, 40, 0, 0, 241, 40, 0, 0, 50, 20, 0, 0}), std::nullopt},
      {record(28, {10, -1, 0, 0, 10, 40, 0, 0, 50, 40, 0, 0, 50, 20, 0, 0}), std::nullopt},
      // Rectangle: A (2, 60), B (238, 1): B on top, x 2 snaps to 0, 238 to 240, y 1 to 0.
      {record(20, {2, 60, 0, 0, 0, 0, 0, 0, 238, 1}), std::array<double, 4>{-1, -1, 241, 61}},
      {record(7, {1, 2, 3, 4}), std::nullopt},
  };
  for (const Case& c : cases) {
    const ObjectMotionIdentity id = ObjectMotionIdentity::capture(c.w);
    EXPECT_EQ(id.bounds, c.bounds) << (c.w[20] & 0xFF);
    EXPECT_TRUE(id.tracked);
    EXPECT_EQ(id.object, 0x02001000u);
    EXPECT_EQ(id.sub_key, 5u);
    EXPECT_EQ(id.head, 0x1234u);
    EXPECT_EQ(id.frame_word, 77u);
    EXPECT_EQ(id.texture_table, 0x08200000u);
    EXPECT_EQ(id.object_words, (std::array<uint32_t, 3>{1, 2, 3}));
  }
  // Each of the tracked conditions on its own.
  for (int which = 0; which < 4; ++which) {
    auto w = record(3, {1, 1, 2, 2, 3, 3});
    if (which == 0) w[46] = 2;
    if (which == 1) w[1] = 0x0800D52A;
    if (which == 2) w[0] = 0;
    if (which == 3) w[8] = 0;
    EXPECT_FALSE(ObjectMotionIdentity::capture(w).tracked) << which;
  }
}

// A command's source is its capture's bytes, whole, whatever buffer holds
// it: a new one, or the kept buffer of a dropped command (for sources from
// 16 KiB) that still holds other bytes. Lengths around the 64-byte steps
// of the copy and its 4 KiB start, from aligned and unaligned captures.
TEST(OwnedObjectCommand, SourcesAreTheirCapturesBytesInKeptBuffersToo) {
  const auto packet = test::flat_triangle_packet({1, 2, 3, 4, 5, 6}, 7);
  std::vector<uint8_t> ram(262144 + 64);
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 131 + (i >> 8) + 1);
  const std::vector<uint8_t> stale(262144 + 64, 0xEE);
  const ObjectMotionIdentity id;
  drop_object_sources();
  for (const size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{16383},
                         size_t{16384}, size_t{16447}, size_t{32768}, size_t{262143}, size_t{262144}}) {
    for (const size_t at : {size_t{0}, size_t{1}, size_t{37}}) {
      SCOPED_TRACE(std::to_string(n) + " bytes from " + std::to_string(at));
      const std::span<const uint8_t> capture(ram.data() + at, n);
      const uint8_t* kept = nullptr;
      {
        const OwnedObjectCommand old(ObjectSceneCommand{packet, 0, 0, 0, 0, 0x02000000, std::span(stale).first(n)}, id);
        kept = old.source.data();
      }
      // Memory the allocator got back would go to this block first, so a
      // buffer that was not kept cannot seem kept.
      const std::vector<uint8_t> between(n);
      const OwnedObjectCommand owned(ObjectSceneCommand{packet, 0, 0, 0, 0, 0x02000000, capture}, id);
      if (n >= 16384) EXPECT_EQ(owned.source.data(), kept) << "the dropped buffer was not kept";
      ASSERT_EQ(owned.source.size(), n);
      EXPECT_TRUE(std::equal(capture.begin(), capture.end(), owned.source.begin()));
      const OwnedObjectCommand copy(owned);  // a copy of the command owns its own
      if (n > 0) EXPECT_NE(copy.source.data(), owned.source.data());
      EXPECT_TRUE(copy.source == owned.source);
    }
  }
  EXPECT_GT(drop_object_sources(), 0u);
  EXPECT_EQ(drop_object_sources(), 0u);
}

}  // namespace
}  // namespace velt
