// ROM patch preparation with a SNES host that offers it, and the MSU-1 patch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_test_support.h"

namespace {

using namespace model_test;
using launcher_test::get;
using launcher_test::put;

// Offers a patch for a 1024-byte game that matches its expected digest, with the cache folder
// inside the work folder. The host holds raw pointers into the string members, so those must keep
// their contents while the host is in use.
class RomPatch : public ModelFolders {
 protected:
  void SetUp() override {
    ModelFolders::SetUp();
    source = pattern(1024, 11);
    game = work / "game.sfc";
    write(game, source);
    digest = sha1_hex(source.data(), source.size());
    // Points into digest, which must not be assigned again afterwards.
    digests[0] = digest.c_str();
    cache = work / "cache";
    fs::create_directories(cache);
    // Kept as a member because the host stores a pointer to its text. A temporary string would
    // leave that pointer dangling.
    cache_text = cache.string();
    host = gba_host();
    host.machine_name = "SUPER NINTENDO";
    host.avail_bios = 0;
    host.expected_sha1 = digests;
    host.expected_sha1_count = 1;
    host.avail_rom_patch = 1;
    host.rom_patch_cache_dir = cache_text.c_str();
    patch_path = work / "fix.ips";
    // One record: the offset 00 00 04, the length 00 02 and the two bytes, between "PATCH" and
    // "EOF". That makes 15 bytes in all.
    write(patch_path, ips({{4, {0xDE, 0xAD}}}));
    patched = source;
    // The expected result is built by hand from the same two bytes, so it does not rely on the
    // code that applies the patch.
    patched[4] = 0xDE;
    patched[5] = 0xAD;
  }
  // With enable off, patch path and switch stay empty although the host offers patches. Calling it
  // again starts over with the current host, which is how a changed host field takes effect.
  void start(bool enable = true) {
    OstrikLauncherCSettings s = zero_settings();
    if (enable) {
      s.rom_patch_enabled = 1;
      std::snprintf(s.rom_patch_path, sizeof s.rom_patch_path, "%s", patch_path.c_str());
    }
    launcher_model_init(model.get(), &s, &host, game.c_str());
  }
  // Looks through the whole work tree, which includes the cache folder. A temporary file left
  // behind by a failed or finished write is found wherever it lies.
  bool tmp_left() const {
    for (const auto& e : fs::recursive_directory_iterator(work)) {
      if (e.path().extension() == ".tmp") return true;
    }
    return false;
  }

  std::vector<uint8_t> source, patched;
  fs::path game, cache, patch_path;
  std::string digest, cache_text, expected_patched;
  const char* digests[1] = {nullptr};
  OstrikLauncherCHostInfo host{};
};

TEST_F(RomPatch, OfferedButDisabledPlaysTheGame) {
  start(false);
  // A digest left from an earlier patch. Preparing without a patch must clear it, or the settings
  // would describe a game that is not being played.
  std::snprintf(model->settings.rom_patch_sha1, 41, "old");
  EXPECT_EQ(launcher_model_prepare_rom_patch(model.get()), 1);
  EXPECT_STREQ(model->settings.rom_patch_source, game.c_str());
  EXPECT_STREQ(model->settings.rom_patch_sha1, "");
  EXPECT_STREQ(model->settings.rom_patch_crc32, "");
  EXPECT_STREQ(launcher_model_effective_rom_path(model.get()), game.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(nullptr), 1);
}

TEST_F(RomPatch, PreparedPatchIsPublishedAndVerified) {
  start();
  ASSERT_EQ(launcher_model_prepare_rom_patch(model.get()), 1) << model->rom_patch_status;
  // get() is called twice and returns a temporary each time. The first lives until the end of the
  // full expression, so its data is still there while it is hashed.
  const std::string patch_sha1 = sha1_hex(reinterpret_cast<const uint8_t*>(get(patch_path).data()), get(patch_path).size());
  // The cache name joins the digest of the game, a dash, the digest of the patch and the game's
  // extension. Another game or another patch therefore gets another file.
  const fs::path expected_cache = cache / (digest + "-" + patch_sha1 + ".sfc");
  EXPECT_STREQ(model->patched_rom_path, expected_cache.c_str());
  EXPECT_EQ(get(expected_cache), std::string(patched.begin(), patched.end()));
  const std::string patched_sha1 = sha1_hex(patched.data(), patched.size());
  EXPECT_STREQ(model->patched_rom_sha1, patched_sha1.c_str());
  EXPECT_STREQ(model->settings.rom_patch_sha1, patched_sha1.c_str());
  // Eight hex digits, padded with zeros, and the terminator.
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", ostrikui_crc32_compute(patched.data(), patched.size()));
  EXPECT_STREQ(model->settings.rom_patch_crc32, crc);
  EXPECT_STREQ(model->settings.rom_patch_source, game.c_str());
  EXPECT_STREQ(model->rom_patch_status, "Patch prepared and checksum-verified.");
  EXPECT_STREQ(launcher_model_effective_rom_path(model.get()), expected_cache.c_str());
  // A second PLAY writes the same cache file again.
  write(expected_cache, {1, 2, 3});
  ASSERT_EQ(launcher_model_prepare_rom_patch(model.get()), 1);
  EXPECT_STREQ(model->patched_rom_path, expected_cache.c_str());
  EXPECT_EQ(get(expected_cache).size(), patched.size());
  EXPECT_FALSE(tmp_left());
  // The expected patched digest, exactly as the host wrote it.
  expected_patched = patched_sha1;
  host.rom_patch_expected_sha1 = expected_patched.c_str();
  start();
  EXPECT_EQ(launcher_model_prepare_rom_patch(model.get()), 1);
}

TEST_F(RomPatch, EveryFailureHasItsText) {
  struct Case {
    const char* name;
    const char* text;
  };
  // Starts a working model and then lets prepare spoil one thing, so the expected text can be
  // traced to that change. Each failure must return 0, leave no patched path and leave no
  // temporary file. The parameter is auto because every lambda has its own type.
  const auto run = [&](const char* name, const char* text, auto prepare) {
    SCOPED_TRACE(name);
    start();
    prepare();
    EXPECT_EQ(launcher_model_prepare_rom_patch(model.get()), 0);
    EXPECT_STREQ(model->rom_patch_status, text);
    EXPECT_STREQ(model->patched_rom_path, "");
    EXPECT_FALSE(tmp_left());
  };
  run("unverified source", "The source ROM must verify before applying a patch.",
      [&] { model->rom_sha1_ok = 0; });
  run("no expected digest", "The source ROM must verify before applying a patch.", [&] {
    model->expected_sha1_count = 0;
  });
  run("no patch path", "Patch file or cache directory is unavailable.",
      [&] { model->settings.rom_patch_path[0] = '\0'; });
  run("no cache folder", "Patch file or cache directory is unavailable.", [&] { model->rom_patch_cache_dir = ""; });
  run("unreadable patch", "Could not read the source ROM or patch file.",
      [&] { std::snprintf(model->settings.rom_patch_path, 512, "%s", (work / "gone.ips").c_str()); });
  run("game file gone", "Could not read the source ROM or patch file.", [&] { fs::rename(game, work / "moved"); });
  // The game has to be back before the next run, whose start() opens it again.
  fs::rename(work / "moved", game);
  run("bad patch", "Patch rejected: wrong source, invalid data, or checksum failure.",
      [&] { write(patch_path, {'B', 'A', 'D', '!', '!', '!', '!', '!'}); });
  // Puts the good patch back. The runs below need it to get past the step that applies the patch.
  write(patch_path, ips({{4, {0xDE, 0xAD}}}));
  std::string upper = sha1_hex(patched.data(), patched.size());
  // toupper is undefined for negative values, and char may be signed, hence the cast.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  run("upper-case expected patched SHA-1", "This executable was built for a different patch release.",
      [&] { model->rom_patch_expected_sha1 = upper.c_str(); });
  // The folder name brings 440 characters and the file name 40 + 1 + 40 + 4 = 85, which makes 525
  // before the path of the cache itself. The folder does not exist, so this text also shows that
  // the length is checked before anything is written.
  const std::string deep = (cache / std::string(440, 'd')).string();
  run("cache path too long", "The patched-ROM cache path is too long.",
      [&] { model->rom_patch_cache_dir = deep.c_str(); });
  // The folder is not created on purpose: prepare is expected to report it and not to make it.
  const std::string missing_dir = (work / "no-such-folder").string();
  run("cache cannot be written", "Could not write the patched-ROM cache.",
      [&] { model->rom_patch_cache_dir = missing_dir.c_str(); });
  run("cache cannot be published", "Could not publish the patched-ROM cache.", [&] {
    const std::string patch_sha1 =
        sha1_hex(reinterpret_cast<const uint8_t*>(get(patch_path).data()), get(patch_path).size());
    const fs::path blocker = cache / (digest + "-" + patch_sha1 + ".sfc");
    // A folder with something in it sits at the name of the cache file, so writing the temporary
    // file works but moving it into place fails. This run stays last because the folder is not
    // removed and would spoil a later one.
    fs::create_directories(blocker / "full");
  });
}

TEST_F(RomPatch, ChoiceOperations) {
  start(false);
  // Without a path the switch stays off and the user gets a hint. Choosing a file below turns the
  // patch on by itself and clears that hint.
  launcher_model_toggle_rom_patch(model.get());
  EXPECT_EQ(model->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(model->rom_patch_status, "Select a patch file first.");
  launcher_model_set_rom_patch(model.get(), patch_path.c_str());
  EXPECT_EQ(model->settings.rom_patch_enabled, 1);
  EXPECT_STREQ(model->rom_patch_status, "");
  ASSERT_EQ(launcher_model_prepare_rom_patch(model.get()), 1);
  // Done right after a successful prepare, so there is a patched path to lose. Keeping it would
  // let the next launch use a ROM the user has just turned off.
  launcher_model_toggle_rom_patch(model.get());
  EXPECT_EQ(model->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(model->patched_rom_path, "") << "a changed choice prepares again";
  launcher_model_clear_rom_patch(model.get());
  EXPECT_STREQ(model->settings.rom_patch_path, "");
  // Not offered: the setters do nothing.
  host.avail_rom_patch = 0;
  start(false);
  launcher_model_set_rom_patch(model.get(), patch_path.c_str());
  EXPECT_EQ(model->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(model->settings.rom_patch_path, "");
}

TEST(RomPatchNames, ExtensionsAndMsu1Targets) {
  EXPECT_STREQ(lm_path_extension("/a/game"), ".rom");
  EXPECT_STREQ(lm_path_extension("/a.b/game"), ".rom") << "a dot in a folder is not an extension";
  EXPECT_STREQ(lm_path_extension("game.sfc"), ".sfc");
  // The limit is 12 characters with the dot. This name has the dot and 12 letters, 13 in all, and
  // falls back to ".rom". The next one, with 11 letters, just fits.
  EXPECT_STREQ(lm_path_extension("game.abcdefghijkl"), ".rom") << "13 characters";
  EXPECT_STREQ(lm_path_extension("game.abcdefghijk"), ".abcdefghijk");
  char out[600];
  lm_msu1_target_path("dir/game.sfc", out);
  EXPECT_STREQ(out, "dir/game.msu1.sfc");
  lm_msu1_target_path("dir/game", out);
  EXPECT_STREQ(out, "dir/game.msu1");
  // Only the last dot of the file name counts: "game.x.sfc" becomes "game.x.msu1.sfc", and the dot
  // in the folder name is left alone.
  lm_msu1_target_path("a.b/game.x.sfc", out);
  EXPECT_STREQ(out, "a.b/game.x.msu1.sfc");
}

TEST_F(RomPatch, Msu1PatchIsOfferedAppliedOrSkipped) {
  const std::string ips_path = (work / "msu1.ips").string();
  // A record at offset 0 that replaces the first three bytes, so the start of the written file
  // shows that the patch was applied.
  write(ips_path, ips({{0, {0x4D, 0x53, 0x55}}}));
  host.avail_msu1 = 1;
  host.msu1_patch_path = ips_path.c_str();
  host.has_expected_crc32 = 1;
  // The checksum of the game in use, so the host's expectation is met and the patch can be
  // offered.
  host.expected_crc32 = ostrikui_crc32_compute(source.data(), source.size());
  start(false);
  ASSERT_TRUE(model->msu1_patch_offer);
  // Capturing starts just before the call, so the exact comparison below sees this call's output
  // and nothing from init.
  testing::internal::CaptureStderr();
  launcher_model_apply_msu1_patch(model.get());
  const std::string err = testing::internal::GetCapturedStderr();
  const fs::path target = work / "game.msu1.sfc";
  EXPECT_EQ(err, "launcher: wrote MSU-1 patched ROM: " + target.string() + "\n");
  EXPECT_EQ(get(target).substr(0, 3), "MSU");
  EXPECT_TRUE(model->msu1_patch_done);
  EXPECT_FALSE(model->msu1_patch_offer);
  EXPECT_STREQ(model->rom_path, target.c_str());

  // Starts again from the original game, since applying the patch moved rom_path to the patched
  // file.
  start(false);
  launcher_model_skip_msu1_patch(model.get());
  EXPECT_FALSE(model->msu1_patch_offer);
  EXPECT_TRUE(model->msu1_patch_done);

  // The header is followed by two bytes, too few for an offset or for the end mark. The patch
  // fails and the original game stays selected.
  write(ips_path, {'P', 'A', 'T', 'C', 'H', 0, 0});
  start(false);
  testing::internal::CaptureStderr();
  launcher_model_apply_msu1_patch(model.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: IPS patch failed (" + ips_path + ")\n");
  EXPECT_STREQ(model->rom_path, game.c_str());
}

}  // namespace
