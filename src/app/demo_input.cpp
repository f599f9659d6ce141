#include "app/demo_input.h"

#include <string_view>

namespace korvane {

namespace {

enum : uint32_t {
  kKeyA = 1u << 0,
  kKeyB = 1u << 1,
  kKeyRight = 1u << 4,
  kKeyLeft = 1u << 5,
  kKeyR = 1u << 8,
};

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
  return static_cast<int32_t>(keys ^ 0x3FFu);
}

}  // namespace korvane
