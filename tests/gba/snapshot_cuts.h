// The differential check of a device's save-state section: bodies cut or
// damaged around the lengths the device accepts are refused, and the device
// serialises to the same bytes afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "debug/snapshot.h"

namespace gba_test {

struct BadBody {
  std::string name;
  std::vector<uint8_t> body;
};

// Empty, one byte, half, one byte short; one byte short of and one byte past
// every accepted length (where that is not itself accepted); trailing bytes.
inline std::vector<BadBody> cut_bodies(const std::vector<uint8_t>& full, const std::vector<size_t>& accepted) {
  std::vector<size_t> lengths = {0, 1, full.size() / 2, full.size() - 1};
  for (size_t a : accepted) {
    if (a > 0) lengths.push_back(a - 1);
    if (a < full.size()) lengths.push_back(a + 1);
  }
  std::vector<BadBody> out;
  for (size_t n : lengths) {
    if (std::find(accepted.begin(), accepted.end(), n) != accepted.end()) continue;
    out.push_back({"cut to " + std::to_string(n) + " bytes", std::vector<uint8_t>(full.begin(), full.begin() + long(n))});
  }
  std::vector<uint8_t> longer = full;
  longer.insert(longer.end(), 16, uint8_t{0xA5});
  out.push_back({"16 trailing bytes", longer});
  longer.resize(full.size() + 1);
  out.push_back({"one trailing byte", longer});
  return out;
}

// A copy of `full` with the little-endian word at `offset` replaced.
inline BadBody with_word(const std::string& name, std::vector<uint8_t> full, size_t offset, uint32_t value,
                         int bytes = 4) {
  for (int k = 0; k < bytes; ++k) full.at(offset + k) = static_cast<uint8_t>(value >> (8 * k));
  return {name, std::move(full)};
}

// Feeds every bad body to `load(reader)`; `state()` returns everything that
// must not change (the serialised section and whatever else the device
// keeps beside it).
template <class State, class Load>
void expect_refused_unchanged(const std::vector<BadBody>& bad, State state, Load load) {
  for (const BadBody& b : bad) {
    SCOPED_TRACE(b.name);
    const auto before = state();
    korvane::debug::SnapshotReader r(b.body.data(), b.body.size());
    load(r);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(state() == before) << "the device changed";
  }
}

}  // namespace gba_test
