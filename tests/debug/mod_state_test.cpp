// The mod-state registry: registration rules, the catalog checks, and the
// abort of a provider whose load reads differently from its validation.
#include "debug/mod_state.h"

#include <gtest/gtest.h>

#include "debug/state_test_machine.h"

namespace {

using korvane::debug::ModStateProvider;
using korvane::debug::ModStateRegistry;
using korvane::debug::SnapshotReader;
using korvane::debug::SnapshotWriter;
using state_test::TestMod;

// One registry serves the whole test, so accepted ids add up: "a", "0ver.sion_x-y" and the 64 z's
// make the 3 that the last line expects. A refused attempt must leave that number alone.
TEST(ModStateRegistry, RegistrationChecksInOrder) {
  TestMod mod;
  // The longest id that fits, and one character more: 64 is accepted, 65 refused.
  const std::string longest(64, 'z');
  const std::string too_long(65, 'z');
  struct Case {
    std::string id;
    bool accepted;
  };
  const Case cases[] = {
      {"a", true},        {"0ver.sion_x-y", true}, {longest, true},    {"Upper", false},
      {"_lead", false},   {"", false},             {too_long, false},  {"sp ace", false},
      {"slash/x", false}, {"-lead", false},
  };
  ModStateRegistry registry;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Declared anew for each case, so an accepted registration is seen to leave it empty and no
    // text carries over from an earlier refusal.
    std::string error;
    EXPECT_EQ(c.accepted, registry.register_provider(mod.provider(c.id.c_str()), &error));
    EXPECT_EQ(c.accepted ? "" : "mod state: invalid provider registration", error);
  }
  std::string error;
  // The case table keeps its ids as std::string, which cannot hold a null pointer, so the null id
  // is tried apart.
  ModStateProvider no_id = mod.provider("x");
  no_id.id = nullptr;
  EXPECT_FALSE(registry.register_provider(no_id, &error));
  EXPECT_EQ("mod state: invalid provider registration", error);
  for (int which = 0; which < 3; ++which) {
    // A new provider per turn, so that one callback is null at a time. The id is well formed and
    // not yet taken, which leaves the null callback as the cause of the refusal.
    ModStateProvider p = mod.provider("callbacks");
    if (which == 0) p.save = nullptr;
    if (which == 1) p.validate = nullptr;
    if (which == 2) p.load = nullptr;
    EXPECT_FALSE(registry.register_provider(p, &error));
    EXPECT_EQ("mod state: invalid provider registration", error);
  }
  // The table above registered "a", so this repeat is valid in itself and gets past the first
  // check to the duplicate one.
  EXPECT_FALSE(registry.register_provider(mod.provider("a"), &error));
  EXPECT_EQ("mod state: duplicate provider id", error);
  EXPECT_EQ(3u, registry.size());
}

TEST(ModStateRegistry, TheThirtyThirdProviderIsRefused) {
  TestMod mod;
  ModStateRegistry registry;
  std::vector<std::string> ids;
  // The strings are complete before the first c_str() is taken: a growing vector may move them and
  // leave earlier pointers dangling.
  for (int i = 0; i < 33; ++i) ids.push_back("mod" + std::to_string(i));
  std::string error;
  // mod0 to mod31 take the 32 places. mod32 is then valid and not a duplicate, so the limit is
  // what refuses it.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(registry.register_provider(mod.provider(ids[i].c_str()), &error));
  EXPECT_FALSE(registry.register_provider(mod.provider(ids[32].c_str()), &error));
  EXPECT_EQ("mod state: provider limit reached", error);
}

TEST(ModStateRegistry, ASaveOrAPreflightClosesRegistration) {
  TestMod mod;
  for (int preflight = 0; preflight < 2; ++preflight) {
    ModStateRegistry registry;
    ASSERT_TRUE(registry.register_provider(mod.provider("first"), nullptr));
    SnapshotWriter w;
    if (preflight) {
      // Version 1 with a count of 0, which does not match the one registered provider. The answer
      // is not looked at, because the attempt alone has to close the registry.
      const std::vector<uint8_t> empty_catalog = {1, 0, 0, 0, 0, 0, 0, 0};
      registry.preflight(SnapshotReader(empty_catalog), nullptr);
    } else {
      ASSERT_TRUE(registry.serialize(w, nullptr));
    }
    std::string error;
    EXPECT_FALSE(registry.register_provider(mod.provider("second"), &error));
    EXPECT_EQ("mod state: registration is closed after first snapshot", error);
  }
}

// Serializes the registry and hands over the writer's bytes. Providers have to be registered
// before the call, since a save closes registration. A failed serialize is reported here but does
// not stop the caller.
std::vector<uint8_t> catalog(ModStateRegistry& registry) {
  SnapshotWriter w;
  EXPECT_TRUE(registry.serialize(w, nullptr));
  return w.take();
}

// The edits below rely on these offsets in the 25-byte catalog: version 0, count 4, id length 8,
// "one" 10 to 12, schema 13, payload length 17, payload 21. The payload is one marker byte
// followed by the three state bytes.
TEST(ModStateRegistry, CatalogChecks) {
  TestMod mod;
  mod.state = {4, 5, 6};
  ModStateRegistry registry;
  ASSERT_TRUE(registry.register_provider(mod.provider("one", 3), nullptr));
  const std::vector<uint8_t> good = catalog(registry);
  // version, count, id length, "one", schema, payload length, payload
  ASSERT_EQ(4u + 4 + 2 + 3 + 4 + 4 + 4, good.size());
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    const char* text;
  };
  // The resized cases stop inside a field: 6 bytes leave half of the count, 9 one byte of the id
  // length, 12 just "on" of the id, 15 half of the schema. 0x400001 is one byte above 4 MiB.
  const Case cases[] = {
      {"version 2", [](std::vector<uint8_t>& b) { b[0] = 2; }, "mod state: catalog format or provider count mismatch"},
      {"one entry more", [](std::vector<uint8_t>& b) { b[4] = 2; },
       "mod state: catalog format or provider count mismatch"},
      {"cut in the count", [](std::vector<uint8_t>& b) { b.resize(6); },
       "mod state: catalog format or provider count mismatch"},
      {"id length cut", [](std::vector<uint8_t>& b) { b.resize(9); }, "mod state: invalid provider id in snapshot"},
      {"id length 65", [](std::vector<uint8_t>& b) { b[8] = 65; }, "mod state: invalid provider id in snapshot"},
      {"id past the end", [](std::vector<uint8_t>& b) { b.resize(12); }, "mod state: invalid provider id in snapshot"},
      {"schema cut", [](std::vector<uint8_t>& b) { b.resize(15); }, "mod state: invalid provider payload length"},
      {"payload past the end", [](std::vector<uint8_t>& b) { b.pop_back(); },
       "mod state: invalid provider payload length"},
      {"payload over 4 MiB", [](std::vector<uint8_t>& b) { state_test::put32(&b[17], 0x400001); },
       "mod state: invalid provider payload length"},
      {"other id", [](std::vector<uint8_t>& b) { b[10] = 'x'; }, "mod state: provider catalog/schema mismatch"},
      {"other schema", [](std::vector<uint8_t>& b) { b[13] = 4; }, "mod state: provider catalog/schema mismatch"},
      {"trailing byte", [](std::vector<uint8_t>& b) { b.push_back(0); }, "mod state: trailing data in MODS section"},
      {"rejected payload", [](std::vector<uint8_t>& b) { b[21] ^= 0xFF; }, "test mod: bad marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy of the good catalog, so the damage of one case does not reach the next.
    std::vector<uint8_t> bytes = good;
    c.edit(bytes);
    std::string error;
    EXPECT_FALSE(registry.preflight(SnapshotReader(bytes), &error));
    EXPECT_EQ(c.text, error);
  }
  // A payload validate accepts without reading its last byte, with and
  // without a text of its own.
  std::string error;
  mod.validate_leaves_last_byte = true;
  EXPECT_FALSE(registry.preflight(SnapshotReader(good), &error));
  EXPECT_EQ("mod state: provider payload rejected", error);
  mod.validate_leaves_last_byte = false;
  // Each flag goes back to false before the next is set, so a refusal has one cause. With no text
  // from the provider the registry's general one is expected; a text of the provider's own comes
  // through unchanged.
  mod.refuse_silently = true;
  EXPECT_FALSE(registry.preflight(SnapshotReader(good), &error));
  EXPECT_EQ("mod state: provider payload rejected", error);
  mod.refuse_silently = false;
  mod.refuse_with_text = true;
  EXPECT_FALSE(registry.preflight(SnapshotReader(good), &error));
  EXPECT_EQ("test mod: refused", error);
  mod.refuse_with_text = false;

  // Accepted: the caller's reader stays where it was, and restore applies.
  SnapshotReader reader(good);
  ASSERT_TRUE(registry.preflight(reader, &error)) << error;
  EXPECT_EQ(good.data(), reader.cur);
  // Emptied first, so the state found afterwards can only have come from restore.
  mod.state.clear();
  ASSERT_TRUE(registry.restore(reader, &error));
  EXPECT_EQ((std::vector<uint8_t>{4, 5, 6}), mod.state);
}

TEST(ModStateRegistry, AnEmptyRegistryTakesOnlyAnEmptyCatalog) {
  ModStateRegistry registry;
  std::vector<uint8_t> empty_catalog = {1, 0, 0, 0, 0, 0, 0, 0};
  std::string error;
  EXPECT_TRUE(registry.preflight(SnapshotReader(empty_catalog), &error)) << error;
  // Eight bytes hold the version and a count of 0; the ninth belongs to no entry.
  empty_catalog.push_back(0);
  EXPECT_FALSE(registry.preflight(SnapshotReader(empty_catalog), &error));
  EXPECT_EQ("mod state: trailing data in MODS section", error);
}

TEST(ModStateRegistry, SaveFailuresEndTheCatalog) {
  ModStateRegistry registry;
  ModStateProvider p;
  p.id = "failing";
  p.save = [](void*, std::vector<uint8_t>*, std::string* error) {
    *error = "failing: no state";
    return false;
  };
  // Stand there because registration refuses a provider with a null callback; this test is about
  // save.
  p.validate = [](void*, SnapshotReader*, std::string*) { return true; };
  p.load = [](void*, SnapshotReader*) {};
  ASSERT_TRUE(registry.register_provider(p, nullptr));
  SnapshotWriter w;
  std::string error;
  EXPECT_FALSE(registry.serialize(w, &error));
  EXPECT_EQ("failing: no state", error);

  ModStateRegistry big;
  p.id = "big";
  p.save = [](void*, std::vector<uint8_t>* out, std::string*) {
    // One byte above the 4 MiB limit, the same size the catalog check refuses on the way in.
    out->resize(0x400001);
    return true;
  };
  ASSERT_TRUE(big.register_provider(p, nullptr));
  EXPECT_FALSE(big.serialize(w, &error));
  EXPECT_EQ("mod state: provider payload too large", error);
}

// The same bytes pass validation first; then the flag makes load stop one byte earlier than
// validate did. By then state may already be changed, so the registry ends the process, naming the
// provider, instead of returning false.
TEST(ModStateRegistryDeathTest, ALoadReadingDifferentlyFromItsValidationAborts) {
  // In this style the child runs the binary again and repeats this test from its start, so the
  // setup below happens in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestMod mod;
  mod.state = {1, 2};
  ModStateRegistry registry;
  ASSERT_TRUE(registry.register_provider(mod.provider("liar"), nullptr));
  const std::vector<uint8_t> bytes = catalog(registry);
  ASSERT_TRUE(registry.preflight(SnapshotReader(bytes), nullptr));
  mod.load_leaves_last_byte = true;
  EXPECT_DEATH(registry.restore(SnapshotReader(bytes), nullptr), "liar loaded its payload differently");
}

TEST(ModStateRegistry, TheGlobalRegistryIsOne) {
  EXPECT_EQ(&korvane::debug::global_mod_state_registry(), &korvane::debug::global_mod_state_registry());
}

}  // namespace
