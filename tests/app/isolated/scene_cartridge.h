// The game tests' scene machine written out for the program: its ROM, with
// a header the run accepts, as a cartridge file, and its state at the main
// loop's first instruction as a state file to start from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_test_util.h"
#include "debug/save_state.h"
#include "gba/sha1.h"
#include "scene_machine.h"

namespace velt::test {

struct SceneCartridge {
  std::string rom, state;
  explicit SceneCartridge(const std::filesystem::path& dir) {
    SceneMachine m;
    std::vector<uint8_t>& r = m.f.rom;
    const uint32_t entry = 0xEA00002E;  // b 0x080000C0
    for (int k = 0; k < 4; ++k) r[k] = uint8_t(entry >> (8 * k));
    r[0xB2] = 0x96;
    r[0xB3] = 0;
    rom = (dir / "scene.gba").string();
    state = (dir / "scene.state").string();
    app_test::write_bytes(rom, r);
    const std::string digest = gba::sha1(r.data(), r.size()).hex();
    const korvane::debug::SnapshotContext ctx{m.f.bus.get(), &m.f.ppu, digest.c_str()};
    std::string error;
    if (!korvane::debug::save_state(state.c_str(), ctx, &error)) ADD_FAILURE() << error;
  }
};

}  // namespace velt::test
