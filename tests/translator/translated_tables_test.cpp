// The tool's output for every cartridge: the table rules of translated
// code, the names, byte-identical output for the same input, the symbol
// table in use, and bad input stopping the tool with its reason.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/cartridge_run.h"
#include "debug_client.h"
#include "runtime/runtime_arm.h"
#include "translator_test_util.h"

namespace {

using translator_test::Cartridge;

// Checks the translation tool from its outside: the tables it writes, its exit status and
// messages, and the symbol lookup of programs built from its output. The per-cartridge tests read
// the already translated source back as text through read_tables and compare rows, symbols and
// definitions with one another, with a fresh run of the tool, or with the debug server's answers.
// The remaining tests run the tool on small seed files and damaged images in a temporary
// directory, or call the symbol table linked into this binary.
class TranslatedTables : public testing::TestWithParam<Cartridge> {};

TEST_P(TranslatedTables, FollowTheTableRules) {
  const std::string source = app_test::read_text(translator_test::translated_source(GetParam().name));
  ASSERT_FALSE(source.empty());
  const translator_test::Tables t = translator_test::read_tables(source);
  ASSERT_FALSE(t.rows.empty());
  ASSERT_FALSE(t.symbols.empty());
  // table_len stays -1 when the source has no length line, so a missing line fails here too.
  EXPECT_EQ(t.table_len, static_cast<long long>(t.rows.size()));

  // Names in the contract's forms, one definition each, one symbol row each.
  const std::regex form("gf_start_vector|gf_(t|a)func_([0-9A-F]{8})|gf_autojt_[0-9A-F]{8}_[0-9]{2}");
  // Group 2 holds the eight hex digits and takes part only in the tfunc and afunc forms; the other
  // two forms carry no address that is compared.
  std::map<std::string, translator_test::Symbol> by_name;
  for (const translator_test::Symbol& s : t.symbols) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(s.name, m, form)) << s.name;
    // A failed match leaves m empty, and the size test keeps m[2] from being used then. For a name
    // such as gf_tfunc_08000200 the symbol row's entry must be 0x08000200.
    if (m.size() > 2 && m[2].matched) EXPECT_EQ(std::stoul(m[2].str(), nullptr, 16), s.entry) << s.name;
    EXPECT_TRUE(by_name.emplace(s.name, s).second) << "two symbol rows for " << s.name;
    EXPECT_GT(s.size, 0u) << s.name;
  }
  ASSERT_TRUE(by_name.count("gf_start_vector"));
  EXPECT_EQ(by_name["gf_start_vector"].entry, 0x080000C0u);
  EXPECT_EQ(std::set<std::string>(t.defined.begin(), t.defined.end()).size(), t.defined.size());
  EXPECT_EQ(t.defined.size(), t.symbols.size());
  // Equal neighbours are accepted: the order is by entry address, not strictly rising.
  for (size_t i = 1; i < t.symbols.size(); ++i) EXPECT_LE(t.symbols[i - 1].entry, t.symbols[i].entry);

  // Each function's mode is its entry row's.
  std::map<std::string, unsigned> mode;
  // resume 0 marks a function's entry row, so this pass collects one mode per function before the
  // row checks below need it.
  for (const translator_test::Row& r : t.rows)
    if (r.resume == 0) EXPECT_TRUE(mode.emplace(r.fn, r.thumb).second) << "two entry rows for " << r.fn;
  // Asserted because the loops below read mode[...], which would quietly insert 0 (ARM) for a
  // function without an entry row.
  ASSERT_EQ(mode.size(), by_name.size());

  std::map<std::string, std::set<uint32_t>> covered;
  for (size_t i = 0; i < t.rows.size(); ++i) {
    const translator_test::Row& r = t.rows[i];
    if (i > 0) {
      const translator_test::Row& p = t.rows[i - 1];
      ASSERT_LE(p.pc, r.pc) << "rows out of order at " << i;
      // Rows of different functions may share an address. Among neighbours with the same address
      // and mode, the entry row (resume 0) has to come before a resume row (1).
      if (p.pc == r.pc && p.thumb == r.thumb) EXPECT_LE(p.resume, r.resume) << "a resume row before an entry row at " << i;
    }
    ASSERT_TRUE(by_name.count(r.fn)) << r.fn;
    const translator_test::Symbol& s = by_name[r.fn];
    // Instruction size in bytes: 2 for Thumb, 4 for ARM. It is also the spacing of a function's
    // rows.
    const unsigned step = mode[r.fn] ? 2 : 4;
    EXPECT_EQ(r.thumb, mode[r.fn]) << r.fn;
    EXPECT_TRUE(r.pc >= s.entry && r.pc < s.entry + s.size) << r.fn << " does not cover " << std::hex << r.pc;
    EXPECT_EQ((r.pc - s.entry) % step, 0u);
    EXPECT_EQ(r.resume, r.pc == s.entry ? 0u : 1u) << r.fn << " at " << std::hex << r.pc;
    // Recording each address once makes the count after the loop meaningful: a repeated row cannot
    // stand in for a missing one.
    EXPECT_TRUE(covered[r.fn].insert(r.pc).second) << "two rows of " << r.fn << " at " << std::hex << r.pc;
  }
  // Every instruction of every function has its row.
  for (const auto& [name, s] : by_name) {
    const unsigned step = mode[name] ? 2 : 4;
    // Rows are already known to be distinct, in range and on a step boundary, so the right count
    // means no gap. The division rounds up: a Thumb function of 6 bytes needs (6 + 1) / 2 = 3
    // rows, at offsets 0, 2 and 4.
    EXPECT_EQ(covered[name].size(), (s.size + step - 1) / step) << name;
  }
}

TEST_P(TranslatedTables, SameInputGivesTheSameBytes) {
  const std::string name = GetParam().name;
  app_test::TempDir dir;
  for (const char* out : {"a.cpp", "b.cpp"}) {
    const app_test::ProcessResult r = app_test::run_process(translator_test::translate_command(name, dir / out), dir);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string a = app_test::read_text(dir / "a.cpp");
  // Without this, two empty outputs would pass as identical.
  EXPECT_FALSE(a.empty());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole sources.
  EXPECT_TRUE(a == app_test::read_text(dir / "b.cpp"));
  EXPECT_TRUE(a == app_test::read_text(translator_test::translated_source(name)));
}

// The translated program registers the translation's symbol table: the
// debug server's symbol lookup names the function around any address in it.
TEST_P(TranslatedTables, TheProgramNamesEveryFunction) {
  const std::string name = GetParam().name;
  const translator_test::Tables t =
      translator_test::read_tables(app_test::read_text(translator_test::translated_source(name)));
  app_test::TempDir dir;
  std::vector<std::string> argv = app_test::cartridge_command(name, dir.path(), {});
  argv[0] = translator_test::translated_program(name);
  translator_test::DebugRun debug;
  std::string error;
  ASSERT_TRUE(debug.start(argv, {"KORVANE_SELFHEAL_RECOMPILE=0", "KORVANE_NO_DIALOG=1"}, dir.path(), &error)) << error;
  for (const translator_test::Symbol& sym : t.symbols) {
    // An even address near the middle: size 10 gives 5, rounded down to offset 4; size 2 gives
    // offset 0, the entry itself.
    const uint32_t inside = sym.entry + (sym.size / 2 & ~1u);
    const std::string reply = debug.ask("{\"cmd\":\"symbol\",\"addr\":" + std::to_string(inside) + "}");
    // The closing quote and the trailing comma are part of the pattern, so a longer name or an
    // offset of 20 cannot match where 2 is expected.
    EXPECT_NE(reply.find("\"name\":\"" + sym.name + "\",\"offset\":" + std::to_string(inside - sym.entry) + ","),
              std::string::npos)
        << reply;
  }
  debug.ask("{\"cmd\":\"quit\"}");
  EXPECT_EQ(debug.finish().status, 0);
}

// The cartridge name becomes the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cartridges, TranslatedTables, testing::ValuesIn(translator_test::cartridges()),
                         [](const testing::TestParamInfo<Cartridge>& info) { return std::string(info.param.name); });

// The ELF's function symbols that discovery missed are named; compiled C
// and hand-written assembly alike end in a summary line.
TEST(FixtureTranslate, ReportsTheElfFunctionsDiscoveryMissed) {
  app_test::TempDir dir;
  const app_test::ProcessResult r = app_test::run_process(translator_test::translate_command("demo", dir / "d.cpp"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" ELF function symbols, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" functions, "), std::string::npos) << r.out;
}

struct BadSeeds {
  const char* what;
  const char* text;
  const char* reason;  // after "FILE:LINE: "
  // Counted from 1. A fault in one key's value is expected at that key's line, as with the unknown
  // mode at 3; a missing mode, a bad copy range or a duplicate is expected at the entry's header,
  // so the second entry of the duplicate case gives 5.
  int line;
};

// Parsing stops at the first fault, so a new case should contain just one. Its first field is used
// as the test name.
const BadSeeds kBadSeeds[] = {
    {"unknown_mode", "[[extra_func]]\naddr = 0x08000200\nmode = \"arm64\"\n", "unknown mode \"arm64\" (arm or thumb)", 3},
    {"address_not_a_number", "# ok\n[[extra_func]]\naddr = 0x0800G200\nmode = \"arm\"\n",
     "addr is not a number: \"0x0800G200\"", 3},
    {"duplicate_other_mode",
     "[[extra_func]]\naddr = 0x08000200\nmode = \"arm\"\n\n[[extra_func]]\naddr = 0x08000200\nmode = \"thumb\"\n",
     "0x08000200 is listed as arm at line 1 and here as thumb", 5},
    {"copy_outside_image", "[[code_copy]]\nram = 0x03000000\nrom = 0x09000000\nlen = 0x100\n",
     "copy range 0x09000000+0x100 lies outside the image", 1},
    {"copy_into_rom", "[[code_copy]]\nram = 0x08000000\nrom = 0x08000100\nlen = 0x10\n",
     "copy destination 0x08000000+0x10 is not inside EWRAM or IWRAM", 1},
    {"misaligned_thumb", "[[extra_func]]\naddr = 0x08000201\nmode = \"thumb\"\n",
     "addr 0x08000201 is not aligned for thumb code", 2},
    {"missing_mode", "[[extra_func]]\naddr = 0x08000200\nnote = \"x\"\n", "entry has no mode", 1},
    {"unknown_table", "[[jump_table]]\naddr = 0x08000200\n", "unknown table [[jump_table]] (extra_func or code_copy)", 1},
    {"key_outside_entry", "addr = 0x08000200\n", "key \"addr\" outside an [[extra_func]] or [[code_copy]] entry", 1},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadSeeds.
void PrintTo(const BadSeeds& c, std::ostream* os) { *os << c.what; }

class BadSeedFile : public testing::TestWithParam<BadSeeds> {};

TEST_P(BadSeedFile, StopsTheToolWithFileLineAndReason) {
  const BadSeeds& c = GetParam();
  app_test::TempDir dir;
  const std::string seeds = dir / "seeds.toml";
  app_test::write_file(seeds, c.text);
  const app_test::ProcessResult r = app_test::run_process(
      {FIXTURE_TRANSLATE_PATH, "--image", translator_test::cartridge_image("cpu_bound"), "--seeds", seeds, "--out",
       dir / "out.cpp"},
      dir);
  EXPECT_EQ(r.status, 1);
  // The path is expected exactly as it was passed on the command line, directly followed by line
  // and reason.
  EXPECT_NE(r.err.find(seeds + ":" + std::to_string(c.line) + ": " + c.reason), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSeedFile, testing::ValuesIn(kBadSeeds),
                         [](const testing::TestParamInfo<BadSeeds>& info) { return std::string(info.param.what); });

// A proposal the bridge wrote merges as it stands: its notes and comments are ignored.
TEST(FixtureTranslate, TakesTheBridgesProposalAsItStands) {
  app_test::TempDir dir;
  const std::string seeds = dir / "seeds.toml";
  // The proposed address is the start vector, which has a function in every translation, so the
  // entry itself gives no reason to refuse the file.
  app_test::write_file(seeds,
                       "# ostrik_master_misses.toml.frag\n\n[[extra_func]]\naddr = 0x080000C0\nmode = \"arm\"\n"
                       "note = \"proposed from self-heal miss-log; bridged x3\"\n\n");
  const app_test::ProcessResult r = app_test::run_process(
      {FIXTURE_TRANSLATE_PATH, "--image", translator_test::cartridge_image("cpu_bound"), "--seeds", seeds, "--out",
       dir / "out.cpp"},
      dir);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(FixtureTranslate, RefusesAnImageWithoutCodeAtTheStartVector) {
  app_test::TempDir dir;
  std::string image = app_test::read_text(translator_test::cartridge_image("cpu_bound"));
  // Both cases cut or patch at offset 0xC0, so the image must reach past the word there for the
  // writes below to stay in bounds.
  ASSERT_GT(image.size(), 0xC4u);
  struct Case {
    std::string bytes;
    const char* reason;
  };
  std::string undefined = image;
  // Stored low byte first, these bytes form the word 0xE7F000F0, an encoding ARM keeps permanently
  // undefined.
  undefined[0xC0] = char(0xF0), undefined[0xC1] = char(0x00), undefined[0xC2] = char(0xF0), undefined[0xC3] = char(0xE7);
  // Keeping 0xC0 bytes ends the image at 0x080000BF, one byte short of the start vector.
  const Case cases[] = {{image.substr(0, 0xC0), "no code at 0x080000C0: the image ends before it"},
                        {undefined, "no code at 0x080000C0: the word there is not an ARM instruction"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    app_test::write_bytes(dir / "bad.gba", bytes);
    const app_test::ProcessResult r =
        app_test::run_process({FIXTURE_TRANSLATE_PATH, "--image", dir / "bad.gba", "--out", dir / "out.cpp"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // The cases share one directory, so an output left by the first would also fail the second.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp"));
  }
}

// This binary links the cpu_bound translation: its symbol table is the one
// registered, and every address inside a function names it.
TEST(TranslatedSymbols, AnAddressInsideAFunctionNamesIt) {
  // Has to come before the lookups below, which search the registered tables.
  generated_register_symbol_tables();
  const translator_test::Tables t =
      translator_test::read_tables(app_test::read_text(translator_test::translated_source("cpu_bound")));
  ASSERT_FALSE(t.symbols.empty());
  for (const translator_test::Symbol& s : t.symbols) {
    const uint32_t inside = s.entry + (s.size / 2 & ~1u);
    // Starts at a value no expected offset has, so a lookup that returns a name but leaves the
    // offset unset still fails.
    uint32_t offset = ~0u;
    const char* name = gba_symbol_lookup(inside, &offset);
    // Asserted because building a std::string from a null pointer below would be undefined
    // behaviour.
    ASSERT_NE(name, nullptr) << s.name;
    EXPECT_EQ(std::string(name), s.name);
    EXPECT_EQ(offset, inside - s.entry);
  }
  EXPECT_GT(kDispatchTableLen, 0u);
  // The linked translation covers the cartridge only and brings no BIOS rows.
  EXPECT_EQ(kBiosDispatchTableLen, 0u);
}

}  // namespace
