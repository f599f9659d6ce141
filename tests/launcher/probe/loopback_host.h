// The probe's netplay host over the loopback lobby (tests/launcher/
// loopback_lobby): every slot of the table, answered from what the server
// last sent. Sockets are non-blocking and drained in `pump`; only a join
// waits (up to half a second) for the server's word on the password, since
// the launcher takes that answer from the call itself. Every call is logged
// with its arguments (passwords never); any address but 127.0.0.1 is
// refused.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/netplay/netplay_records.h"
#include "probe/open_popups.h"

namespace loopback {

// Writes one protocol word. Bytes outside letters, digits, '-', '_' and '.' become %XX, so a word
// holds no space or newline that could split it or end its line: "a b" gives "a%20b". A literal
// "!" is sent as "%21", which keeps it apart from the empty word.
inline std::string esc(const std::string& s) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  // The loop variable has to be unsigned. With a signed char, a byte such as 0xC3 would be
  // negative, which is out of range for isalnum and would make c >> 4 a bad index into hex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out.empty() ? std::string("!") : out;  // "!" is the empty word
}

// Reverses esc. "%41" gives "A", while a '%' without two hex digits after it is kept as an
// ordinary character, so malformed input still yields a word instead of failing.
inline std::string unesc(const std::string& s) {
  std::string out;
  if (s == "!") return out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const std::string h = s.substr(i + 1, 2);
      char* end = nullptr;
      const long v = std::strtol(h.c_str(), &end, 16);
      // strtol must have consumed both characters. For "%4x" it stops after the 4, the test fails,
      // and the '%' is copied literally.
      if (end == h.c_str() + 2) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Splits on runs of spaces and decodes each piece afterwards, so a space that was sent as %20
// stays inside its word. Repeated or trailing spaces add no empty words, and a blank line gives an
// empty vector. An empty word has to arrive as "!".
inline std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) words.push_back(unesc(line.substr(at, end - at)));
    at = end;
  }
  return words;
}

// Parses a whole decimal string. Trailing characters or an empty string give 0 with *ok false, so
// "12x" is 0 and not 12. Callers that must tell a real 0 from garbage have to pass ok.
inline int to_int(const std::string& s, bool* ok = nullptr) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  const bool good = !s.empty() && end != nullptr && *end == '\0';
  if (ok != nullptr) *ok = good;
  return good ? static_cast<int>(v) : 0;
}

// Copies into a fixed char array whose size is deduced from the argument. The result always ends
// in a zero byte and longer text is cut to N - 1 bytes; callers that can't accept a cut string
// check the length first.
template <size_t N>
void put(char (&out)[N], const std::string& s) {
  std::snprintf(out, N, "%s", s.c_str());
}

// Holds the connection, the lists built from server records and the callback table that reads
// them. The table keeps a raw pointer to this object, so a Host must stay at its address, and
// outlive the launcher's use of the table, once constructed.
class Host {
 public:
  OstrikLauncherCNetplayCallbacks table{};

  // A null log_path, or a file that can't be opened, leaves log_ null and turns logging off;
  // everything else works the same. No connection is made here: that waits for the connect
  // callback.
  Host(std::string url, const char* log_path, std::string account, std::string country)
      : url_(std::move(url)), account_(std::move(account)), country_(std::move(country)) {
    log_ = log_path != nullptr ? std::fopen(log_path, "w") : nullptr;
    wire();
  }
  ~Host() {
    if (fd_ >= 0) ::close(fd_);
    if (log_ != nullptr) std::fclose(log_);
  }

  void set_player(const char* name) { name_ = name != nullptr ? name : ""; }

 private:
  // kIdle means no attempt has been made for the current URL, kDown that one failed or was lost.
  // The connect callback starts from either and leaves kConnecting and kUp alone.
  enum class Link { kIdle, kConnecting, kUp, kDown };

  std::string url_, name_, account_, country_;
  std::FILE* log_ = nullptr;
  int fd_ = -1;
  Link link_ = Link::kIdle;
  // Byte buffers around the socket: in_ keeps a received line until its newline arrives, out_
  // keeps what the socket has not yet accepted.
  std::string in_, out_;
  bool hello_sent_ = false;
  // Each of these lists comes in a pair. Records collect in the incoming_ copy and replace the
  // visible one at the closing record, so the launcher never reads a half-received list.
  std::vector<NpLobbyRecord> lobbies_, incoming_lobbies_;
  std::vector<NpOnlineRecord> online_, incoming_online_;
  std::vector<NpSeatRecord> seats_, incoming_seats_;
  std::vector<NpChatRecord> chat_, server_chat_;
  bool in_room_ = false, is_host_ = false;
  int room_seats_ = 0;
  std::string room_id_;
  std::string error_;
  bool swap_pending_ = false;
  std::string swap_name_;
  int swap_seat_ = -1, swap_result_ = 0;
  bool match_ready_ = false;
  OstrikLauncherCNetplayMatch match_{};
  int delay_ = 6, prediction_ = 8;
  // The server's refusal of the latest join. It is kept apart from error_ because join_lobby waits
  // on it and turns it into a return code.
  std::string join_answer_;
  // Automatch: the server's queues, this player's place and the offer.
  std::vector<NpQueueRecord> queues_;
  // am_state_ is 0 when not queued, 1 while queued, 2 when an offer has arrived and 3 after
  // OFFERWAIT for that offer.
  int am_state_ = 0, waiting_ = 0;
  double queued_at_ = 0, offer_at_ = 0;
  bool offer_ = false;
  NpOpponentRecord opponent_{};
  std::string am_error_, queue_answer_;

  // Seconds on the monotonic clock, so queue times and offer countdowns don't jump when the wall
  // clock is set. Only differences between two readings mean anything.
  static double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  }

  // Recovers the object from the table's user_data. Every callback relies on being passed that
  // same pointer back.
  static Host& of(void* u) { return *static_cast<Host*>(u); }

  // Record i of a list into the launcher's buffer; 0 past the end.
  template <typename T>
  static int copy_at(const std::vector<T>& list, int i, void* out) {
    if (i < 0 || i >= static_cast<int>(list.size())) return 0;
    // A raw byte copy, so T has to be a plain record and out must have room for sizeof(T) bytes.
    // The void pointer gives no way to check either here.
    std::memcpy(out, &list[static_cast<size_t>(i)], sizeof(T));
    return 1;
  }

  void note(const char* name, const std::string& args = "") {
    if (log_ == nullptr) return;
    std::fprintf(log_, "%s(%s)\n", name, args.c_str());
    // Flushed after each call so the log is complete up to the last call even if the process dies
    // or is killed.
    std::fflush(log_);
  }

  // Queues one line and tries to write it at once. esc never returns an empty string, so after the
  // first word line is non-empty and each later word gets its separating space, even when the
  // first word was empty.
  void send(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + esc(w);
    out_ += line + "\n";
    flush();
  }

  // Writes as much of out_ as the socket takes and erases just that part, so a partial write
  // continues from the right byte next time. Unless the link is up it does nothing and the bytes
  // stay queued.
  void flush() {
    while (link_ == Link::kUp && !out_.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
      // by default end the process.
      const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        drop("send failed");
        return;
      }
      out_.erase(0, static_cast<size_t>(n));
    }
  }

  // Single exit for a failed or lost connection. Clearing hello_sent_ makes the next connection
  // introduce itself again. The lists are left as they were, so the launcher can still read the
  // last known lobbies.
  void drop(const char* why) {
    note("link_down", why);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    link_ = Link::kDown;
    in_room_ = false;
    hello_sent_ = false;
  }

  // "tcp://127.0.0.1:PORT"; anything else is refused.
  bool endpoint(sockaddr_in* a) {
    const std::string prefix = "tcp://127.0.0.1:";
    if (url_.rfind(prefix, 0) != 0) return false;
    bool ok = false;
    const int port = to_int(url_.substr(prefix.size()), &ok);
    if (!ok || port < 1 || port > 65535) return false;
    std::memset(a, 0, sizeof *a);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    // The address is built from the loopback constant, not parsed out of the URL; only the port
    // comes from the text.
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }

  void start_connect() {
    sockaddr_in a;
    if (!endpoint(&a)) {
      note("refused_url", url_);
      std::fprintf(stderr, "fake-netplay: refused lobby URL %s (only tcp://127.0.0.1:PORT)\n", url_.c_str());
      link_ = Link::kDown;
      return;
    }
    // SOCK_NONBLOCK keeps connect, send and recv from stalling the launcher's frame. SOCK_CLOEXEC
    // keeps the descriptor out of programs started with exec.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      link_ = Link::kDown;
      return;
    }
    const int r = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r == 0) {
      // A connect that completes at once skips kConnecting. Otherwise EINPROGRESS is the normal
      // non-blocking result, and pump_once finds out later how it ended.
      link_ = Link::kUp;
    } else if (errno == EINPROGRESS) {
      link_ = Link::kConnecting;
    } else {
      drop("connect refused");
    }
  }

  // One round of network work: finish connecting, greet, write, read, then apply complete lines.
  // wait_ms bounds each poll; the pump callback passes 0, while the joins pass 10 to give the
  // server time to answer.
  void pump_once(int wait_ms) {
    if (link_ == Link::kConnecting) {
      pollfd p{fd_, POLLOUT, 0};
      // Not writable yet means the connect is still running, so the link stays in kConnecting for
      // a later pump. Writable alone doesn't mean success: a failed connect also ends the poll,
      // and SO_ERROR tells the two apart.
      if (::poll(&p, 1, wait_ms) <= 0) return;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        drop(std::strerror(err));
        std::fprintf(stderr, "fake-netplay: lobby server unreachable: %s\n", std::strerror(err));
        return;
      }
      link_ = Link::kUp;
      note("link_up");
    }
    if (link_ != Link::kUp) return;
    if (!hello_sent_) {
      // Set before sending, because a failed send runs drop, which resets the flag to false.
      // Setting it afterwards would undo that and the next connection would skip its HELLO.
      hello_sent_ = true;
      send({"HELLO", name_, account_, country_});
      send({"LIST"});
    }
    flush();
    if (wait_ms > 0) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, wait_ms);
    }
    char buf[65536];
    // Reads until the socket has nothing more. EAGAIN is the usual way out and isn't an error; 0
    // means the peer closed.
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        drop("server closed");
        std::fprintf(stderr, "fake-netplay: the lobby server closed the connection%s\n",
                     in_.empty() ? "" : " in the middle of a line");
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        drop("recv failed");
      }
      break;
    }
    size_t nl;
    // Applies complete lines only. If "LEFT\nROO" has arrived, LEFT is applied and "ROO" waits in
    // in_ for the rest. Lines received just before a close are still applied.
    while ((nl = in_.find('\n')) != std::string::npos) {
      const std::string line = in_.substr(0, nl);
      in_.erase(0, nl + 1);
      apply(split_words(line));
    }
    // An unfinished line from a dead connection must not become the start of the first line of the
    // next one.
    if (link_ != Link::kUp) in_.clear();
  }

  // Reports a rejected record on stderr and in the log, then carries on; one bad line doesn't end
  // the connection.
  void bad(const std::vector<std::string>& w, const char* why) {
    std::fprintf(stderr, "fake-netplay: ignored %s record: %s\n", w.empty() ? "empty" : w[0].c_str(), why);
    note("bad_record", (w.empty() ? std::string() : w[0]) + " " + why);
  }

  // Updates the state from one record. The size checks count the keyword itself, so "w.size() >=
  // 8" means seven arguments. A known keyword with too few words falls through to the final else
  // and is reported there.
  void apply(const std::vector<std::string>& w) {
    if (w.empty()) return;
    const std::string& k = w[0];
    bool ok = true;
    if (k == "LOBBIES") {
      incoming_lobbies_.clear();
    } else if (k == "LOBBY" && w.size() >= 8) {
      NpLobbyRecord r{};
      // Refused, not cut: join_lobby sends the endpoint back to name the room, and a shortened one
      // would no longer match it.
      if (w[1].size() >= sizeof r.endpoint || w[2].size() >= sizeof r.name) return bad(w, "field too long");
      put(r.endpoint, w[1]);
      put(r.name, w[2]);
      put(r.country, w[3].substr(0, 2));
      r.players = to_int(w[4], &ok);
      r.seats = to_int(w[5]);
      r.locked = to_int(w[6]);
      r.kind = to_int(w[7]);
      r.latency_ms = 25;
      // ok covers the player count alone. The other numbers are read without a check and become 0
      // when malformed.
      if (!ok || r.players < 0) return bad(w, "player count");
      incoming_lobbies_.push_back(r);
    } else if (k == "END") {
      // END closes both the lobby and the online listing, and pending_ tells which one was
      // awaited. An empty lobby list replaces the old one only when pending_ is 'L', set by
      // refresh_lobbies.
      if (!incoming_lobbies_.empty() || pending_ == 'L') lobbies_ = incoming_lobbies_;
      if (pending_ == 'O') online_ = incoming_online_;
      pending_ = 0;
    } else if (k == "ONLINE") {
      incoming_online_.clear();
      pending_ = 'O';
    } else if (k == "PLAYER" && w.size() >= 7) {
      NpOnlineRecord r{};
      if (w[2].find(';') != std::string::npos) return bad(w, "account id with ';'");
      put(r.name, w[1]);
      put(r.account_id, w[2]);
      put(r.country, w[3].substr(0, 2));
      put(r.lobby_name, w[4]);
      r.in_lobby = w[4].empty() ? 0 : 1;
      r.hosting = to_int(w[5]);
      r.is_self = to_int(w[6]);
      incoming_online_.push_back(r);
    } else if (k == "ROOM" && w.size() >= 4) {
      room_id_ = w[1];
      room_seats_ = to_int(w[2]);
      is_host_ = to_int(w[3]) != 0;
      // Seats gather from here until ROOMEND, which publishes them and sets in_room_. Joining
      // therefore counts as done only once the full seat list is in.
      incoming_seats_.clear();
    } else if (k == "SEAT" && w.size() >= 8) {
      NpSeatRecord s{};
      s.slot = to_int(w[1], &ok);
      if (!ok || s.slot < 0 || s.slot > 7) return bad(w, "seat out of range");
      put(s.name, w[2]);
      put(s.account_id, w[3]);
      s.ready = to_int(w[4]);
      s.host = to_int(w[5]);
      s.latency_ms = to_int(w[6]);
      put(s.country, w[7].substr(0, 2));
      // The local seat is recognised by account id, not by name. Its latency is set to -1 whatever
      // the server sent.
      s.is_local = w[3] == account_ ? 1 : 0;
      if (s.is_local) s.latency_ms = -1;
      incoming_seats_.push_back(s);
    } else if (k == "ROOMEND") {
      seats_ = incoming_seats_;
      in_room_ = true;
    } else if (k == "LEFT") {
      in_room_ = false;
      seats_.clear();
      chat_.clear();
      room_id_.clear();
    } else if ((k == "CHAT" || k == "SCHAT") && w.size() >= 7) {
      NpChatRecord c{};
      const long long seq = std::strtoll(w[1].c_str(), nullptr, 10);
      // The sequence is parsed as 64 bits so that values too big for the record's 32-bit field are
      // refused instead of wrapping: 4294967296 would otherwise become 0.
      if (seq <= 0 || seq > 0xFFFFFFFFll) return bad(w, "sequence out of range");
      c.sequence = static_cast<uint32_t>(seq);
      put(c.name, w[2]);
      put(c.account_id, w[3]);
      put(c.text, w[4]);
      put(c.message_id, w[5]);
      c.mine = to_int(w[6]);
      (k == "CHAT" ? chat_ : server_chat_).push_back(c);
    } else if (k == "SWAPREQ" && w.size() >= 3) {
      swap_pending_ = true;
      swap_name_ = w[1];
      swap_seat_ = to_int(w[2]);
    } else if (k == "SWAPRESULT" && w.size() >= 2) {
      swap_result_ = to_int(w[1]);
    } else if (k == "MATCH" && w.size() >= 5) {
      const int settled = to_int(w[1]);
      // Refused before match_ is touched, so an unsettled record can neither overwrite an earlier
      // one nor raise match_ready_.
      if (settled == 0) return bad(w, "launch record not settled");
      match_ = {};
      match_.settled = settled;
      match_.seat_slot = to_int(w[2]);
      match_.session_number = to_int(w[3]);
      match_ready_ = true;
      note("match_record", w[2] + "," + w[3] + ",delay=" + w[4]);
    } else if (k == "ERROR" && w.size() >= 2) {
      // These three answer a join and go to join_answer_, where the waiting join_lobby sees them.
      // Other errors go to error_ for the launcher to read through last_error.
      if (w[1] == "wrong_password" || w[1] == "join_gone" || w[1] == "lobby_full") {
        join_answer_ = w[1];
      } else {
        error_ = w[1];
      }
    } else if (k == "WELCOME") {
      // Starts a new set of queues; the QUEUEDEF records that follow fill it. Without the clear, a
      // reconnect would list each queue twice.
      queues_.clear();
    } else if (k == "QUEUEDEF" && w.size() >= 5) {
      NpQueueRecord q{};
      if (w[1].empty() || w[1].size() >= sizeof q.id) return bad(w, "queue id");
      put(q.id, w[1]);
      put(q.label, w[2]);
      put(q.description, w[3]);
      put(q.release, w[4]);
      queues_.push_back(q);
    } else if (k == "QUEUED" && w.size() >= 3) {
      am_state_ = 1;
      queued_at_ = now();
      waiting_ = to_int(w[2]);
      // Ends the wait in automatch_join, as the "fail" of QUEUEFAIL does.
      queue_answer_ = "ok";
    } else if (k == "WAITING" && w.size() >= 2) {
      waiting_ = to_int(w[1]);
    } else if (k == "QUEUEFAIL" && w.size() >= 2) {
      am_error_ = w[1];
      queue_answer_ = "fail";
    } else if (k == "UNQUEUED") {
      am_state_ = 0;
    } else if (k == "OFFER" && w.size() >= 7) {
      NpOpponentRecord o{};
      put(o.name, w[1]);
      put(o.handle, w[2]);
      put(o.country, w[3].substr(0, 2));
      put(o.queue, w[4]);
      o.latency_ms = to_int(w[5]);
      o.seconds_left = to_int(w[6], &ok);
      // Checked before opponent_ and offer_ change, so a malformed offer leaves the present state
      // alone.
      if (!ok || o.seconds_left < 0) return bad(w, "negative countdown");
      opponent_ = o;
      offer_ = true;
      // Arrival time of the countdown. match_offer subtracts the time elapsed since then, so the
      // server need not send every second.
      offer_at_ = now();
      am_state_ = 2;
    } else if (k == "OFFERWAIT") {
      if (offer_) am_state_ = 3;
    } else if (k == "OFFERDONE") {
      offer_ = false;
      am_state_ = 0;
    } else {
      bad(w, "unknown or short");
    }
  }
  // Which listing the next END closes: 'L' for lobbies, 'O' for online players, 0 for neither.
  char pending_ = 0;

  void wire();
};

// Fills the table with lambdas that capture nothing, since only those convert to plain function
// pointers; their state comes through user_data. Strings are returned as pointers into this
// object's members and hold only until that member changes.
inline void Host::wire() {
  OstrikLauncherCNetplayCallbacks& t = table;
  t.user_data = this;
  t.lobby_url = [](void* u) { of(u).note("lobby_url"); return of(u).url_.c_str(); };
  t.set_lobby_url = [](void* u, const char* s) {
    of(u).note("set_lobby_url", s);
    Host& h = of(u);
    // Setting the same URL again keeps the connection. A new one closes the socket and returns to
    // kIdle, and the launcher must then call connect.
    if (h.url_ != s) {
      h.url_ = s;
      if (h.fd_ >= 0) ::close(h.fd_);
      h.fd_ = -1;
      h.link_ = Link::kIdle;
      h.hello_sent_ = false;
    }
  };
  t.connect = [](void* u) {
    of(u).note("connect");
    if (of(u).link_ == Link::kIdle || of(u).link_ == Link::kDown) of(u).start_connect();
  };
  t.is_connected = [](void* u) { of(u).note("is_connected"); return of(u).link_ == Link::kUp ? 1 : 0; };
  t.is_connecting = [](void* u) { of(u).note("is_connecting"); return of(u).link_ == Link::kConnecting ? 1 : 0; };
  t.pump = [](void* u) {
    of(u).note("pump", probe_popups::open_popups());
    of(u).pump_once(0);
  };
  t.set_player_name = [](void* u, const char* s) { of(u).note("set_player_name", s); of(u).name_ = s; };
  t.player_name = [](void* u) { of(u).note("player_name"); return of(u).name_.c_str(); };
  t.refresh_lobbies = [](void* u) {
    of(u).note("refresh_lobbies");
    // Marks the next END as closing a lobby list, so that an empty answer also clears the old
    // entries.
    of(u).pending_ = 'L';
    of(u).send({"LIST"});
  };
  t.lobby_count = [](void* u) { of(u).note("lobby_count"); return static_cast<int>(of(u).lobbies_.size()); };
  t.lobby_at = [](void* u, int i, void* out) {
    of(u).note("lobby_at", std::to_string(i));
    return copy_at(of(u).lobbies_, i, out);
  };
  t.local_ip = [](void* u, char* out, int size) {
    of(u).note("local_ip");
    std::snprintf(out, static_cast<size_t>(size), "%s", "127.0.0.1");
    return 1;
  };
  t.public_ip = [](void* u, char*, int) { of(u).note("public_ip"); return 0; };
  t.create_lobby = [](void* u, const char* name, const char* endpoint, const char* password,
                      const OstrikLauncherCSettings*, int lan, int seats) {
    // The log says only that a password was given, as ",locked", never what it is.
    of(u).note("create_lobby", std::string(name) + "," + endpoint + "," + std::to_string(lan) + "," +
                                   std::to_string(seats) + (password[0] != '\0' ? ",locked" : ""));
    if (of(u).link_ != Link::kUp) return 1;
    of(u).send({"CREATE", name, password, std::to_string(seats), "0"});
    of(u).send({"LIST"});
    return 0;
  };
  t.join_lobby = [](void* u, const void* lobby, const char* password, const char* bind) {
    Host& h = of(u);
    const auto* rec = static_cast<const NpLobbyRecord*>(lobby);
    h.note("join_lobby", std::string(rec->endpoint) + "," + bind);
    if (std::strncmp(rec->endpoint, "lan:", 4) == 0 && std::strncmp(rec->endpoint, "lan:127.0.0.1:", 14) != 0) {
      h.note("refused_address", rec->endpoint);
      std::fprintf(stderr, "fake-netplay: refused direct address %s (only 127.0.0.1)\n", rec->endpoint + 4);
      return -3;
    }
    if (h.link_ != Link::kUp) return 1;
    h.join_answer_.clear();
    // Both outcomes are reset before the request, or a leftover answer or an earlier room would
    // end the wait below at once with the wrong result. The loop runs at most 50 rounds of up to
    // 10 ms.
    h.in_room_ = false;
    h.send({"JOIN", rec->endpoint, password});
    // The password's verdict comes from the server; loopback answers at once.
    for (int i = 0; i < 50 && h.join_answer_.empty() && !h.in_room_ && h.link_ == Link::kUp; ++i) h.pump_once(10);
    // -2 is a wrong password and 0 a completed join. Everything else gives 1: a room that is gone
    // or full, a lost link or no answer in time.
    const int r = h.join_answer_ == "wrong_password" ? -2 : h.in_room_ ? 0 : 1;
    h.note("join_lobby_result", "= " + std::to_string(r));
    return r;
  };
  t.leave_lobby = [](void* u) {
    of(u).note("leave_lobby");
    of(u).send({"LEAVE"});
    // The room is emptied at once, without waiting for the server's LEFT, so in_lobby is already 0
    // on the next call.
    of(u).in_room_ = false;
    of(u).seats_.clear();
    of(u).chat_.clear();
  };
  t.in_lobby = [](void* u) { of(u).note("in_lobby"); return of(u).in_room_ ? 1 : 0; };
  t.is_host = [](void* u) { of(u).note("is_host"); return of(u).is_host_ ? 1 : 0; };
  t.seat_count = [](void* u) { of(u).note("seat_count"); return static_cast<int>(of(u).seats_.size()); };
  t.seat_at = [](void* u, int i, void* out) {
    of(u).note("seat_at", std::to_string(i));
    return copy_at(of(u).seats_, i, out);
  };
  t.move_member = [](void* u, int a, int b) {
    of(u).note("move_member", std::to_string(a) + "," + std::to_string(b));
    of(u).send({"MOVE", std::to_string(a), std::to_string(b)});
    return 0;
  };
  t.set_start_option = [](void* u, int f) { of(u).note("set_start_option", std::to_string(f)); };
  t.start_match = [](void* u, const OstrikLauncherCSettings*) {
    of(u).note("start_match", "delay=" + std::to_string(of(u).delay_));
    of(u).send({"START", std::to_string(of(u).delay_), std::to_string(of(u).prediction_)});
    return 0;
  };
  t.launch_ready = [](void* u) { of(u).note("launch_ready"); return of(u).match_ready_ ? 1 : 0; };
  t.launch_taken = [](void* u) { of(u).note("launch_taken"); of(u).match_ready_ = false; };
  // Copies the record without using it up; repeated calls return the same one until launch_taken
  // clears match_ready_.
  t.take_launch_record = [](void* u, OstrikLauncherCNetplayMatch* m) {
    of(u).note("take_launch_record");
    if (!of(u).match_ready_) return 0;
    *m = of(u).match_;
    return 1;
  };
  t.host_ip_at = [](void* u, int i, void* out) {
    of(u).note("host_ip_at", std::to_string(i));
    if (i != 0) return 0;
    auto* r = static_cast<NpHostAddressRecord*>(out);
    put(r->address, "127.0.0.1");
    put(r->label, "Loopback");
    return 1;
  };
  t.kick = [](void* u, int slot) { of(u).note("kick", std::to_string(slot)); of(u).send({"KICK", std::to_string(slot)}); };
  t.last_error = [](void* u) { of(u).note("last_error"); return of(u).error_.c_str(); };
  t.clear_last_error = [](void* u) { of(u).note("clear_last_error"); of(u).error_.clear(); };
  t.input_delay = [](void* u) { of(u).note("input_delay"); return of(u).delay_; };
  t.set_input_delay = [](void* u, int d) { of(u).note("set_input_delay", std::to_string(d)); of(u).delay_ = d; };
  t.room_player_seats = [](void* u) { of(u).note("room_player_seats"); return of(u).room_seats_; };
  t.rollback_enabled = [](void* u) { of(u).note("rollback_enabled"); return 1; };
  t.set_rollback = [](void* u, int f) { of(u).note("set_rollback", std::to_string(f)); };
  t.input_prediction = [](void* u) { of(u).note("input_prediction"); return of(u).prediction_; };
  t.set_input_prediction = [](void* u, int p) {
    of(u).note("set_input_prediction", std::to_string(p));
    of(u).prediction_ = p;
  };
  t.request_seat = [](void* u, int s) { of(u).note("request_seat", std::to_string(s)); of(u).send({"SEAT", std::to_string(s)}); return 0; };
  t.ask_swap = [](void* u, int s) {
    of(u).note("ask_swap", std::to_string(s));
    of(u).send({"SWAP", std::to_string(s)});
    // Holds 1 until SWAPRESULT replaces it or clear_swap_result zeroes it. send only writes and
    // never reads, so no server answer can be overwritten here.
    of(u).swap_result_ = 1;
    return 0;
  };
  // Leaves the request pending, so it can be polled each frame; answer_swap is what clears it. On
  // 0 neither name nor seat is written.
  t.swap_request = [](void* u, char* name, int size, int* seat) {
    of(u).note("swap_request", of(u).swap_pending_ ? "= 1" : "= 0");
    if (!of(u).swap_pending_) return 0;
    std::snprintf(name, static_cast<size_t>(size), "%s", of(u).swap_name_.c_str());
    *seat = of(u).swap_seat_;
    return 1;
  };
  t.answer_swap = [](void* u, int a) {
    of(u).note("answer_swap", std::to_string(a));
    of(u).swap_pending_ = false;
    of(u).send({"SWAPANSWER", std::to_string(a)});
  };
  t.swap_result = [](void* u) {
    of(u).note("swap_result", "= " + std::to_string(of(u).swap_result_));
    return of(u).swap_result_;
  };
  t.clear_swap_result = [](void* u) { of(u).note("clear_swap_result"); of(u).swap_result_ = 0; };
  t.lobby_chat_send = [](void* u, const char* s) {
    of(u).note("lobby_chat_send", s);
    if (of(u).link_ != Link::kUp || !of(u).in_room_) return 1;
    of(u).send({"CHAT", s});
    return 0;
  };
  t.lobby_chat_count = [](void* u) { of(u).note("lobby_chat_count"); return static_cast<int>(of(u).chat_.size()); };
  t.lobby_chat_at = [](void* u, int i, void* out) {
    of(u).note("lobby_chat_at", std::to_string(i));
    return copy_at(of(u).chat_, i, out);
  };
  t.online_count = [](void* u) { of(u).note("online_count"); return static_cast<int>(of(u).online_.size()); };
  t.online_at = [](void* u, int i, void* out) {
    of(u).note("online_at", std::to_string(i));
    return copy_at(of(u).online_, i, out);
  };
  t.server_chat_send = [](void* u, const char* s) {
    of(u).note("server_chat_send", s);
    if (of(u).link_ != Link::kUp) return 1;
    of(u).send({"SCHAT", s});
    return 0;
  };
  t.server_chat_count = [](void* u) {
    of(u).note("server_chat_count");
    return static_cast<int>(of(u).server_chat_.size());
  };
  t.server_chat_at = [](void* u, int i, void* out) {
    of(u).note("server_chat_at", std::to_string(i));
    return copy_at(of(u).server_chat_, i, out);
  };
  t.report_message = [](void* u, const char* const* ids, int n, const char* reason, const char* note) {
    // Only the first id is logged and sent, and an empty word stands in when n is 0, which keeps
    // the later words in position.
    of(u).note("report_message", std::string(n > 0 ? ids[0] : "") + "," + reason);
    of(u).send({"REPORT", n > 0 ? ids[0] : "", reason, note});
    return 0;
  };
  t.push_blocked_list = [](void* u, const char* s) { of(u).note("push_blocked_list", s); of(u).send({"BLOCKED", s}); };
  t.set_lan_mode = [](void* u, int m) { of(u).note("set_lan_mode", std::to_string(m)); };
  t.enter_netplay = [](void* u, int f) { of(u).note("enter_netplay", std::to_string(f)); };
  t.netplay_opened = [](void* u, int f) { of(u).note("netplay_opened", std::to_string(f)); };
  t.set_can_launch = [](void* u, int f) { of(u).note("set_can_launch", std::to_string(f)); };
  t.relay_flag = [](void* u) { of(u).note("relay_flag"); return 0; };

  t.automatch_available = [](void* u) {
    of(u).note("automatch_available");
    // Needs a live link as well as known queues, since queues_ keeps its contents after a
    // disconnect.
    return of(u).link_ == Link::kUp && !of(u).queues_.empty() ? 1 : 0;
  };
  t.automatch_queue_count = [](void* u) {
    of(u).note("automatch_queue_count");
    return static_cast<int>(of(u).queues_.size());
  };
  t.automatch_queue_at = [](void* u, int i, void* out) {
    of(u).note("automatch_queue_at", std::to_string(i));
    return copy_at(of(u).queues_, i, out);
  };
  t.automatch_join = [](void* u, const char* id) {
    Host& h = of(u);
    h.note("automatch_join", id);
    if (h.link_ != Link::kUp) return 1;
    h.am_error_.clear();
    // Cleared before sending so that the wait sees only the answer to this request. It ends on
    // QUEUED, QUEUEFAIL, a lost link or after 50 rounds; anything but "ok" returns 1.
    h.queue_answer_.clear();
    h.send({"QUEUE", id});
    // As with a join, the server's verdict is the call's answer.
    for (int i = 0; i < 50 && h.queue_answer_.empty() && h.link_ == Link::kUp; ++i) h.pump_once(10);
    const int r = h.queue_answer_ == "ok" ? 0 : 1;
    h.note("automatch_join_result", "= " + std::to_string(r));
    return r;
  };
  t.automatch_leave = [](void* u) {
    of(u).note("automatch_leave");
    of(u).send({"UNQUEUE"});
    of(u).am_state_ = 0;
  };
  t.automatch_state = [](void* u) { of(u).note("automatch_state"); return of(u).am_state_; };
  t.automatch_queue_seconds = [](void* u) {
    of(u).note("automatch_queue_seconds");
    // Whole seconds since QUEUED arrived, and 0 in any other state, so time spent on an offer
    // isn't counted.
    return of(u).am_state_ == 1 ? static_cast<int>(now() - of(u).queued_at_) : 0;
  };
  t.automatch_waiting_count = [](void* u) { of(u).note("automatch_waiting_count"); return of(u).waiting_; };
  t.match_offer = [](void* u, void* out) {
    of(u).note("match_offer");
    if (!of(u).offer_) return 0;
    // Works on a copy, because opponent_ must keep the countdown as received; subtracting from it
    // in place would take the elapsed time off again at each poll. With 10 seconds sent and 3.7
    // elapsed, the result is 10 - 3 = 7.
    NpOpponentRecord o = of(u).opponent_;
    const int left = o.seconds_left - static_cast<int>(now() - of(u).offer_at_);
    // An expired countdown stays at 0 and the offer is still reported; it ends when the server
    // sends OFFERDONE.
    o.seconds_left = left > 0 ? left : 0;
    std::memcpy(out, &o, sizeof o);
    return 1;
  };
  // Sends the answer without touching the local state, which moves on only with the server's
  // OFFERWAIT or OFFERDONE.
  t.answer_match_offer = [](void* u, int a) {
    of(u).note("answer_match_offer", std::to_string(a));
    of(u).send({"OFFERANSWER", std::to_string(a)});
  };
  t.automatch_error = [](void* u) { of(u).note("automatch_error"); return of(u).am_error_.c_str(); };
}

}  // namespace loopback
