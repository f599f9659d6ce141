// Stand-in for the touch hub's debug commands until the touch hub is built:
// a touch request is answered as "no touch", every other line is declined.
#include <string>

namespace korvane {

bool touch_tcp_command(const std::string& line, std::string& reply) {
  if (line.find("\"touch_") == std::string::npos) return false;
  reply = "{\"ok\":false,\"error\":\"no touch\"}";
  return true;
}

}  // namespace korvane
