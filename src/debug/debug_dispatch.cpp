/*
 * Answers one line of a text debug protocol. dispatch looks for quoted command words in the line,
 * runs the first one that matches in its own fixed order, and leaves the answer in reply.
 * Arguments are found in the same text by searching for their keys, without a JSON parser. The
 * handlers do their own reads and writes of machine state in a job passed to with_machine, copy
 * what they need into locals, and format the reply after the job. A callback that a command cannot
 * do without is checked first and reported as an error when it is not wired.
 */
#include "debug/debug_dispatch.h"

#include <algorithm>
#include <array>

#include "armv4t/cpu_state.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/runtime_arm.h"
#include "runtime/yield.h"

namespace korvane::debug {

namespace {

using Context = TcpDebugServer::Context;

// Bounds how long a single request can keep the machine running.
constexpr uint64_t kMaxRunFrames = 1000000;

bool contains(std::string_view line, std::string_view word) { return line.find(word) != std::string_view::npos; }

// key is the text before the value, such as ,"frame":
void field(std::string& out, std::string_view key, uint64_t v) {
  out += key;
  append_uint(out, v);
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// On false the reply already holds the error, so callers return at once. The jobs capture locals
// by reference and the callers read them right afterwards, so a job must have finished when this
// returns.
template <typename Job>
bool with_machine(const Context& ctx, std::string& reply, Job&& job) {
  return machine_job(ctx, reply, std::function<void()>(std::forward<Job>(job)));
}

// The context's own counter wins over the PPU's. With neither present the frame is reported as 0.
// Call it inside a machine job.
uint64_t frame_value(const Context& ctx) {
  if (ctx.frames != nullptr) return *ctx.frames;
  if (ctx.ppu != nullptr) return ctx.ppu->frame_count();
  return 0;
}

// present separates a missing CPU from one whose registers are all zero.
struct Registers {
  bool present = false;
  uint32_t r[16] = {};
  uint32_t cpsr = 0;
};

Registers read_registers(const Context& ctx) {
  Registers regs;
  // ctx.cpu wins when both CPUs are set. Its cpsr is copied as it stands, while the interpreter
  // keeps separate fields that must be packed.
  if (ctx.cpu != nullptr) {
    regs.present = true;
    for (int i = 0; i < 16; ++i) regs.r[i] = ctx.cpu->R[i];
    regs.cpsr = ctx.cpu->cpsr;
  } else if (ctx.interp_cpu != nullptr) {
    regs.present = true;
    const armv4t::CPUState& c = *ctx.interp_cpu;
    for (int i = 0; i < 16; ++i) regs.r[i] = c.R[i];
    const armv4t::CPSR& p = c.cpsr;
    // Puts the fields at their architectural positions. With N and T set and mode 0x1F, the result
    // is 0x80000000 | 0x20 | 0x1F = 0x8000003F.
    regs.cpsr = (uint32_t{p.n} << 31) | (uint32_t{p.z} << 30) | (uint32_t{p.c} << 29) | (uint32_t{p.v} << 28) |
                (uint32_t{p.i} << 7) | (uint32_t{p.f} << 6) | (uint32_t{p.t} << 5) | (p.mode & 0x1Fu);
  }
  return regs;
}

// The index is the register number. The keys carry their leading comma, so at least one member
// must already be in the object.
constexpr std::array<std::string_view, 16> kRegisterKeys = {
    ",\"r0\":", ",\"r1\":", ",\"r2\":",  ",\"r3\":",  ",\"r4\":",  ",\"r5\":",  ",\"r6\":",  ",\"r7\":",
    ",\"r8\":", ",\"r9\":", ",\"r10\":", ",\"r11\":", ",\"r12\":", ",\"r13\":", ",\"r14\":", ",\"r15\":"};

void append_registers(std::string& out, const Registers& regs) {
  for (int i = 0; i < 16; ++i) field(out, kRegisterKeys[i], regs.r[i]);
  field(out, ",\"cpsr\":", regs.cpsr);
}

// A counter that is not wired reads as 0, so the reply cannot tell it from one that has not moved.
uint64_t value_or_zero(const uint64_t* p) { return p != nullptr ? *p : 0; }
uint64_t value_or_zero(const uint32_t* p) { return p != nullptr ? *p : 0; }

// A non-empty quoted "path" without NUL bytes, which no file name holds.
bool extract_path(std::string_view line, std::string& path) {
  return extract_string(line, "\"path\"", path) && !path.empty() && path.find('\0') == std::string::npos;
}

// ok is the outcome of the caller's step and does not stop the frame number from being reported. A
// null ran leaves out the "frames" member.
void frame_reply(const Context& ctx, std::string& reply, bool ok, uint64_t* ran) {
  uint64_t frame = 0;
  if (!with_machine(ctx, reply, [&] { frame = frame_value(ctx); })) return;
  reply.reserve(64);
  reply += "{\"ok\":";
  reply += bool_text(ok);
  if (ran != nullptr) field(reply, ",\"frames\":", *ran);
  field(reply, ",\"frame\":", frame);
  reply += '}';
}

void cmd_run_frames(const Context& ctx, std::string_view line, std::string& reply, bool& frame_failed) {
  if (!ctx.step_frame) return emit_error(reply, "step callback not wired");
  uint64_t n = 0;
  // The count is checked before the keys are touched, so a rejected request changes nothing. Zero
  // is accepted and reports success without running a frame.
  if (!extract_uint(line, "\"n\"", n)) return emit_error(reply, "missing n");
  if (n > kMaxRunFrames) return emit_error(reply, "n too large");
  uint64_t keys = 0;
  // Optional. The keys are set once, before the first frame, and are not put back afterwards. The
  // mask keeps the ten button bits of KEYINPUT.
  if (extract_uint(line, "\"keyinput\"", keys)) {
    if (ctx.bus == nullptr) return emit_error(reply, "bus unavailable");
    gba::GbaBus* bus = ctx.bus;
    if (!with_machine(ctx, reply, [&] { bus->io.set_keyinput(static_cast<uint16_t>(keys & 0x3FF)); })) return;
  }
  uint64_t ran = 0;
  if (ctx.step_frames) {
    // The batch callback is not called for zero frames. Its result is capped at n, so the ran == n
    // test below still means success if it reports more.
    ran = n == 0 ? 0 : std::min(ctx.step_frames(n), n);
    if (ran < n) frame_failed = true;
  } else {
    // Only frames that succeed are counted. If the third of five fails, the reply has frames 2 and
    // ok false.
    while (ran < n) {
      if (!ctx.step_frame()) {
        frame_failed = true;
        break;
      }
      ++ran;
    }
  }
  frame_reply(ctx, reply, ran == n, &ran);
}

void cmd_step_inst(const Context& ctx, std::string& reply, bool& frame_failed) {
  if (!ctx.step_inst) return emit_error(reply, "step_inst callback not wired");
  const bool ok = ctx.step_inst();
  if (!ok) frame_failed = true;
  // All values are taken in one job after the step, so they describe the same moment. A failed
  // step still gets the full reply, with ok false.
  Registers regs;
  uint64_t frame = 0;
  uint64_t cycles = 0;
  uint64_t elapsed = 0;
  if (!with_machine(ctx, reply, [&] {
        regs = read_registers(ctx);
        frame = frame_value(ctx);
        cycles = value_or_zero(ctx.last_step_cycles);
        elapsed = value_or_zero(ctx.cycles_elapsed);
      })) {
    return;
  }
  reply.reserve(320);
  reply += "{\"ok\":";
  reply += bool_text(ok);
  field(reply, ",\"pc\":", regs.r[15]);
  field(reply, ",\"frame\":", frame);
  field(reply, ",\"cycles\":", cycles);
  field(reply, ",\"cycles_elapsed\":", elapsed);
  // Without a CPU the register members are left out, while "pc" above is still present as 0.
  if (regs.present) append_registers(reply, regs);
  reply += '}';
}

void cmd_set_keyinput(const Context& ctx, std::string_view line, std::string& reply) {
  if (ctx.bus == nullptr) return emit_error(reply, "bus unavailable");
  uint64_t value = 0;
  if (!extract_uint(line, "\"value\"", value)) return emit_error(reply, "missing value");
  gba::GbaBus* bus = ctx.bus;
  if (!with_machine(ctx, reply, [&] { bus->io.set_keyinput(static_cast<uint16_t>(value & 0x3FF)); })) return;
  reply = "{\"ok\":true}";
}

void cmd_set_break_pc(const Context& ctx, std::string_view line, std::string& reply) {
  uint64_t value = 0;
  if (!extract_uint(line, "\"value\"", value)) return emit_error(reply, "missing value");
  // Keeps the low 32 bits of the value; 0x108000000 would become 0x08000000.
  if (!with_machine(ctx, reply, [&] { g_runtime_break_pc = static_cast<uint32_t>(value); })) return;
  reply = "{\"ok\":true}";
}

// The caller has already written the name's key. Without a symbol the name is a bare null and the
// offset is 0, whatever the lookup left in its output, so both members are present either way.
void append_symbol(std::string& reply, const char* name, uint32_t offset, std::string_view offset_key) {
  if (name != nullptr) {
    reply += '"';
    append_json_escaped(reply, name);
    reply += '"';
    field(reply, offset_key, offset);
  } else {
    reply += "null";
    field(reply, offset_key, 0);
  }
}

void cmd_symbol(std::string_view line, std::string& reply) {
  uint64_t value = 0;
  if (!extract_uint(line, "\"addr\"", value)) return emit_error(reply, "missing addr");
  const auto addr = static_cast<uint32_t>(value);
  uint32_t offset = 0;
  uint32_t data_offset = 0;
  // Code and data symbols are looked up independently, so an address may have either name, both or
  // neither. No machine job is used, since the handler reads nothing from the context.
  const char* name = gba_symbol_lookup(addr, &offset);
  const char* data_name = gba_data_symbol_lookup(addr, &data_offset);
  reply.reserve(128);
  field(reply, "{\"ok\":true,\"addr\":", addr);
  reply += ",\"name\":";
  append_symbol(reply, name, offset, ",\"offset\":");
  reply += ",\"data_name\":";
  append_symbol(reply, data_name, data_offset, ",\"data_offset\":");
  reply += '}';
}

void cmd_registers(const Context& ctx, std::string& reply) {
  // A register dump without a CPU is an error here, whereas step_inst just omits the registers.
  if (ctx.cpu == nullptr && ctx.interp_cpu == nullptr) return emit_error(reply, "cpu unavailable");
  Registers regs;
  if (!with_machine(ctx, reply, [&] { regs = read_registers(ctx); })) return;
  reply.reserve(256);
  reply += "{\"ok\":true";
  append_registers(reply, regs);
  reply += '}';
}

void cmd_counters(const Context& ctx, std::string& reply) {
  uint64_t v[9] = {};
  // Copying the counters in a single job keeps them consistent with each other.
  if (!with_machine(ctx, reply, [&] {
        v[0] = value_or_zero(ctx.steps);
        v[1] = value_or_zero(ctx.irq_entries);
        v[2] = value_or_zero(ctx.swi_entries);
        v[3] = value_or_zero(ctx.halt_steps);
        v[4] = value_or_zero(ctx.vblank_irqs_raised);
        v[5] = value_or_zero(ctx.cycles_elapsed);
        v[6] = value_or_zero(ctx.last_step_cycles);
        v[7] = value_or_zero(ctx.frames);
      })) {
    return;
  }
  reply.reserve(256);
  field(reply, "{\"ok\":true,\"steps\":", v[0]);
  field(reply, ",\"irq_entries\":", v[1]);
  field(reply, ",\"swi_entries\":", v[2]);
  field(reply, ",\"halt_steps\":", v[3]);
  field(reply, ",\"vblank_irqs_raised\":", v[4]);
  field(reply, ",\"cycles_elapsed\":", v[5]);
  field(reply, ",\"last_step_cycles\":", v[6]);
  // Comes straight from ctx.frames, without the PPU fallback of frame_value, so it can be 0 while
  // other replies show a frame number.
  field(reply, ",\"sync_frames\":", v[7]);
  reply += '}';
}

void cmd_savestate_save(const Context& ctx, std::string_view line, std::string& reply) {
  if (!ctx.savestate_save) return emit_error(reply, "savestate_save callback not wired");
  std::string path;
  if (!extract_path(line, path)) return emit_error(reply, "missing path");
  std::string error;
  // The callback's own message is preferred; the fixed text only covers a failure that gave none.
  if (!ctx.savestate_save(path, error)) return emit_error(reply, error.empty() ? "savestate_save failed" : error);
  // Leaves room for a path in which each character needs a backslash. It is only a hint, and
  // longer escapes make the string grow.
  reply.reserve(path.size() * 2 + 32);
  reply += "{\"ok\":true,\"saved\":\"";
  append_json_escaped(reply, path);
  reply += "\"}";
}

void cmd_savestate_load(const Context& ctx, std::string_view line, std::string& reply) {
  if (!ctx.savestate_load) return emit_error(reply, "savestate_load callback not wired");
  std::string path;
  if (!extract_path(line, path)) return emit_error(reply, "missing path");
  std::string error;
  if (!ctx.savestate_load(path, error)) return emit_error(reply, error.empty() ? "savestate_load failed" : error);
  uint32_t pc = 0;
  uint64_t frame = 0;
  // Read after the load, so the reply shows where the restored state will go on.
  if (!with_machine(ctx, reply, [&] {
        pc = read_registers(ctx).r[15];
        frame = frame_value(ctx);
      })) {
    return;
  }
  field(reply, "{\"ok\":true,\"pc\":", pc);
  field(reply, ",\"frame\":", frame);
  reply += '}';
}

void cmd_fp_save(const Context& ctx, std::string_view line, std::string& reply) {
  if (!ctx.fp_save) return emit_error(reply, "fp_save callback not wired (insn fingerprinting unavailable)");
  std::string path;
  if (!extract_path(line, path)) return emit_error(reply, "missing path");
  // The callback has no error channel, so its count is reported with ok true even when it is 0.
  const uint32_t count = ctx.fp_save(path);
  field(reply, "{\"ok\":true,\"count\":", count);
  reply += '}';
}

// The words of the inspection commands, in their places in the order.
constexpr std::string_view kInspectionWordsA[] = {
    "\"read_oam\"", "\"read_pal\"", "\"read_vram\"", "\"read_iwram\"", "\"read_ewram\"",
    "\"read_io\"",  "\"matrix_state\"", "\"m4a_dump\"", "\"m4a_detect\""};
// Tried after set_keyinput, set_break_pc and symbol, so those win when a line holds words from
// both groups.
constexpr std::string_view kInspectionWordsB[] = {
    "\"ppu_state\"",   "\"screenshot\"", "\"audio_samples\"", "\"audio_cap\"", "\"audio_state\"",
    "\"audio_trace\"", "\"runtime_trace\"", "\"cyc_anchor\"",  "\"irq_cap\"",   "\"mmio_cap\"",
    "\"state_hash\""};

// The order of the array decides which word wins, not the order in the line. True means a word
// matched and the command was passed on, not that it succeeded.
template <size_t N>
bool inspection_word(const Context& ctx, std::string_view line, const std::string_view (&words)[N],
                     std::string& reply) {
  for (std::string_view word : words) {
    if (contains(line, word)) {
      inspection_command(ctx, word, line, reply);
      return true;
    }
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The -1 for other characters is what ends the digit loop in extract_uint.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Position just after the key's ':' (npos when the key or the ':' is missing).
size_t value_start(std::string_view line, std::string_view key) {
  // An empty key takes the first ':' in the line. Callers include the quotes in the key, so that
  // "n" does not match inside a longer word. Only the first occurrence of the key is tried.
  const size_t at = key.empty() ? 0 : line.find(key);
  if (at == std::string_view::npos) return at;
  const size_t colon = line.find(':', at);
  return colon == std::string_view::npos ? colon : colon + 1;
}

}  // namespace

// Runs the job directly when the context has no with_machine hook. Otherwise the hook runs it and
// may refuse, in which case the result is false.
bool machine_job(const Context& ctx, std::string& reply, const std::function<void()>& job) {
  if (!ctx.with_machine) {
    job();
    return true;
  }
  std::string error;
  if (ctx.with_machine(job, error)) return true;
  // Drops whatever the handler had already written, so that the error stands alone in the reply.
  reply.clear();
  emit_error(reply, error.empty() ? std::string_view("machine unavailable") : std::string_view(error));
  return false;
}

// Reads a decimal or 0x number, bare or in quotes, so 31, "31" and "0x1F" give the same result.
// Reading stops at the first character that is not a digit, and the rest is ignored. A minus sign
// makes it fail. out is written only on success.
bool extract_uint(std::string_view line, std::string_view key, uint64_t& out) {
  size_t i = value_start(line, key);
  if (i == std::string_view::npos) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '"')) ++i;
  uint64_t v = 0;
  if (i + 1 < line.size() && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
    i += 2;
    // A prefix with no digit after it is rejected and not read as 0.
    if (i >= line.size() || hex_digit(line[i]) < 0) return false;
    // Each digit shifts the value by four bits: 1F gives 1, then 1 * 16 + 15 = 31. Beyond 16
    // digits only the last 16 remain.
    for (; i < line.size() && hex_digit(line[i]) >= 0; ++i) v = (v << 4) | static_cast<uint64_t>(hex_digit(line[i]));
  } else {
    if (i >= line.size() || !is_digit(line[i])) return false;
    // There is no range check: the unsigned arithmetic wraps modulo 2^64.
    for (; i < line.size() && is_digit(line[i]); ++i) v = v * 10 + static_cast<uint64_t>(line[i] - '0');
  }
  out = v;
  return true;
}

// The value must open with a quote after optional spaces. Success needs the closing quote too;
// without it the result is false and out holds the part read so far, so callers must not use it.
bool extract_string(std::string_view line, std::string_view key, std::string& out) {
  size_t i = value_start(line, key);
  if (i == std::string_view::npos) return false;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != '"') return false;
  out.clear();
  for (++i; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') return true;
    // The character after a backslash is taken as it is, so an escaped quote does not end the
    // string. A backslash at the end of the line is a failure.
    if (c == '\\') {
      if (++i >= line.size()) return false;
      out.push_back(line[i]);
    } else {
      out.push_back(c);
    }
  }
  return false;
}

// quit and frame_failed are only ever set to true here, so the caller must clear them beforehand.
// Matching is by substring over the whole line, which makes the order of the tests part of the
// behaviour: a new command word has to be placed with the words and keys of the others in mind.
void dispatch(const Context& ctx, std::string_view line, std::string& reply, bool& quit, bool& frame_failed) {
  reply.clear();
  // The extension sees the line first and can take over a built-in command. When it declines it
  // must leave reply empty, because several handlers append to it.
  if (ctx.extension) {
    if (ctx.extension(std::string(line), reply)) return;
  }
  if (line == "ping" || contains(line, "\"ping\"")) {
    reply = "{\"ok\":true,\"who\":\"korvane_native\"}";
    return;
  }
  if (contains(line, "\"run_frames\"")) return cmd_run_frames(ctx, line, reply, frame_failed);
  // "frame" may also occur as a key, so a line with a quoted word that starts with emu_ is passed
  // on to the later tests.
  if (contains(line, "\"frame\"") && !contains(line, "\"emu_")) return frame_reply(ctx, reply, true, nullptr);
  if (contains(line, "\"step_inst\"")) return cmd_step_inst(ctx, reply, frame_failed);
  // Both words run one frame. The closing quote keeps "step" from matching step_inst.
  if (contains(line, "\"step\"") || contains(line, "\"step_to_vblank\"")) {
    if (!ctx.step_frame) return emit_error(reply, "step callback not wired");
    const bool ok = ctx.step_frame();
    if (!ok) frame_failed = true;
    return frame_reply(ctx, reply, ok, nullptr);
  }
  if (contains(line, "\"continue\"") || contains(line, "\"resume\"")) {
    // Unlike pause, this works without a callback and still answers that the guest is running.
    if (ctx.resume) ctx.resume();
    reply = "{\"ok\":true,\"run\":\"running\"}";
    return;
  }
  if (contains(line, "\"pause\"")) {
    // Without a way to hold the guest, answering ok would be a lie.
    if (!ctx.pause) return emit_error(reply, "pause callback not wired");
    ctx.pause();
    // Queried after the pause call, so the status includes its effect.
    reply = ctx.run_status ? ctx.run_status() : std::string("{\"ok\":true,\"run\":\"paused\"}");
    return;
  }
  if (contains(line, "\"run_status\"")) {
    reply = ctx.run_status ? ctx.run_status() : std::string("{\"ok\":false,\"error\":\"no run_status\"}");
    return;
  }
  if (inspection_word(ctx, line, kInspectionWordsA, reply)) return;
  if (contains(line, "\"set_keyinput\"")) return cmd_set_keyinput(ctx, line, reply);
  if (contains(line, "\"set_break_pc\"")) return cmd_set_break_pc(ctx, line, reply);
  if (contains(line, "\"symbol\"")) return cmd_symbol(line, reply);
  if (inspection_word(ctx, line, kInspectionWordsB, reply)) return;
  if (contains(line, "\"registers\"")) return cmd_registers(ctx, reply);
  if (contains(line, "\"counters\"")) return cmd_counters(ctx, reply);
  if (contains(line, "\"misses\"")) {
    if (!ctx.misses_query) return emit_error(reply, "misses_query callback not wired");
    reply = ctx.misses_query();
    return;
  }
  if (contains(line, "\"savestate_save\"")) return cmd_savestate_save(ctx, line, reply);
  if (contains(line, "\"fp_save\"")) return cmd_fp_save(ctx, line, reply);
  if (contains(line, "\"savestate_load\"")) return cmd_savestate_load(ctx, line, reply);
  if (contains(line, "\"quit\"")) {
    reply = "{\"ok\":true,\"bye\":true}";
    // Only raises the flag; the caller still has the goodbye reply to send before it stops.
    quit = true;
    return;
  }
  emit_error(reply, "unknown command");
}

}  // namespace korvane::debug
