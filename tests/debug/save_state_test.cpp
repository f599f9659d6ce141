// The save-state image on the savestate cartridge: round trips in every
// form, deterministic loading, every refused image leaving the machine as it
// was, the accepted oddities, and a loop of damaged images.
#include "debug/save_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "debug/mod_state.h"
#include "debug/state_test_machine.h"
#include "runtime/call_return_stack.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace {

using state_test::Image;
using state_test::Section;
using state_test::StateMachine;
using state_test::tag;
using state_test::TestMod;

// Section names as the 32-bit values that Section::tag holds, so sections can be found and
// compared without handling text.
constexpr uint32_t kCpu0 = tag("CPU0");
constexpr uint32_t kIrq0 = tag("IRQ0");
constexpr uint32_t kBus0 = tag("BUS0");
constexpr uint32_t kIo0 = tag("IO_0");
constexpr uint32_t kAud0 = tag("AUD0");
constexpr uint32_t kSav0 = tag("SAV0");
constexpr uint32_t kPpu0 = tag("PPU0");
constexpr uint32_t kMeta = tag("META");
constexpr uint32_t kMods = tag("MODS");

// Continuations that fit a call-return stack of three entries.
korvane::RuntimeIrqState three_deep_irq_state() {
  // The values keep the rules that loading checks: a frame's saved floor is at most its call depth
  // (1 and 2), the call depth and the overall floor are at most the stack's three entries, and
  // both return depths are at most the number of continuations, here 1.
  korvane::RuntimeIrqState irq;
  korvane::RuntimeIrqContinuation c;
  c.r0 = 0x11;
  c.r1 = 0x22;
  c.r2 = 0x33;
  c.r3 = 0x44;
  c.r12 = 0x55;
  c.saved_floor = 1;
  c.call_depth = 2;
  c.saved_iret_depth = 0;
  irq.continuations = {c};
  irq.floor = 2;
  irq.iret_depth = 1;
  return irq;
}

void install_irq_continuations() {
  // Three entries, enough for the call depth and the floor of 2 used by the state installed next
  // to them.
  const uint32_t entries[3] = {0x08000101u, 0x08000201u, 0x03000010u};
  runtime_call_stack_restore(entries, 3);
  korvane::runtime_restore_irq_state(three_deep_irq_state());
}

// The machine's devices belong to m, but the CPU, the call-return stack, the interrupt state and
// the clocks are process-wide. That is why TearDown resets some of them and why the tests set and
// compare them directly.
class SaveStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a machine
    // without its BIOS.
    ASSERT_TRUE(m.bios_ok);
    m.run_to_frame(40);
  }
  // Tests that follow in this process start without this run's interrupt
  // state, return-yield mode and clocks.
  void TearDown() override {
    korvane::runtime_restore_irq_state({});
    korvane::runtime_set_return_yield(false);
    korvane::runtime_restore_timing_context(korvane::RuntimeTimingContext{});
  }

  // Everything a refused load must leave alone, beside the image itself.
  struct Observed {
    std::vector<uint8_t> image;
    uint64_t cycles = 0;
    uint32_t floor = 0, nest = 0, iret = 0;
    std::vector<uint8_t> mod_a, mod_b;
  };
  // Saving is itself part of the observation: it hands pending cycles to the devices and closes
  // the registry passed in. Register providers before the first call, and compare two observations
  // made with the same registry.
  Observed observe(korvane::debug::ModStateRegistry* mods = nullptr) {
    Observed o;
    o.image = m.save(mods);
    // Compared beside the image because an image without continuations has no IRQ0 section to show
    // a change in them.
    o.cycles = g_runtime_cycles;
    o.floor = g_call_return_floor;
    o.nest = g_irq_nest_depth;
    o.iret = g_irq_iret_depth;
    o.mod_a = mod_a.state;
    o.mod_b = mod_b.state;
    return o;
  }
  void expect_same(const Observed& before, const Observed& after) {
    EXPECT_TRUE(before.image == after.image);
    EXPECT_EQ(before.cycles, after.cycles);
    EXPECT_EQ(before.floor, after.floor);
    EXPECT_EQ(before.nest, after.nest);
    EXPECT_EQ(before.iret, after.iret);
    EXPECT_EQ(before.mod_a, after.mod_a);
    EXPECT_EQ(before.mod_b, after.mod_b);
  }

  // Sets both mods back to known states on every call, so one fixture can serve many registries in
  // turn. The registry has to be still open. The providers work on mod_a and mod_b, which must
  // outlive it.
  void register_mods(korvane::debug::ModStateRegistry& registry) {
    mod_a.state = {1, 2, 3};
    mod_b.state = {9, 8, 7, 6};
    std::string error;
    ASSERT_TRUE(registry.register_provider(mod_a.provider("alpha"), &error)) << error;
    ASSERT_TRUE(registry.register_provider(mod_b.provider("beta.v2", 7), &error)) << error;
  }

  StateMachine m;
  TestMod mod_a, mod_b;
};

TEST_F(SaveStateTest, RoundTripsAsVersionTwo) {
  const std::vector<uint8_t> a = m.save();
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(0, std::memcmp(a.data(), "GBAS", 4));
  const Image image = Image::parse(a);
  EXPECT_EQ(2u, image.version);
  EXPECT_EQ(0, std::memcmp(image.digest.data(), m.rom_sha1.data(), 40));
  std::vector<uint32_t> tags;
  for (const Section& s : image.sections) tags.push_back(s.tag);
  // Saving fixes the order of the sections as well as their set. With no continuations and no
  // providers there is neither IRQ0 nor MODS.
  EXPECT_EQ((std::vector<uint32_t>{kCpu0, kBus0, kIo0, kAud0, kSav0, kPpu0, kMeta}), tags);
  std::string error;
  ASSERT_TRUE(m.load(a, &error)) << error;
  EXPECT_TRUE(a == m.save());
  // The same machine gives the same bytes, again and again.
  EXPECT_TRUE(a == m.save());
}

TEST_F(SaveStateTest, RoundTripsWithIrqContinuationsAsVersionThree) {
  install_irq_continuations();
  const std::vector<uint8_t> a = m.save();
  Image image = Image::parse(a);
  ASSERT_EQ(3u, image.version);
  ASSERT_NE(nullptr, image.find(kIrq0));
  // The header is three words, 12 bytes: floor, interrupt-return depth and count. The one
  // continuation adds eight words, 32 bytes: five registers, saved floor, call depth and saved
  // return depth.
  EXPECT_EQ(12u + 32u, image.find(kIrq0)->body.size());
  // Both are cleared before the load, so the depths checked below can only come from the image.
  korvane::runtime_restore_irq_state({});
  runtime_call_stack_restore(nullptr, 0);
  std::string error;
  ASSERT_TRUE(m.load(a, &error)) << error;
  EXPECT_EQ(3u, runtime_call_stack_depth());
  // One continuation in the image gives a nesting depth of 1.
  EXPECT_EQ(1u, g_irq_nest_depth);
  EXPECT_EQ(2u, g_call_return_floor);
  EXPECT_TRUE(a == m.save());
}

TEST_F(SaveStateTest, RoundTripsANonEmptyCallReturnStack) {
  const uint32_t entries[5] = {0x08000101u, 0x08000201u, 0x08000301u, 0x03000011u, 0x08000401u};
  runtime_call_stack_restore(entries, 5);
  const std::vector<uint8_t> a = m.save();
  runtime_call_stack_restore(nullptr, 0);
  std::string error;
  ASSERT_TRUE(m.load(a, &error)) << error;
  ASSERT_EQ(5u, runtime_call_stack_depth());
  // The fourth entry is the one address outside the cartridge range, so a shifted or reversed
  // stack would show here.
  EXPECT_EQ(0x03000011u, runtime_call_stack_data()[3]);
  EXPECT_TRUE(a == m.save());
}

TEST_F(SaveStateTest, RoundTripsTheStateOfTwoModProviders) {
  korvane::debug::ModStateRegistry registry;
  register_mods(registry);
  const std::vector<uint8_t> a = m.save(&registry);
  Image image = Image::parse(a);
  ASSERT_NE(nullptr, image.find(kMods));
  // MODS comes after the device sections.
  EXPECT_EQ(kMods, image.sections.back().tag);
  EXPECT_TRUE(registry.closed());
  // Both states are changed before the load, one to other bytes and one to nothing, so finding the
  // old values proves they were restored.
  mod_a.state = {0};
  mod_b.state.clear();
  std::string error;
  ASSERT_TRUE(m.load(a, &error, &registry)) << error;
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), mod_a.state);
  EXPECT_EQ((std::vector<uint8_t>{9, 8, 7, 6}), mod_b.state);
  EXPECT_TRUE(a == m.save(&registry));
}

// Saves at frame 100, runs to 200 and keeps that image as x. After running on to 237 it loads
// frame 100 again and repeats the way to 200, where the image must equal x byte for byte. A piece
// of state left out of the image would tend to make the two runs differ.
TEST_F(SaveStateTest, ALoadedStateRunsOnAsTheSavedOneDid) {
  m.run_to_frame(100);
  // The cartridge keeps its devices busy and never fails.
  EXPECT_NE(korvane::test::kFail, m.verdict());
  // These checks show that timers of work, DMA, audio and the save device have really been active
  // by frame 100; on an idle machine equal images would prove little.
  EXPECT_GT(m.iwram32(0x03007E14u), 10000u);
  EXPECT_GT(m.bus.io.dma_runs[1], 0u);
  EXPECT_GT(m.bus.io.dma_runs[2], 0u);
  EXPECT_GT(m.bus.audio.samples_generated(), 0u);
  EXPECT_TRUE(m.bus.save.dirty());
  const std::vector<uint8_t> a = m.save();
  m.run_to_frame(200);
  const std::vector<uint8_t> x = m.save();
  // The routine in IWRAM was replaced at the cartridge's frame 150.
  EXPECT_EQ(2u, m.iwram32(0x03007E1Cu));
  // Moves the machine past both saved points, so the load has to go back over the routine's
  // replacement: the value below returns from 2 to 1.
  m.run_to_frame(237);
  std::string error;
  ASSERT_TRUE(m.load(a, &error)) << error;
  EXPECT_EQ(1u, m.iwram32(0x03007E1Cu));
  EXPECT_EQ(100u, m.ppu.frame_count());
  m.run_to_frame(200);
  const std::vector<uint8_t> y = m.save();
  ASSERT_EQ(x.size(), y.size());
  EXPECT_TRUE(x == y);
}

TEST_F(SaveStateTest, SavingGivesPendingCyclesToTheDevices) {
  // Charged but not yet seen by the devices: the image has them stepped.
  korvane::runtime_flush_pending_cycles(m.bus, m.ppu);
  // The flush above left nothing pending, so these 7 cycles are what the save has to hand on.
  g_pending_cycles = 7;
  const std::vector<uint8_t> a = m.save();
  EXPECT_EQ(0u, g_pending_cycles);
  // Left over from before the load. They must be dropped: given to the devices of the loaded
  // machine, they would make the second image differ from the first.
  g_pending_cycles = 5;
  std::string error;
  ASSERT_TRUE(m.load(a, &error)) << error;
  EXPECT_EQ(0u, g_pending_cycles);
  EXPECT_TRUE(a == m.save());
}

// ---- Refused images ----

struct Refusal {
  const char* name;
  const char* text;  // exact; empty: a text beginning "snapshot: " taken from the device
  bool with_mods;    // the context has the two test providers
  bool null_registry;
  // Builds the bad image from three good ones: version 2, version 3 with continuations, and one
  // with a MODS section. Those images are passed as const, so a case edits a copy.
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>& v2, const std::vector<uint8_t>& v3,
                                     const std::vector<uint8_t>& mods, StateMachine& m)>
      make;
};

// Takes an image apart, lets f change it and puts it together again. The default count of -1
// writes the number of sections really there; another value is written as given, so the header can
// claim more than follows.
std::vector<uint8_t> edit(const std::vector<uint8_t>& bytes, const std::function<void(Image&)>& f,
                          int64_t count = -1) {
  Image image = Image::parse(bytes);
  f(image);
  return image.build(count);
}

// Magic, version and as many zero digest bytes as asked for, with nothing after them. A full
// digest has 40 bytes, so 21 ends the header inside it.
std::vector<uint8_t> header_only(uint32_t version, size_t digest_bytes) {
  std::vector<uint8_t> out = {'G', 'B', 'A', 'S'};
  state_test::append32(out, version);
  out.resize(out.size() + digest_bytes, 0);
  return out;
}

// A CPU0 of depth D followed by an IRQ0 of the given header and records.
void set_irq(Image& image, uint32_t depth, uint32_t floor, uint32_t iret, uint32_t count,
             const std::vector<std::array<uint32_t, 8>>& records) {
  // The image must already have CPU0 and IRQ0, since both pointers are used unchecked; the cases
  // therefore start from the version 3 image.
  Section* cpu = image.find(kCpu0);
  // Keeps the first 180 bytes, the register part, and writes the depth word and the entries after
  // it. Depth 3 makes a body of 180 + 4 + 12 = 196 bytes.
  cpu->body.resize(180);
  state_test::append32(cpu->body, depth);
  for (uint32_t i = 0; i < depth; ++i) state_test::append32(cpu->body, 0x08000101u + 0x100u * i);
  Section* irq = image.find(kIrq0);
  irq->body.clear();
  state_test::append32(irq->body, floor);
  state_test::append32(irq->body, iret);
  state_test::append32(irq->body, count);
  for (const auto& r : records)
    for (uint32_t v : r) state_test::append32(irq->body, v);
}

using Rec = std::array<uint32_t, 8>;
// Five register values, then saved floor 1, call depth 2 and saved return depth 0. It is valid for
// a stack of three entries and one continuation, so a case that uses it fails by the one thing it
// changes.
constexpr Rec kGoodRecord = {1, 2, 3, 4, 5, 1, 2, 0};

std::vector<Refusal> refusals() {
  using V = const std::vector<uint8_t>&;
  std::vector<Refusal> t;
  // The text is what the load must report. When an image breaks more than one rule, the text also
  // fixes which check comes first, so reordering the checks can break cases here.
  auto add = [&t](const char* name, const char* text, auto make, bool mods = false, bool null_registry = false) {
    t.push_back({name, text, mods, null_registry, make});
  };
  add("empty", "snapshot: empty/unreadable memory state", [](V, V, V, StateMachine&) { return std::vector<uint8_t>{}; });
  add("three bytes", "snapshot: bad magic (not a GBAS file)",
      [](V, V, V, StateMachine&) { return std::vector<uint8_t>{'G', 'B', 'A'}; });
  add("other magic", "snapshot: bad magic (not a GBAS file)", [](V v2, V, V, StateMachine&) {
    std::vector<uint8_t> b = v2;
    b[0] = 'g';
    return b;
  });
  // The version word is missing and is reported as 0. The text names version 2 as the runtime's,
  // although version 1 and 3 images load too.
  add("GBAS alone", "snapshot: version mismatch (file v0, runtime v2)",
      [](V, V, V, StateMachine&) { return std::vector<uint8_t>{'G', 'B', 'A', 'S'}; });
  add("version 4", "snapshot: version mismatch (file v4, runtime v2)",
      [](V v2, V, V, StateMachine&) { return edit(v2, [](Image& i) { i.version = 4; }); });
  // Only a to f are raised to capitals, so the digest has the same value but another spelling: the
  // comparison is by character.
  add("digest in upper case", "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)",
      [](V v2, V, V, StateMachine&) {
        return edit(v2, [](Image& i) {
          for (uint8_t& c : i.digest) c = static_cast<uint8_t>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
        });
      });
  // The count starts after 4 + 4 + 40 = 48 bytes, so 50 bytes leave half of it.
  add("header without count", "snapshot: truncated header",
      [](V v2, V, V, StateMachine&) { return std::vector<uint8_t>(v2.begin(), v2.begin() + 50); });
  add("header cut in the digest", "snapshot: truncated header",
      [](V, V, V, StateMachine&) { return header_only(2, 21); });
  add("count 0", "snapshot: missing required section",
      [](V v2, V, V, StateMachine&) { return edit(v2, [](Image& i) { i.sections.clear(); }); });
  add("impossible count", "snapshot: impossible section count",
      [](V v2, V, V, StateMachine&) { return edit(v2, [](Image&) {}, 0x10000000); });
  // Claims eight sections where seven follow. The four extra bytes are too few for the header of
  // the eighth.
  add("truncated section header", "snapshot: truncated section header", [](V v2, V, V, StateMachine&) {
    std::vector<uint8_t> b = edit(v2, [](Image&) {}, 8);
    b.insert(b.end(), {1, 2, 3, 4});
    return b;
  });
  // The last section still states its full length, which now reaches one byte past the end.
  add("section overruns", "snapshot: section overruns file", [](V v2, V, V, StateMachine&) {
    std::vector<uint8_t> b = v2;
    b.pop_back();
    return b;
  });
  add("duplicate section", "snapshot: duplicate section", [](V v2, V, V, StateMachine&) {
    return edit(v2, [](Image& i) { i.sections.push_back(i.sections.front()); });
  });
  // An unknown tag is ignored in version 2, but not when it occurs twice.
  add("duplicate unknown tag", "snapshot: duplicate section", [](V v2, V, V, StateMachine&) {
    return edit(v2, [](Image& i) {
      i.sections.push_back({tag("XTRA"), {1}});
      i.sections.push_back({tag("XTRA"), {2}});
    });
  });
  add("trailing data", "snapshot: trailing container data", [](V v2, V, V, StateMachine&) {
    std::vector<uint8_t> b = v2;
    b.push_back(0);
    return b;
  });
  // The tag is read from the four characters of the name and captured by value, because the
  // function is called long after this turn of the loop. META is not in the list of required
  // sections.
  for (const char* missing : {"CPU0", "BUS0", "IO_0", "AUD0", "SAV0", "PPU0"}) {
    const uint32_t gone = state_test::get32(reinterpret_cast<const uint8_t*>(missing));
    t.push_back({missing, "snapshot: missing required section", false, false,
                 [gone](V v2, V, V, StateMachine&) { return edit(v2, [gone](Image& i) { i.remove(gone); }); }});
  }
  // Renaming META keeps the number of sections at seven, so this is refused for its tags and not
  // for its count.
  add("v1 without META", "snapshot: unsupported legacy v1 section catalog", [](V v2, V, V, StateMachine&) {
    return edit(v2, [](Image& i) {
      i.version = 1;
      i.find(kMeta)->tag = tag("XTRA");
    });
  });
  // The body is empty and the tag unknown. Version 2 would ignore such a section; version 1 takes
  // exactly its seven.
  add("v1 with an eighth section", "snapshot: unsupported legacy v1 section catalog", [](V v2, V, V, StateMachine&) {
    return edit(v2, [](Image& i) {
      i.version = 1;
      i.sections.push_back({tag("XTRA"), {}});
    });
  });
  add("v1 of six sections", "snapshot: unsupported legacy v1 section catalog", [](V v2, V, V, StateMachine&) {
    return edit(v2, [](Image& i) {
      i.version = 1;
      i.remove(kMeta);
    });
  });
  // IRQ0 and version 3 belong together: this case has the section without the version, the next
  // the version without the section.
  add("v2 with IRQ0", "snapshot: IRQ section/version mismatch",
      [](V, V v3, V, StateMachine&) { return edit(v3, [](Image& i) { i.version = 2; }); });
  add("v3 without IRQ0", "snapshot: IRQ section/version mismatch", [](V v2, V, V, StateMachine&) {
    return edit(v2, [](Image& i) { i.version = 3; });
  });
  // The first text stands for lengths, counts and the IRQ0 header, the second for a continuation
  // record that contradicts the stack or the count.
  const char* kMetaText = "snapshot: invalid IRQ continuation metadata";
  const char* kFrameText = "snapshot: invalid IRQ continuation frame";
  auto irq_case = [&t](const char* name, const char* text, std::function<void(Image&)> f) {
    t.push_back({name, text, false, false, [f](V, V v3, V, StateMachine&) { return edit(v3, f); }});
  };
  // 170 bytes end inside the 180 bytes of registers; 182 in the next case leave half of the depth
  // word.
  irq_case("CPU0 shorter than the registers", kMetaText, [](Image& i) { i.find(kCpu0)->body.resize(170); });
  irq_case("CPU0 without a whole depth word", kMetaText, [](Image& i) { i.find(kCpu0)->body.resize(182); });
  // One above the limit. This is refused because the image carries continuations; without them a
  // larger depth loads as a full stack of 1024.
  irq_case("depth above 1024", kMetaText, [](Image& i) { set_irq(i, 1025, 0, 0, 1, {{1, 2, 3, 4, 5, 0, 0, 0}}); });
  irq_case("CPU0 length not matching its depth", kMetaText, [](Image& i) {
    set_irq(i, 3, 2, 0, 1, {kGoodRecord});
    i.find(kCpu0)->body.push_back(0);
  });
  // Version 3 needs at least one continuation and allows 1024 at most, so 0 and 1025 are both
  // refused.
  irq_case("no continuations", kMetaText, [](Image& i) { set_irq(i, 3, 2, 0, 0, {}); });
  irq_case("1025 continuations", kMetaText,
           [](Image& i) { set_irq(i, 3, 2, 0, 1025, std::vector<Rec>(1025, kGoodRecord)); });
  irq_case("IRQ0 length not matching its count", kMetaText, [](Image& i) {
    set_irq(i, 3, 2, 0, 1, {kGoodRecord});
    i.find(kIrq0)->body.push_back(0);
  });
  // Eight bytes hold the floor and the return depth but not the count.
  irq_case("IRQ0 header cut", kMetaText, [](Image& i) { i.find(kIrq0)->body.resize(8); });
  // A floor of 4 on a stack of 3 entries. The next case has a return depth of 2 with a single
  // continuation.
  irq_case("floor above the depth", kMetaText, [](Image& i) { set_irq(i, 3, 4, 0, 1, {kGoodRecord}); });
  irq_case("interrupt-return depth above the count", kMetaText,
           [](Image& i) { set_irq(i, 3, 2, 2, 1, {kGoodRecord}); });
  irq_case("frame's return depth above the count", kFrameText,
           [](Image& i) { set_irq(i, 3, 2, 0, 1, {{1, 2, 3, 4, 5, 1, 2, 2}}); });
  // Saved floor 3 against the frame's own call depth of 2; the case after it has a call depth of 4
  // on a stack of 3.
  irq_case("frame's floor above its depth", kFrameText,
           [](Image& i) { set_irq(i, 3, 2, 0, 1, {{1, 2, 3, 4, 5, 3, 2, 0}}); });
  irq_case("frame deeper than the stack", kFrameText,
           [](Image& i) { set_irq(i, 3, 2, 0, 1, {{1, 2, 3, 4, 5, 1, 4, 0}}); });
  // The first record is good, so the check has to go on past it.
  irq_case("second frame bad", kFrameText, [](Image& i) {
    set_irq(i, 3, 2, 0, 2, {kGoodRecord, {1, 2, 3, 4, 5, 1, 4, 0}});
  });
  // MODS, without providers (no registry, an empty one) and with the two.
  auto with_mods_section = [](V v2, V mods) {
    // The section is copied out of the temporary image within this one expression; a pointer kept
    // from find would dangle after it.
    return edit(v2, [&mods](Image& i) { i.sections.push_back(*Image::parse(mods).find(kMods)); });
  };
  // No registry and an empty one must refuse in the same way: the catalog counts two providers and
  // there are none to take them.
  add("MODS naming providers, no registry", "mod state: catalog format or provider count mismatch",
      [with_mods_section](V v2, V, V mods, StateMachine&) { return with_mods_section(v2, mods); }, false, true);
  add("MODS naming providers, empty registry", "mod state: catalog format or provider count mismatch",
      [with_mods_section](V v2, V, V mods, StateMachine&) { return with_mods_section(v2, mods); });
  add("providers and a v1 image", "snapshot: legacy v1 has no MODS migration for active mod catalog",
      [](V v2, V, V, StateMachine&) { return edit(v2, [](Image& i) { i.version = 1; }); }, true);
  add("providers and no MODS", "snapshot: missing MODS section for active mod catalog",
      [](V v2, V, V, StateMachine&) { return v2; }, true);
  add("providers and another schema", "mod state: provider catalog/schema mismatch",
      [](V, V, V mods, StateMachine&) {
        return edit(mods, [](Image& i) {
          std::vector<uint8_t>& b = i.find(kMods)->body;
          // version, count, alpha's id length and id, then its schema
          b[8 + 2 + 5] ^= 1;
        });
      },
      true);
  add("providers and one entry too many", "mod state: catalog format or provider count mismatch",
      [](V, V, V mods, StateMachine&) {
        // The low byte of the count, which goes from 2 to 3 while the entries stay two.
        return edit(mods, [](Image& i) { i.find(kMods)->body[4] = 3; });
      },
      true);
  add("providers and a bad marker", "test mod: bad marker",
      [](V, V, V mods, StateMachine&) {
        return edit(mods, [](Image& i) {
          std::vector<uint8_t>& b = i.find(kMods)->body;
          // Alpha's payload starts at 23: the schema at 15, then four bytes of schema and four of
          // payload length.
          b[8 + 2 + 5 + 8] ^= 0xFF;  // alpha's first payload byte
        });
      },
      true);
  add("providers and trailing MODS data", "mod state: trailing data in MODS section",
      [](V, V, V mods, StateMachine&) { return edit(mods, [](Image& i) { i.find(kMods)->body.push_back(0); }); },
      true);
  // Device bodies this machine refuses.
  t.push_back({"SAV0 of another save kind", "", false, false, [](V v2, V, V, StateMachine&) {
                 // The section is well formed, written by a real flash device, but does not fit
                 // the kind of save memory this cartridge has.
                 gba::GbaSave flash;
                 flash.configure_flash(65536);
                 korvane::debug::SnapshotWriter w;
                 flash.serialize(w);
                 return edit(v2, [&w](Image& i) { i.find(kSav0)->body = w.data(); });
               }});
  t.push_back({"AUD0 ring index out of range", "", false, false, [](V v2, V, V, StateMachine&) {
                 return edit(v2, [](Image& i) {
                   state_test::put32(i.find(kAud0)->body.data() + 214 + 2 * 16384, 16384);
                 });
               }});
  // A refusal only found while restoring: the machine is put back.
  add("BUS0 cut short", "snapshot: BUS0 section refused",
      [](V v2, V, V, StateMachine&) { return edit(v2, [](Image& i) { i.find(kBus0)->body.resize(1000); }); });
  return t;
}

TEST_F(SaveStateTest, RefusedImagesLeaveTheMachineAsItWas) {
  // The sources every case is made from.
  const std::vector<uint8_t> v2 = m.save();
  install_irq_continuations();
  const std::vector<uint8_t> v3 = m.save();
  // Back to no continuations, so the later saves are version 2 again.
  korvane::runtime_restore_irq_state({});
  runtime_call_stack_restore(nullptr, 0);
  std::vector<uint8_t> mods_image;
  {
    korvane::debug::ModStateRegistry registry;
    register_mods(registry);
    mods_image = m.save(&registry);
  }
  // Everything the checks must leave alone is away from its saved value.
  const uint32_t entries[2] = {0x08000501u, 0x08000601u};
  // A stack of two entries with addresses that the good images do not hold. Together with the
  // values set next, it makes a partly applied image visible.
  runtime_call_stack_restore(entries, 2);
  g_runtime_tick_adjust_state = 0x5EED;
  m.counter_b = 77;
  g_runtime_cycles += 12345;

  for (const Refusal& r : refusals()) {
    SCOPED_TRACE(r.name);
    // A new registry for each case, because observing with it closes it to further providers.
    korvane::debug::ModStateRegistry registry;
    korvane::debug::ModStateRegistry* mods = r.null_registry ? nullptr : &registry;
    if (r.with_mods) register_mods(registry);
    const std::vector<uint8_t> bad = r.make(v2, v3, mods_image, m);
    std::string expected = r.text;
    if (expected.empty()) {
      // SAV0 is asked first. If the device accepts it, the damage has to be in AUD0, whose own
      // check must then refuse. The load is expected to pass the device's text on unchanged.
      Image image = Image::parse(bad);
      std::string device_text;
      const Section* s = image.find(kSav0);
      std::vector<uint8_t> sav = s->body;
      if (!m.bus.save.validate_snapshot(sav.data(), sav.size(), &device_text)) {
        expected = device_text;
      } else {
        const std::vector<uint8_t>& aud = image.find(kAud0)->body;
        EXPECT_FALSE(m.bus.audio.validate_snapshot(aud.data(), aud.size(), &device_text));
        expected = device_text;
      }
      EXPECT_EQ(0u, expected.rfind("snapshot: ", 0)) << expected;
    }
    // This save also hands pending cycles to the devices, so the load starts with none and the two
    // observations compare like with like.
    const Observed before = observe(mods);
    std::string error;
    // data() of an empty vector may or may not be null, so the null pointer is passed explicitly.
    const uint8_t* data = bad.empty() ? nullptr : bad.data();
    EXPECT_FALSE(korvane::debug::load_state_bytes(data, bad.size(), m.context(mods), &error));
    EXPECT_EQ(expected, error);
    // For the shortened BUS0 the load has already replaced the CPU state when the refusal comes,
    // so equality here depends on the machine being put back from a backup.
    expect_same(before, observe(mods));
    EXPECT_EQ(2u, runtime_call_stack_depth());
    EXPECT_EQ(0x5EEDu, g_runtime_tick_adjust_state);
    EXPECT_EQ(77u, m.counter_b);
  }
  std::string error;
  // A size of 0 counts as empty even with a valid pointer.
  EXPECT_FALSE(korvane::debug::load_state_bytes(v2.data(), 0, m.context(), &error));
  EXPECT_EQ("snapshot: empty/unreadable memory state", error);
  korvane::debug::SnapshotContext unwired = m.context();
  // Loading and saving both check the context before they use it and give the same text.
  unwired.ppu = nullptr;
  EXPECT_FALSE(korvane::debug::load_state_bytes(v2.data(), v2.size(), unwired, &error));
  EXPECT_EQ("snapshot: bus/ppu not wired", error);
  std::vector<uint8_t> out;
  EXPECT_FALSE(korvane::debug::save_state_bytes(&out, unwired, &error));
  EXPECT_EQ("snapshot: bus/ppu not wired", error);
  EXPECT_FALSE(korvane::debug::save_state_bytes(nullptr, m.context(), &error));
  EXPECT_EQ("snapshot: output buffer not provided", error);
}

// Without the backup image: a good image loads as load_state_bytes loads it,
// a refusal of the checks leaves the machine as it was, and a section its
// device refuses after them reports as with the backup, the machine left
// part loaded (the sections before it in).
TEST_F(SaveStateTest, LoadingWithoutBackup) {
  const std::vector<uint8_t> a = m.save();
  m.run_to_frame(m.ppu.frame_count() + 5);
  const std::vector<uint8_t> b = m.save();
  // If the two images were equal, the loads below could not be told from doing nothing.
  ASSERT_FALSE(a == b);
  auto load = [this](const std::vector<uint8_t>& image, std::string* error) {
    return korvane::debug::load_state_bytes_without_backup(image.data(), image.size(), m.context(), error);
  };
  std::string error;
  ASSERT_TRUE(load(a, &error)) << error;
  EXPECT_TRUE(a == m.save());
  ASSERT_TRUE(load(b, &error)) << error;
  EXPECT_TRUE(b == m.save());

  EXPECT_FALSE(load(edit(a, [](Image& i) { i.version = 4; }), &error));
  EXPECT_EQ(error.rfind("snapshot: version mismatch", 0), 0u) << error;
  // The version is checked before anything is applied, so the machine is still at b without a
  // backup being needed.
  EXPECT_TRUE(b == m.save());

  // The machine is at b here. The refused image is made from a, so a change in g_cpu shows that
  // its CPU section was applied.
  const ArmCpuState cpu_b = g_cpu;
  EXPECT_FALSE(load(edit(a, [](Image& i) { i.find(kBus0)->body.resize(1000); }), &error));
  EXPECT_EQ("snapshot: BUS0 section refused", error);
  EXPECT_NE(0, std::memcmp(&g_cpu, &cpu_b, sizeof cpu_b));  // the CPU section went in
  // Saves the half-loaded machine and compares it by section: CPU0 comes from a, while BUS0, the
  // section that was refused, is still that of b.
  Image part = Image::parse(m.save()), image_a = Image::parse(a), image_b = Image::parse(b);
  EXPECT_EQ(part.find(kBus0)->body, image_b.find(kBus0)->body);
  EXPECT_EQ(part.find(kCpu0)->body, image_a.find(kCpu0)->body);
}

// ---- Accepted oddities ----

TEST_F(SaveStateTest, AnUnknownSectionInVersionTwoIsIgnored) {
  // The extra section goes in third place, between BUS0 and IO_0, so the load has to step over it
  // by its length to find the rest.
  const std::vector<uint8_t> a = m.save();
  std::string error;
  ASSERT_TRUE(m.load(edit(a, [](Image& i) { i.sections.insert(i.sections.begin() + 2, {tag("XTRA"), {1, 2, 3}}); }),
                     &error))
      << error;
  EXPECT_TRUE(a == m.save());
}

TEST_F(SaveStateTest, DepthWordsBeyondTheEntriesLoad) {
  const std::vector<uint8_t> a = m.save();
  std::string error;
  // Five claimed, two there: the rest read as zero.
  ASSERT_TRUE(m.load(edit(a,
                          [](Image& i) {
                            std::vector<uint8_t>& b = i.find(kCpu0)->body;
                            // Drops what followed the registers, then writes a depth of 5 and two
                            // entries.
                            b.resize(180);
                            state_test::append32(b, 5);
                            state_test::append32(b, 0x08000101u);
                            state_test::append32(b, 0x08000201u);
                          }),
                     &error))
      << error;
  ASSERT_EQ(5u, runtime_call_stack_depth());
  EXPECT_EQ(0x08000201u, runtime_call_stack_data()[1]);
  EXPECT_EQ(0u, runtime_call_stack_data()[4]);
  // Above 1024: a full stack of 1024.
  ASSERT_TRUE(m.load(edit(a,
                          [](Image& i) {
                            std::vector<uint8_t>& b = i.find(kCpu0)->body;
                            b.resize(180);
                            // A depth of 5000 with no entries after it: the stack is capped at
                            // 1024 and the load still succeeds.
                            state_test::append32(b, 5000);
                          }),
                     &error))
      << error;
  EXPECT_EQ(1024u, runtime_call_stack_depth());
}

TEST_F(SaveStateTest, AShortMetaSetsTheTickAdjustStateToZero) {
  // Saved as 0, so that the machine after the short load, which sets it to 0, can match the first
  // image.
  g_runtime_tick_adjust_state = 0;
  const std::vector<uint8_t> a = m.save();
  g_runtime_tick_adjust_state = 99;
  // Cleared so that a non-zero value afterwards shows the part of META that is still there was
  // read.
  m.counter_a = 0;
  std::string error;
  // Keeps the first 24 bytes, which end before the tick-adjust state.
  ASSERT_TRUE(m.load(edit(a, [](Image& i) { i.find(kMeta)->body.resize(24); }), &error)) << error;
  EXPECT_EQ(0u, g_runtime_tick_adjust_state);
  EXPECT_NE(0u, m.counter_a);
  EXPECT_TRUE(a == m.save());
}

TEST_F(SaveStateTest, WithoutRomTextTheDigestIsNeitherWrittenNorCompared) {
  korvane::debug::SnapshotContext ctx = m.context();
  ctx.rom_sha1_hex = nullptr;
  std::vector<uint8_t> a;
  std::string error;
  ASSERT_TRUE(korvane::debug::save_state_bytes(&a, ctx, &error));
  // The digest field keeps its place at bytes 8 to 47 and is filled with zero bytes, so the layout
  // of the image does not change.
  EXPECT_EQ(std::vector<uint8_t>(40, 0), std::vector<uint8_t>(a.begin() + 8, a.begin() + 48));
  ctx.rom_sha1_hex = "";
  const std::vector<uint8_t> other = edit(m.save(), [](Image& i) { i.digest.fill('7'); });
  EXPECT_TRUE(korvane::debug::load_state_bytes(other.data(), other.size(), ctx, &error)) << error;
}

TEST_F(SaveStateTest, AVersionOneImageOfTheSevenSectionsLoads) {
  const std::vector<uint8_t> a = m.save();
  const std::vector<uint8_t> v1 = edit(a, [](Image& i) { i.version = 1; });
  // Moves on from frame 40 so that the load has something to undo.
  m.run_to_frame(50);
  std::string error;
  ASSERT_TRUE(m.load(v1, &error)) << error;
  EXPECT_TRUE(a == m.save());
}

// ---- Damaged images ----

TEST_F(SaveStateTest, DamagedImagesAreRefusedOrLoadNeverOutOfBounds) {
  korvane::debug::ModStateRegistry registry;
  register_mods(registry);
  install_irq_continuations();
  // Taken with providers and continuations in place, so damage can also strike the MODS and IRQ0
  // sections.
  const std::vector<uint8_t> valid = m.save(&registry);
  // A fixed seed gives the same 300 images in every run, so a failing round can be repeated.
  std::mt19937 rng(0x5AFE);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = valid;
    // Kind 0 cuts the image at a random length, kind 1 overwrites one to eight bytes, and kind 2
    // does that and also cuts up to 63 bytes off the end.
    const uint32_t kind = rng() % 3;
    if (kind == 0) {
      // The remainder is always below the size, so at least one byte goes and the result may be
      // empty.
      bytes.resize(rng() % bytes.size());
    } else {
      const int changes = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < changes; ++i) {
        // Mostly where the structure is: the header, section headers, the
        // small sections at the end.
        const size_t at = rng() % 2 ? rng() % 600 : bytes.size() - 1 - rng() % 300;
        // The new value can equal the old one and a hit may land in plain data, so a damaged image
        // is allowed to load.
        bytes[at] = static_cast<uint8_t>(rng());
      }
      if (kind == 2) bytes.resize(bytes.size() - rng() % 64);
    }
    const Observed before = observe(&registry);
    std::string error;
    const bool loaded = m.load(bytes, &error, &registry);
    if (!loaded) {
      SCOPED_TRACE(round);
      // Any of the three sources may refuse: the container checks, the mod registry or a test
      // provider.
      EXPECT_TRUE(error.rfind("snapshot: ", 0) == 0 || error.rfind("mod state: ", 0) == 0 ||
                  error.rfind("test mod: ", 0) == 0)
          << error;
      expect_same(before, observe(&registry));
    }
    // Back to the valid machine for the next round.
    ASSERT_TRUE(m.load(valid, &error, &registry)) << error;
  }
}

}  // namespace
