// What the translator tests share: the cartridges with a translated
// program, where the tool, its outputs and the programs are, and a reader
// of the tables in a translated source.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_util.h"
#include "tool/seed_file.h"

namespace translator_test {

struct Cartridge {
  const char* name;
  int frames;        // a fixed run long enough to reach the verdict
  const char* env;   // an extra "NAME=value", or ""
  bool verdict;      // writes PASS into the test mailbox on its own (the
                     // interp_* cartridges need their harness, keypad its
                     // keys, mod_hook its mods)
  bool ram_code_on_bridge;  // code it builds or rewrites in RAM runs on the bridge
                            // (savestate: from its frame 150, when it patches its copy)
};

inline void PrintTo(const Cartridge& c, std::ostream* os) { *os << c.name; }

// Every test cartridge with a translated program, and the demo.
inline const std::vector<Cartridge>& cartridges() {
  static const std::vector<Cartridge> all = {
      {"bios_calls", 60, "", false, false},   {"bios_irq", 60, "", true, false},
      {"cpu_bound", 300, "", false, false},   {"dma", 60, "", true, false},
      {"eeprom_dma", 60, "", true, false},    {"interp_arm", 60, "", false, false},
      {"interp_thumb", 60, "", false, false},  {"keypad", 60, "", false, false},
      {"mod_hook", 60, "", false, false},      {"picture", 60, "", true, false},
      {"savestate", 300, "", false, true},     {"serial", 60, "", true, false},
      {"smc", 60, "", true, true},            {"sound_fifo", 60, "", true, false},
      {"spin", 60, "", false, false},         {"spread", 60, "", true, false},
      {"swi_return", 60, "", true, false},    {"timers", 60, "", true, false},
      {"ws_fill", 60, "", false, false},      {"demo", 900, "KORVANE_DEMO_INPUT=walk", false, false},
  };
  return all;
}

inline std::string cartridge_image(const std::string& name) { return std::string(KORVANE_CARTRIDGE_DIR) + "/" + name + ".gba"; }
inline std::string cartridge_elf(const std::string& name) { return std::string(KORVANE_CARTRIDGE_DIR) + "/" + name + ".elf"; }
inline std::string translated_source(const std::string& name) { return std::string(KORVANE_TRANSLATED_DIR) + "/" + name + ".cpp"; }
inline std::string translated_program(const std::string& name) {
  return std::string(KORVANE_TRANSLATED_DIR) + "/VeltAdvanceOstrik_" + name;
}
inline std::string seed_file(const std::string& name) {
  const std::string root = std::string(KORVANE_TEST_SOURCE_DIR) + "/..";
  return name == "demo" ? root + "/assets/demo/translator_seeds.toml"
                        : root + "/tests/cartridges/" + name + "/translator_seeds.toml";
}

// The cartridge's own copies as KORVANE_RAM_STATIC_CODE_COPY triples (empty
// when it lists none).
inline std::string code_copy_setting(const std::string& name) {
  const std::string text = app_test::read_text(seed_file(name));
  if (text.empty()) return "";
  fixture::SeedFile seeds;
  std::string error;
  if (!fixture::parse_seed_file(text, seed_file(name), 0x08000000u, 0x02000000u, &seeds, &error)) return "";
  std::string out;
  for (const fixture::CodeCopy& c : seeds.copies) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s0x%08X:0x%08X:0x%X", out.empty() ? "" : ";", c.ram, c.rom, c.len);
    out += buf;
  }
  return out;
}

// The tool's command line for cartridge NAME, writing `out`.
inline std::vector<std::string> translate_command(const std::string& name, const std::string& out) {
  std::vector<std::string> argv = {FIXTURE_TRANSLATE_PATH, "--image", cartridge_image(name), "--elf", cartridge_elf(name)};
  if (!app_test::read_text(seed_file(name)).empty()) {
    argv.push_back("--seeds");
    argv.push_back(seed_file(name));
  }
  argv.push_back("--out");
  argv.push_back(out);
  return argv;
}

struct Row {
  uint32_t pc = 0;
  unsigned thumb = 0;
  unsigned resume = 0;
  std::string fn;
};

struct Symbol {
  uint32_t entry = 0;
  uint32_t size = 0;
  std::string name;
};

struct Tables {
  std::vector<Row> rows;
  std::vector<Symbol> symbols;
  long long table_len = -1;
  std::vector<std::string> defined;  // functions defined, in order
};

// The rows between "NAME[...] = {" and "};" and the functions defined.
inline Tables read_tables(const std::string& source) {
  Tables t;
  std::istringstream in(source);
  std::string line;
  enum { None, Dispatch, Symbols } block = None;
  while (std::getline(in, line)) {
    if (line.rfind("const DispatchEntry kDispatchTable[", 0) == 0) {
      block = Dispatch;
      continue;
    }
    if (line.rfind("static const GbaSymbolEntry kSymbolTable[", 0) == 0) {
      block = Symbols;
      continue;
    }
    if (line == "};") {
      block = None;
      continue;
    }
    unsigned long long len = 0;
    if (std::sscanf(line.c_str(), "const uint32_t kDispatchTableLen = %llu;", &len) == 1) t.table_len = (long long)len;
    char name[128];
    if (std::sscanf(line.c_str(), "extern \"C\" void %127[A-Za-z0-9_](void) {", name) == 1) t.defined.push_back(name);
    if (block == Dispatch) {
      Row r;
      if (std::sscanf(line.c_str(), " {0x%Xu, %u, %u, 0, %127[A-Za-z0-9_]},", &r.pc, &r.thumb, &r.resume, name) == 4) {
        r.fn = name;
        t.rows.push_back(r);
      }
    } else if (block == Symbols) {
      Symbol s;
      if (std::sscanf(line.c_str(), " {0x%Xu, 0x%Xu, \"%127[A-Za-z0-9_]\"},", &s.entry, &s.size, name) == 3) {
        s.name = name;
        t.symbols.push_back(s);
      }
    }
  }
  return t;
}

}  // namespace translator_test
