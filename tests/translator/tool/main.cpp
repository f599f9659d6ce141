// fixture_translate --image CART.gba --out FILE.cpp [--seeds FILE] [--elf CART.elf]
//
// Translates one of our cartridge images ahead of time for the test build.
// Any fault (a malformed seed file, no start vector, an instruction without
// a lowering) prints its reason and exits non-zero, so the build fails.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tool/elf_symbols.h"
#include "tool/fixture_source.h"
#include "tool/seed_file.h"

namespace {

// Binary mode keeps the bytes as they are on disk. An empty file counts as read and gives an empty
// string.
bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Returns the exit status, so main can print the reason and leave in one statement.
int fail(const std::string& what) {
  std::fprintf(stderr, "fixture_translate: %s\n", what.c_str());
  return 1;
}

// The ELF's function symbols that discovery did not find as entries.
void report_missed(const std::string& elf_path, const fixture::Translation& t) {
  // This is a report only: it returns nothing, so an unreadable ELF or a missed symbol does not
  // change the exit status.
  std::string bytes, error;
  std::vector<fixture::ElfFunction> symbols;
  if (!read_file(elf_path, &bytes) || !fixture::read_elf_functions(bytes, &symbols, &error)) {
    // `error` is still empty only if the file could not be read, since the ELF reader sets a
    // reason whenever it returns false.
    std::fprintf(stderr, "fixture_translate: %s: %s\n", elf_path.c_str(), error.empty() ? "unreadable" : error.c_str());
    return;
  }
  unsigned missed = 0;
  for (const fixture::ElfFunction& sym : symbols) {
    const fixture::TranslatedFunction* inside = nullptr;
    bool entry = false;
    for (const fixture::TranslatedFunction& f : t.functions) {
      // Mode and range must both match. A Thumb symbol at 0x08000204 within a Thumb function
      // 0x08000200..0x08000210 counts as missed, but the message names that function.
      if (f.thumb != sym.thumb || sym.addr < f.entry || sym.addr >= f.end) continue;
      inside = &f;
      entry = f.entry == sym.addr;
      break;
    }
    if (entry) continue;
    ++missed;
    if (inside)
      std::printf("fixture_translate: ELF function %s (0x%08X %s) is no entry; it lies inside %s\n", sym.name.c_str(),
                  sym.addr, sym.thumb ? "thumb" : "arm", inside->name.c_str());
    else
      std::printf("fixture_translate: ELF function %s (0x%08X %s) was not discovered\n", sym.name.c_str(), sym.addr,
                  sym.thumb ? "thumb" : "arm");
  }
  std::printf("fixture_translate: %zu ELF function symbols, %u not discovered as entries\n", symbols.size(), missed);
}

}  // namespace

int main(int argc, char** argv) {
  std::string image_path, out_path, seeds_path, elf_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An unknown option leaves slot null, and an option at the very end has no value; both print
    // the usage. An option given twice keeps its last value.
    std::string* slot = a == "--image" ? &image_path : a == "--out" ? &out_path : a == "--seeds" ? &seeds_path
                        : a == "--elf" ? &elf_path : nullptr;
    if (!slot || i + 1 >= argc) return fail("usage: fixture_translate --image CART.gba --out FILE.cpp [--seeds FILE] [--elf CART.elf]");
    *slot = argv[++i];
  }
  if (image_path.empty() || out_path.empty())
    return fail("usage: fixture_translate --image CART.gba --out FILE.cpp [--seeds FILE] [--elf CART.elf]");

  std::string image;
  if (!read_file(image_path, &image)) return fail(image_path + ": cannot read the image");
  fixture::SeedFile seeds;
  if (!seeds_path.empty()) {
    std::string text, error;
    if (!read_file(seeds_path, &text)) return fail(seeds_path + ": cannot read the seed file");
    // The image size goes in so that each copy's ROM range is checked against it; the substr in
    // the comparison below depends on that.
    if (!fixture::parse_seed_file(text, seeds_path, fixture::kRomBase, image.size(), &seeds, &error)) return fail(error);
  }

  // A copy whose bytes are not what the link put there would translate
  // other code than the cartridge runs: renewed seeds are checked here.
  if (!elf_path.empty() && !seeds.copies.empty()) {
    std::string elf;
    if (!read_file(elf_path, &elf)) return fail(elf_path + ": cannot read the ELF");
    for (const fixture::CodeCopy& c : seeds.copies) {
      std::string linked;
      char buf[160];
      std::snprintf(buf, sizeof buf, "%s:%d: the copy to 0x%08X does not match the linked bytes (from %s)",
                    seeds_path.c_str(), c.line, c.ram, elf_path.c_str());
      // The seed parser has already placed c.rom and c.len inside the image, so the subtraction
      // cannot wrap and substr returns the full length. A copy that no single ELF section holds
      // fails just like one with different bytes.
      if (!fixture::read_elf_bytes(elf, c.ram, c.len, &linked) ||
          linked != image.substr(c.rom - fixture::kRomBase, c.len))
        return fail(buf);
    }
  }

  fixture::Translation t;
  std::string error;
  if (!fixture::translate_image(reinterpret_cast<const uint8_t*>(image.data()), image.size(), seeds, &t, &error))
    return fail(image_path + ": " + error);

  // The text goes to a neighbour file first and is renamed at the end, so a failed write leaves an
  // earlier output untouched and the build never sees half a file.
  const std::string tmp = out_path + ".tmp";
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << t.source;
    if (!out.flush()) return fail(tmp + ": cannot write");
  }
  if (std::rename(tmp.c_str(), out_path.c_str()) != 0) return fail(out_path + ": cannot replace");
  std::printf("fixture_translate: %s: %zu functions, %llu rows\n", image_path.c_str(), t.functions.size(),
              static_cast<unsigned long long>(t.rows));
  // Runs after the output is in place, since it only prints.
  if (!elf_path.empty()) report_missed(elf_path, t);
  return 0;
}
