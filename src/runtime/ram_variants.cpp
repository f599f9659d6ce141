#include "runtime/ram_variants.h"

// The lookups need the dispatcher's hook and the active bus; until those
// exist nothing is installed and no variant is ever found.
void install_walking_ram_variant() {}

const DispatchEntry* lookup_texture_ram_variant(uint32_t, uint32_t) { return nullptr; }
