/*
 * Samples the emulated CPU's registers and memory at three program addresses and later writes the
 * samples to files. capture chooses by pc: one address fills packets through capture_packet, the
 * other two append to records. Memory ranges are checked before they are read, and whatever is
 * refused or left out sets truncated, which the header of each text file repeats.
 * write_scene_commands only reads the finished capture.
 */
#include "game/capture/scene_command_capture.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "game/render/image_hash.h"
#include "game/scene/object_layout.h"
#include "gba/bus.h"
#include "runtime/runtime_arm.h"

namespace {

// The sum is 64 bits wide so that it cannot wrap: 0xFFFFFFF0 plus 0x20 would be 0x10 in 32 bits
// and pass as in range.
bool in_work_ram(uint32_t a, uint32_t n) {
  return (a >= 0x02000000 && uint64_t{a} + n <= 0x02040000) || (a >= 0x03000000 && uint64_t{a} + n <= 0x03008000);
}
bool aligned_in_work_ram(uint32_t a, uint32_t n) { return (a & 3) == 0 && in_work_ram(a, n); }
// Bit 5 of the CPSR is the processor's Thumb state bit.
bool thumb() { return (g_cpu.cpsr & 0x20) != 0; }

// Words from 17 on start as zero, and those a caller does not fill stay zero in the output.
SceneCommandCapture::Record registers_record(uint32_t pc) {
  SceneCommandCapture::Record r{};
  r[0] = pc;
  for (uint32_t k = 0; k < 16; ++k) r[1 + k] = g_cpu.R[k];
  return r;
}

}  // namespace

void SceneCommandCapture::capture(uint32_t pc, gba::GbaBus& bus) {
  if (pc != 0x0800DBD4 && pc != 0x0800DE9C && pc != 0x030006F0) return;
  // Tested before the pc is told apart, so a full record list also ends the capture of packets.
  if (records.size() >= kLimit) {
    truncated = true;
    return;
  }
  if (pc == 0x0800DBD4) {
    capture_packet(bus);
  } else if (pc == 0x0800DE9C) {
    // 0x48 bytes are the 18 words read from r4 and 0x30 bytes the 12 read from r13; together they
    // fill words 17 to 46 of the record.
    const uint32_t r4 = g_cpu.R[4], r13 = g_cpu.R[13];
    if (!thumb() || !aligned_in_work_ram(r4, 0x48) || !aligned_in_work_ram(r13, 0x30)) {
      truncated = true;
      return;
    }
    Record r = registers_record(pc);
    for (uint32_t k = 0; k < 18; ++k) r[17 + k] = bus.read32(r4 + 4 * k);
    for (uint32_t k = 0; k < 12; ++k) r[35 + k] = bus.read32(r13 + 4 * k);
    records.push_back(r);
  } else {
    // This address is expected in ARM state, unlike the other two, which must be in Thumb state.
    const uint32_t r1 = g_cpu.R[1], r2 = g_cpu.R[2];
    if (thumb() || !aligned_in_work_ram(r1, 16) || !aligned_in_work_ram(r2, 16)) {
      truncated = true;
      return;
    }
    Record r = registers_record(pc);
    // This record uses the stack words differently: 35 to 38 come from r2, 39 to 42 from r1 and 43
    // from a fixed address, while 17 to 34 and 44 to 46 remain zero.
    for (uint32_t k = 0; k < 4; ++k) {
      r[35 + k] = bus.read32(r2 + 4 * k);
      r[39 + k] = bus.read32(r1 + 4 * k);
    }
    r[43] = bus.read32(velt::kRowInstructionAddress);
    records.push_back(r);
  }
}

void SceneCommandCapture::capture_packet(gba::GbaBus& bus) {
  const uint32_t r4 = g_cpu.R[4], r13 = g_cpu.R[13];
  // The first four packet bytes are checked here because the length is read from the byte at +3;
  // 0x38 bytes are the 14 stack words.
  if (packets.size() >= kLimit || !thumb() || !aligned_in_work_ram(r4, 4) || !aligned_in_work_ram(r13, 0x38)) {
    truncated = true;
    return;
  }
  const uint32_t length = bus.read8(r4 + 3);
  // A length below 4 would not even cover the length byte itself. Since at least 4 bytes follow,
  // reading the type from bytes[0] further down is always in range.
  if (length < 4 || !in_work_ram(r4, length) || (r4 >> 24) != ((r4 + length - 1) >> 24)) {
    truncated = true;
    return;
  }
  Packet p;
  for (uint32_t k = 0; k < 16; ++k) p.registers[k] = g_cpu.R[k];
  for (uint32_t k = 0; k < 14; ++k) p.stack[k] = bus.read32(r13 + 4 * k);
  const uint32_t callbacks[4] = {0x0201CE90, 0x0201CE84, 0x0201CE94, 0x0201AAA0};
  for (uint32_t k = 0; k < 4; ++k) p.callbacks[k] = bus.read32(callbacks[k]);
  p.bytes.resize(length);
  for (uint32_t k = 0; k < length; ++k) p.bytes[k] = bus.read8(r4 + k);
  const uint8_t type = p.bytes[0];
  if (type == 0x13 || type == 0x1C) {
    const uint32_t t = p.stack[12];  // the frame word at +0x30
    // The upper bounds are the last starts that leave 4096 bytes: 0x0203F000 + 0x1000 is
    // 0x02040000, the end of that RAM, and 0x03007000 + 0x1000 is 0x03008000.
    const bool ewram = t >= 0x02000000 && t <= 0x0203F000, iwram = t >= 0x03000000 && t <= 0x03007000;
    if (t == 0) {
      p.texture_status = 2;
    } else if ((t & 3) != 0 || !(ewram || iwram)) {
      // The packet itself is not rejected for this; it goes on without texture bytes, and the
      // status tells why.
      p.texture_status = 3;
      truncated = true;
    } else {
      p.texture_status = 1;
      p.texture.resize(4096);
      for (uint32_t k = 0; k < 4096; ++k) p.texture[k] = bus.read8(t + k);
      if (type == 0x1C) {
        const uint32_t size = ewram ? 0x40000 : 0x8000;
        // The limit covers the whole capture: 0x4000000 bytes hold 256 copies of the larger RAM.
        // Past it a packet keeps its 4096 texture bytes and lacks only the full copy.
        if (texture_memory_bytes + size > kTextureMemoryLimit) {
          truncated = true;
        } else {
          const uint8_t* ram = ewram ? bus.ewram : bus.iwram;
          p.texture_memory.assign(ram, ram + size);
          p.texture_memory_base = ewram ? 0x02000000 : 0x03000000;
          texture_memory_bytes += size;
        }
      }
    }
  }
  p.bitmap_base = bus.read32(0x03000038);
  // Unlike a bad texture address, a bad bitmap address drops the whole packet.
  if ((p.bitmap_base & 3) != 0 || p.bitmap_base < 0x02000000 || p.bitmap_base > velt::kObjectBitmapBase) {
    truncated = true;
    return;
  }
  std::vector<uint8_t> bitmap(velt::kObjectBitmapSize);
  for (uint32_t k = 0; k < velt::kObjectBitmapSize; ++k) bitmap[k] = bus.read8(p.bitmap_base + k);
  // Every packet gets a hash, but only the first keeps its bitmap, so later changes show up
  // without storing each image. The hash must be taken before the bitmap is moved away.
  p.bitmap_hash = velt::fnv1a64(bitmap.data(), bitmap.size());
  if (packets.empty()) initial_bitmap = std::move(bitmap);
  packets.push_back(std::move(p));
}

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed fopen needs no special case.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// One output file: every write's failure kept, the close checked.
class TraceFile {
 public:
  explicit TraceFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
  bool open() const { return file_ != nullptr; }
  // The format is argument 2 because the hidden this pointer is argument 1. A failure is
  // remembered in ok_ and reported by close, so callers need not test each print.
  [[gnu::format(printf, 2, 3)]] void print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    if (std::vfprintf(file_.get(), format, args) < 0) ok_ = false;
    va_end(args);
  }
  void hex(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) print("%02X", unsigned(b));
  }
  // from and count select a slice: 17 and 18 print words 17 to 34.
  template <size_t N>
  void words(const char* label, const std::array<uint32_t, N>& w, size_t from = 0, size_t count = N) {
    print("%s", label);
    for (size_t k = from; k < from + count; ++k) print(" %08X", w[k]);
  }
  void raw(const std::vector<uint8_t>& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) ok_ = false;
  }
  bool close() {
    // Buffered data may fail only at the flush or the close, so both count. release gives up
    // ownership, which keeps the destructor from closing again; call this once, as the pointer is
    // null afterwards.
    if (std::fflush(file_.get()) != 0) ok_ = false;
    if (std::fclose(file_.release()) != 0) ok_ = false;
    return ok_;
  }

 private:
  std::unique_ptr<std::FILE, FileCloser> file_;
  bool ok_ = true;
};

}  // namespace

bool write_scene_commands(const std::string& path, const SceneCommandCapture& capture) {
  const unsigned truncated = capture.truncated ? 1u : 0u;
  // A failed write lets the remaining files still be written and makes the result false, while a
  // file that cannot be opened ends the function there. Each block closes its file before the next
  // opens.
  bool ok = true;
  {
    TraceFile f(path);
    if (!f.open()) return false;
    f.print("VELT_SCENE_COMMANDS_V1 count=%zu truncated=%u\n", capture.records.size(), truncated);
    for (const SceneCommandCapture::Record& r : capture.records) {
      f.print("pc %08X", r[0]);
      f.words(" registers", r, 1, 16);
      f.words(" packet", r, 17, 18);
      f.words(" stack", r, 35, 12);
      f.print("%s", "\n");
    }
    ok &= f.close();
  }
  {
    TraceFile f(path + ".packets");
    if (!f.open()) return false;
    f.print("VELT_SCENE_PACKETS_V1 count=%zu truncated=%u\n", capture.packets.size(), truncated);
    for (const SceneCommandCapture::Packet& p : capture.packets) {
      f.print("packet %08X length %zu data ", p.registers[4], p.bytes.size());
      f.hex(p.bytes);
      f.words(" registers", p.registers);
      f.words(" stack", p.stack);
      f.words(" callbacks", p.callbacks);
      f.print("%s", "\n");
    }
    ok &= f.close();
  }
  {
    TraceFile f(path + ".packets.textures");
    if (!f.open()) return false;
    size_t textured = 0;
    // Statuses 2 and 3 count as well, so the header's count can exceed the number of textures that
    // have bytes.
    for (const auto& p : capture.packets) textured += p.texture_status != 0;
    f.print("VELT_SCENE_TEXTURES_V1 count=%zu packets=%zu truncated=%u\n", textured, capture.packets.size(), truncated);
    for (size_t k = 0; k < capture.packets.size(); ++k) {
      const auto& p = capture.packets[k];
      // Skipped packets still use up their index, so k matches the packet's position in the
      // ".packets" file.
      if (p.texture_status == 0) continue;
      f.print("packet %zu address %08X type %u texture %08X status %u data ", k, p.registers[4], unsigned(p.bytes[0]),
              p.stack[12], p.texture_status);
      if (p.texture.empty()) {
        f.print("%s", "-");
      } else {
        f.hex(p.texture);
      }
      f.print("%s", "\n");
    }
    ok &= f.close();
  }
  {
    TraceFile f(path + ".packets.texture-memory");
    if (!f.open()) return false;
    size_t with_memory = 0;
    for (const auto& p : capture.packets) with_memory += !p.texture_memory.empty();
    f.print("VELT_SCENE_TEXTURE_MEMORY_V1 count=%zu packets=%zu truncated=%u\n", with_memory, capture.packets.size(),
            truncated);
    for (size_t k = 0; k < capture.packets.size(); ++k) {
      const auto& p = capture.packets[k];
      if (p.texture_memory.empty()) continue;
      f.print("packet %zu address %08X texture %08X start %08X length %zu data ", k, p.registers[4], p.stack[12],
              p.texture_memory_base, p.texture_memory.size());
      f.hex(p.texture_memory);
      f.print("%s", "\n");
    }
    ok &= f.close();
  }
  {
    TraceFile f(path + ".packets.initial-bitmap");
    if (!f.open()) return false;
    // Without any packet the bitmap is empty and the file has zero length.
    f.raw(capture.initial_bitmap);
    ok &= f.close();
  }
  {
    TraceFile f(path + ".packets.bitmaps");
    if (!f.open()) return false;
    f.print("VELT_SCENE_BITMAPS_V1 count=%zu initial_size=%zu truncated=%u\n", capture.packets.size(),
            capture.initial_bitmap.size(), truncated);
    for (size_t k = 0; k < capture.packets.size(); ++k) {
      f.print("packet %zu base %08X hash %016llX\n", k, capture.packets[k].bitmap_base,
              static_cast<unsigned long long>(capture.packets[k].bitmap_hash));
    }
    ok &= f.close();
  }
  return ok;
}
