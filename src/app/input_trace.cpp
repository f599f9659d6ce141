/*
 * Reads and writes key traces and parses assist scripts. The recorder writes a line only when the
 * keys change, and replay_keys_at holds an event's keys until the next one is due, so the gaps
 * fill themselves. Both parsers collect into a local list and hand it over once the whole text is
 * accepted, so bad input leaves the caller's list as it was. Times may repeat but not go backwards
 * in either format.
 */
#include "app/input_trace.h"

#include <limits>

namespace korvane {

namespace {

// Plain comparisons do not depend on the locale and, unlike the <cctype> functions, are defined
// for negative char values.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Decimal digits from `pos` into `out`; false without a digit or past 64 bits.
bool take_decimal(std::string_view s, size_t* pos, uint64_t* out) {
  size_t i = *pos;
  uint64_t v = 0;
  const size_t start = i;
  while (i < s.size() && is_digit(s[i])) {
    const uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Tested before the multiplication, which could wrap. After 1844674407370955161 a 5 still fits
    // and a 6 is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
    ++i;
  }
  // On failure neither pos nor out has been written.
  if (i == start) return false;
  *pos = i;
  *out = v;
  return true;
}

// One event line: "frame,0xKEYS", surrounding white space allowed, nothing else.
bool parse_event_line(std::string_view line, InputTraceEvent* event) {
  size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  uint64_t frame = 0;
  if (!take_decimal(line, &i, &frame)) return false;
  // Only a lower-case x directly after the comma matches; a line that ends early compares unequal.
  if (line.substr(i, 3) != ",0x") return false;
  i += 3;
  uint32_t keys = 0;
  const size_t start = i;
  while (i < line.size() && hex_value(line[i]) >= 0) {
    keys = keys * 16 + static_cast<uint32_t>(hex_value(line[i]));
    // Checking after each digit stops long before keys could wrap, however many digits follow.
    // Leading zeros are accepted.
    if (keys > kNoKeysPressed) return false;
    ++i;
  }
  if (i == start) return false;
  while (i < line.size() && is_space(line[i])) ++i;
  if (i != line.size()) return false;
  event->frame = frame;
  event->keys = static_cast<uint16_t>(keys);
  return true;
}

}  // namespace

bool parse_input_trace(std::string_view text, std::vector<InputTraceEvent>* events, std::string* bad_line) {
  std::vector<InputTraceEvent> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Accepts files with CRLF line ends; without this a blank line would hold a lone '\r' and be
    // refused.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    InputTraceEvent event;
    // Equal frames pass, and replay then uses the last of them.
    if (!parse_event_line(line, &event) || (!out.empty() && event.frame < out.back().frame)) {
      if (bad_line != nullptr) *bad_line = std::string(line);
      return false;
    }
    out.push_back(event);
  }
  *events = std::move(out);
  return true;
}

InputTraceRecorder::~InputTraceRecorder() {
  if (file_ != nullptr) std::fclose(file_);
}

// Opening again closes the earlier file first. If the new one cannot be opened, file_ is null and
// record() does nothing.
bool InputTraceRecorder::open(const std::string& path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) return false;
  // Both lines start with '#', so parse_input_trace skips them.
  std::fputs("# korvane-keyinput-v1\n# frame,keyinput_active_low\n", file_);
  std::fflush(file_);
  // Makes the first record() write a line even when no key is pressed, giving the replay a
  // starting state.
  recorded_any_ = false;
  last_keys_ = kNoKeysPressed;
  return true;
}

void InputTraceRecorder::record(uint64_t frame, uint16_t keys) {
  if (file_ == nullptr) return;
  // Masking before the comparison keeps stray upper bits from adding lines or producing a value
  // the parser would refuse.
  keys &= kNoKeysPressed;
  if (recorded_any_ && keys == last_keys_) return;
  std::fprintf(file_, "%llu,0x%04X\n", static_cast<unsigned long long>(frame), keys);
  // Flushed per line, so the events so far reach the file even if the process ends abruptly.
  std::fflush(file_);
  recorded_any_ = true;
  last_keys_ = keys;
}

// The cursor only moves forward through the list, so frames should be asked for in rising order.
// With events at 0, 10 and 20, frame 15 moves it to the second event and gives that one's keys.
// Before the first event the result is false and keys is not written.
bool replay_keys_at(const std::vector<InputTraceEvent>& events, uint64_t frame, size_t* cursor, uint16_t* keys) {
  if (events.empty()) return false;
  // A cursor past the end, perhaps left from a longer list, is pulled back to the last event.
  size_t c = *cursor < events.size() ? *cursor : events.size() - 1;
  while (c + 1 < events.size() && events[c + 1].frame <= frame) ++c;
  *cursor = c;
  if (events[c].frame > frame) return false;
  *keys = events[c].keys;
  return true;
}

// Entries are step:action pairs split by ';', such as "5:fast_on;20:save3". Empty entries are
// skipped and spaces are not allowed.
bool parse_assist_script(std::string_view text, std::vector<AssistScriptEvent>* events, std::string* bad_entry) {
  std::vector<AssistScriptEvent> out;
  size_t pos = 0;
  // pos may equal the size, so empty text or a trailing ';' yields one empty entry, which ends the
  // loop.
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) {
      if (end == text.size()) break;
      continue;
    }
    const auto bad = [&] {
      if (bad_entry != nullptr) *bad_entry = std::string(entry);
      return false;
    };
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos) return bad();
    size_t i = 0;
    uint64_t step = 0;
    // The digits must reach right up to the colon, so "5x:rewind" fails. Step 0 is refused because
    // host_service_step counts from 1.
    if (!take_decimal(entry, &i, &step) || i != colon || step == 0) return bad();
    if (!out.empty() && step < out.back().step) return bad();
    const std::string_view action = entry.substr(colon + 1);
    AssistScriptEvent event;
    event.step = step;
    event.text = std::string(action);
    if (action == "fast_on") {
      event.action = AssistAction::FastOn;
    } else if (action == "fast_off") {
      event.action = AssistAction::FastOff;
    } else if (action == "rewind") {
      event.action = AssistAction::Rewind;
    } else if (action.substr(0, 4) == "save" || action.substr(0, 4) == "load") {
      event.action = action[0] == 's' ? AssistAction::Save : AssistAction::Load;
      size_t j = 4;
      uint64_t slot = 0;
      // The slot must fill the rest of the action: "save", "save3x" and "save11" all fail.
      if (!take_decimal(action, &j, &slot) || j != action.size() || slot < 1 || slot > 10) return bad();
      event.slot = static_cast<uint32_t>(slot);
    } else {
      return bad();
    }
    out.push_back(std::move(event));
  }
  *events = std::move(out);
  return true;
}

}  // namespace korvane
