// Digests, the three patch formats and the memory-card writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gba/crc32.h"
#include "gba/sha1.h"
#include "model_test_support.h"

namespace {

using namespace model_test;
using Bytes = std::vector<uint8_t>;

// High nibble first, so 0xAB comes out as "ab". Digits are lower case because the results are
// compared as text with lower-case literals and with the emulator's hex().
std::string hex(const uint8_t* d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

std::string sha256_hex(const void* data, size_t size) {
  uint8_t d[32];
  ostrikui_sha256_compute(data, size, d);
  return hex(d, 32);
}

// Goes through the library's own text formatter instead of hex(), so that formatter is tested too.
// The 41 bytes are 40 digits plus the terminator, which is checked on every call.
std::string sha1_text(const void* data, size_t size) {
  uint8_t d[20];
  char out[41];
  ostrikui_sha1_compute(data, size, d);
  ostrikui_sha1_hex(d, out);
  EXPECT_EQ(out[40], '\0');
  return out;
}

// A null pointer with size 0 must hash like an empty string. The million-byte input is exactly
// 15625 blocks of 64 bytes, so its padding has to go into a block of its own.
TEST(Digests, StandardVectors) {
  EXPECT_EQ(sha1_text("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_text("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_text(nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha256_hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string million(1000000, 'a');
  EXPECT_EQ(sha1_text(million.data(), million.size()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(sha256_hex(million.data(), million.size()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // 0xCBF43926 is the usual CRC-32 check value for these nine digits. Empty input gives 0, which
  // is also the value a streaming CRC starts from below.
  EXPECT_EQ(ostrikui_crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(ostrikui_crc32_compute("", 0), 0u);
  EXPECT_EQ(ostrikui_crc32_compute(nullptr, 0), 0u);
}

TEST(Digests, AgreeWithTheEmulatorsOwnOnOddLengths) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // SHA padding takes at least 9 bytes, so 55 is the longest message that still fits one 64-byte
  // block and 56 the first that needs a second. 63, 64 and 65 straddle the block edge itself.
  for (size_t size : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 1000u, 4097u, 65537u, 1234567u}) {
    Bytes data(size);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    SCOPED_TRACE(size);
    EXPECT_EQ(sha1_text(data.data(), size), gba::sha1(data.data(), size).hex());
    EXPECT_EQ(ostrikui_crc32_compute(data.data(), size), gba::crc32(data.data(), size));
    // Fed in uneven chunks, the streaming forms give the same results.
    OstrikuiSha1 s1;
    OstrikuiSha256 s256;
    ostrikui_sha1_init(&s1);
    ostrikui_sha256_init(&s256);
    uint32_t crc = 0;
    // Steps run 1, 4, 13, 40 and so on. The offset moves by the old step before the step grows,
    // and the last chunk is cut to what is left: 55 bytes arrive as 1, 4, 13 and 37.
    for (size_t at = 0, step = 1; at < size; at += step, step = step * 3 + 1) {
      const size_t n = std::min(step, size - at);
      ostrikui_sha1_update(&s1, data.data() + at, n);
      ostrikui_sha256_update(&s256, data.data() + at, n);
      // Each call takes the previous result as its starting value, so the CRC needs no init or
      // final call.
      crc = ostrikui_crc32_update(crc, data.data() + at, n);
    }
    uint8_t d1[20], d256[32];
    ostrikui_sha1_final(&s1, d1);
    ostrikui_sha256_final(&s256, d256);
    EXPECT_EQ(hex(d1, 20), gba::sha1(data.data(), size).hex());
    // SHA-256 is compared with the one-shot form, which the standard vectors above tie to known
    // answers.
    EXPECT_EQ(hex(d256, 32), sha256_hex(data.data(), size));
    EXPECT_EQ(crc, gba::crc32(data.data(), size));
  }
}

// On a refused patch `out` stays empty, so look at `ok` before reading it.
struct Applied {
  int ok = 0;
  Bytes out;
};

Applied apply_patch(const Bytes& source, const Bytes& patch) {
  // The address 0x1 is only a marker and is never dereferenced. If it is still there after a
  // refusal, the patcher did not write to the caller's pointer.
  uint8_t* target = reinterpret_cast<uint8_t*>(0x1);
  size_t size = 12345;
  Applied a;
  a.ok = rom_patch_apply(source.empty() ? nullptr : source.data(), source.size(), patch.data(), patch.size(),
                         &target, &size);
  if (a.ok) {
    // After success the buffer belongs to the caller. It is copied first and then released with
    // free, which assumes the patcher allocated it with malloc or a relative.
    a.out.assign(target, target + size);
    std::free(target);
  } else {
    EXPECT_EQ(target, reinterpret_cast<uint8_t*>(0x1)) << "a refused patch hands nothing back";
  }
  return a;
}

// 0 means no known format. Cutting one byte from a signature already gives 0, and UPS is not
// recognised at all.
TEST(Patchers, FormatDetection) {
  const struct {
    std::string bytes;
    int format;
  } kCases[] = {{"PATCH", 1}, {"PATC", 0}, {"IPS32", 2}, {"IPS3", 0}, {"BPS1", 3}, {"BPS", 0}, {"UPS1xx", 0}};
  for (const auto& c : kCases) {
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.format)
        << c.bytes;
  }
}

TEST(Patchers, EdgeCases) {
  const Bytes eight = pattern(8, 1);
  Bytes sixteen_mib(16 << 20, 0x11);
  const Bytes src = pattern(64, 2);
  // The target equals the source except for bytes 10 to 19, which are all 0xEE.
  Bytes bps_target = src;
  bps_target[10] = 0xEE;
  for (int i = 11; i < 20; ++i) bps_target[i] = 0xEE;  // a target copy one behind repeats it
  struct Case {
    const char* name;
    Bytes source;
    Bytes patch;
    int ok;
    size_t size;
  };
  // Actions are type, length, offset and data, with types 0 source read, 1 target read, 2 source
  // copy and 3 target copy. The lengths 10 + 1 + 9 + 44 fill the 64 bytes. The target copy reads
  // from 10 while writing from 11, so it must go byte by byte to spread the single 0xEE.
  Bytes bad_crc_patch = bps(src, bps_target, {{0, 10}, {1, 1, 0, {0xEE}}, {3, 9, 10}, {0, 44}});
  bad_crc_patch[bad_crc_patch.size() - 12] ^= 1;  // source CRC
  // Expected sizes follow the furthest byte written: offset 16 plus 2 gives 18, a run of 6 at
  // offset 4 gives 10, and 2 bytes at offset 3 of an empty source give 5. A patch that writes
  // inside the source leaves the size at 8.
  const Case kCases[] = {
      {"8 bytes grown to 18", eight, ips({{16, {0xAB, 0xCD}}}), 1, 18},
      {"no EOF after a record", eight, ips({{2, {0x55}}}, false, false), 1, 8},
      {"run record", eight, ips({{4, {}, 6, 0x77}}), 1, 10},
      {"IPS32 record past 16 MiB", eight, ips({{0x01000010, {1, 2, 3, 4}}}, true), 1, 0x01000014},
      {"bytes after EOF ignored", eight, [] { Bytes p = ips({{0, {9}}}); p.push_back(0); p.push_back(4); return p; }(), 1, 8},
      {"BPS with all four actions", src, bps(src, bps_target, {{0, 10}, {1, 1, 0, {0xEE}}, {3, 9, 10}, {2, 44, 20}}), 1,
       64},
      {"BPS source CRC mismatch", src, bad_crc_patch, 0, 0},
      {"unknown header", eight, Bytes{'U', 'P', 'S', '1', 0, 0, 0, 0, 0}, 0, 0},
      {"empty IPS source", Bytes{}, ips({{3, {1, 2}}}), 1, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Applied a = apply_patch(c.source, c.patch);
    EXPECT_EQ(a.ok, c.ok);
    if (a.ok) EXPECT_EQ(a.out.size(), c.size);
  }
  // The table compares only sizes, so the bytes are checked here. The gap between the old end at 8
  // and the record at 16 must be filled with zeros.
  const Applied grown = apply_patch(eight, ips({{16, {0xAB, 0xCD}}}));
  ASSERT_TRUE(grown.ok);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(grown.out[i], 0) << i;
  EXPECT_EQ(grown.out[16], 0xAB);
  const Applied copied = apply_patch(src, bps(src, bps_target, {{0, 10}, {1, 1, 0, {0xEE}}, {3, 9, 10}, {2, 44, 20}}));
  ASSERT_TRUE(copied.ok);
  EXPECT_EQ(copied.out, bps_target);
}

TEST(Patchers, EveryTruncationFailsCleanly) {
  const Bytes source = pattern(300, 4);
  const Bytes ips_patch = ips({{10, {1, 2, 3}}, {100, {}, 20, 9}, {290, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}}});
  const Applied whole = apply_patch(source, ips_patch);
  ASSERT_TRUE(whole.ok);
  // The format counts a patch whose bytes run out before the next offset
  // as applied, so the only prefixes that pass end on a record boundary (or
  // within the three bytes an offset needs after it), with that prefix's
  // records applied.
  const std::vector<size_t> boundaries = {5 + 8, 5 + 8 + 8, 5 + 8 + 8 + 20};
  for (size_t n = 0; n < ips_patch.size(); ++n) {
    const Applied a = apply_patch(source, Bytes(ips_patch.begin(), ips_patch.begin() + n));
    // Zero stands for "must fail". It also covers the bare signature, which has no complete
    // record.
    size_t records_end = 0;
    for (size_t b : boundaries) {
      if (n >= b && n < b + 3) records_end = b;
    }
    EXPECT_EQ(a.ok != 0, records_end != 0) << n;
    if (a.ok) {
      const Bytes prefix(ips_patch.begin(), ips_patch.begin() + records_end);
      EXPECT_EQ(a.out, apply_patch(source, prefix).out) << n;
    }
  }
  Bytes target = source;
  for (int i = 0; i < 50; ++i) target[100 + i] = static_cast<uint8_t>(i);
  const Bytes bps_patch = bps(source, target, {{0, 100}, {1, 50, 0, Bytes(target.begin() + 100, target.begin() + 150)},
                                               {2, 150, 150}});
  ASSERT_TRUE(apply_patch(source, bps_patch).ok);
  // BPS has no passing prefix. Its last four bytes are a CRC of the patch, and a cut puts other
  // bytes in that place.
  for (size_t n = 0; n < bps_patch.size(); ++n) {
    EXPECT_FALSE(apply_patch(source, Bytes(bps_patch.begin(), bps_patch.begin() + n)).ok) << n;
  }
}

TEST(Patchers, HostileBpsActionsAreRefused) {
  const Bytes source = pattern(32, 5);
  const Bytes target(32, 0);
  struct Case {
    const char* name;
    std::vector<BpsAction> actions;
    // UINT64_MAX is what rows without a size of their own hand to bps(). Some rows spell it out
    // only to reach a later field.
    uint64_t target_size = UINT64_MAX;
    uint64_t metadata_size = UINT64_MAX;
    Bytes raw_tail = {};
  };
  Bytes wide_delta = {(31 << 2) | 2};  // a source copy of 32 whose offset does not fit 64 bits
  wide_delta.insert(wide_delta.end(), 9, 0x7F);
  wide_delta.push_back(0x80);
  // Source and target are 32 bytes unless a row says otherwise. The first row declares 40 so that
  // 16 + 24 fits the output, while the read of source bytes 16 to 39 does not fit the source.
  // Where 8 bytes are written first, offset 8 is the first byte not yet produced, and a length of
  // 25 would end at 33.
  const Case kCases[] = {
      {"source read past the source's end", {{1, 16, 0, Bytes(16, 0)}, {0, 24}}, 40},
      {"source copy below 0", {{2, 32, -1}}},
      {"source copy past the end", {{2, 8, 30}, {1, 24, 0, Bytes(24, 0)}}},
      {"source copy far past the end", {{2, 8, 20}, {2, 24, INT64_MAX}}},
      {"source copy offset overflowing 64 bits", {}, UINT64_MAX, UINT64_MAX, wide_delta},
      {"target copy below 0", {{1, 8, 0, Bytes(8, 0)}, {3, 24, -1}}},
      {"target copy at the output position", {{1, 8, 0, Bytes(8, 0)}, {3, 24, 8}}},
      {"target copy past the output", {{1, 8, 0, Bytes(8, 0)}, {3, 24, 100}}},
      {"length past the target's room", {{1, 8, 0, Bytes(8, 0)}, {0, 25}}},
      {"target read past the footer", {{1, 32, 0, Bytes(4, 0)}}},
      {"metadata past the footer", {{0, 32}}, UINT64_MAX, 5000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes patch = bps(source, target, c.actions, c.target_size, "", c.metadata_size, c.raw_tail);
    EXPECT_FALSE(apply_patch(source, patch).ok);
  }
  // An eleven-byte number and a ten-byte one whose last byte is not 0x80.
  Bytes eleven(11, 0x00);
  // Numbers carry 7 bits per byte, lowest first, and the high bit marks the last byte. Here the
  // mark comes only on the eleventh.
  eleven[10] = 0x80;
  size_t pos = 0;
  uint64_t value = 0;
  EXPECT_FALSE(bps_read_number(eleven.data(), eleven.data() + eleven.size(), &pos, &value));
  Bytes ten(10, 0x7F);
  ten[9] = 0x81;
  pos = 0;
  EXPECT_FALSE(bps_read_number(ten.data(), ten.data() + ten.size(), &pos, &value));
  // The last byte adds no value bits, yet the number is too large. Nine 0x7F bytes give 2^63 - 1,
  // and the format adds 2^7, 2^14 and so on up to 2^63 for the continuations.
  ten[9] = 0x80;
  pos = 0;
  EXPECT_FALSE(bps_read_number(ten.data(), ten.data() + ten.size(), &pos, &value)) << "does not fit 64 bits";
  const Bytes small = {0x05, 0x81};  // 5 + (1 + 1) * 128
  pos = 0;
  ASSERT_TRUE(bps_read_number(small.data(), small.data() + small.size(), &pos, &value));
  EXPECT_EQ(value, 5u + 2u * 128u);
  EXPECT_EQ(pos, 2u);
  pos = 0;
  EXPECT_FALSE(bps_read_number(small.data(), small.data() + 1, &pos, &value)) << "past the end";
}

TEST(Patchers, TargetsAboveTheCapFailBeforeAllocating) {
  const Bytes source = pattern(16, 6);
  EXPECT_FALSE(apply_patch(source, ips({{0xFFFFFFF0u, {1, 2, 3, 4}}}, true)).ok);
  // The offset alone is below the cap, but 0x1FFFFFF0 + 0x20 is 0x20000010, 16 bytes over it. The
  // end of the record has to be checked, not its start.
  EXPECT_FALSE(apply_patch(source, ips({{0x1FFFFFF0u, {}, 0x20, 1}}, true)).ok) << "a run ending past 512 MiB";
  const Bytes target(16, 0);
  EXPECT_FALSE(apply_patch(source, bps(source, target, {{0, 16}}, uint64_t(1) << 40)).ok);
}

class MemoryCard : public ModelFolders {};

TEST_F(MemoryCard, FormattedImageBytes) {
  const fs::path card = work / "card.mcr";
  ASSERT_EQ(ostrikui_memcard_format_file(card.c_str()), 0);
  const std::string bytes = launcher_test::get(card);
  ASSERT_EQ(bytes.size(), 131072u);
  // Plain char may be signed, and 0xA0 would then read as a negative number.
  const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  EXPECT_EQ(bytes.substr(0, 2), "MC");
  // This is 'M' XOR 'C', 0x4D ^ 0x43, as the rest of the header frame adds nothing. Frame 63
  // repeats frame 0, so the same value stands at 8191.
  EXPECT_EQ(at(127), 0x0E);
  EXPECT_EQ(at(128), 0xA0);
  EXPECT_EQ(at(128 + 8), 0xFF);
  EXPECT_EQ(at(255), 0xA0);
  EXPECT_EQ(at(16 * 128), 0xFF);
  EXPECT_EQ(at(16 * 128 + 4), 0x00);
  EXPECT_EQ(at(36 * 128), 0x00);
  EXPECT_EQ(bytes.substr(63 * 128, 128), bytes.substr(0, 128));
  EXPECT_EQ(at(8191), 0x0E);
  // Samples the data blocks after the first 8 KiB. 997 is odd, so the samples fall on different
  // positions within the 128-byte frames.
  for (size_t i = 8192; i < bytes.size(); i += 997) EXPECT_EQ(at(i), 0xFF) << i;
  // Each directory frame's last byte is the XOR of the others.
  for (int frame = 0; frame < 16; ++frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= at(frame * 128 + i);
    EXPECT_EQ(x, at(frame * 128 + 127)) << frame;
  }
  EXPECT_EQ(ostrikui_memcard_format_file(""), -1);
  EXPECT_EQ(ostrikui_memcard_format_file(nullptr), -1);
}

TEST_F(MemoryCard, FailedWriteLeavesTheOldCardWhole) {
  const fs::path card = work / "card.mcr";
  launcher_test::put(card, "an old card with saves");
  // A directory holds the name of the temporary file, so it cannot be opened for writing. This
  // ties the test to the ".tmp" suffix: with another name the format would succeed and the test
  // would fail.
  fs::create_directories(work / "card.mcr.tmp");  // the write cannot be made
  EXPECT_EQ(ostrikui_memcard_format_file(card.c_str()), -1);
  EXPECT_EQ(launcher_test::get(card), "an old card with saves");
}

}  // namespace
