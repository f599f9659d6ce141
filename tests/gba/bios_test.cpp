/*
 * Exercises loading a 16384-byte BIOS image from a file and reading it back. The fixture gives
 * each test its own temporary directory, named from the process id and test name, and the load
 * tests write patterned images into it. The last test skips files and fills the image array
 * directly. A refused load must return false, leave loaded clear and make reads give zero.
 */
#include "gba/bios.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gba/sha1.h"

namespace {

namespace fs = std::filesystem;

class BiosFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("bios_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An empty vector still creates a file of length zero, so the size 0 case meets an empty file,
  // not a missing one.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = (dir_ / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

  // The first bytes are 3, 10, 17 and 24, so a zero read from the start of a refused image cannot
  // be file data.
  static std::vector<uint8_t> image(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
  }

  fs::path dir_;
};

TEST_F(BiosFile, WrongSizesAreRefused) {
  for (size_t n : {size_t(16383), size_t(16385), size_t(0)}) {
    gba::GbaBios bios;
    std::string error;
    EXPECT_FALSE(bios.load_from_file(write("b.bin", image(n)), "", &error));
    EXPECT_EQ(error, "BIOS size mismatch: expected 16384 bytes, got " + std::to_string(n));
    EXPECT_FALSE(bios.loaded);
    EXPECT_EQ(bios.read8(0), 0);
    EXPECT_TRUE(bios.sha1_hex.empty());
  }
}

TEST_F(BiosFile, MissingFile) {
  gba::GbaBios bios;
  std::string error = "old";
  std::string path = (dir_ / "absent.bin").string();
  EXPECT_FALSE(bios.load_from_file(path, "", &error));
  EXPECT_EQ(error, "open failed: " + path);
  EXPECT_FALSE(bios.load_from_file(path, "", nullptr));  // silent without an error text
}

TEST_F(BiosFile, DigestCheck) {
  auto bytes = image(16384);
  std::string digest = gba::sha1(bytes.data(), bytes.size()).hex();
  std::string path = write("b.bin", bytes);

  gba::GbaBios any;
  std::string error = "untouched";
  EXPECT_TRUE(any.load_from_file(path, "", &error));
  EXPECT_EQ(any.sha1_hex, digest);
  EXPECT_EQ(error, "untouched");

  gba::GbaBios exact;
  EXPECT_TRUE(exact.load_from_file(path, digest, nullptr));
  EXPECT_TRUE(exact.loaded);

  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  gba::GbaBios wrong;
  // The digest is compared case-sensitively. Unlike a wrong size, a mismatch still leaves the
  // computed digest in sha1_hex.
  EXPECT_FALSE(wrong.load_from_file(path, upper, &error));
  EXPECT_EQ(error, "BIOS SHA-1 mismatch: got " + digest + " expected " + upper);
  EXPECT_FALSE(wrong.loaded);
  EXPECT_EQ(wrong.sha1_hex, digest);
  EXPECT_EQ(wrong.read32(0), 0u);

  // A failing second load makes a loaded image unreadable.
  EXPECT_FALSE(exact.load_from_file(write("short.bin", image(100)), "", nullptr));
  EXPECT_FALSE(exact.loaded);
  EXPECT_EQ(exact.read8(1), 0);
}

TEST(Bios, ReadsStayInsideTheImage) {
  gba::GbaBios bios;
  // Each byte holds the low byte of its own offset, so the word at 0x3FFC reads FC FD FE FF, or
  // 0xFFFEFDFC.
  for (uint32_t i = 0; i < gba::GbaBios::kSize; ++i) bios.data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(bios.read8(0x3FFF), 0);  // not loaded
  bios.loaded = true;
  EXPECT_EQ(bios.read8(0x3FFF), 0xFF);
  EXPECT_EQ(bios.read8(0x4000), 0);
  EXPECT_EQ(bios.read16(0x3FFE), 0xFFFE);
  // The second byte would lie at 0x4000, so the whole read gives 0 rather than half a value.
  EXPECT_EQ(bios.read16(0x3FFF), 0);
  EXPECT_EQ(bios.read16(0x0001), 0x0201);  // unaligned offsets are used as given
  EXPECT_EQ(bios.read32(0x3FFC), 0xFFFEFDFCu);
  EXPECT_EQ(bios.read32(0x3FFD), 0u);
  // Adding the width to this offset wraps to 3 in 32 bits, which a bounds check on the sum would
  // let through.
  EXPECT_EQ(bios.read32(0xFFFFFFFF), 0u);
}

}  // namespace
