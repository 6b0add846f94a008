// Costs of the native pieces that every sleep and clock read goes through.
#include <benchmark/benchmark.h>

#include "binding/core/access_flag.hpp"
#include "timing/core/duration.hpp"
#include "timing/core/monotonic_instant.hpp"

namespace tempolith {
namespace {

// One value from each branch of the conversion: below a nanosecond, below a
// second, whole and fractional seconds, beyond 2^52 s.
void BM_DurationFromSeconds(benchmark::State& state) {
    static constexpr double values[] = {1e-10, 0.001, 0.0009765625, 1.5, 86400.25, 1e16};
    const double t = values[state.range(0)];
    for (auto _ : state) {
        double input = t;
        benchmark::DoNotOptimize(input);
        auto converted = Duration::from_seconds(input);
        benchmark::DoNotOptimize(converted);
    }
    state.SetLabel(std::to_string(t));
}
BENCHMARK(BM_DurationFromSeconds)->DenseRange(0, 5);

void BM_MonotonicInstantNow(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(MonotonicInstant::now());
    }
}
BENCHMARK(BM_MonotonicInstantNow);

void BM_MonotonicInstantElapsed(benchmark::State& state) {
    const MonotonicInstant start = MonotonicInstant::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(start.elapsed());
    }
}
BENCHMARK(BM_MonotonicInstantElapsed);

// The reader's path through the access counter, from one thread...
void BM_SharedAccessUncontended(benchmark::State& state) {
    AccessFlag flag;
    for (auto _ : state) {
        benchmark::DoNotOptimize(flag.try_shared());
        flag.release_shared();
    }
}
BENCHMARK(BM_SharedAccessUncontended);

// ...and from several threads on one counter, where every take and give
// back moves the counter's cache line between cores.
AccessFlag shared_flag;

void BM_SharedAccessContended(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(shared_flag.try_shared());
        shared_flag.release_shared();
    }
}
BENCHMARK(BM_SharedAccessContended)->ThreadRange(2, 8)->UseRealTime();

}  // namespace
}  // namespace tempolith

BENCHMARK_MAIN();
