// The Mods page and the Assist Tools view: their pure parts as tables, the
// provider actions against the fake catalogue, and whole frames drawn
// without a display over providers that misbehave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/imgui_compat.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/window/assist_view.h"
#include "launcher/window/headless_imgui.h"
#include "launcher/window/layout.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/pickers.h"
#include "launcher/probe/fake_mods.h"

namespace {

// Tests the Mods page in three layers: pure helpers called directly on hand-filled structs,
// provider actions run against a fake catalogue, and whole frames drawn headlessly. ModActions
// takes the desktop dialogs away, so an action that needs a path stops with a request open in
// g_picker, and choose() then plays the user's answer. Results are read back from the model's
// status text, the fake's call log and the feature states. g_picker is process-wide, so that
// fixture replaces it before and after each test. ModFrames checks that drawing survives bad
// provider data and what selection or status remains afterwards.
OstrikLauncherCModPackage package(const char* name, const char* id, const char* authors, const char* description) {
  OstrikLauncherCModPackage p{};
  std::snprintf(p.name, sizeof p.name, "%s", name);
  std::snprintf(p.id, sizeof p.id, "%s", id);
  std::snprintf(p.authors, sizeof p.authors, "%s", authors);
  std::snprintf(p.description, sizeof p.description, "%s", description);
  return p;
}

// The query acts as one substring of the fields joined by single spaces, not as a list of words.
// "nights ana" and "ruiz lifts" therefore match across field borders, while the doubled space in
// "nights  ana" finds nothing. Case is ignored, and an empty or null query matches.
TEST(ModsPage, PackageSearch) {
  const OstrikLauncherCModPackage p = package("Brighter Nights", "nights", "Ana Ruiz", "Lifts the darkness.");
  struct Case {
    const char* query;
    bool match;
  } cases[] = {{"", true},          {nullptr, true},   {"BRIGHTER", true}, {"nights ana", true},
               {"darkness.", true}, {"ruiz lifts", true}, {"sun", false},  {"nights  ana", false}};
  for (const Case& c : cases) EXPECT_EQ(mod_text_matches(c.query, p), c.match) << (c.query ? c.query : "(null)");
}

// All three features share the title "Split times", so a hit on "dev" or "experimental" can only
// come from the maturity value: 2 answers to the developer tag, 1 to the experimental one, and 0
// to neither.
TEST(ModsPage, FeatureSearchFindsTheMaturityTags) {
  OstrikLauncherCModFeature dev{};
  std::snprintf(dev.title, sizeof dev.title, "Split times");
  dev.maturity = 2;
  OstrikLauncherCModFeature exp = dev;
  exp.maturity = 1;
  OstrikLauncherCModFeature plain = dev;
  plain.maturity = 0;
  EXPECT_TRUE(mod_feature_matches("dev", dev));
  EXPECT_TRUE(mod_feature_matches("DEVELOPER", dev));
  EXPECT_FALSE(mod_feature_matches("dev", plain));
  EXPECT_TRUE(mod_feature_matches("experimental", exp));
  EXPECT_FALSE(mod_feature_matches("dev", exp));
  EXPECT_TRUE(mod_feature_matches("split", plain));
}

TEST(ModsPage, FeatureOrder) {
  auto f = [](const char* group, const char* title, const char* pkg, const char* id) {
    OstrikLauncherCModFeature x{};
    std::snprintf(x.group, sizeof x.group, "%s", group);
    std::snprintf(x.title, sizeof x.title, "%s", title);
    std::snprintf(x.package_id, sizeof x.package_id, "%s", pkg);
    std::snprintf(x.id, sizeof x.id, "%s", id);
    return x;
  };
  // The keys are compared as group, title, package id, id. In the first three rows the keys after
  // the deciding one point the other way, so comparing them in another order would flip a result.
  EXPECT_TRUE(mod_feature_less(f("A", "z", "z", "z"), f("B", "a", "a", "a")));
  EXPECT_TRUE(mod_feature_less(f("A", "a", "z", "z"), f("A", "b", "a", "a")));
  EXPECT_TRUE(mod_feature_less(f("A", "a", "a", "z"), f("A", "a", "b", "a")));
  EXPECT_TRUE(mod_feature_less(f("A", "a", "a", "a"), f("A", "a", "a", "b")));
  // Equal features must not be less than each other; std::sort requires a strict ordering, and a
  // true here would break it.
  EXPECT_FALSE(mod_feature_less(f("A", "a", "a", "a"), f("A", "a", "a", "a")));
  EXPECT_TRUE(mod_feature_less(f("B", "a", "a", "a"), f("a", "a", "a", "a")));  // bytes, not case
}

TEST(ModsPage, IntegerOptionsStayOnTheirGrid) {
  OstrikLauncherCModOption o{};
  o.minimum = 10;
  o.maximum = 100;
  o.step = 15;
  struct Case {
    // The grid counts from the minimum, not from zero: 10, 25, 40, 55, 70, 85, 100. A typed 42
    // lies 32 above the minimum, which holds two whole steps, so it becomes 10 + 30 = 40. Rounding
    // goes down: 99 gives 85 although 100 is nearer. Values outside the range are clamped to it.
    int64_t typed;
    int64_t stored;
  } cases[] = {{42, 40}, {1000, 100}, {10 + 15, 25}, {-5, 10}, {99, 85}, {100, 100}};
  for (const Case& c : cases) {
    int64_t v = 0;
    ASSERT_TRUE(mod_integer_snap(o, c.typed, &v));
    EXPECT_EQ(v, c.stored) << c.typed;
  }
  // The whole text has to be a number that fits 64 bits; otherwise the minimum is returned. "55x"
  // is not read as 55, and the twenty-digit value falls back to 10 instead of being clamped to the
  // maximum of 100.
  EXPECT_EQ(mod_integer_value(o, "abc"), 10);
  EXPECT_EQ(mod_integer_value(o, ""), 10);
  EXPECT_EQ(mod_integer_value(o, "55x"), 10);
  EXPECT_EQ(mod_integer_value(o, "55"), 55);
  EXPECT_EQ(mod_integer_value(o, "-7"), 10);
  EXPECT_EQ(mod_integer_value(o, "99999999999999999999"), 10);
  // A step of 0 counts as 1.
  o.step = 0;
  int64_t v = 0;
  ASSERT_TRUE(mod_integer_snap(o, 42, &v));
  EXPECT_EQ(v, 42);
  // No valid value at all: nothing is written.
  o.minimum = 50;
  o.maximum = 20;
  EXPECT_FALSE(mod_integer_snap(o, 30, &v));
  // The whole 64-bit range.
  o.minimum = INT64_MIN;
  o.maximum = INT64_MAX;
  o.step = 3;
  ASSERT_TRUE(mod_integer_snap(o, INT64_MAX, &v));
  // The distance from the minimum can reach 2^64 - 1, which no signed 64-bit integer holds. Both
  // sides are converted to unsigned first, because a signed subtraction here could overflow, which
  // is undefined behaviour.
  EXPECT_EQ((static_cast<uint64_t>(v) - static_cast<uint64_t>(INT64_MIN)) % 3, 0u);
}

TEST(ModsPage, AuthorLinks) {
  OstrikLauncherCModAuthorLink links[4]{};
  auto set = [&](int i, const char* name, const char* url) {
    std::snprintf(links[i].name, sizeof links[i].name, "%s", name);
    std::snprintf(links[i].url, sizeof links[i].url, "%s", url);
  };
  // Given in the opposite order of the text: the earliest name comes first.
  set(0, "Bo Chen", "https://b");
  set(1, "Ana Ruiz", "https://a");
  set(2, "Ana", "https://short");  // the same place: the earlier link wins
  set(3, "", "https://empty");
  const char* text = "Ana Ruiz and Bo Chen";
  size_t at = 0;
  int which = -1;
  // Entries 1 and 2 both match at offset 0, so list order decides between them. Entry 0 comes
  // first in the list but its name stands later in the text, so position counts before list order.
  ASSERT_TRUE(mod_find_author_link(text, 0, links, 4, &at, &which));
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(which, 1);
  // Offset 8 is just past "Ana Ruiz". The reported position is still measured from the start of
  // the text: "Bo Chen" begins at 13, not at 5.
  ASSERT_TRUE(mod_find_author_link(text, 8, links, 4, &at, &which));
  EXPECT_EQ(at, 13u);
  EXPECT_EQ(which, 0);
  // 20 is the length of the text, so only the terminator is left to search. The empty name of
  // entry 3 would match there if it were not passed over.
  EXPECT_FALSE(mod_find_author_link(text, 20, links, 4, &at, &which));
  set(0, "Bo Chen", "");  // no address: skipped
  EXPECT_FALSE(mod_find_author_link(text, 8, links, 4, &at, &which));
}

// The scheme is matched without regard to case, but it must open the string and be followed by its
// slashes: "http:" alone fails, and so does an address behind "xdg-open ". Characters after the
// prefix, such as a space, do not matter.
TEST(ModsPage, OnlyWebAddressesAreLinks) {
  for (const char* url : {"https://x", "HTTP://x", "http://example.org/a b"}) {
    EXPECT_TRUE(korvane::imgui_compat::link_opens(url)) << url;
  }
  for (const char* url : {"file:///etc", "javascript:", "ftp://x", "", "http:", "xdg-open https://x"}) {
    EXPECT_FALSE(korvane::imgui_compat::link_opens(url)) << url;
  }
  EXPECT_FALSE(korvane::imgui_compat::link_opens(nullptr));
}

TEST(AssistView, ThePsxControllerColumnNeedsPlayerOnesPad) {
  auto m = std::make_unique<LauncherModel>();
  m->profile = &kSystemProfileGba;
  // The GBA profile gets the column with the input source left at its default, so the pad
  // condition below belongs to the PSX profile.
  EXPECT_TRUE(assist_controller_column(m.get()));
  m->profile = &kSystemProfilePsx;
  m->settings.source[0] = 1;  // keyboard
  EXPECT_FALSE(assist_controller_column(m.get()));
  m->settings.source[0] = 2;  // a pad that is not connected
  std::snprintf(m->settings.guid[0], sizeof m->settings.guid[0], "%s", "03000000ffffffff0000000000000000");
  EXPECT_FALSE(assist_controller_column(m.get()));
}

// The fake catalogue behind a model, and the pick requests the page makes.
class ModActions : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = std::make_unique<LauncherModel>();
    // No desktop dialog: every pick waits in the built-in browser.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      const char* value = std::getenv(name);
      // The value is copied because the pointer from getenv may not outlive the unsetenv below.
      // The optional keeps a variable that was unset apart from one that was set to an empty
      // string.
      saved_env_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    g_picker = BuiltinPickerState{};
  }
  void TearDown() override {
    // Dropping a request that a test left open also drops its callback, so it cannot fire in a
    // later test after this model is gone.
    g_picker = BuiltinPickerState{};
    for (const auto& [name, value] : saved_env_) {
      // A variable that had no value needs no work: SetUp removed both, and the tests here do not
      // set them again.
      if (value) setenv(name.c_str(), value->c_str(), 1);
    }
  }
  // The browser's answer to the open request.
  static void choose(const char* path) {
    // A fatal assertion returns only from this helper. The calling test goes on, with the failure
    // recorded and no answer delivered.
    ASSERT_TRUE(g_picker.open);
    builtin_picker_finish(path);
  }
  // Installing a provider also starts the catalogue over: after one run has disabled everything,
  // the next use() shows the features in their initial states again.
  void use(fake_mods::Mode mode) {
    fake_mods::Options options;
    options.mode = mode;
    model_->mod_provider = fake_mods::provider(options);
  }
  // Reads the states back through the provider's own callbacks, in listing order, so that one
  // comparison covers both the order and the switches, for example "sky+" or "split-".
  std::vector<std::string> feature_states() {
    std::vector<std::string> out;
    const OstrikLauncherCModProvider* p = model_->mod_provider;
    for (int i = 0; i < p->feature_count(p->user_data); ++i) {
      OstrikLauncherCModFeature f{};
      p->feature_at(p->user_data, i, &f);
      out.push_back(std::string(f.id) + (f.enabled != 0 ? "+" : "-"));
    }
    return out;
  }
  std::unique_ptr<LauncherModel> model_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(ModActions, DisableAllOrNone) {
  use(fake_mods::Mode::kPackages);
  mod_disable_all(model_.get());
  EXPECT_EQ(feature_states(), (std::vector<std::string>{"sky-", "glow-", "split-", "pause-", "freecam-"}));
  EXPECT_STREQ(model_->mod_status, "All mod features disabled. Changes apply on PLAY.");
  // The third enabled feature refuses: the first two come back on.
  use(fake_mods::Mode::kPackagesFail);
  mod_disable_all(model_.get());
  // "split" was already off and stays off: the rollback restores what the action itself changed
  // and does not simply switch everything on. "freecam" comes after the refusal and is never
  // reached.
  EXPECT_EQ(feature_states(), (std::vector<std::string>{"sky+", "glow+", "split-", "pause+", "freecam+"}));
  EXPECT_STREQ(model_->mod_status, "fake mods: the provider refused");
  const std::vector<std::string>& calls = fake_mods::calls();
  ASSERT_GE(calls.size(), 5u);
  // Only the tail of the log is compared. It shows sky and glow going off, pause refusing, and
  // then the undo in reverse order, glow before sky. There is no call for "split", since it needed
  // no change.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 5, calls.end()),
            (std::vector<std::string>{"feature nights/sky off", "feature nights/glow off", "feature timer/pause off",
                                      "feature nights/glow on", "feature nights/sky on"}));
}

TEST_F(ModActions, InstallHandsThePathToTheProvider) {
  use(fake_mods::Mode::kPackages);
  // This call only opens the request. The provider hears of the package when the browser's answer
  // arrives, so the status and the call log are checked after choose().
  mod_install_package(model_.get());
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, PICK_OPEN);
  EXPECT_STREQ(g_picker.title, "Install Mod Package");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.trellpak"}));
  EXPECT_EQ(g_picker.filter_description, "Dunmarsh mod package (.trellpak)");
  choose(nullptr);  // cancelled: nothing
  EXPECT_STREQ(model_->mod_status, "");
  mod_install_package(model_.get());
  choose("/tmp/new-lights.trellpak");
  EXPECT_EQ(fake_mods::calls().back(), "install /tmp/new-lights.trellpak");
  EXPECT_STREQ(model_->mod_status, "Package installed. Changes apply when you press PLAY.");
  use(fake_mods::Mode::kPackagesFail);
  mod_install_package(model_.get());
  choose("/tmp/x.trellpak");
  EXPECT_STREQ(model_->mod_status, "fake mods: the provider refused");
}

TEST_F(ModActions, SwitchingOnAsksForMissingRequiredFiles) {
  use(fake_mods::Mode::kPackages);
  // The feature "sky" lacks a required file, so switching it on opens a pick whose title, patterns
  // and filter text describe that file.
  mod_set_feature_enabled(model_.get(), "nights", "sky", true);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Star map");
  EXPECT_EQ(g_picker.kind, PICK_OPEN);
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.png", "*.bmp"}));
  EXPECT_EQ(g_picker.filter_description, "Pictures");
  choose(nullptr);
  // Cancelling is not silent here, unlike in the install action: the status names the file that is
  // still needed. As nothing was stored, the second attempt asks again.
  EXPECT_STREQ(model_->mod_status, "Star map not selected. Select it under Files before PLAY.");
  // Chosen: stored and verified; the optional folder is not asked for.
  mod_set_feature_enabled(model_.get(), "nights", "sky", true);
  choose("/pics/stars.png");
  EXPECT_EQ(fake_mods::calls().back(), "resource nights/sky stars=/pics/stars.png");
  EXPECT_STREQ(model_->mod_status, "Star map verified. Changes apply on PLAY.");
  EXPECT_FALSE(g_picker.open);
}

// Whole frames without a display over providers that misbehave.
class ModFrames : public ::testing::Test {
 protected:
  void SetUp() override { model_ = std::make_unique<LauncherModel>(); }
  // The page keeps widget state outside the model, so a new model alone would not give the next
  // test a clean start.
  void TearDown() override { mod_widgets_reset(); }
  // Draws both panels in every frame. Running several frames feeds the state left by one frame,
  // such as a corrected selection, into the next.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      imgui_.frame([&] {
        draw_rom_patch(model_.get());
        draw_mod_packages(model_.get());
      });
    }
  }
  HeadlessImGui imgui_;
  std::unique_ptr<LauncherModel> model_;
};

// Every text field full to its last byte, negative and failing counts.
struct Unterminated {
  static int count(void*) { return 3; }
  static int negative(void*) { return -4; }
  static int fill_feature(void*, int, OstrikLauncherCModFeature* f) {
    // The fill overwrites every terminator, so a reader must stop at the size of the field. It has
    // to come first, as it would also wipe the counts set below: 99 links, -2 options and a
    // maturity outside 0 to 2.
    std::memset(f, 'x', sizeof *f);
    f->author_link_count = 99;
    f->option_count = -2;
    f->maturity = 7;
    return 1;
  }
  static int fill_package(void*, int i, OstrikLauncherCModPackage* p) {
    // Entry 1 reports failure and leaves the struct untouched, so the package list has a hole
    // between two readable entries.
    if (i == 1) return 0;
    std::memset(p, 'y', sizeof *p);
    p->author_link_count = -1;
    return 1;
  }
  static int option(void*, const char*, const OstrikLauncherCModFeature*, int, OstrikLauncherCModOption* o) {
    std::memset(o, 'z', sizeof *o);
    return 1;
  }
  static int set_enabled(void*, const char*, const char*, int) { return 0; }
  static int set_option(void*, const char*, const OstrikLauncherCModFeature*, const OstrikLauncherCModOption*,
                        const char*) {
    return 0;
  }
  static int diag(void*, int, OstrikLauncherCModDiagnostic* d) {
    std::memset(d, 'q', sizeof *d);
    return 1;
  }
};

TEST_F(ModFrames, MisbehavingProvidersDrawWhatTheyHave) {
  // Callbacks that are not assigned stay null. The model holds only a pointer to this local, so
  // all drawing must happen inside the test body, and the counts replaced further down take effect
  // in the next frame.
  OstrikLauncherCModProvider p{};
  p.feature_count = Unterminated::count;
  p.feature_at = Unterminated::fill_feature;
  p.feature_option_at = Unterminated::option;
  p.set_feature_enabled = Unterminated::set_enabled;
  p.set_feature_option = Unterminated::set_option;
  p.package_count = Unterminated::count;
  p.package_at = Unterminated::fill_package;
  p.load_error_count = Unterminated::count;
  p.load_error_at = Unterminated::diag;
  model_->mod_provider = &p;
  // Only three features are listed, so this selection points past the end.
  model_->mod_feature_selected = 12;
  frames(3);
  model_->mods_tab = 1;
  model_->mod_selected = 1;  // unreadable: the first readable one is taken
  frames(3);
  EXPECT_EQ(model_->mod_selected, 0);
  // The lists now turn empty under selections made while they had entries, so the old indexes must
  // not be used to read anything.
  p.feature_count = Unterminated::negative;
  p.package_count = Unterminated::negative;
  p.load_error_count = Unterminated::negative;
  model_->mods_tab = 0;
  frames(2);
  model_->mods_tab = 1;
  frames(2);
}

TEST_F(ModFrames, TheCatalogueDrawsEveryTabAndAThrowingOneIsCaught) {
  fake_mods::Options options;
  model_->mod_provider = fake_mods::provider(options);
  model_->avail_rom_patch = 1;
  frames(2);
  model_->mod_feature_selected = 0;
  // A search without hits while feature 0 is selected: the list is empty but the selection is not.
  std::snprintf(model_->mod_search, sizeof model_->mod_search, "%s", "nothing at all");
  frames(2);
  model_->mods_tab = 1;
  frames(2);
  EXPECT_EQ(model_->mod_selected, 0);
  // A catalogue whose listings throw: its text, and the frame still ends.
  options.mode = fake_mods::Mode::kPackagesThrow;
  model_->mod_provider = fake_mods::provider(options);
  for (const int tab : {0, 1}) {
    model_->mods_tab = static_cast<uint8_t>(tab);
    // Cleared on each pass, otherwise the text left by the first tab would satisfy the check for
    // the second.
    model_->mod_status[0] = '\0';
    frames(2);
    EXPECT_STREQ(model_->mod_status, "fake mods: the catalogue broke") << tab;
  }
}

}  // namespace
