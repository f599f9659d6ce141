// Helpers shared by the run driver's tests: a scratch folder, small files,
// and running a program as a child process.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace app_test {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-app-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts argv[0] with the arguments and the current environment plus `env`
// ("NAME=value" entries, which replace inherited ones of the same name; a
// bare "NAME" removes it), in the folder `cwd` (empty: the current one);
// standard output and error go to files in `scratch`. Unless `env` says
// otherwise the child sees no display (SDL's X11 driver with an empty
// DISPLAY), so a plain start stays headless on a desktop too. -1 when it
// could not be started.
inline pid_t spawn_process(const std::vector<std::string>& argv, const TempDir& scratch,
                           const std::vector<std::string>& given_env = {}, const std::string& cwd = "") {
  std::vector<std::string> env;
  const auto named = [&given_env](const std::string& name) {
    for (const std::string& e : given_env) {
      if (e.substr(0, e.find('=')) == name) return true;
    }
    return false;
  };
  for (const char* d : {"SDL_VIDEODRIVER=x11", "DISPLAY=", "WAYLAND_DISPLAY"}) {
    const std::string entry = d;
    if (!named(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  env.insert(env.end(), given_env.begin(), given_env.end());
  const std::string out_path = scratch / "child.out";
  const std::string err_path = scratch / "child.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> merged;
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& extra : env) replaced = replaced || name_of(extra) == name_of(entry);
    if (!replaced) merged.push_back(entry);
  }
  for (const std::string& extra : env) {
    if (extra.find('=') != std::string::npos) merged.push_back(extra);
  }
  std::vector<char*> envp;
  for (std::string& entry : merged) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for a child of spawn_process and collects what it wrote.
inline ProcessResult wait_process(pid_t pid, const TempDir& scratch) {
  ProcessResult result;
  if (pid <= 0) return result;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = read_text(scratch / "child.out");
  result.err = read_text(scratch / "child.err");
  return result;
}

// spawn_process, then wait_process.
inline ProcessResult run_process(const std::vector<std::string>& argv, const TempDir& scratch,
                                 const std::vector<std::string>& env = {}, const std::string& cwd = "") {
  return wait_process(spawn_process(argv, scratch, env, cwd), scratch);
}

}  // namespace app_test
