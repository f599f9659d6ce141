// C text of one overlay library: the missed function found by the function
// finder, its body framed for the overlay header, and the three exports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "selfheal/function_finder.h"

namespace korvane {

// printf into the end of `out`; a formatting error appends nothing.
void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The whole overlay source for the function at `pc` in that mode; empty
// when the finder finds no function starting there (`end` is then not
// written).
std::string emit_overlay_c(uint32_t pc, bool thumb, const uint8_t* image, uint64_t image_size,
                           uint32_t image_base, uint32_t* end);

// The exclusive end emit_overlay_c would give, found without emitting the
// text; false when no function starts there.
bool overlay_function_end(uint32_t pc, bool thumb, const uint8_t* image, uint64_t image_size, uint32_t image_base,
                          uint32_t* end);

// The body of one function: resume switch, entry hooks, each instruction's
// statements, the fall-through dispatch.
std::string emit_function_body_str(const Function& function, const uint8_t* image, uint64_t image_size,
                                   uint32_t image_base,
                                   const std::unordered_map<uint64_t, std::string>& names,
                                   const std::unordered_set<uint32_t>* alu_imm_sites,
                                   const std::unordered_set<uint64_t>* hooks);
void emit_function_body(FILE* file, const Function& function, const uint8_t* image, uint64_t image_size,
                        uint32_t image_base, const std::unordered_map<uint64_t, std::string>& names,
                        const std::unordered_set<uint32_t>* alu_imm_sites,
                        const std::unordered_set<uint64_t>* hooks);

// Whether the code at `address` (BIOS or cartridge ROM) overwrites lr on
// every path before it could read it; at most 256 instructions decoded.
bool link_register_dead_at(const uint8_t* image, uint64_t image_size, uint32_t image_base, uint32_t address,
                           bool thumb);

}  // namespace korvane
