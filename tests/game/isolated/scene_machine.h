// A small live machine for the isolated render: the HD scene fixture's
// world view with a Thumb program of ours at the game's addresses. The main
// loop calls the camera and scene routine at 0x08009386 once a frame (its
// entry translated, everything else interpreted) and waits for the next
// frame on VCOUNT; the routine reads the camera distance at a scaled PC,
// sets BG2's scale from it (so zoom shows) and ends at 0x0800D53E.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gba/bios.h"
#include "hd_scene_fixture.h"

namespace velt::test {

inline constexpr uint32_t kMainLoop = 0x08000200;
inline constexpr uint32_t kSceneEntryPc = 0x08009386;
inline constexpr uint32_t kCameraDistance = 0x00800000;

struct SceneMachine {
  SceneMachine();
  ~SceneMachine();

  HdSceneFixture f;
  gba::GbaBios bios;
  gba::GbaBus& bus() { return *f.bus; }

  // One slice as the run driver runs it: the dispatch inside a guest run,
  // then the after-dispatch hook.
  void slice();
  // Slices until `n` more frames began, then to the end of the slice in
  // which the next VBlank yield happened.
  void frames(uint64_t n);
  // Slices until the live game stands at the scene entry (r15), no hook
  // asked for; the CPU as the after-dispatch hook finds it.
  void to_scene_entry();
  std::vector<uint8_t> save() const;
  // Halfword Thumb code written into the ROM at `address`.
  void code(uint32_t address, std::initializer_list<uint16_t> halves);
  void word(uint32_t address, uint32_t value);
};

}  // namespace velt::test
