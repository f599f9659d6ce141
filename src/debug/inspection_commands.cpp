// The inspection commands: memory and register dumps, the picture, the sound
// unit's internals and captures, the runtime's logs and a hash of the
// machine. Each copies what it reads with the machine held still (the gate)
// and formats after letting go, so the emulation thread waits for a copy,
// never for the text.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/debug_dispatch.h"
#include "gba/audio.h"
#include "gba/bus.h"
#include "gba/io.h"
#include "gba/mp2k.h"
#include "gba/ppu.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"

namespace korvane::debug {

namespace {

using Context = TcpDebugServer::Context;

// The key is appended as it stands, so each caller passes it with its quotes, its colon and the
// comma or brace that comes before it; a reply stays valid JSON only if the calls run in order.
void field(std::string& out, std::string_view key, uint64_t v) {
  out += key;
  append_uint(out, v);
}

// For values that may be negative: through field a -1 would turn into 18446744073709551615.
void signed_field(std::string& out, std::string_view key, int64_t v) {
  out += key;
  append_int(out, v);
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// The value of the first of `keys` present in the line, else `fallback`;
// limited to `limit`.
template <size_t N>
uint64_t count_arg(std::string_view line, const std::string_view (&keys)[N], uint64_t fallback, uint64_t limit) {
  uint64_t v = fallback;
  // The order of the keys decides when a line carries several: the first one extract_uint accepts
  // wins and the rest are not looked at.
  for (std::string_view key : keys) {
    if (extract_uint(line, key, v)) break;
  }
  // The cap bounds the buffer a caller allocates before it asks for the gate: 100000 against a
  // limit of 16384 gives 16384. Zero passes through, so callers must cope with an empty buffer.
  return std::min(v, limit);
}

// A memory block that can be read by plain copying. The block is reached through a function
// because its address depends on the bus at hand, while the table of regions is fixed.
struct Region {
  std::string_view word;
  uint32_t base;
  uint32_t size;
  uint8_t* (*memory)(gba::GbaBus&);
};

const Region kRegions[] = {
    {"\"read_oam\"", 0x07000000u, gba::GbaBus::kOamSize, [](gba::GbaBus& b) { return b.oam; }},
    {"\"read_pal\"", 0x05000000u, gba::GbaBus::kPaletteSize, [](gba::GbaBus& b) { return b.palette; }},
    {"\"read_vram\"", 0x06000000u, gba::GbaBus::kVramSize, [](gba::GbaBus& b) { return b.vram; }},
    {"\"read_iwram\"", 0x03000000u, gba::GbaBus::kIwramSize, [](gba::GbaBus& b) { return b.iwram; }},
    {"\"read_ewram\"", 0x02000000u, gba::GbaBus::kEwramSize, [](gba::GbaBus& b) { return b.ewram; }},
};

// addr and len as an offset into a region of `size` bytes at `base`; the
// checks use the 64-bit values, so nothing above 32 bits wraps into range.
bool region_range(const Context& ctx, std::string_view line, uint32_t base, uint32_t size, uint64_t& offset,
                  uint64_t& length, std::string& reply) {
  // Callers dereference ctx.bus as soon as this function returns true, so the null check has to
  // stay ahead of everything else.
  if (ctx.bus == nullptr) {
    emit_error(reply, "bus unavailable");
    return false;
  }
  uint64_t addr = 0;
  if (!extract_uint(line, "\"addr\"", addr) || !extract_uint(line, "\"len\"", length)) {
    emit_error(reply, "missing addr/len");
    return false;
  }
  // Both a full address and a plain offset are taken: for the region at 0x03000000, addr
  // 0x03000010 and addr 0x10 both give offset 0x10. An address below the base is kept as an offset
  // and left to the range check.
  offset = addr >= base ? addr - base : addr;
  // The first two tests hold each term to a 32-bit size, so the 64-bit sum in the third cannot
  // overflow. An offset equal to size passes when the length is zero.
  if (offset > size || length > size || offset + length > size) {
    emit_error(reply, "out of range");
    return false;
  }
  return true;
}

void bytes_reply(std::string& reply, uint32_t base, const uint8_t* data, size_t length) {
  // Two digits per byte, plus room for the keys and numbers, so the long hexadecimal string seldom
  // forces a reallocation.
  reply.reserve(48 + length * 2);
  field(reply, "{\"ok\":true,\"base\":", base);
  field(reply, ",\"len\":", length);
  reply += ",\"data\":";
  json_emit_hex(reply, data, length);
  reply += '}';
}

void cmd_region(const Context& ctx, const Region& region, std::string_view line, std::string& reply) {
  uint64_t offset = 0;
  uint64_t length = 0;
  if (!region_range(ctx, line, region.base, region.size, offset, length, reply)) return;
  // Allocated before the gate is taken, so that the machine is held for the copy alone. The range
  // check has already limited the length to the region's size.
  std::vector<uint8_t> copy(length);
  gba::GbaBus& bus = *ctx.bus;
  if (!machine_job(ctx, reply, [&] {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (length != 0) std::memcpy(copy.data(), region.memory(bus) + offset, length);
      })) {
    // The gate's error is already in the reply; appending anything more would make it two JSON
    // objects.
    return;
  }
  // The reply carries the resolved address even when the request gave an offset: read_oam with
  // addr 16 reports base 117440528, which is 0x07000010.
  bytes_reply(reply, static_cast<uint32_t>(region.base + offset), copy.data(), copy.size());
}

// Uses the same range rules and reply as cmd_region, but has its own function because registers
// are read through io.read8 and not copied from an array.
void cmd_read_io(const Context& ctx, std::string_view line, std::string& reply) {
  uint64_t offset = 0;
  uint64_t length = 0;
  if (!region_range(ctx, line, 0x04000000u, gba::GbaIo::kSize, offset, length, reply)) return;
  std::vector<uint8_t> copy(length);
  gba::GbaIo& io = ctx.bus->io;
  if (!machine_job(ctx, reply, [&] {
        // One read8 per byte inside a single job, so all the bytes belong to the same held moment.
        for (uint64_t i = 0; i < length; ++i) copy[i] = io.read8(static_cast<uint32_t>(offset + i));
      })) {
    return;
  }
  // The offset lies below the bits of the base, so the OR acts as an addition: offset 4 gives
  // 0x04000004.
  bytes_reply(reply, static_cast<uint32_t>(offset) | 0x04000000u, copy.data(), copy.size());
}

void cmd_matrix_state(const Context& ctx, std::string& reply) {
  if (ctx.bus == nullptr) return emit_error(reply, "bus unavailable");
  gba::GbaMatrixMemory m;
  const gba::GbaBus& bus = *ctx.bus;
  // The whole structure is copied at once, so the command fields and the page list below agree
  // with each other.
  if (!machine_job(ctx, reply, [&] { m = bus.mapper; })) return;
  reply.reserve(320);
  reply += "{\"ok\":true,\"active\":";
  reply += bool_text(m.enabled != 0);
  field(reply, ",\"command\":", m.command);
  field(reply, ",\"physical\":", m.source);
  field(reply, ",\"virtual\":", m.destination);
  field(reply, ",\"size\":", m.size);
  field(reply, ",\"commands\":", m.map_count);
  reply += ",\"mappings\":[";
  for (uint32_t i = 0; i < gba::GbaMatrixMemory::kPages; ++i) {
    if (i != 0) reply += ',';
    append_uint(reply, m.pages[i]);
  }
  reply += "]}";
}

// The engine's picture from copies of the two RAMs (the ROM does not change).
void cmd_m4a_dump(const Context& ctx, std::string& reply) {
  if (ctx.bus == nullptr) return emit_error(reply, "bus unavailable");
  const gba::GbaBus& bus = *ctx.bus;
  // Both RAMs are copied in full because the dump reads through a view of memory, and that view
  // must not change while the text is being made.
  std::vector<uint8_t> ewram(gba::GbaBus::kEwramSize);
  std::vector<uint8_t> iwram(gba::GbaBus::kIwramSize);
  if (!machine_job(ctx, reply, [&] {
        std::memcpy(ewram.data(), bus.ewram, ewram.size());
        std::memcpy(iwram.data(), bus.iwram, iwram.size());
      })) {
    return;
  }
  // The view holds pointers only: the ROM directly, the RAMs through the local copies. Those
  // vectors must stay alive until mp2k_dump_live returns; it is handed the reply to fill, and
  // nothing is added here.
  const gba::MemView view{bus.rom, bus.rom_size, ewram.data(), ewram.size(), iwram.data(), iwram.size()};
  gba::mp2k_dump_live(view, reply);
}

void cmd_m4a_detect(const Context& ctx, std::string& reply) {
  if (ctx.bus == nullptr) return emit_error(reply, "bus unavailable");
  // No gate is needed, since detection is given nothing but the ROM, which does not change. With
  // no match the reply is still ok, with an empty list.
  const std::vector<gba::Mp2kSig> sigs = gba::mp2k_detect(ctx.bus->rom, ctx.bus->rom_size);
  reply.reserve(32 + sigs.size() * 56);
  reply += "{\"ok\":true,\"sigs\":[";
  for (size_t i = 0; i < sigs.size(); ++i) {
    if (i != 0) reply += ',';
    field(reply, "{\"sound_main_off\":", sigs[i].rom_offset);
    field(reply, ",\"sound_main_ram\":", sigs[i].ram_address);
    reply += '}';
  }
  reply += "]}";
}

// One row of the picture registers' reply. Each key begins with a comma, so some other field must
// be written before the first row.
struct PpuRegister {
  std::string_view key;
  uint32_t offset;
  bool wide;  // 32 bits from two 16-bit reads
};

// The row order is the order of the reply. A new row is both read and printed without further
// changes, because the count is taken from the table and the values are matched to rows by index.
const PpuRegister kPpuRegisters[] = {
    {",\"dispcnt\":", 0x00, false},  {",\"dispstat\":", 0x04, false}, {",\"vcount\":", 0x06, false},
    {",\"bg0cnt\":", 0x08, false},   {",\"bg0hofs\":", 0x10, false},  {",\"bg0vofs\":", 0x12, false},
    {",\"bg1cnt\":", 0x0A, false},   {",\"bg1hofs\":", 0x14, false},  {",\"bg1vofs\":", 0x16, false},
    {",\"bg2cnt\":", 0x0C, false},   {",\"bg2hofs\":", 0x18, false},  {",\"bg2vofs\":", 0x1A, false},
    {",\"bg3cnt\":", 0x0E, false},   {",\"bg3hofs\":", 0x1C, false},  {",\"bg3vofs\":", 0x1E, false},
    {",\"bg2pa\":", 0x20, false},    {",\"bg2pb\":", 0x22, false},    {",\"bg2pc\":", 0x24, false},
    {",\"bg2pd\":", 0x26, false},    {",\"bg2x\":", 0x28, true},      {",\"bg2y\":", 0x2C, true},
    {",\"bg3pa\":", 0x30, false},    {",\"bg3pb\":", 0x32, false},    {",\"bg3pc\":", 0x34, false},
    {",\"bg3pd\":", 0x36, false},    {",\"bg3x\":", 0x38, true},      {",\"bg3y\":", 0x3C, true},
    {",\"win0h\":", 0x40, false},    {",\"win1h\":", 0x42, false},    {",\"win0v\":", 0x44, false},
    {",\"win1v\":", 0x46, false},    {",\"winin\":", 0x48, false},    {",\"winout\":", 0x4A, false},
    {",\"mosaic\":", 0x4C, false},   {",\"bldcnt\":", 0x50, false},   {",\"bldalpha\":", 0x52, false},
    {",\"bldy\":", 0x54, false},
};
constexpr size_t kPpuRegisterCount = sizeof(kPpuRegisters) / sizeof(kPpuRegisters[0]);

void cmd_ppu_state(const Context& ctx, std::string& reply) {
  if (ctx.bus == nullptr || ctx.ppu == nullptr) return emit_error(reply, "ppu unavailable");
  uint32_t values[kPpuRegisterCount] = {};
  uint64_t frame = 0;
  gba::GbaIo& io = ctx.bus->io;
  const gba::GbaPpu& ppu = *ctx.ppu;
  if (!machine_job(ctx, reply, [&] {
        frame = ppu.frame_count();
        for (size_t i = 0; i < kPpuRegisterCount; ++i) {
          const PpuRegister& r = kPpuRegisters[i];
          values[i] = io.read16(r.offset);
          // The upper half comes from the next halfword: 0x5678 at 0x28 and 0x1234 at 0x2A give
          // 0x12345678. The cast comes before the shift because a 16-bit value is promoted to
          // signed int, where a set top bit would be shifted into the sign.
          if (r.wide) values[i] |= static_cast<uint32_t>(io.read16(r.offset + 2)) << 16;
        }
      })) {
    return;
  }
  reply.reserve(640);
  field(reply, "{\"ok\":true,\"frame\":", frame);
  for (size_t i = 0; i < kPpuRegisterCount; ++i) field(reply, kPpuRegisters[i].key, values[i]);
  reply += '}';
}

void cmd_screenshot(const Context& ctx, std::string& reply) {
  if (ctx.bus == nullptr || ctx.ppu == nullptr) return emit_error(reply, "ppu unavailable");
  gba::GbaBus& bus = *ctx.bus;
  const gba::GbaPpu& ppu = *ctx.ppu;
  std::vector<uint8_t> pixels;
  uint32_t w = 0;
  uint32_t h = 0;
  // The size can change only with the machine held, so it is read there;
  // the buffer is sized before, for the size it had.
  pixels.resize(ppu.frame_bytes());
  if (!machine_job(ctx, reply, [&] {
        w = ppu.frame_width();
        h = ppu.frame_height();
        // Three bytes per pixel, so 240 by 160 needs 115200. Widening the first factor makes the
        // whole product a size_t.
        const size_t bytes = static_cast<size_t>(w) * h * 3;
        // Allocates under the gate only if the size changed after the first resize; without it the
        // copy or the render below could write past the buffer.
        if (pixels.size() != bytes) pixels.resize(bytes);
        // A latched picture is copied as it was presented. Otherwise one is drawn on the spot from
        // the current registers and video memory, which holds the machine for a whole render and
        // not just a copy.
        if (ppu.framebuffer_latched()) {
          std::memcpy(pixels.data(), ppu.presented_framebuffer(), bytes);
        } else {
          ppu.render(pixels.data(), bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette);
        }
      })) {
    return;
  }
  reply.reserve(48 + pixels.size() * 2);
  // Width and height were taken in the same job as the pixels, so w * h * 3 matches the number of
  // bytes in data.
  field(reply, "{\"ok\":true,\"w\":", w);
  field(reply, ",\"h\":", h);
  reply += ",\"data\":";
  json_emit_hex(reply, pixels.data(), pixels.size());
  reply += '}';
}

// The GBA's processor clock in cycles per second, 2 to the power of 24.
constexpr uint32_t kClock = 16777216;

// Samples per second from the cycles between two samples: a period of 512 gives 32768. A period of
// zero gives a rate of 0 instead of a division by zero; fractions are dropped.
uint32_t audio_rate(const gba::GbaAudio& audio) {
  const uint32_t period = audio.sample_period();
  return period != 0 ? kClock / period : 0;
}

// Four digits per sample, in the host's byte order: on a little-endian host 0x1234 appears as
// "3412". Negative samples appear as their two's complement bytes.
void hex_of_samples(std::string& reply, const int16_t* samples, size_t count) {
  json_emit_hex(reply, reinterpret_cast<const uint8_t*>(samples), count * sizeof(int16_t));
}

void cmd_audio_samples(const Context& ctx, std::string_view line, std::string& reply) {
  if (ctx.bus == nullptr) return emit_error(reply, "bus unavailable");
  static constexpr std::string_view kKeys[] = {"\"max\"", "\"count\"", "\"samples\""};
  const uint64_t want = count_arg(line, kKeys, 4096, 16384);
  std::vector<int16_t> samples(want);
  size_t count = 0;
  uint32_t rate = 0;
  uint64_t generated = 0;
  // Not const, unlike the reference in cmd_audio_cap: this command drains the unit's samples,
  // while that one only queries the capture.
  gba::GbaAudio& audio = ctx.bus->audio;
  if (!machine_job(ctx, reply, [&] {
        // Has to come before the audio reads below, so that the samples, the rate and the total
        // are all taken after the devices have been brought up to the clock.
        korvane::runtime_devices_to_clock(*ctx.bus);
        // A request for zero samples skips the drain and still reports the rate and the total.
        count = want == 0 ? 0 : audio.drain_samples(samples.data(), samples.size());
        rate = audio_rate(audio);
        generated = audio.samples_generated();
      })) {
    return;
  }
  reply.reserve(96 + count * 4);
  field(reply, "{\"ok\":true,\"rate\":", rate);
  field(reply, ",\"count\":", count);
  field(reply, ",\"samples_generated\":", generated);
  reply += ",\"data\":";
  hex_of_samples(reply, samples.data(), count);
  reply += '}';
}

void cmd_audio_cap(const Context& ctx, std::string_view line, std::string& reply) {
  if (ctx.bus == nullptr) return emit_error(reply, "bus unavailable");
  static constexpr std::string_view kKeys[] = {"\"count\"", "\"max\""};
  const uint64_t want = count_arg(line, kKeys, 8192, gba::GbaAudio::kCaptureSize);
  uint64_t start = 0;
  // Kept apart from the value because 0 is a valid start: a given 0 must not be taken for a
  // missing argument.
  const bool start_given = extract_uint(line, "\"start\"", start);
  std::vector<gba::GbaAudio::CapSample> records(want);
  uint64_t head = 0;
  uint64_t oldest = 0;
  uint64_t first = 0;
  uint64_t count = 0;
  uint32_t rate = 0;
  const gba::GbaAudio& audio = ctx.bus->audio;
  if (!machine_job(ctx, reply, [&] {
        korvane::runtime_devices_to_clock(*ctx.bus);
        head = audio.samples_generated();
        // The capture keeps the last kCaptureSize records, so a head of kCaptureSize + 100 makes
        // 100 the oldest position. Until it has filled once, the oldest is 0.
        oldest = head >= gba::GbaAudio::kCaptureSize ? head - gba::GbaAudio::kCaptureSize : 0;
        // A given start wins. Otherwise the newest records are chosen: head 10000 and want 8192
        // start at 1808. If fewer exist than wanted, reading begins at the oldest. As want is at
        // most kCaptureSize, head - want never falls before the oldest.
        const uint64_t from = start_given ? start : (want < head ? head - want : oldest);
        count = want == 0 ? 0 : audio.query_capture(from, want, records.data(), first);
        // With no records, first reports the position that was asked for, whether it was given or
        // chosen here.
        if (count == 0) first = from;
        rate = audio_rate(audio);
      })) {
    return;
  }
  // One column at a time: the mixed output, the four tone channels, then
  // Direct Sound A and B.
  static constexpr std::string_view kColumns[] = {",\"mixed\":", ",\"ch1\":",      ",\"ch2\":",     ",\"ch3\":",
                                                  ",\"ch4\":",   ",\"direct_a\":", ",\"direct_b\":"};
  // One buffer serves all seven columns in turn; each pass overwrites all of its count entries
  // before they are printed.
  std::vector<int16_t> column(count);
  // Each column takes four digits per sample and some room for its key and quotes.
  reply.reserve(160 + 7 * (count * 4 + 16));
  field(reply, "{\"ok\":true,\"rate\":", rate);
  field(reply, ",\"count\":", count);
  field(reply, ",\"first\":", first);
  field(reply, ",\"head\":", head);
  field(reply, ",\"oldest\":", oldest);
  for (size_t c = 0; c < 7; ++c) {
    for (uint64_t i = 0; i < count; ++i) {
      const gba::GbaAudio::CapSample& r = records[i];
      // The order must match kColumns, since the same index c picks both the value and the key.
      const int16_t values[7] = {r.mixed, r.tap.ch1, r.tap.ch2, r.tap.ch3, r.tap.ch4, r.tap.fifo_a, r.tap.fifo_b};
      column[i] = values[c];
    }
    reply += kColumns[c];
    hex_of_samples(reply, column.data(), count);
  }
  reply += '}';
}

void fifo_object(std::string& reply, std::string_view key, const gba::GbaAudio::FifoDebugState& f) {
  reply += key;
  field(reply, "{\"write\":", f.write);
  field(reply, ",\"read\":", f.read);
  field(reply, ",\"count\":", f.count);
  field(reply, ",\"shift_word\":", f.shift_word);
  field(reply, ",\"bytes_remaining\":", f.bytes_remaining);
  reply += ",\"samples\":[";
  // All slots are printed by index, whatever count says, so the array has a fixed length; the
  // read, write and count fields are there to tell which slots are in use.
  for (int i = 0; i < gba::GbaAudio::kMaxSlots; ++i) {
    if (i != 0) reply += ',';
    append_int(reply, f.samples[i]);
  }
  reply += "]}";
}

// One DMA channel's values, gathered from four separate arrays of the io unit while the machine is
// held.
struct DmaCopy {
  uint32_t source = 0;
  uint32_t destination = 0;
  uint64_t runs = 0;
  uint64_t words = 0;
};

void cmd_audio_state(const Context& ctx, std::string& reply) {
  if (ctx.bus == nullptr) return emit_error(reply, "bus unavailable");
  uint32_t rate = 0;
  uint64_t generated = 0;
  uint32_t bias = 0;
  uint32_t per_event = 0;
  uint32_t accumulator = 0;
  uint32_t until = 0;
  gba::GbaAudio::FifoDebugState fifo[2];
  DmaCopy dma[2];
  const gba::GbaBus& bus = *ctx.bus;
  if (!machine_job(ctx, reply, [&] {
        korvane::runtime_devices_to_clock(*ctx.bus);
        const gba::GbaAudio& a = bus.audio;
        rate = audio_rate(a);
        generated = a.samples_generated();
        bias = a.soundbias();
        per_event = a.samples_per_event();
        accumulator = a.cycle_phase();
        until = a.cycles_until_next_sample_event();
        fifo[0] = a.debug_fifo_state(0);
        fifo[1] = a.debug_fifo_state(1);
        // Channels 1 and 2 are the ones that can feed the GBA's two sound FIFOs. They are stored
        // at indexes 0 and 1, hence c - 1.
        for (int c = 1; c <= 2; ++c) {
          dma[c - 1] = {bus.io.dma_source[c], bus.io.dma_destination[c], bus.io.dma_runs[c], bus.io.dma_units[c]};
        }
      })) {
    return;
  }
  reply.reserve(900);
  field(reply, "{\"ok\":true,\"rate\":", rate);
  field(reply, ",\"samples_generated\":", generated);
  field(reply, ",\"soundbias\":", bias);
  // Derived back from the rate, with a rate of zero reported as 0 and not divided by: a period of
  // 512 gives rate 32768, and that gives 512 again.
  field(reply, ",\"cycles_per_sample\":", rate != 0 ? kClock / rate : 0);
  field(reply, ",\"samples_per_event\":", per_event);
  field(reply, ",\"cycle_accumulator\":", accumulator);
  field(reply, ",\"cycles_until_event\":", until);
  fifo_object(reply, ",\"fifo_a\":", fifo[0]);
  fifo_object(reply, ",\"fifo_b\":", fifo[1]);
  static constexpr std::string_view kDmaKeys[] = {",\"dma1\":", ",\"dma2\":"};
  for (int c = 0; c < 2; ++c) {
    reply += kDmaKeys[c];
    field(reply, "{\"next_source\":", dma[c].source);
    field(reply, ",\"next_dest\":", dma[c].destination);
    field(reply, ",\"runs\":", dma[c].runs);
    field(reply, ",\"words\":", dma[c].words);
    reply += '}';
  }
  reply += '}';
}

void cmd_audio_trace(const Context& ctx, std::string_view line, std::string& reply) {
  if (ctx.bus == nullptr) return emit_error(reply, "bus unavailable");
  static constexpr std::string_view kKeys[] = {"\"max\"", "\"count\""};
  const uint64_t want = count_arg(line, kKeys, 128, gba::GbaAudio::kTraceSize);
  std::vector<gba::GbaAudio::FifoTrace> entries;
  // Room for the largest result is reserved up front, so push_back does not allocate while the
  // machine is held; n below is never more than want.
  entries.reserve(want);
  const gba::GbaAudio& audio = ctx.bus->audio;
  if (!machine_job(ctx, reply, [&] {
        const uint32_t total = audio.fifo_trace_used();
        // Compared as 64-bit values; the result cannot exceed total, so narrowing it loses
        // nothing.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(want, total));
        // The newest n entries, oldest of them first: with 200 used and 128 wanted, indexes 72 to
        // 199. The same limit keeps total - n from going below zero.
        for (uint32_t i = total - n; i < total; ++i) entries.push_back(audio.debug_trace_entry(i));
      })) {
    return;
  }
  reply.reserve(48 + entries.size() * 128);
  reply += "{\"ok\":true,\"enabled\":";
  reply += bool_text(gba::GbaAudio::debug_fifo_trace_enabled());
  reply += ",\"entries\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const gba::GbaAudio::FifoTrace& e = entries[i];
    if (i != 0) reply += ',';
    field(reply, "{\"base\":", e.base);
    field(reply, ",\"fifo\":", e.fifo);
    field(reply, ",\"until\":", e.until);
    field(reply, ",\"start\":", e.start);
    field(reply, ",\"slots\":", e.slots);
    field(reply, ",\"count\":", e.count);
    field(reply, ",\"remaining\":", e.remaining);
    signed_field(reply, ",\"sample\":", e.sample);
    reply += '}';
  }
  reply += "]}";
}

void cmd_runtime_trace(const Context& ctx, std::string_view line, std::string& reply) {
  // The trace comes through a callable in the context that may be unset. The bus is not used here,
  // so it is not checked.
  if (!ctx.trace_copy) return emit_error(reply, "runtime trace unavailable");
  static constexpr std::string_view kKeys[] = {"\"max\"", "\"count\""};
  const uint64_t want = count_arg(line, kKeys, 128, kTraceRingSize);
  std::vector<RuntimeTraceEntry> entries(want);
  uint32_t count = 0;
  bool enabled = false;
  if (!machine_job(ctx, reply, [&] {
        count = want == 0 ? 0 : ctx.trace_copy(entries.data(), static_cast<uint32_t>(want));
        // Read in the same job as the entries, so the flag and the list describe the same moment.
        enabled = g_runtime_trace_enabled != 0;
      })) {
    return;
  }
  // The loop below indexes entries up to count, so count is held to the buffer's size whatever the
  // callable returned.
  count = std::min<uint32_t>(count, static_cast<uint32_t>(want));
  reply.reserve(64 + static_cast<size_t>(count) * 260);
  reply += "{\"ok\":true,\"enabled\":";
  reply += bool_text(enabled);
  field(reply, ",\"count\":", count);
  reply += ",\"entries\":[";
  for (uint32_t i = 0; i < count; ++i) {
    const RuntimeTraceEntry& e = entries[i];
    if (i != 0) reply += ',';
    field(reply, "{\"seq\":", e.seq);
    field(reply, ",\"cycles\":", e.cycle);
    field(reply, ",\"kind\":", e.kind);
    field(reply, ",\"pc\":", e.pc);
    field(reply, ",\"cpsr\":", e.cpsr);
    field(reply, ",\"addr\":", e.addr);
    field(reply, ",\"value\":", e.value);
    field(reply, ",\"aux\":", e.aux);
    field(reply, ",\"r0\":", e.r0);
    field(reply, ",\"r1\":", e.r1);
    field(reply, ",\"r2\":", e.r2);
    field(reply, ",\"r3\":", e.r3);
    field(reply, ",\"r4\":", e.r4);
    field(reply, ",\"r5\":", e.r5);
    field(reply, ",\"r12\":", e.r12);
    field(reply, ",\"r13\":", e.sp);
    field(reply, ",\"r14\":", e.lr);
    reply += '}';
  }
  reply += "]}";
}

void cmd_cyc_anchor(const Context& ctx, std::string_view line, std::string& reply) {
  uint64_t pc = 0;
  if (!extract_uint(line, "\"pc\"", pc)) return emit_error(reply, "missing pc");
  // Refused and not cut down: the cast to 32 bits below would turn 0x108000000 into 0x08000000 and
  // answer for another address.
  if (pc > 0xFFFFFFFFu) return emit_error(reply, "out of range");
  static constexpr std::string_view kKeys[] = {"\"hits\"", "\"count\"", "\"max\""};
  const uint64_t want = count_arg(line, kKeys, 256, 65536);
  std::vector<uint64_t> stamps(want);
  uint32_t count = 0;
  bool armed = false;
  uint32_t fp_count = 0;
  if (!machine_job(ctx, reply, [&] {
        // Zero wanted skips the query, since the vector is then empty; armed and fp_count are
        // still reported.
        count = want == 0 ? 0
                          : runtime_fp_query_pc(static_cast<uint32_t>(pc), static_cast<uint32_t>(want), stamps.data());
        armed = g_runtime_insn_trace != 0;
        fp_count = runtime_fp_count();
      })) {
    return;
  }
  count = std::min<uint32_t>(count, static_cast<uint32_t>(want));
  // 21 characters per stamp: the largest 64-bit value has 20 digits, and a comma follows.
  reply.reserve(96 + static_cast<size_t>(count) * 21);
  field(reply, "{\"ok\":true,\"pc\":", pc);
  // Sent as the number 1 or 0, unlike the enabled flags of the trace replies, which are true or
  // false.
  field(reply, ",\"armed\":", armed ? 1 : 0);
  field(reply, ",\"fp_count\":", fp_count);
  field(reply, ",\"count\":", count);
  reply += ",\"cyc\":[";
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0) reply += ',';
    append_uint(reply, stamps[i]);
  }
  reply += "]}";
}

// Needs neither bus nor picture unit: the log is reached through free functions, so the command
// works whenever the job can run.
void cmd_irq_cap(const Context& ctx, std::string_view line, std::string& reply) {
  static constexpr std::string_view kKeys[] = {"\"count\"", "\"max\""};
  const uint64_t want = count_arg(line, kKeys, 256, 65536);
  std::vector<RuntimeIrqLogEntry> entries(want);
  uint32_t count = 0;
  uint32_t total = 0;
  if (!machine_job(ctx, reply, [&] {
        count = want == 0 ? 0 : runtime_irq_log_copy_recent(entries.data(), static_cast<uint32_t>(want));
        // The log's own count, reported beside the number of entries returned so that a client can
        // compare the two.
        total = runtime_irq_log_count();
      })) {
    return;
  }
  count = std::min<uint32_t>(count, static_cast<uint32_t>(want));
  reply.reserve(64 + static_cast<size_t>(count) * 96);
  field(reply, "{\"ok\":true,\"total\":", total);
  field(reply, ",\"count\":", count);
  reply += ",\"entries\":[";
  for (uint32_t i = 0; i < count; ++i) {
    const RuntimeIrqLogEntry& e = entries[i];
    if (i != 0) reply += ',';
    field(reply, "{\"cycle\":", e.cycle);
    field(reply, ",\"src\":", e.source);
    field(reply, ",\"ret\":", e.return_pc);
    field(reply, ",\"cpsr\":", e.cpsr);
    field(reply, ",\"from_halt\":", e.from_halt);
    reply += '}';
  }
  reply += "]}";
}

// Chooses its window as cmd_audio_cap does, but takes the oldest position from the log instead of
// computing it.
void cmd_mmio_cap(const Context& ctx, std::string_view line, std::string& reply) {
  static constexpr std::string_view kKeys[] = {"\"count\"", "\"max\""};
  const uint64_t want = count_arg(line, kKeys, 4096, 65536);
  uint64_t start = 0;
  const bool start_given = extract_uint(line, "\"start\"", start);
  std::vector<gba::MmioCapEntry> entries(want);
  uint64_t total = 0;
  uint64_t oldest = 0;
  uint64_t first = 0;
  uint64_t count = 0;
  if (!machine_job(ctx, reply, [&] {
        total = gba::gba_mmio_cap_total();
        oldest = gba::gba_mmio_cap_oldest();
        // Without a start the newest entries are chosen: total 10000 and want 4096 begin at 5904.
        // When total is not above want, reading begins at the oldest.
        const uint64_t from = start_given ? start : (want < total ? total - want : oldest);
        count = want == 0 ? 0 : gba::gba_mmio_cap_query(from, want, entries.data(), first);
        // An empty result reports the position that was asked for.
        if (count == 0) first = from;
      })) {
    return;
  }
  count = std::min(count, want);
  reply.reserve(128 + count * 96);
  reply += "{\"ok\":true,\"enabled\":";
  reply += bool_text(gba::gba_mmio_cap_enabled());
  field(reply, ",\"total\":", total);
  field(reply, ",\"oldest\":", oldest);
  field(reply, ",\"first\":", first);
  field(reply, ",\"count\":", count);
  reply += ",\"entries\":[";
  for (uint64_t i = 0; i < count; ++i) {
    const gba::MmioCapEntry& e = entries[i];
    if (i != 0) reply += ',';
    field(reply, "{\"cycle\":", e.cycle);
    field(reply, ",\"addr\":", e.address);
    field(reply, ",\"value\":", e.value);
    field(reply, ",\"size\":", e.width);
    field(reply, ",\"pc\":", e.pc);
    reply += '}';
  }
  reply += "]}";
}

// 64-bit FNV-1a with this protocol's own offset basis.
constexpr uint64_t kHashBasis = 0x14650FB0739D0383ull;
// The standard 64-bit FNV prime. Changing it or the basis changes every hash, so values a client
// has stored would no longer compare.
constexpr uint64_t kHashPrime = 0x100000001B3ull;

// XOR first, then multiply, for each byte; the product wraps modulo 2 to the 64th, as the
// algorithm intends. The result depends on byte order, and empty input gives the basis itself.
uint64_t hash_bytes(const uint8_t* data, size_t size) {
  uint64_t h = kHashBasis;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * kHashPrime;
  return h;
}

// Always sixteen digits, filled from the right: 255 becomes "00000000000000ff". As a string it
// keeps all 64 bits even in JSON readers that hold numbers as doubles, which are exact only up to
// 2 to the 53rd.
void hex_field(std::string& reply, std::string_view key, uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[16];
  for (int i = 15; i >= 0; --i, v >>= 4) text[i] = kDigits[v & 15];
  reply += key;
  reply += '"';
  reply.append(text, 16);
  reply += '"';
}

void cmd_state_hash(const Context& ctx, std::string& reply) {
  if (ctx.bus == nullptr) return emit_error(reply, "bus unavailable");
  // The regions in hash order, copied one after another.
  constexpr size_t kSizes[] = {gba::GbaBus::kIwramSize, gba::GbaBus::kEwramSize, gba::GbaBus::kVramSize,
                               gba::GbaBus::kPaletteSize, gba::GbaBus::kOamSize};
  size_t total = 0;
  for (size_t s : kSizes) total += s;
  // One buffer for all five regions, so a single job captures them together and the slow hashing
  // happens after the machine is let go.
  std::vector<uint8_t> copy(total);
  uint64_t cycles = 0;
  const gba::GbaBus& bus = *ctx.bus;
  if (!machine_job(ctx, reply, [&] {
        // Must list the regions in the order of kSizes and of the reply's kKeys: index i alone
        // links a pointer, its size, its hash and its name.
        const uint8_t* regions[] = {bus.iwram, bus.ewram, bus.vram, bus.palette, bus.oam};
        size_t at = 0;
        for (size_t i = 0; i < 5; ++i) {
          std::memcpy(copy.data() + at, regions[i], kSizes[i]);
          at += kSizes[i];
        }
        // Taken in the same job, so the cycle count belongs to exactly the memory that was copied.
        cycles = g_runtime_cycles;
      })) {
    return;
  }
  uint64_t hashes[5];
  // Six values of eight bytes: the five region hashes and the cycle count.
  uint8_t combined[48];
  size_t at = 0;
  for (size_t i = 0; i < 5; ++i) {
    hashes[i] = hash_bytes(copy.data() + at, kSizes[i]);
    at += kSizes[i];
  }
  for (size_t i = 0; i < 6; ++i) {
    const uint64_t v = i < 5 ? hashes[i] : cycles;
    // Lowest byte first by explicit shifts, so the combined hash does not depend on the host's
    // byte order: 0x1122 is stored as 22 11 and six zero bytes.
    for (size_t b = 0; b < 8; ++b) combined[i * 8 + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  reply.reserve(200);
  field(reply, "{\"ok\":true,\"cycles\":", cycles);
  static constexpr std::string_view kKeys[] = {",\"iwram\":", ",\"ewram\":", ",\"vram\":", ",\"pal\":", ",\"oam\":"};
  for (size_t i = 0; i < 5; ++i) hex_field(reply, kKeys[i], hashes[i]);
  // The cycle count is part of this hash, so two machines with equal memory but different cycles
  // differ here while their region hashes agree.
  hex_field(reply, ",\"hash\":", hash_bytes(combined, sizeof combined));
  reply += '}';
}

}  // namespace

// Picks the handler by exact comparison, quotes included. Each branch returns at once, so one line
// cannot produce two replies.
void inspection_command(const Context& ctx, std::string_view word, std::string_view line, std::string& reply) {
  for (const Region& region : kRegions) {
    if (word == region.word) return cmd_region(ctx, region, line, reply);
  }
  if (word == "\"read_io\"") return cmd_read_io(ctx, line, reply);
  if (word == "\"matrix_state\"") return cmd_matrix_state(ctx, reply);
  if (word == "\"m4a_dump\"") return cmd_m4a_dump(ctx, reply);
  if (word == "\"m4a_detect\"") return cmd_m4a_detect(ctx, reply);
  if (word == "\"ppu_state\"") return cmd_ppu_state(ctx, reply);
  if (word == "\"screenshot\"") return cmd_screenshot(ctx, reply);
  if (word == "\"audio_samples\"") return cmd_audio_samples(ctx, line, reply);
  if (word == "\"audio_cap\"") return cmd_audio_cap(ctx, line, reply);
  if (word == "\"audio_state\"") return cmd_audio_state(ctx, reply);
  if (word == "\"audio_trace\"") return cmd_audio_trace(ctx, line, reply);
  if (word == "\"runtime_trace\"") return cmd_runtime_trace(ctx, line, reply);
  if (word == "\"cyc_anchor\"") return cmd_cyc_anchor(ctx, line, reply);
  if (word == "\"irq_cap\"") return cmd_irq_cap(ctx, line, reply);
  if (word == "\"mmio_cap\"") return cmd_mmio_cap(ctx, line, reply);
  if (word == "\"state_hash\"") return cmd_state_hash(ctx, reply);
  // Reached only when no word matched, so an unknown command still gets its one reply.
  emit_error(reply, "unknown command");
}

}  // namespace korvane::debug
