// Open game controllers by SDL instance id. The poll runs once a frame and
// allocates nothing of its own.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/input/launcher_input.h"

namespace {

// Keeps a table of open SDL controllers in step with the connected devices and answers queries
// about them by instance id. A poll lists devices into the caller's records, opens those not yet
// in the table, reads gyroscopes on request, then closes slots whose id was not listed. The button
// and axis queries look only at the table, so a poll has to open a pad before they can report on
// it.
constexpr int kButtons = 21;
constexpr int kAxes = 6;
// Inclusive limit: an axis at 7999 or -7999 still rests, one at 8000 does not.
constexpr int kAtRest = 7999;

// An open pad keeps its name and GUID text: SDL's per-index lookups walk the
// whole mapping table and allocate, too slow for every frame.
struct PadSlot {
  SDL_JoystickID id;
  SDL_GameController* pad;  // null: free
  bool gyro_on;
  char name[64];
  char guid[40];
};

PadSlot g_slots[LAUNCHER_INPUT_MAX_PADS];

PadSlot* slot_of(SDL_JoystickID id) {
  for (PadSlot& s : g_slots) {
    // A free slot is zeroed and so holds id 0, which SDL also hands out; the pad test keeps it
    // from matching.
    if (s.pad != nullptr && s.id == id) return &s;
  }
  return nullptr;
}

void close_slot(PadSlot& s) {
  if (s.pad == nullptr) return;
  if (s.gyro_on) SDL_GameControllerSetSensorEnabled(s.pad, SDL_SENSOR_GYRO, SDL_FALSE);
  SDL_GameControllerClose(s.pad);
  // Clearing the pad frees the slot and makes a second close do nothing.
  s = PadSlot{};
}

PadSlot* open_slot(int index, SDL_JoystickID id, const LauncherPadInfo& info) {
  for (PadSlot& s : g_slots) {
    if (s.pad != nullptr) continue;
    SDL_GameController* pad = SDL_GameControllerOpen(index);
    // The slot stays free on failure, so the next poll tries the device again.
    if (pad == nullptr) return nullptr;
    s = PadSlot{id, pad, false, {}, {}};
    // Whole arrays are copied, so the text sizes in PadSlot and LauncherPadInfo have to stay
    // equal.
    std::memcpy(s.name, info.name, sizeof s.name);
    std::memcpy(s.guid, info.guid, sizeof s.guid);
    char* mapping = SDL_GameControllerMapping(pad);
    std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                 static_cast<unsigned>(id), info.name[0] != '\0' ? info.name : "Gamepad",
                 info.guid[0] != '\0' ? info.guid : "unknown", mapping != nullptr ? mapping : "");
    if (mapping != nullptr) SDL_free(mapping);
    return &s;
  }
  return nullptr;  // every slot taken: listed, not opened
}

void follow_gyro(PadSlot& s, LauncherPadInfo& info, bool want) {
  if (!want) {
    if (s.gyro_on) SDL_GameControllerSetSensorEnabled(s.pad, SDL_SENSOR_GYRO, SDL_FALSE);
    s.gyro_on = false;
    return;
  }
  // A failed enable leaves gyro_on false and is retried on the next poll that wants it.
  if (!s.gyro_on && SDL_GameControllerHasSensor(s.pad, SDL_SENSOR_GYRO) &&
      SDL_GameControllerSetSensorEnabled(s.pad, SDL_SENSOR_GYRO, SDL_TRUE) == 0) {
    s.gyro_on = true;
  }
  float data[3] = {0, 0, 0};
  if (s.gyro_on && SDL_GameControllerGetSensorData(s.pad, SDL_SENSOR_GYRO, data, 3) == 0) {
    info.has_gyro = 1;
    info.gyro = data[2];
  }
}

}  // namespace

extern "C" int launcher_input_poll(LauncherPadInfo* records, int capacity, int want_gyro) {
  if (records == nullptr || capacity <= 0) return 0;
  if (capacity > LAUNCHER_INPUT_MAX_PADS) capacity = LAUNCHER_INPUT_MAX_PADS;
  std::memset(records, 0, sizeof(LauncherPadInfo) * static_cast<size_t>(capacity));
  int filled = 0;
  const int devices = SDL_NumJoysticks();
  for (int i = 0; i < devices && filled < capacity; ++i) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id < 0) continue;
    PadSlot* s = slot_of(id);
    if (s == nullptr && !SDL_IsGameController(i)) continue;
    LauncherPadInfo& info = records[filled++];
    info.instance_id = static_cast<uint32_t>(id);
    if (s != nullptr) {
      std::memcpy(info.name, s->name, sizeof info.name);
      std::memcpy(info.guid, s->guid, sizeof info.guid);
    } else {
      const char* name = SDL_GameControllerNameForIndex(i);
      std::snprintf(info.name, sizeof info.name, "%s", name != nullptr ? name : "Gamepad");
      SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), info.guid, sizeof info.guid);
      // Name and GUID have to be filled in first, as the slot copies them for later polls.
      s = open_slot(i, id, info);
    }
    if (s != nullptr) follow_gyro(*s, info, want_gyro != 0);
  }
  // Goes by the records, so a small capacity also closes connected pads: with capacity 1 and two
  // open, the later one in SDL's order is closed. A new pad that found every slot held by vanished
  // ones gets its slot a poll later.
  for (PadSlot& s : g_slots) {
    if (s.pad == nullptr) continue;
    bool listed = false;
    for (int r = 0; r < filled && !listed; ++r) listed = records[r].instance_id == static_cast<uint32_t>(s.id);
    if (!listed) close_slot(s);
  }
  return filled;
}

extern "C" uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id) {
  const PadSlot* s = slot_of(static_cast<SDL_JoystickID>(instance_id));
  if (s == nullptr) return 0;
  uint32_t mask = 0;
  for (int b = 0; b < kButtons; ++b) {
    // Buttons 0 and 3 held give 1 + 8 = 9.
    if (SDL_GameControllerGetButton(s->pad, static_cast<SDL_GameControllerButton>(b)) != 0) mask |= 1u << b;
  }
  return mask;
}

extern "C" int launcher_input_gamepad_at_rest(uint32_t instance_id) {
  const PadSlot* s = slot_of(static_cast<SDL_JoystickID>(instance_id));
  if (s == nullptr) return 1;
  if (launcher_input_gamepad_button_mask(instance_id) != 0) return 0;
  for (int a = 0; a < kAxes; ++a) {
    const int v = SDL_GameControllerGetAxis(s->pad, static_cast<SDL_GameControllerAxis>(a));
    if (v > kAtRest || v < -kAtRest) return 0;
  }
  return 1;
}

// Has to run before SDL's controller subsystem quits, which frees the pads these slots point to.
extern "C" void launcher_input_shutdown(void) {
  for (PadSlot& s : g_slots) close_slot(s);
}
