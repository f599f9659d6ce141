// Fills the cartridge header of a freshly linked test image so the console's
// header checks accept it: our own filler in the logo area (no copyrighted
// bytes), title, game code, maker, the fixed byte 0x96, unit code 0 and the
// header checksum. The image is padded to a multiple of 4 bytes.
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gba_header_fix IMAGE TITLE GAMECODE\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::fprintf(stderr, "gba_header_fix: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> rom;
  unsigned char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
  std::fclose(f);
  if (rom.size() < 0xC0) rom.resize(0xC0, 0);
  while (rom.size() % 4) rom.push_back(0);

  unsigned entry = rom[0] | rom[1] << 8 | rom[2] << 16 | unsigned(rom[3]) << 24;
  if ((entry & 0xFE000000u) != 0xEA000000u) {
    std::fprintf(stderr, "gba_header_fix: %s does not start with an ARM branch (0x%08X)\n", argv[1], entry);
    return 1;
  }
  for (int i = 0x04; i < 0xA0; ++i) rom[i] = static_cast<unsigned char>((i * 37) ^ 0x5A);
  std::memset(&rom[0xA0], 0, 0x20);
  std::strncpy(reinterpret_cast<char*>(&rom[0xA0]), argv[2], 12);
  const char* code = argv[3];
  for (int i = 0; i < 4; ++i) rom[0xAC + i] = code[i] ? static_cast<unsigned char>(code[i]) : '0';
  rom[0xB0] = 'K';
  rom[0xB1] = 'V';
  rom[0xB2] = 0x96;
  rom[0xB3] = 0x00;
  unsigned sum = 0;
  for (int i = 0xA0; i <= 0xBC; ++i) sum += rom[i];
  rom[0xBD] = static_cast<unsigned char>(0u - sum - 0x19u);

  f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(rom.data(), 1, rom.size(), f) != rom.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "gba_header_fix: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
