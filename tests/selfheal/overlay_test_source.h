// Hand-written overlay sources that follow the header's contract, for the
// loader's tests (the function emitter is tested on its own).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvane::test {

// One overlay library: overlay_abi returning `abi` (none when negative),
// overlay_init, and func_<export_pc> storing `r0` in r0.
inline std::string overlay_test_source(int abi, uint32_t export_pc, uint32_t r0) {
  const std::string abi_line =
      abi < 0 ? "" : "OVL_EXPORT uint32_t overlay_abi(void) { return " + std::to_string(abi) + "u; }";
  char text[1024];
  std::snprintf(text, sizeof text,
                "#include \"overlay_runtime_arm.h\"\n"
                "#ifdef __cplusplus\n#define OVL_EXPORT extern \"C\" __attribute__((visibility(\"default\")))\n"
                "#else\n#define OVL_EXPORT __attribute__((visibility(\"default\")))\n#endif\n"
                "const GbaOverlayCallbacks* g_ovl;\n"
                "%s\n"
                "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* t) { g_ovl = t; }\n"
                "OVL_EXPORT void func_%08X(void) { g_cpu.R[0] = 0x%Xu; }\n",
                abi_line.c_str(), unsigned(export_pc), unsigned(r0));
  return text;
}

}  // namespace korvane::test
