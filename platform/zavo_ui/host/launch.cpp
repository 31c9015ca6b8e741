/*
 * Prepares what the host loop needs before and after a window exists: the process's own command
 * line, the root widget and first window size from the launch record, the document store, and the
 * action executor tied to the host. PersistedStore adapts a persisted document to DocumentStore by
 * forwarding each call; its private-copy problem is what the host reads as "kept elsewhere". An
 * error from any launch-record hook comes back wrapped in a sentence naming the step that failed.
 */
#include "zavo_ui/host/launch.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <iterator>

#include "worker_threads/worker_threads.hpp"
#include "zavo_ui/app.hpp"
#include "zavo_ui/persist.hpp"

namespace zavo_ui::host {
namespace {

// The opened document as the host keeps it.
class PersistedStore final : public DocumentStore {
public:
    explicit PersistedStore(std::unique_ptr<persist::PersistedDocument> document) : document_(std::move(document)) {}

    crdt::Document& document() override { return document_->document(); }
    std::expected<bool, std::string> save_changes() override { return document_->save_changes(); }
    // The persisted document's private problem is reported as the reason changes are kept
    // elsewhere.
    std::string kept_elsewhere() const override { return document_->private_problem(); }
    std::string shared_problem() const override { return document_->shared_problem(); }
    std::optional<std::string> replica_id() const override { return document_->actor(); }
    bool merge_from_folder() override { return document_->merge_from_folder(); }
    void set_change_listener(std::function<void()> listener) override {
        document_->set_change_listener(std::move(listener));
    }

private:
    std::unique_ptr<persist::PersistedDocument> document_;
};

}  // namespace

CommandLine CommandLine::of_process() {
    // The file holds the arguments separated by NUL bytes.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t start = 0;
    // Trace: "app\0-x\0" gives "app" and "-x"; the loop ends when `start` reaches the end, so a
    // trailing NUL adds no empty word, and a last word with no NUL after it is taken by the npos
    // branch.
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        words.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    CommandLine out;
    // Covers an unreadable or empty file.
    if (words.empty()) {
        out.program = "zavo-app";
        return out;
    }
    const auto slash = words.front().rfind('/');
    // Only the base name is kept: "/usr/bin/tool" gives "tool".
    out.program = slash == std::string::npos ? words.front() : words.front().substr(slash + 1);
    out.args.assign(words.begin() + 1, words.end());
    return out;
}

void fail(const std::string& program, const std::string& message, int status) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    std::fflush(stderr);
    std::exit(status);
}

void log_to_standard_error() {
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::stderr_color_sink_mt>()));
    // Levels come from the environment, applied after the default logger is set so they reach it.
    spdlog::cfg::load_env_levels();
}

std::string window_title(const launch::LaunchSpec& spec) {
    const auto dot = spec.app_id.rfind('.');
    // An id with no dot is used whole: "myapp" becomes "Myapp". A trailing dot leaves an empty
    // title, which falls back to "Application".
    std::string title = dot == std::string::npos ? spec.app_id : spec.app_id.substr(dot + 1);
    if (title.empty()) title = "Application";
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    title[0] = char(std::toupper(static_cast<unsigned char>(title[0])));
    return title;
}

std::optional<std::string> view_state_problem(const launch::LaunchSpec& spec, const FrameworkOptions& options) {
    if (!options.view_state) return std::nullopt;
    const auto& known = spec.view_states;
    // An empty list accepts any view state; only a listed program can reject a name.
    if (!known.empty() && std::find(known.begin(), known.end(), *options.view_state) == known.end())
        return fmt::format("unknown view state \"{}\" (known: {})", *options.view_state, fmt::join(known, ", "));
    if (spec.view_state_unavailable) return spec.view_state_unavailable(*options.view_state);
    return std::nullopt;
}

std::expected<launch::RootWidget, std::string> build_root(const launch::LaunchSpec& spec,
                                                          const FrameworkOptions& options,
                                                          std::optional<std::string> replica) {
    launch::RootWidget root;
    // build_initial_state takes precedence and also receives the view state and replica;
    // new_default_state is used only without it.
    if (spec.build_initial_state) {
        auto built = spec.build_initial_state(launch::LaunchOptions{options.view_state, std::move(replica)});
        if (!built) return std::unexpected(fmt::format("cannot build the application state: {}", built.error()));
        root = std::move(*built);
    } else if (spec.new_default_state) {
        root = spec.new_default_state();
    }
    // Catches both no factory at all and a factory that returned an empty root.
    if (!root) return std::unexpected("the launch record builds no application state");
    return root;
}

launch::WindowSize first_window_size(const launch::LaunchSpec& spec, const FrameworkOptions& options) {
    // Order is --size, then the record's size, then the default; any zero side discards the whole
    // size, so {0, 600} becomes 1280×800.
    const launch::WindowSize size = options.size ? *options.size : spec.window_size ? spec.window_size() : kDefaultSize;
    return size.width == 0 || size.height == 0 ? kDefaultSize : size;
}

zavo_actions::ActionRegistry registered_actions(const launch::LaunchSpec& spec) {
    zavo_actions::ActionRegistry registry;
    if (spec.register_actions) {
        // The App only routes the hook's registrations into `registry` and is dropped afterwards.
        app::App application(registry);
        spec.register_actions(application);
    }
    return registry;
}

std::expected<std::unique_ptr<DocumentStore>, std::string> open_store(const launch::LaunchSpec& spec) {
    // With no open hook, a null store means success and a document kept in memory only, not a
    // failure.
    if (!spec.open_document) return nullptr;
    auto opened = spec.open_document(spec.app_id);
    if (!opened) return std::unexpected(fmt::format("cannot open the saved document: {}", opened.error()));
    if (*opened == nullptr) return nullptr;
    return std::make_unique<PersistedStore>(std::move(*opened));
}

std::expected<persist::DocumentCopy, std::string> read_document(const launch::LaunchSpec& spec) {
    // With no reader, an empty copy is returned as success.
    if (!spec.read_document) return persist::DocumentCopy{};
    auto read = spec.read_document(spec.app_id);
    if (!read) return std::unexpected(fmt::format("cannot read the saved document: {}", read.error()));
    return read;
}

std::unique_ptr<action_executor::ActionExecutor> action_executor_of(Host& host, zavo_actions::ActionRegistry registry) {
    // A document must already be attached to the host, since it is dereferenced here.
    return std::make_unique<action_executor::ActionExecutor>(
        host.root(), *host.document(), std::move(registry),
        [&host](const action_executor::ActionExecutor::Applied* applied) {
            // With one applied action the widget may follow it; with none, after_change settles in
            // full. The frame is then requested because requests can arrive outside any frame.
            if (applied)
                host.after_action(applied->before, applied->action);
            else
                host.after_change();
            host.schedule();
        },
        [&host] { return host.saving(); });
}

void end_sessions_and_wait(Host& host) {
    // Ending sessions also exchanges with the relay, so it hears of their end before the wait on
    // the workers.
    host.end_sessions();
    worker_threads::wait_or_leave(0);
}

}  // namespace zavo_ui::host
