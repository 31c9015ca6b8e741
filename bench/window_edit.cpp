// An edit made in the window with many saved connections that another device wrote: a star
// clicked (through the controller, as a click runs it), then the document sync the host runs
// after every event, with 100, 10,000 and 100,000 connections. The reference is the same edit
// with 100: an edit costs what it touches when the figures stay flat.
#include "app/remote_app.hpp"
#include "doc/profile_document.hpp"
#include "saved_connections.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace remote;

namespace {

// The document another device saved with `n` connections, as this device merged it.
crdt::Document& other_device(std::int64_t n) {
    static std::map<std::int64_t, std::unique_ptr<crdt::Document>> made;
    auto& doc = made[n];
    if (!doc) {
        ProfileDocument other(crdt::ActorId({2}));
        for (std::int64_t i = 0; i < n; ++i)
            if (store_connection(other, bench_connection(i)); i % 1000 == 999) other.commit();
        other.commit();
        doc = std::make_unique<crdt::Document>(crdt::ActorId({1}));
        if (!doc->merge(other)) std::abort();
    }
    return *doc;
}

void BM_StarInTheWindow(benchmark::State& state) {
    crdt::Document doc = other_device(state.range(0)).fork();
    doc.set_actor(crdt::ActorId({1}));
    auto app = app::RemoteApp::new_();
    app->sync_document(doc);
    const Uuid id = app->connections[app->connections.size() / 2].id;
    for (auto _ : state) {
        app->execute(UiCommand::with_id(UiCommand::Kind::ToggleFavorite, id), doc);
        app->sync_document(doc);
    }
    if (app->connections.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("lost connections");
}

}  // namespace

BENCHMARK(BM_StarInTheWindow)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
