// The inspection commands over a plain context (the gate runs jobs
// directly) on a real bus and picture unit: the picture cartridge booted
// through the stand-in BIOS, and a bare bus with a fixed memory image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/debug_dispatch.h"
#include "gba/bus.h"
#include "gba/io.h"
#include "gba/ppu.h"
#include "json_check.h"
#include "runtime/boot_console.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"

namespace korvane::debug {
namespace {

using Context = TcpDebugServer::Context;

// Sends JSON command lines straight to the debug dispatcher and compares the replies with exact
// text, fixed prefixes or single extracted fields. A fixture boots a console and lends its bus,
// picture unit and CPU state to a context; other tests build smaller contexts by hand to pin what
// a command answers with less. Each request passes through one helper that also checks the reply
// is valid JSON; its reply starts as invalid text, so a command that writes nothing fails there.
// Several tests set process-wide state such as the cycle counter, the CPU registers and the logs,
// which outlives a single test.
std::string ask(const Context& ctx, std::string_view line) {
  std::string reply = "stale";
  bool quit = false;
  bool frame_failed = false;
  dispatch(ctx, line, reply, quit, frame_failed);
  EXPECT_TRUE(json_check::valid(reply)) << reply.substr(0, 400);
  return reply;
}

// The message goes in without escaping, so it must hold no quote or backslash.
std::string err(const std::string& message) { return "{\"ok\":false,\"error\":\"" + message + "\"}"; }

// The emitter writes the hex as a quoted JSON string; dropping the first and last character leaves
// bare digits that the expected replies can embed. Expectations built this way check which bytes
// are read, while literals such as "f503" pin the digit format itself.
std::string hex(const uint8_t* data, size_t size) {
  std::string out;
  json_emit_hex(out, data, size);
  return out.substr(1, out.size() - 2);
}

// The value after "key": in a reply (digits, or a quoted text).
std::string value_of(const std::string& reply, const std::string& key) {
  // The search takes the first match in the whole reply, nested objects included. A key that is
  // absent gives an empty string, just as an empty quoted value does.
  const size_t at = reply.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  // The 3 covers the two quotes and the colon: for the key w, the text "w": is four characters
  // long, so the value starts at at + 4.
  size_t i = at + key.size() + 3;
  if (reply[i] == '"') return reply.substr(i + 1, reply.find('"', i + 1) - i - 1);
  size_t end = i;
  while (end < reply.size() && reply[end] != ',' && reply[end] != '}' && reply[end] != ']') ++end;
  return reply.substr(i, end - i);
}

// The picture cartridge a few frames in: its picture is drawn and latched.
class PictureMachine : public testing::Test {
 public:
  // The context holds plain pointers into the console member, and the CPU state is the global one.
  // The ASSERT ends the test early if the BIOS did not load, since no later step would mean
  // anything.
  void SetUp() override {
    ASSERT_TRUE(console.bios_ok);
    console.run_frames(8);
    ctx.bus = &console.bus;
    ctx.ppu = &console.ppu;
    ctx.cpu = &g_cpu;
    ctx.trace_copy = runtime_trace_copy_recent;
  }
  // The test framework builds a new fixture object for each test, so every test gets its own
  // console and may overwrite its memory and registers.
  test::Console console{"picture", gba::BiosHleMode::Lle};
  Context ctx;
};

// An address may be an offset into the region or a full bus address; both forms answer with the
// full address as base. Offset 16 and 0x06000010 both give 100663312.
TEST_F(PictureMachine, RegionReadsAndTheirRanges) {
  gba::GbaBus& bus = console.bus;
  // Fills the last eight bytes of EWRAM with a0 to a7, so the read at 0x0203FFF8 ends exactly on
  // the region's edge with known data.
  for (uint32_t i = 0; i < 8; ++i) bus.ewram[gba::GbaBus::kEwramSize - 8 + i] = static_cast<uint8_t>(0xA0 + i);
  struct Case {
    const char* line;
    std::string want;
  };
  // The end of a region is a legal start only for an empty read: OAM is 1024 bytes, so 1024 with
  // length 0 passes, while 1025 with length 0 and 1000 + 25 = 1025 are refused. The wide values
  // would look legal if cut or wrapped: 0x103000000 cut to 32 bits is 0x03000000, and
  // 0xFFFFFFFFFFFFFFF0 + 0x20 wraps to 0x10 in 64 bits.
  const Case cases[] = {
      {"{\"cmd\":\"read_vram\",\"addr\":16,\"len\":4}",
       "{\"ok\":true,\"base\":100663312,\"len\":4,\"data\":\"" + hex(bus.vram + 16, 4) + "\"}"},
      {"{\"cmd\":\"read_vram\",\"addr\":\"0x06000010\",\"len\":4}",
       "{\"ok\":true,\"base\":100663312,\"len\":4,\"data\":\"" + hex(bus.vram + 16, 4) + "\"}"},
      {"{\"cmd\":\"read_ewram\",\"addr\":\"0x0203FFF8\",\"len\":8}",
       "{\"ok\":true,\"base\":33816568,\"len\":8,\"data\":\"a0a1a2a3a4a5a6a7\"}"},
      {"{\"cmd\":\"read_oam\",\"addr\":1024,\"len\":0}", "{\"ok\":true,\"base\":117441536,\"len\":0,\"data\":\"\"}"},
      {"{\"cmd\":\"read_pal\",\"addr\":0,\"len\":2}",
       "{\"ok\":true,\"base\":83886080,\"len\":2,\"data\":\"" + hex(bus.palette, 2) + "\"}"},
      {"{\"cmd\":\"read_iwram\",\"addr\":\"0x03007FFC\",\"len\":4}",
       "{\"ok\":true,\"base\":50364412,\"len\":4,\"data\":\"" + hex(bus.iwram + 0x7FFC, 4) + "\"}"},
      {"{\"cmd\":\"read_ewram\",\"addr\":\"0x02000000\",\"len\":262145}", err("out of range")},
      {"{\"cmd\":\"read_oam\",\"addr\":1025,\"len\":0}", err("out of range")},
      {"{\"cmd\":\"read_oam\",\"addr\":1000,\"len\":25}", err("out of range")},
      {"{\"cmd\":\"read_iwram\",\"addr\":32768,\"len\":1}", err("out of range")},
      // Above 32 bits nothing wraps into a region.
      {"{\"cmd\":\"read_iwram\",\"addr\":\"0x103000000\",\"len\":4}", err("out of range")},
      {"{\"cmd\":\"read_iwram\",\"addr\":\"0x03000000\",\"len\":\"0x100000004\"}", err("out of range")},
      {"{\"cmd\":\"read_iwram\",\"addr\":\"0xFFFFFFFFFFFFFFF0\",\"len\":\"0x20\"}", err("out of range")},
      {"{\"cmd\":\"read_io\",\"addr\":\"0x04000000\",\"len\":\"0xFFFFFFFFFFFFFFFF\"}", err("out of range")},
      {"{\"cmd\":\"read_io\",\"addr\":\"0x04000400\",\"len\":1}", err("out of range")},
      {"{\"cmd\":\"read_vram\",\"addr\":16}", err("missing addr/len")},
      {"{\"cmd\":\"read_vram\",\"len\":16}", err("missing addr/len")},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(ctx, c.line), c.want) << c.line;
  // The largest read that fits: 262144 bytes is all of EWRAM, one less than the length refused
  // above.
  const std::string whole = ask(ctx, "{\"cmd\":\"read_ewram\",\"addr\":\"0x02000000\",\"len\":262144}");
  EXPECT_EQ(whole, "{\"ok\":true,\"base\":33554432,\"len\":262144,\"data\":\"" +
                       hex(bus.ewram, gba::GbaBus::kEwramSize) + "\"}");
  // The key register, read live.
  bus.io.set_keyinput(0x3F5);
  // The bytes come in memory order, low byte first, so 0x03F5 reads as f503. The next request
  // names the same register by offset, 304 being 0x130.
  EXPECT_EQ(ask(ctx, "{\"cmd\":\"read_io\",\"addr\":\"0x04000130\",\"len\":2}"),
            "{\"ok\":true,\"base\":67109168,\"len\":2,\"data\":\"f503\"}");
  EXPECT_EQ(ask(ctx, "{\"cmd\":\"read_io\",\"addr\":304,\"len\":2}"),
            "{\"ok\":true,\"base\":67109168,\"len\":2,\"data\":\"f503\"}");
}

// Address and length are given in the region reads, so the missing bus is the only thing left to
// refuse.
TEST_F(PictureMachine, WithoutABusOrPictureUnit) {
  const Context none;
  for (const char* w : {"read_oam", "read_pal", "read_vram", "read_iwram", "read_ewram", "read_io"}) {
    EXPECT_EQ(ask(none, std::string("{\"cmd\":\"") + w + "\",\"addr\":0,\"len\":1}"), err("bus unavailable")) << w;
  }
  for (const char* w : {"matrix_state", "m4a_dump", "m4a_detect", "audio_samples", "audio_cap", "audio_state",
                        "audio_trace", "state_hash"}) {
    EXPECT_EQ(ask(none, std::string("{\"cmd\":\"") + w + "\"}"), err("bus unavailable")) << w;
  }
  Context bus_only;
  bus_only.bus = &console.bus;
  // The cast gives both list elements the type const Context*; without it the braced list has two
  // different pointer types and does not compile.
  for (const Context* c : {&none, static_cast<const Context*>(&bus_only)}) {
    EXPECT_EQ(ask(*c, "{\"cmd\":\"ppu_state\"}"), err("ppu unavailable"));
    EXPECT_EQ(ask(*c, "{\"cmd\":\"screenshot\"}"), err("ppu unavailable"));
  }
  EXPECT_EQ(ask(none, "{\"cmd\":\"runtime_trace\"}"), err("runtime trace unavailable"));
  // With no bus in the context the command still complains about its argument first. In the second
  // request, 0x108000000 would become the plausible address 0x08000000 if it were cut to 32 bits.
  EXPECT_EQ(ask(none, "{\"cmd\":\"cyc_anchor\"}"), err("missing pc"));
  EXPECT_EQ(ask(none, "{\"cmd\":\"cyc_anchor\",\"pc\":\"0x108000000\"}"), err("out of range"));
}

// The comparison is byte for byte, so key order and number format count as well as values, and the
// values depend on the frames run in SetUp. The stored text ends in a newline that the reply
// lacks, hence the one appended.
TEST_F(PictureMachine, PpuStateMatchesItsGolden) {
  const std::string want =
      test::read_text(std::string(KORVANE_TEST_SOURCE_DIR) + "/debug/golden/ppu_state_picture.json");
  EXPECT_EQ(ask(ctx, "{\"cmd\":\"ppu_state\"}") + "\n", want);
}

TEST_F(PictureMachine, ScreenshotIsTheLatchedFrameOrAFreshRender) {
  gba::GbaPpu& ppu = console.ppu;
  // The first half needs a latched frame; without one the command would take the other path, which
  // is tested below.
  ASSERT_TRUE(ppu.framebuffer_latched());
  const std::string shot = ask(ctx, "{\"cmd\":\"screenshot\"}");
  EXPECT_EQ(shot, "{\"ok\":true,\"w\":240,\"h\":160,\"data\":\"" +
                      hex(ppu.presented_framebuffer(), ppu.frame_bytes()) + "\"}");
  // Before any frame is latched the picture comes from video memory.
  gba::GbaPpu fresh;
  ASSERT_FALSE(fresh.framebuffer_latched());
  // Only the picture unit is swapped. The bus stays the console's, so the command and the direct
  // render below read the same video memory and registers.
  Context c = ctx;
  c.ppu = &fresh;
  std::vector<uint8_t> rendered(fresh.frame_bytes());
  const gba::GbaBus& bus = console.bus;
  // The first two register bytes are joined low byte first into the 16-bit display control value.
  fresh.render(rendered.data(), static_cast<uint16_t>(bus.io.regs[0] | bus.io.regs[1] << 8), bus.io.regs, bus.vram,
               bus.oam, bus.palette);
  EXPECT_EQ(ask(c, "{\"cmd\":\"screenshot\"}"),
            "{\"ok\":true,\"w\":240,\"h\":160,\"data\":\"" + hex(rendered.data(), rendered.size()) + "\"}");
  // Margins widen the picture.
  fresh.set_view_margins(8, 8, 0, 0);
  EXPECT_EQ(value_of(ask(c, "{\"cmd\":\"screenshot\"}"), "w"), "256");
}

TEST_F(PictureMachine, SoundUnitReplies) {
  const std::string none = ask(ctx, "{\"cmd\":\"audio_samples\",\"max\":0}");
  EXPECT_EQ(value_of(none, "count"), "0");
  EXPECT_EQ(value_of(none, "data"), "");
  EXPECT_EQ(value_of(none, "rate"), "65536");
  // The first count key present wins; the drain removes what it answers.
  const size_t available = console.bus.audio.samples_available();
  // More than ten samples must be waiting, or the request for ten would be cut short and the
  // counts below would not hold.
  ASSERT_GT(available, 10u);
  // Here count stands after samples in the request and still wins, so the priority belongs to the
  // command and not to the order of the keys.
  const std::string some = ask(ctx, "{\"cmd\":\"audio_samples\",\"samples\":99,\"count\":10}");
  EXPECT_EQ(value_of(some, "count"), "10");
  // Ten samples of two bytes, at two hex digits a byte, make 40 characters.
  EXPECT_EQ(value_of(some, "data").size(), 40u);
  EXPECT_EQ(console.bus.audio.samples_available(), available - 10);

  const uint64_t head = console.bus.audio.samples_generated();
  // While fewer samples than the capture holds have been generated, none has been overwritten,
  // which is why oldest must be 0.
  ASSERT_LT(head, gba::GbaAudio::kCaptureSize);
  // With no start given, the newest samples are returned, so 16 of them begin at head - 16. The
  // console does not run between these requests, so head stays put.
  const std::string cap = ask(ctx, "{\"cmd\":\"audio_cap\",\"count\":16}");
  EXPECT_EQ(value_of(cap, "oldest"), "0");
  EXPECT_EQ(value_of(cap, "head"), std::to_string(head));
  EXPECT_EQ(value_of(cap, "first"), std::to_string(head - 16));
  EXPECT_EQ(value_of(cap, "count"), "16");
  for (const char* column : {"mixed", "ch1", "ch2", "ch3", "ch4", "direct_a", "direct_b"}) {
    // Each column carries 16 samples at four hex digits each, 64 characters.
    EXPECT_EQ(value_of(cap, column).size(), 64u) << column;
  }
  EXPECT_EQ(value_of(ask(ctx, "{\"cmd\":\"audio_cap\",\"start\":5,\"max\":3}"), "first"), "5");
  // Without a count the reply is limited to 8192 samples, or to everything generated when that is
  // less.
  EXPECT_EQ(value_of(ask(ctx, "{\"cmd\":\"audio_cap\"}"), "count"), std::to_string(std::min<uint64_t>(head, 8192)));

  const std::string state = ask(ctx, "{\"cmd\":\"audio_state\"}");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // Only the fixed parts are compared, because the counters depend on the run. The two constants
  // agree with each other: 65536 samples of 256 cycles are 16777216 cycles, one second of the
  // console's clock.
  EXPECT_EQ(state.rfind("{\"ok\":true,\"rate\":65536,\"samples_generated\":", 0), 0u) << state;
  EXPECT_NE(state.find(",\"cycles_per_sample\":256,\"samples_per_event\":"), std::string::npos) << state;
  EXPECT_NE(state.find(",\"fifo_a\":{\"write\":"), std::string::npos);
  EXPECT_NE(state.find(",\"dma2\":{\"next_source\":"), std::string::npos);

  // The value of enabled is left open, so the test passes with tracing on or off.
  const std::string trace = ask(ctx, "{\"cmd\":\"audio_trace\"}");
  EXPECT_EQ(trace.rfind("{\"ok\":true,\"enabled\":", 0), 0u) << trace;
}

TEST_F(PictureMachine, MatrixStateAndTheSoundDriver) {
  // The size of 4096 is reported even while the mapper is inactive, and the test never sets it.
  EXPECT_EQ(ask(ctx, "{\"cmd\":\"matrix_state\"}"),
            "{\"ok\":true,\"active\":false,\"command\":0,\"physical\":0,\"virtual\":0,\"size\":4096,\"commands\":0,"
            "\"mappings\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}");
  // The fields are set directly, without going through guest writes. Source is reported as
  // physical and destination as virtual.
  console.bus.mapper.enabled = 1;
  console.bus.mapper.command = 0x11;
  console.bus.mapper.source = 0x400;
  console.bus.mapper.destination = 0x200;
  console.bus.mapper.map_count = 3;
  // The top bit is set to show that pages are printed unsigned: 4294966784, where a signed print
  // would give -512.
  console.bus.mapper.pages[15] = 0xFFFFFE00u;
  EXPECT_EQ(ask(ctx, "{\"cmd\":\"matrix_state\"}"),
            "{\"ok\":true,\"active\":true,\"command\":17,\"physical\":1024,\"virtual\":512,\"size\":4096,"
            "\"commands\":3,\"mappings\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,4294966784]}");
  // No driver in this cartridge, and nothing in RAM where its state would be.
  EXPECT_EQ(ask(ctx, "{\"cmd\":\"m4a_detect\"}"), "{\"ok\":true,\"sigs\":[]}");
  EXPECT_EQ(ask(ctx, "{\"cmd\":\"m4a_dump\"}").rfind("{\"ok\":true,\"live\":false,", 0), 0u);
}

// A ROM holding the driver's literal pool: SoundInfo pointer, the "Smsh"
// word, its RAM routine, the register and the size.
TEST(InspectionSignatures, DetectsASyntheticDriverSignature) {
  std::vector<uint8_t> rom(0x400, 0);
  const uint32_t pool[] = {0x03007FF0u, 0x68736D53u, 0x03001001u, 0x04000006u, 0x350u};
  // The pool sits at 0x120, which is 288, the offset the reply must name. The routine's address is
  // reported with its low bit, the ARM mark for Thumb code, still set: 0x03001001 is 50335745.
  std::memcpy(rom.data() + 0x120, pool, sizeof pool);
  auto bus = std::make_unique<gba::GbaBus>();
  bus->set_rom(rom.data(), rom.size());
  Context ctx;
  ctx.bus = bus.get();
  EXPECT_EQ(ask(ctx, "{\"cmd\":\"m4a_detect\"}"),
            "{\"ok\":true,\"sigs\":[{\"sound_main_off\":288,\"sound_main_ram\":50335745}]}");
}

// The hash of a fixed memory image, checked against values computed once
// with a separate script (64-bit FNV-1a from the protocol's basis).
TEST(InspectionStateHash, FixedImageAndOneChangedByte) {
  auto bus = std::make_unique<gba::GbaBus>();
  // Each region gets its own byte pattern, so hashing the wrong region or the wrong length shows
  // up. The expected hashes below belong to exactly these formulas; changing one means computing
  // its region's hash and the combined one again.
  for (uint32_t i = 0; i < gba::GbaBus::kIwramSize; ++i) bus->iwram[i] = static_cast<uint8_t>(i * 13 + 1);
  for (uint32_t i = 0; i < gba::GbaBus::kEwramSize; ++i) bus->ewram[i] = static_cast<uint8_t>(i >> 3);
  for (uint32_t i = 0; i < gba::GbaBus::kVramSize; ++i) bus->vram[i] = static_cast<uint8_t>(i * 7);
  for (uint32_t i = 0; i < gba::GbaBus::kPaletteSize; ++i) bus->palette[i] = static_cast<uint8_t>(i);
  for (uint32_t i = 0; i < gba::GbaBus::kOamSize; ++i) bus->oam[i] = static_cast<uint8_t>(255 - (i & 0xFF));
  const uint64_t saved_cycles = g_runtime_cycles;
  // A value wider than 32 bits shows that the cycle count is not cut: 0x123456789 is 4886718345.
  // The counter is global, so it is saved before and put back at the end; the EXPECT checks in
  // between do not leave the test early.
  g_runtime_cycles = 0x123456789ull;
  Context ctx;
  ctx.bus = bus.get();
  EXPECT_EQ(ask(ctx, "{\"cmd\":\"state_hash\"}"),
            "{\"ok\":true,\"cycles\":4886718345,\"iwram\":\"4e84f32f16008383\",\"ewram\":\"957ee7d7f5bf0383\","
            "\"vram\":\"48965047f2310383\",\"pal\":\"88cf7baad1c48b83\",\"oam\":\"ba391f5f5b07ff83\","
            "\"hash\":\"5dfa709c442dc31f\"}");
  // Flips the lowest bit of one byte, 250 to 251. Only the oam hash and the combined hash may
  // change; the other four regions must repeat their values.
  bus->oam[5] ^= 1;
  EXPECT_EQ(ask(ctx, "{\"cmd\":\"state_hash\"}"),
            "{\"ok\":true,\"cycles\":4886718345,\"iwram\":\"4e84f32f16008383\",\"ewram\":\"957ee7d7f5bf0383\","
            "\"vram\":\"48965047f2310383\",\"pal\":\"88cf7baad1c48b83\",\"oam\":\"ada0dd24306c18e4\","
            "\"hash\":\"578aac2b18c79dca\"}");
  g_runtime_cycles = saved_cycles;
}

// A variable that is set counts as on unless its text is exactly 0, so an empty value is on too.
// The log tests choose their expected reply by this.
bool switch_on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "0") != 0;
}

// The runtime's trace ring, interrupt log and the I/O write capture against
// small golden lines; each runs once with its switch off and once on.
TEST(InspectionLogs, RuntimeTrace) {
  // Clearing the ring makes the sequence numbers predictable: the two events below become 1 and 2.
  runtime_trace_reset();
  const ArmCpuState saved = g_cpu;
  g_cpu = ArmCpuState{};
  // Gives each register a distinct value, so a swapped column would show: r12 must read 0x10C,
  // which is 268. R15 becomes 0x10F, yet the reply's pc is 0x08000300, the address passed with the
  // event.
  for (int i = 0; i < 16; ++i) g_cpu.R[i] = 0x100u + static_cast<uint32_t>(i);
  g_cpu.cpsr = 0x1F;
  g_runtime_cycles = 5000;
  runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000100u, 0x08000200u, 7, 9);
  g_runtime_cycles = 5100;
  runtime_trace_event(RUNTIME_TRACE_IRQ, 0x08000300u, 0x18, 1, 0);
  // The registers are put back before the request, so the values in the reply can only come from
  // copies taken when the event was recorded.
  g_cpu = saved;
  Context ctx;
  ctx.trace_copy = runtime_trace_copy_recent;
  // A limit of one returns the newest event, the interrupt with sequence number 2.
  const std::string reply = ask(ctx, "{\"cmd\":\"runtime_trace\",\"max\":1}");
  if (switch_on("KORVANE_RUNTIME_TRACE")) {
    EXPECT_EQ(reply,
              "{\"ok\":true,\"enabled\":true,\"count\":1,\"entries\":[{\"seq\":2,\"cycles\":5100,\"kind\":6,"
              "\"pc\":134218496,\"cpsr\":31,\"addr\":24,\"value\":1,\"aux\":0,\"r0\":256,\"r1\":257,\"r2\":258,"
              "\"r3\":259,\"r4\":260,\"r5\":261,\"r12\":268,\"r13\":269,\"r14\":270}]}");
    EXPECT_EQ(value_of(ask(ctx, "{\"cmd\":\"runtime_trace\"}"), "count"), "2");
  } else {
    EXPECT_EQ(reply, "{\"ok\":true,\"enabled\":false,\"count\":0,\"entries\":[]}");
  }
  // A count of zero gives no entries whether the switch is on or off, so this check stands outside
  // the branch.
  EXPECT_NE(ask(ctx, "{\"cmd\":\"runtime_trace\",\"count\":0}").find(",\"count\":0,\"entries\":[]}"),
            std::string::npos);
  // Empties the ring again so that later tests do not find these two events.
  runtime_trace_reset();
}

TEST(InspectionLogs, InterruptLog) {
  test::Console console{"picture", gba::BiosHleMode::Lle};
  // The log's total runs on across the process, so the expectations are relative to the count
  // found here.
  const uint32_t before = runtime_irq_log_count();
  g_runtime_cycles = 777;
  // The cycle and the halt flag are not arguments: the record call picks them up from these
  // globals, so they must be set before each call. The flag goes back to 0 afterwards.
  g_runtime_irq_from_halt = 0;
  runtime_irq_log_record(0x0001, 0x08000404u, 0x1F);
  g_runtime_cycles = 888;
  g_runtime_irq_from_halt = 1;
  runtime_irq_log_record(0x0008, 0x08000408u, 0x9F);
  g_runtime_irq_from_halt = 0;
  // An empty context is enough, since the interrupt log belongs to the runtime and not to a bus.
  const Context ctx;
  const std::string reply = ask(ctx, "{\"cmd\":\"irq_cap\",\"count\":2}");
  // Entries come oldest first, and the total counts everything logged even when fewer entries are
  // returned.
  EXPECT_EQ(reply, "{\"ok\":true,\"total\":" + std::to_string(before + 2) +
                       ",\"count\":2,\"entries\":[{\"cycle\":777,\"src\":1,\"ret\":134218756,\"cpsr\":31,"
                       "\"from_halt\":0},{\"cycle\":888,\"src\":8,\"ret\":134218760,\"cpsr\":159,\"from_halt\":1}]}");
  EXPECT_EQ(ask(ctx, "{\"cmd\":\"irq_cap\",\"max\":0}"),
            "{\"ok\":true,\"total\":" + std::to_string(before + 2) + ",\"count\":0,\"entries\":[]}");
}

TEST(InspectionLogs, IoWriteCapture) {
  test::Console console{"picture", gba::BiosHleMode::Lle};
  const uint64_t before = gba::gba_mmio_cap_total();
  // The capture stamps a write with the global program counter and cycle count, so both are set
  // before the write: 0x08000123 comes back as 134218019.
  g_cpu.R[15] = 0x08000123u;
  g_runtime_cycles = 4242;
  console.bus.write16(0x04000000u, 0x0403);
  Context ctx;
  ctx.bus = &console.bus;
  const std::string reply = ask(ctx, "{\"cmd\":\"mmio_cap\",\"count\":1}");
  if (switch_on("KORVANE_MMIO_CAP")) {
    // One 16-bit write makes one entry of size 2, not two byte entries. Entries are numbered from
    // 0, so the new one has the number that was the total before it.
    EXPECT_EQ(reply, "{\"ok\":true,\"enabled\":true,\"total\":" + std::to_string(before + 1) +
                         ",\"oldest\":0,\"first\":" + std::to_string(before) +
                         ",\"count\":1,\"entries\":[{\"cycle\":4242,\"addr\":67108864,\"value\":1027,\"size\":2,"
                         "\"pc\":134218019}]}");
  } else {
    // With the capture off the totals are left unchecked; only the flag and the empty list are
    // fixed.
    EXPECT_EQ(reply.rfind("{\"ok\":true,\"enabled\":false,", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"count\":0,\"entries\":[]}"), std::string::npos) << reply;
  }
}

}  // namespace
}  // namespace korvane::debug
