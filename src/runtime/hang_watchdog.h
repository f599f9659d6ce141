// The hang watchdog: a guest that neither halts nor makes VCOUNT-polling
// progress across frames for KORVANE_HANG_SECONDS gets one hang dump.
#pragma once

namespace korvane {

// KORVANE_HANG_WATCHDOG, read at start-up.
extern const bool g_hang_watchdog_on;
inline bool hang_watchdog_on() { return g_hang_watchdog_on; }
// One yield check's worth of watching; `halted` is the I/O unit's flag.
void hang_watchdog_check(bool halted);

}  // namespace korvane
