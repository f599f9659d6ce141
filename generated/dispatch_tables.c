/* Output of the offline translator: the dispatch tables of the translated
 * game and BIOS. The translation of the commercial game is not part of this
 * tree, so every table is empty (length 0; C has no zero-length arrays, so
 * each array keeps one unused row). Every dispatch then misses and runs on
 * the interpreter or through run-time translation. */
#include "runtime/runtime_arm.h"

const DispatchEntry kDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t kDispatchTableLen = 0;
const DispatchEntry kBiosDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t kBiosDispatchTableLen = 0;
const DispatchEntry walking_variantkDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t walking_variantkDispatchTableLen = 0;
const DispatchEntry texture5_kDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t texture5_kDispatchTableLen = 0;
const DispatchEntry texture6_kDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t texture6_kDispatchTableLen = 0;
