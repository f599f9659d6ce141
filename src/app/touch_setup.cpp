// Touch controls are not part of this build yet: the window is given none.
#include "app/touch_setup.h"

namespace korvane {

void configure_window_touch(RunState&, const std::string&) {}

}  // namespace korvane
