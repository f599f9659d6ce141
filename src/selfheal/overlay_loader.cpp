// The overlay loader: whether run-time translation is on for this run, the
// compiler back end, the cache folder (checked before any library in it is
// opened, since loading one runs its code), the BIOS copy, the callback
// table every library receives, and the warm-up from the cache.
#include "selfheal/overlay_loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "gba/bios.h"
#include "gba/bus.h"
#include "runtime/bus_bridge.h"
#include "selfheal/overlay_callbacks.h"
#include "selfheal/overlay_dispatch.h"

namespace korvane {

namespace {

namespace fs = std::filesystem;

// True only from late in overlay_loader_init, once the cache folder, BIOS copy and callback table
// are set, until overlay_loader_shutdown. s_ever_active is set with it and is not cleared.
bool s_active = false;
bool s_ever_active = false;
HealBackend s_backend = HealBackend::Gcc;
std::string s_cache_base;
std::string s_active_cache_dir;
std::vector<uint8_t> s_bios_bytes;
// The generated overlay_init keeps the pointer it is given, so this table must stay at one address
// while libraries are loaded; each start refills it in place.
GbaOverlayCallbacks g_callbacks{};
bool s_can_compile = false;
bool s_cache_trusted = false;

// Set, not empty and not starting with '0'.
bool switch_on(const char* name) {
  const char* v = std::getenv(name);
  // "1" and "false" both count as on; "0", "01" and an empty value count as off.
  return v != nullptr && *v != '\0' && *v != '0';
}

// mkdir -p with mode 0700 for every folder it creates; 0 or the errno.
int make_private_dirs(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    // EEXIST also comes back when a plain file has that name, so the stat after the loop decides
    // whether the result is a folder.
    if (mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Every existing folder from `base` down to `dir` must belong to this user
// and be closed to group and others: a library opened from it runs its code
// in this process. Empty when safe, else the folder at fault.
std::string unsafe_folder(const fs::path& base, const fs::path& dir) {
  fs::path at = base;
  // With base "c" and dir "c/game/x" this is "game/x", so c, c/game and c/game/x are checked in
  // turn. Equal paths give ".", which the loop skips.
  const fs::path rel = dir.lexically_relative(base);
  auto check = [](const fs::path& p) {
    struct stat st {};
    // A folder that stat cannot reach passes. Init creates only the chosen back end's folder, so
    // the other one may be absent, and warm_load_cache_dir then loads nothing from it.
    if (stat(p.c_str(), &st) != 0) return true;
    // Only the write bits count: mode 0755 passes, 0775 fails on S_IWGRP.
    return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  if (!check(at)) return at.string();
  for (const fs::path& part : rel) {
    if (part == ".") continue;
    at /= part;
    if (!check(at)) return at.string();
  }
  return {};
}

// Whether `program` can be started: a path is checked directly, a bare name
// through PATH.
bool program_found(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string all = path;
  size_t start = 0;
  for (;;) {
    const size_t colon = all.find(':', start);
    // "/a::/b" yields "/a", an empty entry that is skipped, then "/b". The last entry has no colon
    // after it and is tried before the loop gives up.
    const std::string entry = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!entry.empty() && access((entry + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

// The caller must make sure that from + count lies within s. The cast is needed because isxdigit
// is undefined for negative char values.
bool is_hex(const std::string& s, size_t from, size_t count) {
  for (size_t i = from; i < from + count; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// An explicit "gcc", "tcc" or "auto-no-gcc" wins without a check that the compiler exists; other
// values fall through to the automatic choice. Tcc is also the last resort, so init still has to
// look for the program.
HealBackend choose_backend() {
  if (const char* v = std::getenv("KORVANE_HEAL_BACKEND"); v != nullptr && *v != '\0') {
    if (std::strcmp(v, "gcc") == 0) return HealBackend::Gcc;
    if (std::strcmp(v, "tcc") == 0 || std::strcmp(v, "auto-no-gcc") == 0) return HealBackend::Tcc;
  }
  if (overlay_bundled_tcc_available()) return HealBackend::Tcc;
  return gcc_toolchain_available() ? HealBackend::Gcc : HealBackend::Tcc;
}

// Needs s_cache_base set first. The ABI version is part of the path, so raising it moves the run
// to another folder and leaves older libraries unread.
std::string cache_dir_for(HealBackend backend) {
  return (fs::path(s_cache_base) / heal_backend_name(backend) / "linux-x64" /
          ("abi" + std::to_string(KORVANE_OVERLAY_ABI_VERSION) + "-ram3"))
      .string();
}

int warm_load_cache_dir(const std::string& folder, HealBackend backend, std::unordered_set<uint64_t>& seen) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  int loaded = 0;
  gba::GbaBus* bus = active_bus();
  // The error_code overloads don't throw; a failed open or step ends the scan with what was loaded
  // so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    // The length test comes first because it keeps the fixed indexes in range: 8 + 1 + 8 + 1 + 1 +
    // 3 = 22, as in "08000100_1234ABCD_t.so".
    const std::string name = it->path().filename().string();
    // "AAAAAAAA_CCCCCCCC_t.so": temporary, source and log files never match.
    if (name.size() != 22 || name[8] != '_' || name[17] != '_' || (name[18] != 't' && name[18] != 'a') ||
        name.compare(19, 3, ".so") != 0 || !is_hex(name, 0, 8) || !is_hex(name, 9, 8))
      continue;
    const uint32_t address = uint32_t(std::strtoul(name.substr(0, 8).c_str(), nullptr, 16));
    const bool thumb = name[18] == 't';
    // That name gives 0x08000100 * 2 + 1 = 0x10000201, and its "_a" twin 0x10000200, so both modes
    // of one address can be installed.
    const uint64_t key = uint64_t(address & ~1u) * 2 + (thumb ? 1 : 0);
    // The set is shared by both back ends' folders, so a key met in the first one is not taken
    // again from the second.
    if (!seen.insert(key).second) continue;
    OverlayWorkItem item;
    item.pc = address & ~1u;
    item.thumb = thumb;
    // Above the BIOS only addresses inside the loaded ROM are accepted. With a 4 MiB ROM that is
    // 0x08000000 to 0x083FFFFF; a RAM address such as 0x02000000 is skipped.
    if (address > 0x3FFF) {
      if (bus == nullptr || bus->rom == nullptr || bus->rom_size == 0 || address < 0x08000000u ||
          uint64_t(address) >= 0x08000000ull + bus->rom_size)
        continue;
      item.image = bus->rom;
      item.image_size = bus->rom_size;
      item.image_base = 0x08000000u;
    } else {
      if (s_bios_bytes.empty()) continue;
      item.image = s_bios_bytes.data();
      item.image_size = s_bios_bytes.size();
      item.image_base = 0;
    }
    OverlayCompiled compiled;
    // The false forbids compiling, so the warm-up only opens libraries that already exist. A
    // failure is not reported and the scan goes on.
    if (overlay_compile_one(item, folder, &g_callbacks, false, backend, &compiled, nullptr)) {
      overlay_install_healed(key, compiled);
      ++loaded;
    }
  }
  return loaded;
}

}  // namespace

void overlay_loader_init(const std::string& cache_base, const std::string& game_folder, const gba::GbaBios* bios) {
  // The stop comes before the reset because it installs what the old worker finished; the reset
  // then clears that too. In the other order, functions of the previous run would carry over into
  // this one.
  overlay_loader_shutdown();
  overlay_dispatch_reset();
  overlay_install_dispatch_hooks();
  if (switch_on("KORVANE_STRICT_STATIC")) {
    s_active = false;
    std::printf("strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED interpreter_bridge=ABORT\n");
    std::fflush(stdout);
    return;
  }
  // Only these exact spellings turn translation off; unset, empty or "OFF" leaves it on.
  if (const char* v = std::getenv("KORVANE_SELFHEAL_RECOMPILE");
      v != nullptr && (std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0 || std::strcmp(v, "off") == 0)) {
    s_active = false;
    std::printf("self_heal_recompile=DISABLED (%s - pure Stage-1 interpreter bridge this session)\n",
                "KORVANE_SELFHEAL_RECOMPILE=0");
    std::fflush(stdout);
    return;
  }
  // KORVANE_HEAL_CACHE beats the caller's folder, which beats this default, taken relative to the
  // current directory.
  std::string base = "ostrik_cache";
  if (const char* v = std::getenv("KORVANE_HEAL_CACHE"); v != nullptr && *v != '\0')
    base = v;
  else if (!cache_base.empty())
    base = cache_base;
  s_cache_base = (fs::path(base) / game_folder).string();

  s_backend = choose_backend();
  s_active_cache_dir = cache_dir_for(s_backend);
  // Starts true and is only ever cleared by the checks below. None of them ends the start, so
  // cached libraries can still load when compiling is impossible.
  s_can_compile = true;
  if (const int err = make_private_dirs(s_active_cache_dir); err != 0) {
    std::fprintf(stderr, "self_heal: cannot create the cache folder %s: %s\n", s_active_cache_dir.c_str(),
                 std::strerror(err));
    s_can_compile = false;
  } else if (access(s_active_cache_dir.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "self_heal: cannot write the cache folder %s: %s\n", s_active_cache_dir.c_str(),
                 std::strerror(errno));
    s_can_compile = false;
  }
  // Runs after the folders were created, so new ones are checked as well.
  const std::string unsafe = unsafe_folder(base, s_active_cache_dir);
  s_cache_trusted = unsafe.empty();
  if (!s_cache_trusted) {
    std::fprintf(stderr,
                 "self_heal: cache folder %s is writable by others or not ours; nothing is loaded from or "
                 "compiled into it\n",
                 unsafe.c_str());
    s_can_compile = false;
  }
  const std::string compiler = s_backend == HealBackend::Tcc ? tcc_path() : gxx_path();
  if (!program_found(compiler)) {
    std::fprintf(stderr, "self_heal: no compiler found (looked for %s and %s); only cached libraries load\n",
                 tcc_path().c_str(), gxx_path().c_str());
    s_can_compile = false;
  }

  // Warm-up items point into this vector, so it may change only while no worker runs; the shutdown
  // at the top of this function sees to that. Without a BIOS it stays empty and cached BIOS
  // functions are skipped.
  s_bios_bytes.clear();
  if (bios != nullptr && bios->loaded) {
    s_bios_bytes.assign(gba::GbaBios::kSize, 0);
    for (uint32_t i = 0; i < gba::GbaBios::kSize; ++i) s_bios_bytes[i] = bios->read8(i);
  }
  g_callbacks = GbaOverlayCallbacks{};
  overlay_fill_callbacks(g_callbacks);
  // Must be set before the second overlay_install_dispatch_hooks call, which adds the flow-point
  // hook only while translation is on.
  s_active = true;
  s_ever_active = true;

  int loaded = 0;
  const bool lazy = switch_on("KORVANE_HEAL_LAZY_CACHE");
  if (!lazy) {
    std::unordered_set<uint64_t> seen;
    // Both folders are read whatever back end was chosen. Gcc goes first, so its library wins
    // where both hold the same key.
    for (HealBackend b : {HealBackend::Gcc, HealBackend::Tcc}) {
      const std::string dir = cache_dir_for(b);
      if (!unsafe_folder(base, dir).empty()) {
        // The active folder's problem was already printed above, so only the other one is named
        // here.
        if (b != s_backend)
          std::fprintf(stderr, "self_heal: cache folder %s is writable by others or not ours; not loading from it\n",
                       dir.c_str());
        continue;
      }
      loaded += warm_load_cache_dir(dir, b, seen);
    }
  }
  // Started after the warm-up, so the state set above is complete before the worker can read it.
  overlay_worker_start();
  // Now with the flow-point hook.
  overlay_install_dispatch_hooks();
  std::printf("self_heal_recompile=ENABLED backend=%s cache=\"%s\" warm_loaded=%d%s\n", heal_backend_name(s_backend),
              s_active_cache_dir.c_str(), loaded, lazy ? " lazy_cache=ON" : "");
  std::fflush(stdout);
}

void overlay_loader_shutdown() {
  // The worker finishes its queue first; what it finished is installed.
  overlay_worker_stop();
  // Draining before the stop would miss whatever the worker finished in between.
  overlay_drain_ready();
  overlay_clear_flow_hook();
  s_active = false;
}

bool overlay_enabled() { return s_active; }

bool overlay_was_enabled() { return s_ever_active; }

HealBackend overlay_backend() { return s_backend; }

const std::string& overlay_active_cache_dir() { return s_active_cache_dir; }

// s_can_compile keeps its last value after a shutdown, so s_active has to be tested too.
bool overlay_compiling_possible() { return s_active && s_can_compile; }

bool overlay_cache_trusted() { return s_active && s_cache_trusted; }

// Never null, but the table is all zero until a start has filled it.
const GbaOverlayCallbacks* overlay_callbacks() { return &g_callbacks; }

const std::vector<uint8_t>& overlay_bios_bytes() { return s_bios_bytes; }

}  // namespace korvane
