// The dispatcher over a context of test callbacks, without sockets.
#include "debug/debug_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "armv4t/cpu_state.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "json_check.h"
#include "runtime/yield.h"

namespace korvane::debug {
namespace {

using Context = TcpDebugServer::Context;

// Holds what one dispatch call hands back through its reference parameters. The text is the JSON
// reply; the flags say whether the client asked to quit and whether a step callback reported
// failure. A refused command can have ok false in the text while frame_failed stays false.
struct Reply {
  std::string text;
  bool quit = false;
  bool frame_failed = false;
};

// Sends one line through dispatch and checks that the reply parses as JSON. The text starts as
// "stale", which is not JSON, so a handler that leaves it alone or appends to it fails the check.
// The check does not abort, so the caller still gets the reply to compare.
Reply run(const Context& ctx, std::string_view line) {
  Reply r;
  r.text = "stale";
  dispatch(ctx, line, r.text, r.quit, r.frame_failed);
  EXPECT_TRUE(json_check::valid(r.text)) << r.text;
  return r;
}

// Builds the expected error reply. The message is pasted in without escaping, so a caller whose
// message holds quotes, backslashes or control characters must pass it already escaped for JSON.
std::string err(const std::string& message) { return "{\"ok\":false,\"error\":\"" + message + "\"}"; }

// Ping is recognised as a bare word and also as the value of an unrelated key, whereas quit must
// stand in its quotes: the bare word is unknown and leaves the quit flag unset.
TEST(Dispatch, PingQuitAndUnknown) {
  const Context ctx;
  EXPECT_EQ(run(ctx, "ping").text, "{\"ok\":true,\"who\":\"korvane_native\"}");
  EXPECT_EQ(run(ctx, "{\"x\":\"ping\"}").text, "{\"ok\":true,\"who\":\"korvane_native\"}");
  EXPECT_EQ(run(ctx, "quit").text, err("unknown command"));
  EXPECT_FALSE(run(ctx, "quit").quit);
  EXPECT_EQ(run(ctx, "").text, err("unknown command"));
  const Reply q = run(ctx, "{\"cmd\":\"quit\"}");
  EXPECT_EQ(q.text, "{\"ok\":true,\"bye\":true}");
  EXPECT_TRUE(q.quit);
}

TEST(Dispatch, NotWiredAndUnavailableTexts) {
  const Context ctx;
  // With no callbacks or pointers in the context, the replies show which part each command misses
  // first. Continue and resume still succeed without a callback, and frame and counters print zero
  // for a null pointer instead of an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"cmd\":\"run_frames\",\"n\":1}", err("step callback not wired")},
      {"{\"cmd\":\"step\"}", err("step callback not wired")},
      {"{\"cmd\":\"step_to_vblank\"}", err("step callback not wired")},
      {"{\"cmd\":\"step_inst\"}", err("step_inst callback not wired")},
      {"{\"cmd\":\"pause\"}", err("pause callback not wired")},
      {"{\"cmd\":\"continue\"}", "{\"ok\":true,\"run\":\"running\"}"},
      {"{\"cmd\":\"resume\"}", "{\"ok\":true,\"run\":\"running\"}"},
      {"{\"cmd\":\"run_status\"}", err("no run_status")},
      {"{\"cmd\":\"set_keyinput\",\"value\":1}", err("bus unavailable")},
      {"{\"cmd\":\"set_break_pc\"}", err("missing value")},
      {"{\"cmd\":\"symbol\"}", err("missing addr")},
      {"{\"cmd\":\"registers\"}", err("cpu unavailable")},
      {"{\"cmd\":\"misses\"}", err("misses_query callback not wired")},
      {"{\"cmd\":\"savestate_save\",\"path\":\"a\"}", err("savestate_save callback not wired")},
      {"{\"cmd\":\"savestate_load\",\"path\":\"a\"}", err("savestate_load callback not wired")},
      {"{\"cmd\":\"fp_save\",\"path\":\"a\"}", err("fp_save callback not wired (insn fingerprinting unavailable)")},
      {"{\"cmd\":\"frame\"}", "{\"ok\":true,\"frame\":0}"},
      {"{\"cmd\":\"counters\"}",
       "{\"ok\":true,\"steps\":0,\"irq_entries\":0,\"swi_entries\":0,\"halt_steps\":0,\"vblank_irqs_raised\":0,"
       "\"cycles_elapsed\":0,\"last_step_cycles\":0,\"sync_frames\":0}"},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(run(ctx, line).text, want) << line;
}

// A context whose callbacks record what they were given.
struct Fake {
  // Counts from 1, because the call counter is raised before the comparison; -1 therefore never
  // matches. Just the one matching call fails, and later calls succeed again.
  int frames_to_fail_at = -1;  // the call number that returns false
  int frame_calls = 0;
  uint64_t frame = 0;
  std::vector<std::string> calls;
  std::string save_error;
  bool save_ok = true;
  ArmCpuState cpu{};
  Context ctx;
  // The callbacks capture this and ctx.frames points into the object, so a Fake must stay where it
  // was built: a copy's context would still act on the original. The cpu is not attached here;
  // tests that need register values set ctx.cpu themselves.
  Fake() {
    ctx.step_frame = [this] {
      ++frame_calls;
      // A failing call leaves before the frame counter moves, so frame counts successes while
      // frame_calls counts attempts. Failing at call 3 gives 3 calls and frame 2.
      if (frame_calls == frames_to_fail_at) return false;
      ++frame;
      return true;
    };
    ctx.frames = &frame;
    ctx.savestate_save = [this](const std::string& path, std::string& error) {
      calls.push_back("save " + path);
      error = save_error;
      return save_ok;
    };
    // Shares save_ok and save_error with the save callback. A successful load moves the program
    // counter to 0x08000123, which lets a test tell that the reply was written from the state
    // after the load.
    ctx.savestate_load = [this](const std::string& path, std::string& error) {
      calls.push_back("load " + path);
      error = save_error;
      if (save_ok) cpu.R[15] = 0x08000123;
      return save_ok;
    };
    ctx.fp_save = [this](const std::string& path) {
      calls.push_back("fp " + path);
      return 7u;
    };
    ctx.pause = [this] { calls.push_back("pause"); };
    ctx.resume = [this] { calls.push_back("resume"); };
  }
};

TEST(Dispatch, RunFramesCountsAndLimits) {
  struct Case {
    const char* line;
    int fail_at;
    const char* want;
    int calls;
    bool frame_failed;
  };
  // The limit of 1000000 is inclusive, and one more is refused before any frame runs. In the third
  // row the third call fails, so the reply reports 2 frames after 3 calls and frame_failed is set.
  // Rows refused for their arguments make no calls and leave frame_failed clear; a keyinput
  // without a bus is refused this way too.
  const Case cases[] = {
      {"{\"cmd\":\"run_frames\",\"n\":0}", -1, "{\"ok\":true,\"frames\":0,\"frame\":0}", 0, false},
      {"{\"cmd\":\"run_frames\",\"n\":5}", -1, "{\"ok\":true,\"frames\":5,\"frame\":5}", 5, false},
      {"{\"cmd\":\"run_frames\",\"n\":5}", 3, "{\"ok\":false,\"frames\":2,\"frame\":2}", 3, true},
      {"{\"cmd\":\"run_frames\",\"n\":1000000}", -1, "{\"ok\":true,\"frames\":1000000,\"frame\":1000000}", 1000000,
       false},
      {"{\"cmd\":\"run_frames\",\"n\":1000001}", -1, "{\"ok\":false,\"error\":\"n too large\"}", 0, false},
      {"{\"cmd\":\"run_frames\"}", -1, "{\"ok\":false,\"error\":\"missing n\"}", 0, false},
      {"{\"cmd\":\"run_frames\",\"n\":1,\"keyinput\":3}", -1, "{\"ok\":false,\"error\":\"bus unavailable\"}", 0,
       false},
  };
  // A fresh Fake per row keeps the call and frame counters starting from zero.
  for (const Case& c : cases) {
    Fake f;
    f.frames_to_fail_at = c.fail_at;
    const Reply r = run(f.ctx, c.line);
    EXPECT_EQ(r.text, c.want) << c.line;
    EXPECT_EQ(f.frame_calls, c.calls) << c.line;
    EXPECT_EQ(r.frame_failed, c.frame_failed) << c.line;
  }
  // The batch callback takes the whole count in one call when given; more
  // than asked counts as the count.
  struct Batch {
    uint64_t gives;
    const char* want;
    bool frame_failed;
  };
  // With 7 frames asked, a return of 3 is a failure that reports 3, and a return of 9 is cut to 7
  // and succeeds. The frame value stays 0 because this batch callback never touches the Fake's
  // counter.
  const Batch batches[] = {
      {7, "{\"ok\":true,\"frames\":7,\"frame\":0}", false},
      {3, "{\"ok\":false,\"frames\":3,\"frame\":0}", true},
      {9, "{\"ok\":true,\"frames\":7,\"frame\":0}", false},
  };
  for (const Batch& b : batches) {
    Fake f;
    std::vector<uint64_t> asked;
    f.ctx.step_frames = [&](uint64_t n) {
      asked.push_back(n);
      return b.gives;
    };
    const Reply r = run(f.ctx, "{\"cmd\":\"run_frames\",\"n\":7}");
    EXPECT_EQ(r.text, b.want);
    EXPECT_EQ(r.frame_failed, b.frame_failed);
    EXPECT_EQ(asked, std::vector<uint64_t>{7});
    EXPECT_EQ(f.frame_calls, 0);
    // A count of zero is answered without calling the batch callback, so the list of requests
    // keeps its single entry.
    EXPECT_EQ(run(f.ctx, "{\"cmd\":\"run_frames\",\"n\":0}").text, "{\"ok\":true,\"frames\":0,\"frame\":0}");
    EXPECT_EQ(asked.size(), 1u);
  }
  Fake step;
  // The first step fails and leaves the frame at 0; the next command makes the second call, which
  // succeeds and reaches frame 1.
  step.frames_to_fail_at = 1;
  const Reply s = run(step.ctx, "{\"cmd\":\"step\"}");
  EXPECT_EQ(s.text, "{\"ok\":false,\"frame\":0}");
  EXPECT_TRUE(s.frame_failed);
  EXPECT_EQ(run(step.ctx, "{\"cmd\":\"step_to_vblank\"}").text, "{\"ok\":true,\"frame\":1}");
}

TEST(Dispatch, CommandWordOrderDecides) {
  Fake f;
  f.ctx.run_status = [] { return std::string("{\"ok\":true,\"run\":\"paused\"}"); };
  struct Case {
    const char* line;
    const char* want;
  };
  // The rows share one Fake, so their order matters: the frame rows expect 0 because they run
  // before the step row, the one that advances a frame. The last row shows that a command word
  // must match up to its closing quote, since "steps" is not taken for "step".
  const Case cases[] = {
      // "frame" as the value of another key is still the frame command...
      {"{\"cmd\":\"registers\",\"x\":\"frame\"}", "{\"ok\":true,\"frame\":0}"},
      // ...unless an "emu_ word stands beside it.
      {"{\"cmd\":\"frame\",\"emu_x\":1}", "{\"ok\":false,\"error\":\"unknown command\"}"},
      {"{\"cmd\":\"frame\",\"emu_x\":\"step_inst\"}", "{\"ok\":false,\"error\":\"step_inst callback not wired\"}"},
      {"{\"a\":\"run_frames\",\"b\":\"quit\",\"n\":0}", "{\"ok\":true,\"frames\":0,\"frame\":0}"},
      {"{\"cmd\":\"quit\",\"x\":\"savestate_load\"}", "{\"ok\":false,\"error\":\"missing path\"}"},
      {"{\"cmd\":\"set_keyinput\",\"x\":\"read_io\"}", "{\"ok\":false,\"error\":\"bus unavailable\"}"},
      {"{\"cmd\":\"registers\",\"x\":\"cyc_anchor\"}", "{\"ok\":false,\"error\":\"missing pc\"}"},
      {"{\"cmd\":\"step\",\"x\":\"pause\"}", "{\"ok\":true,\"frame\":1}"},
      {"{\"cmd\":\"run_status\",\"x\":\"pause\"}", "{\"ok\":true,\"run\":\"paused\"}"},
      {"{\"cmd\":\"steps\"}", "{\"ok\":false,\"error\":\"unknown command\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(f.ctx, c.line).text, c.want) << c.line;
  // Two rows name pause, yet one call is recorded. The step row answers as a step, so the call
  // comes from the run_status row, whose reply is the run_status text.
  EXPECT_EQ(f.calls, std::vector<std::string>{"pause"});
}

TEST(Dispatch, InspectionWordsAreTakenBeforeLaterWords) {
  const char* words[] = {"read_oam",    "read_pal",      "read_vram",   "read_iwram",    "read_ewram",
                         "read_io",     "matrix_state",  "m4a_dump",    "m4a_detect",    "ppu_state",
                         "screenshot",  "audio_samples", "audio_cap",   "audio_state",   "audio_trace",
                         "runtime_trace", "cyc_anchor",  "irq_cap",     "mmio_cap",      "state_hash"};
  const Context ctx;
  // The replies themselves are not pinned. Had registers won, the empty context would have
  // answered "cpu unavailable"; had the word not been recognised, "unknown command"; and had quit
  // won, the flag would be set.
  for (const char* w : words) {
    // A later word in the same line never wins.
    const std::string line = std::string("{\"cmd\":\"") + w + "\",\"x\":\"registers\",\"y\":\"quit\"}";
    const Reply r = run(ctx, line);
    EXPECT_EQ(r.text.find("cpu unavailable"), std::string::npos) << w;
    EXPECT_EQ(r.text.find("unknown command"), std::string::npos) << w;
    EXPECT_FALSE(r.quit);
  }
}

TEST(Dispatch, ExtensionSeesEveryLineFirst) {
  Context ctx;
  std::vector<std::string> seen;
  // Returning false hands the line on to the built-in commands, even though the extension has
  // already seen it. Returning true ends the matter with its own reply, so the first line below is
  // not answered as a ping.
  ctx.extension = [&seen](const std::string& line, std::string& reply) {
    seen.push_back(line);
    if (line.find("\"mine\"") == std::string::npos) return false;
    reply = "{\"ok\":true,\"mine\":1}";
    return true;
  };
  EXPECT_EQ(run(ctx, "{\"cmd\":\"mine\",\"x\":\"ping\"}").text, "{\"ok\":true,\"mine\":1}");
  EXPECT_EQ(run(ctx, "ping").text, "{\"ok\":true,\"who\":\"korvane_native\"}");
  const Reply q = run(ctx, "{\"cmd\":\"quit\"}");
  EXPECT_TRUE(q.quit);
  EXPECT_EQ(seen, (std::vector<std::string>{"{\"cmd\":\"mine\",\"x\":\"ping\"}", "ping", "{\"cmd\":\"quit\"}"}));
}

TEST(Dispatch, RegistersFromTheInterpreterWithTheComposedCpsr) {
  armv4t::CPUState interp{};
  // Distinct values per register make a swapped or skipped register visible in the reply.
  for (int i = 0; i < 16; ++i) interp.R[i] = 0x100u + static_cast<uint32_t>(i);
  interp.cpsr.n = 1;
  interp.cpsr.c = 1;
  interp.cpsr.i = 1;
  interp.cpsr.t = 1;
  interp.cpsr.mode = 0x1F;
  Context ctx;
  ctx.interp_cpu = &interp;
  std::string want = "{\"ok\":true";
  for (int i = 0; i < 16; ++i) want += ",\"r" + std::to_string(i) + "\":" + std::to_string(0x100 + i);
  want += ",\"cpsr\":" + std::to_string(0xA000009Fu | 0x20u) + "}";
  EXPECT_EQ(run(ctx, "{\"cmd\":\"registers\"}").text, want);

  // The guest register file wins when both are set.
  ArmCpuState cpu{};
  cpu.R[15] = 0x08000000;
  cpu.cpsr = 0x6000001F;
  ctx.cpu = &cpu;
  const std::string text = run(ctx, "{\"cmd\":\"registers\"}").text;
  EXPECT_NE(text.find(",\"r15\":134217728,\"cpsr\":1610612767}"), std::string::npos);
}

TEST(Dispatch, StepInstReportsRegistersAndCycles) {
  Context ctx;
  ArmCpuState cpu{};
  cpu.R[15] = 0x08000010;
  uint32_t last = 12;
  uint64_t elapsed = 345;
  uint64_t frame = 9;
  ctx.cpu = &cpu;
  ctx.last_step_cycles = &last;
  ctx.cycles_elapsed = &elapsed;
  ctx.frames = &frame;
  // The callback moves the program counter before it reports failure. The reply must therefore
  // read the registers after the call: 0x08000010 + 2 is 134217746. A failed instruction step sets
  // frame_failed just as a failed frame does.
  ctx.step_inst = [&cpu] {
    cpu.R[15] += 2;
    return false;
  };
  const Reply r = run(ctx, "{\"cmd\":\"step_inst\"}");
  EXPECT_TRUE(r.frame_failed);
  // The 72 characters run up to the opening quote and the "r" of the first register key, which
  // fixes the order of the leading fields without spelling out the registers.
  EXPECT_EQ(r.text.substr(0, 72), "{\"ok\":false,\"pc\":134217746,\"frame\":9,\"cycles\":12,\"cycles_elapsed\":345,\"r");
  EXPECT_NE(r.text.find(",\"r15\":134217746,\"cpsr\":0}"), std::string::npos);
  // Without a cpu the step still succeeds, but pc is 0 and the register list is left out
  // altogether.
  Context bare;
  bare.step_inst = [] { return true; };
  EXPECT_EQ(run(bare, "{\"cmd\":\"step_inst\"}").text,
            "{\"ok\":true,\"pc\":0,\"frame\":0,\"cycles\":0,\"cycles_elapsed\":0}");
}

TEST(Dispatch, FrameValueFallsBackToThePictureUnit) {
  Context ctx;
  gba::GbaPpu ppu;
  ctx.ppu = &ppu;
  EXPECT_EQ(run(ctx, "{\"cmd\":\"frame\"}").text, "{\"ok\":true,\"frame\":" + std::to_string(ppu.frame_count()) + "}");
  // Once the frame pointer is set it takes precedence, although the picture unit is still
  // attached.
  uint64_t frames = 42;
  ctx.frames = &frames;
  EXPECT_EQ(run(ctx, "{\"cmd\":\"frame\"}").text, "{\"ok\":true,\"frame\":42}");
  // "sync_frames" has no fallback.
  ctx.frames = nullptr;
  EXPECT_NE(run(ctx, "{\"cmd\":\"counters\"}").text.find("\"sync_frames\":0}"), std::string::npos);
}

TEST(Dispatch, CountersMapTheirPointers) {
  // The value 7 is skipped here because the separate 32-bit last-step counter holds it. In the
  // reply the fields then read 1 to 8 in order, so two crossed pointers would show.
  uint64_t v[7] = {1, 2, 3, 4, 5, 6, 8};
  uint32_t last = 7;
  Context ctx;
  ctx.steps = &v[0];
  ctx.irq_entries = &v[1];
  ctx.swi_entries = &v[2];
  ctx.halt_steps = &v[3];
  ctx.vblank_irqs_raised = &v[4];
  ctx.cycles_elapsed = &v[5];
  ctx.last_step_cycles = &last;
  ctx.frames = &v[6];
  EXPECT_EQ(run(ctx, "{\"cmd\":\"counters\"}").text,
            "{\"ok\":true,\"steps\":1,\"irq_entries\":2,\"swi_entries\":3,\"halt_steps\":4,\"vblank_irqs_raised\":5,"
            "\"cycles_elapsed\":6,\"last_step_cycles\":7,\"sync_frames\":8}");
}

TEST(Dispatch, KeysAndBreakAddress) {
  auto bus = std::make_unique<gba::GbaBus>();
  Context ctx;
  ctx.bus = bus.get();
  // The value may be a quoted hex string. Of 0xFFFF the key register at offset 0x130 keeps its ten
  // button bits, hence 0x3FF.
  EXPECT_EQ(run(ctx, "{\"cmd\":\"set_keyinput\",\"value\":\"0xFFFF\"}").text, "{\"ok\":true}");
  EXPECT_EQ(bus->io.read16(0x130), 0x3FF);
  EXPECT_EQ(run(ctx, "{\"cmd\":\"set_keyinput\"}").text, err("missing value"));
  // The address is cut to 32 bits, so 0x108000010 becomes 0x08000010.
  EXPECT_EQ(run(ctx, "{\"cmd\":\"set_break_pc\",\"value\":\"0x108000010\"}").text, "{\"ok\":true}");
  EXPECT_EQ(g_runtime_break_pc, 0x08000010u);
  // The break address is a global that outlives this test, so it is put back to 0 at the end.
  EXPECT_EQ(run(ctx, "{\"cmd\":\"set_break_pc\",\"value\":0}").text, "{\"ok\":true}");
  EXPECT_EQ(g_runtime_break_pc, 0u);
}

TEST(Dispatch, SymbolWithoutNamesIsNull) {
  const Context ctx;
  EXPECT_EQ(run(ctx, "{\"cmd\":\"symbol\",\"addr\":\"0x08000000\"}").text,
            "{\"ok\":true,\"addr\":134217728,\"name\":null,\"offset\":0,\"data_name\":null,\"data_offset\":0}");
}

TEST(Dispatch, StateFilesAndFingerprints) {
  Fake f;
  f.ctx.cpu = &f.cpu;
  // The path is unescaped before the callback gets it and escaped again in the reply, so the
  // callback sees single backslashes and plain quotes.
  EXPECT_EQ(run(f.ctx, R"({"cmd":"savestate_save","path":"C:\\a \"b\".st"})").text,
            R"({"ok":true,"saved":"C:\\a \"b\".st"})");
  EXPECT_EQ(f.calls.back(), "save C:\\a \"b\".st");
  EXPECT_EQ(run(f.ctx, R"({"cmd":"savestate_load","path":"x"})").text, "{\"ok\":true,\"pc\":134218019,\"frame\":0}");
  EXPECT_EQ(run(f.ctx, R"({"cmd":"fp_save","path":"fp.bin"})").text, "{\"ok\":true,\"count\":7}");
  const size_t before = f.calls.size();
  for (const char* word : {"savestate_save", "savestate_load", "fp_save"}) {
    // Covers an absent path, an empty one, a number, an unterminated string and one with a NUL.
    // The last entry is a marker: the loop body replaces it with a line holding a real zero byte.
    // extract_string itself accepts empty strings and embedded NULs, so the commands must refuse
    // those two themselves.
    for (const char* args : {"", ",\"path\":\"\"", ",\"path\":3", ",\"path\":\"open", ",\"path\":\"a\\u0000b\""}) {
      std::string line = std::string("{\"cmd\":\"") + word + "\"" + args + "}";
      if (std::string(args).find("u0000") != std::string::npos) line = std::string("{\"cmd\":\"") + word + "\",\"path\":\"a" + std::string(1, '\0') + "b\"}";
      EXPECT_EQ(run(f.ctx, line).text, err("missing path")) << line;
    }
  }
  // None of the refused paths reached a callback.
  EXPECT_EQ(f.calls.size(), before);
  f.save_ok = false;
  // The callback fails with an empty error here, so the reply falls back to the command's name
  // followed by "failed".
  EXPECT_EQ(run(f.ctx, R"({"cmd":"savestate_save","path":"x"})").text, err("savestate_save failed"));
  EXPECT_EQ(run(f.ctx, R"({"cmd":"savestate_load","path":"x"})").text, err("savestate_load failed"));
  f.save_error = "snapshot: \"bad\"\\\x01\xff";
  EXPECT_EQ(run(f.ctx, R"({"cmd":"savestate_load","path":"x"})").text,
            err("snapshot: \\\"bad\\\"\\\\\\u0001\\u00ff"));
  // A path echoed with control characters and bytes that are not UTF-8.
  f.save_ok = true;
  // The byte c3 starts a two-byte sequence but "(" cannot continue it, so c3 alone is escaped and
  // "(" stays. The valid three-byte sequence e2 80 94 passes unchanged.
  EXPECT_EQ(run(f.ctx, "{\"cmd\":\"savestate_save\",\"path\":\"a\tb\xc3\x28\xe2\x80\x94\"}").text,
            "{\"ok\":true,\"saved\":\"a\\u0009b\\u00c3(\xe2\x80\x94\"}");
}

TEST(Dispatch, MachineGateWrapsDirectReadsAndReportsItsError) {
  Fake f;
  f.ctx.cpu = &f.cpu;
  int jobs = 0;
  bool refuse = false;
  // Stands in for the gate that runs a job while the machine is held. On refusal the job must not
  // run, and the error text becomes the reply. Capturing by reference lets the test switch refusal
  // on later.
  f.ctx.with_machine = [&](const std::function<void()>& job, std::string& error) {
    if (refuse) {
      error = "core not parked (running/wedged) \xe2\x80\x94 pause first";
      return false;
    }
    ++jobs;
    job();
    return true;
  };
  run(f.ctx, "{\"cmd\":\"registers\"}");
  run(f.ctx, "{\"cmd\":\"frame\"}");
  run(f.ctx, "{\"cmd\":\"counters\"}");
  run(f.ctx, "{\"cmd\":\"set_break_pc\",\"value\":0}");
  run(f.ctx, "{\"cmd\":\"step\"}");
  EXPECT_EQ(jobs, 5);
  refuse = true;
  const std::string parked = err("core not parked (running/wedged) \xe2\x80\x94 pause first");
  for (const char* line : {"{\"cmd\":\"registers\"}", "{\"cmd\":\"frame\"}", "{\"cmd\":\"counters\"}",
                           "{\"cmd\":\"set_break_pc\",\"value\":1}"}) {
    EXPECT_EQ(run(f.ctx, line).text, parked) << line;
  }
  // The refused set_break_pc carried the value 1, so a global still at 0 shows that the write
  // happens inside the gated job.
  EXPECT_EQ(g_runtime_break_pc, 0u);
}

TEST(Extract, Uint) {
  struct Case {
    std::string line;
    const char* key;
    bool ok;
    uint64_t value;
  };
  // Numbers wrap modulo 2^64: 18446744073709551617 is 2^64 + 1 and reads as 1. An empty key
  // matches at the start, so the first value is taken. The explicit length of 7 keeps the NUL
  // after the 4 in the string, and the split literal stops the hex escape from swallowing the 5.
  const Case cases[] = {
      {"{\"addr\":33554432}", "\"addr\"", true, 33554432},
      {"{\"addr\": \"0x2000000\"}", "\"addr\"", true, 0x2000000},
      {"{\"addr\":0X2000000}", "\"addr\"", true, 0x2000000},
      {"{\"addr\":0xAbCdEf}", "\"addr\"", true, 0xABCDEF},
      {"{\"addr\"   :   7}", "\"addr\"", true, 7},
      {"{\"addr\" 7}", "\"addr\"", false, 0},
      {"{\"n\":}", "\"n\"", false, 0},
      {"{\"n\":\"x\"}", "\"n\"", false, 0},
      {"{\"n\":0x}", "\"n\"", false, 0},
      {"{\"m\":5}", "\"n\"", false, 0},
      {"{\"n\":18446744073709551617}", "\"n\"", true, 1},
      {"{\"n\":0x10000000000000001}", "\"n\"", true, 1},
      {"{\"a\":1,\"n\":2}", "", true, 1},
      {std::string("{\"n\":4\0}", 7), "\"n\"", true, 4},
      {"{\"n\":\xff" "5}", "\"n\"", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t v = 99;
    EXPECT_EQ(extract_uint(c.line, c.key, v), c.ok) << c.line;
    if (c.ok) EXPECT_EQ(v, c.value) << c.line;
  }
}

TEST(Extract, String) {
  struct Case {
    std::string line;
    bool ok;
    std::string value;
  };
  // The length of 13 keeps the embedded NUL and ends at the closing quote. Bytes that are not
  // valid UTF-8 come through unchanged; escaping is left to the code that writes replies.
  const Case cases[] = {
      {"{\"path\":\"a/b\"}", true, "a/b"},
      {"{\"path\" :   \"a b\"}", true, "a b"},
      {"{\"path\":\"a\\\\b\\\"c\"}", true, "a\\b\"c"},
      {"{\"path\":\"\"}", true, ""},
      {"{\"path\":7}", false, ""},
      {"{\"path\" \"x\"}", false, ""},
      {"{\"path\":\"open", false, ""},
      {"{\"path\":\"ends\\", false, ""},
      {std::string("{\"path\":\"a\0b\"}", 13), true, std::string("a\0b", 3)},
      {"{\"path\":\"\xc3\x28\"}", true, "\xc3\x28"},
  };
  for (const Case& c : cases) {
    // The old content makes the empty-string row meaningful, since success there has to clear the
    // variable.
    std::string v = "old";
    EXPECT_EQ(extract_string(c.line, "\"path\"", v), c.ok) << c.line;
    if (c.ok) EXPECT_EQ(v, c.value) << c.line;
  }
}

TEST(JsonText, HexAndErrors) {
  std::string out;
  const uint8_t bytes[] = {0x00, 0x7f, 0xab, 0xff};
  json_emit_hex(out, bytes, sizeof(bytes));
  EXPECT_EQ(out, "\"007fabff\"");
  out.clear();
  // The sequence ed a0 80 would encode a surrogate and f4 90 80 80 a code point above 10FFFF.
  // Neither is valid UTF-8, so their bytes are escaped one by one, while 7f and the valid e2 80 94
  // are copied as they are.
  emit_error(out, "a\"b\\c\nd\x7f\xe2\x80\x94\xed\xa0\x80\xf4\x90\x80\x80");
  EXPECT_EQ(out, "{\"ok\":false,\"error\":\"a\\\"b\\\\c\\u000ad\x7f\xe2\x80\x94\\u00ed\\u00a0\\u0080\\u00f4\\u0090"
                 "\\u0080\\u0080\"}");
  EXPECT_TRUE(json_check::valid(out));
}

}  // namespace
}  // namespace korvane::debug
