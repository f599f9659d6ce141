// Whether guest code is on the host stack: every host-level entry into guest
// code (a run driver's slice, a sidecar's call of a game routine, a private
// render's runs) holds a GuestRunScope while it runs, so host code reached
// from inside the guest (a hook inside a dispatch) can tell it is nested.
#pragma once

#include <cstdint>

extern "C" {

// Scopes open now; two stores per scope, nothing per instruction or call.
extern uint32_t g_runtime_guest_runs;

}  // extern "C"

namespace korvane {

class GuestRunScope {
 public:
  GuestRunScope() { ++g_runtime_guest_runs; }
  ~GuestRunScope() { --g_runtime_guest_runs; }
  GuestRunScope(const GuestRunScope&) = delete;
  GuestRunScope& operator=(const GuestRunScope&) = delete;
};

inline bool runtime_guest_running() { return g_runtime_guest_runs != 0; }

}  // namespace korvane
