// Choosing and identifying the game file, the sidecars and the BIOS verdict.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/seam_files.h"
#include "model_test_support.h"

namespace {

using namespace model_test;
using launcher_test::get;
using launcher_test::put;

// Drives the launcher model through launcher_model_init and its setters, then reads back the
// model's fields and the files left in the work and program folders. The fixture holds one host
// description; a test edits it and then calls launcher_model_init again, so each verdict comes
// from a fresh start. The host holds bare pointers to digests, disc rows and callback data, so
// whatever they point to has to live until the last model call that uses them. The fake callbacks
// report what they were given through namespace-level variables, which keep their values from one
// case or test to the next.
class RomSelect : public ModelFolders {
 protected:
  // The base class prepares the folders and the model first. The BIOS is switched off after
  // gba_host() has filled the whole struct, so tests about game files get no BIOS verdict mixed
  // in; the BIOS tests set avail_bios back to 1.
  void SetUp() override {
    ModelFolders::SetUp();
    host = gba_host();
    host.avail_bios = 0;
  }
  // Makes the given text the only expected SHA-1. The text is copied into the fixture first, so a
  // caller may pass a temporary, and the pointer is taken again after each copy because assigning
  // to a string can move its characters.
  void expect_sha1(const std::string& text) {
    expected_text = text;
    expected[0] = expected_text.c_str();
    host.expected_sha1 = expected;
    host.expected_sha1_count = 1;
  }
  OstrikLauncherCHostInfo host{};
  std::string expected_text;
  // The one-entry list that host.expected_sha1 points at; its entry points into expected_text, so
  // assigning to that string directly would leave this pointer stale.
  const char* expected[1] = {nullptr};
};

// The expected digests are computed over the bytes after the header, so a model that skips the
// wrong number of bytes fails all three comparisons at once. The second case has the size of the
// first but starts with the iNES mark, which shows that the mark decides before the size does: 16
// bytes go, not 512.
TEST_F(RomSelect, CopierAndINesHeadersAreSkipped) {
  struct Case {
    const char* name;
    size_t size;
    bool ines;
    // Bytes the model should leave out of the hash. 2097664 is 2097152 + 512, hence 512 for the
    // first case; a 16-byte iNES file would have nothing left after its header, hence 0.
    size_t skip;
  } kCases[] = {
      {"2 MiB + 512", 2097664, false, 512},
      {"iNES of the same size", 2097664, true, 16},
      {"iNES of 16 bytes is not skipped", 16, true, 0},
      {"a power of two", 1 << 20, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto bytes = pattern(c.size, 9);
    // The mark has to be in place before the file is written and the digests are taken. In the
    // 16-byte case it is itself part of the hashed data.
    if (c.ines) std::memcpy(bytes.data(), "NES\x1A", 4);
    const fs::path game = work / "game.bin";
    write(game, bytes);
    expect_sha1(sha1_hex(bytes.data() + c.skip, bytes.size() - c.skip));
    host.has_expected_crc32 = 1;
    host.expected_crc32 = ostrikui_crc32_compute(bytes.data() + c.skip, bytes.size() - c.skip);
    // Lives only for this pass of the loop. The host points at it through launcher_model_init, and
    // the next pass sets the pointer again before its own call.
    uint8_t sha256[1][32];
    ostrikui_sha256_compute(bytes.data() + c.skip, bytes.size() - c.skip, sha256[0]);
    host.expected_sha256 = sha256;
    host.expected_sha256_count = 1;
    launcher_model_init(model.get(), nullptr, &host, game.c_str());
    EXPECT_STREQ(model->rom_sha1, expected_text.c_str());
    EXPECT_TRUE(model->rom_crc32_ok);
    EXPECT_TRUE(model->rom_sha256_ok);
    EXPECT_TRUE(model->rom_sha1_ok);
    EXPECT_TRUE(launcher_model_rom_verified(model.get()));
  }
  // The labels left by the last case: 1 << 20 bytes is 1.00 MB, and eight times that in bits is 8
  // Mbit.
  EXPECT_STREQ(model->rom_display_name, "game.bin");
  EXPECT_STREQ(model->rom_size_label, "1.00 MB (8 Mbit)");
}

// Each kind is judged on its own whether the three are hashed on one thread
// (a small file) or SHA-256 beside the other two (several chunks, the ring
// of chunk slots wrapping more than once, a last chunk cut short).
TEST_F(RomSelect, AllThreeKindsJudgedApart) {
  struct Case {
    const char* name;
    bool crc, sha256, sha1;
  } kCases[] = {
      {"all three match", true, true, true},
      {"only SHA-256 matches", false, true, false},
      {"only CRC-32 matches", true, false, false},
      {"only SHA-1 matches", false, false, true},
      {"none match", false, false, false},
  };
  // 1.5 MiB is the small file; 9 MiB and 777 bytes is 9437961 bytes, whose odd tail makes the last
  // chunk a short one.
  for (const size_t size : {size_t{1536} * 1024, size_t{9} * 1048576 + 777}) {
    auto bytes = pattern(size, 3);
    const fs::path game = work / "game.bin";
    write(game, bytes);
    const std::string sha1 = sha1_hex(bytes.data(), bytes.size());
    const uint32_t crc = ostrikui_crc32_compute(bytes.data(), bytes.size());
    // Row 1 holds the real digest and row 0 a filler, so a model that compares only the first
    // entry fails the cases where SHA-256 should match.
    uint8_t sha256[2][32];
    ostrikui_sha256_compute(bytes.data(), bytes.size(), sha256[1]);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      // The wrong SHA-1 still has forty digits, so it is turned down by comparison and not for its
      // length. In the same way crc ^ 1 differs from the real checksum in one bit only.
      expect_sha1(c.sha1 ? sha1 : std::string(40, '0'));
      host.has_expected_crc32 = 1;
      host.expected_crc32 = c.crc ? crc : crc ^ 1;
      // The match, if any, is the list's second entry.
      std::memset(sha256[0], 0xA5, 32);
      // Spoils one bit of the real digest for this case. The same flip after launcher_model_init
      // restores it, which the later cases need because they share the array; the second flip must
      // not move ahead of the call.
      if (!c.sha256) sha256[1][31] ^= 1;
      host.expected_sha256 = sha256;
      host.expected_sha256_count = 2;
      launcher_model_init(model.get(), nullptr, &host, game.c_str());
      if (!c.sha256) sha256[1][31] ^= 1;
      // The model shows the digest it computed from the file, whichever of the expected values
      // matched.
      EXPECT_STREQ(model->rom_sha1, sha1.c_str());
      EXPECT_EQ(model->rom_crc32_ok != 0, c.crc);
      EXPECT_EQ(model->rom_sha256_ok != 0, c.sha256);
      EXPECT_EQ(model->rom_sha1_ok != 0, c.sha1);
      // The file counts as verified only when every kind the host asked for matches; one or two
      // out of three are not enough.
      EXPECT_EQ(launcher_model_rom_verified(model.get()) != 0, c.crc && c.sha256 && c.sha1);
    }
  }
}

// An expected SHA-1 matches without regard to letter case but must be exactly forty characters
// long. The entries of 41 and 39 characters agree with the real digest as far as they go, so a
// comparison by prefix would wrongly accept them.
TEST_F(RomSelect, ExpectedSha1Comparison) {
  const auto bytes = pattern(5000, 4);
  const fs::path game = work / "game.gba";
  write(game, bytes);
  std::string digest = sha1_hex(bytes.data(), bytes.size());
  std::string upper = digest;
  // The inner cast is needed because std::toupper is undefined for negative values, which a plain
  // char may hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const struct {
    const char* name;
    std::string expected;
    bool ok;
  } kCases[] = {{"exact", digest, true}, {"upper case", upper, true}, {"41 characters", digest + "0", false},
                {"39 characters", digest.substr(0, 39), false}, {"another digest", std::string(40, 'a'), false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_sha1(c.expected);
    launcher_model_init(model.get(), nullptr, &host, game.c_str());
    EXPECT_EQ(model->rom_sha1_ok != 0, c.ok);
    EXPECT_EQ(launcher_model_rom_verified(model.get()) != 0, c.ok);
    // The computed digest keeps its own lower-case form even when the host's entry was in upper
    // case.
    EXPECT_STREQ(model->rom_sha1, digest.c_str());
  }
  // A null entry among the expected ones is skipped.
  const char* with_null[2] = {nullptr, digest.c_str()};
  host.expected_sha1 = with_null;
  host.expected_sha1_count = 2;
  launcher_model_init(model.get(), nullptr, &host, game.c_str());
  EXPECT_TRUE(model->rom_sha1_ok);
  // No expected digest: readable, but never verified, and nothing hashed.
  host.expected_sha1 = nullptr;
  host.expected_sha1_count = 0;
  launcher_model_init(model.get(), nullptr, &host, game.c_str());
  EXPECT_FALSE(launcher_model_rom_verified(model.get()));
  EXPECT_STREQ(model->rom_sha1, "");
  // 5000 bytes is about 0.005 MB and rounds down to zero, yet the label is not "--": the file was
  // found and measured although nothing was hashed.
  EXPECT_STREQ(model->rom_size_label, "0.00 MB (0 Mbit)");
}

// With no game the model hands out placeholder labels and an empty string, not a null pointer, and
// the path getter answers the same way for a null model.
TEST_F(RomSelect, EmptyPathAndSubchannelFiles) {
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  EXPECT_FALSE(model->rom_selected);
  EXPECT_STREQ(model->rom_display_name, "(none)");
  EXPECT_STREQ(model->rom_size_label, "--");
  EXPECT_STREQ(launcher_model_effective_rom_path(model.get()), "");
  EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");

  const fs::path game = work / "game.gba";
  write(game, pattern(100, 1));
  launcher_model_set_rom(model.get(), game.c_str());
  // The extension is recognised in upper case too. This host has no disc to pair the file with, so
  // the call returns 0, leaves an error text and keeps the earlier selection.
  EXPECT_EQ(launcher_model_set_rom(model.get(), "track.SBI"), 0);
  EXPECT_STREQ(model->error_text, "Select a supported disc first, then select its matching SBI file.");
  EXPECT_STREQ(launcher_model_rom_path(model.get()), game.c_str()) << "the game file stays";
  // A null path clears the selection, so the next call meets a model with no game at all and has
  // to give the same message.
  launcher_model_set_rom(model.get(), nullptr);
  launcher_model_set_rom(model.get(), "x.sbi");
  EXPECT_STREQ(model->error_text, "Select a supported disc first, then select its matching SBI file.");
  EXPECT_FALSE(model->rom_selected);
  launcher_model_set_rom(model.get(), "sbi");
  EXPECT_STREQ(model->error_text, "") << "a three-letter name is a game file";
}

// A folder, a named pipe without a writer or a device named as the game
// reads as no game, at once: the pipe once held the launcher in open().
TEST_F(RomSelect, OnlyRegularFilesAreGameFiles) {
  // A digest is expected here because without one the model hashes nothing, and the test would not
  // show that these paths are turned away before hashing.
  expect_sha1(std::string(40, '0'));
  const fs::path pipe = work / "pipe.gba";
  // Opening a pipe for reading blocks until somebody opens it for writing. If the check for a
  // regular file were lost, this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directory(work / "folder.gba");
  // /dev/zero opens at once but never reaches an end, so reading it whole would not finish.
  for (const fs::path& named : {pipe, work / "folder.gba", fs::path("/dev/zero")}) {
    launcher_model_init(model.get(), nullptr, &host, named.c_str());
    // The path is still remembered as it was given; only the size, the verdict and the permission
    // to launch are withheld.
    EXPECT_STREQ(model->rom_path, named.c_str());
    EXPECT_STREQ(model->rom_size_label, "--") << named;
    EXPECT_FALSE(launcher_model_rom_verified(model.get())) << named;
    EXPECT_FALSE(launcher_model_can_launch(model.get())) << named;
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(lm_read_whole_file(named.c_str(), &data, &size), 0) << named;
  }
  // Copying follows the same rule and has to refuse before it creates the target, or an empty file
  // would stay behind.
  EXPECT_EQ(lm_copy_file(pipe.c_str(), (work / "copy").c_str()), 0);
  EXPECT_FALSE(fs::exists(work / "copy"));
}

// A PlayStation host with a three-disc table and disc helpers.
std::string g_sbi_disc, g_sbi_file;
// Notes its arguments and writes a recognisable path. The return value 7 is neither 0 nor 1, so
// the test can tell that launcher_model_set_rom passes on the host's own answer.
int fake_disc_sbi(const char* disc, const char* sbi, char* out, int out_size, char*, int) {
  g_sbi_disc = disc;
  g_sbi_file = sbi;
  std::snprintf(out, static_cast<size_t>(out_size), "%s.paired", disc);
  return 7;
}
// Picks the serial by looking for a "2" in the path. The 5 in recognised is deliberately not 1:
// the model is expected to turn it into 1, while the verdict 2 has to arrive unchanged.
int fake_disc_check(const char* path, LauncherDiscCheck* out) {
  std::snprintf(out->serial, sizeof out->serial, "SERIAL-%s", std::strstr(path, "2") ? "TWO" : "ONE");
  std::snprintf(out->region, sizeof out->region, "PAL");
  out->recognised = 5;
  out->verdict = 2;
  out->netplay_ready = 1;
  return 1;
}

// Walks through the ways a chosen path is tied to a row of the disc table: the same path, the same
// bare name, no match at all, and a pairing made by the host. The steps build on one another,
// since the case without a match relies on disc 2 being selected just before it.
TEST_F(RomSelect, DiscSetsMatchByPathOrName) {
  const fs::path d1 = work / "Game (Disc 1).cue";
  const fs::path d2 = work / "Game (Disc 2).cue";
  write(d1, pattern(64, 1));
  write(d2, pattern(64, 2));
  const std::string p1 = d1.string(), p2 = d2.string();
  // The first two rows carry 0 as their first value, yet the settings are expected to show 1 and
  // 2, the row's position counted from one.
  const LauncherDiscRow discs[] = {{0, "First", p1.c_str()}, {0, "", p2.c_str()}, {9, "Bonus", "bonus.cue"}};
  host.machine_name = "PLAYSTATION";
  host.disc_set = discs;
  host.disc_set_count = 3;
  host.subtitle = "";
  OstrikLauncherCSettings s = zero_settings();
  // The settings ask for disc 2 while the game path is that of disc 1; the path is expected to win
  // and to correct the setting.
  s.disc_number = 2;
  launcher_model_init(model.get(), &s, &host, p1.c_str());
  EXPECT_EQ(model->disc_count, 3);
  EXPECT_EQ(model->disc_selected, 0) << "the game path matched disc 1";
  EXPECT_EQ(model->settings.disc_number, 1);
  EXPECT_STREQ(model->disc_check.serial, "UNKNOWN") << "no disc check: the host's default";
  EXPECT_STREQ(model->disc_check.region, "NTSC-U");
  EXPECT_EQ(model->disc_verdict, 1);

  // By lower-cased name without its extension, from another folder.
  fs::create_directories(work / "elsewhere");
  // Folder, letter case and extension all differ from the table. Both names come down to "game
  // (disc 2)", which selects row 1 and so disc number 2.
  const fs::path other = work / "elsewhere" / "GAME (DISC 2).bin";
  write(other, pattern(64, 3));
  // Despite its name, cb_sbi is the callback that fills in the disc check; the pairing of ".sbi"
  // files goes through cb_disc_sbi further down.
  host.cb_sbi = fake_disc_check;
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  launcher_model_set_rom(model.get(), other.c_str());
  EXPECT_EQ(model->disc_selected, 1);
  EXPECT_EQ(model->settings.disc_number, 2);
  EXPECT_STREQ(model->disc_check.serial, "SERIAL-TWO");
  EXPECT_EQ(model->disc_check.recognised, 1);
  EXPECT_EQ(model->disc_verdict, 2);
  EXPECT_STREQ(model->rom_size_label, "0.00 MB (0 Mbit)") << "a disc is measured, not hashed";

  // No match: the selected disc's path becomes the game file.
  const fs::path stray = work / "stray.cue";
  write(stray, pattern(8, 4));
  // Disc 2 is still selected from the step before, so the model falls back to p2 and does not keep
  // the stray path.
  launcher_model_set_rom(model.get(), stray.c_str());
  EXPECT_STREQ(model->rom_path, p2.c_str());
  EXPECT_EQ(model->settings.disc_number, 2);

  // A ".sbi" is paired with the current disc by the host.
  host.cb_disc_sbi = fake_disc_sbi;
  launcher_model_init(model.get(), nullptr, &host, p1.c_str());
  // The fake answers with the disc's path plus ".paired", but the game path has to end up as the
  // table's own entry.
  EXPECT_EQ(launcher_model_set_rom(model.get(), "/x/track.sbi"), 7);
  EXPECT_EQ(g_sbi_disc, p1);
  EXPECT_EQ(g_sbi_file, "/x/track.sbi");
  EXPECT_EQ(std::string(model->rom_path), p1) << "the paired path matched disc 1 by name";
}

// BIOS checks through fake callbacks.
struct VerifyScript {
  // What the callback returns. With 0 the verification has failed and the other fields are
  // disregarded, even when ok is 1.
  int answer;
  int ok, replaced, needs_rebuild;
  const char* message;
};
// What fake_verify will answer. Its address also serves as the callback's user pointer, so the
// fake can check that the pointer comes through unchanged.
VerifyScript g_script;
std::string g_verified_game;
// Copies g_script into the result and notes the game path. It demands a non-null BIOS path even
// when none is set, and the assignment from game needs a non-null string as well, so the model has
// to pass "" for a missing path.
int fake_verify(void* user, const char* bios, const char* game, OstrikLauncherCBiosVerify* v) {
  EXPECT_EQ(user, &g_script);
  EXPECT_NE(bios, nullptr);
  g_verified_game = game;
  v->ok = g_script.ok;
  v->replaced = g_script.replaced;
  v->needs_rebuild = g_script.needs_rebuild;
  std::snprintf(v->message, sizeof v->message, "%s", g_script.message);
  return g_script.answer;
}

TEST_F(RomSelect, BiosVerdicts) {
  const fs::path bios = work / "bios.bin";
  write(bios, pattern(16384, 8));
  host.avail_bios = 1;
  host.cb_bios_verify = fake_verify;
  host.bios_verify_user = &g_script;
  // The script is what the callback reports; the fields after it are what the model should
  // conclude from that.
  struct Case {
    const char* name;
    VerifyScript script;
    // Whether the settings name a BIOS file. Without one a rebuild request is dropped, and a good
    // result with an empty message reads "Using OpenBIOS."; with one the empty message stays
    // empty.
    bool path;
    // A replaced BIOS counts as ok even though the script says ok = 0, and it is the one case
    // where the BIOS no longer applies.
    bool ok, replaced, rebuild, applies;
    const char* message;
  } kCases[] = {
      {"0 with a path", {0, 1, 0, 1, "ignored"}, true, false, false, false, true, "BIOS verification failed."},
      {"0 without a path", {0, 1, 0, 0, ""}, false, false, false, false, true, "BIOS verification failed."},
      {"ok", {1, 1, 0, 0, "Fine."}, true, true, false, false, true, "Fine."},
      {"replaced", {1, 0, 1, 0, ""}, true, true, true, false, false, ""},
      {"needs rebuild", {1, 0, 0, 1, "Rebuild."}, true, false, false, true, true, "Rebuild."},
      {"rebuild ignored without a path", {1, 1, 0, 1, ""}, false, true, false, false, true, "Using OpenBIOS."},
      {"not usable", {1, 0, 0, 0, "Bad."}, true, false, false, false, true, "Bad."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Has to be set before launcher_model_init, which already runs the check.
    g_script = c.script;
    OstrikLauncherCSettings s = zero_settings();
    if (c.path) std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
    launcher_model_init(model.get(), &s, &host, nullptr);
    EXPECT_EQ(model->bios_ok != 0, c.ok);
    EXPECT_EQ(model->bios_replaced != 0, c.replaced);
    EXPECT_EQ(model->bios_needs_rebuild != 0, c.rebuild);
    EXPECT_EQ(launcher_model_bios_applies(model.get()) != 0, c.applies);
    // A BIOS is missing only when it applies and is not ok, so a replaced one is never reported as
    // missing.
    EXPECT_EQ(launcher_model_bios_missing(model.get()) != 0, c.applies && !c.ok);
    EXPECT_STREQ(model->bios_message, c.message);
    EXPECT_EQ(g_verified_game, "");
  }
  // A required BIOS named by the host: no "Using OpenBIOS.".
  host.bios_required = "SCPH-1";
  g_script = {1, 1, 0, 0, ""};
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  EXPECT_STREQ(model->bios_message, "");
  // The game path reaches the check, and a game change checks again.
  const fs::path game = work / "g.gba";
  write(game, pattern(10, 1));
  // The model was started without a game, so the callback last saw an empty path. Finding the
  // game's path there proves that the check ran again.
  launcher_model_set_rom(model.get(), game.c_str());
  EXPECT_EQ(g_verified_game, game.string());
}

// With no callback, no path means OpenBIOS and a path is judged by whether the file is there. Once
// the seam's path check is installed, both the made-up file and the empty path are refused.
TEST_F(RomSelect, BiosWithoutCallbacksAndWithTheSeamsCheck) {
  host.avail_bios = 1;
  const fs::path bios = work / "bios.bin";
  write(bios, pattern(16384, 8));
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  EXPECT_TRUE(model->bios_ok);
  EXPECT_STREQ(model->bios_message, "Using OpenBIOS.");
  launcher_model_set_bios_path(model.get(), "bios.bin");
  EXPECT_STREQ(model->settings.bios_path, bios.c_str()) << "made absolute";
  EXPECT_TRUE(model->bios_ok);
  EXPECT_STREQ(model->bios_message, "");
  // Setting a path writes the sidecar at once, to the work folder and the program folder alike, as
  // one line ending in a newline.
  EXPECT_EQ(get(work / "bios.cfg"), bios.string() + "\n");
  EXPECT_EQ(get(program / "bios.cfg"), bios.string() + "\n");
  launcher_model_set_bios_path(model.get(), (work / "gone.bin").c_str());
  EXPECT_FALSE(model->bios_ok);
  EXPECT_STREQ(model->bios_message, "BIOS file not found.");
  launcher_model_set_bios_path(model.get(), "");
  EXPECT_FALSE(fs::exists(work / "bios.cfg")) << "an empty value deletes the sidecar";

  // The seam's real check on a 16 KiB file of ours: not the retail BIOS.
  host.cb_bios_verify_path = korvane_seam::verify_retail_gba_bios;
  OstrikLauncherCSettings s = zero_settings();
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
  // The very file that passed above now fails. Its size is the 16 KB the message further down asks
  // for, so its content is what gives it away.
  launcher_model_init(model.get(), &s, &host, nullptr);
  EXPECT_FALSE(model->bios_ok);
  EXPECT_TRUE(launcher_model_bios_missing(model.get()));
  EXPECT_STRNE(model->bios_message, "");
  launcher_model_set_bios_path(model.get(), nullptr);
  EXPECT_FALSE(model->bios_ok) << "this game has no open BIOS";
  EXPECT_STREQ(model->bios_message, "Retail Game Boy Dudediz BIOS required (16 KB).");
}

// Covers the sidecar helpers one by one: building a candidate path, reading a remembered one with
// a fallback between folders, and writing or deleting in a given folder.
TEST_F(RomSelect, SidecarLookupAndWriting) {
  char path[64];
  EXPECT_EQ(lm_cache_candidate_path("/dir", "rom.cfg", path, sizeof path), 1);
  EXPECT_STREQ(path, "/dir/rom.cfg");
  // A name that already holds a slash or a drive colon is taken as a path of its own, and the
  // folder is not put in front of it.
  EXPECT_EQ(lm_cache_candidate_path("/dir", "sub/rom.cfg", path, sizeof path), 1);
  EXPECT_STREQ(path, "sub/rom.cfg");
  EXPECT_EQ(lm_cache_candidate_path("/dir", "C:x", path, sizeof path), 1);
  EXPECT_STREQ(path, "C:x");
  EXPECT_EQ(lm_cache_candidate_path(nullptr, "rom.cfg", path, sizeof path), 1);
  EXPECT_STREQ(path, "rom.cfg");
  EXPECT_EQ(lm_cache_candidate_path("/dir", "", path, sizeof path), 0);
  // The joined path needs 27 characters and a terminator but only 20 bytes are offered. The answer
  // is 0, not a shortened path that could name another file.
  EXPECT_EQ(lm_cache_candidate_path("/a-long-folder-name", "rom.cfg", path, 20), 0);

  // A remembered path whose file was deleted: the program folder's is next.
  const fs::path kept = work / "kept.gba";
  write(kept, pattern(10, 1));
  // The line ends in CR and LF, as a Windows editor would leave it; both have to be trimmed before
  // the path is looked up.
  put(work / "rom.cfg", (work / "deleted.gba").string() + "\r\n");
  put(program / "rom.cfg", kept.string() + "\r\n");
  char out[1024];
  ASSERT_EQ(lm_try_cached_rom_name("rom.cfg", out), 1);
  EXPECT_STREQ(out, kept.c_str());
  fs::remove(program / "rom.cfg");
  // Only the entry for the deleted file is left, and a remembered path without a file behind it
  // counts as nothing remembered.
  EXPECT_EQ(lm_try_cached_rom_name("rom.cfg", out), 0);
  // A sidecar that is a pipe is passed over at once.
  fs::remove(work / "rom.cfg");
  ASSERT_EQ(::mkfifo((work / "rom.cfg").c_str(), 0600), 0);
  put(program / "rom.cfg", kept.string() + "\n");
  ASSERT_EQ(lm_try_cached_rom_name("rom.cfg", out), 1);
  EXPECT_STREQ(out, kept.c_str());
  fs::remove(program / "rom.cfg");

  // The writer adds the newline, accepts a folder with or without a trailing slash, replaces the
  // old value and deletes the file when the value is empty.
  lm_write_sidecar_in_dir(program.c_str(), "x.cfg", "value");
  EXPECT_EQ(get(program / "x.cfg"), "value\n");
  lm_write_sidecar_in_dir((program.string() + "/").c_str(), "x.cfg", "again");
  EXPECT_EQ(get(program / "x.cfg"), "again\n");
  lm_write_sidecar_in_dir(program.c_str(), "x.cfg", "");
  EXPECT_FALSE(fs::exists(program / "x.cfg"));
  lm_write_sidecar_in_dir(std::string(1100, 'd').c_str(), "x.cfg", "v");  // too long: nothing
}

std::vector<std::string> g_persisted;
// Builds strings straight from its arguments, so it relies on the model passing "" and not null
// when there is no BIOS.
void fake_persist(void* user, const char* game, const char* bios) {
  g_persisted = {static_cast<const char*>(user), game, bios};
}

TEST_F(RomSelect, PersistingSetupSidecars) {
  const fs::path game = work / "game.gba";
  write(game, pattern(10, 1));
  host.avail_bios = 1;
  host.cb_persist_setup = fake_persist;
  // The user pointer is not const, hence the cast; fake_persist only reads the text.
  host.persist_setup_user = const_cast<char*>("host");
  launcher_model_init(model.get(), nullptr, &host, game.c_str());
  lm_persist_setup_sidecars(model.get());
  EXPECT_EQ(get(work / "rom.cfg"), game.string() + "\n");
  EXPECT_EQ(get(work / "disc.cfg"), game.string() + "\n") << "written for a cartridge too";
  EXPECT_FALSE(fs::exists(work / "bios.cfg"));
  EXPECT_EQ(get(program / "rom.cfg"), game.string() + "\n");
  EXPECT_EQ(g_persisted, (std::vector<std::string>{"host", game.string(), ""}));

  // The host keeps its setup itself: no sidecar is touched, the host told.
  fs::remove(work / "rom.cfg");
  fs::remove(program / "rom.cfg");
  host.host_persists_setup = 1;
  launcher_model_init(model.get(), nullptr, &host, game.c_str());
  // Cleared after launcher_model_init, so the three strings found below can only come from the
  // call to lm_persist_setup_sidecars.
  g_persisted.clear();
  lm_persist_setup_sidecars(model.get());
  EXPECT_FALSE(fs::exists(work / "rom.cfg"));
  EXPECT_FALSE(fs::exists(program / "rom.cfg"));
  EXPECT_EQ(g_persisted.size(), 3u);

  // Without a model nothing is deleted.
  put(work / "rom.cfg", "keep\n");
  lm_persist_setup_sidecars(nullptr);
  EXPECT_EQ(get(work / "rom.cfg"), "keep\n");
}

}  // namespace
