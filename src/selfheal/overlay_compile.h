// Compiler back ends and library loading: one compile request becomes a
// loaded native function, from the cache when its library is there, else by
// running an external C compiler on the emitted source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GbaOverlayCallbacks;

namespace korvane {

// 0: a gcc-compatible driver (g++ in C++ mode); 1: the Tiny C Compiler.
enum class HealBackend : int { Gcc = 0, Tcc = 1 };

// One compile request.
struct OverlayWorkItem {
  uint32_t pc = 0;  // bit 0 clear
  bool thumb = false;
  const uint8_t* image = nullptr;  // borrowed ROM bytes or BIOS copy
  uint64_t image_size = 0;
  uint32_t image_base = 0;
  std::vector<uint8_t> snapshot;  // owned RAM region; when not empty, the code image
};

// One loaded function.
struct OverlayCompiled {
  uint32_t pc = 0;
  bool thumb = false;
  uint32_t crc = 0;  // of the code bytes from pc up to end
  uint32_t end = 0;  // exclusive
  void* module = nullptr;
  void (*fn)() = nullptr;
};

// "tcc" for Tcc, "gcc" for every other value.
const char* heal_backend_name(HealBackend backend);
bool overlay_bundled_tcc_available();

// The source of one overlay library for the function at pc, its exclusive
// end in *end; empty when no function starts there.
using OverlaySourceEmitter = std::string (*)(uint32_t pc, bool thumb, const uint8_t* image, uint64_t image_size,
                                             uint32_t image_base, uint32_t* end);
// emit_overlay_c unless replaced (tests hand in sources of their own).
void overlay_set_source_emitter(OverlaySourceEmitter emitter);
// How many sources overlay_compile_one has emitted in this process.
uint64_t overlay_source_emissions();

// Callable from the worker and the emulation thread, never for one key at
// once. False with the reason in *error (when not null) leaves the function
// on the interpreter.
bool overlay_compile_one(const OverlayWorkItem& item, const std::string& cache_dir,
                         const GbaOverlayCallbacks* callbacks, bool allow_compile, HealBackend backend,
                         OverlayCompiled* out, std::string* error);

// ---- The pieces, for the loader and the tests ----

// The executable's folder; empty when it cannot be read.
std::string exe_dir();
// <exe>/overlay_toolchain/tcc/tcc when it exists, else empty.
std::string bundled_tcc_path();
// KORVANE_HEAL_TCC, else the bundled tcc, else "tcc" through PATH.
std::string tcc_path();
// KORVANE_HEAL_CXX, else the compiler the PATH search found, else "g++".
std::string gxx_path();
// The first "g++", "gcc", "cc" or "clang" executable in a ':'-separated
// search path; empty when none. Entries that are empty or longer than 479
// characters are skipped.
std::string search_gcc_toolchain(const char* path_value);
// search_gcc_toolchain over PATH, run once per process.
const std::string& gcc_toolchain_path();
bool gcc_toolchain_available();

// The include options, each "-I" and its folder apart: the toolchain's
// folder beside the executable or the source tree's header folders.
std::vector<std::string> overlay_include_flags();
// The same choice from explicit inputs (an empty exe_dir or source_root
// means unknown; backend_switch is KORVANE_HEAL_BACKEND or null).
std::vector<std::string> overlay_include_flags_for(const std::string& exe_dir, const std::string& source_root,
                                                   const char* backend_switch);

// Runs args (args[0] searched on PATH) with standard input from /dev/null,
// standard output and error into log_path (created, truncated), in a process
// group of its own with work_dir as its working folder. The exit status; -1
// when it could not start, ended by a signal or was killed after the
// compile timeout.
int run_process(const std::vector<std::string>& args, const std::string& work_dir, const std::string& log_path,
                std::string* error);
// KORVANE_HEAL_COMPILE_TIMEOUT in seconds, read once; 60 when unset, empty,
// 0 or not a number.
int overlay_compile_timeout_seconds();

// Loads a library, checks its interface version, hands it the callbacks
// and resolves func_<pc>. A library loaded this way is never unloaded.
bool load_and_resolve(const std::string& path, uint32_t pc, const GbaOverlayCallbacks* callbacks, void** module,
                      void (**fn)(), std::string* error);

}  // namespace korvane
