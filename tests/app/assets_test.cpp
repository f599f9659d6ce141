#include "app/assets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "gba/sha1.h"

namespace {

using korvane::AssetResult;
using korvane::AssetSource;
using korvane::AssetSpec;
using korvane::config::Args;

// Picks the queued paths in turn, then cancels; records every message.
class ScriptedDialogs final : public korvane::AssetDialogs {
 public:
  explicit ScriptedDialogs(std::deque<std::string> picks = {}) : picks_(std::move(picks)) {}
  std::optional<std::string> pick_file(const AssetSpec&) override {
    // Counted before the queue is looked at, so an opening that ends in a cancel is counted too.
    ++opened;
    if (picks_.empty()) return std::nullopt;
    std::string p = picks_.front();
    picks_.pop_front();
    return p;
  }
  void show_message(korvane::MessageKind kind, const char* caption, const std::string& text) override {
    messages.push_back({kind, caption, text});
  }
  struct Message {
    korvane::MessageKind kind;
    std::string caption;
    std::string text;
  };
  int opened = 0;
  std::vector<Message> messages;

 private:
  std::deque<std::string> picks_;
};

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15 and so on. Two seeds below 256
// differ at every position, which gives files of equal size but different digests.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

std::string sha1_of(const std::vector<uint8_t>& v) { return gba::sha1(v.data(), v.size()).hex(); }

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A BIOS search set up in a scratch folder: the "program" lives in bin/.
struct BiosSearch {
  // Members are initialised in this order, and later ones are built from earlier ones: dir must
  // precede program and cache, and good must precede sha1.
  app_test::TempDir dir;
  std::string program = dir / "bin/VeltAdvanceOstrik";
  std::vector<uint8_t> good = pattern(16384, 1);
  std::string sha1 = sha1_of(good);
  std::string cache = dir / "bin/bios.cfg";
  Args args;

  BiosSearch() {
    std::filesystem::create_directories(dir / "bin");
    app_test::write_bytes(dir / "good.bin", good);
    args.bios_sha1 = sha1;
  }
  // Plain Args allow dialogs, so the flag is overwritten here and a test has to ask for them. The
  // spec is built anew from args on each call, so a test can change args first.
  AssetSpec spec(bool interactive = false) {
    AssetSpec s = korvane::bios_asset_spec(args);
    s.interactive = interactive ? 1 : 0;
    return s;
  }
};

TEST(AssetSearch, ExplicitPathWinsAndIsNotRememberedBySearching) {
  BiosSearch t;
  ScriptedDialogs dialogs;
  const AssetResult r = korvane::resolve_asset(t.dir / "good.bin", t.spec(), t.program, dialogs);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.source, AssetSource::Explicit);
  EXPECT_EQ(r.path, t.dir / "good.bin");
  EXPECT_EQ(r.bytes, t.good);
  EXPECT_EQ(r.sha1_hex, t.sha1);
  // The search has succeeded, yet nothing is written; recording the path is left to
  // remember_asset.
  EXPECT_FALSE(std::filesystem::exists(t.cache));
  EXPECT_EQ(dialogs.opened, 0);
}

// A named file that is not used says why on standard error, then the
// search goes on: here to the remembered path, which is taken without a word.
TEST(AssetSearch, RefusedExplicitFallsBackToTheRememberedPathWithALine) {
  BiosSearch t;
  // One byte short of the 16384 a BIOS must have, so only the size check can refuse it.
  app_test::write_bytes(t.dir / "short.bin", pattern(16383, 1));
  // The line ending is CR LF on purpose: the path is found only if both characters are stripped.
  app_test::write_file(t.cache, t.dir / "good.bin" + "\r\n");
  ScriptedDialogs dialogs;
  testing::internal::CaptureStderr();
  // Dialogs are allowed here, so the zero openings checked below show that the remembered path is
  // tried before the user is asked.
  const AssetResult r = korvane::resolve_asset(t.dir / "short.bin", t.spec(true), t.program, dialogs);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.source, AssetSource::Remembered);
  EXPECT_EQ(r.path, t.dir / "good.bin");
  EXPECT_EQ(err, "[korvane:runtime] GBA BIOS: " + t.dir / "short.bin" +
                     " not used: GBA BIOS size mismatch: got 16383 bytes, expected 16384 bytes.\n");
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(dialogs.opened, 0);
  EXPECT_EQ(app_test::read_text(t.cache), t.dir / "good.bin" + "\r\n");  // left as it was
}

TEST(AssetSearch, ExplicitFolderIsSkipped) {
  BiosSearch t;
  app_test::write_file(t.cache, t.dir / "good.bin" + "\n");
  ScriptedDialogs dialogs;
  testing::internal::CaptureStderr();
  // The scratch folder itself serves as the explicit path: it exists, but is not a regular file.
  const AssetResult r = korvane::resolve_asset(t.dir.path(), t.spec(), t.program, dialogs);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.source, AssetSource::Remembered);
  EXPECT_EQ(err, "[korvane:runtime] GBA BIOS: " + t.dir.path() + " not used: file is missing or is not a regular file.\n");
}

// Each candidate that is not used gets its line, the remembered one too;
// an empty path and a used file get none.
TEST(AssetSearch, EveryUnusedCandidateIsNamed) {
  BiosSearch t;
  // An empty file is a regular file, so it passes the path check and is refused only when read;
  // the remembered path fails earlier, at the path check. That gives two different reasons, in the
  // order the candidates are tried.
  app_test::write_file(t.dir / "empty.bin", "");
  app_test::write_file(t.cache, t.dir / "gone.bin" + "\n");
  ScriptedDialogs dialogs;
  testing::internal::CaptureStderr();
  AssetResult r = korvane::resolve_asset(t.dir / "empty.bin", t.spec(), t.program, dialogs);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "GBA BIOS: no file selected (dialog cancelled).");
  EXPECT_EQ(err, "[korvane:runtime] GBA BIOS: " + t.dir / "empty.bin" + " not used: read failed: " + t.dir / "empty.bin" +
                     "\n[korvane:runtime] GBA BIOS: " + t.dir / "gone.bin" +
                     " not used: file is missing or is not a regular file.\n");

  // With the .cfg file gone and no explicit path there is no candidate left to name, so the failed
  // search has to stay silent.
  std::filesystem::remove(t.cache);
  testing::internal::CaptureStderr();
  r = korvane::resolve_asset("", t.spec(), t.program, dialogs);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(r.ok);
  testing::internal::CaptureStderr();
  r = korvane::resolve_asset(t.dir / "good.bin", t.spec(), t.program, dialogs);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(r.ok);
}

TEST(AssetSearch, WithoutDialogsAFailedSearchIsACancel) {
  BiosSearch t;
  app_test::write_bytes(t.dir / "wrong.bin", pattern(100, 3));
  // A good file is queued, so the search would succeed if the dialog were opened; failure with no
  // opening shows that the spec's flag was obeyed.
  ScriptedDialogs dialogs({t.dir / "good.bin"});
  const AssetResult r = korvane::resolve_asset(t.dir / "wrong.bin", t.spec(false), t.program, dialogs);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "GBA BIOS: no file selected (dialog cancelled).");
  EXPECT_EQ(dialogs.opened, 0);
}

TEST(AssetSearch, RejectedPickExplainsAndReopensTheDialog) {
  BiosSearch t;
  app_test::write_bytes(t.dir / "wrong.bin", pattern(100, 3));
  // Only one pick is queued: the first opening returns the wrong file, the second finds the queue
  // empty and cancels. Hence two openings but a single message, since the cancel itself shows
  // none.
  ScriptedDialogs dialogs({t.dir / "wrong.bin"});
  const AssetResult r = korvane::resolve_asset("", t.spec(true), t.program, dialogs);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "GBA BIOS: no file selected (dialog cancelled).");
  EXPECT_EQ(dialogs.opened, 2);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].kind, korvane::MessageKind::Error);
  EXPECT_EQ(dialogs.messages[0].caption, "GBA BIOS");
  EXPECT_EQ(dialogs.messages[0].text,
            "GBA BIOS size mismatch: got 100 bytes, expected 16384 bytes.\n\nPlease pick a different file.");
}

TEST(AssetSearch, PickWithAnotherDigestIsAcceptedWithAWarning) {
  BiosSearch t;
  // Same size as the good BIOS but another seed, so the size check passes and only the digests
  // disagree.
  const std::vector<uint8_t> other = pattern(16384, 9);
  app_test::write_bytes(t.dir / "other.bin", other);
  // Must be set before t.spec() reads args. It gives the spec a CRC to compare, so the warning
  // lists both digests.
  t.args.bios_crc32 = 0x12345678;
  ScriptedDialogs dialogs({t.dir / "other.bin"});
  const AssetResult r = korvane::resolve_asset("", t.spec(true), t.program, dialogs);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.source, AssetSource::Picked);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].kind, korvane::MessageKind::Warning);
  EXPECT_EQ(dialogs.messages[0].text, r.warning);
  // Eight hex digits and the terminating NUL.
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", r.crc32);
  EXPECT_EQ(r.warning, "GBA BIOS hash mismatch:\n  SHA-1 got " + sha1_of(other) + "\n        expected " + t.sha1 +
                           "\n  CRC32 got " + crc + "\n        expected 12345678" +
                           "\n\nThis is not the recompiled-against image. Behavior is undefined; proceeding anyway.");
  EXPECT_FALSE(std::filesystem::exists(t.cache));  // the run remembers it once its own checks pass
}

TEST(AssetSearch, SystemDialogsAreOffInTests) {
  BiosSearch t;
  testing::internal::CaptureStderr();
  // No dialogs are passed, so the system ones are used, and even an interactive search ends as a
  // cancel. Capturing starts before the search, so the exact match below also shows that the
  // search printed nothing.
  const AssetResult r = korvane::resolve_asset("", t.spec(true), t.program);
  korvane::system_asset_dialogs().show_message(korvane::MessageKind::Error, "GBA BIOS", "no luck");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[korvane:runtime] GBA BIOS: no luck\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "GBA BIOS: no file selected (dialog cancelled).");
}

TEST(AssetCheck, DigestsAndSizes) {
  app_test::TempDir dir;
  const std::vector<uint8_t> rom = pattern(4096, 5);
  app_test::write_bytes(dir / "rom.gba", rom);
  app_test::write_file(dir / "empty.gba", "");
  // The edits below store pointers into these two strings, so both must outlive every spec made in
  // the loop.
  const std::string sha1 = sha1_of(rom);
  const std::string upper_sha1 = upper(sha1);
  // Each case edits a fresh spec. A digest mismatch fails only when strict is set and otherwise
  // gives a warning, while a wrong size fails without strict.
  const struct {
    const char* what;
    std::string path;
    std::function<void(AssetSpec&)> edit;
    bool ok;
    std::string error;
    bool warned;
  } cases[] = {
      {"no expectations", dir / "rom.gba", [](AssetSpec&) {}, true, "", false},
      {"lower-case digest", dir / "rom.gba", [&](AssetSpec& s) { s.sha1 = sha1.c_str(); }, true, "", false},
      {"upper-case digest", dir / "rom.gba", [&](AssetSpec& s) { s.sha1 = upper_sha1.c_str(); }, true, "", false},
      {"strict mismatch", dir / "rom.gba",
       [](AssetSpec& s) {
         // Two digits can never equal a 40-digit SHA-1, so the mismatch is certain.
         s.sha1 = "00";
         s.strict = 1;
       },
       false, "ROM hash mismatch:\n  SHA-1 got " + sha1 + "\n        expected 00\n  CRC32 got ", false},
      {"non-strict mismatch", dir / "rom.gba", [](AssetSpec& s) { s.sha1 = "00"; }, true, "", true},
      {"CRC only", dir / "rom.gba", [](AssetSpec& s) { s.crc32 = 1; }, true, "", true},
      {"size", dir / "rom.gba", [](AssetSpec& s) { s.size = 4095; }, false,
       "ROM size mismatch: got 4096 bytes, expected 4095 bytes.", false},
      {"empty file", dir / "empty.gba", [](AssetSpec&) {}, false, "read failed: " + (dir / "empty.gba"), false},
      {"missing", dir / "none.gba", [](AssetSpec&) {}, false, "open failed: " + (dir / "none.gba"), false},
      {"folder", dir.path(), [](AssetSpec&) {}, false, "open failed: " + dir.path(), false},
  };
  for (const auto& c : cases) {
    AssetSpec spec{};
    spec.name = "ROM";
    c.edit(spec);
    SCOPED_TRACE(c.what);
    const AssetResult r = korvane::load_and_validate(c.path, spec);
    EXPECT_EQ(r.ok, c.ok);
    // The path is filled in on failure as well.
    EXPECT_EQ(r.path, c.path);
    // Only the beginning is compared, so the strict case can stop before the file's own CRC. An
    // empty expectation matches any text, which is why failures are also checked for a non-empty
    // error.
    EXPECT_EQ(r.error.substr(0, c.error.size()), c.error);
    if (!c.ok) EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(!r.warning.empty(), c.warned);
  }
}

TEST(AssetCheck, ValidatePathNamesMissingAndOddFiles) {
  app_test::TempDir dir;
  AssetSpec spec{};
  spec.name = "GBA BIOS";
  AssetResult r = korvane::validate_asset_path("", spec);
  // An empty path has its own wording here, without the "(dialog cancelled)" that a failed search
  // adds.
  EXPECT_EQ(r.error, "GBA BIOS: no file selected.");
  r = korvane::validate_asset_path(dir.path(), spec);
  EXPECT_EQ(r.error, "GBA BIOS: file is missing or is not a regular file.");
  EXPECT_EQ(r.path, dir.path());
  // One byte is enough, because this spec sets no expected size.
  app_test::write_file(dir / "b.bin", "x");
  r = korvane::validate_asset_path(dir / "b.bin", spec);
  EXPECT_TRUE(r.ok);
}

TEST(AssetCheck, OversizedRomIsRefusedBeforeReading) {
  app_test::TempDir dir;
  // The two files lie on either side of the limit: 67108864 bytes is the largest size accepted,
  // and one byte more is refused.
  for (const auto& [name, size] : {std::pair{"big.gba", korvane::kMaxRomSize + 1}, std::pair{"max.gba", korvane::kMaxRomSize}}) {
    const std::string path = dir / name;
    app_test::write_file(path, "");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);  // sparse: nothing to write
  }
  Args args;
  const AssetSpec spec = korvane::rom_asset_spec(args);
  AssetResult r = korvane::load_and_validate(dir / "big.gba", spec);
  EXPECT_FALSE(r.ok);
  // A refusal hands back no data.
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_EQ(r.error, "game ROM is too large: got 67108865 bytes, at most 67108864 bytes.");

  std::vector<uint8_t> bytes;
  std::string error;
  // read_rom_image applies the same limit but words its error differently from load_and_validate.
  EXPECT_FALSE(korvane::read_rom_image(dir / "big.gba", bytes, error));
  EXPECT_EQ(error, "invalid ROM size: 67108865 bytes");
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(korvane::read_rom_image(dir / "max.gba", bytes, error));
  EXPECT_EQ(bytes.size(), korvane::kMaxRomSize);
}

TEST(AssetCheck, RomSizeLimits) {
  // Both limits are inclusive: 192 and 67108864 pass, while their outer neighbours 191 and
  // 67108865 fail. Zero falls below the lower limit.
  const struct {
    uint64_t size;
    bool ok;
  } cases[] = {{191, false}, {192, true}, {67108864, true}, {67108865, false}, {0, false}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(korvane::check_rom_size(c.size, &error), c.ok) << c.size;
    EXPECT_EQ(error, c.ok ? "" : "invalid ROM size: " + std::to_string(c.size) + " bytes");
  }
}

TEST(AssetRead, WholeFileReaderMessages) {
  app_test::TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The reader has to refuse it without waiting, or the test would hang.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::string& path : {dir / "missing", dir.path(), dir / "fifo"}) {
    std::string error;
    EXPECT_TRUE(korvane::read_file(path, &error).empty());
    EXPECT_EQ(error, "open failed: " + path);
    // The error pointer is optional; the empty result alone then reports the failure.
    EXPECT_TRUE(korvane::read_file(path, nullptr).empty());
  }
  app_test::write_file(dir / "a", "xyz");
  std::string error;
  EXPECT_EQ(korvane::read_file(dir / "a", &error), (std::vector<uint8_t>{'x', 'y', 'z'}));
  EXPECT_EQ(error, "");
}

TEST(AssetRemember, RunWritesExplicitAndPickedPathsOnly) {
  BiosSearch t;
  const AssetSpec spec = t.spec();
  AssetResult r;
  r.ok = 1;
  // Deliberately roundabout: the saved line is expected to hold the path with "bin/.." resolved
  // away.
  r.path = t.dir / "bin/../good.bin";
  // A remembered path is already in the file, and None names no source, so neither may write even
  // though ok is set.
  for (AssetSource source : {AssetSource::Remembered, AssetSource::None}) {
    r.source = source;
    korvane::remember_asset(spec, t.program, r);
    EXPECT_FALSE(std::filesystem::exists(t.cache));
  }
  r.source = AssetSource::Explicit;
  // An explicit path that failed must not be recorded either.
  r.ok = 0;
  korvane::remember_asset(spec, t.program, r);
  EXPECT_FALSE(std::filesystem::exists(t.cache));
  for (AssetSource source : {AssetSource::Explicit, AssetSource::Picked}) {
    // Removed each time so that the second source has to create the file itself instead of passing
    // on what the first one left.
    std::filesystem::remove(t.cache);
    r.ok = 1;
    r.source = source;
    korvane::remember_asset(spec, t.program, r);
    EXPECT_EQ(app_test::read_text(t.cache), t.dir / "good.bin" + "\n");
    // No temporary file may stay behind beside the .cfg file.
    EXPECT_FALSE(std::filesystem::exists(t.cache + ".tmp"));
  }
}

TEST(AssetRemember, ExecutableFolder) {
  // Without a folder in the program's name the result is "."; an absolute name keeps its folder,
  // and a relative one is completed from the current folder.
  EXPECT_EQ(korvane::executable_folder(""), ".");
  EXPECT_EQ(korvane::executable_folder("VeltAdvanceOstrik"), ".");
  EXPECT_EQ(korvane::executable_folder("/opt/velt/VeltAdvanceOstrik"), "/opt/velt");
  EXPECT_EQ(korvane::executable_folder("bin/VeltAdvanceOstrik"),
            (std::filesystem::current_path() / "bin").string());
  AssetSpec spec{};
  spec.cache_name = "rom.cfg";
  EXPECT_EQ(korvane::remembered_path_file(spec, "VeltAdvanceOstrik"), "./rom.cfg");
}

TEST(AssetSpecs, TheRunsTwoSpecifications) {
  Args args;
  // Both are cleared to bring out the fallbacks: the built-in BIOS digest and the generic ROM
  // name.
  args.bios_sha1.clear();
  args.short_name.clear();
  const AssetSpec bios = korvane::bios_asset_spec(args);
  EXPECT_STREQ(bios.name, "GBA BIOS");
  EXPECT_STREQ(bios.sha1, "300c20df6731a33952ded8c436f7f186d25d3492");  // empty never disables the check
  EXPECT_EQ(bios.size, 16384u);
  EXPECT_STREQ(bios.cache_name, "bios.cfg");
  // The filter has a NUL inside it, where a C string comparison would stop. The explicit length of
  // 23 covers the 22 visible characters and that NUL.
  EXPECT_EQ(std::string(bios.filter, 23), std::string("GBA BIOS (*.bin;*.BIN)\0", 23));
  const AssetSpec rom = korvane::rom_asset_spec(args);
  EXPECT_STREQ(rom.name, "game ROM");
  EXPECT_STREQ(rom.cache_name, "rom.cfg");
  EXPECT_STREQ(rom.title, "Select the game ROM (.gba)");
  // Zero means that no exact size is expected, and strict 0 lets a ROM with another digest through
  // with a warning.
  EXPECT_EQ(rom.size, 0u);
  EXPECT_EQ(rom.strict, 0);
  EXPECT_EQ(rom.remember, 1);
  args.short_name = "Velt";
  args.bios_sha1 = "abc";
  EXPECT_STREQ(korvane::rom_asset_spec(args).name, "Velt");
  EXPECT_STREQ(korvane::bios_asset_spec(args).sha1, "abc");
  EXPECT_STREQ(korvane::effective_bios_sha1(args), "abc");
}

TEST(AssetSpecs, DialogsOnlyForRunsThatMayWaitForAUser) {
  // The plain and --no-window rows differ only in window_explicit, so the answer depends on the
  // user having said so, not on the window value alone.
  const struct {
    const char* what;
    std::function<void(Args&)> set;
    bool allowed;
  } cases[] = {
      {"plain", [](Args&) {}, true},
      {"--window", [](Args& a) { a.window = a.window_explicit = 1; }, true},
      {"--no-window", [](Args& a) { a.window_explicit = 1; }, false},
      {"--frames", [](Args& a) { a.frames_given = 1; }, false},
      {"--steps", [](Args& a) { a.steps_given = 1; }, false},
      {"--tcp", [](Args& a) { a.tcp_port = 5000; }, false},
      {"--dump-bmp", [](Args& a) { a.dump_bmp = "f.bmp"; }, false},
      {"--dump-png", [](Args& a) { a.dump_png = "f.png"; }, false},
  };
  for (const auto& c : cases) {
    Args args;
    c.set(args);
    EXPECT_EQ(korvane::asset_dialog_allowed(args), c.allowed) << c.what;
    // Both specs must carry the same answer, so that neither file can open a dialog in a run where
    // the other may not.
    EXPECT_EQ(korvane::rom_asset_spec(args).interactive, c.allowed ? 1 : 0) << c.what;
    EXPECT_EQ(korvane::bios_asset_spec(args).interactive, c.allowed ? 1 : 0) << c.what;
  }
}

}  // namespace
