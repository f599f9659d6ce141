/*
 * Turns a frame number into the keys held at that frame. No state is kept between calls, so the
 * same arguments give the same keys and a run can be repeated. The helpers work with masks in
 * which a set bit means pressed, and the two public functions invert them for the active-low
 * register. Campaign patterns use the menu keys first, then play from a frame count that restarts
 * at zero; "campaign-clear" later hands over to a boss strategy with its own count.
 */
#include "app/demo_input.h"

#include <string_view>

namespace korvane {

namespace {

enum : uint32_t {
  kKeyA = 1u << 0,
  kKeyB = 1u << 1,
  kKeySelect = 1u << 2,
  kKeyStart = 1u << 3,
  kKeyRight = 1u << 4,
  kKeyLeft = 1u << 5,
  kKeyUp = 1u << 6,
  kKeyDown = 1u << 7,
  kKeyR = 1u << 8,
  kKeyL = 1u << 9,
};

// Both limits count from frame 0 of the run, so the boss phase begins 5500 frames into the
// campaign.
constexpr uint64_t kCampaignStart = 9000;
constexpr uint64_t kBossStart = 14500;

// The mask keeps the ten key bits: A alone gives 0x3FE, and no key gives 0x3FF.
uint16_t pressed_to_register(uint32_t pressed) { return static_cast<uint16_t>(~pressed & 0x3FFu); }

// Each direction lasts 180 frames and the round 720. Frame 200 holds Down without A, since 200 /
// 180 is 1 and 200 % 60 is 20.
uint32_t walk_keys(uint64_t f) {
  static constexpr uint32_t kDirections[4] = {kKeyRight, kKeyDown, kKeyLeft, kKeyUp};
  return kDirections[(f / 180) % 4] | (f % 60 < 2 ? kKeyA : 0);
}

// Through the title and menus: each button held for 6 frames, then 6 free.
uint32_t menu_keys(uint64_t f) {
  static constexpr uint32_t kButtons[12] = {kKeyStart, kKeyA,    kKeyA, kKeyDown, kKeyA, kKeyRight,
                                            kKeyB,     kKeyA,    kKeyLeft, kKeyA, kKeyUp, kKeyB};
  // Bit 2 of 2f/3 is clear for the first 6 frames of every 12. At frame 40 the quotient is 26, so
  // the button is held, and 40 / 12 picks entry 3, Down.
  if (((2 * f / 3) & 4) != 0) return 0;
  return kButtons[(f / 12) % 12];
}

uint32_t run_and_jump_keys(uint64_t g) {
  return kKeyRight | (g % 10 < 3 ? kKeyB : 0) | (g % 120 >= 18 && g % 120 < 50 ? kKeyA : 0);
}

uint32_t golem_attempt(uint64_t t) {
  const uint64_t d = t % 120;
  uint32_t keys = 0;
  if (t < 5500) {
    if (d >= 18 && d < 50) keys |= kKeyA;
    if (d >= 30 && d < 38) keys |= kKeyR;
  } else if (t < 5554) {
    keys |= kKeyRight;
  } else if (t < 6200) {
    if ((t - 5554) % 12 < 4) keys |= kKeyA;
  } else if (t < 9700) {
    // The cycle restarts at this stage. Using d would enter it at 80, because 6200 % 120 is 80,
    // and miss the first jump.
    const uint64_t h = (t - 6200) % 120;
    if (h >= 18 && h < 50) keys |= kKeyA;
    if (h >= 30 && h < 38) keys |= kKeyR;
  } else if (t < 9820) {
    if ((t - 9700) % 12 < 4) keys |= kKeyA;
  } else {
    const uint64_t s = t - 9820;
    if (s < 70) keys |= kKeyRight;
    if (s >= 50 && s % 12 < 4) keys |= kKeyB;
    if (s % 120 >= 18 && s % 120 < 50) keys |= kKeyA;
  }
  return keys;
}

}  // namespace

int32_t boss_strategy_keys(const char* name, uint64_t t) {
  const std::string_view n = name != nullptr ? name : "";
  const uint64_t d = t % 120;
  const bool jump = d >= 18 && d < 50;
  const bool fire = t % 10 < 3;
  uint32_t keys = 0;
  if (n == "jump_fire") {
    keys = (jump ? kKeyA : 0) | (fire ? kKeyB : 0);
  } else if (n == "stand_fire") {
    keys = fire ? kKeyB : 0;
  } else if (n == "jump_slash") {
    keys = (jump ? kKeyA : 0) | (d >= 30 && d < 36 ? kKeyB : 0);
  } else if (n == "charge_jump") {
    // A is held within the longer B press and let go at 66, six frames before B at 72.
    keys = (d >= 30 && d < 66 ? kKeyA : 0) | (d < 72 ? kKeyB : 0);
  } else if (n == "saber_jump") {
    keys = (jump ? kKeyA : 0) | (d >= 30 && d < 38 ? kKeyR : 0);
  } else if (n == "saber_charge_jump") {
    keys = (d >= 30 && d < 66 ? kKeyA : 0) | (d < 72 ? kKeyR : 0);
  } else if (n == "retreat_jump_fire") {
    keys = (t < 180 ? kKeyLeft : 0) | (jump ? kKeyA : 0) | (fire ? kKeyB : 0);
  } else if (n == "golem_attempt") {
    keys = golem_attempt(t);
  } else {
    keys = kKeyRight | (jump ? kKeyA : 0) | (fire ? kKeyB : 0);
  }
  // Only the low ten bits are in use, so the exclusive-or inverts them: Right with B is 0x012 and
  // gives 0x3ED.
  return static_cast<int32_t>(keys ^ 0x3FFu);
}

uint16_t demo_pattern_keys(const char* pattern, uint64_t frame, const char* boss_strategy) {
  const std::string_view p = pattern != nullptr ? pattern : "";
  if (p == "walk") return pressed_to_register(walk_keys(frame));
  const bool campaign = p == "campaign" || p == "campaign-combat" || p == "campaign-traverse" ||
                        p == "campaign-safe" || p == "campaign-clear";
  if (!campaign || frame < kCampaignStart) return pressed_to_register(menu_keys(frame));
  const uint64_t g = frame - kCampaignStart;
  if (p == "campaign-clear" && frame >= kBossStart) {
    // The strategy's result is already active low; pressed_to_register would invert it a second
    // time.
    return static_cast<uint16_t>(boss_strategy_keys(boss_strategy, frame - kBossStart) & 0x3FF);
  }
  if (p == "campaign-clear" || p == "campaign-safe") return pressed_to_register(run_and_jump_keys(g));
  if (p == "campaign-traverse") return pressed_to_register(run_and_jump_keys(g) | (g % 120 < 75 ? kKeyL : 0));
  if (p == "campaign-combat") {
    return pressed_to_register(kKeyRight | (g % 12 < 3 ? kKeyB : 0) | (g % 180 < 50 ? kKeyL : 0) |
                               (g % 180 >= 30 && g % 180 < 40 ? kKeyA : 0));
  }
  // Only plain "campaign" gets here, the other names having returned above.
  return pressed_to_register(walk_keys(g));
}

}  // namespace korvane
