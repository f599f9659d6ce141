// The loopback debug server: one client at a time on 127.0.0.1, one request
// line in, one JSON line out. What a line means is the dispatcher's
// (debug_dispatch.h); the server only frames lines and guards its input.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/runtime_arm.h"

namespace armv4t {
struct CPUState;
}
namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace korvane::debug {

class TcpDebugServer {
 public:
  using Socket = int;
  static constexpr Socket kInvalidSocket = -1;
  static constexpr size_t kMaxLineBytes = 262144;

  // What the commands see of the run. Pointers are borrowed and may be null;
  // callbacks may be empty.
  struct Context {
    armv4t::CPUState* interp_cpu = nullptr;
    ArmCpuState* cpu = nullptr;
    gba::GbaBus* bus = nullptr;
    gba::GbaPpu* ppu = nullptr;
    std::function<bool()> step_frame;
    std::function<bool()> step_inst;
    std::function<bool(const std::string& path, std::string& error)> savestate_save;
    std::function<bool(const std::string& path, std::string& error)> savestate_load;
    std::function<uint32_t(const std::string& path)> fp_save;
    std::function<uint32_t(RuntimeTraceEntry* out, uint32_t capacity)> trace_copy;
    uint64_t* irq_entries = nullptr;
    uint64_t* swi_entries = nullptr;
    uint64_t* halt_steps = nullptr;
    uint64_t* vblank_irqs_raised = nullptr;
    uint64_t* steps = nullptr;
    uint64_t* cycles_elapsed = nullptr;
    uint32_t* last_step_cycles = nullptr;
    uint64_t* frames = nullptr;
    std::function<std::string()> misses_query;
    std::function<void()> resume;
    std::function<void()> pause;
    std::function<std::string()> run_status;
    std::function<bool(const std::string& line, std::string& reply)> extension;
    // Runs the job with the machine held still, on the thread that owns it;
    // false with a text when it cannot. Empty: the job runs directly (the
    // caller owns the machine).
    std::function<bool(const std::function<void()>& job, std::string& error)> with_machine;
    // Up to n frame steps at once, stopping at the first that fails; returns
    // the steps that succeeded. Empty: "run_frames" calls step_frame n times.
    std::function<uint64_t(uint64_t n)> step_frames;
  };

  TcpDebugServer() = default;
  TcpDebugServer(const TcpDebugServer&) = delete;
  TcpDebugServer& operator=(const TcpDebugServer&) = delete;

  // Serves until stopped or until a client sends "quit". False when the
  // server could not start. Port 0 lets the system choose (bound_port()).
  bool run(int port, const Context& ctx);
  // Any thread, any time: wakes a blocked accept or receive.
  void stop();
  // The port the listening socket is bound to; 0 when not listening.
  int bound_port() const;
  // Whether a request line is being answered (from its dispatch to the end
  // of its reply), so a stop can let an answer already given go out.
  bool answering() const { return answering_.load(); }

 private:
  // Serves one client; true when it asked to quit.
  bool serve_client(Socket client, const Context& ctx);

  std::atomic<bool> stop_requested_{false};
  std::atomic<Socket> listen_socket_{kInvalidSocket};
  std::atomic<Socket> client_socket_{kInvalidSocket};
  std::atomic<bool> answering_{false};
};

}  // namespace korvane::debug
