// Finding the MP2K engine in a ROM and the live dump of its state.
#include "gba/mp2k.h"

#include <algorithm>
#include <cstdio>

#include "gba/bus.h"

namespace gba {

namespace {

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A plain range test: it does not promise that the address is readable, which the memory view
// decides.
bool in_ram(uint32_t address) { return address >= 0x02000000u && address <= 0x03FFFFFFu; }
bool in_rom(uint32_t address) { return address >= 0x08000000u && address <= 0x0DFFFFFFu; }

// The engine's main routine starts with a 48-byte block whose CRC-32 register,
// before the final inversion, has this value; the routine's RAM address sits
// 116 bytes into it.
constexpr uint32_t kSignatureCrc = 0xD8158030u;
constexpr size_t kSignatureLength = 48;
// This lies beyond the 48 hashed bytes, so a match still needs its own bounds check before the
// address is read.
constexpr size_t kSignatureAddressOffset = 116;

// A CRC over a window sliding one byte at a time: the register is affine in
// the message, so the byte leaving the window is taken out with a table of
// its contribution across the window's length.
struct SlidingCrc {
  uint32_t table[256];
  // What each byte value still contributes to the register once it has been shifted 48 bytes
  // further.
  uint32_t leaving[256];
  uint32_t init_part;  // the initial value's contribution after a whole window

  SlidingCrc() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      table[i] = c;
    }
    init_part = 0xFFFFFFFFu;
    // The sliding register starts from zero, so the share of the usual all-ones start is worked
    // out once here and XORed in at the comparison.
    for (size_t k = 0; k < kSignatureLength; ++k) init_part = step(init_part, 0);
    for (uint32_t x = 0; x < 256; ++x) {
      uint32_t r = step(0, static_cast<uint8_t>(x));
      // One step for the byte itself and 48 more, because it is taken out after the byte that
      // follows the window has already been stepped in.
      for (size_t k = 0; k < kSignatureLength; ++k) r = step(r, 0);
      leaving[x] = r;
    }
  }
  uint32_t step(uint32_t r, uint8_t b) const { return table[(r ^ b) & 0xFF] ^ (r >> 8); }
};

// Built on first use, so a ROM recognised by its literal pool does not pay for the tables.
const SlidingCrc& sliding_crc() {
  static const SlidingCrc s;
  return s;
}

}  // namespace

// Looks first for the engine's literal pool, five consecutive words at a word-aligned offset, and
// collects up to four distinct RAM addresses. If that finds nothing, it slides a CRC over the ROM
// and takes at most one match.
std::vector<Mp2kSig> mp2k_detect(const uint8_t* rom, size_t size) {
  std::vector<Mp2kSig> found;
  if (!rom || size < 20) return found;

  for (size_t o = 0; o + 20 <= size && found.size() < 4; o += 4) {
    const uint8_t* p = rom + o;
    if (le32(p) != 0x03007FF0u || le32(p + 4) != 0x68736D53u) continue;
    const uint32_t a = le32(p + 8);
    // Word-aligned or odd addresses pass, odd ones being how Thumb code is addressed: 0x03001000
    // and 0x03001001 are accepted, 0x03001002 is not.
    if (!in_ram(a) || !((a & 3) == 0 || (a & 1))) continue;
    if (le32(p + 12) != 0x04000006u || le32(p + 16) != 0x350u) continue;
    const bool seen = std::any_of(found.begin(), found.end(), [a](const Mp2kSig& s) { return s.ram_address == a; });
    if (!seen) found.push_back({o, a});
  }
  if (!found.empty() || size < kSignatureLength + 4) return found;

  const SlidingCrc& crc = sliding_crc();
  uint32_t window = 0;  // register over the window, started from zero
  for (size_t k = 0; k < kSignatureLength; ++k) window = crc.step(window, rom[k]);
  for (size_t i = 0; i + kSignatureLength + 4 <= size; ++i) {
    // Matches count at even offsets alone, yet the window must still advance through every byte to
    // keep the register right.
    if ((i & 1) == 0 && (window ^ crc.init_part) == kSignatureCrc) {
      if (i + kSignatureAddressOffset + 4 <= size) {
        const uint32_t a = le32(rom + i + kSignatureAddressOffset);
        if (in_ram(a)) found.push_back({i, a});
      }
      // The search ends at the first match, even when its address was rejected.
      break;
    }
    window = crc.step(window, rom[i + kSignatureLength]) ^ crc.leaving[rom[i]];
  }
  return found;
}

void mp2k_dump_live(const GbaBus& bus, std::string& text) {
  const MemView view{bus.rom, bus.rom_size, bus.ewram, GbaBus::kEwramSize, bus.iwram, GbaBus::kIwramSize};
  mp2k_dump_live(view, text);
}

// Builds the JSON in pieces straight from guest memory. Reads that the view refuses come out as 0,
// so a bad pointer yields zero fields instead of stopping the dump.
void mp2k_dump_live(const MemView& view, std::string& text) {
  char buf[256];
  auto append = [&](int n) {
    // snprintf returns the length the full text would have had, which may exceed the buffer; the
    // limit keeps append from reading beyond it.
    if (n > 0) text.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
  };
  auto rd8 = [&](uint32_t a) -> uint32_t {
    uint8_t v = 0;
    return view.u8(a, v) ? v : 0u;
  };
  auto rd32 = [&](uint32_t a) -> uint32_t {
    uint32_t v = 0;
    return view.u32(a, v) ? v : 0u;
  };

  const uint32_t info = rd32(Mp2kShadow::kSoundInfoPointer);
  if (!in_ram(info)) {
    append(std::snprintf(buf, sizeof buf,
                         "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x%08x out of RAM\",\"sound_info\":%u}",
                         info, info));
    return;
  }

  const uint32_t ident = rd32(info);
  uint32_t max_chans = rd8(info + 6);
  // This limit is reported but does not shorten the list: all twelve channels are written below.
  max_chans = std::min<uint32_t>(std::max<uint32_t>(max_chans, 1), 12);
  append(std::snprintf(buf, sizeof buf,
                       "{\"ok\":true,\"sound_info\":%u,\"ident\":%u,\"live\":%s,\"master_vol\":%u,\"reverb\":%u,"
                       "\"max_chans\":%u,\"pcm_freq\":%u,\"spv\":%u,\"channels\":[",
                       info, ident, ident == Mp2kShadow::kSoundInfoIdent ? "true" : "false", rd8(info + 7) & 0x0F,
                       rd8(info + 5) & 0x7F, max_chans, rd32(info + 20), rd32(info + 16)));

  bool any_corrupt = false;
  for (int ch = 0; ch < Mp2kShadow::kVoices; ++ch) {
    // Channel records are 64 bytes each and start 80 bytes into the structure, so channel 2 is at
    // info + 208.
    const uint32_t c = info + 80 + 64 * static_cast<uint32_t>(ch);
    const uint32_t status = rd8(c);
    const uint32_t type = rd8(c + 1);
    const uint32_t count = rd32(c + 24);
    const uint32_t wav = rd32(c + 36);
    const bool active = (status & 0xC7) != 0;
    const bool region_ok = in_ram(wav) || in_rom(wav);
    uint32_t size = 0;
    uint32_t loop_start = 0;
    bool looping = false;
    bool header_ok = false;
    if (region_ok) {
      const uint32_t length = rd32(wav + 12);
      const uint32_t loop = rd32(wav + 8);
      // A header that fails this test leaves size and loop start at 0 in the output.
      if (length >= 1 && length <= 0x1000000u && length >= loop) {
        header_ok = true;
        size = length;
        loop_start = loop;
        looping = rd8(wav + 3) >= 0x40;
      }
    }
    const uint32_t end = wav + count;
    // Flags an active channel with a plausible wave whose start plus count leaves both RAM and
    // ROM: wave 0x08100000 with count 0x06000000 gives 0x0E100000, just past the ROM range.
    const bool corrupt = active && (type & 7) == 0 && region_ok && header_ok && !in_ram(end) && !in_rom(end);
    any_corrupt = any_corrupt || corrupt;
    append(std::snprintf(
        buf, sizeof buf,
        "%s{\"ch\":%d,\"active\":%s,\"status\":%u,\"type\":%u,\"vol_r\":%u,\"vol_l\":%u,\"env\":%u,\"count\":%u,"
        "\"freq\":%u,\"wav\":%u,\"wav_region_ok\":%s,\"wav_hdr_ok\":%s,\"wav_size\":%u,\"wav_loop\":%u,\"loop\":%s,"
        "\"corrupt\":%s}",
        ch ? "," : "", ch, active ? "true" : "false", status, type, rd8(c + 2), rd8(c + 3), rd8(c + 9), count,
        rd32(c + 32), wav, region_ok ? "true" : "false", header_ok ? "true" : "false", size, loop_start,
        looping ? "true" : "false", corrupt ? "true" : "false"));
  }
  append(std::snprintf(buf, sizeof buf, "],\"any_corrupt\":%s}", any_corrupt ? "true" : "false"));
}

}  // namespace gba
