#include "runtime/guest_runs.h"

extern "C" {

uint32_t g_runtime_guest_runs = 0;

}  // extern "C"
