// Builds C text into a run-time library the way the program's compiler back
// ends do, loads it and hands it a callback table: the test side of the
// overlay header, shared by the emitter, finder and loader tests.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#define KORVANE_OVERLAY_PROGRAM_SIDE 1
#include "runtime/overlay_runtime_arm.h"

namespace korvane::test {

// Tcc: `tcc -shared`; CcC: the system C compiler on the text as C;
// Gxx: the gcc back end's Linux command (the text as C++17).
enum class OverlayCompiler { Tcc, CcC, Gxx };

const char* overlay_compiler_name(OverlayCompiler compiler);
// Every compiler a test should be run with.
const std::vector<OverlayCompiler>& all_overlay_compilers();

// A loaded library; unloaded and its folder removed on destruction.
class OverlayLibrary {
 public:
  ~OverlayLibrary();
  OverlayLibrary(const OverlayLibrary&) = delete;
  OverlayLibrary& operator=(const OverlayLibrary&) = delete;

  // The exported symbol, or null.
  void* symbol(const char* name) const;
  // A `void name(void)` export, or null.
  using Function = void (*)();
  Function function(const char* name) const { return reinterpret_cast<Function>(symbol(name)); }

 private:
  friend std::unique_ptr<OverlayLibrary> build_overlay(const std::string&, OverlayCompiler,
                                                       const GbaOverlayCallbacks*, std::string*,
                                                       const std::vector<std::string>&);
  OverlayLibrary() = default;
  void* handle_ = nullptr;
  std::string folder_;
};

// Writes `source` into a fresh temporary folder, compiles it with the
// overlay header's folder on the include path (plus `extra_flags`), loads
// it and, when `table` is not null, calls its overlay_init with the table.
// Null on failure, with the compiler's output or the loader's error in
// *error.
std::unique_ptr<OverlayLibrary> build_overlay(const std::string& source, OverlayCompiler compiler,
                                              const GbaOverlayCallbacks* table, std::string* error,
                                              const std::vector<std::string>& extra_flags = {});

// Many functions built into several libraries at once (each compiler run
// is a process of its own), looked up by name.
class OverlaySet {
 public:
  // `functions`: (name, C text of the whole function) in any order; `prelude`
  // is put before them in every library. False with *error on the first
  // failure.
  bool build(const std::string& prelude, const std::vector<std::pair<std::string, std::string>>& functions,
             OverlayCompiler compiler, const GbaOverlayCallbacks* table, size_t parts, std::string* error);
  OverlayLibrary::Function function(const std::string& name) const;

 private:
  std::vector<std::unique_ptr<OverlayLibrary>> libs_;
  std::unordered_map<std::string, size_t> where_;
};

}  // namespace korvane::test
