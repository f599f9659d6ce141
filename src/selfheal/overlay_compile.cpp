// One compile request: emit, name by address and code checksum, reuse the
// cached library or compile a new one through a temporary file, then load.
#include "selfheal/overlay_compile.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "gba/crc32.h"
#include "selfheal/overlay_source.h"

#define KORVANE_OVERLAY_PROGRAM_SIDE 1
#include "runtime/overlay_runtime_arm.h"

namespace korvane {

namespace {

namespace fs = std::filesystem;

std::atomic<OverlaySourceEmitter> g_source_emitter{emit_overlay_c};
std::atomic<uint64_t> g_source_emissions{0};

void report(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A library that cannot be loaded is removed, so the next request builds a
// fresh one under the same name.
void drop(void* handle, const std::string& path, bool remove) {
  if (handle != nullptr) dlclose(handle);
  if (remove) unlink(path.c_str());
}

#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#else
#error "no ELF machine number for this host"
#endif

bool read_at(int fd, uint64_t offset, void* out, size_t n) {
  return pread(fd, out, n, off_t(offset)) == ssize_t(n);
}

// dlopen maps a library's segments as its headers say: a truncated file
// would fault on first touch, a foreign one fails late. Checked first, so
// only a complete shared object of this machine reaches it. Empty when fine.
std::string elf_problem(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  std::string why;
  struct stat st {};
  Elf64_Ehdr eh{};
  if (fstat(fd, &st) != 0 || !read_at(fd, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    why = "not an ELF file";
  } else if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
             eh.e_machine != kHostMachine) {
    why = "ELF file built for another machine";
  } else if (eh.e_type != ET_DYN) {
    why = "not a shared object";
  } else {
    const uint64_t size = uint64_t(st.st_size);
    auto fits = [size](uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; };
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || !fits(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr)) ||
        !fits(eh.e_shoff, uint64_t(eh.e_shnum) * eh.e_shentsize)) {
      why = "file too short";
    }
    for (uint16_t i = 0; why.empty() && i < eh.e_phnum; ++i) {
      Elf64_Phdr ph{};
      if (!read_at(fd, eh.e_phoff + uint64_t(i) * sizeof ph, &ph, sizeof ph) || !fits(ph.p_offset, ph.p_filesz))
        why = "file too short";
    }
  }
  close(fd);
  return why;
}

}  // namespace

void overlay_set_source_emitter(OverlaySourceEmitter emitter) { g_source_emitter.store(emitter); }

uint64_t overlay_source_emissions() { return g_source_emissions.load(std::memory_order_relaxed); }

bool load_and_resolve(const std::string& path, uint32_t pc, const GbaOverlayCallbacks* callbacks, void** module,
                      void (**fn)(), std::string* error) {
  // Local binding: every overlay has its own g_ovl, and the ARM and Thumb
  // libraries of one address export the same func_ name.
  if (const std::string why = elf_problem(path); !why.empty()) {
    report(error, "dlopen(" + path + ") failed: " + why);
    drop(nullptr, path, true);
    return false;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    report(error, "dlopen(" + path + ") failed: " + (why != nullptr ? why : "unknown error"));
    drop(nullptr, path, true);
    return false;
  }
  using AbiFn = uint32_t (*)();
  auto abi = reinterpret_cast<AbiFn>(dlsym(handle, "overlay_abi"));
  if (abi == nullptr || abi() != KORVANE_OVERLAY_ABI_VERSION) {
    const uint32_t dll = abi != nullptr ? abi() : 0;
    report(error, "ABI mismatch in " + path + " (dll=" + std::to_string(dll) +
                      " runtime=" + std::to_string(KORVANE_OVERLAY_ABI_VERSION) +
                      ") \u2014 rejecting + deleting stale cache entry");
    drop(handle, path, true);
    return false;
  }
  using InitFn = void (*)(const GbaOverlayCallbacks*);
  auto init = reinterpret_cast<InitFn>(dlsym(handle, "overlay_init"));
  if (init == nullptr) {
    report(error, "no overlay_init in " + path);
    drop(handle, path, false);
    return false;
  }
  init(callbacks);
  char name[24];
  std::snprintf(name, sizeof name, "func_%08X", unsigned(pc));
  void* sym = dlsym(handle, name);
  if (sym == nullptr) {
    report(error, std::string("no ") + name + " export in " + path);
    drop(handle, path, false);
    return false;
  }
  *module = handle;
  *fn = reinterpret_cast<void (*)()>(sym);
  return true;
}

bool overlay_compile_one(const OverlayWorkItem& item, const std::string& cache_dir,
                         const GbaOverlayCallbacks* callbacks, bool allow_compile, HealBackend backend,
                         OverlayCompiled* out, std::string* error) {
  const uint8_t* image = item.snapshot.empty() ? item.image : item.snapshot.data();
  const uint64_t size = item.snapshot.empty() ? item.image_size : item.snapshot.size();
  if (image == nullptr || size == 0) {
    report(error, "no code image for the overlay function");
    return false;
  }
  if (item.pc < item.image_base || uint64_t(item.pc - item.image_base) >= size) {
    report(error, "overlay PC is outside the supplied code image");
    return false;
  }
  // The library's name needs only the function's end, which the finder
  // gives without the text: a cached library loads without emitting its
  // source again. A replaced emitter is asked for both, as it may end a
  // function elsewhere.
  uint32_t end = 0;
  const OverlaySourceEmitter emit = g_source_emitter.load();
  std::string source;
  auto emit_source = [&](uint32_t* at) {
    g_source_emissions.fetch_add(1, std::memory_order_relaxed);
    source = emit != nullptr ? emit(item.pc, item.thumb, image, size, item.image_base, at) : "";
    return !source.empty() && *at > item.pc;
  };
  const bool found = emit == emit_overlay_c
                         ? overlay_function_end(item.pc, item.thumb, image, size, item.image_base, &end) &&
                               end > item.pc
                         : emit_source(&end);
  if (!found) {
    report(error, "function finder found no entry at the miss PC");
    return false;
  }
  if (size < uint64_t(end - item.image_base)) {
    report(error, "overlay function extends past the supplied code image");
    return false;
  }
  const uint32_t crc = gba::crc32(image + (item.pc - item.image_base), end - item.pc);
  char stem[40];
  std::snprintf(stem, sizeof stem, "%08X_%08X_%c", unsigned(item.pc), unsigned(crc), item.thumb ? 't' : 'a');
  const fs::path folder(cache_dir);
  const std::string lib = (folder / (std::string(stem) + ".so")).string();
  if (!exists(lib)) {
    if (!allow_compile) {
      report(error, "no cached .so (load-only)");
      return false;
    }
    uint32_t emitted_end = 0;
    if (source.empty() && (!emit_source(&emitted_end) || emitted_end != end)) {
      report(error, "function finder found no entry at the miss PC");
      return false;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string src_name = std::string(stem) + ".c";
    // The process id keeps two programs sharing a cache out of one file.
    const std::string tmp_name = std::string(stem) + ".so.tmp." + std::to_string(getpid());
    const std::string src = (folder / src_name).string(), log = (folder / (std::string(stem) + ".log")).string(),
                      tmp = (folder / tmp_name).string();
    FILE* f = std::fopen(src.c_str(), "wb");
    if (f == nullptr) {
      report(error, "cannot write " + src);
      return false;
    }
    std::fwrite(source.data(), 1, source.size(), f);
    std::fclose(f);
    // Names relative to the cache folder (the compiler's working folder):
    // tcc writes the source path into a generated #define.
    std::vector<std::string> args;
    if (backend == HealBackend::Tcc) {
      args = {tcc_path(), "-shared"};
    } else {
      // No straight-line vectorising: it packs the guest registers a run
      // stores back side by side into vector registers and keeps them
      // there across the loop, moving them in and out at every pass.
      args = {gxx_path(), "-O2", "-fno-tree-slp-vectorize", "-std=gnu++17", "-fno-exceptions", "-fno-rtti", "-fPIC",
              "-fvisibility=hidden", "-shared"};
    }
    for (std::string& flag : overlay_include_flags()) args.push_back(std::move(flag));
    args.insert(args.end(), {"-o", tmp_name});
    if (backend != HealBackend::Tcc) args.insert(args.end(), {"-x", "c++"});
    args.push_back(src_name);
    const int rc = run_process(args, folder.string(), log, error);
    if (rc != 0) {
      report(error, std::string(heal_backend_name(backend)) + " exit " + std::to_string(rc) + " compiling " + src +
                        " \u2014 see " + log);
      unlink(tmp.c_str());
      return false;
    }
    if (std::rename(tmp.c_str(), lib.c_str()) != 0) {
      const int err = errno;
      unlink(tmp.c_str());
      if (!exists(lib)) {
        report(error, "rename " + tmp + " -> " + lib + " failed: " + std::strerror(err));
        return false;
      }
    }
  }
  void* module = nullptr;
  void (*fn)() = nullptr;
  if (!load_and_resolve(lib, item.pc, callbacks, &module, &fn, error)) return false;
  *out = OverlayCompiled{item.pc, item.thumb, crc, end, module, fn};
  return true;
}

}  // namespace korvane
