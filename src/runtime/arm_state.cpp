#include "runtime/runtime_arm.h"

// Zero-initialised; the run driver zeroes it again before boot.
ArmCpuState g_cpu{};
