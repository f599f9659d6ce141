// An SDL virtual game controller for the probe, attached before the launcher
// lists its pads. Its left stick can be held off-centre until a file appears
// (a shot of the script, say), and A and B pressed together once another
// does.
#pragma once

#include <string>

namespace virtual_pad {

// Attaches the pad; false (with SDL's reason on standard error) when SDL
// cannot. `guid` gets its identifier text (40 bytes).
bool attach(char guid[40]);
// Starts the pad's moves: the stick off-centre now and at rest once
// `held_until` exists; A and B down together once `chord_at` exists, up
// 300 ms later. An empty path skips its move; each waits at most 20 s.
void play(const std::string& held_until, const std::string& chord_at);
// Stops the moves without touching the pad again (the launcher's run is
// over).
void stop();

}  // namespace virtual_pad
