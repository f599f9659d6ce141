// Every input the touch command fuzzer kept (tests/host/fuzz/
// touch_command_corpus/) replayed: each handled line answers with a JSON
// object, a declined one leaves the reply alone, and the hub's texts after
// a few drains stay valid JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/touch_commands.h"
#include "host/touch_hub.h"
#include "host/touch_json.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

bool json_object(const std::string& text) {
  json::Value v;
  std::string error;
  json::detail::Parser p(text.data(), text.size());
  return p.parse(v, error) && v.type == json::Value::Object;
}

TEST(TouchCommandCorpus, ReplaysEveryKeptInput) {
  const fs::path dir = fs::path(KORVANE_TEST_SOURCE_DIR) / "host/fuzz/touch_command_corpus";
  TouchHub& hub = TouchHub::instance();
  size_t files = 0, handled = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string line = text.str();
    hub.reset_for_tests();
    std::string reply = "untouched";
    if (touch_tcp_command(line, reply)) {
      EXPECT_TRUE(json_object(reply)) << entry.path() << ": " << reply;
      ++handled;
    } else {
      EXPECT_EQ(reply, "untouched") << entry.path();
    }
    for (uint64_t f = 0; f < 6; ++f) hub.drain(f, static_cast<uint32_t>(f * 17));
    EXPECT_TRUE(json_object(hub.events_json(0, 0))) << entry.path();
    EXPECT_TRUE(json_object(hub.gestures_json(0, 0))) << entry.path();
    ++files;
  }
  hub.reset_for_tests();
  EXPECT_GE(files, 16u);
  EXPECT_GT(handled, 8u);
}

}  // namespace
}  // namespace korvane
