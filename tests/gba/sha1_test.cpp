/*
 * Checks the SHA-1 functions of gba/sha1.h against known digests and against each other. The table
 * kForms puts two entry points behind one signature; the FIPS and length tests run each input
 * through the whole table and label a failure with the form's name. Those tests settle whether a
 * digest is right, while the long-image test asks only that the two entry points agree.
 * Comparisons go through hex(), so its text format matters to the whole suite.
 */
#include "gba/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// sha1 takes the processor's SHA instructions where it has them; both it
// and the portable rounds must give every digest.
struct Form {
  const char* name;
  gba::Sha1Digest (*digest)(const void*, uint64_t);
};
// A form added here goes through the FIPS vectors and the length sweep with no further change; the
// long-image test names its two functions directly.
const Form kForms[] = {{"sha1", gba::sha1}, {"sha1_portable", gba::sha1_portable}};

// The inputs differ in how they pad. Three bytes share one block with the 0x80 marker and the
// 8-byte length. The 56-byte string leaves 8 bytes of its block, too few for those 9, so a second
// block follows. One million bytes are exactly 15625 blocks of 64, so the padding takes a block of
// its own.
TEST(Sha1, FipsVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Form& f : kForms)
    for (const auto& c : cases) EXPECT_EQ(f.digest(c.input.data(), c.input.size()).hex(), c.digest) << f.name;
}

// Digests of the pattern (i * 131 + 7) & 0xFF for lengths 0..65, computed once
// with Python's hashlib: every padding case (one and two tail blocks, the
// 55/56 and 63/64/65 boundaries).
const char* const kPatternDigests[66] = {
    "da39a3ee5e6b4b0d3255bfef95601890afd80709",  // 0
    "5d1be7e9dda1ee8896be5b7e34a85ee16452a7b4",  // 1
    "87bdf7294377116e58d64e8564fb0dbc3d007e3d",  // 2
    "09182f082afc61e78585bdfb60501dfe876ccf62",  // 3
    "df8da6b879837a791168c73ea58298bc957cc9ce",  // 4
    "f477b6e2226ca96902f7abf8de076a2f43d59eb1",  // 5
    "9489d990e4da6a12ff3ff3ac88eb6b34acc19105",  // 6
    "fda35b06829798a96146f6e39a7bb3a3b7f13661",  // 7
    "4c249b98f673b08fd395d1d940d7baddae2b50f1",  // 8
    "4af98061c3ae34bb907298d5e8a0f11cd05f66ab",  // 9
    "60133b554d44fc92de054e409e8378cd46e12db7",  // 10
    "f073ed9464499db0cefa750e68fbf30c98c7148f",  // 11
    "9f0a0bc63dc6a446994bee1a4c272405dba753dd",  // 12
    "b976bd6d1355a827967c325323c769b2f85c83e0",  // 13
    "bb1f1d42871f2d949dee2652908311b2184d7365",  // 14
    "6c945a444b17e238b42c3f9add1064fb81e6fdad",  // 15
    "a6cf9f4d54fe155d9c2da7adb4201684ad1eb0c3",  // 16
    "142d36299df7f40153bb9d87f0623f76db5953b7",  // 17
    "926be8b923d9a06daccbaf30f4fabad3eb61a1a0",  // 18
    "edcac383c297ad4d446cf1ab85147fc8e6525b92",  // 19
    "3ca51326ff99e8f7d7f4b5e0210cc6c582838e2a",  // 20
    "4f01449c037cf84c4e9022c6c0dba13bff0dd351",  // 21
    "c08e3c5e97dec7c14313ebcdda823380c089df98",  // 22
    "934f0c02e17d7bff4465c7e630da18b9daa6f3c5",  // 23
    "840d21de00dc70ecf97480f17257eb93aebe72ea",  // 24
    "31357431acccc71905a784407d56fd4e40f245c4",  // 25
    "ddf696d61994c0762691f7be8ec971190c788862",  // 26
    "e14ebc156455b1739a5d8337f7ed66f9c916133e",  // 27
    "7a4ba4b07b917483f6aa09865902377d164bb0b2",  // 28
    "b59d83a444a51f9862952931060ba7e712e194f5",  // 29
    "8425aea0ed107c69aeec9dfdd3306617de89ea92",  // 30
    "8a399906cdc5c958511ed7f410ec3a38c6afdb28",  // 31
    "d6003fc68f098eb57373c6d517085f8501286951",  // 32
    "595a8c994e70395981c9a76d322bcbf465591ddf",  // 33
    "db594be993fc66a5a8e09ab4e96c854aec69a8cb",  // 34
    "07c6307b18b218d29343b28c814252b67265216f",  // 35
    "e64cb82994ccbc09c44b73e11d7247b950357cc9",  // 36
    "7e5717314e06f0e392146c4f7de7bc33f82f1995",  // 37
    "c99c81562a8030bcdbf09de80fea4b556b922768",  // 38
    "5743d45c4ffa0b759a2b11ce4aa12d76e2164ad5",  // 39
    "5eeba7289cda3324bf881b5eedb05919da4b4c71",  // 40
    "d8a6011f94cc9875252068190dcfa3ca700e023d",  // 41
    "95774bded10cafbd8ba714943e5989f58bd80d79",  // 42
    "e3fefb0e8f435bcc62f18fa632462a494cd157a5",  // 43
    "aabfa79d443500c9217f374a444afd88e2208a0d",  // 44
    "c2b536b44a45f608f34be1cbb736c0090ce0094c",  // 45
    "ad6c22fb9c2a890e4dd6e0c4f602e522ccc98c23",  // 46
    "c79c866c87bc12f1d8eaaf82ee57d00499d0a86a",  // 47
    "be052b6e6d3bec9a1e7926fe47cdd0f8d08f9d04",  // 48
    "2a1eeb37d04822acfb5ce1c0262f1d07ccc97481",  // 49
    "59f30638c23f4369b269884d232c173039ccb59c",  // 50
    "52f653cdb7caab4586e5c8e6d3b8f683489bdf14",  // 51
    "f84dcf6c77fb18aa67d8fa72b5528cbaea6070cc",  // 52
    "c82695b77d24a1245215b84b514329458d434c4d",  // 53
    "98f07090d6f1ce7a96869993c40fa5cfa7b5f54e",  // 54
    "9e5a20c2604688df0b1eecf4474b58bfe7227881",  // 55
    "bd367cf3b85dc2cac8f6b4827cb850e4c83c521c",  // 56
    "8f26553b44ae9cd3b816ba1ba43b5ead3ebcf01b",  // 57
    "6847265ba0a0f1447704d5f0e5fd533c95c9d069",  // 58
    "28173f42956380d309df85c67507d8d7459efded",  // 59
    "6ddb2770532df17237e9057334b1db1fd2a96ec3",  // 60
    "cbc66d34be7b16f790ed6c575d75fb6f30104ec1",  // 61
    "d53fcd70b37a22dffd0a07517b4b95a3c32c73df",  // 62
    "a8f606c343b26fa851dfd149f7b12fc2dbf1af34",  // 63
    "1abec92bfbde4197236cfba30b6b61c69d605d88",  // 64
    "362ce7bc4bc2b47979741db349c65fd550840dc3",  // 65
};

// The length n is also the index into kPatternDigests, so the loop bound and the table's 66
// entries must change together. At n = 0 the vector is empty and data() may be null, so both forms
// have to accept a null pointer with a zero length.
TEST(Sha1, EveryLengthUpTo65) {
  for (size_t n = 0; n <= 65; ++n) {
    std::vector<uint8_t> data(n);
    // The bytes run 7, 138, 13 and so on. 131 is odd, so no value repeats within 256 bytes, and
    // two swapped bytes always make a different message.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    for (const Form& f : kForms) EXPECT_EQ(f.digest(data.data(), n).hex(), kPatternDigests[n]) << f.name << " length " << n;
  }
}

// A long image of varied bytes, as a ROM is: the two forms agree.
TEST(Sha1, TheFormsAgreeOverALongImage) {
  // 1048613 bytes: 16384 full blocks and a 37-byte tail, so the block loop and the padding both
  // take part.
  std::vector<uint8_t> data((1u << 20) + 37);
  uint32_t x = 0x12345678u;
  for (uint8_t& b : data) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of a generator modulo 2^32 have short periods; the
    // lowest one here merely alternates. The fixed seed gives the same image on each run.
    b = static_cast<uint8_t>(x >> 24);
  }
  EXPECT_EQ(gba::sha1(data.data(), data.size()).hex(), gba::sha1_portable(data.data(), data.size()).hex());
}

// The digest of no bytes contains the bytes 0d, 07 and 09, so a hex() that dropped leading zeros
// would give 37 digits and fail here.
TEST(Sha1, HexIsFortyLowerCaseDigits) {
  std::string h = gba::sha1("", 0).hex();
  EXPECT_EQ(h, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
