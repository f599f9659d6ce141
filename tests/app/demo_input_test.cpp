#include "app/demo_input.h"

#include <gtest/gtest.h>

namespace {

TEST(DemoInput, StrategyKeyTables) {
  const struct {
    const char* name;
    uint64_t t;
    int32_t keys;
  } cases[] = {
      {"stand_fire", 0, 0x3FD},
      {"stand_fire", 3, 0x3FF},
      {"jump_fire", 20, 0x3FC},
      {"jump_fire", 25, 0x3FE},
      {"jump_fire", 17, 0x3FF},
      {"jump_fire", 50, 0x3FD},  // window closed, fire pulse open
      {"jump_slash", 30, 0x3FC},
      {"jump_slash", 36, 0x3FE},
      {"charge_jump", 0, 0x3FD},
      {"charge_jump", 66, 0x3FD},
      {"charge_jump", 72, 0x3FF},
      {"saber_jump", 31, 0x2FE},
      {"saber_charge_jump", 40, 0x2FE},
      {"retreat_jump_fire", 20, 0x3DC},
      {"retreat_jump_fire", 180, 0x3FD},
      {"golem_attempt", 31, 0x2FE},
      {"golem_attempt", 5500, 0x3EF},
      {"golem_attempt", 5553, 0x3EF},
      {"golem_attempt", 5554, 0x3FE},
      {"golem_attempt", 5558, 0x3FF},
      {"golem_attempt", 6200 + 30, 0x2FE},
      {"golem_attempt", 9700, 0x3FE},
      {"golem_attempt", 9820, 0x3EF},
      {"golem_attempt", 9820 + 60, 0x3ED},
      {"golem_attempt", 9820 + 70, 0x3FF},
      {"golem_attempt", 9820 + 138, 0x3FE},
      {"anything", 25, 0x3EE},
      {"anything", 60, 0x3ED},
      {"", 0, 0x3ED},
      {nullptr, 25, 0x3EE},
      {"Jump_Fire", 25, 0x3EE},  // names are compared exactly
  };
  for (const auto& c : cases) {
    EXPECT_EQ(korvane::boss_strategy_keys(c.name, c.t), c.keys) << (c.name ? c.name : "(null)") << " t=" << c.t;
  }
}

TEST(DemoInput, PatternKeyTables) {
  const struct {
    const char* pattern;
    uint64_t frame;
    uint16_t keys;
  } cases[] = {
      {"walk", 0, 0x3EE},    // Right and A
      {"walk", 2, 0x3EF},    // Right alone
      {"walk", 180, 0x37E},  // Down and A
      {"walk", 540, 0x3BE},  // Up and A
      {"walk", 720, 0x3EE},  // back to Right
      // The menu pattern before the campaign starts: 6 frames per button, 6 free.
      {"campaign", 0, 0x3F7},
      {"campaign", 5, 0x3F7},
      {"campaign", 6, 0x3FF},
      {"campaign", 11, 0x3FF},
      {"campaign", 12, 0x3FE},
      {"campaign", 17, 0x3FE},
      {"campaign", 36, 0x37F},  // Down
      {"campaign", 144, 0x3F7},  // the table wraps to Start
      {"unknown", 60, 0x3EF},   // Right
      {nullptr, 0, 0x3F7},
      {"campaign", 8999, 0x3FF},
      // From frame 9000 each campaign variant has its own keys.
      {"campaign", 9000, 0x3EE},  // walk from its frame 0
      {"campaign-safe", 9000, 0x3ED},
      {"campaign-safe", 9003, 0x3EF},
      {"campaign-safe", 9018, 0x3EE},
      {"campaign-traverse", 9000, 0x1ED},
      {"campaign-traverse", 9075, 0x3EF},
      {"campaign-combat", 9000, 0x1ED},
      {"campaign-combat", 9030, 0x1EE},
      {"campaign-combat", 9050, 0x3ED},
      {"campaign-combat", 9003, 0x1EF},
      {"campaign-clear", 14499, 0x3EF},
      // The boss phase uses the strategy from its own frame 0.
      {"campaign-clear", 14500 + 5500, 0x3EF},
      {"campaign-safe", 14500, 0x3ED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(korvane::demo_pattern_keys(c.pattern, c.frame, "golem_attempt"), c.keys)
        << (c.pattern ? c.pattern : "(null)") << " frame " << c.frame;
  }
  EXPECT_EQ(korvane::demo_pattern_keys("campaign-clear", 14500, "stand_fire"), 0x3FD);
  EXPECT_EQ(korvane::demo_pattern_keys("campaign-clear", 14500 + 25, ""), 0x3EE);
}

}  // namespace
