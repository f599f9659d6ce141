// The desktop's own file and message dialogs: `zenity` (preferred) or
// `kdialog`, started with an argument vector (never through a shell, since
// titles carry host texts, disc labels and file names), the chosen path read
// from a pipe. The launcher's pickers and the run driver's dialogs share it.
#pragma once

#include <string>
#include <vector>

namespace korvane::desktop {

enum class Helper { None, Zenity, KDialog };
enum class Outcome { Chosen, Cancelled, Failed };

struct Answer {
  Outcome outcome = Outcome::Failed;
  std::string path;  // without the final line feed; set only when chosen
};

// Starts argv[0] (looked up on PATH when it has no slash) with the argument
// vector, collects its standard output (standard error is dropped) and waits
// for it. The exit status, or -1 when it could not be started or did not exit
// normally.
int run_dialog_program(const std::vector<std::string>& argv, std::string* output);

// DISPLAY or WAYLAND_DISPLAY non-empty.
bool display_present();
// The full path of an executable found on PATH, or empty.
std::string find_on_path(const char* name);

// The helper that can run now: zenity, else kdialog, on PATH with a display.
Helper usable_helper();

// Argument vectors. Patterns are globs such as "*.gba"; none means no filter.
std::vector<std::string> open_file_argv(Helper helper, const std::string& title,
                                        const std::vector<std::string>& patterns, const std::string& description);
std::vector<std::string> save_file_argv(Helper helper, const std::string& title,
                                        const std::vector<std::string>& patterns, const std::string& description);
std::vector<std::string> folder_argv(Helper helper, const std::string& title);
std::vector<std::string> warning_argv(Helper helper, const std::string& title, const std::string& text);

// Exit 0 with a path is chosen, exit 1 (or 0 without a path) cancelled,
// anything else failed.
Answer answer_of(int status, std::string output);

Answer open_file(const std::string& title, const std::vector<std::string>& patterns, const std::string& description);
Answer save_file(const std::string& title, const std::vector<std::string>& patterns, const std::string& description);
Answer select_folder(const std::string& title);
// False when no helper could show it.
bool warn(const std::string& title, const std::string& text);

}  // namespace korvane::desktop
