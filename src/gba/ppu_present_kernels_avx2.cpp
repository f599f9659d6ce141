// The presentation row pass (and the hidden blocks' scan) built for AVX2;
// used only where the CPU runs it.
#include "gba/ppu_kernels.h"
#include "gba/ppu_present.h"
#include "gba/ppu_present_kernels.h"
#include "gba/ppu_present_rows_avx2.h"

#if KORVANE_PPU_AVX2_BUILD

#include <immintrin.h>

#include <algorithm>

#include "gba/ppu_compose.h"

#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)

namespace gba::ppu::avx2 {

namespace {

void pack(uint8_t* out, const uint32_t* rgb, uint32_t count) {
  const __m256i shuffle = pack_shuffle();
  uint32_t k = 0;
  for (; k + 10 <= count; k += 8) store_packed(out + 3 * k, load8x32(rgb + k), shuffle);
  baseline_present_kernels().pack(out + 3 * k, rgb + k, count - k);
}

// row, or with out row_packed: groups whose stores stay inside the row
// (eight pixels and the four bytes past them) go to out at once, the rest
// through rgb and pack.
template <bool kPacked>
uint32_t row_of(uint8_t* out, uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers, uint32_t width,
                const PresentRowInputs& in, uint32_t* slow) {
  const uint32_t packed_end = kPacked && width >= 10 ? ((width - 10) / 8 + 1) * 8 : 0;
  uint32_t k = 0;
  // A row told that its fine gate is kNone throughout shows no replaced
  // sprite: the form without them gives its colours.
  const bool fine_shows = fine != nullptr && !(in.gates_uniform && width != 0 && in.fine_gate != nullptr &&
                                               in.fine_gate[0] == pixel::kNone);
  uint32_t slow_count = fine_shows
                            ? row_lanes_of<true, kPacked>(out, rgb, fine, layers, width, in, slow, k, packed_end)
                            : row_lanes_of<false, kPacked>(out, rgb, fine, layers, width, in, slow, k, packed_end);
  if (k < width) {
    // A row under eight pixels through the baseline pass, on shifted rows.
    const uint8_t* tail_layers[4];
    for (int a = 0; a < in.layer_count; ++a) tail_layers[a] = layers[a] + k;
    PresentRowInputs tail = in;
    tail.front_blocks = nullptr;  // its blocks count from the row's start
    auto shift = [k](const uint32_t*& p) {
      if (p != nullptr) p += k;
    };
    for (const uint32_t** p : {&tail.top, &tail.base_top, &tail.sprites, &tail.first_gate, &tail.fine_gate,
                               &tail.native_rgb})
      shift(*p);
    for (int a = 0; a < in.layer_count; ++a) shift(tail.layer_record[a]);
    const uint32_t more = baseline_present_kernels().row(rgb + k, fine != nullptr ? fine + k : nullptr, tail_layers,
                                                         width - k, tail, slow + slow_count);
    for (uint32_t i = 0; i < more; ++i) slow[slow_count + i] += k;
    slow_count += more;
  }
  if (kPacked) pack(out + 3 * packed_end, rgb + packed_end, width - packed_end);
  return slow_count;
}

uint32_t row(uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers, uint32_t width,
             const PresentRowInputs& in, uint32_t* slow) {
  return row_of<false>(nullptr, rgb, fine, layers, width, in, slow);
}

uint32_t row_packed(uint8_t* out, uint32_t* rgb, const uint32_t* fine, const uint8_t* const* layers, uint32_t width,
                    const PresentRowInputs& in, uint32_t* slow) {
  return row_of<true>(out, rgb, fine, layers, width, in, slow);
}

void sprite_run(uint32_t* records, const uint8_t* indices, uint32_t count, uint32_t base) {
  const __m256i base_v = _mm256_set1_epi32(static_cast<int>(base));
  const __m256i depth = _mm256_set1_epi32(static_cast<int>(base >> pixel::kDepthShift));
  const __m256i zero = _mm256_setzero_si256();
  // Records and candidates have their top two bits clear: signed
  // comparisons order them.
  auto merged = [&](__m256i index, __m256i r) __attribute__((always_inline)) {
    const __m256i candidate = _mm256_add_epi32(base_v, index);
    const __m256i keep = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi32(index, zero),
                        _mm256_cmpeq_epi32(_mm256_srli_epi32(r, pixel::kDepthShift), depth)),
        _mm256_cmpgt_epi32(candidate, r));
    return _mm256_blendv_epi8(candidate, r, keep);
  };
  auto eight = [&](uint32_t k) __attribute__((always_inline)) {
    __m256i index = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(indices + k)));
    // Hidden from the compiler, which would otherwise compare the bytes
    // before widening them and join the three masks in halves (narrowed
    // and widened again: nine instructions more for eight records).
    asm("" : "+x"(index));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(records + k), merged(index, load8x32(records + k)));
  };
  if (count >= 8) {
    uint32_t k = 0;
    for (; k + 8 <= count; k += 8) eight(k);
    // A record this run made is this sprite's, which the run keeps: the
    // last eight again finish the run.
    if (k < count) eight(count - 8);
    return;
  }
  // Fewer than eight: the records masked, the indices copied out.
  if (count == 0) return;
  uint8_t bytes[8] = {};
  for (uint32_t k = 0; k < count; ++k) bytes[k] = indices[k];
  const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  int* const at = reinterpret_cast<int*>(records);
  const __m256i index = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
  _mm256_maskstore_epi32(at, mask, merged(index, _mm256_maskload_epi32(at, mask)));
}

// Eight output columns span at most eight native ones (the picture is at
// least 240 wide): one load of those and one permute. Near the line's end
// the load is masked, so nothing past the 240 columns is read.
void spread(uint32_t* out, const uint32_t* per_column, const uint16_t* native_of, uint32_t width) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  uint32_t k = 0;
  // native_of only rises: the groups whose eight columns lie inside the
  // line come first, each with its permutation made from its own first
  // column, broadcast from the load of the eight.
  for (; k + 8 <= width; k += 8) {
    const uint32_t base = native_of[k];
    if (base + 8 > static_cast<uint32_t>(kLineWidth)) break;
    const __m128i columns16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(native_of + k));
    const __m256i at = _mm256_cvtepu16_epi32(_mm_sub_epi16(columns16, _mm_broadcastw_epi16(columns16)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permutevar8x32_epi32(load8x32(per_column + base), at));
  }
  for (; k + 8 <= width; k += 8) {
    const uint32_t base = native_of[k];
    const __m256i at = _mm256_sub_epi32(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(native_of + k))),
        _mm256_set1_epi32(static_cast<int>(base)));
    const __m256i columns =
        base + 8 <= static_cast<uint32_t>(kLineWidth)
            ? load8x32(per_column + base)
            : _mm256_maskload_epi32(reinterpret_cast<const int*>(per_column + base),
                                    _mm256_cmpgt_epi32(_mm256_set1_epi32(kLineWidth - static_cast<int>(base)), lane));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permutevar8x32_epi32(columns, at));
  }
  for (; k < width; ++k) out[k] = per_column[native_of[k]];
}

// Bit b (b < 16): none of the 16 bytes of block b at p is zero. A compare
// takes two blocks, which leaves the even blocks in the low lanes and the
// odd ones in the high: the saturating packs (which keep a nonzero lane
// nonzero) fold each block to a byte, and one unpack puts them in order.
inline uint64_t all_set16x16(const uint8_t* p) {
  const __m256i zero = _mm256_setzero_si256();
  auto zeros = [&](int i) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i)), zero);
  };
  auto halves = [&](int i) { return _mm256_packs_epi16(zeros(i), zeros(i + 1)); };
  const __m256i quarters0 = _mm256_packs_epi16(halves(0), halves(2));
  const __m256i quarters1 = _mm256_packs_epi16(halves(4), halves(6));
  const __m256i eighths = _mm256_packs_epi16(quarters0, quarters1);
  const __m256i blocks = _mm256_packs_epi16(eighths, eighths);
  const __m128i in_order = _mm_unpacklo_epi8(_mm256_castsi256_si128(blocks), _mm256_extracti128_si256(blocks, 1));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(in_order, _mm_setzero_si128())));
}

// The same for 4 blocks (bit b for block b < 4).
inline uint64_t all_set4x16(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  auto zeros = [&](int b) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b)), zero);
  };
  const __m128i halves = _mm_packs_epi16(_mm_packs_epi16(zeros(0), zeros(1)), _mm_packs_epi16(zeros(2), zeros(3)));
  const __m128i quarters = _mm_packs_epi16(halves, halves);
  const __m128i blocks = _mm_packs_epi16(quarters, quarters);
  return static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(blocks, zero)) & 0xF);
}

// presentation_hidden_blocks: 16 blocks at a time, then 4, then one.
void hidden_blocks(uint64_t* hidden, const uint8_t* layer_row, const uint64_t* block_open, uint32_t full_blocks) {
  for (uint32_t word = 0; word < kMaxHiddenWords; ++word) {
    hidden[word] = 0;
    if (block_open[word] == 0) continue;
    uint64_t bits = 0;
    const uint32_t first = 64 * word, end = std::min(full_blocks, first + 64);
    uint32_t b = first;
    for (; b + 16 <= end; b += 16) bits |= all_set16x16(layer_row + 16 * b) << (b - first);
    for (; b + 4 <= end; b += 4) bits |= all_set4x16(layer_row + 16 * b) << (b - first);
    for (; b < end; ++b) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer_row + 16 * b));
      bits |= uint64_t{_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) == 0} << (b - first);
    }
    hidden[word] = bits & block_open[word];
  }
}

// Stores of 32 bytes, which the baseline build makes 16.
void empty_records(uint32_t* records, uint32_t count) { std::fill(records, records + count, pixel::kNone); }

}  // namespace

HiddenBlocksFn avx2_hidden_blocks_form() { return hidden_blocks; }
EmptyRecordsFn avx2_empty_records_form() { return empty_records; }

extern const PresentKernels kPresentKernels;
const PresentKernels kPresentKernels{"avx2", row, row_packed, pack, sprite_run, spread};

}  // namespace gba::ppu::avx2

#pragma clang attribute pop

#endif
