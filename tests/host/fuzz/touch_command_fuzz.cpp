// libFuzzer target over the touch debug commands: any line, then a few
// frame drains so queued scripts run, and every reply and log text must be
// a JSON object our own reader accepts. Built with -DKORVANE_FUZZ=ON (clang);
// what it found lives in touch_command_corpus/, which a test replays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/touch_commands.h"
#include "host/touch_hub.h"
#include "host/touch_json.h"

namespace {

void must_be_json(const std::string& text) {
  korvane::json::Value v;
  std::string error;
  korvane::json::detail::Parser p(text.data(), text.size());
  if (!p.parse(v, error) || v.type != korvane::json::Value::Object) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::TouchHub& hub = korvane::TouchHub::instance();
  hub.reset_for_tests();
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::string reply = "untouched";
  if (korvane::touch_tcp_command(line, reply)) {
    must_be_json(reply);
  } else if (reply != "untouched") {
    std::abort();
  }
  for (uint64_t f = 0; f < 6; ++f) hub.drain(f, static_cast<uint32_t>(f * 17));
  must_be_json(hub.events_json(0, 0));
  must_be_json(hub.gestures_json(0, 0));
  must_be_json(hub.status_json());
  return 0;
}
