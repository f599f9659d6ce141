// CRC-32 (as zlib computes it, eight bytes per step through sliced tables),
// SHA-1 and SHA-256 in portable code.
#include <cstring>

#include "launcher/model/launcher_digests.h"

namespace {

// t[0] is the usual table for one byte at a time. t[s][i] is the effect of byte i followed by s
// zero bytes, which lets ostrikui_crc32_update look up eight bytes separately and xor the results.
struct CrcTables {
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // One step per bit, lowest first; a set bit shifted out folds in the reflected polynomial.
      // For i = 128, seven plain shifts bring c to 1 and the eighth step makes it 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // A second loop, because each row is derived through t[0], which must be complete first.
    for (uint32_t i = 0; i < 256; ++i) {
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
    }
  }
};

const CrcTables& crc_tables() {
  static const CrcTables tables;  // built on first use, once
  return tables;
}

// Built from single bytes, so neither the byte order of the machine nor the alignment of p
// matters.
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
// Both rotations need n from 1 to 31: at 0 the opposite shift would be by 32 bits, which is
// undefined.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint32_t rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// Rounds unrolled five at a time, the working variables renamed instead of
// moved, and the message schedule kept in a ring of sixteen words.
#define SHA1_RING(i) (w[(i) & 15] = rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// Takes the bit of c where b is set and the bit of d where it is clear.
#define SHA1_F0(b, c, d) (((c) ^ (d)) & (b)) ^ (d)
#define SHA1_F1(b, c, d) ((b) ^ (c) ^ (d))
// Each result bit is the majority of the three input bits.
#define SHA1_F2(b, c, d) (((b) & (c)) | (((b) | (c)) & (d)))
// e receives the new value and plays the part of a in the next round, which is why the arguments
// rotate by one each time. wi must be expanded exactly once, because SHA1_RING stores into w as it
// computes.
#define SHA1_ROUND(a, b, c, d, e, f, k, wi) \
  e += rotl(a, 5) + (f(b, c, d)) + (k) + (wi); \
  b = rotl(b, 30);
// After five rounds every variable is back in its starting role, so groups can follow one another
// without moving anything.
#define SHA1_FIVE(i, f, k, W)                     \
  SHA1_ROUND(a, b, c, d, e, f, k, W(i))           \
  SHA1_ROUND(e, a, b, c, d, f, k, W((i) + 1))     \
  SHA1_ROUND(d, e, a, b, c, f, k, W((i) + 2))     \
  SHA1_ROUND(c, d, e, a, b, f, k, W((i) + 3))     \
  SHA1_ROUND(b, c, d, e, a, f, k, W((i) + 4))
// Rounds 0 to 15 use the words as loaded. From round 16 on, SHA1_RING overwrites the word sixteen
// rounds older: round 16 rebuilds w[0] from w[13], w[8], w[2] and w[0].
#define SHA1_PLAIN(i) w[i]

void sha1_blocks(uint32_t h[5], const uint8_t* p, size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // The first twenty rounds share a function and a constant, but the switch from loaded words to
    // the ring falls after round 15, so the fourth group is written out singly. Ring rounds must
    // run once each and in order, as each builds on words stored by earlier ones.
    SHA1_FIVE(0, SHA1_F0, 0x5A827999u, SHA1_PLAIN)
    SHA1_FIVE(5, SHA1_F0, 0x5A827999u, SHA1_PLAIN)
    SHA1_FIVE(10, SHA1_F0, 0x5A827999u, SHA1_PLAIN)
    SHA1_ROUND(a, b, c, d, e, SHA1_F0, 0x5A827999u, w[15])
    SHA1_ROUND(e, a, b, c, d, SHA1_F0, 0x5A827999u, SHA1_RING(16))
    SHA1_ROUND(d, e, a, b, c, SHA1_F0, 0x5A827999u, SHA1_RING(17))
    SHA1_ROUND(c, d, e, a, b, SHA1_F0, 0x5A827999u, SHA1_RING(18))
    SHA1_ROUND(b, c, d, e, a, SHA1_F0, 0x5A827999u, SHA1_RING(19))
    SHA1_FIVE(20, SHA1_F1, 0x6ED9EBA1u, SHA1_RING)
    SHA1_FIVE(25, SHA1_F1, 0x6ED9EBA1u, SHA1_RING)
    SHA1_FIVE(30, SHA1_F1, 0x6ED9EBA1u, SHA1_RING)
    SHA1_FIVE(35, SHA1_F1, 0x6ED9EBA1u, SHA1_RING)
    SHA1_FIVE(40, SHA1_F2, 0x8F1BBCDCu, SHA1_RING)
    SHA1_FIVE(45, SHA1_F2, 0x8F1BBCDCu, SHA1_RING)
    SHA1_FIVE(50, SHA1_F2, 0x8F1BBCDCu, SHA1_RING)
    SHA1_FIVE(55, SHA1_F2, 0x8F1BBCDCu, SHA1_RING)
    SHA1_FIVE(60, SHA1_F1, 0xCA62C1D6u, SHA1_RING)
    SHA1_FIVE(65, SHA1_F1, 0xCA62C1D6u, SHA1_RING)
    SHA1_FIVE(70, SHA1_F1, 0xCA62C1D6u, SHA1_RING)
    SHA1_FIVE(75, SHA1_F1, 0xCA62C1D6u, SHA1_RING)
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}
#undef SHA1_PLAIN
#undef SHA1_FIVE
#undef SHA1_ROUND
#undef SHA1_F2
#undef SHA1_F1
#undef SHA1_F0
#undef SHA1_RING

const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Only d and h are written: they act as e and a in the next round, so the names rotate by one and
// are back in place after eight rounds. The braces give each expansion its own t1.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                  \
  {                                                                                            \
    const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (((f ^ g) & e) ^ g) + kSha256K[i] + w[i]; \
    d += t1;                                                                                   \
    h = t1 + (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | ((a | b) & c));             \
  }

void sha256_blocks(uint32_t hs[8], const uint8_t* p, size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    // Each further word mixes those 16, 15, 7 and 2 places back; w[16] comes from w[0], w[1], w[9]
    // and w[14].
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = hs[0], b = hs[1], c = hs[2], d = hs[3], e = hs[4], f = hs[5], g = hs[6], h = hs[7];
    for (int i = 0; i < 64; i += 8) {
      SHA256_ROUND(a, b, c, d, e, f, g, h, i)
      SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1)
      SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2)
      SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3)
      SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4)
      SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5)
      SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6)
      SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7)
    }
    hs[0] += a;
    hs[1] += b;
    hs[2] += c;
    hs[3] += d;
    hs[4] += e;
    hs[5] += f;
    hs[6] += g;
    hs[7] += h;
  }
}
#undef SHA256_ROUND

// The block buffering both hashes share.
template <typename Ctx, typename Blocks>
void hash_update(Ctx* ctx, const void* data, size_t size, Blocks blocks) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Counted in bytes over all calls; hash_pad turns it into the bit count.
  ctx->length += size;
  // Between calls used stays below 64 and the unhashed bytes sit at the front of block. With 60
  // held and 100 arriving, 4 complete the block, the next 64 are hashed from the input and 32 are
  // kept.
  if (ctx->used > 0) {
    const size_t take = size < 64 - ctx->used ? size : 64 - ctx->used;
    std::memcpy(ctx->block + ctx->used, p, take);
    ctx->used += static_cast<uint32_t>(take);
    p += take;
    size -= take;
    if (ctx->used < 64) return;
    blocks(ctx->h, ctx->block, 1);
    ctx->used = 0;
  }
  if (size >= 64) {
    // Whole blocks are hashed straight from the caller's buffer, without passing through block.
    blocks(ctx->h, p, size / 64);
    p += size & ~size_t(63);
    size &= 63;
  }
  if (size > 0) {
    std::memcpy(ctx->block, p, size);
    // Assigned, not added: the buffer is empty whenever this point is reached.
    ctx->used = static_cast<uint32_t>(size);
  }
}

template <typename Ctx, typename Blocks>
void hash_pad(Ctx* ctx, Blocks blocks) {
  // The padding is written directly into the block, not through hash_update, so it never enters
  // length.
  const uint64_t bits = ctx->length * 8;
  ctx->block[ctx->used++] = 0x80;
  // The last 8 bytes are reserved for the bit count. With 55 bytes held the marker makes 56 and
  // everything fits; with 56 it makes 57, so this block is filled with zeros and hashed, and the
  // count goes into another.
  if (ctx->used > 56) {
    std::memset(ctx->block + ctx->used, 0, 64 - ctx->used);
    blocks(ctx->h, ctx->block, 1);
    ctx->used = 0;
  }
  std::memset(ctx->block + ctx->used, 0, 56 - ctx->used);
  // Most significant byte first, as both hashes require.
  for (int i = 0; i < 8; ++i) ctx->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
  blocks(ctx->h, ctx->block, 1);
}

}  // namespace

extern "C" {

uint32_t ostrikui_crc32_update(uint32_t crc, const void* data, size_t size) {
  const CrcTables& t = crc_tables();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The inversion here undoes the one at the end of the previous call, so passing each result back
  // as crc gives the same value as one call over the joined data. Start with 0.
  uint32_t c = ~crc;
  while (size >= 8) {
    // The running CRC affects only the next four bytes, so it is folded into the first word alone.
    // The first byte has seven more after it and uses t[7]; the last uses t[0].
    const uint32_t lo = load_le32(p) ^ c;
    const uint32_t hi = load_le32(p + 4);
    c = t.t[7][lo & 0xFF] ^ t.t[6][(lo >> 8) & 0xFF] ^ t.t[5][(lo >> 16) & 0xFF] ^ t.t[4][lo >> 24] ^
        t.t[3][hi & 0xFF] ^ t.t[2][(hi >> 8) & 0xFF] ^ t.t[1][(hi >> 16) & 0xFF] ^ t.t[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) c = t.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t ostrikui_crc32_compute(const void* data, size_t size) {
  if (data == nullptr || size == 0) return 0;
  return ostrikui_crc32_update(0, data, size);
}

void ostrikui_sha1_init(OstrikuiSha1* ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  ctx->h[0] = 0x67452301u;
  ctx->h[1] = 0xEFCDAB89u;
  ctx->h[2] = 0x98BADCFEu;
  ctx->h[3] = 0x10325476u;
  ctx->h[4] = 0xC3D2E1F0u;
}
void ostrikui_sha1_update(OstrikuiSha1* ctx, const void* data, size_t size) {
  // An empty update returns before memcpy could be given a null pointer, which is undefined even
  // for zero bytes.
  if (size > 0) hash_update(ctx, data, size, sha1_blocks);
}
void ostrikui_sha1_final(OstrikuiSha1* ctx, uint8_t out20[20]) {
  // Padding alters both h and the block, so the context must be initialised again before it hashes
  // another message.
  hash_pad(ctx, sha1_blocks);
  for (int i = 0; i < 5; ++i) store_be32(out20 + 4 * i, ctx->h[i]);
}

void ostrikui_sha256_init(OstrikuiSha256* ctx) {
  static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memset(ctx, 0, sizeof *ctx);
  std::memcpy(ctx->h, kInit, sizeof kInit);
}
void ostrikui_sha256_update(OstrikuiSha256* ctx, const void* data, size_t size) {
  if (size > 0) hash_update(ctx, data, size, sha256_blocks);
}
void ostrikui_sha256_final(OstrikuiSha256* ctx, uint8_t out32[32]) {
  hash_pad(ctx, sha256_blocks);
  for (int i = 0; i < 8; ++i) store_be32(out32 + 4 * i, ctx->h[i]);
}

void ostrikui_sha1_compute(const void* data, size_t size, uint8_t out20[20]) {
  OstrikuiSha1 ctx;
  ostrikui_sha1_init(&ctx);
  // Null data yields the digest of the empty message, whatever size says.
  if (data != nullptr) ostrikui_sha1_update(&ctx, data, size);
  ostrikui_sha1_final(&ctx, out20);
}

void ostrikui_sha256_compute(const void* data, size_t size, uint8_t out32[32]) {
  OstrikuiSha256 ctx;
  ostrikui_sha256_init(&ctx);
  if (data != nullptr) ostrikui_sha256_update(&ctx, data, size);
  ostrikui_sha256_final(&ctx, out32);
}

void ostrikui_sha1_hex(const uint8_t digest20[20], char out41[41]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    // The high half of each byte comes first, so 0x3a is written as \"3a\".
    out41[2 * i] = kHex[digest20[i] >> 4];
    out41[2 * i + 1] = kHex[digest20[i] & 15];
  }
  out41[40] = '\0';
}

}  // extern "C"
