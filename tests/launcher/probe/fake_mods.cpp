/*
 * Builds a mod provider table whose answers follow one chosen mode, and prints each step so a test
 * can check the order. provider() stores the options and the calling thread in one static state,
 * and the callbacks read them back from there. apply() compares its own thread with the stored
 * one, so provider() has to be called on the main thread before the table is used.
 */
#include "launcher/probe/fake_mods.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fake_mods {

namespace {

struct State {
  Options options;
  std::thread::id main_thread;
  int token = 0;
  OstrikLauncherCModProvider table{};
};

State g_state;

// Standard output, flushed: the tests read the order of these lines.
void say(const char* line) {
  std::printf("[fake-mods] %s\n", line);
  std::fflush(stdout);
}

// With no path this is a fixed 300 ms pause; otherwise 1000 polls of 10 ms give up after about 10
// s.
void wait_for_hold() {
  if (g_state.options.hold_until.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return;
  }
  for (int i = 0; i < 1000 && !std::filesystem::exists(g_state.options.hold_until); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int apply(void*, const char* rom) {
  const bool worker = std::this_thread::get_id() != g_state.main_thread;
  say(worker ? "apply on a worker thread" : "apply on the main thread");
  if (g_state.options.mode == Mode::kFail) return 0;
  // The quit event is queued before the wait, so the close request arrives while apply is still
  // running.
  if (worker && g_state.options.close_in_apply) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    say("close asked");
  }
  if (worker) wait_for_hold();
  if (g_state.options.mode == Mode::kThrow) throw 7;
  say(rom != nullptr && rom[0] != '\0' ? "applied" : "applied without a ROM");
  return 1;
}

const char* last_error(void*) {
  return g_state.options.mode == Mode::kFail ? "fake mods: the patch does not fit this ROM" : "";
}

int prepare(void*, const char*, const char*, int launch) {
  say(launch != 0 ? "prepare for PLAY" : "prepare while idle");
  return 1;
}

const void* state_token(const OstrikLauncherCModProvider*) { return &g_state.token; }

}  // namespace

// Names must match exactly; on false, *mode keeps its earlier value.
bool parse_mode(const char* text, Mode* mode) {
  static const struct {
    const char* name;
    Mode mode;
  } kModes[] = {{"ready", Mode::kReady},          {"async", Mode::kAsync},
                {"fail", Mode::kFail},            {"throw", Mode::kThrow},
                {"packages", Mode::kPackages},    {"packages-fail", Mode::kPackagesFail},
                {"packages-throw", Mode::kPackagesThrow}};
  for (const auto& m : kModes) {
    if (std::strcmp(text, m.name) == 0) {
      *mode = m.mode;
      return true;
    }
  }
  return false;
}

const OstrikLauncherCModProvider* provider(const Options& options) {
  g_state.options = options;
  g_state.main_thread = std::this_thread::get_id();
  OstrikLauncherCModProvider& t = g_state.table;
  // Cleared first, so a slot filled for an earlier mode does not survive into this one.
  t = OstrikLauncherCModProvider{};
  t.user_data = &g_state;
  t.apply = apply;
  t.last_error = last_error;
  switch (options.mode) {
    case Mode::kReady:
      t.async_prepare = 1;
      t.prepare = prepare;
      t.state_token = state_token;
      break;
    case Mode::kAsync:
    case Mode::kThrow:
      t.async_prepare = 1;
      break;
    case Mode::kFail:
      break;
    case Mode::kPackages:
    case Mode::kPackagesFail:
    case Mode::kPackagesThrow:
      fill_catalog(&t, options.mode, options.load_errors);
      // Set again because fill_catalog was handed the whole table and these two must point at this
      // file's state and apply.
      t.user_data = &g_state;
      t.apply = apply;
      t.async_prepare = 1;
      t.prepare = prepare;
      break;
  }
  return &t;
}

}  // namespace fake_mods
