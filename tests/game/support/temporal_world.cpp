/*
 * Builds pairs of consecutive frozen frames out of drawing packets, sprites and a fixture world.
 * Object commands are replayed into a bitmap and stored with it as an object snapshot, which is
 * then combined with a base world's map and picture, a camera and actor poses. The base world is
 * frozen after the fixture's sprites are written, since the poses are read back from the frozen
 * copy. For the moving pair, an object enters both frames or neither, so equal indices in the two
 * command lists belong to the same object.
 */
#include "temporal_world.h"

#include <cmath>
#include <random>

#include "game/capture/hd_scene.h"
#include "game/render/renderer_state.h"
#include "game/snapshot/freeze_hd_scene.h"
#include "object_packets.h"
#include "object_rom.h"

namespace velt::test {

// The packet is laid in from word 20 on, four bytes to a word with the lowest first, so byte 5
// lands in bits 8 to 15 of word 21. Bytes past the 72nd are left out.
ObjectMotionIdentity tracked_identity(uint32_t object, std::span<const uint8_t> packet, uint32_t sub_key) {
  std::array<uint32_t, 48> w{};
  w[0] = object;
  w[1] = 0x0800D52B;
  w[2] = sub_key;
  w[8] = 0x1234;
  w[46] = 1;
  for (size_t k = 0; k < packet.size() && k < 72; ++k) w[20 + k / 4] |= uint32_t{packet[k]} << (8 * (k % 4));
  return ObjectMotionIdentity::capture(w);
}

std::shared_ptr<const ObjectSceneSnapshot> object_frame(const RomCopy& rom, std::vector<OwnedObjectCommand> commands,
                                                        std::span<const uint8_t> initial) {
  // The replay has to finish before the commands are moved into the snapshot. A command that
  // throws stops the frame from being made.
  NativeObjectScene replay(*rom, initial);
  for (const OwnedObjectCommand& c : commands) replay.draw(c.view());
  return std::make_shared<const ObjectSceneSnapshot>(rom, initial, replay.object_bitmap, replay.object_bitmap,
                                                     std::move(commands));
}

std::shared_ptr<const WorldSceneSnapshot> world_frame(const WorldSceneSnapshot& base, const GroundCamera& camera,
                                                      std::shared_ptr<const ObjectSceneSnapshot> objects,
                                                      std::vector<ActorPose> poses) {
  PresentationSnapshot picture = base.presentation;
  // Copied before objects is moved: the order in which call arguments are evaluated is not fixed,
  // so reading the bitmap inside the call could meet an empty pointer.
  const std::vector<uint8_t> committed = objects->completed_bitmap;
  return std::make_shared<const WorldSceneSnapshot>(base.rom, base.ground_map, camera, std::move(picture),
                                                    std::move(objects), committed, std::span<const uint8_t>{},
                                                    std::move(poses));
}

std::shared_ptr<const WorldSceneSnapshot> base_world(HdSceneFixture& f, uint32_t width, uint32_t height) {
  // The object history lives outside the scene, so it is cleared on both sides: earlier frames do
  // not enter this world and this one does not reach later ones.
  clear_hd_object_history();
  HdScene scene = f.empty_scene(width, height);
  auto world = freeze_hd_scene(scene, *f.bus);
  clear_hd_object_history();
  if (!world) throw std::runtime_error("fixture world refused");
  return world;
}

namespace {

// One object drawn at (x, y), of a kind chosen by k.
std::vector<uint8_t> object_packet(uint32_t k, int32_t x, int32_t y, int32_t size) {
  // The fill bytes run from 1 to 200, so a flat triangle is not drawn in colour 0. The last kind
  // reaches 4 pixels above y and 4 below y + size, which callers must leave room for.
  switch (k % 4) {
    case 0:
      return flat_triangle_packet({x, y, x + size, y + size / 3, x + size / 4, y + size}, 0x01010101u * (1 + k % 200));
    case 1:
      return vertex_packet(19, 0, {x, y, 0, 0, x + size, y + size / 2, 50, 8, x + size / 3, y + size, 6, 55});
    case 2:
      return rect_packet(0, {x, y, 0, 0}, {x + size, y + size * 2 / 3, 128, 128});
    default:
      return vertex_packet(28, 0,
                           {x, y, 0, 0, x, y + size, 0, 40, x + size, y + size + 4, 40, 40, x + size, y - 4, 40, 0});
  }
}

OwnedObjectCommand owned(uint32_t k, std::vector<uint8_t> packet) {
  ObjectSceneCommand c;
  c.packet = packet;
  c.texture = kTexelArea;
  c.rect_texture_table = kRectTextureTable;
  // The object word depends on k alone, so the same k in two frames names the same object even
  // though its packet has moved.
  return OwnedObjectCommand(c, tracked_identity(0x02001000 + 16 * k, packet));
}

}  // namespace

MovingWorld moving_world(HdSceneFixture& f, uint32_t width, uint32_t height, size_t commands, int actors) {
  std::mt19937 rng(f.seed);
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Sprites of priority 3, 32x32, half of them affine with their own matrix.
  for (int i = 0; i < actors && i < 32; ++i) {
    // Bit 8 of attribute 0 turns on affine drawing, and attribute 1 holds the matrix number in
    // five bits, which fits the limit of 32 actors. Tile numbers go up by 16, the tiles of one
    // 32x32 sprite at 4 bits a pixel.
    const bool affine = i % 2 == 1;
    const uint32_t a0 = uint32_t(uni(10, 110)) | (affine ? 0x100u : 0u);
    const uint32_t a1 = uint32_t(uni(10, 190)) | 2u << 14 | (affine ? uint32_t(i) << 9 : 0u);
    const uint32_t a2 = uint32_t(i * 16) | 3u << 10;
    const uint32_t attrs[3] = {a0, a1, a2};
    // The last two bytes of the 8-byte entry are left alone, because they hold matrix parameters.
    for (int k = 0; k < 3; ++k) {
      f.bus->oam[8 * i + 2 * k] = uint8_t(attrs[k]);
      f.bus->oam[8 * i + 2 * k + 1] = uint8_t(attrs[k] >> 8);
    }
  }
  const auto base = base_world(f, width, height);
  std::vector<ActorPose> poses_a, poses_b;
  for (int i = 0; i < actors && i < 32; ++i) {
    const auto& oam = base->presentation.oam;
    ActorPose p;
    p.key = {0x02002000u + 32u * uint32_t(i), 1, 2};
    p.slot = uint32_t(i);
    p.attr0 = uint16_t(oam[8 * i] | oam[8 * i + 1] << 8);
    p.attr1 = uint16_t(oam[8 * i + 2] | oam[8 * i + 3] << 8);
    p.attr2 = uint16_t(oam[8 * i + 4] | oam[8 * i + 5] << 8);
    // Half of 32 pixels leads from the sprite's corner to its centre.
    p.center_x = (p.attr1 & 0x1FF) + 16;
    p.center_y = (p.attr0 & 0xFF) + 16;
    p.valid = true;
    const double angle = i * 0.3;
    if (p.attr0 & 0x100) {
      // A plain rotation with 256 as 1.0; the second frame turns it by a further 0.2 radians.
      p.pa = p.pd = 256 * std::cos(angle);
      p.pc = 256 * std::sin(angle);
      p.pb = -p.pc;
    }
    ActorPose q = p;
    q.center_x += 3;
    q.center_y -= 2;
    if (q.attr0 & 0x100) {
      q.pa = q.pd = 256 * std::cos(angle + 0.2);
      q.pc = 256 * std::sin(angle + 0.2);
      q.pb = -q.pc;
    }
    poses_a.push_back(p);
    poses_b.push_back(q);
  }
  std::vector<OwnedObjectCommand> first, second;
  const std::vector<uint8_t> initial(kObjectBitmapSize, 0);
  NativeObjectScene probe_a(*base->rom, initial), probe_b(*base->rom, initial);
  // Refused objects use up a k, so the kinds keep rotating. The bound of four tries per wanted
  // object ends the loop, and fewer objects than asked for may come back.
  for (uint32_t k = 0; first.size() < commands && k < commands * 4; ++k) {
    const int32_t size = uni(6, 40), x = uni(0, 230 - size), y = uni(4, 150 - size);
    const int32_t dx = uni(-3, 3), dy = uni(-3, 3);
    auto a = owned(k, object_packet(k, x, y, size));
    auto b = owned(k, object_packet(k, std::max(0, x + dx), std::max(4, y + dy), size));
    try {  // only objects the game's routines would draw
      // Both draws are tried on copies, and the probes move on after both succeed. A throw from
      // either one leaves the probes and lists as they were.
      NativeObjectScene ta = probe_a, tb = probe_b;
      ta.draw(a.view());
      tb.draw(b.view());
      probe_a = std::move(ta);
      probe_b = std::move(tb);
    } catch (const std::exception&) {
      continue;
    }
    first.push_back(std::move(a));
    second.push_back(std::move(b));
  }
  GroundCamera cam_b = base->camera;
  cam_b.x += 6 * 256;
  cam_b.y -= 3 * 256;
  return {world_frame(*base, base->camera, object_frame(base->rom, std::move(first), initial), poses_a),
          world_frame(*base, cam_b, object_frame(base->rom, std::move(second), initial), poses_b)};
}

}  // namespace velt::test
