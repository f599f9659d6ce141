/*
 * Collects the providers in registration order and writes or reads one catalog entry for each in
 * that same order. Saving and checking a catalog both close registration, because a provider added
 * later would no longer match the count and order already used. Checking and applying share one
 * walk that differs only in the callback it runs. Call preflight before restore: the walk applies
 * entries one by one, so an error found halfway through a restore leaves the earlier providers
 * already changed.
 */
#include "debug/mod_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane::debug {

namespace {

void set_error(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
}

bool valid_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'; }

bool valid_id(const char* id) {
  if (id == nullptr || id[0] == '\0') return false;
  const char first = id[0];
  if (!((first >= 'a' && first <= 'z') || (first >= '0' && first <= '9'))) return false;
  size_t n = 0;
  // Stops at the 65th character, so an overlong text is not read to its end; exactly 64 characters
  // pass.
  for (; id[n] != '\0'; ++n) {
    if (n >= ModStateRegistry::kMaxIdLength || !valid_id_char(id[n])) return false;
  }
  return true;
}

bool at_end(const SnapshotReader& r) { return r.ok && r.cur == r.end; }

}  // namespace

bool ModStateRegistry::register_provider(const ModStateProvider& provider, std::string* error) {
  if (closed_) {
    set_error(error, "mod state: registration is closed after first snapshot");
    return false;
  }
  if (entries_.size() >= kMaxProviders) {
    set_error(error, "mod state: provider limit reached");
    return false;
  }
  if (!valid_id(provider.id) || provider.save == nullptr || provider.validate == nullptr || provider.load == nullptr) {
    set_error(error, "mod state: invalid provider registration");
    return false;
  }
  for (const Entry& e : entries_) {
    if (e.id == provider.id) {
      set_error(error, "mod state: duplicate provider id");
      return false;
    }
  }
  // The entry keeps its own copy of the id text, and duplicate checks and catalogs use that copy.
  entries_.push_back(Entry{provider, provider.id});
  return true;
}

bool ModStateRegistry::serialize(SnapshotWriter& writer, std::string* error) const {
  closed_ = true;
  writer.u32(kCatalogVersion);
  writer.u32(static_cast<uint32_t>(entries_.size()));
  std::vector<uint8_t> payload;
  for (const Entry& e : entries_) {
    // One buffer serves all providers, and each must find it empty because save appends.
    payload.clear();
    if (!e.provider.save(e.provider.user_data, &payload, error)) return false;
    if (payload.size() > kMaxPayload) {
      set_error(error, "mod state: provider payload too large");
      return false;
    }
    // A 3-character id with a 5-byte payload takes 2 + 3 + 4 + 4 + 5 = 18 bytes.
    writer.u16(static_cast<uint16_t>(e.id.size()));
    writer.raw(e.id.data(), e.id.size());
    writer.u32(e.provider.schema);
    writer.u32(static_cast<uint32_t>(payload.size()));
    writer.raw(payload.data(), payload.size());
  }
  return true;
}

bool ModStateRegistry::preflight(const SnapshotReader& reader, std::string* error) {
  closed_ = true;
  return walk_catalog(reader, Pass::Preflight, error);
}

bool ModStateRegistry::restore(const SnapshotReader& reader, std::string* error) {
  return walk_catalog(reader, Pass::Restore, error);
}

bool ModStateRegistry::walk_catalog(const SnapshotReader& reader, Pass pass, std::string* error) const {
  // Works on a copy, so the same reader can serve preflight and then restore.
  SnapshotReader r = reader;
  const uint32_t version = r.u32();
  const uint32_t count = r.u32();
  if (version != kCatalogVersion || count != entries_.size() || !r.ok) {
    set_error(error, "mod state: catalog format or provider count mismatch");
    return false;
  }
  for (const Entry& e : entries_) {
    const uint16_t id_length = r.u16();
    // The cursor is moved by hand below, so the length must be checked against the remaining bytes
    // first.
    if (!r.ok || id_length > kMaxIdLength || id_length > r.remaining()) {
      set_error(error, "mod state: invalid provider id in snapshot");
      return false;
    }
    const char* id = reinterpret_cast<const char*>(r.cur);
    r.cur += id_length;
    const uint32_t schema = r.u32();
    const uint32_t length = r.u32();
    if (!r.ok || length > kMaxPayload || length > r.remaining()) {
      set_error(error, "mod state: invalid provider payload length");
      return false;
    }
    // The id in the snapshot has no terminator. Comparing the lengths first keeps memcmp within
    // both texts.
    if (id_length != e.id.size() || std::memcmp(id, e.id.data(), id_length) != 0 || schema != e.provider.schema) {
      set_error(error, "mod state: provider catalog/schema mismatch");
      return false;
    }
    // The provider sees exactly its payload; the bytes are only read.
    SnapshotReader payload(r.cur, length);
    // Moves by the stored length, whatever the provider reads, so the next entry starts at the
    // right place.
    r.cur += length;
    if (pass == Pass::Preflight) {
      std::string text;
      const bool accepted = e.provider.validate(e.provider.user_data, &payload, &text);
      // Approval is not enough: a provider that leaves even one byte unread is rejected too.
      if (!accepted || !at_end(payload)) {
        if (error != nullptr) *error = text.empty() ? "mod state: provider payload rejected" : text;
        return false;
      }
    } else {
      e.provider.load(e.provider.user_data, &payload);
      if (!at_end(payload)) {
        // The machine is partly restored by now; nothing sound is left to do.
        std::fprintf(stderr, "mod state: provider %s loaded its payload differently from its validation\n",
                     e.id.c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
  }
  if (r.cur != r.end) {
    set_error(error, "mod state: trailing data in MODS section");
    return false;
  }
  return true;
}

ModStateRegistry& global_mod_state_registry() {
  // Built on the first call, so mods can register from static initialisers in any order.
  static ModStateRegistry registry;
  return registry;
}

bool register_mod_state_provider(const ModStateProvider& provider, std::string* error) {
  return global_mod_state_registry().register_provider(provider, error);
}

}  // namespace korvane::debug
