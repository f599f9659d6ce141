// Mod state kept in save states: mods register a provider (identifier,
// schema, callbacks) at start-up; the registry writes every provider's
// payload into the MODS section and on load checks the whole section before
// any provider applies its part, so a state restores every mod or none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "debug/snapshot.h"

namespace korvane::debug {

struct ModStateProvider {
  // 1 to 64 of [a-z0-9._-], starting with a letter or digit.
  const char* id = nullptr;
  uint32_t schema = 0;
  void* user_data = nullptr;
  // Appends the payload to the empty vector.
  bool (*save)(void* user_data, std::vector<uint8_t>* out, std::string* error) = nullptr;
  // Checks a payload without changing the mod's state.
  bool (*validate)(void* user_data, SnapshotReader* reader, std::string* error) = nullptr;
  // Applies a payload `validate` accepted; must read exactly what it read.
  void (*load)(void* user_data, SnapshotReader* reader) = nullptr;
};

class ModStateRegistry {
 public:
  static constexpr size_t kMaxProviders = 32;
  static constexpr size_t kMaxIdLength = 64;
  static constexpr uint32_t kMaxPayload = 0x400000;
  static constexpr uint32_t kCatalogVersion = 1;
  // The most one provider adds to a catalog: id length, id, schema, payload
  // length, payload.
  static constexpr uint64_t kMaxEntryBytes = 2 + kMaxIdLength + 4 + 4 + kMaxPayload;

  ModStateRegistry() = default;
  ModStateRegistry(const ModStateRegistry&) = delete;
  ModStateRegistry& operator=(const ModStateRegistry&) = delete;

  bool register_provider(const ModStateProvider& provider, std::string* error);
  // Closes registration. On failure the writer holds a partial catalog.
  bool serialize(SnapshotWriter& writer, std::string* error) const;
  // Checks a catalog against the providers; closes registration. The
  // caller's reader does not move.
  bool preflight(const SnapshotReader& reader, std::string* error);
  // Applies a catalog `preflight` accepted. A provider whose load reads
  // differently from its validate aborts the process.
  bool restore(const SnapshotReader& reader, std::string* error);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool closed() const { return closed_; }

 private:
  struct Entry {
    ModStateProvider provider;
    std::string id;
  };
  enum class Pass { Preflight, Restore };
  bool walk_catalog(const SnapshotReader& reader, Pass pass, std::string* error) const;

  std::vector<Entry> entries_;
  mutable bool closed_ = false;
};

// The process-wide registry every save-state context of the run driver uses.
ModStateRegistry& global_mod_state_registry();
// The entry point for mods: registers on the global registry.
bool register_mod_state_provider(const ModStateProvider& provider, std::string* error);

}  // namespace korvane::debug
