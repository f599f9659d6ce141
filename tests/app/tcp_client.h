// A line client of the debug server on 127.0.0.1 for the tests, a free
// port to offer the program, and the value of a key in a reply.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace app_test {

// A port nobody listens on right now (another process may take it before
// the program binds it: callers retry on the bind failure line).
inline int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

// The value after "key": in a reply (digits, or a quoted text).
inline std::string value_of(const std::string& reply, const std::string& key) {
  const size_t at = reply.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  size_t i = at + key.size() + 3;
  if (reply[i] == '"') return reply.substr(i + 1, reply.find('"', i + 1) - i - 1);
  size_t end = i;
  while (end < reply.size() && reply[end] != ',' && reply[end] != '}' && reply[end] != ']') ++end;
  return reply.substr(i, end - i);
}

class TcpClient {
 public:
  TcpClient() = default;
  explicit TcpClient(int port) { connect(port); }
  ~TcpClient() { close(); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connect(int port) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    return connected_;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connected_ = false;
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // One request line out, one reply line back (without its line feed);
  // empty when the send fails or nothing comes within 20 s.
  std::string ask(const std::string& request) {
    const std::string line = request + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "";
    std::string got;
    while (got.find('\n') == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    if (!got.empty() && got.back() == '\n') got.pop_back();
    return got;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace app_test
