/*
 * Hashes a buffer that is whole in memory with SHA-1. digest_with feeds the full 64-byte blocks to
 * one of two block functions with the same signature, then builds the padded end in a local buffer
 * and feeds that through the same function, so both routes share padding and output. The five
 * state words h stay in native order between calls and become big-endian bytes only at the end.
 * sha1 picks the route from a processor test made once; sha1_portable skips the test.
 */
#include "gba/sha1.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>
#include <utility>

namespace gba {
namespace {

// n must lie between 1 and 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void compress(uint32_t h[5], const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
           uint32_t(block[4 * i + 3]);
  // Each word needs words up to 16 places back, so the array has to be filled in ascending order.
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

void compress_portable(uint32_t h[5], const uint8_t* blocks, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) compress(h, blocks + i * 64);
}

// The processor's SHA instructions: four rounds an instruction, the message
// schedule in two more. A ROM image of 16 MiB takes a few milliseconds here
// where the portable rounds took a fifth of a second.
#define SHA1_TARGET __attribute__((target("sha,ssse3,sse4.1")))
#define SHA1_INLINE __attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline

// prev is abcd as it stood before the latest group, from which the next e is derived. e carries
// its value in the top lane, already summed with the group's message words. w is a ring of the
// last 16 schedule words.
struct ShaState {
  __m128i abcd, prev, e;
  __m128i w[4];
};

// Rounds 4g to 4g+3. w[g % 4] holds the group's four words once the
// schedule has made them from the four groups before.
template <int G>
SHA1_INLINE void sha_group(ShaState& s) {
  // In the first group e is the real state word, so the message is simply added. Later groups get
  // e from prev, because e after four rounds is the a from before them, rotated by 30.
  if constexpr (G == 0) {
    s.e = _mm_add_epi32(s.e, s.w[0]);
  } else {
    // Groups 0 to 3 use the loaded block. Group 4 overwrites w[0], words 0 to 3, with words 16 to
    // 19, once their last use is past.
    if constexpr (G >= 4) {
      s.w[G % 4] = _mm_sha1msg2_epu32(
          _mm_xor_si128(_mm_sha1msg1_epu32(s.w[G % 4], s.w[(G + 1) % 4]), s.w[(G + 2) % 4]), s.w[(G + 3) % 4]);
    }
    s.e = _mm_sha1nexte_epu32(s.prev, s.w[G % 4]);
  }
  s.prev = s.abcd;
  // The function and constant selector must be a compile-time immediate, hence the template:
  // groups 0 to 4 (rounds 0 to 19) give 0, and group 19 gives 3.
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, s.e, G / 5);
}

template <int... G>
SHA1_INLINE void sha_groups(ShaState& s, std::integer_sequence<int, G...>) {
  (sha_group<G>(s), ...);
}

SHA1_TARGET void compress_sha(uint32_t h[5], const uint8_t* blocks, uint64_t count) {
  // Each vector holds four words, the first in the top lane, bytes swapped.
  const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  // 0x1B reverses the four lanes, putting h[0] in the top lane as the instructions expect; the
  // same shuffle undoes it before the store.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (uint64_t n = 0; n < count; ++n) {
    const uint8_t* p = blocks + n * 64;
    ShaState s;
    s.abcd = abcd;
    s.e = e;
    for (int i = 0; i < 4; ++i)
      s.w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), order);
    sha_groups(s, std::make_integer_sequence<int, 20>{});
    // Derives the final e from prev and adds the block's starting e in one step. The lower lanes
    // stay zero, so the next block's first group can add its words to e directly.
    e = _mm_sha1nexte_epu32(s.prev, e);
    abcd = _mm_add_epi32(s.abcd, abcd);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

#undef SHA1_INLINE
#undef SHA1_TARGET

bool processor_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Taken before the second query, which overwrites c.
  const bool ssse3 = (c >> 9) & 1u, sse41 = (c >> 19) & 1u;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && ((b >> 29) & 1u);
}

using Compress = void (*)(uint32_t h[5], const uint8_t* blocks, uint64_t count);

Sha1Digest digest_with(Compress compress_blocks, const void* data, uint64_t size) {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t whole = size / 64;
  compress_blocks(h, p, whole);

  uint8_t tail[128] = {};
  size_t rest = static_cast<size_t>(size % 64);
  // With no remainder the copy is skipped, so null data with size 0 is never passed to memcpy.
  if (rest) std::memcpy(tail, p + whole * 64, rest);
  tail[rest] = 0x80;
  uint64_t bits = size * 8;
  // The 0x80 byte and the 8-byte length must both fit. A rest of 55 puts them at 55 and 56 to 63,
  // in one block; a rest of 56 moves the length to 120 and needs two.
  uint8_t* len = rest < 56 ? tail + 56 : tail + 120;
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  compress_blocks(h, tail, rest >= 56 ? 2 : 1);

  Sha1Digest out;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out.bytes[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
  return out;
}

}  // namespace

bool sha1_uses_sha_instructions() {
  static const bool has = processor_has_sha();
  return has;
}

Sha1Digest sha1(const void* data, uint64_t size) {
  return digest_with(sha1_uses_sha_instructions() ? compress_sha : compress_portable, data, size);
}

Sha1Digest sha1_portable(const void* data, uint64_t size) { return digest_with(compress_portable, data, size); }

std::string Sha1Digest::hex() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string s(40, '0');
  for (int i = 0; i < 20; ++i) {
    s[2 * i] = kDigits[bytes[i] >> 4];
    s[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return s;
}

}  // namespace gba
