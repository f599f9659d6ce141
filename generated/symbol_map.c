/* Output of the offline translator: symbol tables of the translated game's
 * functions and of its three RAM-code variant sets. Empty in this tree. */
#include "runtime/runtime_arm.h"

static const GbaSymbolEntry kSymbolTable[1] = {{0, 0, 0}};
static const uint32_t kSymbolTableLen = 0;
static const GbaSymbolEntry walking_variantkSymbolTable[1] = {{0, 0, 0}};
static const uint32_t walking_variantkSymbolTableLen = 0;
static const GbaSymbolEntry texture5_kSymbolTable[1] = {{0, 0, 0}};
static const uint32_t texture5_kSymbolTableLen = 0;
static const GbaSymbolEntry texture6_kSymbolTable[1] = {{0, 0, 0}};
static const uint32_t texture6_kSymbolTableLen = 0;

void generated_register_symbol_tables(void) {
  /* Each registration replaces the previous one: the main table goes last. */
  gba_symbol_register_cart(texture6_kSymbolTable, texture6_kSymbolTableLen);
  gba_symbol_register_cart(texture5_kSymbolTable, texture5_kSymbolTableLen);
  gba_symbol_register_cart(walking_variantkSymbolTable, walking_variantkSymbolTableLen);
  gba_symbol_register_cart(kSymbolTable, kSymbolTableLen);
}
