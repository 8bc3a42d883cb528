// Steady-state cost of dn_wex_process per frame for blocks of 16 and 64
// frames. The context first runs one second, so the load sequence and the
// first restarts of every delay line are behind it; each iteration is then
// one block, with its due restarts, exactly as the render host calls it.

#include <benchmark/benchmark.h>

#include <vector>

#include "source/dunlin/DnContext_wex.h"

namespace {

void BM_WexProcess(benchmark::State &state) {
  const int block = static_cast<int>(state.range(0));
  const double sampleRate = 44100.0;
  DnBase *context = dn_wex_new(sampleRate);
  std::vector<float> buffer(2 * static_cast<size_t>(block));
  for (int f = 0; f < static_cast<int>(sampleRate); f += block) {
    dn_wex_process_inline(context, nullptr, buffer.data(), block);
  }
  for (auto _ : state) {
    dn_wex_process_inline(context, nullptr, buffer.data(), block);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  const double frames = static_cast<double>(state.iterations()) * block;
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["time_per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
#if DN_VECTOR_SCALAR
  state.SetLabel("scalar back end");
#else
  state.SetLabel("vector back end");
#endif
  dn_wex_free(context);
}

BENCHMARK(BM_WexProcess)->ArgName("block")->Arg(16)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
