// The savestate cartridge on a real bus and picture unit, with the pieces
// the save-state tests share: a context over the machine, images taken apart
// into sections and put back together, and two mod-state providers.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "debug/mod_state.h"
#include "debug/save_state.h"
#include "gba/sha1.h"
#include "runtime/boot_console.h"

namespace state_test {

// Packs four characters with the first in the lowest byte, so append32 writes them back in reading
// order: "GBAS" becomes 0x53414247. The array size of 5 counts the terminating zero and rejects
// literals of other lengths at compile time.
inline constexpr uint32_t tag(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// The top byte is widened to unsigned before the shift, because a byte promotes to int and 0x80 <<
// 24 does not fit in one.
inline uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The length is not stored: build takes it from the body, so a test can resize a body and still
// get a matching length field.
struct Section {
  uint32_t tag = 0;
  std::vector<uint8_t> body;
};

// An image taken apart (it must be well formed).
struct Image {
  uint32_t version = 0;
  std::array<uint8_t, 40> digest{};
  std::vector<Section> sections;

  // The version is at offset 4, the digest at 8, the section count at 48 and the first section at
  // 52. The first four bytes are skipped, as build writes them itself. Each section is a tag, a
  // length and its body: with a 3-byte body at 52, the body starts at 60 and the next section at
  // 52 + 8 + 3 = 63.
  static Image parse(const std::vector<uint8_t>& bytes) {
    Image image;
    image.version = get32(&bytes[4]);
    std::memcpy(image.digest.data(), &bytes[8], 40);
    const uint32_t count = get32(&bytes[48]);
    size_t at = 52;
    for (uint32_t i = 0; i < count; ++i) {
      Section s;
      s.tag = get32(&bytes[at]);
      const uint32_t length = get32(&bytes[at + 4]);
      s.body.assign(bytes.begin() + static_cast<long>(at + 8), bytes.begin() + static_cast<long>(at + 8 + length));
      image.sections.push_back(std::move(s));
      at += 8 + length;
    }
    return image;
  }
  // count_override < 0: the number of sections.
  std::vector<uint8_t> build(int64_t count_override = -1) const {
    std::vector<uint8_t> out = {'G', 'B', 'A', 'S'};
    append32(out, version);
    out.insert(out.end(), digest.begin(), digest.end());
    // An override, 0 included, changes only this field. The sections present are still all
    // written, so the count can be made to disagree with them.
    append32(out, count_override >= 0 ? static_cast<uint32_t>(count_override) : static_cast<uint32_t>(sections.size()));
    for (const Section& s : sections) {
      append32(out, s.tag);
      append32(out, static_cast<uint32_t>(s.body.size()));
      out.insert(out.end(), s.body.begin(), s.body.end());
    }
    return out;
  }
  // Returns the first match, or null. The pointer goes into the sections vector, so adding or
  // removing sections can invalidate it.
  Section* find(uint32_t t) {
    for (Section& s : sections)
      if (s.tag == t) return &s;
    return nullptr;
  }
  // Removes only the first section with this tag and returns at once, since erase invalidates the
  // iterator. Without a match nothing changes.
  void remove(uint32_t t) {
    for (auto it = sections.begin(); it != sections.end(); ++it) {
      if (it->tag == t) {
        sections.erase(it);
        return;
      }
    }
  }
};

// A mod whose state is a few bytes; its payload starts with a marker byte
// its validation checks.
struct TestMod {
  std::vector<uint8_t> state;
  uint8_t marker = 0xA5;
  bool refuse_with_text = false;
  bool refuse_silently = false;
  bool validate_leaves_last_byte = false;
  bool load_leaves_last_byte = false;

  // The callbacks are static and find their object through the user pointer, which provider sets
  // to this.
  static bool save(void* user, std::vector<uint8_t>* out, std::string*) {
    auto* m = static_cast<TestMod*>(user);
    out->push_back(m->marker);
    out->insert(out->end(), m->state.begin(), m->state.end());
    return true;
  }
  static bool validate(void* user, korvane::debug::SnapshotReader* r, std::string* error) {
    auto* m = static_cast<TestMod*>(user);
    if (m->refuse_with_text) {
      *error = "test mod: refused";
      return false;
    }
    if (m->refuse_silently) return false;
    // Changing the marker after a save makes that older payload fail here.
    if (r->byte() != m->marker) {
      *error = "test mod: bad marker";
      return false;
    }
    // Counted after the marker has been read, so an empty state has nothing to leave over. With
    // state {1, 2, 3} and the flag set, the cursor stops one byte before the end.
    const size_t keep = m->validate_leaves_last_byte && r->remaining() > 0 ? 1 : 0;
    r->cur = r->end - keep;
    return true;
  }
  static void load(void* user, korvane::debug::SnapshotReader* r) {
    auto* m = static_cast<TestMod*>(user);
    // Skips the marker, which validate checks.
    r->byte();
    const size_t keep = m->load_leaves_last_byte && r->remaining() > 0 ? 1 : 0;
    // With the flag set, the byte left unread is also missing from the state: {1, 2, 3} loads as
    // {1, 2}.
    m->state.assign(r->cur, r->end - keep);
    r->cur = r->end - keep;
  }
  // The result points at this object, which must stay at the same address for as long as the
  // provider can be called.
  korvane::debug::ModStateProvider provider(const char* id, uint32_t schema = 1) {
    korvane::debug::ModStateProvider p;
    p.id = id;
    p.schema = schema;
    p.user_data = this;
    p.save = save;
    p.validate = validate;
    p.load = load;
    return p;
  }
};

// The savestate cartridge booted through the stand-in BIOS, with 32 KiB of
// SRAM and the run's three counters.
class StateMachine : public korvane::test::Console {
 public:
  StateMachine() : Console("savestate", gba::BiosHleMode::Lle) {
    bus.save.configure_sram(32768);
    // The base class constructor has run by now, so the hash covers its finished rom member.
    rom_sha1 = gba::sha1(rom.data(), rom.size()).hex();
    // Lowers A to F and leaves other characters alone, for example 'C' - 'A' + 'a' gives 'c'.
    for (char& c : rom_sha1) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }

  // Everything in the context points into this machine, including the text of rom_sha1, so it must
  // not outlive the machine or a change to that string.
  korvane::debug::SnapshotContext context(korvane::debug::ModStateRegistry* mods = nullptr) {
    korvane::debug::SnapshotContext ctx;
    ctx.bus = &bus;
    ctx.ppu = &ppu;
    ctx.rom_sha1_hex = rom_sha1.c_str();
    ctx.counter_a = &counter_a;
    ctx.counter_b = &counter_b;
    ctx.counter_c = &counter_c;
    ctx.mods = mods;
    return ctx;
  }
  // A failed save returns an empty vector and drops the error text.
  std::vector<uint8_t> save(korvane::debug::ModStateRegistry* mods = nullptr) {
    std::vector<uint8_t> out;
    std::string error;
    if (!korvane::debug::save_state_bytes(&out, context(mods), &error)) out.clear();
    return out;
  }
  bool load(const std::vector<uint8_t>& image, std::string* error, korvane::debug::ModStateRegistry* mods = nullptr) {
    return korvane::debug::load_state_bytes(image.data(), image.size(), context(mods), error);
  }
  // Slices until the picture unit has completed `frame` frames; the
  // counters move as the run driver's do.
  void run_to_frame(uint64_t frame) {
    // Returns without a slice if the frame has already been reached. counter_a goes up once per
    // slice, while counter_c follows the frame count.
    while (ppu.frame_count() < frame) {
      slice();
      ++counter_a;
      counter_c = ppu.frame_count();
    }
  }

  std::string rom_sha1;
  uint64_t counter_a = 0;
  // run_to_frame leaves this one alone, so it keeps the value last stored in it.
  uint64_t counter_b = 0;
  uint64_t counter_c = 0;
};

}  // namespace state_test
