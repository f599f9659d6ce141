// The probe's setup jobs. They run on the launcher's prepare worker, report
// progress through its callback and print what they were asked to do.
#include "probe/fake_setup.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fake_setup {
namespace {

// The job callbacks get no pointer to their options, so they share this copy. ensure() also writes
// to it.
Options g_options;

// Returns at once without a path. The error_code overload makes a failed lookup count as "not
// there yet" instead of throwing, and the steady clock keeps the 10 s limit independent of changes
// to the system time.
void hold() {
  if (g_options.hold_until.empty()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::error_code ec;
  while (!std::filesystem::exists(g_options.hold_until, ec) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void say(const char* what, const char* path) {
  std::fprintf(stderr, "[fake-setup] %s [%s]\n", what, path != nullptr ? path : "");
  std::fflush(stderr);
}

int present() { return g_options.toolchain_present ? 1 : 0; }

// Both texts are written whether or not an update is out; the return value is 1 only when the
// latest differs from the current one.
int versions(char* current, int current_size, char* latest, int latest_size) {
  std::snprintf(current, static_cast<size_t>(current_size), "%s", "cmake-clang-v1.2");
  std::snprintf(latest, static_cast<size_t>(latest_size), "%s", g_options.update ? "cmake-clang-v1.3" : "cmake-clang-v1.2");
  return g_options.update ? 1 : 0;
}

// Mode 0 installs from the given archive, 2 updates, and any other value downloads. Progress is
// reported before hold(), so a test can look at the half-done state for as long as the file is
// missing.
int ensure(int mode, const char* archive, char* message, int message_size, OstrikLauncherCProgressFn progress,
           void* job) {
  say(mode == 0 ? "toolchain from zip" : mode == 2 ? "toolchain update" : "toolchain download", archive);
  progress(job, 0.5f, "Unpacking cmake-clang-v1");
  hold();
  if (g_options.fail) {
    std::snprintf(message, static_cast<size_t>(message_size), "%s", "The toolchain archive is damaged.");
    return 0;
  }
  // From here present() answers 1; a failed run returns earlier and leaves the flag as it was.
  g_options.toolchain_present = true;
  return 1;
}

// Nothing is converted: on success the output path is simply the input path. The 0.75 report
// precedes the failure check, so a failing run shows both steps before its message.
int prepare_disc(const char* input, char* output, int output_size, char* message, int message_size,
                 OstrikLauncherCProgressFn progress, void* job) {
  say("prepare disc", input);
  progress(job, 0.25f, "Reading track 1 of 4");
  hold();
  progress(job, 0.75f, "Writing the cue sheet");
  if (g_options.fail) {
    std::snprintf(message, static_cast<size_t>(message_size), "%s", "Track 2 could not be read.");
    return 0;
  }
  std::snprintf(output, static_cast<size_t>(output_size), "%s", input);
  return 1;
}

int build(const char* input, char* output, int output_size, char*, int, OstrikLauncherCProgressFn progress,
          void* job) {
  say("build", input);
  progress(job, 0.5f, "Compiling");
  std::snprintf(output, static_cast<size_t>(output_size), "%s", "/probe/rebuilt-game");
  return 1;
}

}  // namespace

// Flags are only ever switched on, so names add up in any order: "disc,fail" sets both. An unknown
// name stops the loop, but the flags set before it stay in *out. An empty list is accepted and
// changes nothing.
bool parse(const std::string& list, Options* out) {
  std::stringstream in(list);
  std::string name;
  while (std::getline(in, name, ',')) {
    if (name == "toolchain") {
      out->toolchain = true;
    } else if (name == "toolchain-present") {
      out->toolchain = true;
      out->toolchain_present = true;
    } else if (name == "update") {
      // An update implies an installed toolchain, so both flags come with it.
      out->toolchain = true;
      out->toolchain_present = true;
      out->update = true;
    } else if (name == "disc") {
      out->disc = true;
    } else if (name == "fail") {
      out->fail = true;
    } else if (name == "requires-build") {
      out->requires_build = true;
    } else if (name == "relaunch") {
      out->relaunch = true;
    } else if (name == "use-selected") {
      out->disc = true;
      out->use_selected = true;
    } else {
      return false;
    }
  }
  return true;
}

// Only the slots of the chosen jobs are filled, and the rest of the record stays as the caller set
// it, except avail_setup and setup_requires_build, which are overwritten on every call.
void install(const Options& options, OstrikLauncherCHostInfo* info) {
  g_options = options;
  info->avail_setup = 2;
  if (options.toolchain) {
    info->avail_toolchain = 1;
    info->cb_toolchain_present = present;
    info->cb_toolchain_ensure = ensure;
    info->cb_toolchain_versions = versions;
  }
  if (options.disc) info->cb_prepare_disc_ex = prepare_disc;
  info->setup_requires_build = options.requires_build ? 1 : 0;
  if (options.use_selected) {
    info->disc_use_selected = 1;
    info->disc_step_title = "Prepare your disc";
    info->disc_step_note = "The disc chosen above is checked and converted in place.";
    info->disc_step_button = "Prepare the chosen disc";
  }
  if (options.relaunch) {
    info->cb_rebuild = build;
    info->rebuild_after_disc = 1;
    info->relaunch_after_build = 1;
  }
}

}  // namespace fake_setup
