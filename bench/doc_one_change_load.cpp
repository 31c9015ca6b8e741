// Loading one change that holds a whole list of saved connections (2,500 to 20,000, in the shape
// the connection list writes): the time per connection stays flat, and 10,000 load in under
// 100 ms; and one change that names a connection with 100,000 characters, or the most one edit
// may write (262,144). Reference: the automerge library (node, tests/interop) loading the same
// bytes, median of three loads, reported as manual time.
#include "crdt/limits.hpp"
#include "doc/profile_document.hpp"
#include "saved_connections.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace remote;
namespace fs = std::filesystem;

namespace {

const fs::path interop_dir = fs::path(REMOTE_SOURCE_DIR) / "tests" / "interop";

// Builds the saved bytes for n connections once per n and caches them in the static map, so
// building stays outside the timed loop and both benchmarks load the same bytes. An empty vector
// means not built yet, because made[n] inserts an empty one.
const std::vector<std::uint8_t>& one_change_of(std::int64_t n) {
    static std::map<std::int64_t, std::vector<std::uint8_t>> made;
    auto& bytes = made[n];
    if (bytes.empty()) {
        ProfileDocument doc(crdt::ActorId({7}));
        for (std::int64_t i = 0; i < n; ++i) store_connection(doc, bench_connection(i));
        // One commit after all n stores gathers them into a single change.
        doc.commit();
        bytes = doc.save();
    }
    return bytes;
}

const std::vector<std::uint8_t>& long_name_of(std::int64_t n) {
    static std::map<std::int64_t, std::vector<std::uint8_t>> made;
    auto& bytes = made[n];
    if (bytes.empty()) {
        ProfileDocument doc(crdt::ActorId({7}));
        SavedConnection c = bench_connection(0);
        // The name is exactly n bytes, all the letter 'n'.
        c.name = std::string(static_cast<std::size_t>(n), 'n');
        store_connection(doc, c);
        bytes = doc.save();
    }
    return bytes;
}

void per_connection(benchmark::State& state) {
    // A rate counter is multiplied by iterations and divided by elapsed time, and kInvert flips
    // it, so this reports seconds per connection. For example, 10,000 connections loaded in 50 ms
    // per iteration give 5 µs.
    state.counters["per_connection"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void load(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
    for (auto _ : state) {
        auto doc = crdt::Document::load(bytes);
        // If a load fails, the run is skipped with the loader's message and the loop stops.
        if (!doc) return state.SkipWithError(doc.error().message.c_str());
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();  // freeing the document is not part of loading it
        { auto gone = std::move(doc); }
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void reference_load(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
    if (!fs::exists(interop_dir / "node_modules" / "@automerge" / "automerge"))
        return state.SkipWithError("the automerge library is not installed: run scripts/install-deps");
    if (!test_support::on_path("node")) return state.SkipWithError("node is not installed");
    test_support::TempDir tmp("one-change-bench-");
    const fs::path file = tmp.path() / "change.bin";
    test_support::write_bytes(file, bytes);
    const std::string out = test_support::output_of("node '" + (interop_dir / "check.mjs").string() + "' time '" +
                                                    file.string() + "' 3");
    // With exceptions off, output that is not JSON parses to a non-object, so it reaches the skip
    // below with node's text.
    const auto parsed = nlohmann::json::parse(out, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("median_ms")) return state.SkipWithError(("node said: " + out).c_str());
    const double seconds = parsed["median_ms"].get<double>() / 1000.0;
    // Iterations(1) makes this loop run once, and SetIterationTime reports node's median instead
    // of the wall time this process spent.
    for (auto _ : state) state.SetIterationTime(seconds);
}

void BM_LoadOneChange(benchmark::State& state) {
    load(state, one_change_of(state.range(0)));
    // It is called after the loop, so the counter sees the final iteration count and time.
    per_connection(state);
}

void BM_ReferenceAutomergeLoadOneChange(benchmark::State& state) {
    reference_load(state, one_change_of(state.range(0)));
    per_connection(state);
}

void BM_LoadOneLongName(benchmark::State& state) { load(state, long_name_of(state.range(0))); }

void BM_ReferenceAutomergeLoadOneLongName(benchmark::State& state) {
    reference_load(state, long_name_of(state.range(0)));
}

}  // namespace

BENCHMARK(BM_LoadOneChange)->Arg(2'500)->Arg(5'000)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
// Node is started once per argument, and each run takes its timing from node's reported median.
BENCHMARK(BM_ReferenceAutomergeLoadOneChange)
    ->Arg(2'500)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(20'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The second size is the library's largest text length.
BENCHMARK(BM_LoadOneLongName)->Arg(100'000)->Arg(crdt::kMaxTextLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceAutomergeLoadOneLongName)
    ->Arg(100'000)
    ->Arg(crdt::kMaxTextLength)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
