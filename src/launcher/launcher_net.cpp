// UDP port probes and endpoint texts for the netplay pages.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "launcher/launcher_services.h"

namespace {

constexpr int kDefaultPort = 7777;
constexpr int kGuestFirstPort = 7778;
constexpr int kGuestPorts = 32;

bool valid_port(int port) { return port >= 1 && port <= 65535; }

}  // namespace

// Finds out by binding a UDP socket on all IPv4 interfaces and closing it again. The answer holds
// for that moment and reserves nothing; a failed socket call also reads as "not available".
extern "C" int launcher_udp_port_available(int port) {
  if (!valid_port(port)) return 0;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound ? 1 : 0;
}

// An invalid start becomes 7777 and a count of zero or less becomes 32. The search stops at the
// last port: a start of 65530 with 32 tries probes six ports, 65530 to 65535.
extern "C" int launcher_udp_find_free_port(int start, int tries) {
  if (!valid_port(start)) start = kDefaultPort;
  if (tries <= 0) tries = 32;
  for (int i = 0; i < tries && start + i <= 65535; ++i) {
    if (launcher_udp_port_available(start + i)) return start + i;
  }
  return -1;
}

extern "C" int launcher_udp_prepare_guest_bind(char* out, int size) {
  if (out == nullptr || size < 16) return -1;
  // Covers ports 7778 to 7809, which leaves out the default port 7777.
  const int port = launcher_udp_find_free_port(kGuestFirstPort, kGuestPorts);
  if (port < 0) return -1;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "0.0.0.0:%d", port);
  // n does not count the terminator, so n equal to size is already too long.
  if (n < 0 || n >= size) return -1;
  std::memcpy(out, text, static_cast<size_t>(n) + 1);
  return 0;
}

// "host:7000" gives 7000. A missing colon, an empty or out of range number, or trailing text as in
// "host:70x" gives 7777.
extern "C" int launcher_endpoint_port(const char* endpoint) {
  if (endpoint == nullptr) return kDefaultPort;
  const std::string_view text(endpoint);
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return kDefaultPort;
  const std::string_view digits = text.substr(colon + 1);
  int port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first character that is no digit, so the end is compared too.
  if (ec != std::errc{} || end != digits.data() + digits.size() || !valid_port(port)) return kDefaultPort;
  return port;
}

// Swaps the part after the last colon, or adds one: "host:7000" with port 8000 becomes
// "host:8000".
extern "C" int launcher_endpoint_set_port(char* endpoint, int size, int port) {
  if (endpoint == nullptr || size < 4 || !valid_port(port)) return -1;
  std::string_view host(endpoint, ::strnlen(endpoint, static_cast<size_t>(size)));
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) host = host.substr(0, colon);
  // 63 characters, a colon, five digits and the terminator make 70, which fits in `text`.
  if (host.size() > 63) host = host.substr(0, 63);
  if (host.empty()) host = "0.0.0.0";
  // `host` still points into `endpoint`, so the result is built apart and copied over at the end.
  char text[96];
  const int n = std::snprintf(text, sizeof text, "%.*s:%d", static_cast<int>(host.size()), host.data(), port);
  // A result that does not fit leaves the text as it was.
  if (n < 0 || n >= size) return -1;
  std::memcpy(endpoint, text, static_cast<size_t>(n) + 1);
  return 0;
}
