// The debug protocol's touch commands: inject touch events, queue scripted
// taps, presses, drags and free scripts on the touch hub, and read its logs.
#pragma once

#include <string>

namespace korvane {

// True when the line was a touch request and `reply` holds the answer
// (without a line end); false leaves `reply` untouched.
bool touch_tcp_command(const std::string& line, std::string& reply);

}  // namespace korvane
