// The window's touch set-up of a windowed run: the on-screen pad and its
// settings folder.
#pragma once

#include <string>

namespace korvane {

struct RunState;

void configure_window_touch(RunState& run, const std::string& config_folder);

}  // namespace korvane
