// Our own cartridges run by the real program with the stand-in BIOS, as a
// user would: the command line, the verdict in the IWRAM dump, the closing
// statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "gba/sha1.h"

namespace app_test {

inline const std::string& cartridge_dir() {
  static const std::string dir = KORVANE_CARTRIDGE_DIR;
  return dir;
}

inline std::string file_sha1(const std::string& path) {
  const std::string bytes = read_text(path);
  return gba::sha1(bytes.data(), bytes.size()).hex();
}

inline uint32_t word_at(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes.at(offset + i));
  return v;
}

// A statistic of the closing line, e.g. "ppu_frames"; ~0 when absent.
inline uint64_t final_value(const std::string& out, const std::string& key) {
  const size_t at = out.find(" " + key + "=");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(out.substr(at + key.size() + 2), nullptr, 0);
}

// The command line that runs cartridge NAME with the stand-in BIOS and its
// save in `folder`, followed by `extra`.
inline std::vector<std::string> cartridge_command(const std::string& name, const std::string& folder,
                                                  const std::vector<std::string>& extra) {
  const std::string rom = cartridge_dir() + "/" + name + ".gba";
  const std::string bios = cartridge_dir() + "/standin_bios.bin";
  std::vector<std::string> argv = {KORVANE_PROGRAM_PATH, "--rom",  rom, "--rom-sha1", file_sha1(rom), "--bios",
                                   bios,                 "--bios-sha1", file_sha1(bios), "--save", folder + "/" + name + ".sav"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// What the test mailbox of a finished run holds.
struct Verdict {
  bool dumped = false;
  uint32_t word = 0;
  uint32_t detail = 0;
  uint32_t progress = 0;
  uint32_t extra = 0;  // the word after the progress, a cartridge's own report
  bool passed() const { return word == 0x53534150u; }
};

inline Verdict read_verdict(const std::string& iwram_dump) {
  Verdict v;
  const std::string iwram = read_text(iwram_dump);
  if (iwram.size() != 32768) return v;
  v.dumped = true;
  v.word = word_at(iwram, 0x7E00);
  v.detail = word_at(iwram, 0x7E04);
  v.progress = word_at(iwram, 0x7E08);
  v.extra = word_at(iwram, 0x7E0C);
  return v;
}

}  // namespace app_test
