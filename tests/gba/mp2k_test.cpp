// Finding the sound engine in a ROM, the guest view and the live dump.
#include "gba/mp2k.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gba/bus.h"
#include "gba/crc32.h"
#include "mp2k_test_util.h"

namespace {

using gba::Mp2kSig;
using mp2k_test::Guest;

// Stores a word little-endian, one byte at a time, so `at` needs no alignment; 0x03007FF0 becomes
// F0 7F 00 03. The caller must leave four bytes of room.
void put32(std::vector<uint8_t>& rom, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) rom[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Lays down the 20 consecutive bytes that the detector takes for a literal pool. Only the third
// word varies: it is the routine address reported as ram_address, while rom_offset is the position
// of the first word.
void pool(std::vector<uint8_t>& rom, size_t at, uint32_t routine) {
  put32(rom, at, 0x03007FF0);
  put32(rom, at + 4, 0x68736D53);
  put32(rom, at + 8, routine);
  put32(rom, at + 12, 0x04000006);
  put32(rom, at + 16, 0x350);
}

// The CRC-32 register (reflected, initial value all ones, no final inversion)
// after `n` bytes.
uint32_t crc_register(const uint8_t* p, size_t n, uint32_t r = 0xFFFFFFFFu) {
  for (size_t i = 0; i < n; ++i) {
    r ^= p[i];
    // Works bit by bit, low bit first, without a table. This gives the tests a CRC of their own to
    // hold against the detector's.
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  }
  return r;
}

// Fills the last four of 48 bytes so that their register ends at `target`:
// each table entry has a distinct top byte, so the entries are found going
// backwards and the bytes going forwards.
void forge_block(uint8_t* block, uint32_t target) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i);
    // From a zero register a single byte leaves exactly its own table entry, as no earlier state
    // is mixed in.
    table[i] = crc_register(&byte, 1, 0);
  }
  uint8_t k[4];
  uint32_t r = target;
  // One byte step computes table[index] ^ (r >> 8). The shift clears the top byte, so the top byte
  // of the result comes from the table entry alone and identifies the index used.
  for (int j = 3; j >= 0; --j) {
    for (uint32_t i = 0; i < 256; ++i) {
      if ((table[i] >> 24) == (r >> 24)) {
        k[j] = static_cast<uint8_t>(i);
        break;
      }
    }
    // Undoes one step: the XOR removes the table entry and the shift puts the remaining bytes back
    // in place. The low byte is lost each time, but the four rounds need only one known top byte
    // each, and the target supplies four.
    r = (r ^ table[k[j]]) << 8;
  }
  // The first 44 bytes must already hold their final values, since the last four are worked out
  // from the register they leave.
  r = crc_register(block, 44);
  for (int j = 0; j < 4; ++j) {
    // A step indexes the table with byte ^ low register byte, so XORing the wanted index with that
    // low byte gives the byte to store. The next line then advances the register as the real CRC
    // would.
    block[44 + j] = static_cast<uint8_t>(k[j] ^ (r & 0xFF));
    r = table[k[j]] ^ (r >> 8);
  }
}

// Writes a 48-byte block with the wanted CRC register at `at` and the routine address 116 bytes
// after its start. The 48 bytes must fit in the ROM; the address word need not.
void signature_block(std::vector<uint8_t>& rom, size_t at, uint32_t routine) {
  for (size_t i = 0; i < 44; ++i) rom[at + i] = static_cast<uint8_t>(0x5A ^ (i * 7));
  forge_block(&rom[at], 0xD8158030u);
  // A block at 4096 - 100 would need the ROM to reach 4116, so there the address word is left out.
  // The 48-byte ROM of the first test skips it for the same reason.
  if (at + 120 <= rom.size()) put32(rom, at + 116, routine);
}

// Checks the forging helper itself, on which the fallback tests rest. gba::crc32 inverts the
// register at the end, hence the complement in the comparison.
TEST(Mp2kDetect, ForgedBlockHasTheSignatureCrc) {
  std::vector<uint8_t> rom(48);
  signature_block(rom, 0, 0);
  EXPECT_EQ(gba::crc32(rom.data(), 48), ~0xD8158030u);
}

// A pool counts only on a word boundary and with a routine in EWRAM or IWRAM whose address is odd
// (Thumb) or word-aligned (ARM). 0x03001002 is neither. Copies naming the same routine collapse
// into the first one, and at most four routines are kept, in ROM order.
TEST(Mp2kDetect, LiteralPools) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint32_t>> pools;
    size_t rom_size;
    std::vector<Mp2kSig> expected;
  };
  const Case cases[] = {
      {"one, Thumb routine", {{0x100, 0x03001235}}, 4096, {{0x100, 0x03001235}}},
      {"one, ARM routine in EWRAM", {{0x40, 0x02000F00}}, 4096, {{0x40, 0x02000F00}}},
      {"two copies, one routine", {{0x100, 0x03001235}, {0x800, 0x03001235}}, 4096, {{0x100, 0x03001235}}},
      {"five routines keep four",
       {{0x100, 0x03000001}, {0x200, 0x03000005}, {0x300, 0x03000009}, {0x400, 0x0300000D}, {0x500, 0x03000011}},
       4096,
       {{0x100, 0x03000001}, {0x200, 0x03000005}, {0x300, 0x03000009}, {0x400, 0x0300000D}}},
      {"even but not word-aligned routine", {{0x100, 0x03001002}}, 4096, {}},
      {"routine outside RAM", {{0x100, 0x08001001}}, 4096, {}},
      {"pool off a word boundary", {{0x102, 0x03001235}}, 4096, {}},
      {"pool filling a 20-byte ROM", {{0, 0x03001235}}, 20, {{0, 0x03001235}}},
      {"ROM shorter than a pool", {}, 19, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rom(c.rom_size, 0);
    for (auto [at, routine] : c.pools) pool(rom, at, routine);
    const std::vector<Mp2kSig> found = gba::mp2k_detect(rom.data(), rom.size());
    // Must stop the test on a mismatch, because the loop indexes the expected list with the size
    // of the found one.
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].rom_offset, c.expected[i].rom_offset);
      EXPECT_EQ(found[i].ram_address, c.expected[i].ram_address);
    }
  }
  EXPECT_TRUE(gba::mp2k_detect(nullptr, 100).empty());
}

// Without a pool the detector looks for the signature block at even offsets and reads the routine
// address from 116 bytes after its start. The first matching block settles the result: if its
// address lies outside RAM, as 0x09000000 does, a good block further on is not tried.
TEST(Mp2kDetect, SignatureBlockFallback) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint32_t>> blocks;
    bool with_pool;
    std::vector<Mp2kSig> expected;
  };
  const Case cases[] = {
      {"block at an even offset", {{0x202, 0x03003001}}, false, {{0x202, 0x03003001}}},
      {"block at an odd offset", {{0x201, 0x03003001}}, false, {}},
      {"first match decides", {{0x100, 0x09000000}, {0x400, 0x03003001}}, false, {}},
      {"a literal pool wins", {{0x400, 0x03003001}}, true, {{0x40, 0x03001235}}},
      {"address word past the end", {{4096 - 100, 0x03003001}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rom(4096, 0);
    for (auto [at, routine] : c.blocks) signature_block(rom, at, routine);
    // The pool names a different routine from the block's, so the result shows which search
    // answered.
    if (c.with_pool) pool(rom, 0x40, 0x03001235);
    const std::vector<Mp2kSig> found = gba::mp2k_detect(rom.data(), rom.size());
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].rom_offset, c.expected[i].rom_offset);
      EXPECT_EQ(found[i].ram_address, c.expected[i].ram_address);
    }
  }
}

// The sliding register agrees with a full CRC at every offset: a block
// forged at each of a run of even offsets in turn is found there.
TEST(Mp2kDetect, SlidingCrcAtEveryEvenOffset) {
  // The offsets go well past the 48-byte window, so in the later rounds every byte that was in the
  // first window has been shifted out again before the match.
  for (size_t at = 0; at < 160; at += 2) {
    std::vector<uint8_t> rom(512);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 37 + 11);
    // For offset 2 the routine is 0x02000102, even but not word-aligned. The fallback is expected
    // to accept such an address although the pool search refuses it.
    signature_block(rom, at, 0x02000100u + static_cast<uint32_t>(at));
    const std::vector<Mp2kSig> found = gba::mp2k_detect(rom.data(), rom.size());
    ASSERT_EQ(found.size(), 1u) << "offset " << at;
    EXPECT_EQ(found[0].rom_offset, at);
  }
}

// Neither a null pointer nor a ROM address is accepted for SoundInfo, although the view can read
// ROM. The result still says ok, with live false, and is appended to the text already in the
// string.
TEST(Mp2kDumpLive, SoundInfoOutsideRam) {
  for (uint32_t pointer : {0u, 0x08000000u}) {
    Guest g;
    g.w32(0x03007FF0, pointer);
    std::string text = "prefix:";
    gba::mp2k_dump_live(g.view(), text);
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "prefix:{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x%08x out of RAM\",\"sound_info\":%u}",
                  pointer, pointer);
    EXPECT_EQ(text, expected);
  }
}

TEST(Mp2kDumpLive, LiveEngine) {
  Guest g;
  // A channel count of 0 is reported as max_chans 1. The two writes below set bits that the dump
  // masks off: 0x85 gives reverb 5 and 0x1C gives master volume 12.
  mp2k_test::live_info(g, 0);
  g.w8(mp2k_test::kInfo + 5, 0x85);
  g.w8(mp2k_test::kInfo + 7, 0x1C);
  mp2k_test::wave(g, 0x08000100, 1000, 10, true, 1);
  mp2k_test::voice(g, 0, {.status = 0x80, .env = 200, .count = 500, .freq = 12345, .wav = 0x08000100});
  // Active, sound header fine, but its count runs out of every region.
  mp2k_test::wave(g, 0x02002000, 50, 0, false, 1);
  mp2k_test::voice(g, 1, {.status = 0x03, .count = 0x0E000000, .wav = 0x02002000});
  // A wave address outside RAM and ROM.
  mp2k_test::voice(g, 2, {.status = 0x01, .wav = 0x04000000});

  std::string text;
  gba::mp2k_dump_live(g.view(), text);
  const std::string head =
      "{\"ok\":true,\"sound_info\":33558528,\"ident\":1752395092,\"live\":true,\"master_vol\":12,\"reverb\":5,"
      "\"max_chans\":1,\"pcm_freq\":13379,\"spv\":224,\"channels\":[";
  ASSERT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("{\"ch\":0,\"active\":true,\"status\":128,\"type\":0,\"vol_r\":255,\"vol_l\":128,\"env\":200,"
                      "\"count\":500,\"freq\":12345,\"wav\":134217984,\"wav_region_ok\":true,\"wav_hdr_ok\":true,"
                      "\"wav_size\":1000,\"wav_loop\":10,\"loop\":true,\"corrupt\":false}"),
            std::string::npos);
  EXPECT_NE(text.find(",{\"ch\":1,\"active\":true,\"status\":3,"), std::string::npos);
  EXPECT_NE(text.find("\"wav_size\":50,\"wav_loop\":0,\"loop\":false,\"corrupt\":true}"), std::string::npos);
  EXPECT_NE(text.find("{\"ch\":2,\"active\":true,\"status\":1,\"type\":0,\"vol_r\":255,\"vol_l\":128,\"env\":0,"
                      "\"count\":0,\"freq\":65536,\"wav\":67108864,\"wav_region_ok\":false,\"wav_hdr_ok\":false,"
                      "\"wav_size\":0,\"wav_loop\":0,\"loop\":false,\"corrupt\":false}"),
            std::string::npos);
  // All twelve channels are listed, whatever max_chans says, and the untouched ones show as
  // inactive.
  EXPECT_NE(text.find(",{\"ch\":11,\"active\":false,"), std::string::npos);
  EXPECT_TRUE(text.ends_with("],\"any_corrupt\":true}"));
  // Twelve channel objects and the enclosing one make 13 braces of each kind.
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 13);
  EXPECT_EQ(std::count(text.begin(), text.end(), '}'), 13);
}

// The bus form reads the bus's own work RAM and ROM.
TEST(Mp2kDumpLive, ThroughTheBus) {
  auto bus = std::make_unique<gba::GbaBus>();
  std::vector<uint8_t> rom(0x1000, 0);
  bus->set_rom(rom.data(), rom.size());
  bus->iwram[0x7FF0] = 0x00;
  bus->iwram[0x7FF1] = 0x20;
  bus->iwram[0x7FF2] = 0x00;
  bus->iwram[0x7FF3] = 0x02;  // 0x02002000
  // The live ident 0x68736D54 in little-endian byte order.
  const uint8_t ident[4] = {0x54, 0x6D, 0x73, 0x68};
  std::copy(ident, ident + 4, bus->ewram + 0x2000);
  bus->ewram[0x2000 + 6] = 5;
  std::string text;
  gba::mp2k_dump_live(*bus, text);
  EXPECT_TRUE(text.starts_with("{\"ok\":true,\"sound_info\":33562624,\"ident\":1752395092,\"live\":true,"
                               "\"master_vol\":0,\"reverb\":0,\"max_chans\":5,"))
      << text;

  // Changing only the top byte moves the pointer to 0x05002000, which is in palette memory and not
  // in work RAM. The string is cleared first because the dump appends.
  bus->iwram[0x7FF3] = 0x05;
  text.clear();
  gba::mp2k_dump_live(*bus, text);
  EXPECT_EQ(text, "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x05002000 out of RAM\",\"sound_info\":83894272}");
}

}  // namespace
