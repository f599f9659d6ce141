// The presentation of the busy world with one of the line passes' faster
// forms on and off, alternating in one process (form_alternation.h).
// - ColumnPasses: each native line's column passes made whole (views
//   first, then every column without a branch) or column after column.
// - SharedRecordRows: a line's records without sprites read from the row
//   of those with them where the two are equal, or spread apart.
// - WorldRenderLinePasses: the whole world render (objects, ground and
//   presentation) with both of the above on or off.
// - PresentationUniformFront: the row pass told where the front layer's
//   record is one value over the row (its front blocks' colours then
//   looked up from the bytes alone), or never; WorldRenderUniformFront the
//   same over the whole world render.
// - PresentationUniformGates: the row pass told where its gates and the
//   layers' records are one value over the row (it then reads them at the
//   row's start alone), or never; WorldRenderUniformGates the same over the
//   whole world render.
#include <benchmark/benchmark.h>

#include "form_alternation.h"
#include "gba/ppu_present.h"

namespace {

using namespace velt;
using bench::presentations_with_and_without;

void BM_PresentationColumnPasses(benchmark::State& state) {
  presentations_with_and_without(state, gba::ppu::use_whole_column_passes);
}

void BM_PresentationSharedRecordRows(benchmark::State& state) {
  presentations_with_and_without(state, gba::ppu::use_shared_record_rows);
}

void BM_WorldRenderLinePasses(benchmark::State& state) {
  presentations_with_and_without(
      state,
      [](bool on) {
        gba::ppu::use_whole_column_passes(on);
        gba::ppu::use_shared_record_rows(on);
      },
      true);
}

void BM_PresentationUniformFront(benchmark::State& state) {
  presentations_with_and_without(state, gba::ppu::use_uniform_front_records);
}

void BM_WorldRenderUniformFront(benchmark::State& state) {
  presentations_with_and_without(state, gba::ppu::use_uniform_front_records, true);
}

void BM_PresentationUniformGates(benchmark::State& state) {
  presentations_with_and_without(state, gba::ppu::use_uniform_row_gates);
}

void BM_WorldRenderUniformGates(benchmark::State& state) {
  presentations_with_and_without(state, gba::ppu::use_uniform_row_gates, true);
}

// Each size compared and A/A, in as many groups as give a steady median.
void line_pass_runs(benchmark::internal::Benchmark* b) {
  b->Args({1620, 1, 60})->Args({1620, 0, 60})->Args({3240, 1, 20})->Args({3240, 0, 20});
}

BENCHMARK(BM_PresentationColumnPasses)->Apply(line_pass_runs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentationSharedRecordRows)->Apply(line_pass_runs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentationUniformFront)->Apply(line_pass_runs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldRenderUniformFront)
    ->Args({1620, 1, 40})
    ->Args({1620, 0, 40})
    ->Args({3240, 1, 12})
    ->Args({3240, 0, 12})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentationUniformGates)->Apply(line_pass_runs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldRenderUniformGates)
    ->Args({1620, 1, 40})
    ->Args({1620, 0, 40})
    ->Args({3240, 1, 12})
    ->Args({3240, 0, 12})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldRenderLinePasses)
    ->Args({1620, 1, 40})
    ->Args({1620, 0, 40})
    ->Args({3240, 1, 12})
    ->Args({3240, 0, 12})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
