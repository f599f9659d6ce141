// The "GBAS" image: header, then tagged sections in a fixed order. Loading
// checks every section header, the catalog, the interrupt continuations, the
// mods' catalog and the save-memory and sound bodies before it restores
// anything; a device that still refuses its body puts the machine back from
// an image of the live machine taken just before.
#include "debug/save_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

#include "debug/mod_state.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/exceptions.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"

namespace korvane::debug {

namespace {

// The first letter goes into the lowest byte, so the little-endian u32 spells the tag in reading
// order: "CPU0" becomes 0x30555043. The casts through uint8_t keep a negative char from spreading
// its sign into the higher bytes.
constexpr uint32_t make_tag(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

constexpr uint32_t kCpu0 = make_tag("CPU0");
constexpr uint32_t kIrq0 = make_tag("IRQ0");
constexpr uint32_t kBus0 = make_tag("BUS0");
constexpr uint32_t kIo0 = make_tag("IO_0");
constexpr uint32_t kAud0 = make_tag("AUD0");
constexpr uint32_t kSav0 = make_tag("SAV0");
constexpr uint32_t kPpu0 = make_tag("PPU0");
constexpr uint32_t kMeta = make_tag("META");
constexpr uint32_t kMods = make_tag("MODS");

constexpr size_t kDigestBytes = 40;
constexpr size_t kCpuBytes = sizeof(ArmCpuState);
static_assert(kCpuBytes == 180, "the register file is saved as its 180 raw bytes");
constexpr uint32_t kMaxCallDepth = kCallReturnStackSize;
constexpr uint32_t kMaxIrqFrames = 1024;
// Three words (floor, iret depth, count) come before the frames, and each frame is eight words.
// The length check multiplies these sizes, so a field added to the IRQ0 writer must change them
// too.
constexpr size_t kIrqHeaderBytes = 12;
constexpr size_t kIrqRecordBytes = 32;
// A whole machine comes to a little over 400 KiB; the first image of a
// buffer reserves this much so it is written without growing.
constexpr size_t kFirstReserve = 640u << 10;

bool fail(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
  return false;
}

// The hex characters are stored as text, not decoded to bytes. A shorter string is padded with
// zeros and a null one gives all zeros, so two digests can be compared with one memcmp.
void fill_digest(uint8_t (&digest)[kDigestBytes], const char* hex) {
  std::memset(digest, 0, sizeof digest);
  if (hex == nullptr) return;
  for (size_t i = 0; i < kDigestBytes && hex[i] != '\0'; ++i) digest[i] = static_cast<uint8_t>(hex[i]);
}

// Guards the calls that touch the runtime's pending cycles. Both pointers must match the active
// pair; a context built on another bus or ppu skips the catch-up and the resync.
bool is_active_machine(const SnapshotContext& ctx) { return ctx.bus == active_bus() && ctx.ppu == active_ppu(); }

// Tag, a length patched once the payload is written, the payload.
template <class Fill>
void section(SnapshotWriter& w, uint32_t tag, Fill&& fill) {
  w.u32(tag);
  const size_t length_at = w.size();
  w.u32(0);
  fill();
  // The 4 subtracted is the length field itself. For META, three counters and one word, the writer
  // has grown by 32 bytes since length_at, so 28 is stored.
  w.patch_u32(length_at, static_cast<uint32_t>(w.size() - length_at - 4));
}

// Everything that can be refused comes before *out is moved from, so a false return leaves the
// caller's buffer as it was. The sections are written in one fixed order, but loading finds them
// by tag.
bool save_image(std::vector<uint8_t>* out, const SnapshotContext& ctx, std::string* error) {
  if (out == nullptr) return fail(error, "snapshot: output buffer not provided");
  if (ctx.bus == nullptr || ctx.ppu == nullptr) return fail(error, "snapshot: bus/ppu not wired");
  uint8_t digest[kDigestBytes];
  fill_digest(digest, ctx.rom_sha1_hex);

  const bool with_mods = ctx.mods != nullptr && !ctx.mods->empty();
  SnapshotWriter mods;
  // Providers can refuse to serialise, so their bytes go into a separate writer first and are
  // copied into the MODS section at the end.
  if (with_mods && !ctx.mods->serialize(mods, error)) return false;

  // Cycles the CPU ran but the devices have not seen belong in the image.
  if (is_active_machine(ctx)) runtime_mmio_catch_up();
  // Captured once: whether it holds continuations decides the version, the section count and the
  // presence of IRQ0, and loading refuses an image where these disagree.
  const RuntimeIrqState irq = runtime_capture_irq_state();
  const bool with_irq = !irq.continuations.empty();

  // The capacity must be read before the vector is moved into the writer.
  const bool fresh = out->capacity() == 0;
  SnapshotWriter w(std::move(*out));
  if (fresh) w.reserve(kFirstReserve + mods.size());
  w.raw("GBAS", 4);
  w.u32(with_irq ? kStateVersionWithIrq : kStateVersion);
  w.raw(digest, sizeof digest);
  // Seven sections are written every time, META included. With pending interrupts and mod
  // providers the count is 9.
  w.u32(7u + (with_irq ? 1u : 0u) + (with_mods ? 1u : 0u));

  section(w, kCpu0, [&] {
    w.raw(&g_cpu, kCpuBytes);
    const uint32_t depth = runtime_call_stack_depth();
    const uint32_t* entries = runtime_call_stack_data();
    // The depth comes before its entries, so the section is 180 + 4 + 4 * depth bytes: 196 for a
    // depth of 3.
    w.u32(depth);
    for (uint32_t i = 0; i < depth; ++i) w.u32(entries[i]);
  });
  if (with_irq) {
    // The field order here must match the reads in check_irq_section. One continuation makes a
    // payload of 12 + 32 = 44 bytes.
    section(w, kIrq0, [&] {
      w.u32(irq.floor);
      w.u32(irq.iret_depth);
      w.u32(static_cast<uint32_t>(irq.continuations.size()));
      for (const RuntimeIrqContinuation& c : irq.continuations) {
        for (uint32_t v : {c.r0, c.r1, c.r2, c.r3, c.r12, c.saved_floor, c.call_depth, c.saved_iret_depth}) w.u32(v);
      }
    });
  }
  gba::GbaBus& bus = *ctx.bus;
  section(w, kBus0, [&] { bus.serialize(w); });
  section(w, kIo0, [&] { bus.io.serialize(w); });
  section(w, kAud0, [&] { bus.audio.serialize(w); });
  section(w, kSav0, [&] { bus.save.serialize(w); });
  section(w, kPpu0, [&] { ctx.ppu->serialize(w); });
  section(w, kMeta, [&] {
    // A counter the context does not supply is written as 0, so the fields after it keep their
    // offsets.
    w.u64(ctx.counter_a != nullptr ? *ctx.counter_a : 0);
    w.u64(ctx.counter_b != nullptr ? *ctx.counter_b : 0);
    w.u64(ctx.counter_c != nullptr ? *ctx.counter_c : 0);
    w.u32(g_runtime_tick_adjust_state);
  });
  if (with_mods) section(w, kMods, [&] { w.raw(mods.data().data(), mods.size()); });
  *out = w.take();
  return true;
}

// Locates a payload within the image; the tag and length words before it are not included.
struct Span {
  size_t offset = 0;
  uint32_t length = 0;
};

// What the checks found, for the restore.
struct CheckedImage {
  // Borrowed from the caller: readers point straight into these bytes, so they must outlive the
  // restore.
  const uint8_t* data = nullptr;
  uint32_t version = 0;
  std::unordered_map<uint32_t, Span> sections;
  bool has_irq = false;
  RuntimeIrqState irq;
  // Set only when registered providers accepted the section. A section accepted without providers
  // is left out of the restore.
  bool restore_mods = false;

  bool has(uint32_t tag) const { return sections.count(tag) != 0; }
  // An absent section yields an empty reader, whose reads give zeros and clear `ok`.
  SnapshotReader reader(uint32_t tag) const {
    const auto it = sections.find(tag);
    if (it == sections.end()) return SnapshotReader(data, 0);
    return SnapshotReader(data + it->second.offset, it->second.length);
  }
};

// Fills image.irq as it checks it. The frames are bounded by the depth of the call stack saved in
// CPU0, so that section's length is proved first; the caller must already know that CPU0 is
// present.
bool check_irq_section(CheckedImage& image, std::string* error) {
  constexpr const char* kMetadata = "snapshot: invalid IRQ continuation metadata";
  SnapshotReader cpu = image.reader(kCpu0);
  const size_t cpu_length = cpu.remaining();
  if (cpu_length < kCpuBytes + 4) return fail(error, kMetadata);
  cpu.cur += kCpuBytes;
  const uint32_t depth = cpu.u32();
  if (depth > kMaxCallDepth || cpu_length != kCpuBytes + 4 + 4ull * depth) return fail(error, kMetadata);
  SnapshotReader r = image.reader(kIrq0);
  const size_t irq_length = r.remaining();
  const uint32_t floor = r.u32();
  const uint32_t iret_depth = r.u32();
  const uint32_t count = r.u32();
  // An IRQ0 section needs at least one frame, and the upper limit holds before the resize below. A
  // count of 2 needs exactly 12 + 64 = 76 bytes. The iret depth may equal the count.
  if (!r.ok || count < 1 || count > kMaxIrqFrames || irq_length != kIrqHeaderBytes + kIrqRecordBytes * count ||
      floor > depth || iret_depth > count) {
    return fail(error, kMetadata);
  }
  image.irq.floor = floor;
  image.irq.iret_depth = iret_depth;
  image.irq.continuations.resize(count);
  for (RuntimeIrqContinuation& c : image.irq.continuations) {
    c.r0 = r.u32();
    c.r1 = r.u32();
    c.r2 = r.u32();
    c.r3 = r.u32();
    c.r12 = r.u32();
    c.saved_floor = r.u32();
    c.call_depth = r.u32();
    c.saved_iret_depth = r.u32();
    // Each frame must lie within the saved stack. With a depth of 5, a saved floor of 2 and a call
    // depth of 4 pass, while a call depth of 6 is refused.
    if (c.saved_iret_depth > count || c.saved_floor > c.call_depth || c.call_depth > depth) {
      return fail(error, "snapshot: invalid IRQ continuation frame");
    }
  }
  image.has_irq = true;
  return true;
}

// Compares two facts: whether this program has providers and whether the image has a MODS section.
// With neither there is nothing to check; providers without a section are refused, since their
// state would stay behind while the machine changed.
bool check_mods(CheckedImage& image, const SnapshotContext& ctx, std::string* error) {
  ModStateRegistry* registry = ctx.mods;
  const bool providers = registry != nullptr && !registry->empty();
  const bool present = image.has(kMods);
  // Kept apart from *error so that an empty answer from the preflight can be replaced by a general
  // message, and so that a null `error` needs no special case.
  std::string text;
  bool accepted = true;
  if (!providers) {
    if (!present) return true;
    // A section naming any provider has nothing here to go to.
    ModStateRegistry none;
    accepted = (registry != nullptr ? *registry : none).preflight(image.reader(kMods), &text);
  } else if (image.version == 1) {
    return fail(error, "snapshot: legacy v1 has no MODS migration for active mod catalog");
  } else if (!present) {
    return fail(error, "snapshot: missing MODS section for active mod catalog");
  } else {
    accepted = registry->preflight(image.reader(kMods), &text);
    image.restore_mods = accepted;
  }
  if (!accepted) {
    if (error != nullptr) *error = text.empty() ? "snapshot: MODS preflight failed" : text;
    return false;
  }
  return true;
}

// Loading steps up to the restore: nothing is changed here (but a MODS
// preflight closes provider registration).
bool check_image(const uint8_t* data, uint64_t size, const SnapshotContext& ctx, CheckedImage& image,
                 std::string* error) {
  if (ctx.bus == nullptr || ctx.ppu == nullptr) return fail(error, "snapshot: bus/ppu not wired");
  if (data == nullptr || size == 0) return fail(error, "snapshot: empty/unreadable memory state");
  if (size < 4 || std::memcmp(data, "GBAS", 4) != 0) return fail(error, "snapshot: bad magic (not a GBAS file)");
  image.data = data;
  SnapshotReader r(data, static_cast<size_t>(size));
  r.cur += 4;
  image.version = r.u32();
  if (image.version < 1 || image.version > kStateVersionWithIrq) {
    if (error != nullptr) {
      char text[96];
      std::snprintf(text, sizeof text, "snapshot: version mismatch (file v%u, runtime v%u)", image.version,
                    kStateVersion);
      *error = text;
    }
    return false;
  }
  uint8_t digest[kDigestBytes];
  r.raw(digest, sizeof digest);
  // A digest cut short is not compared here; it falls through to the truncated-header error below.
  // Without an expected hash in the context, any digest is accepted.
  if (r.ok && ctx.rom_sha1_hex != nullptr && ctx.rom_sha1_hex[0] != '\0') {
    uint8_t expected[kDigestBytes];
    fill_digest(expected, ctx.rom_sha1_hex);
    if (std::memcmp(digest, expected, sizeof digest) != 0) {
      return fail(error, "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)");
    }
  }
  const uint32_t count = r.u32();
  if (!r.ok) return fail(error, "snapshot: truncated header");
  // Each section takes at least 8 bytes of header, so 80 remaining bytes allow a count of at most
  // 10. This also bounds the reserve below.
  if (count > r.remaining() / 8) return fail(error, "snapshot: impossible section count");

  image.sections.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (r.remaining() < 8) return fail(error, "snapshot: truncated section header");
    const uint32_t tag = r.u32();
    const uint32_t length = r.u32();
    if (length > r.remaining()) return fail(error, "snapshot: section overruns file");
    const size_t offset = static_cast<size_t>(r.cur - data);
    if (!image.sections.emplace(tag, Span{offset, length}).second) return fail(error, "snapshot: duplicate section");
    // The length was checked against the remaining bytes, so this bare pointer step cannot pass
    // the end.
    r.cur += length;
  }
  if (r.cur != r.end) return fail(error, "snapshot: trailing container data");
  // META is not required: an image of version 2 or 3 without it leaves the counters and the tick
  // adjustment as they are. Unknown tags in those versions are ignored.
  for (uint32_t tag : {kCpu0, kBus0, kIo0, kAud0, kSav0, kPpu0}) {
    if (!image.has(tag)) return fail(error, "snapshot: missing required section");
  }
  // The six tags above and META make up the seven, which leaves no room for MODS or an unknown
  // section.
  if (image.version == 1 && (count != 7 || image.sections.size() != 7 || !image.has(kMeta))) {
    return fail(error, "snapshot: unsupported legacy v1 section catalog");
  }
  // Works in both directions: version 3 without IRQ0 is refused, and so is an older version that
  // has it.
  if (image.has(kIrq0) != (image.version == kStateVersionWithIrq)) {
    return fail(error, "snapshot: IRQ section/version mismatch");
  }
  if (image.has(kIrq0) && !check_irq_section(image, error)) return false;
  if (!check_mods(image, ctx, error)) return false;

  // The two devices whose bodies can be refused for this machine's
  // configuration are asked now, before anything is restored.
  const SnapshotReader save = image.reader(kSav0);
  if (!ctx.bus->save.validate_snapshot(save.cur, save.remaining(), error)) return false;
  const SnapshotReader audio = image.reader(kAud0);
  if (!ctx.bus->audio.validate_snapshot(audio.cur, audio.remaining(), error)) return false;
  return true;
}

// A device's deserialize may or may not report a refused body.
template <class Device>
bool restore_device(Device& device, SnapshotReader r) {
  // The choice is made at compile time from the return type; a device that returns nothing counts
  // as having accepted its body. The reader is passed by value, so no device moves another's
  // cursor.
  if constexpr (std::is_void_v<decltype(device.deserialize(r))>) {
    device.deserialize(r);
    return true;
  } else {
    return device.deserialize(r);
  }
}

void restore_cpu(const CheckedImage& image) {
  SnapshotReader r = image.reader(kCpu0);
  // A short section fills only the first registers and the rest stay zero. The reader is then
  // exhausted, so the depth below reads as 0 and the call stack is emptied.
  const size_t have = r.remaining() < kCpuBytes ? r.remaining() : kCpuBytes;
  ArmCpuState cpu{};
  std::memcpy(&cpu, r.cur, have);
  r.cur += have;
  g_cpu = cpu;
  const uint32_t depth = r.u32();
  // Only images with IRQ0 had this depth checked, so it is clamped here to what the local array
  // holds.
  const uint32_t count = depth < kMaxCallDepth ? depth : kMaxCallDepth;
  uint32_t entries[kMaxCallDepth];
  for (uint32_t i = 0; i < count; ++i) entries[i] = r.u32();
  runtime_call_stack_restore(entries, count);
}

// Returns the tag of a section whose device refused its body, 0 when all
// went in.
uint32_t restore_image(const CheckedImage& image, const SnapshotContext& ctx) {
  // The call stack goes in first because the interrupt frames are expressed as depths into it.
  restore_cpu(image);
  try {
    // Without IRQ0 an empty state is restored, so that continuations of the replaced machine do
    // not carry over. A rejected state arrives as an exception and is turned into a tag like any
    // other refusal.
    runtime_restore_irq_state(image.has_irq ? image.irq : RuntimeIrqState{});
  } catch (const std::invalid_argument&) {
    return kIrq0;
  }
  gba::GbaBus& bus = *ctx.bus;
  if (!restore_device(bus, image.reader(kBus0))) return kBus0;
  if (!restore_device(bus.io, image.reader(kIo0))) return kIo0;
  bus.refresh_waitstates();
  if (!restore_device(bus.audio, image.reader(kAud0))) return kAud0;
  if (!restore_device(bus.save, image.reader(kSav0))) return kSav0;
  if (!restore_device(*ctx.ppu, image.reader(kPpu0))) return kPpu0;
  if (image.has(kMeta)) {
    SnapshotReader r = image.reader(kMeta);
    const uint64_t a = r.u64();
    const uint64_t b = r.u64();
    const uint64_t c = r.u64();
    if (ctx.counter_a != nullptr) *ctx.counter_a = a;
    if (ctx.counter_b != nullptr) *ctx.counter_b = b;
    if (ctx.counter_c != nullptr) *ctx.counter_c = c;
    // A META section that ends after the three counters, 24 bytes long, gives an adjustment of 0.
    g_runtime_tick_adjust_state = r.remaining() >= 4 ? r.u32() : 0;
  }
  if (image.restore_mods && !ctx.mods->restore(image.reader(kMods), nullptr)) {
    // The preflight accepted these very bytes with these providers.
    std::fprintf(stderr, "snapshot: MODS restore failed after its preflight\n");
    std::abort();
  }
  // The loaded devices start at the CPU's cycle, with a horizon of their own.
  if (is_active_machine(ctx)) {
    // Saving the active machine catches the devices up first, so the image has no cycles
    // outstanding. Any count left here belongs to the machine just replaced.
    g_pending_cycles = 0;
    runtime_resync_horizon();
  }
  return 0;
}

// What a load does when a device refuses its section after the checks.
enum class OnRefusal { kPutBack, kAbort, kLeave };

// The checks run before the backup is taken, so a bad image costs no save. With kPutBack a refusal
// calls this function again on the backup with kAbort, which takes no backup of its own, so the
// recursion stops after one level.
bool load_image(const uint8_t* data, uint64_t size, const SnapshotContext& ctx, std::string* error,
                OnRefusal on_refusal) {
  CheckedImage image;
  if (!check_image(data, size, ctx, image, error)) return false;
  std::vector<uint8_t> backup;
  if (on_refusal == OnRefusal::kPutBack && !save_image(&backup, ctx, error)) return false;
  const uint32_t refused = restore_image(image, ctx);
  if (refused == 0) return true;
  // If the backup is refused as well, the machine is part restored and no whole copy is left to
  // return to, so the process ends. With kLeave neither condition holds and the refusal is only
  // reported.
  if (on_refusal == OnRefusal::kAbort ||
      (on_refusal == OnRefusal::kPutBack && !load_image(backup.data(), backup.size(), ctx, nullptr, OnRefusal::kAbort))) {
    std::fprintf(stderr, "snapshot: the machine could not be put back after a refused section\n");
    std::abort();
  }
  if (error != nullptr) {
    // Unpacks the tag lowest byte first, the inverse of make_tag: 0x30445541 reads "AUD0".
    const char tag[5] = {static_cast<char>(refused), static_cast<char>(refused >> 8), static_cast<char>(refused >> 16),
                         static_cast<char>(refused >> 24), '\0'};
    *error = std::string("snapshot: ") + tag + " section refused";
  }
  return false;
}

}  // namespace

// Also the size limit when a state file is read. Without providers it is 16777216 bytes; each
// registered one adds its largest entry.
uint64_t max_state_image_bytes(const SnapshotContext& ctx) {
  const uint64_t providers = ctx.mods != nullptr ? ctx.mods->size() : 0;
  return kMaxMachineImageBytes + providers * ModStateRegistry::kMaxEntryBytes;
}

bool save_state_bytes(std::vector<uint8_t>* out, const SnapshotContext& ctx, std::string* error) {
  return save_image(out, ctx, error);
}

bool load_state_bytes(const uint8_t* data, uint64_t size, const SnapshotContext& ctx, std::string* error) {
  return load_image(data, size, ctx, error, OnRefusal::kPutBack);
}

bool load_state_bytes_without_backup(const uint8_t* data, uint64_t size, const SnapshotContext& ctx,
                                     std::string* error) {
  return load_image(data, size, ctx, error, OnRefusal::kLeave);
}

}  // namespace korvane::debug
