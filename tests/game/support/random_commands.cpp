/*
 * Generates object commands from a seed, each owning its packet, for tests that need varied but
 * repeatable input. random_commands() picks one of four packet kinds with equal chance and fills
 * it through small helpers that share one generator, so adding or removing a draw changes
 * everything after it. view() then turns an owned command into the form the drawing code takes.
 */
#include "random_commands.h"

#include "object_packets.h"
#include "object_rom.h"

namespace velt::test {

ObjectSceneCommand OwnedTestCommand::view() const {
  ObjectSceneCommand c;
  c.packet = packet;
  c.rect_orientation = rect_orientation;
  c.rect_mirror_mode = rect_mirror_mode;
  c.rect_texture_table = rect_texture_table;
  c.texture = texture;
  // The source is attached only when texel_base() chose an address inside it; otherwise the
  // command keeps its default source fields.
  if (with_source) {
    c.source_base = kRandomSourceBase;
    c.source = random_source();
  }
  return c;
}

const std::vector<uint8_t>& random_source() {
  static const std::vector<uint8_t> s = [] {
    std::vector<uint8_t> v(32768);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 6));
    return v;
  }();
  return s;
}

std::vector<OwnedTestCommand> random_commands(uint32_t seed, size_t count, RandomCommandOptions o) {
  std::mt19937 rng(seed);
  // The standard does not fix how this distribution maps generator output, so a seed repeats its
  // commands only with the same library implementation.
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto coord = [&](int centre, int limit) {
    if (o.wild && uni(0, 15) == 0) {
      // Values just outside the screen, well outside it, and at both ends of the 32-bit range,
      // used for about one wild coordinate in sixteen.
      const int32_t odd[] = {-1, 241, -50, 300, 0x7FFFFFFF, int32_t(0x80000000)};
      return odd[uni(0, 5)];
    }
    int v = centre + uni(-o.max_extent / 2, o.max_extent / 2);
    if (!o.wild) v = v < 0 ? 0 : (v > limit ? limit : v);
    return v;
  };
  auto texel_base = [&](OwnedTestCommand& c) {
    // Tame commands draw 0 to 7, so they use ROM texels or the source buffer; 8 and 9, the private
    // vertex base and address 0, come up only in wild ones.
    const int where = o.wild ? uni(0, 9) : uni(0, 7);
    if (where < 6) return kTexelArea + uint32_t(uni(0, 0x3FFFF));
    if (where < 8) {
      c.with_source = true;
      return kRandomSourceBase + uint32_t(uni(0, 0x1000));
    }
    return where == 8 ? kPrivateVertexBase : 0u;
  };
  auto tex = [&](int span) {
    if (o.wild && uni(0, 15) == 0) return uni(-100000, 100000);
    return uni(0, span);
  };
  std::vector<OwnedTestCommand> out;
  out.reserve(count);
  for (size_t n = 0; n < count; ++n) {
    OwnedTestCommand c;
    const int cx = uni(0, 239), cy = uni(0, 159);
    switch (uni(0, 3)) {
      case 0:
        c.packet = flat_triangle_packet({coord(cx, 240), coord(cy, 240), coord(cx, 240), coord(cy, 240),
                                         coord(cx, 240), coord(cy, 240)},
                                        uint32_t(rng()));
        break;
      case 1:
        c.texture = texel_base(c);
        c.packet = vertex_packet(19, 0,
                                 {coord(cx, 240), coord(cy, 240), tex(63), tex(63), coord(cx, 240),
                                  coord(cy, 240), tex(63), tex(63), coord(cx, 240), coord(cy, 240), tex(63),
                                  tex(63)});
        break;
      case 2: {
        c.rect_texture_table = kRectTextureTable;
        c.rect_orientation = uint32_t(uni(0, 1));
        c.rect_mirror_mode = uint32_t(uni(0, 3));
        c.packet = rect_packet(uint8_t(uni(0, 1)), {coord(cx, 240), coord(cy, 240), tex(128), tex(128)},
                               {coord(cx, 240), coord(cy, 240), tex(128), tex(128)});
        break;
      }
      default: {
        c.texture = texel_base(c);
        const bool column = uni(0, 1) == 0;
        const int plimit = column ? 239 : 159;
        // p is the coordinate shared by the two ends of an edge, and s runs along that edge. With
        // column set, p0 = 10, p3 = 40, s0 = 50, s1 = 70, s2 = 80 and s3 = 45 give (10, 50), (10,
        // 70), (40, 80), (40, 45).
        int p0 = uni(0, plimit), p3 = std::min(plimit, p0 + uni(0, o.max_extent / 2));
        // Swapping puts the far edge first, an order that tame quads never have.
        if (o.wild && uni(0, 15) == 0) std::swap(p0, p3);
        // Unlike coord(), s is not clamped, so even tame quads can reach past the screen: a centre
        // of 0 with extent 60 can start at -15.
        const int s0 = (column ? cy : cx) + uni(-o.max_extent / 4, 0);
        const int s1 = s0 + uni(0, o.max_extent / 2);
        const int s3 = (column ? cy : cx) + uni(-o.max_extent / 4, 0);
        const int s2 = s3 + uni(0, o.max_extent / 2);
        auto v = [&](int p, int s) { return column ? std::pair{p, s} : std::pair{s, p}; };
        const auto a = v(p0, s0), b = v(p0, s1), cc = v(p3, s2), d = v(p3, s3);
        c.packet = vertex_packet(28, uint8_t(column ? 0 : 1),
                                 {a.first, a.second, tex(63), tex(63), b.first, b.second, tex(63), tex(63),
                                  cc.first, cc.second, tex(63), tex(63), d.first, d.second, tex(63), tex(63)});
        // Overwrites one of the 16 vertex words, position or texture coordinate alike, which can
        // break the rule that edge ends share p.
        if (o.wild && uni(0, 15) == 0) put_word(c.packet, 8 + 4 * uint32_t(uni(0, 15)), coord(cx, 240));
        break;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace velt::test
