// A netplay match negotiated outside this process, handed over through the
// launch record that OSTRIK_NETPLAY_LAUNCH names; the answer goes to the
// ".status" file beside it.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/run/launcher_run.h"

namespace {

constexpr size_t kRecordPathMax = 1023;
// 4 MiB, that is 4 * 1024 * 1024 bytes; a record of exactly this size is still accepted.
constexpr long long kRecordMax = 4194304;
constexpr int kErrorSize = 512;

constexpr char kNoCallbacks[] =
    "this build of the game cannot start a match it did not negotiate itself; update the game";

// Length of the valid UTF-8 sequence at `p` (1 to 4), or 0.
size_t utf8_sequence(const unsigned char* p) {
  const unsigned c = p[0];
  size_t n = 0;
  unsigned min = 0;
  unsigned cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  for (size_t i = 1; i < n; ++i) {
    // A terminating NUL fails this test too, so a sequence cut off by the end of the string is not
    // read past it.
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Rejects overlong forms, such as E0 80 80 for zero, as well as surrogates and values beyond the
  // Unicode range.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Formats twice: the first pass measures, the second writes, so a long path is not cut. An unused
// second argument is harmless to snprintf.
std::string format_reason(const char* format, const char* a, const char* b = "") {
  const int n = std::snprintf(nullptr, 0, format, a, b);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::snprintf(s.data(), s.size() + 1, format, a, b);
  return s;
}

// Logs the reason, writes it to the status file and returns 1, so that callers can return its
// result directly.
int refuse(const std::string& record_path, const std::string& why) {
  std::fprintf(stderr, "netplay handoff: %s\n", why.c_str());
  handoff_status(record_path.c_str(), 0, why.c_str());
  return 1;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// The record read whole and NUL-terminated, or an empty pointer and the reason.
std::unique_ptr<char[]> read_record(const std::string& path, std::string& why) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  struct stat st {};
  // The check uses the opened handle, so type and size belong to the file that is then read. A
  // directory or pipe is refused.
  if (!f || ::fstat(::fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = format_reason("cannot read the launch record %s", path.c_str());
    return nullptr;
  }
  const long long size = st.st_size;
  if (size <= 0 || size > kRecordMax) {
    why = format_reason("the launch record %s is empty or too large", path.c_str());
    return nullptr;
  }
  // A failed allocation yields null instead of an exception and is reported like a failed read.
  // The extra byte holds the terminator.
  std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
  if (!text || std::fread(text.get(), 1, static_cast<size_t>(size), f.get()) != static_cast<size_t>(size)) {
    why = format_reason("cannot read the launch record %s", path.c_str());
    return nullptr;
  }
  text[static_cast<size_t>(size)] = '\0';
  return text;
}

}  // namespace

// Returns the full escaped length even when out is null or too small, so a caller can measure
// first. Ten characters into an 8 byte buffer store 7 plus the terminator and return 10.
extern "C" size_t handoff_json_escape(const char* why, char* out, size_t out_size) {
  std::string s;
  const auto* p = reinterpret_cast<const unsigned char*>(why != nullptr ? why : "");
  while (*p != 0) {
    const unsigned c = *p;
    if (c == '\\' || c == '"') {
      s += '\\';
      s += static_cast<char>(c);
      ++p;
    } else if (c < 33) {
      s += ' ';
      ++p;
    } else if (c < 128) {
      s += static_cast<char>(c);
      ++p;
    } else if (const size_t n = utf8_sequence(p); n != 0) {
      s.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      // A stray byte would make the reply unreadable to a JSON reader.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u00%02X", c);
      s += hex;
      ++p;
    }
  }
  if (out != nullptr && out_size > 0) {
    const size_t n = s.size() < out_size ? s.size() : out_size - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
  }
  return s.size();
}

extern "C" void handoff_status(const char* path, int ok, const char* why) {
  if (path == nullptr || path[0] == '\0') return;
  const std::string status_path = std::string(path) + ".status";
  // Longer names are skipped silently. The longest accepted record path gives 1023 + 7 = 1030 and
  // fits.
  if (status_path.size() > 1099) return;
  std::string reply;
  if (ok) {
    reply = "{\"ok\":true}\n";
  } else {
    // The first call measures, the second fills; n + 1 covers the string's own terminator.
    const size_t n = handoff_json_escape(why, nullptr, 0);
    std::string escaped(n, '\0');
    handoff_json_escape(why, escaped.data(), n + 1);
    reply = "{\"ok\":false,\"why\":\"" + escaped + "\"}\n";
  }
  (void)launcher_replace_file(status_path.c_str(), reply.data(), reply.size());
}

// Steps run in order: drop the variable, read the record, let the game accept it, take the match,
// apply the mods, then report success. Any refusal returns 1 before settings or out_path are
// touched.
extern "C" int launcher_netplay_handoff(const char* record_value, OstrikLauncherCSettings* settings,
                                        const OstrikLauncherCHostInfo* info, const char* default_rom,
                                        char* out_path, int out_size) {
  // Copied before the variable is removed, so a pointer obtained from getenv is not needed
  // afterwards.
  const std::string value = record_value != nullptr ? record_value : "";
  // On Linux an empty assignment keeps the variable: remove it outright.
  ::unsetenv("OSTRIK_NETPLAY_LAUNCH");
  if (value.size() > kRecordPathMax) {
    // A cut path would name (and answer beside) another file: no status file.
    std::string why = format_reason("cannot read the launch record %s", value.c_str());
    std::fprintf(stderr, "netplay handoff: %s\n", why.c_str());
    return 1;
  }
  const std::string& record_path = value;

  const OstrikLauncherCNetplayCallbacks* np = info != nullptr ? info->netplay : nullptr;
  if (np == nullptr || np->accept_launch_record == nullptr || np->take_launch_record == nullptr) {
    return refuse(record_path, kNoCallbacks);
  }

  std::string why;
  std::unique_ptr<char[]> record = read_record(record_path, why);
  if (!record) return refuse(record_path, why);

  char error[kErrorSize] = {};
  // The return conventions differ: accept_launch_record gives 0 for success, whereas
  // take_launch_record and apply_lobby_mods give 0 for failure.
  if (np->accept_launch_record(np->user_data, record.get(), error, kErrorSize) != 0) {
    // Terminated again after the callback, which may have filled the whole buffer.
    error[kErrorSize - 1] = '\0';
    return refuse(record_path, error[0] != '\0' ? error : "the game refused the launch record");
  }

  OstrikLauncherCNetplayMatch match;
  std::memset(&match, 0, sizeof match);
  // A match that was handed over but is not settled is refused as well.
  if (np->take_launch_record(np->user_data, &match) == 0 || match.settled == 0) {
    const char* host_text = np->last_error != nullptr ? np->last_error(np->user_data) : nullptr;
    const bool given = host_text != nullptr && host_text[0] != '\0';
    return refuse(record_path, format_reason("the game could not settle the match%s%s", given ? ": " : "",
                                             given ? host_text : ""));
  }

  const char* rom = default_rom != nullptr ? default_rom : "";
  const OstrikLauncherCModProvider* mods = info->mod_provider;
  if (mods != nullptr && mods->apply_lobby_mods != nullptr && mods->apply_lobby_mods(mods->user_data, rom) == 0) {
    return refuse(record_path, "the game's mods could not be cleared for the match");
  }

  // Called once nothing can refuse the match any more.
  if (np->launch_taken != nullptr) np->launch_taken(np->user_data);
  if (settings != nullptr) std::memcpy(settings->netplay_match, &match, sizeof match);
  if (out_path != nullptr && out_size > 0) {
    std::snprintf(out_path, static_cast<size_t>(out_size), "%s", rom);
  }
  record.reset();
  std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path.c_str(),
               static_cast<unsigned>(match.session_number), static_cast<int>(match.seat_slot));
  // Written last, so an ok reply means settings and the ROM path were already filled in.
  handoff_status(record_path.c_str(), 1, nullptr);
  return 0;
}
