/*
 * Lists the root widget's resources, runs its actions against the live document and tracks the
 * operations it starts. A listing is taken on the calling thread and queued in a shared Listings
 * object, which one worker at a time drains. invoke() resolves an action and either applies it as
 * a plain change or starts an operation. A plain change is checked for readability and for saving,
 * and taken back if either check fails. Operations left pending are kept in started_ under a
 * random id until poll() reports their end.
 */
#include "zavo_ui/action_executor.hpp"

#include "worker_threads/worker_threads.hpp"
#include "zavo_ui/doc.hpp"

#include <fmt/format.h>

#include <deque>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

namespace zavo_ui::action_executor {
namespace {

using Kind = Refusal::Kind;

Refusal refusal(Kind kind, std::string message) { return Refusal{kind, std::move(message), {}}; }

}  // namespace

std::string_view state_name(Invoked::State state) {
    switch (state) {
        case Invoked::State::Applied: return "applied";
        case Invoked::State::Completed: return "completed";
        case Invoked::State::Pending: return "pending";
    }
    // Reached only for a value outside the enumerators, and gives an empty name.
    return "";
}

std::string_view state_name(Polled::State state) {
    switch (state) {
        case Polled::State::Pending: return "pending";
        case Polled::State::Completed: return "completed";
        case Polled::State::Cancelled: return "cancelled";
        case Polled::State::Failed: return "failed";
    }
    return "";
}

std::string operation_id_text(const operation::OperationId& id) {
    std::string out;
    // Each byte becomes two lower-case hex digits, so that 10 gives "0a" and parse_operation_id
    // reads the text back.
    for (std::uint8_t b : id) out += fmt::format("{:02x}", b);
    return out;
}

std::optional<operation::OperationId> parse_operation_id(std::string_view text) {
    // Upper-case digits and any other character are refused, so only text in operation_id_text's
    // form parses.
    if (text.size() != 32) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    operation::OperationId id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int hi = digit(text[2 * i]);
        const int lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return id;
}

struct ActionExecutor::Listings {
    std::mutex mutex;
    struct Asked {
        Widget::ResourceListing listing;
        std::function<void(Listed)> answer;
        Room room;
    };
    std::deque<Asked> waiting;
    // Set by the asker that finds it false, and cleared under the mutex when the worker finds the
    // queue empty, so a listing queued while it is true is taken by the running worker.
    bool writing = false;  // a worker takes the waiting ones

    // Writes the waiting listings until none is left.
    void write() {
        for (;;) {
            std::unique_lock lock(mutex);
            if (waiting.empty()) {
                writing = false;
                return;
            }
            Asked asked = std::move(waiting.front());
            waiting.pop_front();
            // The mutex is released before writing and answering, so askers are not held back
            // while a listing is written.
            lock.unlock();
            asked.answer(written(asked));
        }
    }

    static Listed written(const Asked& asked) {
        // A refusal from `room` is answered as it stands, and the listing is never run.
        if (asked.room)
            if (auto room = asked.room(); !room) return std::unexpected(std::move(room.error()));
        try {
            zavo_actions::executor::ResourcesJsonWriter writer;
            asked.listing(writer);
            return writer.take();
        } catch (const std::exception& e) {
            return std::unexpected(
                refusal(Kind::Failed, fmt::format("the resources could not be listed: {}", e.what())));
        }
    }
};

ActionExecutor::ActionExecutor(Widget& root, crdt::Document& document, zavo_actions::ActionRegistry registry,
                               Changed changed, Saving saving)
    : root_(root),
      document_(document),
      registry_(std::move(registry)),
      changed_(std::move(changed)),
      saving_(std::move(saving)),
      listings_(std::make_shared<Listings>()) {}

void ActionExecutor::list_resources(std::function<void(Listed)> answer, Room room) {
    Widget::ResourceListing listing = root_.action_listing(document_);
    std::unique_lock lock(listings_->mutex);
    listings_->waiting.push_back({std::move(listing), std::move(answer), std::move(room)});
    // Only the asker that finds no worker running goes on to start one; the others leave their
    // entry to that worker.
    if (std::exchange(listings_->writing, true)) return;
    lock.unlock();
    try {
        // Both callbacks hold the shared Listings, so the queue lives on while the worker drains
        // it.
        worker_threads::spawn(
            "zavo-listing", [listings = listings_] { listings->write(); },
            [listings = listings_](std::string_view) {
                std::lock_guard relock(listings->mutex);
                listings->writing = false;  // the next listing asked for starts another worker
            });
    } catch (const std::system_error& e) {
        // No thread could be started. Every queued listing is answered with a Failed refusal,
        // including any another asker added after the unlock above. writing is cleared so that a
        // later call tries again.
        lock.lock();
        listings_->writing = false;
        auto waiting = std::exchange(listings_->waiting, {});
        lock.unlock();
        for (auto& unwritten : waiting)
            unwritten.answer(std::unexpected(
                refusal(Kind::Failed,
                        fmt::format("the resources could not be listed: no thread to write them on: {}", e.what()))));
    }
}

std::expected<Invoked, Refusal> ActionExecutor::invoke(std::string_view resource_id, std::string_view action_id,
                                                       const zavo_actions::params::ActionArgs& args) {
    // The resource is judged as it is now, and the resolved action runs before anything changes it.
    const auto resource = root_.action_resource(document_, resource_id);
    // A missing resource is passed as null, along with its id, for resolve to judge.
    auto spec = zavo_actions::executor::resolve(resource ? &*resource : nullptr, resource_id, action_id, args);
    if (!spec) return std::unexpected(std::move(spec.error()));
    const auto encoded = (*spec)->invoke(args);

    // An action with an operation type goes to the widget. changed_ then runs without a plain
    // change, whether the operation started, completed or was refused.
    if ((*spec)->operation_type) {
        auto done = invoke_operation(**spec, encoded);
        if (changed_) changed_(nullptr);
        return done;
    }
    // These heads are what keep_readable, the Applied record and take_back all work from.
    const std::vector<crdt::ChangeHash> before = document_.get_heads();
    zavo_actions::context::ActionContext context;
    context.label = (*spec)->title;
    auto applied = zavo_actions::executor::apply_plain(registry_, document_, encoded, context);
    // A change no replica would read is taken back before anything saves it.
    auto readable = doc::keep_readable(document_, before);
    if (changed_) {
        const Applied change{before, encoded};
        // The change is reported only when it both applied and stayed readable; otherwise changed_
        // still runs, with null.
        changed_(applied && readable ? &change : nullptr);
    }
    // Readability is reported before the apply error, because keep_readable has already taken back
    // whatever apply_plain made.
    if (!readable) return std::unexpected(refusal(Kind::Failed, "nothing was changed: " + readable.error()));
    if (!applied) return std::unexpected(std::move(applied.error()));
    // A change that could not be saved is taken back, so that a refusal leaves nothing made.
    if (auto kept = saving_ ? saving_() : std::expected<void, std::string>();
        !kept && document_.get_heads() != before) {
        // A missing `saving` counts as kept. A failed save when the heads have not moved is
        // ignored, since there is nothing to take back. Otherwise the change is undone and
        // changed_ runs a second time.
        doc::take_back(document_, before);
        if (changed_) changed_(nullptr);
        return std::unexpected(
            refusal(Kind::Failed, fmt::format("nothing was changed: changes cannot be saved ({})", kept.error())));
    }
    return Invoked{Invoked::State::Applied, {}};
}

std::expected<Invoked, Refusal> ActionExecutor::invoke_operation(const zavo_actions::resource::ActionSpec& spec,
                                                                 const zavo_actions::action::EncodedAction& encoded) {
    // Ended operations have their outcomes stored, and the oldest surplus is dropped, before a new
    // id is drawn.
    settle_started();
    const operation::OperationId id = new_operation_id();
    operation::StartOutcome outcome = root_.invoke_start(id, spec.kind, encoded);
    // An operation the widget does not start may be one it runs at once.
    if (std::holds_alternative<operation::start::NotHandled>(outcome)) outcome = root_.invoke_run(spec.kind, encoded);

    // Only a pending operation is recorded; its order number lets settle_started drop the oldest
    // stored outcomes first.
    if (std::holds_alternative<operation::start::Pending>(outcome)) {
        started_.emplace(id, Started{++starts_, std::nullopt});
        return Invoked{Invoked::State::Pending, operation_id_text(id)};
    }
    if (std::holds_alternative<operation::start::Completed>(outcome)) return Invoked{Invoked::State::Completed, {}};
    if (const auto* refused = std::get_if<operation::start::Refused>(&outcome))
        return std::unexpected(refusal(Kind::Refused, refused->message));
    // Any other outcome, including NotHandled from invoke_run, is answered as NotHandled.
    return std::unexpected(
        refusal(Kind::NotHandled, fmt::format("the application does not handle the operation of \"{}\"", spec.id)));
}

std::expected<Polled, Refusal> ActionExecutor::poll(std::string_view operation_id, bool cancel) {
    const auto id = parse_operation_id(operation_id);
    const auto it = id ? started_.find(*id) : started_.end();
    if (it == started_.end()) {
        // Only the first 64 characters of the given id are echoed back.
        return std::unexpected(refusal(
            Kind::UnknownOperation, fmt::format("no started operation \"{}\" (it finished, or was never started here)",
                                                operation_id.substr(0, 64))));
    }
    // An outcome that settle_started already stored is returned without asking the widget, so
    // `cancel` then has no effect.
    Polled polled = it->second.outcome ? *it->second.outcome : poll_widget(*id, cancel);
    // A reported end removes the entry, so polling the same id again is refused as unknown.
    if (polled.state != Polled::State::Pending) started_.erase(*id);
    if (changed_) changed_(nullptr);
    return polled;
}

Polled ActionExecutor::poll_widget(const operation::OperationId& id, bool cancel) {
    const operation::PollOutcome outcome = root_.poll_operation(id, cancel);
    if (std::holds_alternative<operation::poll::Completed>(outcome)) return Polled{Polled::State::Completed, {}, {}};
    if (const auto* cancelled = std::get_if<operation::poll::Cancelled>(&outcome))
        return Polled{Polled::State::Cancelled, {}, cancelled->message};
    if (const auto* failed = std::get_if<operation::poll::Failed>(&outcome))
        return Polled{Polled::State::Failed, failed->code, failed->message};
    return Polled{};
}

void ActionExecutor::settle_started() {
    std::size_t kept = 0;
    for (auto& [id, started] : started_) {
        if (!started.outcome) {
            // Only operations without a stored outcome are asked, and never with cancel.
            Polled polled = poll_widget(id, false);
            if (polled.state != Polled::State::Pending) started.outcome = std::move(polled);
        }
        if (started.outcome) ++kept;
    }
    // Outcomes nobody came back for go, oldest first.
    while (kept > kKeptOutcomes) {
        // Each pass finds the stored outcome with the smallest order and drops it; pending entries
        // are never dropped. With 66 stored outcomes, the two oldest go.
        auto oldest = started_.end();
        for (auto it = started_.begin(); it != started_.end(); ++it)
            if (it->second.outcome && (oldest == started_.end() || it->second.order < oldest->second.order))
                oldest = it;
        started_.erase(oldest);
        --kept;
    }
}

operation::OperationId ActionExecutor::new_operation_id() const {
    // One device is shared by every executor, and each byte keeps the low bits of one draw.
    static std::random_device device;
    operation::OperationId id{};
    do {
        // The id is drawn again until no entry in started_ has it, so the ids in started_ stay
        // distinct.
        for (auto& b : id) b = static_cast<std::uint8_t>(device());
    } while (started_.contains(id));
    return id;
}

}  // namespace zavo_ui::action_executor
