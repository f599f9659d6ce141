// The tool writes only the frame: every body is emit_function_body_str's
// text, so a translated run that differs from an interpreted one points at
// the emitter, the interpreter or the runtime, never at this file.
#include "tool/fixture_source.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "armv4t/arm_codegen.h"
#include "armv4t/decoder.h"
#include "armv4t/instr.h"
#include "selfheal/function_finder.h"
#include "selfheal/overlay_source.h"

namespace fixture {
namespace {

using korvane::CpuMode;

constexpr uint64_t kMaxFunctions = 1u << 20;

// The range is the 32 MB window from 0x08000000 to 0x09FFFFFF, whatever the size of the image.
bool in_rom(uint32_t a) { return a >= kRomBase && a < 0x0A000000u; }

// `source` is where the bytes lie in the image and `pc` the address the instruction runs at; they
// differ for code copied to RAM. No range is checked here, so the caller must make sure that two
// bytes (Thumb) or four (ARM) are there.
armv4t::Instr decode_at(const uint8_t* image, uint32_t source, uint32_t pc, bool thumb) {
  const uint8_t* p = image + (source - kRomBase);
  if (thumb) return armv4t::ThumbDecoder::decode(static_cast<uint16_t>(p[0] | p[1] << 8), pc);
  return armv4t::ArmDecoder::decode(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24,
                                    pc);
}

// One line of the dispatch table to be written. `resume` is 0 at a function's entry and 1 at the
// instructions inside it; `fn` is an index into the translation's functions.
struct Row {
  uint32_t pc;
  uint8_t thumb;
  uint8_t resume;
  size_t fn;
};

}  // namespace

std::string translated_name(uint32_t entry, bool thumb, const std::string& finder_name) {
  if (entry == kStartVector && !thumb) return "gf_start_vector";
  return "gf_" + finder_name;
}

bool translate_image(const uint8_t* image, uint64_t size, const SeedFile& seeds, Translation* out,
                     std::string* error) {
  char buf[256];
  // The word at the start vector must fit whole: 0xC0 + 4 makes 196 bytes the smallest image
  // accepted. The decode below relies on this.
  if (size < kStartVector - kRomBase + 4) {
    *error = "no code at 0x080000C0: the image ends before it";
    return false;
  }
  if (decode_at(image, kStartVector, kStartVector, false).undefined) {
    *error = "no code at 0x080000C0: the word there is not an ARM instruction";
    return false;
  }

  korvane::FunctionFinder finder(image, size, kRomBase);
  // A row for every instruction: any slice may stop anywhere and re-enter there.
  finder.all_boundaries_resume = true;
  // Both addresses are seeded as ARM entries even when the seed file is empty, so discovery has
  // somewhere to start.
  for (const uint32_t fixed : {kRomBase, kStartVector}) {
    korvane::FunctionSeed s;
    s.address = fixed;
    s.mode = CpuMode::Arm;
    finder.add_seed(s);
  }
  for (const SeedEntry& e : seeds.functions) {
    korvane::FunctionSeed s;
    s.address = e.addr;
    s.mode = e.thumb ? CpuMode::Thumb : CpuMode::Arm;
    finder.add_seed(s);
  }
  for (const CodeCopy& c : seeds.copies)
    finder.add_code_copy(c.ram, c.rom, c.len, "seed file line " + std::to_string(c.line));
  finder.run(kMaxFunctions);

  Translation t;
  std::unordered_map<uint64_t, std::string> names;
  std::set<std::string> taken;
  bool start_found = false;
  for (const korvane::Function& f : finder.functions) {
    const bool thumb = f.mode == CpuMode::Thumb;
    TranslatedFunction tf{f.entry, f.end, thumb, translated_name(f.entry, thumb, f.name)};
    // An empty range has no instructions and would give no rows. The loop that fills `kept` must
    // drop the same functions, because both lists are later read with one index.
    if (f.end <= f.entry) continue;
    // Each name becomes a C function in the output, so a repeat would define it twice there.
    // Stopping here gives the reason in plain words.
    if (!taken.insert(tf.name).second) {
      std::snprintf(buf, sizeof buf, "two functions are both named %s", tf.name.c_str());
      *error = buf;
      return false;
    }
    if (f.entry == kStartVector && !thumb) start_found = true;
    // Calls into RAM stay dispatches: RAM code runs only when the dispatcher allows it.
    if (in_rom(f.entry)) names.emplace(korvane::function_key(f.entry, f.mode), tf.name);
    t.functions.push_back(std::move(tf));
  }
  if (!start_found) {
    *error = "no code at 0x080000C0: the function finder found no ARM function there";
    return false;
  }

  // kept[i] and t.functions[i] are the same function: both lists follow the finder's order and
  // skip ranges with end <= entry. Changing one filter alone would put names on the wrong bodies.
  std::vector<const korvane::Function*> kept;
  for (const korvane::Function& f : finder.functions)
    if (f.end > f.entry) kept.push_back(&f);

  // An instruction without a lowering must stop the build: the translated
  // program would otherwise end at run time where the interpreter goes on.
  for (size_t i = 0; i < kept.size(); ++i) {
    const korvane::Function& f = *kept[i];
    const bool thumb = f.mode == CpuMode::Thumb;
    const uint32_t step = thumb ? 2 : 4;
    // A source of 0 means the code runs where it lies. With entry 0x03000000 and source
    // 0x08001000, x = 0x03000008 reads its bytes at 0x08001008 but is decoded for pc 0x03000008.
    const uint32_t source = f.source ? f.source : f.entry;
    armv4t::CodegenCtx ctx;
    ctx.names = &names;
    ctx.entry = f.entry;
    ctx.end = f.end;
    ctx.thumb = thumb;
    for (uint32_t x = f.entry; x < f.end; x += step) {
      const uint32_t at = x - f.entry + source;
      // Leaves the check of this function where its bytes run past the image; the functions after
      // it are still checked.
      if (at < kRomBase || uint64_t(at - kRomBase) + step > size) break;
      const armv4t::Instr in = decode_at(image, at, x, thumb);
      bool unimplemented = false;
      // The emitted text is dropped, as only the flag matters here. The context carries the same
      // names, range and mode as the function, so the emitter sees the instruction in its place.
      armv4t::ArmCodegen::emit_instr(in, ctx, &unimplemented);
      if (unimplemented) {
        // The `*` takes the digit count from the arguments: four hex digits for a Thumb encoding,
        // eight for an ARM one.
        std::snprintf(buf, sizeof buf, "%s: 0x%08X: encoding 0x%0*X (%s) has no lowering in the emitter",
                      t.functions[i].name.c_str(), x, thumb ? 4 : 8, in.raw, armv4t::format_ir(in).c_str());
        *error = buf;
        return false;
      }
    }
  }

  std::vector<Row> rows;
  for (size_t i = 0; i < kept.size(); ++i) {
    const TranslatedFunction& tf = t.functions[i];
    const uint32_t step = tf.thumb ? 2 : 4;
    // The counter is 64-bit, so stepping past an end near the top of the address space cannot wrap
    // to 0 and loop forever.
    for (uint64_t a = tf.entry; a < tf.end; a += step)
      rows.push_back(Row{uint32_t(a), uint8_t(tf.thumb ? 1 : 0), uint8_t(a == tf.entry ? 0 : 1), i});
  }
  // Where functions overlap, a pc has several rows and the entry row sorts first. If one ARM
  // function covers 0x08000100..0x08000110 and another starts at 0x08000108, that pc lists the
  // second function with resume 0, then the first with resume 1. The last key, the function index,
  // makes the order the same on each run.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.pc != b.pc) return a.pc < b.pc;
    if (a.thumb != b.thumb) return a.thumb < b.thumb;
    if (a.resume != b.resume) return a.resume < b.resume;
    return a.fn < b.fn;
  });
  t.rows = rows.size();

  std::string& s = t.source;
  s += "/* Fixture translation of one of our cartridges, written by fixture_translate:\n"
       " * the function finder's functions, each body the run-time emitter's text.\n"
       " * Test infrastructure only; nothing here ships. */\n"
       "#include \"runtime/runtime_arm.h\"\n\n"
       "extern \"C\" {\n";
  // Prototypes for all functions come before the first body, so a body can call a function defined
  // further down.
  for (const TranslatedFunction& tf : t.functions) korvane::appendf(s, "void %s(void);\n", tf.name.c_str());
  s += "}\n\n";
  for (size_t i = 0; i < kept.size(); ++i) {
    const korvane::Function& f = *kept[i];
    korvane::appendf(s, "/* 0x%08X..0x%08X %s */\n", f.entry, f.end, f.mode == CpuMode::Thumb ? "thumb" : "arm");
    korvane::appendf(s, "extern \"C\" void %s(void) {\n", t.functions[i].name.c_str());
    s += korvane::emit_function_body_str(f, image, size, kRomBase, names, nullptr, nullptr);
    s += "}\n\n";
  }

  s += "extern \"C\" {\n\n";
  // The start vector's function was found and is not empty, so there is at least one row and the
  // array length is not zero.
  korvane::appendf(s, "const DispatchEntry kDispatchTable[%zu] = {\n", rows.size());
  for (const Row& r : rows)
    korvane::appendf(s, "    {0x%08Xu, %u, %u, 0, %s},\n", r.pc, unsigned(r.thumb), unsigned(r.resume),
                     t.functions[r.fn].name.c_str());
  s += "};\n";
  korvane::appendf(s, "const uint32_t kDispatchTableLen = %zu;\n", rows.size());
  // The unused tables hold one zero entry because C++ has no arrays of length zero; their length
  // constants of 0 say that the entry does not count.
  s += "const DispatchEntry kBiosDispatchTable[1] = {{0, 0, 0, 0, 0}};\n"
       "const uint32_t kBiosDispatchTableLen = 0;\n"
       "const DispatchEntry walking_variantkDispatchTable[1] = {{0, 0, 0, 0, 0}};\n"
       "const uint32_t walking_variantkDispatchTableLen = 0;\n"
       "const DispatchEntry texture5_kDispatchTable[1] = {{0, 0, 0, 0, 0}};\n"
       "const uint32_t texture5_kDispatchTableLen = 0;\n"
       "const DispatchEntry texture6_kDispatchTable[1] = {{0, 0, 0, 0, 0}};\n"
       "const uint32_t texture6_kDispatchTableLen = 0;\n\n";

  // Each entry holds the start address, the size in bytes (end - entry) and the name. The list
  // keeps the finder's order, unlike the sorted rows.
  korvane::appendf(s, "static const GbaSymbolEntry kSymbolTable[%zu] = {\n", t.functions.size());
  for (const TranslatedFunction& tf : t.functions)
    korvane::appendf(s, "    {0x%08Xu, 0x%Xu, \"%s\"},\n", tf.entry, tf.end - tf.entry, tf.name.c_str());
  s += "};\n";
  korvane::appendf(s, "static const uint32_t kSymbolTableLen = %zu;\n", t.functions.size());
  s += "static const GbaSymbolEntry walking_variantkSymbolTable[1] = {{0, 0, 0}};\n"
       "static const uint32_t walking_variantkSymbolTableLen = 0;\n"
       "static const GbaSymbolEntry texture5_kSymbolTable[1] = {{0, 0, 0}};\n"
       "static const uint32_t texture5_kSymbolTableLen = 0;\n"
       "static const GbaSymbolEntry texture6_kSymbolTable[1] = {{0, 0, 0}};\n"
       "static const uint32_t texture6_kSymbolTableLen = 0;\n\n"
       "void generated_register_symbol_tables(void) {\n"
       "  gba_symbol_register_cart(texture6_kSymbolTable, texture6_kSymbolTableLen);\n"
       "  gba_symbol_register_cart(texture5_kSymbolTable, texture5_kSymbolTableLen);\n"
       "  gba_symbol_register_cart(walking_variantkSymbolTable, walking_variantkSymbolTableLen);\n"
       "  gba_symbol_register_cart(kSymbolTable, kSymbolTableLen);\n"
       "}\n\n"
       "}  /* extern \"C\" */\n";
  *out = std::move(t);
  return true;
}

}  // namespace fixture
