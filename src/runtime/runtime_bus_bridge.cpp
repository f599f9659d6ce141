#include "runtime/runtime_arm.h"

// The wait table translated code reads inline; the active bus binds its own
// register writes to it.
RuntimeWaitTable g_runtime_waits{};
