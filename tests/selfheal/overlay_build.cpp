/*
 * Turns C text into a loaded shared library: the text goes into a fresh temporary folder, a
 * compiler process makes a .so there, and dlopen brings that into the test process. The build
 * fills an OverlayLibrary step by step, so an early return destroys the half-made object and takes
 * its folder along. OverlaySet spreads many functions over several such builds on threads of their
 * own and keeps an index from function name to library. That index is filled by the set's build,
 * so lookups come after it.
 */
#include "overlay_build.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

extern char** environ;

namespace korvane::test {

namespace {

// Runs argv[0] (searched on PATH) with its output into `log`; the exit
// status, or -1 when it could not be started.
int run_logged(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  // The pointers lead into `args`, which has to stay unchanged until the spawn returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so descriptor 1 is already the log when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait, in which case it is simply started again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit status and gives -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

const char* overlay_compiler_name(OverlayCompiler compiler) {
  switch (compiler) {
    case OverlayCompiler::Tcc: return "tcc";
    case OverlayCompiler::CcC: return "cc";
    case OverlayCompiler::Gxx: return "gxx";
  }
  return "?";
}

const std::vector<OverlayCompiler>& all_overlay_compilers() {
  static const std::vector<OverlayCompiler> all{OverlayCompiler::Tcc, OverlayCompiler::CcC, OverlayCompiler::Gxx};
  return all;
}

OverlayLibrary::~OverlayLibrary() {
  // The library is unloaded before its file goes. The error_code form of remove_all keeps a failed
  // removal from throwing out of the destructor.
  if (handle_ != nullptr) dlclose(handle_);
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

void* OverlayLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

std::unique_ptr<OverlayLibrary> build_overlay(const std::string& source, OverlayCompiler compiler,
                                              const GbaOverlayCallbacks* table, std::string* error,
                                              const std::vector<std::string>& extra_flags) {
  std::unique_ptr<OverlayLibrary> lib(new OverlayLibrary());
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-overlay-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so `tmpl` is the real folder from here
  // on.
  if (mkdtemp(tmpl.data()) == nullptr) {
    *error = "mkdtemp failed";
    return nullptr;
  }
  // Once this is set, destroying `lib` removes the folder, so a failure below must copy the log
  // into *error before it returns.
  lib->folder_ = tmpl;
  const std::string src = tmpl + "/overlay.c", out = tmpl + "/overlay.so", log = tmpl + "/overlay.log";
  {
    // The inner scope closes the stream, which flushes the text before the compiler opens the
    // file.
    std::ofstream f(src);
    f << source;
    if (!f) {
      *error = "cannot write " + src;
      return nullptr;
    }
  }
  const std::string include = "-I" KORVANE_OVERLAY_INCLUDE_DIR;
  std::vector<std::string> args;
  switch (compiler) {
    case OverlayCompiler::Tcc:
      args = {"tcc", "-shared", include};
      break;
    case OverlayCompiler::CcC:
      args = {"cc", "-O2", "-fPIC", "-shared", include};
      break;
    case OverlayCompiler::Gxx:
      args = {"g++", "-O2", "-std=gnu++17", "-fno-exceptions", "-fno-rtti", "-fPIC", "-fvisibility=hidden",
              "-shared", include};
      break;
  }
  args.insert(args.end(), extra_flags.begin(), extra_flags.end());
  args.insert(args.end(), {"-o", out});
  // -x applies to the input files that follow it, so it has to stand before the source path.
  if (compiler == OverlayCompiler::Gxx) args.insert(args.end(), {"-x", "c++"});
  args.push_back(src);
  const int rc = run_logged(args, log);
  if (rc != 0) {
    *error = std::string(overlay_compiler_name(compiler)) + " exit " + std::to_string(rc) + ":\n" + read_file(log);
    return nullptr;
  }
  // RTLD_NOW makes an unresolved symbol fail here instead of at the first call. RTLD_LOCAL keeps
  // the exports of this library out of the symbol lookup of those loaded later.
  lib->handle_ = dlopen(out.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib->handle_ == nullptr) {
    *error = std::string("dlopen: ") + dlerror();
    return nullptr;
  }
  if (table != nullptr) {
    using Init = void (*)(const GbaOverlayCallbacks*);
    auto init = reinterpret_cast<Init>(lib->symbol("overlay_init"));
    if (init == nullptr) {
      *error = "no overlay_init export";
      return nullptr;
    }
    init(table);
  }
  return lib;
}

bool OverlaySet::build(const std::string& prelude, const std::vector<std::pair<std::string, std::string>>& functions,
                       OverlayCompiler compiler, const GbaOverlayCallbacks* table, size_t parts, std::string* error) {
  if (parts == 0) parts = 1;
  std::vector<std::string> sources(parts, prelude);
  for (size_t i = 0; i < functions.size(); ++i) {
    sources[i % parts] += functions[i].second;
    // The index counts on from libraries of earlier calls: with 2 present and 3 parts, function 4
    // goes to 2 + 4 % 3 = 3. A repeated name points to its last library.
    where_[functions[i].first] = libs_.size() + i % parts;
  }
  std::vector<std::future<std::pair<std::unique_ptr<OverlayLibrary>, std::string>>> jobs;
  // The jobs hold references into `sources`, which is complete by now and outlives them.
  for (const std::string& src : sources)
    jobs.push_back(std::async(std::launch::async, [&src, compiler, table] {
      std::string err;
      auto lib = build_overlay(src, compiler, table, &err);
      return std::make_pair(std::move(lib), err);
    }));
  bool ok = true;
  for (auto& job : jobs) {
    auto [lib, err] = job.get();
    if (!lib && ok) {
      *error = err;
      ok = false;
    }
    // A failed build is stored as null too, so that the indexes in where_ still fit.
    libs_.push_back(std::move(lib));
  }
  return ok;
}

OverlayLibrary::Function OverlaySet::function(const std::string& name) const {
  const auto it = where_.find(name);
  // Null stands for an unknown name as well as for a library that failed to build.
  if (it == where_.end() || !libs_[it->second]) return nullptr;
  return libs_[it->second]->function(name.c_str());
}

}  // namespace korvane::test
