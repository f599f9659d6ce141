// Guest symbol registry: names for code and data addresses in traces and
// reports. Tables are generated constants; registering only keeps a pointer.
#include "runtime/runtime_arm.h"

namespace {

struct SymbolTable {
  const GbaSymbolEntry* rows = nullptr;
  uint32_t count = 0;
};

SymbolTable s_cart;
SymbolTable s_bios;
SymbolTable s_data;

// The last row whose address is at most addr, or null.
const GbaSymbolEntry* last_at_or_below(const SymbolTable& t, uint32_t addr) {
  if (t.rows == nullptr || t.count == 0) return nullptr;
  uint32_t lo = 0, hi = t.count;  // first row above addr lies in [lo, hi]
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (t.rows[mid].address <= addr)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo == 0 ? nullptr : &t.rows[lo - 1];
}

}  // namespace

extern "C" {

void gba_symbol_register_cart(const GbaSymbolEntry* rows, uint32_t count) { s_cart = {rows, count}; }
void gba_symbol_register_bios(const GbaSymbolEntry* rows, uint32_t count) { s_bios = {rows, count}; }
void gba_data_symbol_register_cart(const GbaSymbolEntry* rows, uint32_t count) { s_data = {rows, count}; }

const char* gba_symbol_lookup(uint32_t pc, uint32_t* offset) {
  if (offset) *offset = 0;
  if (pc <= 0x3FFF) {
    if (const GbaSymbolEntry* row = last_at_or_below(s_bios, pc)) {
      if (offset) *offset = pc - row->address;
      if (row->name) return row->name;
    }
  }
  const GbaSymbolEntry* row = last_at_or_below(s_cart, pc);
  if (row == nullptr) return nullptr;
  if (offset) *offset = pc - row->address;
  return row->name;
}

const char* gba_data_symbol_lookup(uint32_t addr, uint32_t* offset) {
  if (offset) *offset = 0;
  const GbaSymbolEntry* row = last_at_or_below(s_data, addr);
  if (row == nullptr) return nullptr;
  uint32_t span = row->size ? row->size : 32u;
  if (addr - row->address >= span) return nullptr;
  if (offset) *offset = addr - row->address;
  return row->name;
}

}  // extern "C"
