/*
 * Gives the widescreen tools bounded guest memory access, number switches and report output. The
 * guest reads and writes all go through guest_bytes, which turns an address into a host pointer
 * only if the whole range fits one permitted block of the active bus. Failures come back as null,
 * 0 or false.
 */
#include "gba/ws_common.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "gba/bus.h"
#include "runtime/bus_bridge.h"

namespace korvane::ws {

uint8_t* guest_bytes(uint32_t address, uint32_t size, unsigned areas) {
  gba::GbaBus* bus = g_active_bus;
  if (bus == nullptr) return nullptr;
  struct Block {
    unsigned area;
    uint32_t base, size;
    uint8_t* bytes;
  };
  const Block blocks[3] = {{kEwram, 0x02000000u, gba::GbaBus::kEwramSize, bus->ewram},
                           {kIwram, 0x03000000u, gba::GbaBus::kIwramSize, bus->iwram},
                           {kVram, 0x06000000u, gba::GbaBus::kVramSize, bus->vram}};
  for (const Block& b : blocks) {
    if (!(areas & b.area) || address < b.base) continue;
    // 64 bits wide so that adding a large size cannot wrap and pass the bound. Addresses are not
    // mirrored: one past the end of a block matches nothing there.
    const uint64_t offset = address - b.base;
    if (offset + size <= b.size) return b.bytes + offset;
  }
  return nullptr;
}

uint16_t guest_read16(uint32_t address, unsigned areas) {
  const uint8_t* p = guest_bytes(address, 2, areas);
  return p ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
}

uint32_t guest_read32(uint32_t address, unsigned areas) {
  // At the last halfword of a block the upper half reads as 0 while the lower half is still real.
  return guest_read16(address, areas) | (static_cast<uint32_t>(guest_read16(address + 2, areas)) << 16);
}

bool guest_write32(uint32_t address, uint32_t value, unsigned areas) {
  uint8_t* p = guest_bytes(address, 4, areas);
  if (p == nullptr) return false;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
  return true;
}

bool env_number(const char* name, uint32_t* out, const char* tag) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would reject
  // a good value.
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 0);
  bool ok = errno == 0 && end != v && *end == '\0' && n <= 0xFFFFFFFFull;
  // strtoull accepts a minus sign and negates, so "-18446744073709551615" would come out as 1 and
  // pass the range test.
  for (const char* c = v; ok && *c; ++c) ok = *c != '-';
  if (!ok) {
    std::fprintf(stderr, "%s %s=\"%s\" is not a number; ignored\n", tag, name, v);
    return false;
  }
  *out = static_cast<uint32_t>(n);
  return true;
}

bool write_report(const char* path, const std::string& text) {
  const std::string tmp = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so the file is closed on every path and late write errors show up before
  // the rename replaces the old report.
  if (std::fclose(f) != 0 || !written || std::rename(tmp.c_str(), path) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

void append(std::string& out, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, so longer text is cut to the 511 characters the buffer
  // holds; an encoding error adds nothing.
  if (n > 0) out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

}  // namespace korvane::ws
