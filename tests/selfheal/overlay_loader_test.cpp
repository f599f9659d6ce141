// The overlay loader's start: its switches and lines, the back-end choice,
// the cache folder's checks and the warm-up over a prepared cache, with
// hand-written overlay sources that follow the header's contract.
#include "selfheal/overlay_loader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "gba/bios.h"
#include "gba/bus.h"
#include "gba/crc32.h"
#include "runtime/bus_bridge.h"
#include "runtime/miss_bridge.h"
#include "selfheal/overlay_callbacks.h"
#include "selfheal/overlay_dispatch.h"
#include "overlay_test_source.h"

// Has to stand before the include below, or the header's preprocessor checks would not see it.
#define KORVANE_OVERLAY_PROGRAM_SIDE 1
#include "runtime/overlay_runtime_arm.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Handed to the generated source as its ABI number; the folder name abi9-ram3 expected below
// carries the same 9.
int g_abi = 9;

// A function of 8 bytes at every address.
std::string loader_emitter(uint32_t pc, bool, const uint8_t*, uint64_t, uint32_t, uint32_t* end) {
  *end = pc + 8;
  // The 8-byte length set above must agree with stem(), which takes its checksum over 8 bytes to
  // predict the file name.
  return test::overlay_test_source(g_abi, pc, 1);
}

// Cleared around each test. A KORVANE_HEAL_CACHE left in the caller's environment would take the
// loader out of the temporary folder.
const char* const kSwitches[] = {"KORVANE_STRICT_STATIC", "KORVANE_SELFHEAL_RECOMPILE", "KORVANE_HEAL_BACKEND",
                                 "KORVANE_HEAL_LAZY_CACHE", "KORVANE_HEAL_CACHE", "KORVANE_HEAL_TCC",
                                 "KORVANE_HEAL_CXX"};

// Tests set switches, plant real compiled overlays where needed, call start() and compare the
// captured lines whole.
class OverlayLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* s : kSwitches) unsetenv(s);
    // Set before any plant() call, which compiles what this emitter returns.
    overlay_set_source_emitter(loader_emitter);
    g_abi = 9;
    char tmpl[] = "/tmp/overlay-loader-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // 256 bytes in a row all differ, so the functions at offsets 0x10, 0x40 and 0x80 have
    // different contents.
    for (size_t i = 0; i < sizeof rom_; ++i) rom_[i] = uint8_t(i * 13 + 5);
    bus_.set_rom(rom_, sizeof rom_);
    set_active_bus(&bus_);
  }
  void TearDown() override {
    overlay_loader_shutdown();
    set_active_bus(nullptr);
    for (const char* s : kSwitches) unsetenv(s);
    std::error_code ec;
    // Gives the owner full access again so that remove_all can enter the folder; the error_code
    // forms keep TearDown from throwing.
    fs::permissions(base_, fs::perms::owner_all, ec);
    fs::remove_all(base_, ec);
  }
  // The start's standard output and error lines.
  void start(const gba::GbaBios* bios = nullptr) {
    // Lets a test start the loader repeatedly with new switches; before the first start there is
    // simply nothing to stop.
    overlay_loader_shutdown();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    overlay_loader_init(base_, "game", bios);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
  }
  std::string folder(const char* backend) const { return base_ + "/game/" + backend + "/linux-x64/abi9-ram3"; }
  // Builds the full line, so a wrong folder or count fails the comparison. The lazy suffix appears
  // only when that switch is on.
  std::string enabled_line(const char* backend, int loaded, bool lazy = false) const {
    return std::string("self_heal_recompile=ENABLED backend=") + backend + " cache=\"" +
           folder(backend) + "\" warm_loaded=" + std::to_string(loaded) + (lazy ? " lazy_cache=ON" : "") + "\n";
  }
  // With no usable choice given, the back end depends on the machine, so the expected value is
  // asked for at run time.
  static const char* automatic() { return gcc_toolchain_available() ? "gcc" : "tcc"; }
  // Compiles the function at pc into a back end's folder.
  void plant(uint32_t pc, bool thumb, HealBackend backend, const uint8_t* image, uint64_t size, uint32_t base,
             std::string dir = {}) {
    // The image, its size and its base must describe the region that holds pc: ROM at 0x08000000,
    // the BIOS at 0, IWRAM at 0x03000000.
    OverlayWorkItem w;
    w.pc = pc;
    w.thumb = thumb;
    w.image = image;
    w.image_size = size;
    w.image_base = base;
    GbaOverlayCallbacks table{};
    OverlayCompiled c;
    std::string error;
    // An empty dir means the back end's own cache folder; the warm-up test passes a staging folder
    // instead.
    if (dir.empty()) dir = folder(heal_backend_name(backend));
    ASSERT_TRUE(overlay_compile_one(w, dir, &table, true, backend, &c, &error))
        << error;
  }
  std::string stem(uint32_t pc, char mode) const {
    char s[40];
    // The name is pc, checksum, mode: the ARM function at 0x08000040 gives 08000040_, the checksum
    // of ROM bytes 0x40 to 0x47, then _a. Valid for ROM addresses only, since the ROM base is
    // subtracted.
    std::snprintf(s, sizeof s, "%08X_%08X_%c", unsigned(pc), unsigned(gba::crc32(rom_ + (pc - 0x08000000), 8)),
                  mode);
    return s;
  }

  std::string base_, out_, err_;
  uint8_t rom_[512];
  gba::GbaBus bus_;
};

TEST_F(OverlayLoaderTest, StrictStaticSwitch) {
  const struct {
    const char* value;
    bool strict;
  } cases[] = {{"0", false}, {"", false}, {"1", true}, {"yes", true}, {"x", true}};
  // Only "0" and the empty string leave strict mode off; any other text tried here turns it on,
  // even "x". Strict mode prints its own line in place of the usual one.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    setenv("KORVANE_STRICT_STATIC", k.value, 1);
    start();
    if (k.strict) {
      EXPECT_EQ(out_, "strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED "
                      "interpreter_bridge=ABORT\n");
      EXPECT_FALSE(overlay_enabled());
    } else {
      EXPECT_EQ(out_, enabled_line(automatic(), 0));
      EXPECT_TRUE(overlay_enabled());
    }
  }
}

TEST_F(OverlayLoaderTest, RecompileSwitch) {
  const struct {
    const char* value;
    bool disabled;
  } cases[] = {{"false", true}, {"0", true}, {"off", true}, {"0x", false}, {"no", false}, {"FALSE", false}};
  // The match is exact and case-sensitive: "false", "0" and "off" disable, while "0x", "no" and
  // "FALSE" leave recompiling on.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    setenv("KORVANE_SELFHEAL_RECOMPILE", k.value, 1);
    start();
    if (k.disabled)
      EXPECT_EQ(out_, "self_heal_recompile=DISABLED (KORVANE_SELFHEAL_RECOMPILE=0 - pure Stage-1 interpreter "
                      "bridge this session)\n");
    else
      EXPECT_EQ(out_, enabled_line(automatic(), 0));
    EXPECT_EQ(overlay_enabled(), !k.disabled);
  }
}

TEST_F(OverlayLoaderTest, BackendChoiceAndCacheBase) {
  const struct {
    const char* value;
    const char* backend;
  } cases[] = {{"gcc", "gcc"}, {"tcc", "tcc"}, {"auto-no-gcc", "tcc"}, {"clang", automatic()}, {"", automatic()}};
  // An unknown name such as "clang" is treated like an empty value and falls back to the automatic
  // choice.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    setenv("KORVANE_HEAL_BACKEND", k.value, 1);
    start();
    EXPECT_EQ(out_, enabled_line(k.backend, 0));
    EXPECT_TRUE(fs::is_directory(folder(k.backend)));
    EXPECT_TRUE(overlay_compiling_possible()) << err_;
    // Created closed to everyone else.
    EXPECT_EQ(fs::status(folder(k.backend)).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // KORVANE_HEAL_CACHE wins over the caller's base.
  const std::string other = base_ + "/other";
  setenv("KORVANE_HEAL_CACHE", other.c_str(), 1);
  setenv("KORVANE_HEAL_BACKEND", "tcc", 1);
  start();
  // The override replaces just the base; the game, back end, platform and ABI parts are still
  // appended.
  EXPECT_EQ(overlay_active_cache_dir(), other + "/game/tcc/linux-x64/abi9-ram3");
}

TEST_F(OverlayLoaderTest, WasEnabledReachesTheRuntimeThroughItsHook) {
  start();
  // An ASSERT, since the next line calls through this pointer.
  ASSERT_NE(g_runtime_self_heal_hooks.was_enabled, nullptr);
  EXPECT_TRUE(g_runtime_self_heal_hooks.was_enabled());
  overlay_loader_shutdown();
  EXPECT_FALSE(overlay_enabled());
  // The two answers part here: overlay_enabled follows the running loader, while the hook
  // remembers that it was enabled.
  EXPECT_TRUE(g_runtime_self_heal_hooks.was_enabled());
}

TEST_F(OverlayLoaderTest, WarmUpOverAPreparedCache) {
  // The active back end is tcc, yet the start also looks in the gcc folder and prefers its copy
  // when both hold the same name.
  setenv("KORVANE_HEAL_BACKEND", "tcc", 1);
  // A: in both folders; B: tcc only; a Thumb overlay of B's address; a BIOS
  // overlay; a RAM overlay.
  // The gcc copy of A is built elsewhere: a path this process has opened
  // stays open under that name.
  const std::string staging = base_ + "/staging";
  plant(0x08000010, false, HealBackend::Gcc, rom_, sizeof rom_, 0x08000000, staging);
  plant(0x08000010, false, HealBackend::Tcc, rom_, sizeof rom_, 0x08000000);
  plant(0x08000040, false, HealBackend::Tcc, rom_, sizeof rom_, 0x08000000);
  // Same address and bytes as the line before, differing only in mode, so it counts as a separate
  // overlay.
  plant(0x08000040, true, HealBackend::Tcc, rom_, sizeof rom_, 0x08000000);
  gba::GbaBios bios;
  bios.loaded = true;
  for (uint32_t i = 0; i < gba::GbaBios::kSize; ++i) bios.data[i] = uint8_t(i);
  plant(0x00000100, false, HealBackend::Tcc, bios.data, gba::GbaBios::kSize, 0);
  std::vector<uint8_t> iwram(0x8000, 0);
  plant(0x03000100, false, HealBackend::Tcc, iwram.data(), iwram.size(), 0x03000000);
  // Names that only look like overlays, and one whose checksum is not the
  // ROM's: its constructor would leave a marker.
  const std::string tcc = folder("tcc");
  const std::string marker = base_ + "/loaded", planted = base_ + "/planted.c";
  // A constructor runs as soon as a library is opened, so the marker would betray a file that was
  // loaded and rejected afterwards.
  std::ofstream(planted) << "#include <stdio.h>\n__attribute__((constructor)) static void mark(void) {"
                            " FILE* f = fopen(\"" + marker + "\", \"w\"); if (f) fclose(f); }\n";
  std::string cc_error;
  // Must succeed, or the missing marker at the end would prove nothing.
  ASSERT_EQ(run_process({"cc", "-shared", "-fPIC", "-o", tcc + "/08000010_DEADBEEF_a.so", planted}, base_,
                        base_ + "/cc.log", &cc_error),
            0);
  // These three are copies of a working library, so only the name can keep them out: a capital
  // extension, an extra letter after the mode, and a temporary suffix. Loading one would raise the
  // warm_loaded count.
  fs::copy_file(tcc + "/" + stem(0x08000040, 'a') + ".so", tcc + "/" + stem(0x08000080, 'a') + ".SO");
  fs::copy_file(tcc + "/" + stem(0x08000040, 'a') + ".so", tcc + "/" + stem(0x08000040, 'a') + "x.so");
  fs::copy_file(tcc + "/" + stem(0x08000040, 'a') + ".so", tcc + "/" + stem(0x08000040, 'a') + ".so.tmp.1");

  // Only the gcc copy of A is tried: spoilt, A stays out (the copy is
  // removed) and the tcc copy stays untouched.
  const std::string gcc_a = folder("gcc") + "/" + stem(0x08000010, 'a') + ".so";
  // Nothing was planted in the gcc folder, as its copy of A went to staging, so it has to be made
  // before the file is written.
  fs::create_directories(folder("gcc"));
  std::ofstream(gcc_a) << "not a library\n";
  start(nullptr);
  EXPECT_EQ(out_, enabled_line("tcc", 2));  // B ARM and Thumb; no BIOS, no RAM
  EXPECT_FALSE(fs::exists(gcc_a));
  EXPECT_TRUE(fs::exists(tcc + "/" + stem(0x08000010, 'a') + ".so"));
  EXPECT_FALSE(overlay_query(0x03000100, false, nullptr));

  // The spoilt file was removed by the start above, so its name is free for the good copy.
  fs::copy_file(staging + "/" + stem(0x08000010, 'a') + ".so", gcc_a);
  start(&bios);
  EXPECT_EQ(out_, enabled_line("tcc", 4));  // A once (the gcc copy), B twice, BIOS
  EXPECT_TRUE(overlay_query(0x08000010, false, nullptr));
  EXPECT_TRUE(overlay_query(0x08000040, true, nullptr));
  EXPECT_TRUE(overlay_query(0x00000100, false, nullptr));

  // The same four overlays are in the cache, but with the lazy switch none is loaded at the start.
  setenv("KORVANE_HEAL_LAZY_CACHE", "1", 1);
  start(&bios);
  EXPECT_EQ(out_, enabled_line("tcc", 0, true));
  setenv("KORVANE_HEAL_LAZY_CACHE", "0", 1);
  start(&bios);
  EXPECT_EQ(out_, enabled_line("tcc", 4));
  // Checked last, so it covers all four starts.
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(OverlayLoaderTest, AFolderOthersCanWriteIsRefused) {
  setenv("KORVANE_HEAL_BACKEND", "tcc", 1);
  // A good overlay that would load, so the count of 0 below comes from the refusal and not from an
  // empty cache.
  plant(0x08000010, false, HealBackend::Tcc, rom_, sizeof rom_, 0x08000000);
  const std::string game = base_ + "/game";
  // The loose folder is two levels above the one named after the platform, which shows that
  // parents are checked too. chmod is not subject to the umask.
  chmod(game.c_str(), 0777);
  start();
  EXPECT_EQ(out_, enabled_line("tcc", 0));
  EXPECT_NE(err_.find("self_heal: cache folder " + game + " is writable by others or not ours;"), std::string::npos)
      << err_;
  EXPECT_FALSE(overlay_compiling_possible());
  EXPECT_FALSE(overlay_cache_trusted());
  chmod(game.c_str(), 0700);
}

TEST_F(OverlayLoaderTest, AnUnusableCacheBaseOrNoCompilerGivesItsLine) {
  setenv("KORVANE_HEAL_BACKEND", "tcc", 1);
  const std::string file = base_ + "/plain-file";
  // A plain file where a folder is needed makes creating anything below it fail with "Not a
  // directory".
  std::ofstream(file) << "x";
  setenv("KORVANE_HEAL_CACHE", file.c_str(), 1);
  start();
  EXPECT_EQ(err_, "self_heal: cannot create the cache folder " + file +
                      "/game/tcc/linux-x64/abi9-ram3: Not a directory\n");
  // Enabled and able to compile are separate answers: without a usable folder the first stays true
  // and the second is false.
  EXPECT_TRUE(overlay_enabled());
  EXPECT_FALSE(overlay_compiling_possible());
  // Back to the good folder, so the next start lacks nothing but a compiler.
  unsetenv("KORVANE_HEAL_CACHE");

  setenv("KORVANE_HEAL_TCC", "/nonexistent/tcc", 1);
  // Both paths have to be missing: the line is about finding neither compiler.
  setenv("KORVANE_HEAL_CXX", "/nonexistent/g++", 1);
  start();
  EXPECT_EQ(err_, "self_heal: no compiler found (looked for /nonexistent/tcc and /nonexistent/g++); only cached "
                  "libraries load\n");
  EXPECT_TRUE(overlay_enabled());
  EXPECT_FALSE(overlay_compiling_possible());
}

// Run by its CTest entry with PATH naming one missing folder.
TEST(OverlayLoaderPath, NoCompilerOnPath) {
  const char* path = std::getenv("PATH");
  // Skipped unless PATH is exactly the missing folder, since a normal PATH may well hold a
  // compiler.
  if (path == nullptr || std::string(path) != "/nonexistent-path") GTEST_SKIP() << "run by its CTest entry";
  // KORVANE_HEAL_TCC or KORVANE_HEAL_CXX could otherwise name a compiler without going through
  // PATH.
  for (const char* s : kSwitches) unsetenv(s);
  char tmpl[] = "/tmp/overlay-nopath-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  EXPECT_FALSE(gcc_toolchain_available());
  // With nothing found, the bare name is returned; the message below prints it that way.
  EXPECT_EQ(gxx_path(), "g++");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  overlay_loader_init(tmpl, "game", nullptr);
  const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
  overlay_loader_shutdown();
  // rfind with position 0 tests for a prefix; the rest of the line holds the random folder name.
  EXPECT_EQ(out.rfind("self_heal_recompile=ENABLED backend=tcc ", 0), 0u) << out;
  EXPECT_EQ(err, "self_heal: no compiler found (looked for tcc and g++); only cached libraries load\n");
  EXPECT_FALSE(overlay_compiling_possible());
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace korvane
