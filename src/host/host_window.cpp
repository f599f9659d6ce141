#include "host/host_window.h"

namespace korvane {

bool HostWindow::is_available() { return false; }

bool HostWindow::set_window_size(int, int) { return false; }

}  // namespace korvane
