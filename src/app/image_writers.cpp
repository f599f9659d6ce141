/*
 * Encodes RGB pictures as PNG or 24-bit BMP, building each format's bytes by hand. Both writers
 * work out the output size before allocating, then give write_replacing a callback that fills the
 * file. The PNG is assembled whole in memory, from filtered rows to zlib stream to chunks, while
 * the BMP goes out row by row. PNG and the zlib checksum use big-endian numbers; BMP and deflate's
 * block lengths are little-endian.
 */
#include "app/image_writers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gba/crc32.h"

namespace korvane {

namespace {

// A stored deflate block has a 16-bit length field, which sets this limit.
constexpr uint64_t kMaxStoredBlock = 65535;
constexpr uint64_t kMaxChunkData = 0x7FFFFFFF;  // PNG's own limit

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  put_le16(out, static_cast<uint16_t>(v));
  put_le16(out, static_cast<uint16_t>(v >> 16));
}

// a sums the bytes from a start of 1 and b sums each value of a, so order matters as well as
// content. The single byte 0x61 makes both 98, giving 0x00620062; empty input gives 1.
uint32_t adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1, b = 0;
  while (size > 0) {
    // 5552 bytes is the most that can be summed before b may overflow.
    const size_t n = size < 5552 ? size : 5552;
    for (size_t i = 0; i < n; ++i) {
      a += data[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    data += n;
    size -= n;
  }
  return (b << 16) | a;
}

// The length field counts the data alone, while the CRC covers type and data. type_at is an offset
// because the inserts may move the vector's storage. data may be null when size is 0, as for IEND.
void put_chunk(std::vector<uint8_t>& file, const char type[4], const uint8_t* data, size_t size) {
  put_be32(file, static_cast<uint32_t>(size));
  const size_t type_at = file.size();
  file.insert(file.end(), type, type + 4);
  if (size > 0) file.insert(file.end(), data, data + size);
  put_be32(file, gba::crc32(file.data() + type_at, 4 + size));
}

// Writes beside the target and renames over it, so a failed write never
// leaves a half picture where a good one was.
template <typename Body>
bool write_replacing(const std::string& path, Body&& body) {
  const std::string tmp = path + ".tmp";
  std::error_code ec;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    body(out);
    // Closing flushes what is still buffered, so the test below also catches a write error that
    // shows up only then.
    out.close();
    if (!out) {
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  // The error_code form reports a failure as a value instead of throwing.
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

void write_bytes(std::ofstream& out, const std::vector<uint8_t>& bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

bool write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
  const uint64_t row = uint64_t{width} * 3;
  // Each row gains one filter byte. A 240 x 160 picture has 720-byte rows, 115360 raw bytes and 2
  // blocks.
  const uint64_t raw_size = uint64_t{height} * (row + 1);
  const uint64_t blocks = raw_size == 0 ? 1 : (raw_size + kMaxStoredBlock - 1) / kMaxStoredBlock;
  // Two header bytes, five per block for the flag and both lengths, the data, and a four-byte
  // checksum: 115376 for that picture.
  const uint64_t zlib_size = 2 + blocks * 5 + raw_size + 4;
  if (zlib_size > kMaxChunkData || (raw_size != 0 && rgb == nullptr)) return false;

  std::vector<uint8_t> raw;
  raw.reserve(raw_size);
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    const uint8_t* line = rgb + y * row;
    raw.insert(raw.end(), line, line + row);
  }

  std::vector<uint8_t> zlib;
  zlib.reserve(zlib_size);
  zlib.push_back(0x78);
  zlib.push_back(0x01);
  uint64_t offset = 0;
  // The body runs at least once, so an empty picture still gets the final block that ends a
  // deflate stream.
  do {
    const uint64_t left = raw_size - offset;
    const uint16_t n = static_cast<uint16_t>(left < kMaxStoredBlock ? left : kMaxStoredBlock);
    // 115360 bytes become a block of 65535 with flag 0 and one of 49825 with flag 1. Stored data
    // ends on a byte boundary, so each block header starts a fresh byte.
    zlib.push_back(offset + n == raw_size ? 1 : 0);  // final flag, block type "stored"
    put_le16(zlib, n);
    // The format wants the length repeated as its complement, which lets a reader detect damage.
    put_le16(zlib, static_cast<uint16_t>(~n));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                raw.begin() + static_cast<std::ptrdiff_t>(offset + n));
    offset += n;
  } while (offset < raw_size);
  // The checksum is taken over the raw rows, not over the block headers around them.
  put_be32(zlib, adler32(raw.data(), raw.size()));

  std::vector<uint8_t> file{137, 80, 78, 71, 13, 10, 26, 10};
  // Signature, IHDR (12 bytes of framing and 13 of data), the framing of IDAT, its data, and the
  // empty IEND.
  file.reserve(8 + 25 + 12 + zlib.size() + 12);
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit truecolour, no interlace
  put_chunk(file, "IHDR", ihdr.data(), ihdr.size());
  put_chunk(file, "IDAT", zlib.data(), zlib.size());
  put_chunk(file, "IEND", nullptr, 0);
  return write_replacing(path, [&](std::ofstream& out) { write_bytes(out, file); });
}

bool write_bmp(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
  const uint64_t row = uint64_t{width} * 3;
  // BMP rows are padded to a multiple of four: a width of 241 gives 723 bytes, rounded up to 724.
  const uint64_t stride = (row + 3) & ~uint64_t{3};
  const uint64_t pixels = stride * height;
  if (54 + pixels > 0xFFFFFFFFull || (pixels != 0 && rgb == nullptr)) return false;

  std::vector<uint8_t> header;
  header.reserve(54);
  header.push_back('B');
  header.push_back('M');
  put_le32(header, static_cast<uint32_t>(54 + pixels));
  put_le16(header, 0);
  put_le16(header, 0);
  // Pixel data starts after the 14-byte file header and the 40-byte info header.
  put_le32(header, 54);
  put_le32(header, 40);
  put_le32(header, width);
  put_le32(header, height);  // positive: rows bottom-up
  put_le16(header, 1);
  put_le16(header, 24);
  put_le32(header, 0);
  put_le32(header, static_cast<uint32_t>(pixels));
  put_le32(header, 2835);
  put_le32(header, 2835);
  put_le32(header, 0);
  put_le32(header, 0);
  return write_replacing(path, [&](std::ofstream& out) {
    write_bytes(out, header);
    // Reused for every row. The loop writes only the first width * 3 bytes, so the padding stays
    // zero.
    std::vector<uint8_t> line(stride, 0);
    // Counts from height - 1 down to 0 without wrapping the unsigned y, which writes the bottom
    // row first.
    for (uint32_t y = height; y-- > 0;) {
      const uint8_t* src = rgb + y * row;
      for (uint32_t x = 0; x < width; ++x) {
        // BMP stores blue, green, red, so the outer two bytes swap places.
        line[x * 3 + 0] = src[x * 3 + 2];
        line[x * 3 + 1] = src[x * 3 + 1];
        line[x * 3 + 2] = src[x * 3 + 0];
      }
      write_bytes(out, line);
    }
  });
}

}  // namespace korvane
