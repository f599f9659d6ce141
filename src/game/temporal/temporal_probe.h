// The temporal probe debug command: whether two committed scenes are held,
// how they match, and the hashes of five pictures between them.
#pragma once

#include <string>

// One JSON object (no newline); never throws.
std::string temporal_scene_probe();
