/*
 * Shows file, folder and warning dialogs by running zenity or kdialog as a child process and
 * reading what it prints. Each dialog call looks for a helper afresh, builds that helper's
 * argument vector and blocks until the child ends. For the pickers, the exit status and captured
 * text then go through answer_of, which turns them into an Answer. No state is kept between calls.
 */
#include "launcher/desktop_dialogs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace korvane::desktop {

int run_dialog_program(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 puts on its standard
  // output does not inherit the flag. A stray write end held by another process would delay the
  // end of file awaited below.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // GTK chatter would land in our own diagnostics.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from argv, which outlives the spawn call; the const_cast only satisfies
  // the POSIX signature.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // Errors come back as the return value, not through errno.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading, or read would never report end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  std::string collected;
  char buffer[4096];
  // The pipe is drained before waitpid: a child blocked on a full pipe could not exit, and waiting
  // first would hang both sides.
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
  // Reaps the child so it does not linger as a zombie; an interrupted wait is retried.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (output != nullptr) *output = std::move(collected);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  // The "<=" lets a trailing empty entry count: "/usr/bin:" yields "/usr/bin" and then "", which
  // stands for the current directory.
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

Helper usable_helper() {
  // Checked first because neither helper can open a window without a display.
  if (!display_present()) return Helper::None;
  if (!find_on_path("zenity").empty()) return Helper::Zenity;
  if (!find_on_path("kdialog").empty()) return Helper::KDialog;
  return Helper::None;
}

namespace {

std::string joined(const std::vector<std::string>& patterns) {
  std::string out;
  for (const std::string& p : patterns) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::vector<std::string> file_argv(Helper helper, bool save, const std::string& title,
                                   const std::vector<std::string>& patterns, const std::string& description) {
  const std::string globs = joined(patterns);
  // Without a description the globs serve as the filter's label.
  const std::string desc = description.empty() ? globs : description;
  if (helper == Helper::KDialog) {
    std::vector<std::string> argv{"kdialog", save ? "--getsavefilename" : "--getopenfilename", "."};
    // The two helpers want opposite orders: kdialog takes "*.gba|Games", zenity "Games | *.gba".
    // The filter is positional here and has to follow the start directory ".".
    if (!globs.empty()) argv.push_back(globs + "|" + desc);
    argv.push_back("--title");
    argv.push_back(title);
    return argv;
  }
  // Any helper other than KDialog lands here, None included, so the dialog calls rule out None
  // beforehand.
  std::vector<std::string> argv{"zenity", "--file-selection"};
  if (save) {
    argv.push_back("--save");
    argv.push_back("--confirm-overwrite");
  }
  argv.push_back("--title=" + title);
  if (!globs.empty()) argv.push_back("--file-filter=" + desc + " | " + globs);
  return argv;
}

Answer run(const std::vector<std::string>& argv) {
  std::string out;
  const int status = run_dialog_program(argv, &out);
  return answer_of(status, std::move(out));
}

}  // namespace

std::vector<std::string> open_file_argv(Helper helper, const std::string& title,
                                        const std::vector<std::string>& patterns, const std::string& description) {
  return file_argv(helper, false, title, patterns, description);
}

std::vector<std::string> save_file_argv(Helper helper, const std::string& title,
                                        const std::vector<std::string>& patterns, const std::string& description) {
  return file_argv(helper, true, title, patterns, description);
}

std::vector<std::string> folder_argv(Helper helper, const std::string& title) {
  if (helper == Helper::KDialog) return {"kdialog", "--getexistingdirectory", ".", "--title", title};
  return {"zenity", "--file-selection", "--directory", "--title=" + title};
}

std::vector<std::string> warning_argv(Helper helper, const std::string& title, const std::string& text) {
  if (helper == Helper::KDialog) return {"kdialog", "--sorry", text, "--title", title};
  // The "=" form keeps a text that begins with "-" from reading as an option.
  return {"zenity", "--warning", "--no-markup", "--title=" + title, "--text=" + text};
}

Answer answer_of(int status, std::string output) {
  Answer a;
  if (status == 0) {
    // Strips one line ending only, so "/a/b\r\n" becomes "/a/b" while a name that itself ends in a
    // line feed keeps it.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    if (!output.empty() && output.back() == '\r') output.pop_back();
    if (output.empty()) {
      a.outcome = Outcome::Cancelled;
    } else {
      a.outcome = Outcome::Chosen;
      a.path = std::move(output);
    }
  } else {
    // The -1 of a child that never started or was killed by a signal falls under Failed.
    a.outcome = status == 1 ? Outcome::Cancelled : Outcome::Failed;
  }
  return a;
}

Answer open_file(const std::string& title, const std::vector<std::string>& patterns, const std::string& description) {
  const Helper h = usable_helper();
  // A default Answer has the outcome Failed, so a missing helper looks the same to the caller as a
  // broken one.
  if (h == Helper::None) return {};
  return run(open_file_argv(h, title, patterns, description));
}

Answer save_file(const std::string& title, const std::vector<std::string>& patterns, const std::string& description) {
  const Helper h = usable_helper();
  if (h == Helper::None) return {};
  return run(save_file_argv(h, title, patterns, description));
}

Answer select_folder(const std::string& title) {
  const Helper h = usable_helper();
  if (h == Helper::None) return {};
  return run(folder_argv(h, title));
}

bool warn(const std::string& title, const std::string& text) {
  const Helper h = usable_helper();
  if (h == Helper::None) return false;
  // Any normal exit counts as shown, whatever its status; only -1 gives false.
  return run_dialog_program(warning_argv(h, title, text), nullptr) >= 0;
}

}  // namespace korvane::desktop
