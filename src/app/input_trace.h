// Key input recorded to and replayed from text files headed
// "# korvane-keyinput-v1", and the scripted assist actions of
// KORVANE_ASSIST_SCRIPT.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

inline constexpr uint16_t kNoKeysPressed = 0x3FF;

struct InputTraceEvent {
  uint64_t frame = 0;
  uint16_t keys = kNoKeysPressed;  // active low, 10 bits
};

// Reads a whole trace: empty lines and lines starting with "#" are skipped;
// every other line is "frame,0xKEYS" (decimal frame, hexadecimal keys of at
// most 0x3FF, frames never decreasing). On a bad line false with the line in
// `*bad_line`.
bool parse_input_trace(std::string_view text, std::vector<InputTraceEvent>* events, std::string* bad_line);

// Writes a trace as the run records it: the two header lines, then one line
// per change of the key state, each flushed at once.
class InputTraceRecorder {
 public:
  InputTraceRecorder() = default;
  ~InputTraceRecorder();
  InputTraceRecorder(const InputTraceRecorder&) = delete;
  InputTraceRecorder& operator=(const InputTraceRecorder&) = delete;

  // Creates or truncates the file and writes the header; false when it
  // cannot be created.
  bool open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }
  // Appends a line on the first call and whenever `keys` differs from the
  // last recorded value.
  void record(uint64_t frame, uint16_t keys);

 private:
  std::FILE* file_ = nullptr;
  bool recorded_any_ = false;
  uint16_t last_keys_ = kNoKeysPressed;
};

// The key state a replayed trace holds at `frame`: the cursor moves to the
// last event at or before the frame; before the first event's frame there
// is none (false).
bool replay_keys_at(const std::vector<InputTraceEvent>& events, uint64_t frame, size_t* cursor, uint16_t* keys);

enum class AssistAction : uint32_t { FastOn = 0, FastOff = 1, Save = 2, Load = 3, Rewind = 4 };

struct AssistScriptEvent {
  uint64_t step = 0;  // host service step at which it fires
  AssistAction action = AssistAction::FastOn;
  uint32_t slot = 0;  // 1..10 for save and load
  std::string text;   // the action as written
};

// "N:action;N:action...": N a non-zero decimal step, never smaller than the
// one before; actions "fast_on", "fast_off", "rewind", "saveK", "loadK" with
// K 1..10. On a bad entry false with its text in `*bad_entry`.
bool parse_assist_script(std::string_view text, std::vector<AssistScriptEvent>* events, std::string* bad_entry);

}  // namespace korvane
