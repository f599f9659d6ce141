// Applying the mod selection before play: on PLAY, in the background while the
// launcher is idle, or on a worker thread behind the "Preparing game" window.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "launcher/launcher_c_api.h"

// One worker thread calling the provider's apply for one ROM path.
struct LauncherModCommitJob {
  std::thread thread;
  // Set last by the worker (release); the UI thread reads it each frame
  // (acquire) and touches the results only after seeing it and joining.
  std::atomic<bool> done{false};
  bool busy = false;
  bool start_pending = false;
  bool ok = false;
  int (*apply)(void* user, const char* rom_path) = nullptr;
  const char* (*last_error)(void* user) = nullptr;
  void* user_data = nullptr;
  std::string rom_path;
  char error[1024] = {};

  void start();
  bool finished() const { return done.load(std::memory_order_acquire); }
  // The frame loop's side of a finished job: join, mark idle.
  void join_finished();
};

struct LauncherModPreparation {
  LauncherModCommitJob commit;
  const OstrikLauncherCModProvider* provider = nullptr;
  std::string rom_path;
  const void* token = nullptr;
  bool prepared = false;
  bool launch_after_commit = false;
  bool failed = false;
  char error[1024] = {};

  LauncherModPreparation() = default;
  LauncherModPreparation(const LauncherModPreparation&) = delete;
  LauncherModPreparation& operator=(const LauncherModPreparation&) = delete;
  ~LauncherModPreparation();

  // 1 play at once, 2 a commit job is queued or busy, 3 error.
  int launch(const OstrikLauncherCModProvider* mods, bool in_game, const char* rom);
  // 0 nothing to do, else as request.
  int prepare_if_changed(const OstrikLauncherCModProvider* mods, bool in_game, const char* rom);
  int request(const OstrikLauncherCModProvider* mods, const char* rom, bool launch_after);
  int queue(const OstrikLauncherCModProvider* mods, const char* rom, bool launch_after);
  // The text PLAY shows: ours, else the commit job's.
  const char* error_text() const { return error[0] != '\0' ? error : commit.error; }

 private:
  template <class Step>
  int guarded(Step&& step);
  void remember(const OstrikLauncherCModProvider* mods, const char* rom, const void* state);
};

// The frame loop's object of this run (null outside it), for the pages.
LauncherModPreparation* launcher_launch_commit();

// A folder as a "file:" URL for the system's opener; false with a reason.
bool launcher_directory_url(const char* folder, std::string* url, std::string* error);
std::string launcher_directory_path_url(const std::string& path);
