// The inspection commands are not part of this build yet: each answers that
// it is not available, so a line naming one never reaches a later word.
#include <string>

#include "debug/debug_dispatch.h"

namespace korvane::debug {

void inspection_command(const TcpDebugServer::Context&, std::string_view word, std::string_view, std::string& reply) {
  std::string message(word.substr(1, word.size() - 2));
  message += ": not available in this build";
  emit_error(reply, message);
}

}  // namespace korvane::debug
