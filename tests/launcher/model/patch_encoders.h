// IPS, IPS32 and BPS patch encoders for the launcher's tests and benchmarks
// (no test framework here, so the benchmarks can use them too).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/launcher_digests.h"

namespace model_test {

inline void be(std::vector<uint8_t>& out, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct IpsRecord {
  uint32_t offset;
  std::vector<uint8_t> data;  // empty: a run of `run_count` bytes of `fill`
  uint16_t run_count = 0;
  uint8_t fill = 0;
};

inline std::vector<uint8_t> ips(const std::vector<IpsRecord>& records, bool ips32 = false, bool terminator = true) {
  std::vector<uint8_t> out;
  const char* head = ips32 ? "IPS32" : "PATCH";
  out.insert(out.end(), head, head + 5);
  for (const auto& r : records) {
    be(out, r.offset, ips32 ? 4 : 3);
    if (!r.data.empty()) {
      be(out, static_cast<uint32_t>(r.data.size()), 2);
      out.insert(out.end(), r.data.begin(), r.data.end());
    } else {
      be(out, 0, 2);
      be(out, r.run_count, 2);
      out.push_back(r.fill);
    }
  }
  if (terminator) {
    const char* end = ips32 ? "EEOF" : "EOF";
    out.insert(out.end(), end, end + std::strlen(end));
  }
  return out;
}

inline void bps_number(std::vector<uint8_t>& out, uint64_t v) {
  for (;;) {
    const uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      out.push_back(0x80 | x);
      return;
    }
    out.push_back(x);
    --v;
  }
}

struct BpsAction {
  int mode;          // 0 source read, 1 target read, 2 source copy, 3 target copy
  uint64_t length;   // >= 1
  int64_t delta = 0;                 // copies: relative offset
  std::vector<uint8_t> data = {};    // target read
};

inline void bps_action(std::vector<uint8_t>& out, const BpsAction& a) {
  bps_number(out, ((a.length - 1) << 2) | static_cast<uint64_t>(a.mode));
  if (a.mode == 1) out.insert(out.end(), a.data.begin(), a.data.end());
  if (a.mode >= 2) {
    const uint64_t mag = static_cast<uint64_t>(a.delta < 0 ? -a.delta : a.delta);
    bps_number(out, (mag << 1) | (a.delta < 0 ? 1 : 0));
  }
}

inline void le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BPS patch with the given body; the CRCs are computed from `source` and
// `target` unless overridden.
inline std::vector<uint8_t> bps(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target,
                                const std::vector<BpsAction>& actions, uint64_t target_size_field = UINT64_MAX,
                                const std::string& metadata = "", uint64_t metadata_size_field = UINT64_MAX,
                                const std::vector<uint8_t>& raw_tail = {}) {
  std::vector<uint8_t> out = {'B', 'P', 'S', '1'};
  bps_number(out, source.size());
  bps_number(out, target_size_field == UINT64_MAX ? target.size() : target_size_field);
  bps_number(out, metadata_size_field == UINT64_MAX ? metadata.size() : metadata_size_field);
  out.insert(out.end(), metadata.begin(), metadata.end());
  for (const auto& a : actions) bps_action(out, a);
  out.insert(out.end(), raw_tail.begin(), raw_tail.end());
  le32(out, ostrikui_crc32_compute(source.data(), source.size()));
  le32(out, ostrikui_crc32_compute(target.data(), target.size()));
  le32(out, ostrikui_crc32_compute(out.data(), out.size()));
  return out;
}

}  // namespace model_test
