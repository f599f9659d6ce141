/*
 * Drives a virtual SDL controller from a script of files that appear on disk. attach opens the pad
 * and keeps it in g_joystick, play sets the stick and starts one thread for the later moves, and
 * stop raises g_stop and joins that thread. They are to be called in that order, with play at most
 * once: assigning over a running std::thread, or leaving it unjoined at exit, ends the program.
 */
#include "probe/virtual_pad.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace virtual_pad {
namespace {

SDL_Joystick* g_joystick = nullptr;
std::atomic<bool> g_stop{false};
std::thread g_moves;

// True once `path` exists; false when stopped or after 20 s.
bool wait_for(const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // With the error_code overload a failed lookup reads as "not there yet" instead of throwing on
  // the thread.
  std::error_code ec;
  while (!g_stop.load() && std::chrono::steady_clock::now() < until) {
    if (std::filesystem::exists(path, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void buttons(Uint8 state) {
  // Both in one update, so the first event already sees the chord.
  SDL_LockJoysticks();
  SDL_JoystickSetVirtualButton(g_joystick, SDL_CONTROLLER_BUTTON_A, state);
  SDL_JoystickSetVirtualButton(g_joystick, SDL_CONTROLLER_BUTTON_B, state);
  SDL_UnlockJoysticks();
}

}  // namespace

bool attach(char guid[40]) {
  if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
    std::fprintf(stderr, "[probe] no virtual pad: %s\n", SDL_GetError());
    return false;
  }
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
  if (index < 0 || (g_joystick = SDL_JoystickOpen(index)) == nullptr) {
    std::fprintf(stderr, "[probe] no virtual pad: %s\n", SDL_GetError());
    return false;
  }
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(g_joystick), guid, 40);
  std::fprintf(stderr, "[probe] virtual pad %s\n", guid);
  return true;
}

void play(const std::string& held_until, const std::string& chord_at) {
  if (g_joystick == nullptr || (held_until.empty() && chord_at.empty())) return;
  // Set on the caller's thread, so the stick is already off-centre when play returns. 20000 of
  // 32767 is about 61 percent.
  if (!held_until.empty()) SDL_JoystickSetVirtualAxis(g_joystick, SDL_CONTROLLER_AXIS_LEFTX, 20000);
  g_moves = std::thread([held_until, chord_at] {
    if (!held_until.empty()) {
      // A timeout here also skips the chord and leaves the stick off-centre.
      if (!wait_for(held_until)) return;
      SDL_JoystickSetVirtualAxis(g_joystick, SDL_CONTROLLER_AXIS_LEFTX, 0);
      std::fprintf(stderr, "[probe] virtual pad at rest\n");
    }
    if (!chord_at.empty()) {
      if (!wait_for(chord_at)) return;
      buttons(1);
      std::fprintf(stderr, "[probe] virtual pad A+B down\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // After stop the buttons stay down, because the pad is no longer to be touched.
      if (!g_stop.load()) buttons(0);
    }
  });
}

void stop() {
  g_stop = true;
  if (g_moves.joinable()) g_moves.join();
}

}  // namespace virtual_pad
