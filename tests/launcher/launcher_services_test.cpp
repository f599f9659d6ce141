// The launcher's small services: text lookup, mod-listing filters, UDP port
// probes (on ports the test holds, no traffic) and endpoint texts.
#include "launcher/launcher_services.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(LauncherText, IsTheTextItself) {
  EXPECT_STREQ(launcher_i18n_language(), "en");
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
  const char* caption = "PLAY";
  // Two char pointers compare by address here, so the lookup has to hand back the caller's own
  // pointer, not a copy with the same letters.
  EXPECT_EQ(launcher_i18n_text(caption), caption);
}

// A port counts when everything after the last colon is a number from 1 to 65535; otherwise the
// answer is 7777. So "a:b:1" gives 1, "host:12x" gives 7777, and the colons inside "[::1]" do not
// disturb the 7790 behind them.
TEST(LauncherEndpoint, PortOfAText) {
  const struct {
    const char* text;
    int port;
  } cases[] = {
      {nullptr, 7777},         {"", 7777},          {"host", 7777},       {"host:0", 7777},
      {"host:70000", 7777},    {"host:", 7777},     {"host:12x", 7777},   {"[::1]:7790", 7790},
      {"10.0.0.2:65535", 65535}, {"a:b:1", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text ? c.text : "null");
}

// The size column is the capacity the function is told, which may be smaller than the real array.
// "abc:7790" takes 8 characters and a terminator, so 9 is just enough; "abcdef:7790" would take
// 12, so 8 is refused and the old text stays. A missing host becomes 0.0.0.0.
TEST(LauncherEndpoint, SetPortRewritesTheText) {
  const struct {
    const char* before;
    int size;
    int port;
    int result;
    const char* after;
  } cases[] = {
      {":7777", 32, 7790, 0, "0.0.0.0:7790"},
      {"lobby.example", 32, 7790, 0, "lobby.example:7790"},
      {"10.0.0.2:7777", 32, 1, 0, "10.0.0.2:1"},
      {"[::1]:7777", 32, 7000, 0, "[::1]:7000"},
      {"", 32, 7790, 0, "0.0.0.0:7790"},
      {"host:1", 3, 7790, -1, "host:1"},        // size below 4
      {"host:1", 32, 0, -1, "host:1"},          // port outside the range
      {"host:1", 32, 65536, -1, "host:1"},
      {"abcdef:1", 8, 7790, -1, "abcdef:1"},    // does not fit: unchanged
      {"abc:1", 9, 7790, 0, "abc:7790"},        // exactly fits
  };
  for (const auto& c : cases) {
    char text[128];
    std::snprintf(text, sizeof text, "%s", c.before);
    EXPECT_EQ(launcher_endpoint_set_port(text, c.size, c.port), c.result) << c.before << " " << c.port;
    EXPECT_STREQ(text, c.after) << c.before << " " << c.port;
  }
  EXPECT_EQ(launcher_endpoint_set_port(nullptr, 32, 7790), -1);

  // The host part is cut to 63 characters.
  char text[128];
  const std::string host(80, 'h');
  std::snprintf(text, sizeof text, "%s:1", host.c_str());
  // Shortening the host is no failure: the call still returns 0, and the new port is kept whole
  // behind the 63 letters.
  EXPECT_EQ(launcher_endpoint_set_port(text, sizeof text, 2), 0);
  EXPECT_EQ(std::string(text), std::string(63, 'h') + ":2");
}

// Holds UDP ports on the loopback address for the length of a test.
class HeldPorts {
 public:
  // The bound socket stays open, and that is what keeps the port taken. When the bind fails, the
  // descriptor is closed at once and nothing is stored, so a caller has to look at the result
  // before counting on the port.
  bool hold(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    fds_.push_back(fd);
    return true;
  }
  ~HeldPorts() {
    for (int fd : fds_) ::close(fd);
  }

 private:
  // Open descriptors whose bind succeeded; the destructor closes them and so frees the ports.
  std::vector<int> fds_;
};

// A run of free ports the system picked, so parallel tests do not meet.
int free_run(int length) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port field stays 0, which makes bind choose a free port. getsockname then reads the
    // number back, and the socket is closed so that the probes below do not find this very port
    // taken.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    const int base = ntohs(a.sin_port);
    // Keeps the run inside the port range: with a length of 4 the highest base accepted is 65531.
    bool all = base + length <= 65535;
    // One taken port ends this loop and costs an attempt. After 50 attempts the function gives -1,
    // which the caller has to check.
    for (int i = 0; all && i < length; ++i) all = launcher_udp_port_available(base + i) != 0;
    if (all) return base;
  }
  return -1;
}

TEST(LauncherUdp, ProbesSeeHeldPorts) {
  EXPECT_EQ(launcher_udp_port_available(0), 0);
  EXPECT_EQ(launcher_udp_port_available(65536), 0);
  EXPECT_EQ(launcher_udp_port_available(-1), 0);

  const int base = free_run(4);
  ASSERT_GT(base, 0);
  EXPECT_EQ(launcher_udp_find_free_port(base, 4), base);
  HeldPorts held;
  ASSERT_TRUE(held.hold(base));
  ASSERT_TRUE(held.hold(base + 1));
  EXPECT_EQ(launcher_udp_port_available(base), 0);
  // The second argument is the number of ports to try, not the last port. With base and base + 1
  // held, a search over four stops at base + 2, while a search over two or one meets held ports
  // alone and gives -1.
  EXPECT_EQ(launcher_udp_find_free_port(base, 4), base + 2);
  EXPECT_EQ(launcher_udp_find_free_port(base, 2), -1);
  EXPECT_EQ(launcher_udp_find_free_port(base, 1), -1);
}

TEST(LauncherUdp, FindStaysWithinTheRange) {
  HeldPorts held;
  const bool a = held.hold(65534), b = held.hold(65535);
  if (!a || !b) GTEST_SKIP() << "65534/65535 in use elsewhere";
  // Only 65534 and 65535 are tried, both held: nothing past 65535.
  EXPECT_EQ(launcher_udp_find_free_port(65534, 32), -1);
}

TEST(LauncherUdp, GuestBindTakesTheFirstFreePortFrom7778) {
  HeldPorts held;
  // The expected text holds only if this test has both lower ports and 7780 is free. Another
  // process using one of them is no fault of the code, hence a skip and not a failure.
  if (!held.hold(7778) || !held.hold(7779) || !launcher_udp_port_available(7780)) {
    GTEST_SKIP() << "7778..7780 in use elsewhere";
  }
  char out[32] = "unchanged";
  EXPECT_EQ(launcher_udp_prepare_guest_bind(out, sizeof out), 0);
  EXPECT_STREQ(out, "0.0.0.0:7780");
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 32), -1);
  char small[15] = "unchanged";
  EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
  EXPECT_STREQ(small, "unchanged");

  // The results are ignored on purpose: a port that cannot be bound here may already be taken
  // elsewhere, which serves as well. The loop below checks what matters, that none of the 32 ports
  // from 7778 to 7809 is free.
  for (int p = 7780; p <= 7809; ++p) held.hold(p);
  char none[32] = "unchanged";
  bool all_held = true;
  for (int p = 7778; p <= 7809; ++p) all_held = all_held && !launcher_udp_port_available(p);
  if (!all_held) return;
  EXPECT_EQ(launcher_udp_prepare_guest_bind(none, sizeof none), -1);
  EXPECT_STREQ(none, "unchanged");
}

// A provider over a fixed list of features.
struct FakeFeature {
  const char* package;
  int concealed;
  int reveal;
};
// Both callbacks ignore their context pointer and read this list, so a test fills it before it
// calls the filters.
std::vector<FakeFeature> g_features;

int fake_count(void*) { return static_cast<int>(g_features.size()); }
// An index outside the list returns 0 and leaves the record untouched; otherwise the three fields
// the filters are tested on are filled in and the result is 1.
int fake_at(void*, int index, OstrikLauncherCModFeature* out) {
  if (index < 0 || index >= static_cast<int>(g_features.size())) return 0;
  std::snprintf(out->package_name, sizeof out->package_name, "%s", g_features[index].package);
  out->concealed = g_features[index].concealed;
  out->reveal = g_features[index].reveal;
  return 1;
}

TEST(LauncherModFilters, ListingRules) {
  g_features = {{"Camera", 1, 0}, {"Camera", 1, 1}, {"Music", 0, 0}, {"Music", 1, 0}};
  OstrikLauncherCModProvider p{};
  p.feature_count = fake_count;
  p.feature_at = fake_at;
  OstrikLauncherCModFeature f{};

  // Hiding on: the all-concealed package is not listed and its features are
  // neither listed nor counted.
  p.hide_concealed = 1;
  EXPECT_EQ(launcher_mod_package_listed(&p, "Camera"), 0);
  EXPECT_EQ(launcher_mod_package_listed(&p, "Music"), 1);
  EXPECT_EQ(launcher_mod_package_listed(&p, "Elsewhere"), 1);  // no feature of its own
  EXPECT_EQ(launcher_mod_package_listed(&p, nullptr), 1);
  // Just the open Music feature counts. The second Camera entry has reveal set, but that does not
  // help while hiding is on.
  EXPECT_EQ(launcher_mod_listed_feature_count(&p), 1);
  f.concealed = 1;
  f.reveal = 1;
  EXPECT_EQ(launcher_mod_feature_concealed(&p, &f), 1);
  EXPECT_EQ(launcher_mod_feature_listed(&p, &f), 0);

  // Hiding off: a concealed feature is listed only when revealed.
  p.hide_concealed = 0;
  EXPECT_EQ(launcher_mod_feature_concealed(&p, &f), 0);
  EXPECT_EQ(launcher_mod_feature_listed(&p, &f), 1);
  f.reveal = 0;
  EXPECT_EQ(launcher_mod_feature_listed(&p, &f), 0);
  // Without a provider the rule is the same as with hiding off: a concealed feature needs reveal.
  EXPECT_EQ(launcher_mod_feature_listed(nullptr, &f), 0);
  f.reveal = 1;
  EXPECT_EQ(launcher_mod_feature_listed(nullptr, &f), 1);
  // The revealed Camera feature and the open Music feature count; the two concealed ones without
  // reveal do not.
  EXPECT_EQ(launcher_mod_listed_feature_count(&p), 2);
  EXPECT_EQ(launcher_mod_package_listed(&p, "Camera"), 1);
  f.concealed = 0;
  f.reveal = 0;
  EXPECT_EQ(launcher_mod_feature_listed(&p, &f), 1);
  EXPECT_EQ(launcher_mod_feature_listed(&p, nullptr), 0);
  EXPECT_EQ(launcher_mod_feature_concealed(nullptr, &f), 0);
  EXPECT_EQ(launcher_mod_feature_concealed(&p, nullptr), 0);

  // Missing slots.
  p.hide_concealed = 1;
  EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
  OstrikLauncherCModProvider no_at = p;
  no_at.feature_at = nullptr;
  EXPECT_EQ(launcher_mod_listed_feature_count(&no_at), 0);
  // With no way to look at the features, nothing shows that the package is concealed, so it stays
  // listed even though hiding is on.
  EXPECT_EQ(launcher_mod_package_listed(&no_at, "Camera"), 1);
  OstrikLauncherCModProvider no_count = p;
  no_count.feature_count = nullptr;
  EXPECT_EQ(launcher_mod_listed_feature_count(&no_count), 0);
  EXPECT_EQ(launcher_mod_package_listed(nullptr, "Camera"), 1);
}

}  // namespace
