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

}  // namespace
