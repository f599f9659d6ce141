/*
 * Packs an identity and a payload into one checksummed image and moves it into place through a
 * temporary file. Both public operations first turn the key into its canonical form, from which
 * all three file names are built. Writing syncs the temporary file, renames the current slot to
 * the backup, then renames the temporary file to the slot; this order leaves an existing slot
 * readable under one of the two names. Reading tries the slot and then the backup, and hands out a
 * payload only after size, checksum and identity have all matched.
 */
#include "debug/mod_state_slots.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <system_error>

#include "gba/crc32.h"

namespace korvane::debug {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'G', 'B', 'A', 'M', 'O', 'D', 'S', '1'};
constexpr uint32_t kVersion = 1;
// The header holds the magic at 0, the version at 8, the identity length at 12, the payload length
// at 16 and the CRC at 20. The identity follows at 24, then the payload.
constexpr size_t kHeaderSize = 24;
constexpr size_t kCrcOffset = 20;
constexpr size_t kMaxKey = 48;
constexpr uint64_t kMaxFileSize = kHeaderSize + kModSlotMaxPayload + kModSlotMaxIdentity;

bool fail(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
  return false;
}

void put_u32(uint8_t* p, uint32_t v) {
  // Lowest byte first on any host: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A drive letter and a colon not followed by a separator: a folder relative
// to that drive's current folder, which the shipped program refuses too.
bool drive_relative(const fs::path& directory) {
  const std::string s = directory.string();
  if (s.size() < 2 || s[1] != ':') return false;
  const char c = s[0];
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  // "c:" and "c:saves" are refused, while "c:/saves" passes.
  return s.size() == 2 || (s[2] != '\\' && s[2] != '/');
}

// The checks both operations make before they touch a file.
bool slot_base(const fs::path& directory, const std::string& key, std::string* canonical, std::string* error) {
  if (!canonical_mod_slot_key(key, canonical, error)) return false;
  if (drive_relative(directory)) return fail(error, "mod state: drive-relative sidecar directory rejected");
  return true;
}

fs::path slot_file(const fs::path& directory, const std::string& key, const char* extension) {
  // A canonical key has no dot or separator, so the file lies directly in the directory. An empty
  // directory gives a plain relative name in the current folder.
  return directory / (key + extension);
}

enum SidecarResult { kAccepted = 0, kAbsent = 1, kInvalid = 2, kIdentityMismatch = 3 };

SidecarResult read_sidecar_file(const fs::path& path, const std::string& identity, std::vector<uint8_t>* out) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A status that cannot be determined has type none and counts as absent, so the reader moves on
  // to the backup.
  if (st.type() == fs::file_type::none || st.type() == fs::file_type::not_found) return kAbsent;
  // A folder, FIFO or device is no slot file, and a FIFO would block the read.
  if (st.type() != fs::file_type::regular) return kInvalid;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return kInvalid;
  const std::streamoff end = in.tellg();
  // The lower bound makes the header reads below valid; the upper one, 24 + 16777216 + 256 =
  // 16777496 bytes, limits the allocation that follows.
  if (end < static_cast<std::streamoff>(kHeaderSize) || static_cast<uint64_t>(end) > kMaxFileSize) return kInvalid;
  std::vector<uint8_t> file(static_cast<size_t>(end));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(file.data()), end)) return kInvalid;
  const uint32_t identity_length = get_u32(&file[12]);
  const uint32_t payload_length = get_u32(&file[16]);
  // Both lengths are checked against their limits before they are added, so the sum cannot
  // overflow. An identity of 5 bytes and a payload of 10 need a file of exactly 39.
  if (std::memcmp(file.data(), kMagic, sizeof kMagic) != 0 || get_u32(&file[8]) != kVersion ||
      identity_length > kModSlotMaxIdentity || payload_length > kModSlotMaxPayload ||
      file.size() != kHeaderSize + identity_length + payload_length) {
    return kInvalid;
  }
  const uint32_t stored_crc = get_u32(&file[kCrcOffset]);
  // The writer computed the CRC with this field at zero, so it must be zero again here.
  put_u32(&file[kCrcOffset], 0);
  if (gba::crc32(file.data(), file.size()) != stored_crc) return kInvalid;
  // Compared only after the CRC, so a damaged identity counts as an invalid file, which allows the
  // backup, and not as another owner, which ends the read.
  if (identity.size() != identity_length || std::memcmp(&file[kHeaderSize], identity.data(), identity_length) != 0) {
    return kIdentityMismatch;
  }
  const auto payload = file.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + identity_length);
  out->assign(payload, file.end());
  return kAccepted;
}

// Writes the whole image and checks the stream after the last buffer went
// out and after closing, so a disk that fills up at the end is a failure.
bool write_whole(const fs::path& path, const std::vector<uint8_t>& image) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  out.flush();
  const bool written = out.good();
  out.close();
  return written && !out.fail();
}

bool sync_to_disk(const fs::path& path) {
  // The stream is closed by now and offers no descriptor, so the file is opened again; fsync acts
  // on the file, not just on what this descriptor wrote.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even when the sync
  // failed.
  return ::close(fd) == 0 && synced;
}

}  // namespace

bool canonical_mod_slot_key(const std::string& key, std::string* out, std::string* error) {
  if (out == nullptr || key.empty() || key.size() > kMaxKey) return fail(error, "mod state: invalid slot key");
  std::string canonical = key;
  for (char& c : canonical) {
    // Lowercased before the test, so "Slot-A" becomes "slot-a". Only ASCII letters pass.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!is_lower_or_digit(c) && c != '_' && c != '-') return fail(error, "mod state: slot key contains unsafe characters");
  }
  // "_a" gets through the loop and is refused here. The output is set only after this last check.
  if (!is_lower_or_digit(canonical[0])) return fail(error, "mod state: slot key must start alphanumeric");
  *out = std::move(canonical);
  return true;
}

bool write_mod_state_slot(const fs::path& directory, const std::string& key, const std::string& identity,
                          const std::vector<uint8_t>& payload, std::string* error) {
  std::string k;
  if (!slot_base(directory, key, &k, error)) return false;
  if (identity.size() > kModSlotMaxIdentity || payload.size() > kModSlotMaxPayload) {
    return fail(error, "mod state: sidecar identity or payload too large");
  }
  std::error_code ec;
  // An empty directory means the current folder, which needs no creating.
  if (!directory.empty()) {
    fs::create_directories(directory, ec);
    if (ec || !fs::is_directory(directory, ec)) return fail(error, "mod state: cannot create sidecar directory");
  }

  // The vector starts zeroed, so the CRC field is 0 while the checksum below is computed. The CRC
  // must be stored last, since it covers the header, identity and payload.
  std::vector<uint8_t> image(kHeaderSize + identity.size() + payload.size());
  std::memcpy(image.data(), kMagic, sizeof kMagic);
  put_u32(&image[8], kVersion);
  put_u32(&image[12], static_cast<uint32_t>(identity.size()));
  put_u32(&image[16], static_cast<uint32_t>(payload.size()));
  if (!identity.empty()) std::memcpy(&image[kHeaderSize], identity.data(), identity.size());
  if (!payload.empty()) std::memcpy(&image[kHeaderSize + identity.size()], payload.data(), payload.size());
  put_u32(&image[kCrcOffset], gba::crc32(image.data(), image.size()));

  const fs::path tmp = slot_file(directory, k, ".tmp");
  const fs::path mod = slot_file(directory, k, ".mod");
  const fs::path bak = slot_file(directory, k, ".bak");
  if (!write_whole(tmp, image)) {
    // Only a file this call wrote goes; a folder in the way stays.
    if (fs::is_regular_file(tmp, ec)) fs::remove(tmp, ec);
    return fail(error, "mod state: temporary sidecar write failed");
  }
  // The contents must reach the disk before the renames; otherwise the slot name could come to
  // stand for data not yet written.
  if (!sync_to_disk(tmp)) {
    fs::remove(tmp, ec);
    return fail(error, "mod state: temporary sidecar flush failed");
  }
  if (fs::exists(mod, ec)) {
    // The result is ignored: a missing backup is normal, and the rename that follows overwrites
    // the code with its own result.
    fs::remove(bak, ec);
    fs::rename(mod, bak, ec);
    if (ec) {
      fs::remove(tmp, ec);
      return fail(error, "mod state: cannot make sidecar backup");
    }
  }
  // Until this succeeds there is no .mod file, and a reader finds the previous slot as .bak.
  fs::rename(tmp, mod, ec);
  if (ec) return fail(error, "mod state: atomic sidecar replacement failed (backup retained)");
  return true;
}

bool read_mod_state_slot(const fs::path& directory, const std::string& key, const std::string& identity,
                         std::vector<uint8_t>* out, std::string* error) {
  if (out == nullptr) return fail(error, "mod state: null payload output");
  std::string k;
  if (!slot_base(directory, key, &k, error)) return false;
  // The slot, then its backup; another identity is final either way.
  const struct {
    const char* extension;
    const char* mismatch;
  } files[] = {{".mod", "mod state: sidecar identity mismatch"}, {".bak", "mod state: backup identity mismatch"}};
  for (const auto& f : files) {
    switch (read_sidecar_file(slot_file(directory, k, f.extension), identity, out)) {
      case kAccepted:
        return true;
      // Ends the search, so a slot that belongs to another identity is not passed over in favour
      // of an older backup.
      case kIdentityMismatch:
        return fail(error, f.mismatch);
      case kAbsent:
      case kInvalid:
        break;
    }
  }
  // A slot that never existed and one whose two files are both damaged end here with the same
  // message.
  return fail(error, "mod state: no valid sidecar slot");
}

}  // namespace korvane::debug
