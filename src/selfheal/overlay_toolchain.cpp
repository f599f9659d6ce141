// Where the compilers and the overlay header are: the toolchain folder beside
// the executable, the switches, the PATH and the source tree.
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "selfheal/overlay_compile.h"

#ifndef KORVANE_SOURCE_ROOT
#define KORVANE_SOURCE_ROOT ""
#endif

namespace korvane {

namespace {

namespace fs = std::filesystem;

// The error_code overload keeps a path that cannot be examined from throwing; it counts as absent
// instead.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A variable that is set but empty counts as unset, so the callers go on to their own search.
const char* nonempty_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

const char* heal_backend_name(HealBackend backend) { return backend == HealBackend::Tcc ? "tcc" : "gcc"; }

// readlink neither ends the text with a NUL nor reports truncation, so a completely filled buffer
// is refused as possibly cut short. Callers test for the empty result before building a path from
// it.
std::string exe_dir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || size_t(n) >= sizeof buf) return {};
  return fs::path(std::string(buf, size_t(n))).parent_path().string();
}

std::string bundled_tcc_path() {
  const std::string dir = exe_dir();
  if (dir.empty()) return {};
  const std::string path = (fs::path(dir) / "overlay_toolchain" / "tcc" / "tcc").string();
  return exists(path) ? path : std::string();
}

bool overlay_bundled_tcc_available() { return !bundled_tcc_path().empty(); }

// The switch wins over the bundled compiler, and the bare name is the last resort, so the result
// is never empty.
std::string tcc_path() {
  if (const char* v = nonempty_env("KORVANE_HEAL_TCC")) return v;
  std::string bundled = bundled_tcc_path();
  return bundled.empty() ? std::string("tcc") : bundled;
}

// Folders are the outer loop and names the inner one, so PATH order outranks the order of kNames:
// with clang in /a and g++ in /b, "/a:/b" gives /a/clang.
std::string search_gcc_toolchain(const char* path_value) {
  if (path_value == nullptr || *path_value == '\0') return {};
  static const char* const kNames[] = {"g++", "gcc", "cc", "clang"};
  const char* p = path_value;
  for (;;) {
    const char* colon = std::strchr(p, ':');
    const size_t len = colon != nullptr ? size_t(colon - p) : std::strlen(p);
    // Empty entries are skipped rather than read as the current folder. At 479 characters, the
    // slash, "clang" and the NUL bring the text to 486 bytes, within the 512 of buf.
    if (len != 0 && len <= 479) {
      for (const char* name : kNames) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*s/%s", int(len), p, name);
        if (access(buf, X_OK) == 0) return buf;
      }
    }
    if (colon == nullptr) return {};
    p = colon + 1;
  }
}

// PATH is searched on the first call only; a later change to it is not seen. The static also keeps
// the returned reference valid.
const std::string& gcc_toolchain_path() {
  static const std::string found = search_gcc_toolchain(std::getenv("PATH"));
  return found;
}

bool gcc_toolchain_available() { return !gcc_toolchain_path().empty(); }

std::string gxx_path() {
  if (const char* v = nonempty_env("KORVANE_HEAL_CXX")) return v;
  const std::string& found = gcc_toolchain_path();
  return found.empty() ? std::string("g++") : found;
}

// "auto-no-gcc" takes the toolchain folder even where the source tree has the header. Otherwise
// the source tree wins if its header exists, then the toolchain folder, whose presence is not
// checked here. With both roots empty the result is empty.
std::vector<std::string> overlay_include_flags_for(const std::string& exe, const std::string& root,
                                                   const char* backend_switch) {
  std::vector<std::string> toolchain;
  if (!exe.empty()) toolchain = {"-I", (fs::path(exe) / "overlay_toolchain" / "include").string()};
  std::vector<std::string> source_tree;
  if (!root.empty()) source_tree = {"-I", root + "/src/runtime", "-I", root + "/src/armv4t"};
  if (backend_switch != nullptr && std::strcmp(backend_switch, "auto-no-gcc") == 0 && !toolchain.empty())
    return toolchain;
  if (!root.empty() && exists(root + "/src/runtime/overlay_runtime_arm.h")) return source_tree;
  return !toolchain.empty() ? toolchain : source_tree;
}

std::vector<std::string> overlay_include_flags() {
  return overlay_include_flags_for(exe_dir(), KORVANE_SOURCE_ROOT, std::getenv("KORVANE_HEAL_BACKEND"));
}

}  // namespace korvane
