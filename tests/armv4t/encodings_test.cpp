// Decodes instructions assembled by llvm-mc at build time (encodings_*.s)
// and compares each with the text and flags its source line expects.
#include "armv4t/decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace armv4t {
namespace {

// What one source line expects. Its flags are compared with every unit the line lists, so both
// halves of a BL must carry the same ones.
struct Expectation {
  int line = 0;
  std::vector<std::string> texts;  // one per instruction unit (a BL has two)
  std::vector<std::string> flags;
};

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Lines carrying "@ ir:" in source order; comment-only lines are skipped.
std::vector<Expectation> read_expectations(const std::string& path) {
  // A file that cannot be opened yields an empty list, which the size check in check_table turns
  // into a failure.
  std::ifstream in(path);
  std::vector<Expectation> out;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string t = trim(line);
    if (t.empty() || t[0] == '@') continue;
    auto ir = t.find("@ ir:");
    if (ir == std::string::npos) continue;
    Expectation e;
    e.line = number;
    std::string rest = t.substr(ir + 5);
    std::string flags;
    // The flags part is optional and has to follow the texts, because everything after its marker
    // is cut from rest.
    if (auto f = rest.find("@ flags:"); f != std::string::npos) {
      flags = rest.substr(f + 8);
      rest = rest.substr(0, f);
    }
    size_t pos = 0;
    while (true) {
      auto bar = rest.find("||", pos);
      // Splits at "||", so "a || b" gives two texts and a line without the separator gives one.
      // The last piece runs to the end of the string.
      e.texts.push_back(trim(rest.substr(pos, bar == std::string::npos ? bar : bar - pos)));
      if (bar == std::string::npos) break;
      pos = bar + 2;
    }
    std::istringstream fs(flags);
    for (std::string f; fs >> f;) e.flags.push_back(f);
    out.push_back(e);
  }
  return out;
}

std::vector<uint8_t> read_binary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file gives an empty vector, and check_table then stops at its first bounds
  // check.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins the names of the set flags in a fixed order, so two flag sets can be compared as strings.
std::string flags_of(const Instr& in) {
  std::string s;
  auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!s.empty()) s += ' ';
    s += name;
  };
  add(in.writes_pc, "writes_pc");
  add(in.link, "link");
  add(in.is_call, "is_call");
  add(in.indirect, "indirect");
  add(in.is_return, "is_return");
  add(in.exchange, "exchange");
  add(in.pc_from_data, "pc_from_data");
  add(in.undefined, "undefined");
  return s;
}

// The expected flags in the same canonical order as flags_of.
std::string canonical(const std::vector<std::string>& flags) {
  // Going through an Instr and flags_of makes the order and repetition of flags in the source
  // irrelevant. An unknown name is dropped from the result but still fails the test.
  Instr probe;
  for (const auto& f : flags) {
    if (f == "writes_pc") probe.writes_pc = true;
    else if (f == "link") probe.link = true;
    else if (f == "is_call") probe.is_call = true;
    else if (f == "indirect") probe.indirect = true;
    else if (f == "is_return") probe.is_return = true;
    else if (f == "exchange") probe.exchange = true;
    else if (f == "pc_from_data") probe.pc_from_data = true;
    else if (f == "undefined") probe.undefined = true;
    else ADD_FAILURE() << "unknown flag " << f;
  }
  return flags_of(probe);
}

void check_table(bool thumb) {
#ifndef ARMV4T_ENCODINGS_DIR
  GTEST_SKIP() << "llvm-mc or the ARM linker was not found at configure time";
#else
  const std::string name = thumb ? "encodings_thumb" : "encodings_arm";
  const auto expect = read_expectations(std::string(ARMV4T_ENCODINGS_SRC) + "/" + name + ".s");
  const auto bytes = read_binary(std::string(ARMV4T_ENCODINGS_DIR) + "/" + name + ".bin");
  // Without a minimum count, an empty list would skip the loop and pass.
  ASSERT_GT(expect.size(), 40u);
  const uint32_t base = 0x08000000;
  const unsigned unit = thumb ? 2 : 4;
  size_t offset = 0;
  // Texts and bytes advance in lockstep, one unit per text. Code in the .s file without an "@ ir:"
  // text would shift every later comparison.
  for (const auto& e : expect) {
    for (const auto& text : e.texts) {
      ASSERT_LE(offset + unit, bytes.size()) << name << ".s line " << e.line;
      uint32_t raw = 0;
      // Units are little-endian: bytes FE FF FF EA become 0xEAFFFFFE.
      for (unsigned b = 0; b < unit; ++b) raw |= uint32_t{bytes[offset + b]} << (8 * b);
      // Texts containing pc-relative targets match only if this address agrees with the one they
      // were written for.
      const uint32_t pc = base + static_cast<uint32_t>(offset);
      const Instr in = thumb ? ThumbDecoder::decode(static_cast<uint16_t>(raw), pc)
                             : ArmDecoder::decode(raw, pc);
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "%08x %s ", pc, thumb ? "T" : "A");
      EXPECT_EQ(format_ir(in), prefix + text) << name << ".s line " << e.line;
      EXPECT_EQ(flags_of(in), canonical(e.flags)) << name << ".s line " << e.line;
      offset += unit;
    }
  }
#endif
}

// check_table is the whole test body, so a failed ASSERT or a skip that returns from it leaves
// nothing more to run.
TEST(AssembledEncodings, Arm) { check_table(false); }
TEST(AssembledEncodings, Thumb) { check_table(true); }

}  // namespace
}  // namespace armv4t
