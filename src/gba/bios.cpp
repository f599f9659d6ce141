/*
 * Loads the BIOS image from disk into the object's fixed buffer and makes it readable only once
 * the size, the complete read and the optional digest check have all passed.
 */
#include "gba/bios.h"

#include <cstdio>
#include <cstring>

#include "gba/sha1.h"

namespace gba {

GbaBios::GbaBios() { std::memset(data, 0, sizeof data); }

bool GbaBios::load_from_file(const std::string& path, const std::string& expected_sha1, std::string* error) {
  // Cleared before anything can fail. The buffer may be overwritten by a read that is then
  // rejected, and the read functions return 0 while this is false.
  loaded = false;
  sha1_hex.clear();
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };

  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return error ? fail("open failed: " + path) : false;

  // -1 stands for a failed seek and ends up in the size mismatch branch.
  long pos = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) pos = std::ftell(f);
  // The size is taken as a signed 32-bit value: anything outside that range
  // is no BIOS either.
  auto size = static_cast<int32_t>(pos < 0 ? -1 : (pos > INT32_MAX ? INT32_MAX : pos));
  if (size != static_cast<int32_t>(kSize)) {
    std::fclose(f);
    if (!error) return false;
    std::string got = size < 0 ? std::string("<seek failed>") : std::to_string(size);
    return fail("BIOS size mismatch: expected " + std::to_string(kSize) + " bytes, got " + got);
  }
  std::fseek(f, 0, SEEK_SET);
  size_t n = std::fread(data, 1, kSize, f);
  std::fclose(f);
  if (n < kSize) return error ? fail("short read from BIOS file: " + path) : false;

  // Kept even when the comparison fails, so the digest found can still be shown.
  sha1_hex = sha1(data, kSize).hex();
  if (expected_sha1.empty() || expected_sha1 == sha1_hex) {
    loaded = true;
    return true;
  }
  return error ? fail("BIOS SHA-1 mismatch: got " + sha1_hex + " expected " + expected_sha1) : false;
}

}  // namespace gba
