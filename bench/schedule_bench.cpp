// Cost of one next-run search: an ordinary schedule, one that never matches (the move limit
// ends it) and one whose matches all fall into a skipped local day (the try limit ends it).

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/schedule/schedule.hpp"
#include "core/util/time_format.hpp"
#include "platform/time.hpp"

namespace {

using vardok::schedule::next_run_after;
using vardok::schedule::parse_schedule;

void run_search(benchmark::State& state, const char* zone, const char* text, const char* after_text) {
    setenv("TZ", zone, 1);
    vardok::platform::reload_time_zone();
    const auto schedule = parse_schedule(text);
    const auto after = vardok::util::parse_rfc3339(after_text);
    if (!schedule || !after) {
        state.SkipWithError("bad input");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(next_run_after(*schedule, *after));
    }
}

void BM_NextRunDaily(benchmark::State& state) {
    run_search(state, "CET-1CEST,M3.5.0,M10.5.0/3", "30 2 * * *", "2024-05-01T12:00:00+02:00");
}
void BM_NextRunNeverMatches(benchmark::State& state) {
    run_search(state, "CET-1CEST,M3.5.0,M10.5.0/3", "0 0 30 2 *", "2024-05-01T12:00:00+02:00");
}
void BM_NextRunSkippedDay(benchmark::State& state) {
    run_search(state, "Pacific/Apia", "* * * * *", "2011-12-29T23:59:00-10:00");
}

BENCHMARK(BM_NextRunDaily);
BENCHMARK(BM_NextRunNeverMatches);
BENCHMARK(BM_NextRunSkippedDay);

}  // namespace

BENCHMARK_MAIN();
