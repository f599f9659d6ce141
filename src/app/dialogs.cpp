#include "app/dialogs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace korvane {

std::vector<DialogFilter> split_dialog_filter(const char* filter) {
  std::vector<DialogFilter> out;
  if (filter == nullptr) {
    out.push_back({"All Files", "*.*"});
    return out;
  }
  const char* p = filter;
  while (*p != '\0') {
    DialogFilter f;
    f.description = p;
    p += f.description.size() + 1;
    if (*p == '\0') {  // a description without patterns ends the list
      out.push_back(std::move(f));
      break;
    }
    f.patterns = p;
    p += f.patterns.size() + 1;
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::string> zenity_file_selection_argv(const char* title, const char* filter) {
  std::vector<std::string> argv{"zenity", "--file-selection"};
  if (title != nullptr) argv.push_back(std::string("--title=") + title);
  for (const DialogFilter& f : split_dialog_filter(filter)) {
    // zenity takes space-separated globs; "*.*" means every file, as it
    // does in the filter lists, not only names with a dot.
    std::string patterns;
    size_t start = 0;
    while (start <= f.patterns.size()) {
      size_t end = f.patterns.find(';', start);
      if (end == std::string::npos) end = f.patterns.size();
      std::string glob = f.patterns.substr(start, end - start);
      if (glob == "*.*") glob = "*";
      if (!glob.empty()) patterns += (patterns.empty() ? "" : " ") + glob;
      start = end + 1;
    }
    argv.push_back("--file-filter=" + f.description + " | " + patterns);
  }
  return argv;
}

std::vector<std::string> zenity_message_argv(MessageKind kind, const char* caption, const std::string& text) {
  std::vector<std::string> argv{"zenity", kind == MessageKind::Error ? "--error" : "--warning", "--no-markup"};
  if (caption != nullptr) argv.push_back(std::string("--title=") + caption);
  // The "=" form keeps a text that begins with "-" from reading as an option.
  argv.push_back("--text=" + text);
  return argv;
}

int run_dialog_program(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // GTK chatter would land in our own diagnostics.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  std::string collected;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      collected.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (output != nullptr) *output = std::move(collected);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool dialogs_switched_off() {
  static const bool off = [] {
    const char* v = std::getenv("KORVANE_NO_DIALOG");
    return v != nullptr && v[0] != '\0' && v[0] != '0';
  }();
  return off;
}

bool display_present() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

std::string find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name == nullptr || name[0] == '\0') return {};
  std::string list = path;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

bool zenity_dialogs_usable() { return !dialogs_switched_off() && display_present() && !find_on_path("zenity").empty(); }

}  // namespace korvane
