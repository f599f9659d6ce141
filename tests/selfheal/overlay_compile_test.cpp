// Compiler back ends and library loading, with real compilers and a fake one
// the build makes, over hand-written overlay sources that follow the
// header's contract.
#include "selfheal/overlay_compile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define KORVANE_OVERLAY_PROGRAM_SIDE 1
#include "runtime/overlay_runtime_arm.h"
#include "gba/crc32.h"
#include "runtime/runtime_arm.h"
#include "selfheal/overlay_callbacks.h"
#include "overlay_test_source.h"
#include "selfheal/overlay_source.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// What the test emitter writes: overlay_abi's value (or none), which func_
// address it exports and the value the function stores in r0.
struct TestSource {
  int abi = 9;  // -1: no overlay_abi
  // Added to the requested address to form the exported one; any value but 0 gives a library that
  // lacks the function asked for.
  int func_delta = 0;
  // The emitter adds 1 for Thumb, so the default gives 0x1234 for ARM and 0x1235 for Thumb.
  uint32_t marker = 0x1234;
  // Size in bytes that the emitter reports through *end. It thereby also sets how many bytes the
  // checksum in the file name covers.
  uint32_t length = 8;
};
// The emitter is a plain function without a context argument, so tests steer it through this
// global. The fixture resets it before each of its tests.
TestSource g_source;

std::string test_emitter(uint32_t pc, bool thumb, const uint8_t*, uint64_t, uint32_t, uint32_t* end) {
  *end = pc + g_source.length;
  // The code bytes are ignored: the text depends only on g_source, the address and the mode, so a
  // test can change the image and the emitted code separately.
  return test::overlay_test_source(g_source.abi, pc + g_source.func_delta, g_source.marker + (thumb ? 1 : 0));
}

// Binary mode, because whole libraries and object files pass through here as well as text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test a cache folder of its own, a small ROM image and a filled table, with the
// compiler switches cleared before and after.
class OverlayCompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The emitter setting outlives a test, and others in this program install a different one, so
    // it is set anew each time.
    overlay_set_source_emitter(test_emitter);
    overlay_fill_callbacks(table_);
    g_source = TestSource{};
    char tmpl[] = "/tmp/overlay-compile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/cache";
    // Since 7 is odd, the 256 values i * 7 + 1 are all different as bytes (1, 8, 15 and so on), so
    // no two addresses share the same function bytes.
    for (size_t i = 0; i < sizeof rom_; ++i) rom_[i] = uint8_t(i * 7 + 1);
    // Switches inherited from the shell that runs the tests would otherwise pick the compiler.
    unsetenv("KORVANE_HEAL_TCC");
    unsetenv("KORVANE_HEAL_CXX");
    unsetenv("FAKE_COMPILER_MODE");
  }
  void TearDown() override {
    unsetenv("KORVANE_HEAL_TCC");
    unsetenv("KORVANE_HEAL_CXX");
    unsetenv("FAKE_COMPILER_MODE");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The request points at rom_ itself, so a test that changes a byte there changes what the next
  // request sees.
  OverlayWorkItem item(uint32_t pc, bool thumb = false) {
    OverlayWorkItem w;
    w.pc = pc;
    w.thumb = thumb;
    w.image = rom_;
    w.image_size = sizeof rom_;
    w.image_base = 0x08000000;
    return w;
  }
  // With `allow` false only a cached library may be used; an empty `dir` means the fixture's cache
  // folder.
  bool compile(const OverlayWorkItem& w, HealBackend backend, OverlayCompiled* out, std::string* error,
               bool allow = true, const std::string& dir = {}) {
    return overlay_compile_one(w, dir.empty() ? dir_ : dir, &table_, allow, backend, out, error);
  }
  // Works out the expected file name independently: address, CRC-32 of the function's bytes, and t
  // or a for the mode. For 0x08000010 and length 8 it hashes rom_[0x10] to rom_[0x17]. It reads
  // rom_ as it is now, so a name needed after a change to the bytes must be taken before it.
  std::string stem(uint32_t pc, bool thumb = false, uint32_t length = 8) const {
    char s[40];
    std::snprintf(s, sizeof s, "%08X_%08X_%c", unsigned(pc), unsigned(gba::crc32(rom_ + (pc - 0x08000000), length)),
                  thumb ? 't' : 'a');
    return s;
  }
  // Files of the cache folder whose names contain `part`.
  std::vector<std::string> files_with(const std::string& part) const {
    std::vector<std::string> names;
    // With an error code a cache folder that does not exist gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec))
      if (e.path().filename().string().find(part) != std::string::npos) names.push_back(e.path().filename());
    return names;
  }
  static uint32_t run(const OverlayCompiled& c) {
    // Cleared first, so that a marker left by an earlier library cannot pass for this one's
    // result.
    g_cpu.R[0] = 0;
    c.fn();
    return g_cpu.R[0];
  }

  GbaOverlayCallbacks table_{};
  std::string root_, dir_;
  uint8_t rom_[256];
};

TEST_F(OverlayCompileTest, BothBackEndsCompileLoadAndRunInACacheWithSpacesQuotesAndSemicolons) {
  for (HealBackend backend : {HealBackend::Tcc, HealBackend::Gcc}) {
    SCOPED_TRACE(heal_backend_name(backend));
    // These characters would break a command line joined into one shell string. The last part is
    // the back end's name because the file stem does not tell back ends apart: in one shared
    // folder the second would just load the first one's library.
    const std::string dir = root_ + "/odd \"base\"; x/" + heal_backend_name(backend);
    OverlayCompiled c;
    std::string error;
    ASSERT_TRUE(compile(item(0x08000010), backend, &c, &error, true, dir)) << error;
    EXPECT_EQ(run(c), 0x1234u);
    EXPECT_EQ(c.pc, 0x08000010u);
    // The end is exclusive: 0x08000010 plus the default length 8.
    EXPECT_EQ(c.end, 0x08000018u);
    EXPECT_EQ(c.crc, gba::crc32(rom_ + 0x10, 8));
    EXPECT_TRUE(fs::exists(dir + "/" + stem(0x08000010) + ".so"));
    EXPECT_TRUE(fs::exists(dir + "/" + stem(0x08000010) + ".c"));
    EXPECT_TRUE(fs::exists(dir + "/" + stem(0x08000010) + ".log"));
  }
}

TEST_F(OverlayCompileTest, ACachedLibraryLoadsWithoutStartingACompiler) {
  OverlayCompiled c;
  std::string error;
  ASSERT_TRUE(compile(item(0x08000020), HealBackend::Tcc, &c, &error)) << error;
  // No compiler could run now: both loads come from the cache.
  setenv("KORVANE_HEAL_TCC", "/nonexistent/tcc", 1);
  // A rebuild would now return 0x9999, so getting 0x1234 shows that the old library was used. The
  // marker is not part of the checksum, so the file name stays the same.
  g_source.marker = 0x9999;
  for (bool allow : {false, true}) {
    OverlayCompiled again;
    ASSERT_TRUE(compile(item(0x08000020), HealBackend::Tcc, &again, &error, allow)) << error;
    EXPECT_EQ(run(again), 0x1234u);
  }
  // Nothing was built for this address, and load-only mode must report that rather than start a
  // compiler.
  EXPECT_FALSE(compile(item(0x08000040), HealBackend::Tcc, &c, &error, false));
  EXPECT_EQ(error, "no cached .so (load-only)");
}

TEST_F(OverlayCompileTest, AFailingCompilerLeavesSourceAndLogAndNoOutput) {
  setenv("KORVANE_HEAL_TCC", KORVANE_FAKE_COMPILER, 1);
  setenv("FAKE_COMPILER_MODE", "exit:1", 1);
  OverlayCompiled c;
  std::string error;
  ASSERT_FALSE(compile(item(0x08000010), HealBackend::Tcc, &c, &error));
  const std::string s = dir_ + "/" + stem(0x08000010);
  EXPECT_EQ(error, "tcc exit 1 compiling " + s + ".c \u2014 see " + s + ".log");
  EXPECT_TRUE(fs::exists(s + ".c"));
  EXPECT_TRUE(fs::exists(s + ".log"));
  EXPECT_TRUE(files_with(".tmp").empty());
  EXPECT_FALSE(fs::exists(s + ".so"));

  // The failure above left no .so, so the same request reaches the compiler step again. A compiler
  // that cannot be started is reported as -1, where one that ran gives its exit status.
  setenv("KORVANE_HEAL_CXX", "/nonexistent/g++", 1);
  ASSERT_FALSE(compile(item(0x08000010), HealBackend::Gcc, &c, &error));
  EXPECT_EQ(error, "gcc exit -1 compiling " + s + ".c \u2014 see " + s + ".log");
}

TEST_F(OverlayCompileTest, TheRealCompilerRunsThroughARelativePathFromAnyFolder) {
  // A relative compiler path holding '/' is taken from the program's folder,
  // not from the cache folder the compiler runs in.
  std::string fake = fs::relative(KORVANE_FAKE_COMPILER, fs::current_path()).string();
  // A name without a slash would be looked up on PATH, which is not the case under test.
  if (fake.find('/') == std::string::npos) fake = "./" + fake;
  setenv("KORVANE_HEAL_TCC", fake.c_str(), 1);
  setenv("FAKE_COMPILER_MODE", "real:tcc", 1);
  OverlayCompiled c;
  std::string error;
  ASSERT_TRUE(compile(item(0x08000010), HealBackend::Tcc, &c, &error)) << error;
  EXPECT_EQ(run(c), 0x1234u);
}

TEST_F(OverlayCompileTest, WrongInterfaceVersionsAreRejectedAndDeleted) {
  const struct {
    int abi;
    const char* dll;
  } cases[] = {{8, "8"}, {10, "10"}, {-1, "0"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.abi);
    // The three cases share one address and so one file name. Each gets its own build only because
    // the refusal before it deleted the library.
    g_source.abi = k.abi;
    OverlayCompiled c;
    std::string error;
    ASSERT_FALSE(compile(item(0x08000010), HealBackend::Tcc, &c, &error));
    const std::string lib = dir_ + "/" + stem(0x08000010) + ".so";
    EXPECT_EQ(error, "ABI mismatch in " + lib + " (dll=" + k.dll +
                         " runtime=9) \u2014 rejecting + deleting stale cache entry");
    EXPECT_FALSE(fs::exists(lib));
  }
}

TEST_F(OverlayCompileTest, ALibraryWithoutItsFunctionIsKept) {
  // The library now exports the function for 0x08000014 while the request looks for func_08000010.
  // The interface version is right, so the file stays, unlike after a version mismatch.
  g_source.func_delta = 4;
  OverlayCompiled c;
  std::string error;
  ASSERT_FALSE(compile(item(0x08000010), HealBackend::Tcc, &c, &error));
  const std::string lib = dir_ + "/" + stem(0x08000010) + ".so";
  EXPECT_EQ(error, "no func_08000010 export in " + lib);
  EXPECT_TRUE(fs::exists(lib));
}

TEST_F(OverlayCompileTest, ArmAndThumbOverlaysOfOneAddressRunTheirOwnCode) {
  for (HealBackend backend : {HealBackend::Tcc, HealBackend::Gcc}) {
    SCOPED_TRACE(heal_backend_name(backend));
    const std::string dir = dir_ + "/" + heal_backend_name(backend);
    OverlayCompiled arm, thumb;
    std::string error;
    ASSERT_TRUE(compile(item(0x08000030, false), backend, &arm, &error, true, dir)) << error;
    ASSERT_TRUE(compile(item(0x08000030, true), backend, &thumb, &error, true, dir)) << error;
    // Address and bytes are the same for both, so only the mode letter in the file name separates
    // them. Without it the second request would get the first one's library.
    EXPECT_NE(arm.module, thumb.module);
    EXPECT_EQ(run(arm), 0x1234u);
    EXPECT_EQ(run(thumb), 0x1235u);
  }
}

TEST_F(OverlayCompileTest, RequestsOutsideTheImageAreRefused) {
  OverlayCompiled c;
  std::string error;
  // The image is 256 bytes long, so this asks for 0x08000100, the first address past it; the next
  // request lies 4 bytes below its start.
  EXPECT_FALSE(compile(item(0x08000000 + sizeof rom_), HealBackend::Tcc, &c, &error));
  EXPECT_EQ(error, "overlay PC is outside the supplied code image");
  EXPECT_FALSE(compile(item(0x07FFFFFC), HealBackend::Tcc, &c, &error));
  EXPECT_EQ(error, "overlay PC is outside the supplied code image");
  OverlayWorkItem none = item(0x08000000);
  none.image = nullptr;
  EXPECT_FALSE(compile(none, HealBackend::Tcc, &c, &error));
  EXPECT_EQ(error, "no code image for the overlay function");
  g_source.length = 16;
  // The entry at 0x080000F8 is inside the image, but 16 bytes from there end at 0x08000108, 8 past
  // the last byte.
  EXPECT_FALSE(compile(item(0x08000000 + sizeof rom_ - 8), HealBackend::Tcc, &c, &error));
  EXPECT_EQ(error, "overlay function extends past the supplied code image");
  // An end equal to the start means that no function was found.
  g_source.length = 0;
  EXPECT_FALSE(compile(item(0x08000010), HealBackend::Tcc, &c, &error));
  EXPECT_EQ(error, "function finder found no entry at the miss PC");
  // A RAM snapshot is the image when present.
  OverlayWorkItem ram;
  ram.pc = 0x03000010;
  ram.image_base = 0x03000000;
  ram.image_size = 0x8000;
  // Only the snapshot is given here, not `image`. It starts at image_base, so the function lies at
  // offset 0x10 in it.
  ram.snapshot.assign(0x8000, 0);
  g_source.length = 8;
  EXPECT_TRUE(compile(ram, HealBackend::Tcc, &c, &error)) << error;
}

// A library the loader refuses is removed and the next request builds a new
// one under the same name.
TEST_F(OverlayCompileTest, BrokenCachedLibrariesAreRefusedRemovedAndRebuilt) {
  const std::string arm_obj = root_ + "/arm.o";
  {
    // The unnamed stream is closed at the end of this statement, so the assembler sees the
    // complete file.
    std::ofstream(root_ + "/arm.s") << ".text\n.global f\nf: bx lr\n";
    std::string err;
    ASSERT_EQ(run_process({"arm-none-eabi-as", "-o", arm_obj, root_ + "/arm.s"}, root_, root_ + "/as.log", &err), 0);
  }
  // A good library built elsewhere gives the truncated case its bytes.
  OverlayCompiled good;
  std::string error;
  ASSERT_TRUE(compile(item(0x08000080), HealBackend::Tcc, &good, &error, true, root_ + "/elsewhere")) << error;
  const std::string whole = read_file(root_ + "/elsewhere/" + stem(0x08000080) + ".so");
  // Half a library, plain text, and an ARM object file on a host of another kind; each one's
  // expected reason is at the same index in `why`.
  const std::string bad[] = {whole.substr(0, whole.size() / 2), "this is not a library\n", read_file(arm_obj)};
  const char* const why[] = {"file too short", "not an ELF file", "ELF file built for another machine"};
  fs::create_directories(dir_);
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // Each case at an address of its own: a path once loaded stays loaded.
    const uint32_t pc = 0x08000010 + 8 * uint32_t(k);
    const std::string lib = dir_ + "/" + stem(pc) + ".so";
    std::ofstream(lib, std::ios::binary) << bad[k];
    OverlayCompiled c;
    // Load-only, so the refusal itself is seen and no rebuild can hide it. The second request may
    // compile and must succeed under the same name.
    ASSERT_FALSE(compile(item(pc), HealBackend::Tcc, &c, &error, false));
    EXPECT_EQ(error, "dlopen(" + lib + ") failed: " + why[k]);
    EXPECT_FALSE(fs::exists(lib));
    ASSERT_TRUE(compile(item(pc), HealBackend::Tcc, &c, &error)) << error;
    EXPECT_EQ(run(c), 0x1234u);
    EXPECT_TRUE(fs::exists(lib));
  }
}

// A library under a stem whose checksum does not match the ROM's bytes is
// never opened: its constructor would leave a marker.
TEST_F(OverlayCompileTest, StaleLibrariesAreNeverLoaded) {
  const std::string marker = root_ + "/loaded";
  const std::string planted_src = root_ + "/planted.c";
  // A constructor runs inside dlopen, before a version or symbol could be checked, so the marker
  // file would betray even a load that was refused afterwards.
  std::ofstream(planted_src) << "#include <stdio.h>\n__attribute__((constructor)) static void mark(void) {"
                                " FILE* f = fopen(\"" + marker + "\", \"w\"); if (f) fclose(f); }\n";
  fs::create_directories(dir_);
  // Address and mode letter fit the request and only the checksum is wrong, so the name alone has
  // to rule this file out.
  const std::string wrong = dir_ + "/08000010_DEADBEEF_a.so";
  std::string err;
  ASSERT_EQ(run_process({"cc", "-shared", "-fPIC", "-o", wrong, planted_src}, root_, root_ + "/cc.log", &err), 0);
  OverlayCompiled c;
  std::string error;
  EXPECT_FALSE(compile(item(0x08000010), HealBackend::Tcc, &c, &error, false));
  EXPECT_EQ(error, "no cached .so (load-only)");
  ASSERT_TRUE(compile(item(0x08000010), HealBackend::Tcc, &c, &error)) << error;
  EXPECT_TRUE(fs::exists(dir_ + "/" + stem(0x08000010) + ".so"));

  // One byte of the function changes: the old name is left alone, a new
  // library is built. The old one is replaced by the planted library first.
  const std::string old_lib = dir_ + "/" + stem(0x08000010) + ".so";
  // copy_file fails when the target exists, so the real library goes first. The planted one then
  // sits under the name that was right for the unchanged bytes.
  fs::remove(old_lib);
  fs::copy_file(wrong, old_lib);
  // Offset 0x13 lies within the function's bytes 0x10 to 0x17, so the checksum and with it the
  // expected name change.
  rom_[0x13] ^= 0x40;
  g_source.marker = 0x4321;
  ASSERT_TRUE(compile(item(0x08000010), HealBackend::Tcc, &c, &error)) << error;
  EXPECT_EQ(run(c), 0x4321u);
  // stem() hashes the changed bytes here, while old_lib was taken before the change.
  EXPECT_NE(dir_ + "/" + stem(0x08000010) + ".so", old_lib);
  EXPECT_TRUE(fs::exists(old_lib));
  EXPECT_TRUE(fs::exists(wrong));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(OverlayToolchain, EmptySwitchesBehaveAsUnset) {
  unsetenv("KORVANE_HEAL_TCC");
  unsetenv("KORVANE_HEAL_CXX");
  // What the lookups give with the switches unset is the yardstick for the empty ones below.
  const std::string tcc = tcc_path(), gxx = gxx_path();
  setenv("KORVANE_HEAL_TCC", "", 1);
  setenv("KORVANE_HEAL_CXX", "", 1);
  EXPECT_EQ(tcc_path(), tcc);
  EXPECT_EQ(gxx_path(), gxx);
  // The value is used whole, with its space, and not split into words.
  setenv("KORVANE_HEAL_TCC", "/opt/my tcc", 1);
  setenv("KORVANE_HEAL_CXX", "/opt/my g++", 1);
  EXPECT_EQ(tcc_path(), "/opt/my tcc");
  EXPECT_EQ(gxx_path(), "/opt/my g++");
  unsetenv("KORVANE_HEAL_TCC");
  unsetenv("KORVANE_HEAL_CXX");
  // No toolchain beside the test binary: tcc through PATH; g++ is the
  // compiler the PATH search found.
  EXPECT_EQ(tcc, "tcc");
  EXPECT_FALSE(overlay_bundled_tcc_available());
  EXPECT_EQ(gxx, gcc_toolchain_path().empty() ? std::string("g++") : gcc_toolchain_path());
  EXPECT_EQ(heal_backend_name(HealBackend::Tcc), std::string("tcc"));
  // A value other than Tcc is named gcc, even one outside the usual two.
  EXPECT_EQ(heal_backend_name(HealBackend(7)), std::string("gcc"));
}

TEST(OverlayToolchain, IncludeFlagChoice) {
  char tmpl[] = "/tmp/overlay-flags-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string exe = std::string(tmpl) + "/bin", with = std::string(tmpl) + "/src1",
                    without = std::string(tmpl) + "/src2";
  fs::create_directories(with + "/src/runtime");
  // Only src1 gets the header, which is what marks a usable source tree. The bin folder is not
  // created, so the flags follow from the given paths without the toolchain being there.
  std::ofstream(with + "/src/runtime/overlay_runtime_arm.h") << "\n";
  const std::vector<std::string> toolchain{"-I", exe + "/overlay_toolchain/include"};
  const std::vector<std::string> tree_with{"-I", with + "/src/runtime", "-I", with + "/src/armv4t"};
  const std::vector<std::string> tree_without{"-I", without + "/src/runtime", "-I", without + "/src/armv4t"};
  // A tree with the header wins unless the back end is auto-no-gcc, which prefers the toolchain
  // beside the program. With no program folder the tree is used even without the header, and with
  // no tree the toolchain is.
  const struct {
    std::string exe, root;
    const char* backend;
    std::vector<std::string> want;
  } cases[] = {
      {exe, with, nullptr, tree_with},
      {exe, with, "auto-no-gcc", toolchain},
      {exe, with, "tcc", tree_with},
      {exe, without, nullptr, toolchain},
      {"", with, "auto-no-gcc", tree_with},
      {"", without, nullptr, tree_without},
      {exe, "", nullptr, toolchain},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.exe + " " + k.root + " " + (k.backend ? k.backend : "-"));
    EXPECT_EQ(overlay_include_flags_for(k.exe, k.root, k.backend), k.want);
  }
  fs::remove_all(tmpl);
}

TEST(OverlayToolchain, PathSearch) {
  char tmpl[] = "/tmp/overlay-path-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  auto make_exe = [](const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    // The files are not run; the search is expected to go by name and execute permission.
    chmod(path.c_str(), 0755);
  };
  // Folder names stay under the file system's 255-byte limit.
  auto deep = [&base](size_t length, char fill) {
    // Adds folders of up to 100 characters until the path has exactly `length`. The base is 24
    // long, so 480 is reached by four steps of 101 (428) and a last one of 52, slash included.
    std::string dir = base;
    while (dir.size() < length) dir += "/" + std::string(std::min<size_t>(100, length - dir.size() - 1), fill);
    return dir;
  };
  // 480 characters: skipped even though it holds a compiler.
  const std::string long_dir = deep(480, 'l');
  ASSERT_EQ(long_dir.size(), 480u);
  make_exe(long_dir + "/g++");
  // One character shorter than the skipped folder, which pins the limit from both sides.
  const std::string ok_dir = deep(479, 'k');
  ASSERT_EQ(ok_dir.size(), 479u);
  make_exe(ok_dir + "/cc");
  make_exe(base + "/a/readme");
  // The right name without execute permission must be passed over.
  std::ofstream(base + "/a/gcc") << "not executable\n";
  make_exe(base + "/c/clang");
  make_exe(base + "/c/gcc");
  make_exe(base + "/d/g++");
  // In the fourth case the long folder, the empty entry and a's plain file are passed over. Folder
  // c then gives gcc, ahead of its clang, and d's g++ is not reached because folder order comes
  // first.
  const struct {
    std::string path, want;
  } cases[] = {
      {"", ""},
      {long_dir, ""},
      {ok_dir, ok_dir + "/cc"},
      {long_dir + "::" + base + "/a:" + base + "/c:" + base + "/d", base + "/c/gcc"},
      {base + "/a::" + base + "/nothing", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path.substr(0, 60));
    EXPECT_EQ(search_gcc_toolchain(k.path.c_str()), k.want);
  }
  EXPECT_EQ(search_gcc_toolchain(nullptr), "");
  fs::remove_all(base);
}

// Run as its own CTest entry with KORVANE_HEAL_COMPILE_TIMEOUT=1.
TEST(OverlayCompileTimeout, KillsTheCompilerAndItsChild) {
  // With another limit the time bounds below would mean nothing.
  if (overlay_compile_timeout_seconds() != 1) GTEST_SKIP() << "run by its CTest entry";
  overlay_set_source_emitter(test_emitter);
  g_source = TestSource{};
  char tmpl[] = "/tmp/overlay-timeout-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl, dir = root + "/cache", pidfile = root + "/child.pid";
  uint8_t rom[64] = {1, 2, 3};
  OverlayWorkItem w;
  w.pc = 0x08000000;
  w.image = rom;
  w.image_size = sizeof rom;
  w.image_base = 0x08000000;
  setenv("KORVANE_HEAL_TCC", KORVANE_FAKE_COMPILER, 1);
  setenv("FAKE_COMPILER_MODE", "child", 1);
  setenv("FAKE_COMPILER_PIDFILE", pidfile.c_str(), 1);
  // A cleared table is enough, since no library should get as far as being loaded.
  GbaOverlayCallbacks table{};
  OverlayCompiled c;
  std::string error;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(overlay_compile_one(w, dir, &table, true, HealBackend::Tcc, &c, &error));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  unsetenv("KORVANE_HEAL_TCC");
  unsetenv("FAKE_COMPILER_MODE");
  // rfind with position 0 tests for a prefix. The -1 shows that the compiler did not exit by
  // itself.
  EXPECT_EQ(error.rfind("tcc exit -1 compiling ", 0), 0u) << error;
  // The limit is 1 second; the lower bound leaves a little slack for timing and the upper one
  // leaves room for a slow machine.
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 5.0);
  // Half the output had been written: nothing under a final name, no
  // temporary left.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    EXPECT_EQ(name.find(".so"), std::string::npos) << name;
  }
  // The child went with its parent's group (gone, or a zombie awaiting its
  // reaper).
  int child = 0;
  std::ifstream(pidfile) >> child;
  // Without a recorded child the loop below would prove nothing.
  ASSERT_GT(child, 0);
  bool gone = false;
  // Up to 200 looks 10 ms apart, about 2 seconds, because the child may vanish a little after the
  // call returns.
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself contain one, so the last one counts.
    // In "123 (sh) Z" it is at index 7 and the state letter at 9.
    const size_t close = line.rfind(')');
    gone = !stat || line.empty() || (close != std::string::npos && line.substr(close + 2, 1) == "Z");
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
  fs::remove_all(root);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The self-modifying-code cartridge: its entry is a real function the finder
// and the real emitter work on.
std::vector<uint8_t> smc_rom() {
  std::ifstream in(std::string(KORVANE_CARTRIDGE_DIR) + "/smc.gba", std::ios::binary);
  // A file that cannot be opened gives an empty vector, which the tests check before they use it.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A request for the cartridge's entry, with the real emitter installed.
OverlayWorkItem entry_request(const std::vector<uint8_t>& rom, GbaOverlayCallbacks& table) {
  overlay_set_source_emitter(emit_overlay_c);
  overlay_fill_callbacks(table);
  OverlayWorkItem w;
  w.pc = 0x08000000;
  // The request points into the vector's buffer, so `rom` has to outlive it and keep its size.
  w.image = rom.data();
  w.image_size = rom.size();
  w.image_base = 0x08000000;
  return w;
}

// The finder's own source for a cartridge's entry compiles and loads with
// both back ends.
TEST(OverlayCompileFinder, TheEmittedSourceOfACartridgeEntryBuildsWithBothBackEnds) {
  const std::vector<uint8_t> rom = smc_rom();
  ASSERT_FALSE(rom.empty());
  GbaOverlayCallbacks table{};
  const OverlayWorkItem w = entry_request(rom, table);
  char tmpl[] = "/tmp/overlay-finder-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  for (HealBackend backend : {HealBackend::Tcc, HealBackend::Gcc}) {
    SCOPED_TRACE(heal_backend_name(backend));
    OverlayCompiled c;
    std::string error;
    // One folder per back end, as both would otherwise use the same file name and the second would
    // load the first one's library.
    ASSERT_TRUE(overlay_compile_one(w, std::string(tmpl) + "/" + heal_backend_name(backend), &table, true, backend,
                                    &c, &error))
        << error;
    EXPECT_GT(c.end, c.pc);
    EXPECT_NE(c.fn, nullptr);
  }
  std::filesystem::remove_all(tmpl);
}

// A warm start names the cached library by the finder's end and checksum
// alone: it loads without emitting the source again, and the checks that
// refuse a stale entry still hold (changed guest bytes miss, a library of
// another interface version is refused and removed).
TEST(OverlayCompileFinder, ACachedLibraryLoadsWithoutEmittingItsSourceAgain) {
  std::vector<uint8_t> rom = smc_rom();
  ASSERT_FALSE(rom.empty());
  GbaOverlayCallbacks table{};
  const OverlayWorkItem w = entry_request(rom, table);
  char tmpl[] = "/tmp/overlay-warm-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/tcc";
  OverlayCompiled cold, warm;
  std::string error;
  // The counter runs on across tests, so only its difference from here means anything.
  const uint64_t before = overlay_source_emissions();
  ASSERT_TRUE(overlay_compile_one(w, dir, &table, true, HealBackend::Tcc, &cold, &error)) << error;
  EXPECT_EQ(overlay_source_emissions(), before + 1);
  uint32_t end = 0;
  // Asking for the end alone must agree with the full build and, as the count below shows, must
  // not emit source.
  ASSERT_TRUE(overlay_function_end(w.pc, false, rom.data(), rom.size(), w.image_base, &end));
  EXPECT_EQ(end, cold.end);

  ASSERT_TRUE(overlay_compile_one(w, dir, &table, false, HealBackend::Tcc, &warm, &error)) << error;
  EXPECT_EQ(overlay_source_emissions(), before + 1);
  EXPECT_EQ(warm.end, cold.end);
  EXPECT_EQ(warm.crc, cold.crc);
  EXPECT_NE(warm.fn, nullptr);

  // The function's last byte changes: its checksum names another file.
  rom[cold.end - 1 - w.image_base] ^= 0x01;
  EXPECT_FALSE(overlay_compile_one(w, dir, &table, false, HealBackend::Tcc, &warm, &error));
  EXPECT_EQ(error, "no cached .so (load-only)");
  // The same flip again restores the byte, so the checksum fits the cached name once more for the
  // version check.
  rom[cold.end - 1 - w.image_base] ^= 0x01;

  // The cached library rebuilt from its own source as another version, in
  // a folder of its own (a path this process has opened stays open under
  // that name).
  char stem[40];
  std::snprintf(stem, sizeof stem, "%08X_%08X_a", unsigned(cold.pc), unsigned(cold.crc));
  const std::string src = dir + "/" + stem + ".c", old_dir = std::string(tmpl) + "/old";
  const std::string lib = old_dir + "/" + stem + ".so";
  std::string text = read_file(src);
  // The emitted text must contain this exact return statement; the check on `at` stops the test if
  // the emitter words it differently.
  const std::string abi = "return " + std::to_string(KORVANE_OVERLAY_ABI_VERSION) + "u;";
  const size_t at = text.find(abi);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, abi.size(), "return 8u;");
  std::ofstream(dir + "/old.c") << text;
  std::vector<std::string> args = {tcc_path(), "-shared"};
  for (std::string& flag : overlay_include_flags()) args.push_back(std::move(flag));
  // The compiler runs in `dir`, so plain file names are enough here.
  args.insert(args.end(), {"-o", "old.so", "old.c"});
  ASSERT_EQ(run_process(args, dir, dir + "/old.log", &error), 0) << read_file(dir + "/old.log");
  fs::create_directories(old_dir);
  // The old library gets exactly the name the request looks for, which leaves the interface
  // version as the only reason to refuse it.
  fs::rename(dir + "/old.so", lib);
  EXPECT_FALSE(overlay_compile_one(w, old_dir, &table, false, HealBackend::Tcc, &warm, &error));
  EXPECT_EQ(error, "ABI mismatch in " + lib + " (dll=8 runtime=" + std::to_string(KORVANE_OVERLAY_ABI_VERSION) +
                       ") \u2014 rejecting + deleting stale cache entry");
  EXPECT_FALSE(fs::exists(lib));
  // Still a single emission: neither the load from the cache nor the two refusals produced the
  // source again.
  EXPECT_EQ(overlay_source_emissions(), before + 1);
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace korvane
