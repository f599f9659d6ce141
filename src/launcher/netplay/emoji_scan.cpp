// Finding emoji clusters in UTF-8 text: elements (keycaps, flags, emoji with
// their modifiers and tags) joined by zero-width joiners.
#include <cstddef>
#include <cstdint>

#include "launcher/netplay/launcher_emoji.h"

namespace {

// Finds the next emoji cluster in a UTF-8 buffer by decoding bytes and matching the code points
// against two range tables. ostrik_emoji_scan skips characters that begin no emoji, asks
// scan_element how many bytes one element takes, then adds further elements while a zero-width
// joiner links them. scan_element looks ahead through peek, which makes the end of the text look
// like an ordinary non-emoji character. An element length of 0 means no match, and no state is
// kept between calls.
struct Range {
  uint32_t lo, hi;
};

// in_ranges needs the ranges in ascending order without overlap, so a new one goes in at its
// sorted place.
constexpr Range kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Some points here are in kPresentation too, such as 0x2693 inside 0x2692 to 0x2697. scan_element
// tests that table first, so those count without a variation selector.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C},
    {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
    {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},
    {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

template <size_t N>
bool in_ranges(const Range (&table)[N], uint32_t cp) {
  // Sorted and short: a binary search over the low ends.
  size_t lo = 0, hi = N;
  // Finds the first range that does not end before cp, the one range that could hold it. For
  // 0x23F1 in kPresentation that is 0x23F3, whose low end is above cp, so the answer is no. Past
  // the last range lo equals N, which is tested before the table is read.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (table[mid].hi < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < N && table[lo].lo <= cp;
}

bool is_modifier(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool is_regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// The code point at `at` (U+FFFD past the end: never an emoji part).
uint32_t peek(const unsigned char* b, int len, int at, int* used) {
  uint32_t cp = 0xFFFD;
  *used = at < len ? utf8_decode(b + at, len - at, &cp) : 0;
  return *used > 0 ? cp : 0xFFFD;
}

}  // namespace

int utf8_decode(const unsigned char* b, int len, uint32_t* out) {
  if (len <= 0) return 0;
  const unsigned char c = b[0];
  // Tests the index before reading, so a sequence cut off by the end of the buffer is not read
  // past it and falls through to U+FFFD.
  auto cont = [&](int i) { return i < len && (b[i] & 0xC0) == 0x80; };
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  if ((c & 0xE0) == 0xC0 && cont(1)) {
    *out = (uint32_t(c & 0x1F) << 6) | (b[1] & 0x3F);
    return 2;
  }
  if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    *out = (uint32_t(c & 0x0F) << 12) | (uint32_t(b[1] & 0x3F) << 6) | (b[2] & 0x3F);
    return 3;
  }
  if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    *out = (uint32_t(c & 0x07) << 18) | (uint32_t(b[1] & 0x3F) << 12) | (uint32_t(b[2] & 0x3F) << 6) | (b[3] & 0x3F);
    return 4;
  }
  *out = 0xFFFD;
  return 1;
}

int is_emoji_presentation(uint32_t cp) { return in_ranges(kPresentation, cp) ? 1 : 0; }
int is_emoji_text_default(uint32_t cp) { return in_ranges(kTextDefault, cp) ? 1 : 0; }

int scan_element(const unsigned char* b, int len) {
  int n = 0;
  const uint32_t first = peek(b, len, 0, &n);
  if (n == 0) return 0;
  int at = n, used = 0;
  if (first == '#' || first == '*' || (first >= '0' && first <= '9')) {
    uint32_t cp = peek(b, len, at, &used);
    if (cp == 0xFE0F) {
      at += used;
      cp = peek(b, len, at, &used);
    }
    // Without the closing U+20E3 the digit is plain text. The selector is optional: '1' FE0F 20E3
    // takes 1 + 3 + 3 = 7 bytes, '1' 20E3 takes 4.
    return cp == 0x20E3 ? at + used : 0;
  }
  if (is_regional(first)) {
    const uint32_t cp = peek(b, len, at, &used);
    // Two indicators make one flag of 8 bytes; a single one still counts as an element of 4 bytes.
    return is_regional(cp) ? at + used : at;
  }
  if (is_emoji_presentation(first)) {
    uint32_t cp = peek(b, len, at, &used);
    if (cp == 0xFE0F) {
      at += used;
      cp = peek(b, len, at, &used);
    }
    if (!is_modifier(first) && is_modifier(cp)) {
      at += used;
      cp = peek(b, len, at, &used);
    }
    // A tag sequence counts only with its closing cancel tag.
    int tags = at;
    while (cp >= 0xE0020 && cp <= 0xE007E) {
      tags += used;
      cp = peek(b, len, tags, &used);
    }
    // Needs at least one tag before the cancel tag. Otherwise at still stands before the tags, and
    // the element ends there.
    if (tags > at && cp == 0xE007F) at = tags + used;
    return at;
  }
  if (is_emoji_text_default(first)) {
    uint32_t cp = peek(b, len, at, &used);
    // Without U+FE0F these characters stay text: a bare U+00A9 gives 0, while C2 A9 EF B8 8F gives
    // 5.
    if (cp != 0xFE0F) return 0;
    at += used;
    cp = peek(b, len, at, &used);
    if (is_modifier(cp)) at += used;
    return at;
  }
  return 0;
}

// Reports the first cluster at or after from as a byte offset and byte length and returns 1; on 0
// the outputs are untouched. To walk a text, call again with from set to start plus length.
extern "C" int ostrik_emoji_scan(const char* text, int len, int from, int* out_start, int* out_len) {
  if (text == nullptr || out_start == nullptr || out_len == nullptr || from < 0) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  int at = from;
  while (at < len) {
    // Plain ASCII (the bulk of chat) starts no element but a keycap.
    const unsigned char c = b[at];
    if (c < 0x80 && c != '#' && c != '*' && (c < '0' || c > '9')) {
      ++at;
      continue;
    }
    const int element = scan_element(b + at, len - at);
    if (element == 0) {
      uint32_t cp = 0;
      const int step = utf8_decode(b + at, len - at, &cp);
      at += step > 0 ? step : 1;
      continue;
    }
    int end = at + element;
    for (;;) {
      int joiner = 0;
      // Both byte forms decode to U+200D in utf8_decode: E2 80 8D and F0 82 80 8D each give (2 <<
      // 12) + 0x0D. The length is tested before the bytes are read.
      if (end + 3 <= len && b[end] == 0xE2 && b[end + 1] == 0x80 && b[end + 2] == 0x8D) {
        joiner = 3;
      } else if (end + 4 <= len && b[end] == 0xF0 && b[end + 1] == 0x82 && b[end + 2] == 0x80 && b[end + 3] == 0x8D) {
        joiner = 4;
      }
      if (joiner == 0) break;
      const int next = scan_element(b + end + joiner, len - end - joiner);
      // A joiner with no element after it stays outside the cluster, which ends before it.
      if (next == 0) break;
      end += joiner + next;
    }
    *out_start = at;
    *out_len = end - at;
    return 1;
  }
  return 0;
}
