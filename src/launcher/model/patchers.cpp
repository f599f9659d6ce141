// IPS, IPS32 and BPS patchers and the blank memory-card image. Every size a
// patch names is checked against its buffers and the target cap before it is
// used, so a hostile patch can neither write outside a buffer nor make the
// launcher allocate more than the largest cartridge.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/model/launcher_digests.h"

namespace {

// Takes the most significant byte first, so 01 02 03 with n = 3 gives 0x010203. It checks no
// bounds itself: the caller must have n readable bytes, and n may be at most 4 or high bytes are
// shifted out.
uint32_t read_be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The length test runs first, so memcmp never reads past a short buffer. The terminating zero of
// text is not part of the match.
bool starts_with(const uint8_t* data, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  return size >= n && std::memcmp(data, text, n) == 0;
}

// A null source is accepted when its size is 0, which lets a patch build its target from nothing.
bool bad_args(const uint8_t* source, size_t source_size, const uint8_t* patch, uint8_t** target,
              size_t* target_size) {
  return target == nullptr || target_size == nullptr || patch == nullptr || (source == nullptr && source_size != 0);
}

}  // namespace

extern "C" {

// Looks at the magic alone: 1 for PATCH, 2 for IPS32, 3 for BPS1 and 0 for the rest. A non-zero
// answer does not mean that the patch will apply.
int ips_detect_format(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 4) return 0;
  if (size > 4 && starts_with(data, size, "PATCH")) return 1;
  if (size > 4 && starts_with(data, size, "IPS32")) return 2;
  if (starts_with(data, size, "BPS1")) return 3;
  return 0;
}

// Replays the patch's records over a growing copy of the source. On success it returns 1 and the
// caller owns a malloc'd buffer; on failure it returns 0 and leaves both outputs unwritten.
int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** target,
              size_t* target_size) {
  if (bad_args(source, source_size, patch, target, target_size) || patch_size <= 4) return 0;
  int offset_bytes = 0;
  const char* terminator = nullptr;
  if (starts_with(patch, patch_size, "PATCH")) {
    // Magic plus terminator, 5 + 3 bytes here and 5 + 4 for IPS32, is the least a patch may hold.
    // It also keeps the first patch_size - pos from wrapping.
    if (patch_size < 8) return 0;
    offset_bytes = 3;
    terminator = "EOF";
  } else if (starts_with(patch, patch_size, "IPS32")) {
    if (patch_size < 9) return 0;
    offset_bytes = 4;
    terminator = "EEOF";
  } else {
    return 0;
  }
  if (source_size > OSTRIK_PATCH_TARGET_MAX) return 0;
  // An empty source still needs a non-zero capacity, because the doubling below would never get
  // away from 0.
  size_t capacity = source_size > 0 ? source_size : 4096;
  uint8_t* out = static_cast<uint8_t*>(std::malloc(capacity));
  if (out == nullptr) return 0;
  if (source_size > 0) std::memcpy(out, source, source_size);
  size_t size = source_size;
  size_t pos = 5;
  // Captures out by reference, so it frees the current block even after realloc has moved it.
  const auto fail = [&]() {
    std::free(out);
    return 0;
  };
  for (;;) {
    if (patch_size - pos < size_t(offset_bytes)) break;  // ran out after a record: applied
    // Tested before the bytes are read as an offset, so a PATCH record at offset 0x454F46, the
    // letters EOF, ends the patch. Bytes after the terminator are ignored.
    if (std::memcmp(patch + pos, terminator, size_t(offset_bytes)) == 0) break;
    const size_t offset = read_be(patch + pos, offset_bytes);
    pos += size_t(offset_bytes);
    if (patch_size - pos < 2) return fail();
    const size_t length = read_be(patch + pos, 2);
    pos += 2;
    size_t count = length;
    uint8_t fill = 0;
    const uint8_t* data = nullptr;
    // A zero length marks a run: a two-byte count and one fill byte follow in place of literal
    // data.
    if (length != 0) {
      if (patch_size - pos < length) return fail();
      data = patch + pos;
      pos += length;
    } else {
      if (patch_size - pos < 3) return fail();
      count = read_be(patch + pos, 2);
      fill = patch[pos + 2];
      pos += 3;
    }
    // The offset has at most 32 bits and the count 16, so the sum cannot wrap in a 64-bit size_t
    // before it meets the cap.
    const size_t end = offset + count;
    if (end > OSTRIK_PATCH_TARGET_MAX) return fail();
    // Doubles until the record fits: from 4096, an end of 10000 gives 8192 and then 16384.
    // Capacity is separate from size, which is what the caller is told.
    if (end > capacity) {
      size_t grown = capacity;
      while (grown < end) grown *= 2;
      // The result goes to a second pointer because a failed realloc leaves the old block
      // allocated, and fail() must still free it.
      uint8_t* bigger = static_cast<uint8_t*>(std::realloc(out, grown));
      if (bigger == nullptr) return fail();
      out = bigger;
      capacity = grown;
    }
    // Fresh heap memory is not zeroed, so a gap before the record is cleared. With size 100, a
    // 10-byte record at 150 zeroes 100 to 149 and makes the size 160. A run of count 0 beyond the
    // end extends the output the same way.
    if (end > size) {
      if (offset > size) std::memset(out + size, 0, offset - size);
      size = end;
    }
    if (data != nullptr) {
      std::memcpy(out + offset, data, count);
    } else if (count > 0) {
      std::memset(out + offset, fill, count);
    }
  }
  *target = out;
  *target_size = size;
  return 1;
}

// Reads seven bits per byte, lowest group first, with the high bit marking the last byte. Position
// and value change only on success.
int bps_read_number(const uint8_t* data, const uint8_t* end, size_t* position, uint64_t* value) {
  if (data == nullptr || end == nullptr || position == nullptr || value == nullptr) return 0;
  unsigned __int128 v = 0;
  unsigned __int128 shift = 1;
  size_t pos = *position;
  for (int i = 0; i < 10; ++i) {
    if (data + pos >= end) return 0;
    const uint8_t x = data[pos++];
    // By the tenth byte the added offsets already exceed 2^63 and its own weight is 2^63, so a
    // single payload bit there would overflow 64 bits.
    if (i == 9 && x != 0x80) return 0;
    v += (unsigned __int128)(x & 0x7F) * shift;
    if (x & 0x80) {
      if (v > (unsigned __int128)UINT64_MAX) return 0;
      *value = static_cast<uint64_t>(v);
      *position = pos;
      return 1;
    }
    shift <<= 7;
    // Adding the new weight after each continued byte gives longer forms a higher starting value:
    // 0x80 is 0, 0xFF is 127, and 0x00 0x80 is 128 rather than a second way to write 0.
    v += shift;
  }
  return 0;
}

int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** target,
              size_t* target_size) {
  // The smallest patch has 19 bytes: 4 of magic, three numbers of at least one byte, and a 12-byte
  // footer.
  if (bad_args(source, source_size, patch, target, target_size) || patch_size <= 18) return 0;
  if (!starts_with(patch, patch_size, "BPS1")) return 0;
  const size_t footer = patch_size - 12;
  const uint32_t source_crc = read_le32(patch + footer);
  const uint32_t target_crc = read_le32(patch + footer + 4);
  const uint32_t patch_crc = read_le32(patch + footer + 8);
  // The patch checksum covers everything but its own four bytes, including the two checksums
  // stored before it.
  if (ostrikui_crc32_compute(patch, patch_size - 4) != patch_crc) return 0;
  if (ostrikui_crc32_compute(source, source_size) != source_crc) return 0;
  const uint8_t* end = patch + footer;
  size_t pos = 4;
  uint64_t want_source = 0, want_target = 0, metadata = 0;
  if (!bps_read_number(patch, end, &pos, &want_source) || !bps_read_number(patch, end, &pos, &want_target) ||
      !bps_read_number(patch, end, &pos, &metadata)) {
    return 0;
  }
  // The target size is capped while still 64 bits wide, before the cast and the allocation rely on
  // it.
  if (want_source != source_size || want_target > OSTRIK_PATCH_TARGET_MAX) return 0;
  if (metadata > footer - pos) return 0;
  pos += static_cast<size_t>(metadata);
  const size_t out_size = static_cast<size_t>(want_target);
  // malloc(0) may return null, so an empty target asks for one byte and null keeps meaning
  // failure.
  uint8_t* out = static_cast<uint8_t*>(std::malloc(out_size > 0 ? out_size : 1));
  if (out == nullptr) return 0;
  const auto fail = [&]() {
    std::free(out);
    return 0;
  };
  size_t written = 0;
  uint64_t source_rel = 0, target_rel = 0;
  while (written < out_size) {
    uint64_t action = 0;
    if (!bps_read_number(patch, end, &pos, &action)) return fail();
    // The low two bits choose the action and the rest is the length minus one: 13 is action 1 with
    // length 4. A length is thus at least 1, and the loop always advances.
    const uint64_t length = (action >> 2) + 1;
    if (length > out_size - written) return fail();
    const size_t n = static_cast<size_t>(length);
    switch (action & 3) {
      case 0:  // source read at the output position
        if (written > source_size || n > source_size - written) return fail();
        std::memcpy(out + written, source + written, n);
        break;
      case 1:  // target read from the patch
        if (n > footer - pos) return fail();
        std::memcpy(out + written, patch + pos, n);
        pos += n;
        break;
      default: {
        uint64_t delta = 0;
        if (!bps_read_number(patch, end, &pos, &delta)) return fail();
        // Source and target copies keep separate running offsets that last across actions. Bit 0
        // of delta is the sign, so 4 moves forward by 2 and 5 moves back by 2.
        uint64_t& rel = (action & 3) == 2 ? source_rel : target_rel;
        const uint64_t magnitude = delta >> 1;
        if (delta & 1) {
          if (magnitude > rel) return fail();
          rel -= magnitude;
        } else {
          if (magnitude > UINT64_MAX - rel) return fail();
          rel += magnitude;
        }
        if ((action & 3) == 2) {
          if (rel > source_size || n > source_size - rel) return fail();
          std::memcpy(out + written, source + rel, n);
        } else {
          // Byte by byte: an overlapping copy repeats earlier output.
          if (rel >= written) return fail();
          // With written = 10, rel = 9 and n = 5, the byte at 9 is repeated five times. A memcpy
          // would be undefined for such an overlap.
          for (size_t i = 0; i < n; ++i) out[written + i] = out[rel + i];
        }
        // The offset moves past the copied bytes, so the next delta counts from the end of this
        // copy.
        rel += length;
        break;
      }
    }
    written += n;
  }
  // The actions must end exactly at the footer and the output must match its checksum before the
  // buffer is handed over.
  if (pos != footer || ostrikui_crc32_compute(out, out_size) != target_crc) return fail();
  *target = out;
  *target_size = out_size;
  return 1;
}

// Chooses the patcher by magic. Whatever is not BPS, a null patch included, goes to ips_apply,
// which does the refusing.
int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    uint8_t** target, size_t* target_size) {
  if (patch != nullptr && patch_size >= 4 && starts_with(patch, patch_size, "BPS1") &&
      !(patch_size > 4 && (starts_with(patch, patch_size, "PATCH") || starts_with(patch, patch_size, "IPS32")))) {
    return bps_apply(source, source_size, patch, patch_size, target, target_size);
  }
  return ips_apply(source, source_size, patch, patch_size, target, target_size);
}

// Builds the whole image in memory and then writes it in one call. Unlike the patchers, it returns
// 0 for success and -1 for failure.
int ostrikui_memcard_format_file(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  std::vector<uint8_t> card;
  try {
    // The image is 1024 frames of 128 bytes. Frames 0 to 63 are rewritten below; from byte 8192
    // onward the 0xFF fill stays.
    card.assign(131072, 0xFF);
  } catch (...) {
    return -1;
  }
  uint8_t* f = card.data();
  std::memset(f, 0, 128);
  f[0] = 'M';
  f[1] = 'C';
  // The last byte is the XOR of the 127 before it: 0x4D ^ 0x43 = 0x0E. In the next frames the two
  // 0xFF bytes cancel out and leave 0xA0.
  f[127] = 0x0E;
  for (int frame = 1; frame <= 15; ++frame) {
    uint8_t* d = f + frame * 128;
    std::memset(d, 0, 128);
    d[0] = 0xA0;
    d[8] = 0xFF;
    d[9] = 0xFF;
    d[127] = 0xA0;
  }
  for (int frame = 16; frame <= 35; ++frame) {
    uint8_t* d = f + frame * 128;
    std::memset(d, 0, 128);
    // The six 0xFF bytes of these frames XOR to 0, so the last byte can stay zero.
    std::memset(d, 0xFF, 4);
    d[8] = 0xFF;
    d[9] = 0xFF;
  }
  std::memset(f + 36 * 128, 0, 27 * 128);
  // Frame 63 repeats frame 0, so this copy has to follow the header's last write.
  std::memcpy(f + 63 * 128, f, 128);
  return launcher_replace_file(path, card.data(), card.size()) ? 0 : -1;
}

}  // extern "C"
